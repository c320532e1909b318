#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ConcurrentQueue.h"
#include "MainQueue.h"
#include "ProgramQueues.h"
#include "SerialQueue.h"
#include "VirtualDispatchClock.h"

using namespace std::chrono_literals;
using zq::dispatch::ConcurrentQueue;
using zq::dispatch::MainQueue;
using zq::dispatch::SerialQueue;
using zq::dispatch::VirtualDispatchClock;

TEST(MainQueue, keepsEachPostersOrderWhenSeveralThreadsPost) {
    MainQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&queue, &seen, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.async([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(queue.runPending(), std::size_t{kThreads * kPerThread});
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t{kPerThread});
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen[t][i], i) << "poster " << t;
        }
    }
}

TEST(MainQueue, leavesWorkSubmittedDuringAPumpForTheNextPump) {
    MainQueue queue;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        queue.async(again);
    };
    queue.async(again);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(MainQueue, runsDelayedWorkByDeadlineThenSubmissionOrder) {
    VirtualDispatchClock clock;
    MainQueue queue(clock);
    std::vector<int> order;
    queue.asyncAfter(20ms, [&] { order.push_back(3); });
    queue.asyncAfter(10ms, [&] { order.push_back(1); });
    queue.asyncAfter(10ms, [&] { order.push_back(2); });
    queue.asyncAfter(30ms, [&] { order.push_back(4); });
    EXPECT_EQ(queue.runPending(), 0u);
    clock.advance(9ms);
    EXPECT_EQ(queue.runPending(), 0u);
    clock.advance(11ms);
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    clock.advance(10ms);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(order.back(), 4);
}

TEST(MainQueue, waitAndRunWakesForWorkFromAnotherThreadAndGivesUpWhenIdle) {
    MainQueue queue;
    EXPECT_EQ(queue.waitAndRun(20ms), 0u);
    bool ranOnPumpingThread = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(10ms);
        queue.async([&] { ranOnPumpingThread = queue.isCurrent(); });
    });
    std::size_t ran = 0;
    for (int round = 0; round < 50 && ran == 0; ++round) {
        ran = queue.waitAndRun(100ms);
    }
    poster.join();
    EXPECT_EQ(ran, 1u);
    EXPECT_TRUE(ranOnPumpingThread);
}

// An event loop learns of work from any thread through the wake handler, and the deadline of
// delayed work tells it when to look again; a replaced handler is never called afterwards.
TEST(MainQueue, wakeHandlerHearsOfEveryPostUntilReplaced) {
    VirtualDispatchClock clock;
    MainQueue queue(clock);
    std::atomic<int> wakes{0};
    queue.setWakeHandler([&] { ++wakes; });
    std::thread worker([&] {
        queue.async([] {});
        queue.asyncAfter(std::chrono::seconds(2), [] {});
    });
    worker.join();
    EXPECT_EQ(wakes.load(), 2);
    ASSERT_TRUE(queue.nextDeadline().has_value());
    EXPECT_EQ(*queue.nextDeadline(), clock.now() + std::chrono::seconds(2));
    queue.setWakeHandler({});
    std::thread later([&] { queue.async([] {}); });
    later.join();
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(queue.runPending(), 2u);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_FALSE(queue.nextDeadline().has_value());
}

