/*
 * Wraps a pthread condition held on the heap, which keeps pthread types out of the header.
 */
#include "ZqCondition.h"

#include <pthread.h>

#include "ZqMutex.h"
#include "ZqPosixWait.h"

struct ZqCondition::Block {
    pthread_cond_t cond;
};

ZqCondition::ZqCondition() : block_(new Block) {
    ZqInitMonotonicCondition(&block_->cond);
}

ZqCondition::~ZqCondition() {
    // No thread may still be waiting here; POSIX leaves that undefined.
    pthread_cond_destroy(&block_->cond);
    delete block_;
}

void ZqCondition::signal() {
    pthread_cond_signal(&block_->cond);
}

void ZqCondition::broadcast() {
    pthread_cond_broadcast(&block_->cond);
}

bool ZqCondition::wait(ZqMutex& mutex, uint32_t ms) {
    auto* native = static_cast<pthread_mutex_t*>(mutex.nativeHandle());
    // Every non-zero result becomes false, so callers cannot tell a time-out from an error.
    return ZqWaitCondition(&block_->cond, native, ms) == 0;
}
