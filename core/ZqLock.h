#pragma once

#include <cstdint>

// A spin lock for very short critical sections (a few field reads or writes); nothing that
// blocks may run while it is held. Not recursive: locking it twice on one thread never returns.
class ZqLock {
public:
    ZqLock();
    virtual ~ZqLock();
    ZqLock(const ZqLock&) = delete;
    ZqLock& operator=(const ZqLock&) = delete;

    void lock();
    void unlock();
    bool tryLock();
    // The lock word: 0 when unlocked.
    volatile int32_t* nativeHandle();

private:
    volatile int32_t* word_;
};
