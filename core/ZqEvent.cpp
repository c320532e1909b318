#include "ZqEvent.h"

#include <pthread.h>

#include "ZqPosixWait.h"
#include "ZqTime.h"

struct ZqEvent::Block {
    uint8_t signalled = 0;
    // Counts the sets, so that a woken waiter still answers true when a reset followed the set
    // before it ran, and a spurious wake-up without any set is not taken for one.
    uint64_t setCount = 0;
    pthread_cond_t cond;
    pthread_mutex_t mutex;
};

ZqEvent::ZqEvent() : block_(new Block) {
    ZqInitMonotonicCondition(&block_->cond);
    pthread_mutex_init(&block_->mutex, nullptr);
}

ZqEvent::~ZqEvent() {
    pthread_cond_destroy(&block_->cond);
    pthread_mutex_destroy(&block_->mutex);
    delete block_;
}

void ZqEvent::set() {
    pthread_mutex_lock(&block_->mutex);
    block_->signalled = 1;
    block_->setCount += 1;
    pthread_cond_signal(&block_->cond);
    pthread_mutex_unlock(&block_->mutex);
}

void ZqEvent::reset() {
    pthread_mutex_lock(&block_->mutex);
    block_->signalled = 0;
    pthread_mutex_unlock(&block_->mutex);
}

bool ZqEvent::wait(uint32_t ms) {
    pthread_mutex_lock(&block_->mutex);
    bool result = block_->signalled != 0;
    if (!result && ms != 0) {
        const uint64_t setsBefore = block_->setCount;
        timespec deadline{};
        const bool limited = ms != kZqWaitForever;
        if (limited) {
            ZqMakeAbsoluteTimeout(deadline, ms);
        }
        for (;;) {
            const int waited =
                ZqWaitConditionUntil(&block_->cond, &block_->mutex, limited ? &deadline : nullptr);
            if (block_->signalled != 0 || block_->setCount != setsBefore) {
                result = true;
                break;
            }
            if (waited != 0) {
                break;
            }
        }
    }
    pthread_mutex_unlock(&block_->mutex);
    return result;
}
