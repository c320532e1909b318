/*
 * Moves a byte stream between two endpoints as numbered segments, with a credit limit for flow
 * control. Application calls copy bytes into or out of two rings, set request bits and byte counts
 * under the connection's lock, and queue one work item; that item turns the requests into segments
 * that point straight into the transmit ring. Incoming segments and timer ticks change the same
 * state and wake the blocked calls through two conditions. A negative state is the stored failure
 * code. Init must succeed before other calls, and destruction goes through close, unbind and
 * quiesce before the rings are freed.
 */
#include "BspStreamConnection.h"

#include <algorithm>
#include <new>

#include "BspLink.h"
#include "BspPlatform.h"
#include "BspResult.h"
#include "BspRouter.h"

namespace {

constexpr uint32_t kSegmentOverhead = 16;      // header and the two stream words
constexpr uint32_t kOpenSegmentOverhead = 20;  // and the route word
constexpr uint8_t kOptionListening = 0x01;
constexpr uint8_t kOptionSendAtOnce = 0x02;
// Set after a read removes bytes, cleared when the credit for them is requested, either by a read
// about to block or by the next tick.
constexpr uint8_t kEventReaderTook = 0x02;
// While this is set, Transmit and SegmentDone also signal stateChanged_, on which Close waits.
constexpr uint8_t kEventCloserWaits = 0x04;
// Left by Write for the next tick, which then requests all that is in the transmit ring; small
// writes between two ticks so share segments.
constexpr uint8_t kEventWriterAsked = 0x08;

// kPeerClosed counts because the peer has ended only its own direction: bytes already in the
// transmit ring may still go out, although Write takes no new ones.
bool isSending(int32_t state) {
    return state == BspStreamConnection::kEstablished || state == BspStreamConnection::kPeerClosed;
}

// Milliseconds left until `deadline` on the monotonic clock, at least 0.
int32_t msUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still comes out right: a deadline of 12 s 100
    // ms seen at 10 s 900 ms gives 2000 - 800 = 1200.
    int64_t left = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left <= 0 ? 0 : static_cast<int32_t>(left);
}

