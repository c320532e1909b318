#pragma once

// A recursive mutex: the owning thread may lock it again, and each lock (or successful tryLock)
// needs one unlock on the same thread. Safe from any thread; never copied.
class ZqMutex {
public:
    ZqMutex();
    virtual ~ZqMutex();
    ZqMutex(const ZqMutex&) = delete;
    ZqMutex& operator=(const ZqMutex&) = delete;

    void lock();
    void unlock();
    // Takes the mutex without blocking; always succeeds for the thread that already owns it.
    bool tryLock();
    // The POSIX mutex (a pthread_mutex_t*) that ZqCondition waits with.
    void* nativeHandle();

private:
    struct Block;
    Block* block_;
};
