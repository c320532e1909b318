#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "DispatchClock.h"

namespace zq::dispatch {

// A clock that stands still until its owner advances it. Tests drive delayed work and
// timers with it; every queue on it is woken on each advance to look at its deadlines.
class VirtualDispatchClock final : public DispatchClock {
public:
    VirtualDispatchClock() = default;
    VirtualDispatchClock(const VirtualDispatchClock&) = delete;
    VirtualDispatchClock& operator=(const VirtualDispatchClock&) = delete;

    TimePoint now() const override;
    std::optional<Duration> realTimeUntil(TimePoint deadline) const override;
    void addListener(Listener* listener) override;
    void removeListener(Listener* listener) override;

    // Moves the time forward (a negative step is ignored: the clock is monotonic) and wakes
    // every listener.
    void advance(Duration step);

private:
    std::atomic<Duration::rep> ticks_{0};
    std::mutex listenersMutex_;
    std::vector<Listener*> listeners_;
};

}  // namespace zq::dispatch