// Unlocks a counted mutex for the scope (for copies outside the lock).
class Unlocked {
public:
    // Other threads may change the connection while the scope lasts, so values read before it must
    // be read again or be ones that only the current thread can invalidate.
    explicit Unlocked(BspCountedMutex* mutex) : mutex_(mutex) { CountedMutex_Unlock(mutex_); }
    ~Unlocked() { CountedMutex_Lock(mutex_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    BspCountedMutex* mutex_;
};

}  // namespace

BspStreamConnection::BspStreamConnection(BspRouter* router, uint8_t* storage,
                                         uint32_t receiveSize, uint32_t transmitSize)
    : BspEndpoint(router->Manager(), router->Link()), router_(router), storage_(storage) {
    receiveRing_.Init(storage, 1, receiveSize);
    transmitRing_.Init(storage + receiveSize, 1, transmitSize);
    List_Init(&freeSlots_);
    // Each slot holds the descriptor and header bytes of one segment, so the free list is also the
    // limit on segments in flight.
    for (Slot& slot : slots_) {
        slot.owner = this;
        List_InsertTail(&freeSlots_, &slot.links);
    }
    WorkItem_Init(&transmitWork_, RunTransmit, this);
}

// Also runs after an Init that stopped half way, which is why the lock and each condition are
// tested before being destroyed.
BspStreamConnection::~BspStreamConnection() {
    Unbind();
    if (sent_ != nullptr) {
        Condition_Destroy(&sent_);
    }
    if (stateChanged_ != nullptr) {
        Condition_Destroy(&stateChanged_);
    }
    if (lock_ != nullptr) {
        CountedMutex_Destroy(&lock_);
    }
    BspFree(storage_);
}

int32_t BspStreamConnection::Init() {
    int32_t status = CountedMutex_Create(&lock_);
    if (status == 0) {
        status = Condition_Create(&stateChanged_);
    }
    if (status == 0) {
        status = Condition_Create(&sent_);
    }
    return status;
}

// ---- state helpers (lock held) ----

void BspStreamConnection::WakeAllLocked() {
    Condition_Broadcast(stateChanged_);
    Condition_Broadcast(sent_);
}

// The first failure wins: an Abort after an idle time-out leaves the time-out code in place.
// Waiters are woken in either case, as they test the state themselves.
void BspStreamConnection::FailLocked(int32_t code) {
    if (state_ >= 0) {
        state_ = code;
    }
    WakeAllLocked();
}

// Keeps the work item queued at most once. Transmit clears the mark as it starts, so a request
// made while it has the lock released for a hand-over queues another run and is not lost.
void BspStreamConnection::ScheduleLocked() {
    if (!transmitScheduled_ && !quiescing_) {
        transmitScheduled_ = true;
        WorkQueue_Queue(router_->Queue(), &transmitWork_);
    }
}

void BspStreamConnection::LoadIdleLocked() {
    idleRunning_ = idleTimeout_ > 0;
    idleCountdown_ = idleTimeout_;
}

void BspStreamConnection::LoadKeepAliveLocked() {
    // Transmit reloads this for each segment it sends, so a keep-alive falls due only after a
    // whole interval without sending.
    keepAliveRunning_ = keepAliveInterval_ > 0;
    keepAliveCountdown_ = keepAliveInterval_;
}

bool BspStreamConnection::HasPendingLocked() {
    // Bytes lying in the ring do not count until someone has requested them through
    // bytesRequested_.
    return pendingFlags_ != 0 || (bytesRequested_ > 0 && transmitRing_.Count() > 0);
}

// Takes the smallest start among the segments in flight. With segments starting at 0, 100 and 250,
// completing the second frees nothing, as the minimum is still 0; completing the first then moves
// it to 250 and frees both at once.
void BspStreamConnection::PublishSentLocked() {
    // Segments may complete out of order; space is freed only up to the oldest one in flight.
    uint64_t freeUpTo = transmitRing_.readTotal;
    for (const Slot& slot : slots_) {
        if (slot.inFlight) {
            freeUpTo = std::min(freeUpTo, slot.start);
        }
    }
    transmitRing_.PublishReadTotal(freeUpTo);
}

void BspStreamConnection::StartLocked(Side side) {
    bytesSent_ = 0;
    // Credit is a running total of bytes the peer may send, not a window size, so it starts at the
    // free space of the freshly reset ring. Both callers must reset the rings first.
    ownCreditLimit_ = static_cast<uint32_t>(receiveRing_.Free());
    sendSequence_ = 1;
    transmitScheduled_ = false;
    pendingFlags_ = 0;
    bytesRequested_ = 0;
    if (remoteAddress_ == 0) {
        pathSize_ = 0;
    }
    BspRouteTarget* route = remoteAddress_ == 0 ? nullptr : Link()->FindRoute(remoteAddress_);
    if (route == nullptr) {
        FailLocked(kBspNoRouteToRemote);
        return;
    }
    remoteRoute_ = route;
    if (side == Side::kConnecting) {
        state_ = kConnecting;
        // Asking for keep-alive makes the accepting side turn on its own time-outs; without the
        // request it turns them off.
        pendingFlags_ = kFlagOpen | (idleTimeout_ > 0 ? kFlagKeepAliveRequested : 0);
    } else {
        state_ = kEstablished;
        pendingFlags_ = kFlagOpen;
    }
    ScheduleLocked();
    LoadIdleLocked();
    LoadKeepAliveLocked();
}

// ---- configuration ----

int32_t BspStreamConnection::SetTimeouts(int32_t idleMs, int32_t keepAliveMs) {
    BspCountedLock lock(lock_);
    // The caller's value is kept apart because an incoming open may overwrite idleTimeout_ for one
    // connection. Without a positive idle time keep-alive is off as well: (0, 500) stores -1 for
    // both.
    configuredIdleTimeout_ = idleMs;
    idleTimeout_ = idleMs > 0 ? idleMs : -1;
    keepAliveInterval_ = idleMs > 0 ? keepAliveMs : -1;
    return kBspResultOK;
}

int32_t BspStreamConnection::SetSendAtOnce(bool sendAtOnce) {
    BspCountedLock lock(lock_);
    if (sendAtOnce) {
        options_ |= kOptionSendAtOnce;
        uint64_t waiting = transmitRing_.Count();
        if (waiting > 0) {
            bytesRequested_ = static_cast<uint32_t>(waiting);
            ScheduleLocked();
        }
    } else {
        options_ &= ~kOptionSendAtOnce;
    }
    return kBspResultOK;
}

int32_t BspStreamConnection::Bind(uint32_t localPort, uint16_t* address) {
    return BspEndpoint::Bind(localPort, 0, address);
}

int32_t BspStreamConnection::Listen() {
    BspCountedLock lock(lock_);
    if (state_ != kClosed) {
        return kBspNoRoute;
    }
    options_ |= kOptionListening;
    return kBspResultOK;
}

// Blocks until an open segment arrives, or goes straight on if one already has. The listening
// option stays set, so the call can be repeated once the connection is closed again.
int32_t BspStreamConnection::Accept() {
    BspCountedLock lock(lock_);
    if ((options_ & kOptionListening) == 0) {
        return kBspNoRoute;
    }
    // An earlier failure is cleared here, as OnPacket lets a new peer in only while the state is
    // kClosed.
    if (state_ < 0) {
        state_ = kClosed;
    }
    if (state_ > kOpenReceived || packetsInFlight_ > 0) {
        return kBspNoRoute;
    }
    receiveRing_.Reset();
    transmitRing_.Reset();
    while (state_ == kClosed) {
        Condition_Wait(stateChanged_, lock_);
    }
    if (state_ < 0) {
        return state_;
    }
    if (state_ != kOpenReceived) {
        return kBspNoRoute;
    }
    StartLocked(Side::kAccepting);
    return state_ < 0 ? state_ : kBspResultOK;
}

// Needs a bound local address; a failed earlier connection is no obstacle, since StartLocked
// overwrites its code. The wait ends with the peer's open or with a failure, and a configured idle
// time-out is one source of the latter.
int32_t BspStreamConnection::Connect(uint16_t remoteAddress) {
    BspCountedLock lock(lock_);
    // A connection whose segments are still out would hand their ring space to new data.
    if (state_ > kClosed || localAddress_ == 0 || packetsInFlight_ > 0) {
        return kBspNoRoute;
    }
    receiveRing_.Reset();
    transmitRing_.Reset();
    remoteAddress_ = remoteAddress;
    StartLocked(Side::kConnecting);
    while (state_ == kConnecting) {
        Condition_Wait(stateChanged_, lock_);
    }
    return state_ < 0 ? state_ : kBspResultOK;
}

// ---- reading and writing ----

int32_t BspStreamConnection::Read(uint8_t* buffer, int32_t n) {
    if (n < 0 || (buffer == nullptr && n > 0)) {
        return kBspNotInitialised;
    }
    return ReadOrSkip(buffer, n);
}

int32_t BspStreamConnection::Skip(int32_t n, int32_t flag) {
    if (n < 0 || flag == 0) {
        return kBspInvalidSkip;
    }
    return ReadOrSkip(nullptr, n);
}

// Blocks until n bytes are taken. A smaller count marks the end of the stream: asking for 100 with
// 60 waiting in kPeerClosed gives 60, then 0. After a failure the waiting bytes are still handed
// out, but a call that runs dry returns the code instead of its partial count.
int32_t BspStreamConnection::ReadOrSkip(uint8_t* buffer, int32_t n) {
    BspCountedLock lock(lock_);
    int32_t done = 0;
    while (done < n) {
        uint64_t waiting = receiveRing_.Count();
        if (waiting == 0) {
            if (state_ < 0) {
                return state_;
            }
            if (state_ != kEstablished) {
                return done;
            }
            if ((events_ & kEventReaderTook) != 0) {
                // Data taken since the last wait, by this call or an earlier one: the peer may
                // be waiting for exactly this room, so the credit goes now, not at the tick.
                events_ &= ~kEventReaderTook;
                pendingFlags_ |= kFlagCredit;
                ScheduleLocked();
            }
            Condition_Wait(stateChanged_, lock_);
            continue;
        }
        // The count stays valid during the unlocked copy, because the packet handler can only add
        // bytes and there is a single reader.
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(waiting, n - done));
        {
            Unlocked copying(lock_);
            if (buffer != nullptr) {
                receiveRing_.Read(buffer + done, take);
            } else {
                receiveRing_.Skip(take);
            }
        }
        // Raised only after the bytes have left the ring, so the peer is not offered room still
        // being read. With a 4096-byte ring the limit starts at 4096, and reading 1000 bytes makes
        // it 5096.
        ownCreditLimit_ += take;
        done += static_cast<int32_t>(take);
        events_ |= kEventReaderTook;
    }
    return n;
}

