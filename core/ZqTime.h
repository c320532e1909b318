#pragma once

#include <time.h>

#include <cstdint>

// Sleeping, deadlines and the process-wide time scale. Every fixed wait of the system (polling
// intervals, reply time-outs, reboot waits) is written in real milliseconds; tests shrink them
// all at once with the time scale instead of waiting for real. Timed waits use the monotonic
// clock, so a change of the wall clock neither fires nor postpones a time-out.

// The time-out value that means "no limit" for every timed wait of the core.
inline constexpr uint32_t kZqWaitForever = 0xFFFFFFFF;

// Suspends the calling thread for ms milliseconds times the time scale.
void ZqSleep(uint32_t ms);

// Fills out with the monotonic time (CLOCK_MONOTONIC) ms milliseconds times the time scale from
// now, nanoseconds always below one second; returns the result of reading the clock (0 on
// success). Conditions that wait for such a deadline must be created on the monotonic clock.
int ZqMakeAbsoluteTimeout(timespec& out, uint32_t ms);

// The length of a wait of ms milliseconds under the current time scale, in nanoseconds;
// kZqWaitForever stays unlimited and comes back as UINT64_MAX.
uint64_t ZqScaledNanoseconds(uint32_t ms);

// Sets the factor by which every sleep and timed wait is multiplied (default 1). Tests set a
// small factor so that the system's fixed waits pass quickly; a negative or non-finite factor is
// ignored, 0 turns every finite wait into a poll.
void ZqSetTimeScale(double scale);
double ZqTimeScale();

// A wait for a peer's reply ends as soon as the reply is there: its time-out bounds only a
// failure, and shrinking it saves a passing test nothing while a loaded machine's late answer
// would then count as none. Such waits take their length through ZqReplyWaitMs, which follows
// the time scale until a reply scale is set apart: a test then shrinks the fixed waits and still
// gives the peer ms times the reply scale to answer.
//
// The number of milliseconds that, passed to a wait under the time scale, lasts ms times the
// reply scale; kZqWaitForever stays unlimited, and under a time scale of 0 (every wait a poll)
// ms comes back as it is.
uint32_t ZqReplyWaitMs(uint32_t ms);

// Sets the reply scale apart from the time scale; a negative factor makes it follow the time
// scale again (the default), a non-finite one is ignored. ZqReplyTimeScale answers the factor
// in force, the time scale's while it follows.
void ZqSetReplyTimeScale(double scale);
double ZqReplyTimeScale();
