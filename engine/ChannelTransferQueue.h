#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "ZqCondition.h"
#include "ZqEngineResult.h"
#include "ZqMutex.h"
#include "ZqSemaphore.h"
#include "ZqTime.h"

// What a waiting caller learns of its transfer. It lives in the caller's own storage and is
// written before the token is signalled, so a token that has gone on to carry the next command
// can never change what an earlier caller reads.
struct ChannelTransferOutcome {
    uint32_t use = 0;        // which transfer of its token this was (set by the send)
    int32_t failure = 0;     // kZqChannelReleased, or the code that failed the reply's reading
    uint64_t received = 0;   // bytes of the reply that were read
};

// One pending command of a command channel. A token is always in exactly one place: the free
// list, the pending list, or the record of the token being received.
struct ChannelXferToken {
    ChannelXferToken() = default;
    virtual ~ChannelXferToken() = default;
    ChannelXferToken(const ChannelXferToken&) = delete;
    ChannelXferToken& operator=(const ChannelXferToken&) = delete;

    // Called under the transfer lock when the transfer is failed before its reply was read.
    virtual void markReleased() {
        released = true;
        if (outcome != nullptr) {
            outcome->failure = kZqChannelReleased;
        }
    }

    // Called under the transfer lock when its caller stops waiting while the transfer stays
    // pending: nothing of the caller's is written any more, and the reply is read and dropped.
    virtual void forgetCaller() {
        replyBuffer = nullptr;
        replyCapacity = 0;
        required = 0;
        outcome = nullptr;
    }

    ZqSemaphore semaphore;
    uint8_t* replyBuffer = nullptr;
    uint64_t replyCapacity = 0;
    uint64_t received = 0;
    // Bytes (a status word included) that the reply must carry at least; a shorter reply fails
    // the transfer.
    uint64_t required = 0;
    ChannelTransferOutcome* outcome = nullptr;
    uint32_t use = 0;
    bool released = false;
    // Given up by its caller, still awaiting its late reply until lostAfter.
    bool abandoned = false;
    std::chrono::steady_clock::time_point lostAfter;
    ChannelXferToken* next = nullptr;
};

// The token machinery that the editor and librarian channels share: a fixed pool of tokens made
// at init, a free and a pending list (first in, first out) threaded through the tokens so that
// moving a token allocates nothing, the pool semaphore that counts the free tokens, and the
// record of the token whose reply is being read.
//
// Locks: the transfer lock guards the lists and the record and is never held across a port read
// or write. The send lock is held by one sender from taking its token until its last byte is
// written, so that frames of concurrent senders never interleave on the port and the pending
// list stays in the order of the frames on the wire. A caller whose transfer ends (reply, release
// or time-out) settles before it returns: it waits while the receive side is still reading into
// its buffer, so no read ever lands in storage that its caller has given up.
//
// Release: the owner's release fails every transfer as failPending does and marks the queue
// released, but the tokens and the pool semaphore stay until the queue is destroyed. Threads that
// entered before the release may still be inside (a caller failing the pending transfers without
// the owner's lock while the device lets go of the port, a receive side ending its reply, a sender
// held for a late reply or waiting for a free token): they find live memory, and every call
// after the release fails or does nothing at once. A released queue is never initialised again;
// its owner makes a new channel.
template <class Token>
class ChannelTransferQueue {
public:
    ChannelTransferQueue() = default;
    ChannelTransferQueue(const ChannelTransferQueue&) = delete;
    ChannelTransferQueue& operator=(const ChannelTransferQueue&) = delete;

    // Makes count tokens, each with its semaphore at 1, all free, and the pool semaphore at count.
    // Nothing when already initialised. False once released (see release).
    bool init(uint32_t count) {
        transferLock_.lock();
        if (!initialised_ && !released_) {
            tokens_ = std::make_unique<Token[]>(count);
            tokenCount_ = count;
            for (uint32_t i = 0; i < count; ++i) {
                tokens_[i].semaphore.create(1);
                freeList_.push(&tokens_[i]);
            }
            pool_ = std::make_unique<ZqSemaphore>();
            pool_->create(static_cast<int32_t>(count));
            initialised_ = true;
        }
        const bool result = initialised_;
        transferLock_.unlock();
        return result;
    }

    bool initialised() {
        transferLock_.lock();
        const bool result = initialised_;
        transferLock_.unlock();
        return result;
    }

    // Takes the send lock for one whole frame.
    void lockSending() { sendLock_.lock(); }
    void unlockSending() { sendLock_.unlock(); }

