/*
 * Checks an event queue that hands posted events to a delegate on a worker thread: order, unique
 * posts, stops at either end, restarts, and a stop or destructor that meets a running event. Most
 * tests hold the worker inside one event, post or stop meanwhile, then release it and compare what
 * was handled. The held event has already left the pending list, so the counts read through the
 * access struct cover only what waits behind it. A delegate must be released before its worker can
 * reach a queued stop event.
 */
#include "ZqZeDorThreadEventQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ScopedTimeScale.h"
#include "Watchdog.h"
#include "ZqTime.h"

// Counts the pending events (the stop event included) under the queue's own lock.
struct ZqZeDorThreadEventQueueTestAccess {
    static uint32_t pendingCount(ZqZeDorThreadEventQueue& queue) {
        queue.lock_.lock();
        const uint32_t count = queue.events_.count();
        queue.lock_.unlock();
        return count;
    }
    // Waits for exactly this count, so the worker should be held meanwhile: a running worker could
    // take events away between two looks, and the count might never be seen.
    static void awaitPending(ZqZeDorThreadEventQueue& queue, uint32_t count) {
        while (pendingCount(queue) != count) {
            std::this_thread::yield();
        }
    }
};

namespace {

using Access = ZqZeDorThreadEventQueueTestAccess;
using StopPlace = ZqZeDorThreadEventQueue::StopPlace;
using Event = ZqZeDorThreadEventQueue::Event;

// Records the handled events and their thread. The event with the id `holdId` holds the
// worker: the delegate reports that it is inside, then waits until the test releases it.
class RecordingEventDelegate : public IZqZeDorThreadEventQueueDelegate {
public:
    static constexpr uint32_t kHoldId = 100;

    int32_t handleQueuedEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t arg3) override {
        if (id == kHoldId) {
            holding_.count_down();
            release_.wait();
        }
        // Locked only after the wait, so a held event does not keep the test thread out of the
        // accessors. It also means that a held event is recorded after its release, not when it
        // begins.
        std::lock_guard<std::mutex> guard(mutex_);
        handled_.push_back({id, arg1, arg2, arg3});
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        return 0;
    }

    void awaitHolding() { holding_.wait(); }
    void release() { release_.count_down(); }

    // Counts all events since the delegate was made, not since the last call. Across a restart the
    // events of the first worker are included.
    void awaitHandled(size_t count) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return handled_.size() >= count; });
    }
    std::vector<Event> handled() {
        std::lock_guard<std::mutex> guard(mutex_);
        return handled_;
    }
    // Takes no lock itself, because handled() does and std::mutex must not be locked twice by one
    // thread. The loop runs over the copy that handled() returns.
    std::vector<uint32_t> handledIds() {
        std::vector<uint32_t> ids;
        for (const Event& event : handled()) {
            ids.push_back(event.id);
        }
        return ids;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> guard(mutex_);
        return threads_;
    }

private:
    std::latch holding_{1};
    std::latch release_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> handled_;
    std::vector<std::thread::id> threads_;
};

constexpr uint32_t kStopWaitMs = 5000;
constexpr uint32_t kHold = RecordingEventDelegate::kHoldId;

