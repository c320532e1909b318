#include "VirtualDispatchClock.h"

#include <algorithm>

namespace zq::dispatch {

DispatchClock::TimePoint VirtualDispatchClock::now() const {
    return TimePoint(Duration(ticks_.load(std::memory_order_acquire)));
}

std::optional<DispatchClock::Duration> VirtualDispatchClock::realTimeUntil(
    TimePoint deadline) const {
    if (deadline <= now()) {
        return Duration::zero();
    }
    return std::nullopt;
}

void VirtualDispatchClock::addListener(Listener* listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(listener);
}

void VirtualDispatchClock::removeListener(Listener* listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void VirtualDispatchClock::advance(Duration step) {
    if (step <= Duration::zero()) {
        return;
    }
    // The lock is held while listeners run so that removeListener cannot return while a
    // notice to that listener is still in progress.
    std::lock_guard lock(listenersMutex_);
    ticks_.fetch_add(step.count(), std::memory_order_acq_rel);
    for (Listener* listener : listeners_) {
        listener->clockAdvanced();
    }
}

}  // namespace zq::dispatch
