#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Expectations.h"
#include "FakeUrlOpener.h"
#include "FakeWebBackend.h"
#include "MainQueue.h"
#include "VirtualDispatchClock.h"

namespace kit {

class ScriptedPresenters;

// A test's kit: a virtual clock and its main queue (the test's thread is the main thread), a
// fresh application and registry, the deterministic text measurer, a 1920 x 1080 main screen,
// the kit's diagnostic lines kept for reading, no resource folder (every image a quiet
// placeholder), window frames kept in memory, scripted alerts, panels and menus (a piece nothing
// expects fails the test, and so does an expectation left over at the end), a URL opener that
// records and a web backend that records. Derive test fixtures from it.
class KitFixture : public ::testing::Test {
public:
    KitFixture();
    ~KitFixture() override;

    // Runs the main queue until it settles (1,000 rounds without settling fail the test), then
    // one display cycle of every window, drawing dirty views into a discarding context. Inside
    // a modal piece opened from a main-queue task the queued work waits (only drawing runs).
    void pump();
    // Moves the clock, which makes due timers and delayed work runnable, and pumps.
    void advance(double seconds);

    AlertExpectation& expectAlert(std::string title);
    PanelExpectation& expectPanel(PanelKind kind);
    MenuExpectation& expectMenu();
    // Answers the oldest sheet kept up (AlertExpectation::keepUp) as scripted; false when none is.
    bool answerSheet();
    // Fails the test for each expectation not met so far and forgets them (the fixture does it
    // at the end of every test).
    void verifyExpectations();
    FakeUrlOpener& urlOpener() { return *urlOpener_; }
    FakeWebBackend& webBackend() { return *webBackend_; }

    zq::dispatch::VirtualDispatchClock& clock() { return clock_; }
    zq::dispatch::MainQueue& mainQueue() { return queue_; }
    // The kit's diagnostic lines since the fixture started (or since clearDebugLines).
    const std::vector<std::string>& debugLines() const { return debugLines_; }
    void clearDebugLines() { debugLines_.clear(); }

private:
    zq::dispatch::VirtualDispatchClock clock_;
    zq::dispatch::MainQueue queue_{clock_};
    std::vector<std::string> debugLines_;
    std::shared_ptr<ScriptedPresenters> presenters_;
    std::shared_ptr<FakeUrlOpener> urlOpener_;
    std::shared_ptr<FakeWebBackend> webBackend_;
};

}  // namespace kit