    // Waits until no transfer that was given up still awaits its late reply (see abandon), then
    // for a free token, then under the transfer lock takes the oldest free one, drains its
    // semaphore, fills it (prepare sets the channel's own fields) and queues it as pending.
    // kZqChannelNoRoom when the free list is empty in spite of the pool's count, and
    // kZqChannelFailed when the pending transfers were failed while it was held for a late reply
    // (the channel is being stopped), or when the queue is not initialised or was released
    // meanwhile. Called with the send lock held, so that no frame leaves while the channel is out
    // of step.
    //
    // Every wait here is bounded: a late reply is awaited until its transfer counts as lost, and
    // the wait for a free token goes in steps, so that transfers given up while every token was
    // taken are counted as lost in their time too.
    template <class Prepare>
    int32_t acquire(uint8_t* replyBuffer, uint64_t replyCapacity, ChannelTransferOutcome* outcome,
                    Prepare&& prepare, Token** out) {
        transferLock_.lock();
        if (!initialised_) {
            transferLock_.unlock();
            return kZqChannelFailed;
        }
        const uint64_t failures = failures_;
        bool held = false;
        Token* token = nullptr;
        for (;;) {
            held = awaitLateReplies() || held;
            if (held && failures_ != failures) {
                transferLock_.unlock();
                return kZqChannelFailed;
            }
            transferLock_.unlock();
            const bool free = pool_->wait(kFreeTokenStepMs);
            transferLock_.lock();
            if (!initialised_) {
                // Released meanwhile: no token is handed out any more.
                transferLock_.unlock();
                return kZqChannelFailed;
            }
            if (!free) {
                continue;
            }
            if (abandonedPending() != 0) {
                // Given up while this sender waited for a token: the frame waits behind them.
                transferLock_.unlock();
                pool_->signal();
                transferLock_.lock();
                continue;
            }
            token = static_cast<Token*>(freeList_.pop());
            break;
        }
        if (token == nullptr) {
            transferLock_.unlock();
            return kZqChannelNoRoom;
        }
        while (token->semaphore.wait(0)) {
        }
        token->replyBuffer = replyBuffer;
        token->replyCapacity = replyCapacity;
        token->received = 0;
        token->required = 0;
        token->released = false;
        token->abandoned = false;
        token->use += 1;
        token->outcome = outcome;
        if (outcome != nullptr) {
            *outcome = ChannelTransferOutcome{token->use, 0, 0};
        }
        prepare(*token);
        pendingList_.push(token);
        transferLock_.unlock();
        *out = token;
        return kZqEngineOK;
    }

    // Takes back a transfer whose frame could not be written, so that no later reply is matched
    // to it. Nothing when the reply side has already taken it.
    void withdraw(Token* token, uint32_t use) {
        transferLock_.lock();
        // A transfer given up meanwhile (see abandon) leaves the pending list here as well: what
        // counts as given up is read off the list, so nothing of it is left behind.
        const bool removed = token->use == use && pendingList_.remove(token);
        if (removed) {
            token->outcome = nullptr;
            token->abandoned = false;
            freeList_.push(token);
            // A sender held for the late replies looks again.
            readDone_.broadcast();
        }
        transferLock_.unlock();
        if (removed) {
            pool_->signal();
        }
    }

    // The oldest pending token, now recorded as the one being received; null when none is
    // pending (the record is cleared).
    Token* beginReply() {
        transferLock_.lock();
        Token* token = static_cast<Token*>(pendingList_.pop());
        receiving_ = token;
        readingInto_ = token;
        if (token != nullptr) {
            token->abandoned = false;
        }
        transferLock_.unlock();
        return token;
    }

    // Ends the reading of a reply: unless the transfer was released meanwhile, its outcome gets
    // the received count and the failure (0 for none), and commit runs (the channel's own
    // results); then the token is signalled, goes back to the free list, and the pool grows.
    template <class Commit>
    void endReply(Token* token, int32_t failure, Commit&& commit) {
        transferLock_.lock();
        if (!token->released) {
            if (token->outcome != nullptr) {
                token->outcome->received = token->received;
                token->outcome->failure = failure;
            }
            commit(*token);
        }
        token->outcome = nullptr;
        token->semaphore.signal();
        freeList_.push(token);
        if (receiving_ == token) {
            receiving_ = nullptr;
        }
        readingInto_ = nullptr;
        readDone_.broadcast();
        transferLock_.unlock();
        pool_->signal();
    }

