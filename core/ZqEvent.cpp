#include "ZqEvent.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "ZqTime.h"

namespace {

// One blocked wait. It lives on the waiting thread's stack and sits in the event's queue until
// a set picks it or its time runs out. A set picks it under the event's lock, then wakes it
// after letting go of the lock, so the woken thread never runs into a lock the setter still
// holds, and the setter touches nothing of the event once it let go (the event may be gone by
// then). The word goes from kWaiting to kPicked under the lock and to kWoken after it.
struct Waiter {
    static constexpr uint32_t kWaiting = 0;
    static constexpr uint32_t kPicked = 1;
    static constexpr uint32_t kWoken = 2;
    std::atomic<uint32_t> word{kWaiting};
    Waiter* next = nullptr;
};

// Sleeps while word holds expected, until deadline on the monotonic clock (none when null).
// False when the deadline passed.
bool sleepOn(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    const long result =
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE,
                expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result == -1 && errno == ETIMEDOUT);
}

void wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

}  // namespace

struct ZqEvent::Block {
    uint8_t signalled = 0;
    // Counts the sets, so that a wait whose time ran out still answers true when a set came
    // while it waited (one that woke another waiter, or was reset since).
    uint64_t setCount = 0;
    // Blocked waits, the longest waiting first.
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    pthread_mutex_t mutex;

    void enqueue(Waiter* waiter) {
        (last != nullptr ? last->next : first) = waiter;
        last = waiter;
    }
    Waiter* dequeue() {
        Waiter* waiter = first;
        if (waiter != nullptr) {
            first = waiter->next;
            if (first == nullptr) {
                last = nullptr;
            }
        }
        return waiter;
    }
    // False when the waiter is no longer queued (a set picked it).
    bool remove(Waiter* waiter) {
        Waiter* previous = nullptr;
        for (Waiter* it = first; it != nullptr; previous = it, it = it->next) {
            if (it == waiter) {
                (previous != nullptr ? previous->next : first) = it->next;
                if (last == it) {
                    last = previous;
                }
                return true;
            }
        }
        return false;
    }
};

ZqEvent::ZqEvent() : block_(new Block) {
    pthread_mutex_init(&block_->mutex, nullptr);
}

ZqEvent::~ZqEvent() {
    pthread_mutex_destroy(&block_->mutex);
    delete block_;
}

void ZqEvent::set() {
    pthread_mutex_lock(&block_->mutex);
    block_->signalled = 1;
    block_->setCount += 1;
    Waiter* picked = block_->dequeue();
    if (picked != nullptr) {
        picked->word.store(Waiter::kPicked, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&block_->mutex);
    if (picked != nullptr) {
        picked->word.store(Waiter::kWoken, std::memory_order_release);
        wake(picked->word);
    }
}

void ZqEvent::reset() {
    pthread_mutex_lock(&block_->mutex);
    block_->signalled = 0;
    pthread_mutex_unlock(&block_->mutex);
}

bool ZqEvent::wait(uint32_t ms) {
    pthread_mutex_lock(&block_->mutex);
    if (block_->signalled != 0 || ms == 0) {
        const bool result = block_->signalled != 0;
        pthread_mutex_unlock(&block_->mutex);
        return result;
    }
    const uint64_t setsBefore = block_->setCount;
    Waiter self;
    block_->enqueue(&self);
    pthread_mutex_unlock(&block_->mutex);

    timespec deadline{};
    const bool limited = ms != kZqWaitForever;
    if (limited) {
        ZqMakeAbsoluteTimeout(deadline, ms);
    }
    for (;;) {
        const uint32_t word = self.word.load(std::memory_order_acquire);
        if (word == Waiter::kWoken) {
            return true;
        }
        if (word == Waiter::kPicked) {
            // Picked by a set that is about to wake it: only a moment to wait.
            sleepOn(self.word, word, nullptr);
            continue;
        }
        if (sleepOn(self.word, word, limited ? &deadline : nullptr)) {
            continue;
        }
        pthread_mutex_lock(&block_->mutex);
        const bool queued = block_->remove(&self);
        const bool setMeanwhile = block_->signalled != 0 || block_->setCount != setsBefore;
        pthread_mutex_unlock(&block_->mutex);
        if (queued) {
            return setMeanwhile;
        }
        // A set picked it just as the time ran out; its wake is on the way and must land before
        // this frame goes.
    }
}
