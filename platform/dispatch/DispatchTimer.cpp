#include "DispatchTimer.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace zq::dispatch {

// Shared with the queued fire tasks, which may outlive the timer; a fire whose generation no
// longer matches belongs to a cancelled or replaced schedule and does nothing.
struct DispatchTimer::State {
    DispatchQueue& queue;
    std::function<void()> handler;
    // Recursive so that a handler may cancel or reschedule its own timer.
    std::recursive_mutex mutex;
    std::uint64_t generation = 0;
    bool scheduled = false;
    Duration interval{};

    State(DispatchQueue& owner, std::function<void()> work)
        : queue(owner), handler(std::move(work)) {}
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, std::function<void()> handler)
    : state_(std::make_shared<State>(queue, std::move(handler))) {}

DispatchTimer::~DispatchTimer() {
    cancel();
}

void DispatchTimer::scheduleOnce(Duration delay) {
    scheduleRepeating(delay, Duration::zero());
}

void DispatchTimer::scheduleRepeating(Duration firstDelay, Duration interval) {
    std::lock_guard lock(state_->mutex);
    std::uint64_t generation = ++state_->generation;
    state_->scheduled = true;
    state_->interval = interval > Duration::zero() ? interval : Duration::zero();
    post(state_, generation, state_->queue.clock().now() + firstDelay);
}

void DispatchTimer::cancel() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->scheduled = false;
}

bool DispatchTimer::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduled;
}

void DispatchTimer::post(const std::shared_ptr<State>& state, std::uint64_t generation,
                         DispatchClock::TimePoint deadline) {
    state->queue.asyncAt(deadline,
                         [state, generation, deadline] { fire(state, generation, deadline); });
}

void DispatchTimer::fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                         DispatchClock::TimePoint deadline) {
    std::lock_guard lock(state->mutex);
    if (state->generation != generation) {
        return;
    }
    const bool repeating = state->interval > DispatchClock::Duration::zero();
    if (!repeating) {
        state->scheduled = false;
    }
    state->handler();
    if (!repeating || state->generation != generation) {
        return;
    }
    // The next tick is the first one of the rhythm that still lies ahead.
    DispatchClock::TimePoint now = state->queue.clock().now();
    DispatchClock::TimePoint next = deadline + state->interval;
    if (next <= now) {
        next += ((now - next) / state->interval + 1) * state->interval;
    }
    post(state, generation, next);
}

}  // namespace zq::dispatch
