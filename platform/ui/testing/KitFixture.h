#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MainQueue.h"
#include "VirtualDispatchClock.h"

namespace kit {

// A test's kit: a virtual clock and its main queue (the test's thread is the main thread), a
// fresh application and registry, the deterministic text measurer, a 1920 x 1080 main screen,
// and the kit's diagnostic lines kept for reading. Derive test fixtures from it.
class KitFixture : public ::testing::Test {
public:
    KitFixture();
    ~KitFixture() override;

    // Runs the main queue until it settles (1,000 rounds without settling fail the test), then
    // one display cycle of every window, drawing dirty views into a discarding context.
    void pump();
    // Moves the clock, which makes due timers and delayed work runnable, and pumps.
    void advance(double seconds);

    zq::dispatch::VirtualDispatchClock& clock() { return clock_; }
    zq::dispatch::MainQueue& mainQueue() { return queue_; }
    // The kit's diagnostic lines since the fixture started (or since clearDebugLines).
    const std::vector<std::string>& debugLines() const { return debugLines_; }
    void clearDebugLines() { debugLines_.clear(); }

private:
    zq::dispatch::VirtualDispatchClock clock_;
    zq::dispatch::MainQueue queue_{clock_};
    std::vector<std::string> debugLines_;
};

}  // namespace kit