// Success means that all bytes are in the ring, not that they were sent. If the state leaves
// kEstablished midway the call fails, but bytes already copied stay in the ring.
int32_t BspStreamConnection::Write(const uint8_t* bytes, int32_t n) {
    if (n < 0 || (bytes == nullptr && n > 0)) {
        return kBspNotInitialised;
    }
    BspCountedLock lock(lock_);
    int32_t done = 0;
    while (done < n) {
        if (state_ != kEstablished) {
            return kBspNoRoute;
        }
        uint64_t room = transmitRing_.Free();
        if (room > 0) {
            uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(room, n - done));
            {
                Unlocked copying(lock_);
                transmitRing_.Write(bytes + done, take);
            }
            done += static_cast<int32_t>(take);
            continue;
        }
        uint64_t waiting = transmitRing_.Count();
        // With a full ring only one segment's worth is requested, so a path size of 1500 asks for
        // 1484 bytes. An unknown path size (0) leaves the request at the whole ring.
        if (pathSize_ > kSegmentOverhead) {
            waiting = std::min<uint64_t>(waiting, pathSize_ - kSegmentOverhead);
        }
        bytesRequested_ = static_cast<uint32_t>(waiting);
        ScheduleLocked();
        Condition_Wait(sent_, lock_);
    }
    if ((options_ & kOptionSendAtOnce) != 0) {
        events_ |= kEventWriterAsked;
    }
    return n;
}

