#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DispatchQueue.h"

namespace zq::dispatch {

// A one-shot or repeating timer whose handler runs on a queue. A repeating timer that falls
// behind fires once and then keeps its rhythm: missed ticks are skipped, never run in a burst.
// The timer must not outlive its queue; destroying or cancelling it waits for a handler that
// is running on another thread, so after either returns the handler is not running.
class DispatchTimer {
public:
    using Duration = DispatchClock::Duration;

    DispatchTimer(DispatchQueue& queue, std::function<void()> handler);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Fires once after `delay`; replaces any earlier schedule.
    void scheduleOnce(Duration delay);
    // Fires after `firstDelay` and then every `interval` (a zero interval fires once); replaces
    // any earlier schedule.
    void scheduleRepeating(Duration firstDelay, Duration interval);
    void cancel();
    bool isScheduled() const;

private:
    struct State;
    static void post(const std::shared_ptr<State>& state, std::uint64_t generation,
                     DispatchClock::TimePoint deadline);
    static void fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                     DispatchClock::TimePoint deadline);

    std::shared_ptr<State> state_;
};

}  // namespace zq::dispatch
