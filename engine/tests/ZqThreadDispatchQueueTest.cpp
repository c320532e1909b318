#include "ZqThreadDispatchQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScopedTimeScale.h"
#include "Watchdog.h"
#include "ZqString.h"

// The pending entries of a dispatch queue, read under its own lock.
struct ZqThreadDispatchQueueTestAccess {
    template <class T>
    static bool stopIsQueued(ZqThreadDispatchQueue<T>& queue) {
        queue.lock_.lock();
        const bool queued = queue.queue_.count() > 0 &&
                            queue.queue_.begin().value()->kind ==
                                ZqThreadDispatchQueue<T>::kStopKind;
        queue.lock_.unlock();
        return queued;
    }
    template <class T>
    static void awaitQueuedStop(ZqThreadDispatchQueue<T>& queue) {
        while (!stopIsQueued(queue)) {
            std::this_thread::yield();
        }
    }
};

namespace {

using Access = ZqThreadDispatchQueueTestAccess;

// A shared log of lines written from any thread, with a wait for a number of lines.
class Log {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    void awaitCount(size_t count) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A dictionary shows as its "name" member and its member count.
std::string text(const ZqVariant* value) {
    if (value == nullptr) {
        return "(none)";
    }
    if (value->dictionary() != nullptr) {
        return std::string("{") + ZqString(value->get("name"), false).text() + "/" +
               std::to_string(value->count()) + "}";
    }
    return ZqString(*value, false).text();
}

class Base {
public:
    virtual ~Base() = default;
    virtual int32_t call(uint32_t arg, ZqVariant* payload, ZqVariant* result) = 0;
};

// The owner whose member functions the queue calls. `call` is virtual, so the queue's call goes
// through the member-function pointer's virtual dispatch.
class Target : public Base {
public:
    explicit Target(Log& log) : log_(log) {}

    int32_t call(uint32_t arg, ZqVariant* payload, ZqVariant* result) override {
        threads_.push_back(std::this_thread::get_id());
        log_.add("call " + std::to_string(arg) + " " + text(payload));
        *result = ZqVariant(static_cast<int32_t>(arg * 10));
        return 0;
    }

    // Reports that it is inside, waits for the release, then reads its payload: a queue that
    // freed the entry under the running call shows under AddressSanitizer.
    int32_t hold(uint32_t arg, ZqVariant* payload, ZqVariant*) {
        holding.count_down();
        release.wait();
        log_.add("hold " + std::to_string(arg) + " " + text(payload));
        return 0;
    }

    std::vector<std::thread::id> threads_;
    std::latch holding{1};
    std::latch release{1};

private:
    Log& log_;
};

using Queue = ZqThreadDispatchQueue<Base>;

// Records what the queue tells a completion, with the thread of dispatchQueued.
class Completion : public ZqThreadDispatchQueueDelegate {
public:
    explicit Completion(Log& log) : log_(log) {}
    void dispatchQueued(uint32_t arg, ZqVariant* payload) override {
        queuedOn.push_back(std::this_thread::get_id());
        log_.add("queued " + std::to_string(arg) + " " + text(payload));
    }
    void dispatchCompletedWhileStopping(uint32_t arg, ZqVariant* payload) override {
        log_.add("stopping " + std::to_string(arg) + " " + text(payload));
    }
    void dispatchCompleted(uint32_t arg, ZqVariant* payload, ZqVariant* result) override {
        log_.add("completed " + std::to_string(arg) + " " + text(payload) + " -> " +
                 text(result));
    }
    std::vector<std::thread::id> queuedOn;

private:
    Log& log_;
};

// Base::call through the base's pointer; Target::hold needs the derived type's pointer cast to
// the base, as an owner with several member functions of its own would post them.
const Queue::Function kCall = &Base::call;
const Queue::Function kHold = static_cast<Queue::Function>(&Target::hold);

constexpr uint32_t kStopWaitMs = 5000;

TEST(DispatchQueue, firstPostStartsAWorkerThatRunsTheCall) {
    Log log;
    Target target(log);
    Completion completion(log);
    Queue queue(&target);
    EXPECT_EQ(queue.threadId(), 0u);

    const ZqVariant payload("a");
    ASSERT_TRUE(queue.post(kCall, &payload, 1, &completion));
    EXPECT_NE(queue.threadId(), 0u);
    log.awaitCount(3);

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"queued 1 a", "call 1 a",
                                                     "completed 1 a -> 10"}));
    ASSERT_EQ(completion.queuedOn.size(), 1u);
    EXPECT_EQ(completion.queuedOn[0], std::this_thread::get_id());
    ASSERT_EQ(target.threads_.size(), 1u);
    EXPECT_NE(target.threads_[0], std::this_thread::get_id());
    EXPECT_TRUE(queue.stop(kStopWaitMs));
}

