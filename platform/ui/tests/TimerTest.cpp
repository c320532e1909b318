/*
 * Moves a clock by hand and counts how often timers fire, so no test waits for real time. Timers
 * are scheduled with a handler that raises a local counter, and advance() then runs whatever has
 * come due. The last test swaps in a fake cursor service and compares the calls that reach it with
 * the hide count.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Cursor.h"
#include "FakeCursor.h"
#include "Kit.h"
#include "KitFixture.h"
#include "Timer.h"

namespace kit {
namespace {

class TimerTest : public KitFixture {};

TEST_F(TimerTest, repeatingTimersKeepTheirRhythm) {
    struct Case {
        const char* name;
        int steps;
        double step;
        int fires;
    };
    // Half steps add up to 0.05 s, which is five intervals. The single 1.0 s step spans a hundred
    // but fires once, since missed ticks are not made up.
    const Case cases[] = {
        {"100 steps of 0.01 s", 100, 0.01, 100},
        {"one step of 1.0 s", 1, 1.0, 1},
        {"half steps", 10, 0.005, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fires = 0;
        auto timer = Timer::scheduledTimer(0.01, true, [&](Timer&) { ++fires; });
        for (int i = 0; i < c.steps; ++i) {
            advance(c.step);
        }
        EXPECT_EQ(fires, c.fires);
        // The handler refers to this round's fires, so the timer must stop before the round ends.
        timer->invalidate();
        advance(1);
        EXPECT_EQ(fires, c.fires);
    }
}

TEST_F(TimerTest, oneShotsFireOnTimeAndHandlersMayInvalidate) {
    int fires = 0;
    // Only a weak reference is kept, so whatever schedules the timer has to keep it alive until it
    // fires.
    std::weak_ptr<Timer> once = Timer::scheduledTimer(0.2, false, [&](Timer&) { ++fires; });
    advance(0.19);
    EXPECT_EQ(fires, 0);
    EXPECT_TRUE(once.lock()->isValid());
    advance(0.01);
    EXPECT_EQ(fires, 1);
    EXPECT_TRUE(once.expired());  // a fired one-shot is let go
    advance(1);
    EXPECT_EQ(fires, 1);

    int selfStopping = 0;
    Timer::scheduledTimer(0.05, true, [&](Timer& timer) {
        ++selfStopping;
        // Stopping from inside its own handler must hold: the second advance would otherwise make
        // the count 2.
        timer.invalidate();
    });
    advance(0.05);
    advance(0.05);
    EXPECT_EQ(selfStopping, 1);
}

TEST_F(TimerTest, degenerateIntervalsCannotSpinTheQueue) {
    int fires = 0;
    auto timer = Timer::scheduledTimer(0, true, [&](Timer&) { ++fires; });
    // An interval of 0 is raised to 0.0001 s. The next advance spans ten of these and still fires
    // once.
    EXPECT_EQ(timer->timeInterval(), 0.0001);
    advance(0.001);
    EXPECT_EQ(fires, 1);
    timer->invalidate();
    const double before = mediaTime();
    advance(1.5);
    EXPECT_DOUBLE_EQ(mediaTime() - before, 1.5);
}

TEST_F(TimerTest, cursorHidingIsCounted) {
    auto fake = std::make_shared<FakeCursor>();
    Cursor::setService(fake);
    Cursor::hide();
    Cursor::unhide();
    // The count runs 1, 0, 0, 1. The ignored unhide does not reach the service, so calls() lists
    // just one.
    Cursor::unhide();  // at 0: ignored
    Cursor::hide();
    Cursor::warp({10, 20});
    EXPECT_EQ(Cursor::hiddenCount(), 1);
    EXPECT_EQ(fake->count(), 1);
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"hide", "unhide", "hide", "warp 10 20"}));
    // Takes the fake out again so that later tests do not use it.
    Cursor::setService(nullptr);
}

}  // namespace
}  // namespace kit
