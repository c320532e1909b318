/*
 * Runs a handler on the main queue, once or repeatedly, by means of a DispatchTimer. The map in
 * scheduled() owns each timer made by scheduledTimer, while the dispatch callback holds a weak
 * reference, so no ownership cycle forms. invalidate cancels the dispatch timer and drops the
 * map's reference; fire calls it after the handler when the timer is done.
 */
#include "Timer.h"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "DispatchTimer.h"
#include "Kit.h"
#include "MainQueue.h"

namespace kit {
namespace {

constexpr double smallestInterval = 0.0001;

// The scheduled timers, kept alive as the platform's run loop keeps its timers.
std::unordered_map<const Timer*, std::shared_ptr<Timer>>& scheduled() {
    static std::unordered_map<const Timer*, std::shared_ptr<Timer>> timers;
    return timers;
}

zq::dispatch::DispatchClock::Duration toDuration(double seconds) {
    return std::chrono::duration_cast<zq::dispatch::DispatchClock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Handler handler) {
    KIT_ASSERT_MAIN_THREAD();
    auto timer = make<Timer>(interval, repeats, std::move(handler));
    scheduled()[timer.get()] = timer;
    std::weak_ptr<Timer> weak = timer;
    timer->timer_ = std::make_unique<zq::dispatch::DispatchTimer>(mainQueue(), [weak] {
        if (auto self = weak.lock()) {
            self->fire();
        }
    });
    // Taken from interval_, which the constructor has corrected: NaN or infinity, like 0, becomes
    // 0.0001 s.
    const auto step = toDuration(timer->interval_);
    if (repeats) {
        timer->timer_->scheduleRepeating(step, step);
    } else {
        timer->timer_->scheduleOnce(step);
    }
    return timer;
}

Timer::Timer(double interval, bool repeats, Handler handler)
    : interval_(std::isfinite(interval) && interval > 0 ? interval : smallestInterval),
      repeats_(repeats),
      handler_(std::move(handler)) {}

Timer::~Timer() = default;

void Timer::fire() {
    if (!valid_) {
        return;
    }
    // The handler may call invalidate, which erases the map's reference; without this one the
    // Timer could be destroyed while its handler runs.
    const auto keepAlive = sharedSelf<Timer>();
    if (!repeats_) {
        // Cleared first, so a one-shot timer already reads as invalid inside its handler.
        valid_ = false;
    }
    if (handler_) {
        handler_(*this);
    }
    if (!repeats_ || !valid_) {
        invalidate();
    }
}

void Timer::invalidate() {
    KIT_ASSERT_MAIN_THREAD();
    valid_ = false;
    if (timer_) {
        timer_->cancel();
    }
    scheduled().erase(this);
}

bool Timer::isValid() const {
    KIT_ASSERT_MAIN_THREAD();
    return valid_;
}

}  // namespace kit