// `wait` is a yes-or-no choice, not a time. The waiting form repeats its request after each
// wake-up, because other threads may have written more or replaced the byte count meanwhile.
int32_t BspStreamConnection::Flush(int32_t wait) {
    BspCountedLock lock(lock_);
    if (wait == 0) {
        if (transmitRing_.Count() > 0) {
            bytesRequested_ = static_cast<uint32_t>(transmitRing_.Count());
            ScheduleLocked();
        }
        return kBspResultOK;
    }
    while (transmitRing_.Count() > 0 && state_ == kEstablished) {
        bytesRequested_ = static_cast<uint32_t>(transmitRing_.Count());
        ScheduleLocked();
        Condition_Wait(sent_, lock_);
    }
    return state_ < 0 ? state_ : kBspResultOK;
}

int32_t BspStreamConnection::Close() {
    BspCountedLock lock(lock_);
    // A peer that never answers, or never gives credit for what is still queued, would hold
    // the close for ever; the whole close is bounded.
    struct timespec deadline;
    // One deadline covers both waits below, so time spent draining the ring shortens the wait for
    // the peer.
    BspDeadline(&deadline, static_cast<uint32_t>(closeBoundMs_));
    while (state_ == kEstablished && transmitRing_.Count() > 0) {
        bytesRequested_ = static_cast<uint32_t>(transmitRing_.Count());
        ScheduleLocked();
        int32_t left = msUntil(deadline);
        // The state and ring are tested again after a time-out, since the last completion may have
        // come in just as the wait ended.
        if ((left == 0 || Condition_TryWait(sent_, lock_, left) == 1) &&
            state_ == kEstablished && transmitRing_.Count() > 0) {
            FailLocked(kBspIdleTimeout);
            idleRunning_ = false;
            keepAliveRunning_ = false;
            return kBspIdleTimeout;
        }
    }
    if (state_ == kClosed) {
        return kBspResultOK;
    }
    if (state_ < 0) {
        // Closing a failed connection only resets it, so that it can be used again; nothing is
        // sent.
        state_ = kClosed;
        idleRunning_ = false;
        keepAliveRunning_ = false;
        return kBspResultOK;
    }
    // Closing first means waiting in kClosing for the peer's close. If the peer closed first, this
    // side's close is the answer and the state is final at once. While an open is still pending
    // the call is refused.
    if (state_ == kEstablished) {
        state_ = kClosing;
    } else if (state_ == kPeerClosed) {
        state_ = kClosed;
    } else {
        return kBspNoRoute;
    }
    pendingFlags_ |= kFlagClose;
    ScheduleLocked();
    events_ |= kEventCloserWaits;
    // The last two conditions matter even in kClosed: the close segment must have been built and
    // completed before the call returns.
    while (state_ > kOpenReceived || transmitScheduled_ || packetsInFlight_ > 0) {
        int32_t left = msUntil(deadline);
        if (left == 0 || Condition_TryWait(stateChanged_, lock_, left) == 1) {
            if (state_ > kOpenReceived || transmitScheduled_ || packetsInFlight_ > 0) {
                FailLocked(kBspIdleTimeout);
                break;
            }
        }
    }
    events_ &= ~kEventCloserWaits;
    idleRunning_ = false;
    keepAliveRunning_ = false;
    return state_ < 0 ? state_ : kBspResultOK;
}

