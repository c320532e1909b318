/*
 * Builds a counting semaphore from a counted mutex, a condition and a count that the mutex guards.
 * A wait sleeps on the condition while the count is below 1 and then takes one; a post raises the
 * count, up to the maximum if there is one, and signals the condition. Waiters test the count
 * again after each wake-up, because another thread may have taken it first.
 */
#include "Semaphore.h"

#include "BspPlatform.h"
#include "Condition.h"

struct BspSemaphore {
    BspCountedMutex* mutex;
    BspCondition* condition;
    int32_t count;
    int32_t maximum;
};

int32_t Semaphore_Create(BspSemaphore** handle, int32_t initialCount, int32_t maximum) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    auto* semaphore = static_cast<BspSemaphore*>(BspAlloc(sizeof(BspSemaphore)));
    if (semaphore == nullptr) {
        return kBspNoMemory;
    }
    int32_t status = CountedMutex_Create(&semaphore->mutex);
    if (status == kBspOK) {
        status = Condition_Create(&semaphore->condition);
        if (status != kBspOK) {
            // The mutex already exists when the condition fails, so it is undone here; the memory
            // is freed below for either failure.
            CountedMutex_Destroy(&semaphore->mutex);
        }
    }
    if (status != kBspOK) {
        BspFree(semaphore);
        return status;
    }
    semaphore->count = initialCount;
    semaphore->maximum = maximum;
    *handle = semaphore;
    return kBspOK;
}

int32_t Semaphore_Destroy(BspSemaphore** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kBspInvalidHandle;
    }
    Condition_Destroy(&(*handle)->condition);
    CountedMutex_Destroy(&(*handle)->mutex);
    BspFree(*handle);
    *handle = nullptr;
    return kBspOK;
}

int32_t Semaphore_Wait(BspSemaphore* handle) {
    // A negative time selects the branch without a deadline.
    return Semaphore_TryWait(handle, -1);
}

int32_t Semaphore_TryWait(BspSemaphore* handle, int32_t ms) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    BspCountedLock lock(handle->mutex);
    if (ms < 0) {
        while (handle->count < 1) {
            Condition_Wait(handle->condition, handle->mutex);
        }
    } else {
        struct timespec deadline;
        BspDeadline(&deadline, static_cast<uint32_t>(ms));
        while (handle->count < 1) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The time left is worked out anew on each pass, so early wake-ups do not extend the
            // wait. With a deadline of 10.2 s and a time of 9.9 s this gives 1000 - 700 = 300 ms.
            // Less than a whole millisecond left counts as 0.
            int64_t leftMs = (deadline.tv_sec - now.tv_sec) * 1000 +
                             (deadline.tv_nsec - now.tv_nsec) / 1000000;
            if (leftMs <= 0 || Condition_TryWait(handle->condition, handle->mutex,
                                                 static_cast<int32_t>(leftMs)) == 1) {
                // A post may arrive just as the wait times out; the count decides, and the caller
                // then succeeds.
                if (handle->count < 1) {
                    return 1;
                }
            }
        }
    }
    --handle->count;
    return kBspOK;
}

int32_t Semaphore_Post(BspSemaphore* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    BspCountedLock lock(handle->mutex);
    // With maximum 1 and count 1 a post leaves the count at 1; with maximum 0 the count goes on
    // rising.
    if (handle->maximum < 1 || handle->count < handle->maximum) {
        ++handle->count;
    }
    Condition_Signal(handle->condition);
    return kBspOK;
}
