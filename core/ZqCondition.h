#pragma once

#include <cstdint>

class ZqMutex;

// A condition variable used with a ZqMutex that the waiter holds exactly once. There is no
// predicate: a waiter re-examines its own state after every return. Safe from any thread.
class ZqCondition {
public:
    ZqCondition();
    virtual ~ZqCondition();
    ZqCondition(const ZqCondition&) = delete;
    ZqCondition& operator=(const ZqCondition&) = delete;

    // Wakes at most one waiter.
    void signal();
    // Wakes every waiter.
    void broadcast();
    // Waits once, without limit for 0xFFFFFFFF, else for ms milliseconds (times the time scale).
    // True when woken, false on time-out or error; mutex is held again in both cases.
    bool wait(ZqMutex& mutex, uint32_t ms);

private:
    struct Block;
    Block* block_;
};
