/*
 * Runs pthreads behind handles that carry a name, a priority, a state and an exit value. A handle
 * is created first and started once; the new thread stores its handle under a thread-specific key,
 * which is how the current-thread and stop queries find it without a parameter. The state moves
 * from created to running, then to stop-requested, or to start-failed when no thread could be
 * made. It is read and written atomically because the thread and its controllers share it.
 */
#include "Thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "BspPlatform.h"

struct BspThread {
    int32_t priority;
    char name[16];
    BspThreadFunction function;
    void* argument;
    pthread_t thread;
    int32_t state;  // read by other threads: atomic access only
    void* exitValue;
    bool joined;
    bool fifo;
};

namespace {

// Linux keeps 15 characters of a thread name.
constexpr size_t kNameLength = 15;
// Clears the sign bit that marks a first-in first-out request and keeps the rest as the priority:
// 0x8000000A, which is -2147483638, gives 10. A plain -1 gives 2147483647, which Linux does not
// accept for SCHED_FIFO, so such a thread starts through the fallback.
constexpr uint32_t kPriorityBits = 0x7FFFFFFF;

pthread_key_t currentKey;
pthread_once_t currentKeyOnce = PTHREAD_ONCE_INIT;

void createCurrentKey() {
    // No destructor is given, so a thread that ends does not free its handle; that is left to
    // Thread_Destroy.
    pthread_key_create(&currentKey, nullptr);
}

int32_t loadState(const BspThread* thread) {
    return __atomic_load_n(&thread->state, __ATOMIC_ACQUIRE);
}

void storeState(BspThread* thread, int32_t state) {
    __atomic_store_n(&thread->state, state, __ATOMIC_RELEASE);
}

void* threadMain(void* argument) {
    auto* thread = static_cast<BspThread*>(argument);
    // Set before the thread's function runs, so that Thread_Current and Thread_IsStopRequested
    // work from its first line. The key exists by now because Thread_Create made it.
    pthread_setspecific(currentKey, thread);
    if (thread->name[0] != '\0') {
        pthread_setname_np(pthread_self(), thread->name);
    }
    return thread->function(thread->argument);
}

int startWith(BspThread* thread, bool fifo) {
    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status != 0) {
        return status;
    }
    if (fifo) {
        sched_param parameter{};
        parameter.sched_priority = static_cast<int>(static_cast<uint32_t>(thread->priority) &
                                                    kPriorityBits);
        // Without explicit scheduling the new thread would take its creator's policy and the two
        // settings below would be ignored.
        status = pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        if (status == 0) {
            status = pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        }
        if (status == 0) {
            status = pthread_attr_setschedparam(&attributes, &parameter);
        }
    } else {
        status = pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    }
    if (status == 0) {
        status = pthread_create(&thread->thread, &attributes, threadMain, thread);
    }
    pthread_attr_destroy(&attributes);
    return status;
}

}  // namespace

int32_t Thread_Create(BspThread** handle, const BspThreadAttributes* attributes) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    pthread_once(&currentKeyOnce, createCurrentKey);
    auto* thread = static_cast<BspThread*>(BspAlloc(sizeof(BspThread)));
    if (thread == nullptr) {
        return kBspNoMemory;
    }
    thread->priority = attributes != nullptr ? attributes->priority : kBspThreadDefaultPriority;
    if (attributes != nullptr && attributes->name != nullptr) {
        std::strncpy(thread->name, attributes->name, kNameLength);
        // strncpy writes no terminator when the name has 15 characters or more; a name of 20 keeps
        // its first 15.
        thread->name[kNameLength] = '\0';
    }
    thread->state = kBspThreadCreated;
    *handle = thread;
    return kBspOK;
}

int32_t Thread_Start(BspThread* handle, BspThreadFunction function, void* argument) {
    if (handle == nullptr || function == nullptr) {
        return kBspInvalidHandle;
    }
    if (loadState(handle) != kBspThreadCreated) {
        return kBspSystemError;
    }
    handle->function = function;
    handle->argument = argument;
    // The state is running before the thread exists, so that the thread never sees "created".
    storeState(handle, kBspThreadRunning);
    bool fifo = handle->priority < 0;
    int status = startWith(handle, fifo);
    if (status != 0 && fifo) {
        fifo = false;
        // A refused first-in first-out start creates no thread, so a second attempt with inherited
        // scheduling can use the same handle.
        status = startWith(handle, false);
    }
    if (status != 0) {
        // A failed start is final for this handle, since Thread_Start accepts only the created
        // state.
        storeState(handle, kBspThreadStartFailed);
        return kBspSystemError;
    }
    handle->fifo = fifo;
    return kBspOK;
}

int32_t Thread_Join(BspThread* handle, void** exitValue) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    int32_t state = loadState(handle);
    // A handle that was never started, or whose start failed, has no thread to join.
    if (state != kBspThreadRunning && state != kBspThreadStopRequested) {
        return kBspSystemError;
    }
    if (!handle->joined) {
        // Set before the wait, so that a thread polling Thread_IsStopRequested ends instead of
        // blocking the join for good.
        storeState(handle, kBspThreadStopRequested);
        if (pthread_join(handle->thread, &handle->exitValue) != 0) {
            return kBspSystemError;
        }
        // A thread is joined once; a second join or a detach of a joined thread is undefined.
        handle->joined = true;
    }
    if (exitValue != nullptr) {
        *exitValue = handle->exitValue;
    }
    return kBspOK;
}

int32_t Thread_Destroy(BspThread** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kBspInvalidHandle;
    }
    BspThread* thread = *handle;
    int32_t state = loadState(thread);
    // The thread reads its handle while it runs, so it has to be joined before the memory is
    // freed. A handle already joined still has the stop-requested state and passes through without
    // a second wait.
    if (state == kBspThreadRunning || state == kBspThreadStopRequested) {
        Thread_Join(thread, nullptr);
    }
    BspFree(thread);
    *handle = nullptr;
    return kBspOK;
}

int32_t Thread_RequestStop(BspThread* handle) {
    if (handle == nullptr) {
        return kBspInvalidHandle;
    }
    int32_t running = kBspThreadRunning;
    // Only a running thread is changed. A request made before the start is not remembered, and a
    // failed start keeps its state; the call returns kBspOK in those cases too.
    __atomic_compare_exchange_n(&handle->state, &running, kBspThreadStopRequested, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return kBspOK;
}

bool Thread_IsStopRequested() {
    BspThread* thread = Thread_Current();
    return thread != nullptr && loadState(thread) == kBspThreadStopRequested;
}

BspThread* Thread_Current() {
    pthread_once(&currentKeyOnce, createCurrentKey);
    return static_cast<BspThread*>(pthread_getspecific(currentKey));
}

int32_t Thread_State(const BspThread* handle) {
    return handle == nullptr ? kBspInvalidHandle : loadState(handle);
}

bool Thread_IsFifo(const BspThread* handle) {
    return handle != nullptr && handle->fifo;
}