int32_t BspStreamConnection::Abort() {
    BspCountedLock lock(lock_);
    // Acts on this side alone: blocked calls wake and return the code, and no segment tells the
    // peer.
    FailLocked(kBspAborted);
    return kBspResultOK;
}

// ---- transmit side (router thread) ----

void BspStreamConnection::RunTransmit(BspWorkItem*, void* context) {
    static_cast<BspStreamConnection*>(context)->Transmit();
}

void BspStreamConnection::Transmit() {
    BspCountedLock lock(lock_);
    // Cleared before the loop, so that requests arriving during an unlocked hand-over can queue
    // the item again.
    transmitScheduled_ = false;
    while (!quiescing_) {
        // Both totals wrap at 32 bits and the signed difference stays right: a limit of 0x00000100
        // with 0xFFFFFF00 sent leaves 0x200, or 512 bytes.
        int32_t creditLeft = static_cast<int32_t>(peerCreditLimit_ - bytesSent_);
        uint64_t waiting = std::min<uint64_t>(transmitRing_.Count(), bytesRequested_);
        bool data = creditLeft > 0 && waiting > 0 && isSending(state_);
        // Without a free slot the pending flags and the byte count are left as they are;
        // SegmentDone sees them and schedules the next run.
        if ((!data && pendingFlags_ == 0) || List_IsEmpty(&freeSlots_)) {
            break;
        }
        auto* slot = reinterpret_cast<Slot*>(List_PopHead(&freeSlots_));
        uint8_t flags = pendingFlags_;
        pendingFlags_ = 0;
        bool open = (flags & kFlagOpen) != 0;
        uint32_t n = 0;
        if (data) {
            uint32_t overhead = open ? kOpenSegmentOverhead : kSegmentOverhead;
            // With a path size of 1500 an open segment has room for 1480 bytes; given 1000 of
            // credit and 3000 waiting, n becomes 1000. A path size of 0 allows no data.
            uint32_t limit = pathSize_ > overhead ? pathSize_ - overhead : 0;
            n = static_cast<uint32_t>(
                std::min<uint64_t>({static_cast<uint64_t>(creditLeft), waiting, limit}));
            if (n > 0) {
                flags |= kFlagData;
            }
        }
        // Reached when data was waiting but the path has no room for any and no flag needs
        // sending; the unused slot goes back.
        if (flags == 0) {
            List_InsertHead(&freeSlots_, &slot->links);
            break;
        }
        BspPacketInit(&slot->packet, SegmentDone, slot);
        // An open segment has a route word ahead of the two stream words. The header's length
        // field counts these words and the data, but not the header itself.
        uint32_t words = open ? 12 : 8;
        BspEncodeHeader({static_cast<uint8_t>(open ? kBspTypeRouted : kBspTypeDatagram),
                         kBspEndpointField, static_cast<uint16_t>(n + words), localAddress_,
                         remoteAddress_},
                        slot->header);
        uint8_t* word = slot->header + kBspHeaderSize;
        if (open) {
            uint16_t limit = remoteRoute_ != nullptr ? remoteRoute_->SizeLimit() : 0;
            BspWriteWord(word, BspRouteWord(0, limit));
            word += 4;
        }
        // Sequence in bits 8 to 15, flags in bits 24 to 31: sequence 5 with data and credit (0x0C)
        // gives 0x0C000500. OnPacket undoes the same shifts.
        BspWriteWord(word, static_cast<uint32_t>(sendSequence_) << 8 |
                               static_cast<uint32_t>(flags) << 24);
        BspWriteWord(word + 4, ownCreditLimit_);
        BspPacketAddPiece(&slot->packet, slot->header, kBspHeaderSize + words);
        // Must be taken before the read total advances, as it marks the ring space that this
        // segment still holds.
        slot->start = transmitRing_.readTotal;
        if (n > 0) {
            BspRingBuffer::Region first;
            BspRingBuffer::Region second;
            // Data that wraps round the end of the ring comes as two regions. The pieces point
            // into the ring, so the space may be reused only after completion.
            uint32_t regions = transmitRing_.GetReadRegions(&first, &second, 2, n);
            if (regions >= 1) {
                BspPacketAddPiece(&slot->packet, first.data, static_cast<uint32_t>(first.length));
            }
            if (regions == 2) {
                BspPacketAddPiece(&slot->packet, second.data, static_cast<uint32_t>(second.length));
            }
            transmitRing_.CommitReadUnpublished(n);
            bytesRequested_ -= std::min(bytesRequested_, n);
        }
        // All bookkeeping comes before the hand-over: SegmentDone may run inside it and already
        // undo the in-flight mark and the count.
        slot->inFlight = true;
        ++packetsInFlight_;
        bytesSent_ += n;
        ++sendSequence_;
        LoadKeepAliveLocked();
        BspRouteTarget* route = remoteRoute_;
        int32_t result;
        {
            // The receiver runs its handler and may complete the segment on this thread.
            Unlocked sending(lock_);
            // From here on the slot may be back in the free list, so nothing below may touch it.
            result = BspHandOver(route, &slot->packet);
        }
        if (result < 0) {
            break;
        }
    }
    // A run that sent nothing produces no completion, so without this signal Close would not
    // notice that the work item is done.
    if ((events_ & kEventCloserWaits) != 0) {
        Condition_Broadcast(stateChanged_);
    }
}

