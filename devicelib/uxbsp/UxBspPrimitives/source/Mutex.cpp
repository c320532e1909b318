/*
 * Wraps recursive pthread mutexes in allocated handles, in a plain and a counted form that share
 * one initialiser. The counted form raises its depth after a successful lock and lowers it before
 * the unlock, so a holder changes the count while it still has the mutex. Lock and unlock calls
 * must balance: a thread that locks twice has to unlock twice before another thread can get in.
 */
#include "Mutex.h"

#include <cerrno>

#include "BspPlatform.h"
#include "MutexInternal.h"

// Returns 0 or the error number of the first step that failed. On failure the mutex was not
// initialised, so a caller must free its memory without destroying it.
int BspInitRecursiveMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    int status = pthread_mutexattr_init(&attributes);
    if (status != 0) {
        return status;
    }
    status = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (status == 0) {
        // A low-priority holder is raised to the priority of the highest thread blocked on the
        // mutex, so threads in between cannot keep that waiter out.
        status = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    }
    if (status == 0) {
        status = pthread_mutex_init(mutex, &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    return status;
}

int32_t Mutex_Create(BspMutex** handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    auto* mutex = static_cast<BspMutex*>(BspAlloc(sizeof(BspMutex)));
    if (mutex == nullptr) {
        return kBspNoMemory;
    }
    if (BspInitRecursiveMutex(&mutex->mutex) != 0) {
        BspFree(mutex);
        return kBspSystemError;
    }
    *handle = mutex;
    return kBspOK;
}

// Nobody may hold or wait for the mutex here. Clearing the caller's pointer makes a second destroy
// through it return kBspInvalidHandle, but other copies of the handle are left dangling.
int32_t Mutex_Destroy(BspMutex** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kBspInvalidHandle;
    }
    pthread_mutex_destroy(&(*handle)->mutex);
    BspFree(*handle);
    *handle = nullptr;
    return kBspOK;
}

int32_t Mutex_Lock(BspMutex* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    return pthread_mutex_lock(&handle->mutex) == 0 ? kBspOK : kBspSystemError;
}

int32_t Mutex_Unlock(BspMutex* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    return pthread_mutex_unlock(&handle->mutex) == 0 ? kBspOK : kBspSystemError;
}

int32_t CountedMutex_Create(BspCountedMutex** handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    auto* mutex = static_cast<BspCountedMutex*>(BspAlloc(sizeof(BspCountedMutex)));
    if (mutex == nullptr) {
        return kBspNoMemory;
    }
    if (BspInitRecursiveMutex(&mutex->mutex) != 0) {
        BspFree(mutex);
        return kBspSystemError;
    }
    *handle = mutex;
    return kBspOK;
}

int32_t CountedMutex_Destroy(BspCountedMutex** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kBspInvalidHandle;
    }
    pthread_mutex_destroy(&(*handle)->mutex);
    BspFree(*handle);
    *handle = nullptr;
    return kBspOK;
}

int32_t CountedMutex_Lock(BspCountedMutex* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    if (pthread_mutex_lock(&handle->mutex) != 0) {
        return kBspSystemError;
    }
    ++handle->depth;
    return kBspOK;
}

int32_t CountedMutex_Unlock(BspCountedMutex* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    // The depth changes while the mutex is still held, so only its holder ever touches it.
    --handle->depth;
    if (pthread_mutex_unlock(&handle->mutex) != 0) {
        ++handle->depth;
        return kBspSystemError;
    }
    return kBspOK;
}

// The mutex is recursive, so EBUSY means another thread has it; the holder itself succeeds and
// goes one level deeper, from depth 1 to 2 for example.
int32_t CountedMutex_TryLock(BspCountedMutex* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    int status = pthread_mutex_trylock(&handle->mutex);
    if (status == EBUSY) {
        return 1;
    }
    if (status != 0) {
        return kBspSystemError;
    }
    ++handle->depth;
    return kBspOK;
}

uint32_t CountedMutex_Depth(const BspCountedMutex* handle) {
    return handle == nullptr ? 0 : handle->depth;
}
