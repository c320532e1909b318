#pragma once

#include "DispatchClock.h"

namespace zq::dispatch {

// The real monotonic clock of the system; it moves by itself and never notifies listeners.
class SteadyDispatchClock final : public DispatchClock {
public:
    TimePoint now() const override;
    std::optional<Duration> realTimeUntil(TimePoint deadline) const override;
};

}  // namespace zq::dispatch