TEST(SerialQueue, runsOneTaskAtATimeInOrderOnItsOwnThread) {
    SerialQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    bool current = false;
    // sync from inside the queue must run at once instead of waiting for itself.
    queue.sync([&] { queue.sync([&] { current = queue.isCurrent(); }); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(SerialQueue, runsDelayedWorkWhenTheVirtualClockReachesIt) {
    VirtualDispatchClock clock;
    SerialQueue queue("test.delayed", clock);
    std::atomic<int> runs{0};
    queue.asyncAfter(1s, [&] { runs.fetch_add(1); });
    queue.sync([] {});
    EXPECT_EQ(runs.load(), 0);
    clock.advance(1s);
    // Work that was due before the sync was submitted runs before it.
    queue.sync([] {});
    EXPECT_EQ(runs.load(), 1);
}

TEST(SerialQueue, isIdleOnlyWithNothingRunnableAndNothingRunning) {
    VirtualDispatchClock clock;
    SerialQueue queue("idle", clock);
    EXPECT_TRUE(queue.isIdle());
    std::latch started(1), release(1);
    queue.async([&] {
        started.count_down();
        release.wait();
    });
    started.wait();
    EXPECT_FALSE(queue.isIdle());
    EXPECT_FALSE(queue.waitUntilIdle(1ms));
    release.count_down();
    EXPECT_TRUE(queue.waitUntilIdle(10s));
    EXPECT_EQ(queue.finishedCount(), 1u);

    // Delayed work counts once it is due.
    std::atomic<bool> ran{false};
    queue.asyncAfter(1s, [&] { ran = true; });
    EXPECT_TRUE(queue.isIdle());
    clock.advance(1s);
    EXPECT_TRUE(queue.waitUntilIdle(10s));
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.finishedCount(), 2u);
}

TEST(ConcurrentQueue, runsTasksSideBySideAndBarriersAlone) {
    ConcurrentQueue queue(4);
    // Two tasks that each wait for the other can only finish when they run at the same time.
    std::latch bothStarted(2);
    std::atomic<int> running{0};
    std::atomic<int> maxDuringBarrier{-1};
    std::atomic<int> finishedBeforeBarrier{0};
    std::atomic<bool> barrierDone{false};
    std::atomic<bool> laterSawBarrier{false};
    for (int i = 0; i < 2; ++i) {
        queue.async([&] {
            running.fetch_add(1);
            bothStarted.arrive_and_wait();
            std::this_thread::sleep_for(5ms);
            finishedBeforeBarrier.fetch_add(1);
            running.fetch_sub(1);
        });
    }
    queue.barrierAsync([&] {
        maxDuringBarrier = running.load() + finishedBeforeBarrier.load() * 10;
        std::this_thread::sleep_for(5ms);
        barrierDone = true;
    });
    queue.async([&] { laterSawBarrier = barrierDone.load(); });
    queue.barrierAsync([] {});
    queue.sync([] {});
    // Both tasks ahead of the barrier had ended (20) and nothing else ran with it (0).
    EXPECT_EQ(maxDuringBarrier.load(), 20);
    EXPECT_TRUE(laterSawBarrier.load());
}

TEST(ConcurrentQueue, globalQueueIsOneSharedInstanceThatRunsWork) {
    ConcurrentQueue& global = ConcurrentQueue::global();
    EXPECT_EQ(&global, &ConcurrentQueue::global());
    EXPECT_GE(global.threadCount(), 4u);
    bool onWorker = false;
    global.sync([&] { onWorker = global.isCurrent(); });
    EXPECT_TRUE(onWorker);
}

namespace {

// Stops the queue (serial or concurrent) while one task runs and others wait: the running task
// ends, nothing that had not begun runs, what the dropped tasks held is let go, and later work,
// a sync included, is dropped instead of run or waited for.
// `alone` submits a task that runs with no other beside it.
template <typename Queue>
void stopEndsTheRunningTaskAndDropsTheRest(Queue& queue,
                                           const std::function<void(zq::dispatch::DispatchQueue::Task)>& alone) {
    std::latch started(1), release(1);
    std::atomic<int> ran{0};
    alone([&] {
        started.count_down();
        release.wait();
        ran.fetch_add(1);
    });
    started.wait();
    const auto held = std::make_shared<int>(0);
    queue.async([&ran, held] { ran.fetch_add(10); });
    queue.asyncAfter(1ms, [&ran, held] { ran.fetch_add(100); });
    queue.asyncAfter(1h, [&ran, held] { ran.fetch_add(1000); });
    std::this_thread::sleep_for(2ms);  // the first delayed task is due, whoever noticed

    // A task that does not end within the limit: the answer says so, and the workers stay.
    EXPECT_FALSE(queue.stop(1ms));
    EXPECT_EQ(held.use_count(), 1) << "the tasks not begun are dropped at once";
    queue.async([&ran, held] { ran.fetch_add(10000); });
    EXPECT_EQ(held.use_count(), 1);
    release.count_down();
    EXPECT_TRUE(queue.stop(60s));
    EXPECT_EQ(ran.load(), 1);

    bool synced = false;
    queue.sync([&] { synced = true; });
    EXPECT_FALSE(synced);
    EXPECT_TRUE(queue.stop(0ms)) << "a stopped queue stops again at once";
}

}  // namespace

TEST(SerialQueue, stopEndsTheRunningTaskAndDropsTheRest) {
    SerialQueue queue("stop");
    stopEndsTheRunningTaskAndDropsTheRest(queue, [&queue](auto task) { queue.async(std::move(task)); });
    EXPECT_TRUE(queue.isIdle());
}

TEST(ConcurrentQueue, stopEndsTheRunningTaskAndDropsTheRest) {
    ConcurrentQueue queue(3);
    stopEndsTheRunningTaskAndDropsTheRest(queue, [&queue](auto task) { queue.barrierAsync(std::move(task)); });
}

// A sync waiting for its task when the queue stops returns: the task was dropped.
TEST(SerialQueue, aSyncWaitingWhenTheQueueStopsReturns) {
    SerialQueue queue("stop.sync");
    std::latch started(1), release(1);
    queue.async([&] {
        started.count_down();
        release.wait();
    });
    started.wait();
    std::atomic<bool> ran{false};
    std::thread waiter([&] { queue.sync([&] { ran = true; }); });
    // The waiter's task is queued behind the running one, or is not yet: either way it is dropped.
    EXPECT_FALSE(queue.stop(1ms));
    waiter.join();
    release.count_down();
    EXPECT_TRUE(queue.stop(60s));
    EXPECT_FALSE(ran.load());
}

// The program's end: every queue made for the program's life, and the global queue, stops, and
// their tasks no longer run. In a process of its own, since it ends the global queue for good.
TEST(ProgramQueuesDeathTest, stopProgramQueuesEndsEveryQueueOfTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SerialQueue& first = SerialQueue::forProgram("program.first");
            SerialQueue& second = SerialQueue::forProgram("program.second");
            std::atomic<int> ran{0};
            for (zq::dispatch::DispatchQueue* queue :
                 std::initializer_list<zq::dispatch::DispatchQueue*>{&first, &second, &ConcurrentQueue::global()}) {
                queue->sync([&] { ran.fetch_add(1); });
            }
            const bool stopped = zq::dispatch::stopProgramQueues(60s);
            for (zq::dispatch::DispatchQueue* queue :
                 std::initializer_list<zq::dispatch::DispatchQueue*>{&first, &second, &ConcurrentQueue::global()}) {
                queue->async([&] { ran.fetch_add(10); });
                queue->sync([&] { ran.fetch_add(10); });
            }
            std::exit(stopped && ran.load() == 3 && first.isIdle() && second.isIdle() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
