#pragma once

#include <pthread.h>

#include <cstdint>

// Private helpers of the thread primitives: condition variables on the monotonic clock and the
// one timed wait that they all share. Not for use outside the core's thread classes.

// Initialises cond so that its timed waits measure deadlines on CLOCK_MONOTONIC, the clock of
// ZqMakeAbsoluteTimeout; returns the POSIX result.
int ZqInitMonotonicCondition(pthread_cond_t* cond);

// Waits once on cond with mutex held: without limit for 0xFFFFFFFF, else until the scaled
// deadline of ms from now. Returns the POSIX result (0 when woken, ETIMEDOUT on time-out).
int ZqWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);

// The same wait against a deadline computed earlier with ZqMakeAbsoluteTimeout, for callers
// that wait in a loop and must not restart the time-out on every wake-up.
int ZqWaitConditionUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline);