void BspStreamConnection::SegmentDone(BspPacket*, void* context, int32_t result) {
    auto* slot = static_cast<Slot*>(context);
    BspStreamConnection* self = slot->owner;
    BspCountedLock lock(self->lock_);
    slot->inFlight = false;
    List_InsertTail(&self->freeSlots_, &slot->links);
    --self->packetsInFlight_;
    // Comes after inFlight is cleared; otherwise this segment would hold back its own space.
    self->PublishSentLocked();
    if (result < 0) {
        // Nothing is sent twice, so one undelivered segment ends the whole connection.
        self->FailLocked(result);
    } else {
        Condition_Broadcast(self->sent_);
        // Picks up work that Transmit left behind for want of a slot.
        if (self->HasPendingLocked()) {
            self->ScheduleLocked();
        }
    }
    if (self->packetsInFlight_ == 0 && (self->events_ & kEventCloserWaits) != 0) {
        Condition_Broadcast(self->stateChanged_);
    }
}

// ---- receive side (sender's thread, port manager locked) ----

int32_t BspStreamConnection::OnPacket(BspPacket* packet) {
    BspHeader header;
    bool wellFormed = BspPacketHeader(packet, &header);
    uint32_t words = wellFormed && header.type == kBspTypeRouted ? 12 : 8;
    uint8_t stream[12] = {};
    wellFormed = wellFormed && header.length >= words &&
                 kBspHeaderSize + header.length <= packet->totalLength &&
                 BspPacketCopy(packet, kBspHeaderSize, stream, words) == words;
    uint32_t routeWord = words == 12 ? BspReadWord(stream) : 0;
    // The two stream words are the last 8 bytes read: offset 4 after a route word, otherwise 0.
    uint32_t word0 = BspReadWord(stream + words - 8);
    uint32_t creditLimit = BspReadWord(stream + words - 4);
    uint8_t sequence = static_cast<uint8_t>(word0 >> 8);
    uint8_t flags = static_cast<uint8_t>(word0 >> 24);
    uint32_t dataLength = wellFormed ? header.length - words : 0;

    CountedMutex_Lock(lock_);
    LoadIdleLocked();
    if (!wellFormed || (header.source != remoteAddress_ &&
                        !((options_ & kOptionListening) != 0 && state_ == kClosed))) {
        // Not from our peer (or not a segment at all): dropped without a change.
        CountedMutex_Unlock(lock_);
        BspCompletePacket(packet, kBspResultOK);
        return kBspResultOK;
    }
    bool error = false;
    bool copyData = false;
    if ((flags & kFlagOpen) != 0) {
        if (state_ == kClosed && (options_ & kOptionListening) != 0) {
            // The connector decides whether time-outs run at all, this side only how long they
            // are. With nothing configured here a request gives 4000 ms idle and 1000 ms
            // keep-alive.
            if ((flags & kFlagKeepAliveRequested) != 0) {
                idleTimeout_ = configuredIdleTimeout_ > 0 ? configuredIdleTimeout_
                                                          : kDefaultIdleTimeoutMs;
                keepAliveInterval_ =
                    keepAliveInterval_ > 0 ? keepAliveInterval_ : kDefaultKeepAliveMs;
            } else {
                idleTimeout_ = -1;
                keepAliveInterval_ = -1;
            }
        }
        if (state_ == kClosed || state_ == kConnecting) {
            if (header.type == kBspTypeRouted) {
                pathSize_ = BspRoutePathSize(routeWord);
            }
            remoteAddress_ = header.source;
            // The open segment sets the base of the numbering; the next segment must carry this
            // value plus one.
            receiveSequence_ = sequence;
            peerCreditLimit_ = creditLimit;
            state_ = state_ == kClosed ? kOpenReceived : kEstablished;
            WakeAllLocked();
        } else {
            error = true;
        }
    } else if (sequence != static_cast<uint8_t>(receiveSequence_ + 1)) {
        // The cast makes 0 the successor of 255. A gap or a repeat is not repaired but fails the
        // connection.
        error = true;
    } else {
        receiveSequence_ = sequence;
    }
    if (!error && (flags & (kFlagData | kFlagCredit)) != 0 && state_ != kClosed &&
        state_ != kPeerClosed) {
        if (state_ == kEstablished || state_ == kClosing) {
            if (creditLimit != peerCreditLimit_) {
                peerCreditLimit_ = creditLimit;
                Condition_Broadcast(sent_);
            }
            if ((flags & kFlagData) != 0 && dataLength > 0) {
                // Data beyond the credit this side gave is a protocol error, never a write
                // past the ring.
                if (dataLength > receiveRing_.Free()) {
                    error = true;
                } else {
                    copyData = true;
                }
            }
        } else {
            error = true;
        }
    }
    if (copyData) {
        // One writer: every delivery to this endpoint runs under the port manager's lock.
        uint32_t offset = kBspHeaderSize + words;
        {
            Unlocked copying(lock_);
            BspRingBuffer::Region first;
            BspRingBuffer::Region second;
            // The free space checked above can only grow during the unlocked copy, as just the
            // reader changes it, so the regions still hold the whole data.
            uint32_t regions = receiveRing_.GetWriteRegions(&first, &second, 2, dataLength);
            uint32_t copied = 0;
            if (regions >= 1) {
                copied += BspPacketCopy(packet, offset, first.data,
                                        static_cast<uint32_t>(first.length));
            }
            if (regions == 2) {
                copied += BspPacketCopy(packet, offset + copied, second.data,
                                        static_cast<uint32_t>(second.length));
            }
            // Committed after the copy, so that a reader does not see bytes that are not there
            // yet.
            receiveRing_.CommitWrite(copied);
        }
        Condition_Broadcast(stateChanged_);
    }
    if (!error && (flags & (kFlagData | kFlagCredit)) != 0 && HasPendingLocked() &&
        !List_IsEmpty(&freeSlots_)) {
        // New credit may release data that Transmit had to leave in the ring.
        ScheduleLocked();
    }
    // Handled after the data, so bytes in the same segment are in the ring before a reader learns
    // that the stream has ended. If both sides close at once, each is in kClosing and this takes
    // both to kClosed.
    if (!error && (flags & kFlagClose) != 0) {
        if (state_ == kEstablished) {
            state_ = kPeerClosed;
            WakeAllLocked();
        } else if (state_ == kClosing) {
            state_ = kClosed;
            WakeAllLocked();
        } else {
            error = true;
        }
    }
    if (error) {
        FailLocked(kBspNoRoute);
    }
    CountedMutex_Unlock(lock_);
    // Completed only after the data is copied and the lock released: for a segment from another
    // connection this may run its SegmentDone, which takes that connection's lock.
    BspCompletePacket(packet, kBspResultOK);
    return kBspResultOK;
}