TEST(DispatchQueue, aPostAfterAStopStartsAFreshWorker) {
    Log log;
    Target target(log);
    Queue queue(&target);
    EXPECT_TRUE(queue.stop(kStopWaitMs)) << "no worker yet";

    ASSERT_TRUE(queue.post(kCall, nullptr, 1, nullptr));
    const uint32_t firstWorker = queue.threadId();
    log.awaitCount(1);
    ASSERT_TRUE(queue.stop(kStopWaitMs));
    EXPECT_EQ(queue.threadId(), 0u);

    ASSERT_TRUE(queue.post(kCall, nullptr, 2, nullptr));
    EXPECT_NE(queue.threadId(), 0u);
    EXPECT_NE(queue.threadId(), firstWorker);
    log.awaitCount(2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"call 1 ", "call 2 "}));
    EXPECT_TRUE(queue.stop(kStopWaitMs));
}

TEST(DispatchQueue, stopDuringACallCompletesItWhileStoppingAndDropsTheRest) {
    runWithWatchdog("stop during a call", [] {
        Log log;
        Target target(log);
        Completion completion(log);
        Queue queue(&target);
        const ZqVariant first("held");
        const ZqVariant second("behind");
        ASSERT_TRUE(queue.post(kHold, &first, 1, &completion));
        ASSERT_TRUE(queue.post(kCall, &second, 2, &completion));
        target.holding.wait();

        bool stopped = false;
        std::thread stopper([&] { stopped = queue.stop(kStopWaitMs); });
        Access::awaitQueuedStop(queue);
        target.release.count_down();
        stopper.join();

        EXPECT_TRUE(stopped);
        EXPECT_EQ(queue.threadId(), 0u);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"queued 1 held", "queued 2 behind",
                                                         "hold 1 held", "stopping 1 held"}));
    });
}

TEST(DispatchQueue, aNullFunctionIsANoOpWithoutCompletion) {
    Log log;
    Target target(log);
    Completion completion(log);
    Queue queue(&target);
    const ZqVariant payload(5);
    ASSERT_TRUE(queue.post(nullptr, &payload, 1, &completion));
    ASSERT_TRUE(queue.post(kCall, &payload, 2, &completion));
    log.awaitCount(4);
    EXPECT_TRUE(queue.stop(kStopWaitMs));

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"queued 1 5", "queued 2 5", "call 2 5",
                                                     "completed 2 5 -> 20"}));
}

TEST(DispatchQueue, theCallGetsACopyOfThePayloadTakenAtThePost) {
    Log log;
    Target target(log);
    Queue queue(&target);
    ASSERT_TRUE(queue.post(kHold, nullptr, 1, nullptr));
    target.holding.wait();

    ZqVariant payload(kVarDictionary);
    payload["name"] = "before";
    ASSERT_TRUE(queue.post(kCall, &payload, 2, nullptr));
    payload["name"] = "after";
    payload["extra"] = 1;
    target.release.count_down();
    log.awaitCount(2);
    EXPECT_TRUE(queue.stop(kStopWaitMs));

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"hold 1 ", "call 2 {before/1}"}));
}

TEST(DispatchQueue, aDestructorThatMeetsARunningCallFreesNothingUntilTheWorkerEnded) {
    // The destructor's 2000 ms wait passes in 2 ms; the call then still holds the worker.
    const zqtest::ScopedTimeScale scale(0.001);
    runWithWatchdog("destructor during a call", [] {
        Log log;
        Target target(log);
        Completion completion(log);
        auto* queue = new Queue(&target);
        const ZqVariant payload("held");
        ASSERT_TRUE(queue->post(kHold, &payload, 1, &completion));
        ASSERT_TRUE(queue->post(kCall, &payload, 2, &completion));
        target.holding.wait();

        std::thread destroyer([queue] { delete queue; });
        // The destructor asks the worker to stop once its own wait is over; only then does the
        // call go on and read its payload, which AddressSanitizer would report if it were freed.
        Access::awaitQueuedStop(*queue);
        target.release.count_down();
        destroyer.join();

        EXPECT_EQ(log.lines(), (std::vector<std::string>{"queued 1 held", "queued 2 held",
                                                         "hold 1 held", "stopping 1 held"}));
    });
}

}  // namespace
