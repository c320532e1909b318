/*
 * Serves the time from a replaceable function or, without one, the system clock.
 */
#include "ZqZeDorClock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<ZqZeDorClock::Source> gSource{nullptr};

}  // namespace

namespace ZqZeDorClock {

int64_t now() {
    // Loaded once, so the test and the call use the same pointer even if setSource runs in
    // between.
    const Source source = gSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : static_cast<int64_t>(std::time(nullptr));
}

void setSource(Source source) {
    gSource.store(source, std::memory_order_release);
}

}  // namespace ZqZeDorClock