void BspStreamConnection::OnEvent(int32_t event, uint32_t ms) {
    BspCountedLock lock(lock_);
    if (event == kBspEventLinkDown || event == kBspEventLinkLost) {
        FailLocked(kBspLinkGone);
        return;
    }
    if (event != kBspEventTick || state_ < 0) {
        return;
    }
    // Clamped because a larger value would turn negative and lengthen the countdowns.
    int32_t elapsed = static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX));
    if (keepAliveRunning_) {
        keepAliveCountdown_ -= elapsed;
        if (keepAliveCountdown_ <= 0 && isSending(state_)) {
            pendingFlags_ |= kFlagKeepAlive;
            ScheduleLocked();
        }
    }
    if (idleRunning_) {
        // With 50 ms ticks, 4000 ms run out on the 80th tick without a packet. This also applies
        // while connecting, so it ends a blocked Connect.
        idleCountdown_ -= elapsed;
        if (idleCountdown_ < 1) {
            idleRunning_ = false;
            FailLocked(kBspIdleTimeout);
            return;
        }
    }
    // Gives credit for reads that did not have to block; many small reads within a tick cost one
    // credit segment.
    if ((events_ & kEventReaderTook) != 0) {
        events_ &= ~kEventReaderTook;
        if (isSending(state_)) {
            pendingFlags_ |= kFlagCredit;
            ScheduleLocked();
        }
    }
    if ((events_ & kEventWriterAsked) != 0 && transmitRing_.Count() > 0) {
        events_ &= ~kEventWriterAsked;
        bytesRequested_ = static_cast<uint32_t>(transmitRing_.Count());
        ScheduleLocked();
    }
}

