#pragma once

#include <functional>
#include <memory>

#include "Object.h"

namespace zq::dispatch {
class DispatchTimer;
}

namespace kit {

// A timer on the main queue and the kit's clock. A scheduled timer stays alive until it is
// invalidated or, when it does not repeat, until it has fired. A repeating timer that falls
// behind fires once and keeps its rhythm. Main thread.
class Timer : public Object {
public:
    using Handler = std::function<void(Timer&)>;

    // An interval of 0 or less becomes 0.1 ms, so a repeating timer cannot spin the queue.
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Handler handler);

    Timer(double interval, bool repeats, Handler handler);
    ~Timer() override;

    // Stops the timer, also from inside its own handler.
    void invalidate();
    bool isValid() const;
    double timeInterval() const { return interval_; }

private:
    void fire();

    double interval_;
    bool repeats_;
    Handler handler_;
    bool valid_ = true;
    std::unique_ptr<zq::dispatch::DispatchTimer> timer_;
};

}  // namespace kit
