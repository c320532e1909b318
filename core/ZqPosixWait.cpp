/*
 * Sets up condition variables on the monotonic clock and waits on them; both wait functions let
 * the mutex go while sleeping and hold it again on return.
 */
#include "ZqPosixWait.h"

#include "ZqTime.h"

int ZqInitMonotonicCondition(pthread_cond_t* cond) {
    pthread_condattr_t attributes;
    int result = pthread_condattr_init(&attributes);
    if (result != 0) {
        return result;
    }
    result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (result == 0) {
        result = pthread_cond_init(cond, &attributes);
    }
    // The attributes are needed just for pthread_cond_init, so they are released on success and
    // failure alike.
    pthread_condattr_destroy(&attributes);
    return result;
}

int ZqWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms) {
    if (ms == kZqWaitForever) {
        return pthread_cond_wait(cond, mutex);
    }
    timespec deadline{};
    ZqMakeAbsoluteTimeout(deadline, ms);
    return ZqWaitConditionUntil(cond, mutex, &deadline);
}

int ZqWaitConditionUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    if (deadline == nullptr) {
        return pthread_cond_wait(cond, mutex);
    }
    return pthread_cond_timedwait(cond, mutex, deadline);
}
