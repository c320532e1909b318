/*
 * Checks timers against a clock that moves only when a test advances it, so each deadline is hit
 * to the millisecond without sleeping. The fixture's tests share one clock, main queue and fire
 * counter, and run due handlers on the test's own thread by pumping after each advance. The last
 * test uses a serial queue instead, where a sync takes the place of the pump.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "DispatchTimer.h"
#include "MainQueue.h"
#include "SerialQueue.h"
#include "VirtualDispatchClock.h"

using namespace std::chrono_literals;
using zq::dispatch::DispatchTimer;
using zq::dispatch::MainQueue;
using zq::dispatch::SerialQueue;
using zq::dispatch::VirtualDispatchClock;

class DispatchTimerTest : public ::testing::Test {
protected:
    // Advances the clock and pumps, as a main loop would, returning the fires seen.
    int step(std::chrono::milliseconds by) {
        int before = fires;
        clock.advance(by);
        queue.runPending();
        return fires - before;
    }

    // Declared before the queue, which is built with it and so is destroyed first.
    VirtualDispatchClock clock;
    MainQueue queue{clock};
    int fires = 0;
};

TEST_F(DispatchTimerTest, oneShotFiresOnceAtItsDeadline) {
    DispatchTimer timer(queue, [&] { ++fires; });
    timer.scheduleOnce(100ms);
    EXPECT_TRUE(timer.isScheduled());
    EXPECT_EQ(step(99ms), 0);
    EXPECT_EQ(step(1ms), 1);
    EXPECT_FALSE(timer.isScheduled());
    EXPECT_EQ(step(1s), 0);
}

TEST_F(DispatchTimerTest, repeatingTimerKeepsItsRhythmAndSkipsMissedTicks) {
    DispatchTimer timer(queue, [&] { ++fires; });
    timer.scheduleRepeating(50ms, 100ms);
    EXPECT_EQ(step(50ms), 1);
    EXPECT_EQ(step(60ms), 0);
    EXPECT_EQ(step(40ms), 1);
    // Far behind: one fire, then the next tick on the original rhythm (at 550 ms).
    EXPECT_EQ(step(320ms), 1);
    EXPECT_EQ(step(79ms), 0);
    EXPECT_EQ(step(1ms), 1);
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(DispatchTimerTest, cancelAndRescheduleDropTheEarlierSchedule) {
    DispatchTimer timer(queue, [&] { ++fires; });
    timer.scheduleRepeating(10ms, 10ms);
    EXPECT_EQ(step(10ms), 1);
    timer.cancel();
    EXPECT_FALSE(timer.isScheduled());
    EXPECT_EQ(step(100ms), 0);
    timer.scheduleOnce(30ms);
    timer.scheduleOnce(50ms);
    // Now at 140 ms, where the replaced 30 ms schedule would have fired; the second is due at 160.
    EXPECT_EQ(step(30ms), 0);
    EXPECT_EQ(step(20ms), 1);
}

TEST_F(DispatchTimerTest, handlerMayCancelItsOwnTimerAndDestructionStopsIt) {
    DispatchTimer* self = nullptr;
    DispatchTimer timer(queue, [&] {
        if (++fires == 2) {
            self->cancel();
        }
    });
    self = &timer;
    timer.scheduleRepeating(10ms, 10ms);
    // The handler cancels during the second fire, so the steps give 1 + 1 + 0.
    EXPECT_EQ(step(10ms) + step(10ms) + step(10ms), 2);
    {
        DispatchTimer shortLived(queue, [&] { ++fires; });
        shortLived.scheduleOnce(10ms);
    }
    EXPECT_EQ(step(10ms), 0);
}

TEST(DispatchTimerThreads, firesOnASerialQueueDrivenByTheVirtualClock) {
    VirtualDispatchClock clock;
    SerialQueue queue("test.timer", clock);
    std::atomic<int> fires{0};
    DispatchTimer timer(queue, [&] { fires.fetch_add(1); });
    timer.scheduleRepeating(1s, 1s);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        // Lets this tick run before the next advance; otherwise late ticks could merge into one
        // fire and the count fall short of 3.
        queue.sync([] {});
    }
    timer.cancel();
    clock.advance(5s);
    // A fire wrongly left after the cancel would run before this returns and be counted.
    queue.sync([] {});
    EXPECT_EQ(fires.load(), 3);
}
