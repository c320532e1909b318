#pragma once

#include <cstdint>

// A manual-reset event: once set it satisfies every wait until reset, and a set that comes
// before a wait is never lost. Each set wakes at most one blocked waiter. Safe from any thread.
class ZqEvent {
public:
    ZqEvent();
    virtual ~ZqEvent();
    ZqEvent(const ZqEvent&) = delete;
    ZqEvent& operator=(const ZqEvent&) = delete;

    void set();
    void reset();
    // True at once when set; otherwise waits (without limit for 0xFFFFFFFF, else ms
    // milliseconds times the time scale) and answers whether a set came. wait(0) is a poll.
    bool wait(uint32_t ms);

private:
    struct Block;
    Block* block_;
};
