#pragma once

#include <cstdint>

// A counting semaphore that exists only after create. Every operation before create answers
// false and does nothing; create works once. Safe from any thread.
class ZqSemaphore {
public:
    ZqSemaphore();
    virtual ~ZqSemaphore();
    ZqSemaphore(const ZqSemaphore&) = delete;
    ZqSemaphore& operator=(const ZqSemaphore&) = delete;

    // Creates the semaphore with count units; false when it exists already (nothing changes)
    // or when count is negative.
    bool create(int32_t count);
    // Adds one unit and wakes one waiter; false before create.
    bool signal();
    // Takes one unit, waiting without limit for 0xFFFFFFFF, else at most ms milliseconds (times
    // the time scale) from the call; false on time-out and before create.
    bool wait(uint32_t ms);

private:
    struct Block;
    Block* block_;
};