TEST(EventQueue, handsEventsInOrderToTheDelegateOnItsOwnThread) {
    RecordingEventDelegate delegate;
    ZqZeDorThreadEventQueue queue;
    ASSERT_TRUE(queue.start(&delegate));
    EXPECT_NE(queue.threadId(), 0u);
    EXPECT_FALSE(queue.start(&delegate)) << "a second worker for one queue";

    // The last argument has a bit set above the lower 32, so a queue that cut it to 32 bits would
    // deliver 1 and fail the comparison.
    queue.postEvent(1, 10, 11, 0x1'0000'0001ull);
    queue.postEvent(2, 20, 21, 22);
    delegate.awaitHandled(2);
    ASSERT_TRUE(queue.stop(StopPlace::kBack, kStopWaitMs));

    EXPECT_EQ(delegate.handled(),
              (std::vector<Event>{{1, 10, 11, 0x1'0000'0001ull}, {2, 20, 21, 22}}));
    // Also rules out that postEvent calls the delegate directly on the posting thread.
    for (const std::thread::id& thread : delegate.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_EQ(queue.threadId(), 0u);
}

TEST(EventQueue, uniquePostOfAPendingIdIsRefusedAndKeepsTheFirstArguments) {
    RecordingEventDelegate delegate;
    ZqZeDorThreadEventQueue queue;
    ASSERT_TRUE(queue.start(&delegate));
    // Holding the worker on another id keeps event 7 pending, so the second and third post are
    // sure to find it in the list.
    queue.postEvent(kHold, 0, 0, 0);
    delegate.awaitHolding();

    EXPECT_TRUE(queue.postUniqueEvent(7, 1, 2, 3, false));
    EXPECT_FALSE(queue.postUniqueEvent(7, 4, 5, 6, false));
    EXPECT_FALSE(queue.postUniqueEvent(7, 4, 5, 6, true)) << "force does not pass a pending event";
    delegate.release();
    delegate.awaitHandled(2);
    ASSERT_TRUE(queue.stop(StopPlace::kBack, kStopWaitMs));

    // The arguments 1, 2, 3 show that a refused post does not overwrite the event already waiting.
    EXPECT_EQ(delegate.handled(), (std::vector<Event>{{kHold, 0, 0, 0}, {7, 1, 2, 3}}));
}

TEST(EventQueue, uniquePostOfTheIdBeingHandledNeedsForce) {
    struct Case {
        bool force;
        bool accepted;
        std::vector<uint32_t> handled;
    };
    // Here the id is no longer pending but being handled. Without force the post is refused and
    // one event is expected; with force it is accepted and the id is expected twice.
    for (const Case& testCase : {Case{false, false, {kHold}}, Case{true, true, {kHold, kHold}}}) {
        SCOPED_TRACE(testCase.force ? "force" : "no force");
        RecordingEventDelegate delegate;
        ZqZeDorThreadEventQueue queue;
        ASSERT_TRUE(queue.start(&delegate));
        queue.postEvent(kHold, 0, 0, 0);
        delegate.awaitHolding();

        EXPECT_EQ(queue.postUniqueEvent(kHold, 9, 9, 9, testCase.force), testCase.accepted);
        delegate.release();
        // A stop at the back comes after an accepted event, so no separate wait for that event is
        // needed before the ids are compared.
        ASSERT_TRUE(queue.stop(StopPlace::kBack, kStopWaitMs));
        EXPECT_EQ(delegate.handledIds(), testCase.handled);
    }
}

TEST(EventQueue, stopAtTheFrontDropsPendingEventsAndAtTheBackLetsThemRun) {
    struct Case {
        StopPlace place;
        std::vector<uint32_t> handled;
    };
    // With the stop in front, the worker meets it right after the held event, and 1 and 2 are
    // dropped. At the back, it comes after both.
    for (const Case& testCase :
         {Case{StopPlace::kFront, {kHold}}, Case{StopPlace::kBack, {kHold, 1, 2}}}) {
        SCOPED_TRACE(testCase.place == StopPlace::kFront ? "front" : "back");
        runWithWatchdog("stop behind a held event", [&] {
            RecordingEventDelegate delegate;
            ZqZeDorThreadEventQueue queue;
            ASSERT_TRUE(queue.start(&delegate));
            queue.postEvent(kHold, 0, 0, 0);
            delegate.awaitHolding();
            queue.postEvent(1, 0, 0, 0);
            queue.postEvent(2, 0, 0, 0);

            // Written by the stopper thread and read only after the join, which orders the two
            // accesses.
            bool stopped = false;
            std::thread stopper([&] { stopped = queue.stop(testCase.place, kStopWaitMs); });
            // Three are events 1 and 2 and the stop event. Releasing earlier could let the worker
            // take event 1 before the stop got in front of it.
            Access::awaitPending(queue, 3);
            delegate.release();
            stopper.join();

            EXPECT_TRUE(stopped);
            EXPECT_EQ(queue.threadId(), 0u);
            EXPECT_EQ(delegate.handledIds(), testCase.handled);
        });
    }
}

TEST(EventQueue, startsAgainAfterAStopWithNothingLeftOver) {
    RecordingEventDelegate delegate;
    ZqZeDorThreadEventQueue queue;
    EXPECT_TRUE(queue.stop(StopPlace::kFront, kStopWaitMs)) << "no worker, nothing to wait for";

    ASSERT_TRUE(queue.start(&delegate));
    queue.postEvent(1, 0, 0, 0);
    delegate.awaitHandled(1);
    ASSERT_TRUE(queue.stop(StopPlace::kFront, kStopWaitMs));
    // Posted while idle: a new start begins with an empty queue.
    queue.postEvent(2, 0, 0, 0);

    ASSERT_TRUE(queue.start(&delegate));
    // Posted right after the start, before the worker may have run: never lost.
    queue.postEvent(3, 0, 0, 0);
    // The total of two is event 1 from the first worker and event 3 from the second; event 2 was
    // dropped by the start.
    delegate.awaitHandled(2);
    ASSERT_TRUE(queue.stop(StopPlace::kBack, kStopWaitMs));

    EXPECT_EQ(delegate.handledIds(), (std::vector<uint32_t>{1, 3}));
}

TEST(EventQueue, aStopThatTimesOutLeavesTheWorkerRegistered) {
    // Shortens the 100 ms wait below to 0.1 ms.
    const zqtest::ScopedTimeScale scale(0.001);
    runWithWatchdog("stop after a timed-out stop", [] {
        RecordingEventDelegate delegate;
        ZqZeDorThreadEventQueue queue;
        ASSERT_TRUE(queue.start(&delegate));
        queue.postEvent(kHold, 0, 0, 0);
        delegate.awaitHolding();

        // Has to time out, because the held event keeps the worker from reaching the stop event.
        EXPECT_FALSE(queue.stop(StopPlace::kBack, 100));
        EXPECT_NE(queue.threadId(), 0u);
        delegate.release();
        // The first stop event is still queued and ends the worker; a second stop finds it
        // ended, whether that happened before or after the call.
        EXPECT_TRUE(queue.stop(StopPlace::kBack, kZqWaitForever));
        EXPECT_EQ(queue.threadId(), 0u);
        // Two stops were asked for, yet the delegate saw only the held event: stop events are not
        // handed to it.
        EXPECT_EQ(delegate.handledIds(), (std::vector<uint32_t>{kHold}));
    });
}

TEST(EventQueue, aDestructorThatMeetsARunningEventWaitsForTheWorker) {
    // The destructor's 2000 ms wait passes in 2 ms; the event then still holds the worker.
    const zqtest::ScopedTimeScale scale(0.001);
    runWithWatchdog("destructor during an event", [] {
        RecordingEventDelegate delegate;
        // On the heap, so that another thread can run the destructor while this one watches the
        // queue.
        auto* queue = new ZqZeDorThreadEventQueue();
        ASSERT_TRUE(queue->start(&delegate));
        queue->postEvent(kHold, 0, 0, 0);
        delegate.awaitHolding();
        queue->postEvent(1, 0, 0, 0);

        std::thread destroyer([queue] { delete queue; });
        // Pending: event 1 and the destructor's stop event in front of it.
        Access::awaitPending(*queue, 2);
        // Last point at which the queue may be touched from here. Until now the held event kept
        // the destructor waiting, and so the queue alive for awaitPending; after the release it
        // can be gone at any moment.
        delegate.release();
        destroyer.join();

        // Event 1 stood behind the stop event and was dropped.
        EXPECT_EQ(delegate.handledIds(), (std::vector<uint32_t>{kHold}));
    });
}

}  // namespace
