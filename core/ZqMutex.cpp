/*
 * Wraps a recursive POSIX mutex in a heap block that lives from constructor to destructor, so the
 * pthread types stay out of the header and the handle keeps its address.
 */
#include "ZqMutex.h"

#include <pthread.h>

struct ZqMutex::Block {
    pthread_mutexattr_t attributes;
    pthread_mutex_t mutex;
};

ZqMutex::ZqMutex() : block_(new Block) {
    pthread_mutexattr_init(&block_->attributes);
    pthread_mutexattr_settype(&block_->attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&block_->mutex, &block_->attributes);
}

ZqMutex::~ZqMutex() {
    pthread_mutex_destroy(&block_->mutex);
    pthread_mutexattr_destroy(&block_->attributes);
    delete block_;
}

void ZqMutex::lock() {
    pthread_mutex_lock(&block_->mutex);
}

void ZqMutex::unlock() {
    pthread_mutex_unlock(&block_->mutex);
}

bool ZqMutex::tryLock() {
    // Any nonzero result, EBUSY included, counts as not taken.
    return pthread_mutex_trylock(&block_->mutex) == 0;
}

void* ZqMutex::nativeHandle() {
    return &block_->mutex;
}
