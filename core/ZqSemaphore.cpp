/*
 * Counts units under one mutex: signal adds a unit and wakes a waiter, and wait sleeps until the
 * count is above zero or its deadline passes. The created flag is set once and gates both.
 */
#include "ZqSemaphore.h"

#include <pthread.h>

#include "ZqPosixWait.h"
#include "ZqTime.h"

// The counter lives under a mutex with a monotonic condition rather than in a POSIX semaphore,
// so that its time-outs run on the same clock and time scale as every other wait of the core.
struct ZqSemaphore::Block {
    bool created = false;
    int32_t initialCount = 0;
    int64_t count = 0;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

ZqSemaphore::ZqSemaphore() : block_(new Block) {
    pthread_mutex_init(&block_->mutex, nullptr);
    ZqInitMonotonicCondition(&block_->cond);
}

ZqSemaphore::~ZqSemaphore() {
    pthread_cond_destroy(&block_->cond);
    pthread_mutex_destroy(&block_->mutex);
    delete block_;
}

bool ZqSemaphore::create(int32_t count) {
    pthread_mutex_lock(&block_->mutex);
    const bool created = !block_->created && count >= 0;
    // No wake-up is needed for the first units: wait returns at once until created is set, so
    // nobody can be sleeping yet.
    if (created) {
        block_->created = true;
        block_->initialCount = count;
        block_->count = count;
    }
    pthread_mutex_unlock(&block_->mutex);
    return created;
}

bool ZqSemaphore::signal() {
    pthread_mutex_lock(&block_->mutex);
    const bool created = block_->created;
    if (created) {
        block_->count += 1;
        pthread_cond_signal(&block_->cond);
    }
    pthread_mutex_unlock(&block_->mutex);
    return created;
}

bool ZqSemaphore::wait(uint32_t ms) {
    pthread_mutex_lock(&block_->mutex);
    bool taken = false;
    if (block_->created) {
        timespec deadline{};
        const bool limited = ms != kZqWaitForever;
        if (limited) {
            // One deadline is fixed before the loop, so wake-ups that find no unit do not extend
            // the time-out.
            ZqMakeAbsoluteTimeout(deadline, ms);
        }
        while (block_->count == 0) {
            if (ZqWaitConditionUntil(&block_->cond, &block_->mutex,
                                     limited ? &deadline : nullptr) != 0) {
                break;
            }
        }
        // Tested after a time-out too, since a unit may have arrived before the mutex was held
        // again.
        if (block_->count > 0) {
            block_->count -= 1;
            taken = true;
        }
    }
    pthread_mutex_unlock(&block_->mutex);
    return taken;
}