    // Releases every pending transfer and the one being received; each is marked released and
    // signalled. Pending tokens go back to the free list at once, the one being received when
    // its reading ends.
    void failPending() {
        transferLock_.lock();
        uint32_t freed = 0;
        while (Token* token = static_cast<Token*>(pendingList_.pop())) {
            token->markReleased();
            token->outcome = nullptr;
            token->semaphore.signal();
            freeList_.push(token);
            freed += 1;
        }
        failures_ += 1;
        if (receiving_ != nullptr) {
            receiving_->markReleased();
            receiving_->semaphore.signal();
            receiving_ = nullptr;
        }
        // A sender waiting for a late reply goes on.
        readDone_.broadcast();
        transferLock_.unlock();
        for (uint32_t i = 0; i < freed; ++i) {
            pool_->signal();
        }
    }

    // Waits up to ms (a wait for the device's reply, see ZqReplyWaitMs) for the transfer's
    // signal and then settles; false on time-out (the caller fails the pending transfers and
    // settles once more).
    bool await(Token* token, const ChannelTransferOutcome& outcome, uint32_t ms) {
        const bool signalled = token->semaphore.wait(ZqReplyWaitMs(ms));
        if (signalled) {
            settle(token, outcome);
        }
        return signalled;
    }

    // Returns once the receive side no longer reads into this transfer's buffer.
    void settle(Token* token, const ChannelTransferOutcome& outcome) {
        transferLock_.lock();
        while (readingInto_ == token && token->use == outcome.use) {
            readDone_.wait(transferLock_, kZqWaitForever);
        }
        transferLock_.unlock();
    }

    // Gives up the wait of a transfer whose time ran out; answers true when its reply came after
    // all (it was being read, or was read or released meanwhile: the outcome tells). Otherwise
    // the device is taken as not answering: every pending transfer is released to its caller
    // (as by failPending), but keeps its place among the pending ones with nothing left to read
    // into. The device answers strictly in order, so a late reply, when it comes, is read and
    // dropped in its place instead of being taken for the reply of a later command. The places
    // are kept for a further wait of lateMs for the device's reply; a reply that has not come by
    // then counts as lost (see acquire).
    bool abandon(Token* token, const ChannelTransferOutcome& outcome, uint32_t lateMs) {
        transferLock_.lock();
        while (readingInto_ == token && token->use == outcome.use) {
            readDone_.wait(transferLock_, kZqWaitForever);
        }
        const bool pending = pendingList_.contains(token);
        if (pending) {
            const auto lostAfter =
                std::chrono::steady_clock::now() +
                std::chrono::nanoseconds(ZqScaledNanoseconds(ZqReplyWaitMs(lateMs)));
            for (ChannelXferToken* node = pendingList_.head; node != nullptr; node = node->next) {
                if (!node->abandoned) {
                    node->markReleased();
                    node->forgetCaller();
                    node->abandoned = true;
                    node->lostAfter = lostAfter;
                    node->semaphore.signal();
                }
            }
        }
        transferLock_.unlock();
        return !pending;
    }

    // Transfers given up that still await their late replies.
    uint32_t abandonedCount() {
        transferLock_.lock();
        const uint32_t count = abandonedPending();
        transferLock_.unlock();
        return count;
    }

    // Senders held at the moment for the late replies of transfers given up.
    uint32_t heldSenders() {
        transferLock_.lock();
        const uint32_t count = held_;
        transferLock_.unlock();
        return count;
    }

    // Sleeps in 100 ms steps until nothing that a caller waits for is pending.
    void waitUntilIdle() {
        if (!initialised()) {
            return;
        }
        for (;;) {
            transferLock_.lock();
            // A transfer given up waits for nobody.
            const bool idle = pendingList_.count == abandonedPending();
            transferLock_.unlock();
            if (idle) {
                return;
            }
            ZqSleep(100);
        }
    }

    // Fails every pending transfer and the one being received as failPending does (each caller
    // learns of its release at once), empties the lists and marks the queue released: acquire
    // fails from now on and init does nothing. The tokens and the pool semaphore are deleted with
    // the queue only, never here (see the class comment). A reply being read goes on into its
    // caller's buffer until its end, and that caller's settle waits for it as ever.
    void release() {
        transferLock_.lock();
        while (Token* token = static_cast<Token*>(pendingList_.pop())) {
            token->markReleased();
            token->outcome = nullptr;
            token->semaphore.signal();
        }
        if (receiving_ != nullptr) {
            receiving_->markReleased();
            receiving_->semaphore.signal();
            receiving_ = nullptr;
        }
        freeList_.clear();
        failures_ += 1;
        const bool wake = initialised_;
        if (initialised_) {
            initialised_ = false;
            released_ = true;
        }
        // A sender held for a late reply goes on and fails.
        readDone_.broadcast();
        transferLock_.unlock();
        if (wake) {
            // A sender waiting for a free token looks again at once and fails.
            pool_->signal();
        }
    }