// ---- lifetime ----

void BspStreamConnection::Quiesce() {
    {
        BspCountedLock lock(lock_);
        // Set before the cancel, so that nothing can queue the item again afterwards. The lock
        // must be free again before Sync, because a running Transmit needs it to finish.
        quiescing_ = true;
    }
    WorkQueue_Cancel(&transmitWork_);
    // The item may be running on the router thread right now; once a mark queued after it has
    // been reached, it is not, and it sends nothing more.
    router_->Sync();
    // Segments already handed out point into the rings; every local receiver completes what it
    // holds, at the latest when it is destroyed.
    BspCountedLock lock(lock_);
    while (packetsInFlight_ > 0) {
        // Both outcomes in SegmentDone signal sent_, so failed segments end this wait too.
        Condition_Wait(sent_, lock_);
    }
}

int32_t BspStreamConnection::State() {
    BspCountedLock lock(lock_);
    return state_;
}

int32_t BspStreamConnection::IdleTimeout() {
    BspCountedLock lock(lock_);
    return idleTimeout_;
}

int32_t BspStreamConnection::KeepAliveInterval() {
    BspCountedLock lock(lock_);
    return keepAliveInterval_;
}

uint16_t BspStreamConnection::PathSize() {
    BspCountedLock lock(lock_);
    return pathSize_;
}

void BspStreamConnection::SetCloseBoundForTesting(int32_t ms) {
    BspCountedLock lock(lock_);
    closeBoundMs_ = ms;
}

BspStreamConnection* BspCreateStream(uint32_t receiveRingSize, uint32_t transmitRingSize) {
    BspRouter* router = BspGetRouter();
    if (router == nullptr || receiveRingSize == 0 || transmitRingSize == 0) {
        return nullptr;
    }
    auto* storage = static_cast<uint8_t*>(
        BspAlloc(static_cast<size_t>(receiveRingSize) + transmitRingSize));
    if (storage == nullptr) {
        return nullptr;
    }
    auto* connection = new (std::nothrow)
        BspStreamConnection(router, storage, receiveRingSize, transmitRingSize);
    if (connection == nullptr) {
        // Before the object exists the storage is freed by hand; afterwards the destructor does
        // it.
        BspFree(storage);
        return nullptr;
    }
    if (connection->Init() != 0) {
        delete connection;
        return nullptr;
    }
    // Must follow Init, since it takes the lock created there.
    connection->SetSendAtOnce(true);
    return connection;
}

void BspDestroyStream(BspStreamConnection* connection) {
    if (connection == nullptr) {
        return;
    }
    // The order matters: Close tries to deliver what is queued, Unbind releases the port, and
    // Quiesce waits for segments that still point into the rings. The result of Close is ignored,
    // as the object is freed either way.
    connection->Close();
    connection->Unbind();
    connection->Quiesce();
    delete connection;
}
