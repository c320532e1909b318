/*
 * Lets a thread wait on a condition while it holds a counted mutex several levels deep.
 * pthread_cond_wait gives up just one level, so the wait first unlocks the extra ones and locks
 * them again after waking. Waits may end without a signal, and a signal with no waiter is lost, so
 * callers keep their state under the mutex and test it again after each wait. The clock chosen at
 * creation must match the one BspDeadline reads.
 */
#include "Condition.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "BspPlatform.h"
#include "MutexInternal.h"

struct BspCondition {
    pthread_cond_t condition;
};

namespace {

// A failing pthread call inside a wait leaves the mutex at an unknown depth; nothing can go on
// safely from there.
[[noreturn]] void waitFailed(const char* operation, int status) {
    std::fprintf(stderr, "%s: pthread failure %d\n", operation, status);
    std::abort();
}

void check(int status, const char* operation) {
    if (status != 0) {
        waitFailed(operation, status);
    }
}

// Waits with the mutex released down to its last level; `deadline` null waits without limit.
int32_t waitReleased(BspCondition* condition, BspCountedMutex* mutex,
                     const struct timespec* deadline, const char* operation) {
    // Read while the mutex is held, as another thread may change the field during the wait.
    uint32_t depth = mutex->depth;
    // Leaves one level for pthread_cond_wait to release: a depth of 3 is unlocked twice here, and
    // a depth of 1 not at all.
    for (uint32_t level = 1; level < depth; ++level) {
        check(pthread_mutex_unlock(&mutex->mutex), operation);
    }
    // Set before the wait gives up the mutex, so the next owner starts from a count of zero.
    mutex->depth = 0;
    int status = deadline == nullptr
                     ? pthread_cond_wait(&condition->condition, &mutex->mutex)
                     : pthread_cond_timedwait(&condition->condition, &mutex->mutex, deadline);
    // A time-out is an ordinary result only when a deadline was given. The mutex is held again in
    // that case too, so the levels below are restored the same way.
    if (status != 0 && !(deadline != nullptr && status == ETIMEDOUT)) {
        waitFailed(operation, status);
    }
    for (uint32_t level = 1; level < depth; ++level) {
        check(pthread_mutex_lock(&mutex->mutex), operation);
    }
    mutex->depth = depth;
    return status == ETIMEDOUT ? 1 : kBspOK;
}

}  // namespace

int32_t Condition_Create(BspCondition** handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    auto* condition = static_cast<BspCondition*>(BspAlloc(sizeof(BspCondition)));
    if (condition == nullptr) {
        return kBspNoMemory;
    }
    pthread_condattr_t attributes;
    int status = pthread_condattr_init(&attributes);
    if (status == 0) {
        // Condition variables use the wall clock by default, against which a monotonic deadline
        // would be meaningless.
        status = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        if (status == 0) {
            status = pthread_cond_init(&condition->condition, &attributes);
        }
        pthread_condattr_destroy(&attributes);
    }
    if (status != 0) {
        // `handle` is written only on success, so a failure leaves the caller's pointer unchanged.
        BspFree(condition);
        return kBspSystemError;
    }
    *handle = condition;
    return kBspOK;
}

int32_t Condition_Destroy(BspCondition** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kBspInvalidHandle;
    }
    // No thread may still be waiting: POSIX leaves destroying a condition with waiters undefined.
    pthread_cond_destroy(&(*handle)->condition);
    BspFree(*handle);
    *handle = nullptr;
    return kBspOK;
}

int32_t Condition_Wait(BspCondition* condition, BspCountedMutex* mutex) {
    if (condition == nullptr || mutex == nullptr) {
        return kBspInvalidHandle;
    }
    return waitReleased(condition, mutex, nullptr, "Condition_Wait");
}

int32_t Condition_TryWait(BspCondition* condition, BspCountedMutex* mutex, int32_t ms) {
    if (condition == nullptr || mutex == nullptr) {
        return kBspInvalidHandle;
    }
    if (ms < 0) {
        return waitReleased(condition, mutex, nullptr, "Condition_TryWait");
    }
    struct timespec deadline;
    // The deadline is fixed once, before the mutex is released. With 0 ms it has passed at once,
    // yet the mutex is still given up and taken again.
    BspDeadline(&deadline, static_cast<uint32_t>(ms));
    return waitReleased(condition, mutex, &deadline, "Condition_TryWait");
}

int32_t Condition_Signal(BspCondition* condition) {
    if (condition == nullptr) {
        return kBspInvalidHandle;
    }
    // Wakes at least one waiter if there is any; use the broadcast when several waiters may be
    // able to go on.
    return pthread_cond_signal(&condition->condition) == 0 ? kBspOK : kBspSystemError;
}

int32_t Condition_Broadcast(BspCondition* condition) {
    if (condition == nullptr) {
        return kBspInvalidHandle;
    }
    return pthread_cond_broadcast(&condition->condition) == 0 ? kBspOK : kBspSystemError;
}