    uint32_t pendingCount() {
        transferLock_.lock();
        const uint32_t count = pendingList_.count;
        transferLock_.unlock();
        return count;
    }

private:
    // The step of the wait for a free token (see acquire).
    static constexpr uint32_t kFreeTokenStepMs = 100;

    // Pending transfers given up by their callers; called under the transfer lock.
    uint32_t abandonedPending() const {
        uint32_t count = 0;
        for (const ChannelXferToken* node = pendingList_.head; node != nullptr; node = node->next) {
            count += node->abandoned ? 1 : 0;
        }
        return count;
    }

    // Called under the transfer lock. Waits while transfers given up still await their replies,
    // each until it counts as lost; a lost one leaves the pending list, so that the next reply is
    // matched to the next command. Returns when none is left, or at once when the pending
    // transfers were failed meanwhile; true when it waited at all. Each wait lasts until the
    // earliest of the given-up transfers counts as lost, so it is bounded by the late wait that
    // abandon set.
    bool awaitLateReplies() {
        const uint64_t failures = failures_;
        bool waited = false;
        while (failures_ == failures) {
            const auto now = std::chrono::steady_clock::now();
            auto earliest = std::chrono::steady_clock::time_point::max();
            uint32_t freed = 0;
            for (ChannelXferToken* node = pendingList_.head; node != nullptr;) {
                ChannelXferToken* const following = node->next;
                if (node->abandoned && node->lostAfter <= now) {
                    pendingList_.remove(node);
                    node->abandoned = false;
                    node->semaphore.signal();
                    freeList_.push(node);
                    freed += 1;
                } else if (node->abandoned && node->lostAfter < earliest) {
                    earliest = node->lostAfter;
                }
                node = following;
            }
            if (freed != 0) {
                transferLock_.unlock();
                for (uint32_t i = 0; i < freed; ++i) {
                    pool_->signal();
                }
                transferLock_.lock();
                continue;
            }
            if (earliest == std::chrono::steady_clock::time_point::max()) {
                break;
            }
            waited = true;
            // The condition's wait runs under the time scale: the real time left, scaled back.
            const double left = std::chrono::duration<double, std::milli>(earliest - now).count();
            const double scale = ZqTimeScale();
            const double ms = scale > 0.0 ? std::ceil(left / scale) : 0.0;
            held_ += 1;
            readDone_.wait(transferLock_,
                           static_cast<uint32_t>(std::min(ms, double(kZqWaitForever - 2))) + 1);
            held_ -= 1;
        }
        return waited;
    }

    // A first-in, first-out list threaded through the tokens' next pointers.
    struct TokenList {
        ChannelXferToken* head = nullptr;
        ChannelXferToken* tail = nullptr;
        uint32_t count = 0;

        void push(ChannelXferToken* token) {
            count += 1;
            token->next = nullptr;
            if (tail != nullptr) {
                tail->next = token;
            } else {
                head = token;
            }
            tail = token;
        }
        ChannelXferToken* pop() {
            ChannelXferToken* token = head;
            if (token != nullptr) {
                count -= 1;
                head = token->next;
                if (head == nullptr) {
                    tail = nullptr;
                }
                token->next = nullptr;
            }
            return token;
        }
        bool remove(ChannelXferToken* token) {
            ChannelXferToken* previous = nullptr;
            for (ChannelXferToken* node = head; node != nullptr; node = node->next) {
                if (node == token) {
                    (previous != nullptr ? previous->next : head) = node->next;
                    if (tail == node) {
                        tail = previous;
                    }
                    node->next = nullptr;
                    count -= 1;
                    return true;
                }
                previous = node;
            }
            return false;
        }
        bool contains(const ChannelXferToken* token) const {
            for (const ChannelXferToken* node = head; node != nullptr; node = node->next) {
                if (node == token) {
                    return true;
                }
            }
            return false;
        }
        void clear() {
            head = tail = nullptr;
            count = 0;
        }
    };

    ZqMutex transferLock_;
    ZqMutex sendLock_;
    ZqCondition readDone_;
    std::unique_ptr<Token[]> tokens_;
    uint32_t tokenCount_ = 0;
    TokenList freeList_;
    // Pending transfers in the order of their frames; those given up are marked (abandoned), so
    // that their number can never disagree with the list.
    TokenList pendingList_;
    uint64_t failures_ = 0;  // calls of failPending
    uint32_t held_ = 0;      // senders waiting in awaitLateReplies
    Token* receiving_ = nullptr;
    Token* readingInto_ = nullptr;
    // Made by init, deleted with the queue only (see release).
    std::unique_ptr<ZqSemaphore> pool_;
    bool initialised_ = false;
    bool released_ = false;
};
