#include "ZqTime.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr uint64_t kNanosecondsPerMillisecond = 1000000;
constexpr long kNanosecondsPerSecond = 1000000000;

// Scaled waits are capped far below the 64-bit range so that adding them to the clock cannot
// overflow; the cap is still longer than any finite time-out of 0xFFFFFFFE milliseconds.
constexpr double kLongestScaledNanoseconds = 9.0e18;

std::atomic<double> timeScale{1.0};
// Negative while reply waits follow the time scale.
std::atomic<double> replyScale{-1.0};

// Adds a relative number of nanoseconds to a clock reading, carrying whole seconds so that the
// nanoseconds of the result stay below one second.
timespec addNanoseconds(timespec base, uint64_t nanoseconds) {
    base.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    base.tv_nsec += static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    while (base.tv_nsec >= kNanosecondsPerSecond) {
        base.tv_sec += 1;
        base.tv_nsec -= kNanosecondsPerSecond;
    }
    return base;
}

uint64_t scaleMilliseconds(uint32_t ms) {
    const double scale = timeScale.load(std::memory_order_relaxed);
    if (scale == 1.0) {
        return ms * kNanosecondsPerMillisecond;
    }
    const double scaled = std::round(static_cast<double>(ms) * 1.0e6 * scale);
    return static_cast<uint64_t>(std::min(scaled, kLongestScaledNanoseconds));
}

}  // namespace

uint64_t ZqScaledNanoseconds(uint32_t ms) {
    return ms == kZqWaitForever ? UINT64_MAX : scaleMilliseconds(ms);
}

void ZqSleep(uint32_t ms) {
    // A finite sleep even for 0xFFFFFFFF: sleeping has no "forever" form.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = addNanoseconds(now, scaleMilliseconds(ms));
    // An absolute deadline keeps the full length even when signals interrupt the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

int ZqMakeAbsoluteTimeout(timespec& out, uint32_t ms) {
    timespec now{};
    const int result = clock_gettime(CLOCK_MONOTONIC, &now);
    // 0xFFFFFFFF is a plain number of milliseconds here; only the waits treat it as no limit.
    out = addNanoseconds(now, scaleMilliseconds(ms));
    return result;
}

void ZqSetTimeScale(double scale) {
    if (!std::isfinite(scale) || scale < 0.0) {
        return;
    }
    timeScale.store(scale, std::memory_order_relaxed);
}

double ZqTimeScale() {
    return timeScale.load(std::memory_order_relaxed);
}

void ZqSetReplyTimeScale(double scale) {
    if (!std::isfinite(scale)) {
        return;
    }
    replyScale.store(scale < 0.0 ? -1.0 : scale, std::memory_order_relaxed);
}

double ZqReplyTimeScale() {
    const double reply = replyScale.load(std::memory_order_relaxed);
    return reply < 0.0 ? ZqTimeScale() : reply;
}

uint32_t ZqReplyWaitMs(uint32_t ms) {
    const double reply = replyScale.load(std::memory_order_relaxed);
    const double scale = timeScale.load(std::memory_order_relaxed);
    if (ms == kZqWaitForever || reply < 0.0 || scale <= 0.0 || reply == scale) {
        return ms;
    }
    const double stretched = std::round(static_cast<double>(ms) * reply / scale);
    return static_cast<uint32_t>(std::min(stretched, static_cast<double>(kZqWaitForever - 1)));
}
