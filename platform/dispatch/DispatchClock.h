#pragma once

#include <chrono>
#include <optional>

namespace zq::dispatch {

// A monotonic time source for queues and timers. The real clock serves the application;
// tests put a virtual clock in its place so that delayed work runs when the test says so.
class DispatchClock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    // Told when a clock's time jumps forward. Clocks that move by themselves never call it,
    // so a waiter must also bound its wait by realTimeUntil.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void clockAdvanced() = 0;
    };

    virtual ~DispatchClock() = default;

    virtual TimePoint now() const = 0;

    // The longest real time a thread may block before `deadline` can be reached; empty when
    // only an advance of the clock can reach it (the waiter then learns of it as a listener).
    virtual std::optional<Duration> realTimeUntil(TimePoint deadline) const = 0;

    // A listener stays registered until removed; removal waits for a running notice to end.
    virtual void addListener(Listener* listener);
    virtual void removeListener(Listener* listener);

    // The process-wide real monotonic clock; it lives until every static queue is gone.
    static DispatchClock& steady();
};

}  // namespace zq::dispatch
