#pragma once

#include <cstdint>

// Recursive mutexes with priority inheritance. A counted mutex also keeps its lock depth, which
// lets a condition wait release a mutex that its holder locked several times (Condition.h).
// Handles are allocated by the create operations and freed and cleared by the destroy operations.

struct BspMutex;
struct BspCountedMutex;

int32_t Mutex_Create(BspMutex** handle);
int32_t Mutex_Destroy(BspMutex** handle);
int32_t Mutex_Lock(BspMutex* handle);
int32_t Mutex_Unlock(BspMutex* handle);

int32_t CountedMutex_Create(BspCountedMutex** handle);
int32_t CountedMutex_Destroy(BspCountedMutex** handle);
int32_t CountedMutex_Lock(BspCountedMutex* handle);
int32_t CountedMutex_Unlock(BspCountedMutex* handle);
// 0 when the mutex was taken, 1 when another thread holds it.
int32_t CountedMutex_TryLock(BspCountedMutex* handle);
// The holder's current lock depth.
uint32_t CountedMutex_Depth(const BspCountedMutex* handle);

// Locks a counted mutex for the scope.
class BspCountedLock {
public:
    explicit BspCountedLock(BspCountedMutex* mutex) : mutex_(mutex) { CountedMutex_Lock(mutex_); }
    ~BspCountedLock() { CountedMutex_Unlock(mutex_); }
    BspCountedLock(const BspCountedLock&) = delete;
    BspCountedLock& operator=(const BspCountedLock&) = delete;

private:
    BspCountedMutex* mutex_;
};

// Locks a plain mutex for the scope.
class BspLock {
public:
    explicit BspLock(BspMutex* mutex) : mutex_(mutex) { Mutex_Lock(mutex_); }
    ~BspLock() { Mutex_Unlock(mutex_); }
    BspLock(const BspLock&) = delete;
    BspLock& operator=(const BspLock&) = delete;

private:
    BspMutex* mutex_;
};
