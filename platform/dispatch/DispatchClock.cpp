/*
 * Gives clocks that never jump empty listener hooks, and builds the shared steady clock on first
 * use.
 */
#include "DispatchClock.h"

#include "SteadyDispatchClock.h"

namespace zq::dispatch {

void DispatchClock::addListener(Listener*) {}

void DispatchClock::removeListener(Listener*) {}

DispatchClock& DispatchClock::steady() {
    static SteadyDispatchClock clock;
    return clock;
}

DispatchClock::TimePoint SteadyDispatchClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

std::optional<DispatchClock::Duration> SteadyDispatchClock::realTimeUntil(
    TimePoint deadline) const {
    Duration left = deadline - now();
    // A past deadline gives zero, since an empty result would mean waiting for a clock notice.
    return left > Duration::zero() ? left : Duration::zero();
}

}  // namespace zq::dispatch
