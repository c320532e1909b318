/*
 * Exercises a registry of threads through its life cycle: starting, asking a thread to stop,
 * waiting for its result, joining, and destroying the registry while a thread still runs. The
 * small worker functions at the top either return at once, block on an event or poll their stop
 * flag, which lets each test hold a thread in a known state. Ids link the steps: a start hands one
 * out, and the stop, wait and join calls take it. Since the registry is reached through one shared
 * instance, tests compare ids with earlier ones instead of expecting fixed numbers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScopedTimeScale.h"
#include "ZqEvent.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"

namespace {

constexpr uint32_t kForever = 0xFFFFFFFF;

// A worker that blocks until released and then returns its argument as the result.
int32_t waitForRelease(void* arg) {
    auto* release = static_cast<ZqEvent*>(arg);
    release->wait(kForever);
    return 42;
}

int32_t returnSeven(void*) {
    return 7;
}

// The loop every user of the registry writes: poll the stop flag of the calling thread.
int32_t loopUntilStopped(void* arg) {
    auto* rounds = static_cast<std::atomic<int>*>(arg);
    ZqThreadPool* pool = ZqThreadPool::instance();
    while (!pool->isStopRequested(pool->currentThreadId())) {
        rounds->fetch_add(1);
        ZqSleep(1);
    }
    // The result carries the thread's own id, so a waiter can tell that it got the right thread's
    // result: id 12 gives 1012, id 1005 gives 1005.
    return 1000 + pool->currentThreadId() % 1000;
}

// A worker that reports its kernel thread id, then blocks until released.
struct OrphanArgs {
    // 0 means that the worker has not reported yet; the test polls for another value before it
    // uses the id.
    std::atomic<pid_t> tid{0};
    ZqEvent release;
    std::atomic<bool> finished{false};
};

int32_t reportTidAndWait(void* arg) {
    auto* args = static_cast<OrphanArgs*>(arg);
    args->tid = static_cast<pid_t>(::gettid());
    args->release.wait(kForever);
    args->finished = true;  // the last use of args
    return 0;
}

// The object form of a thread body. It notes the argument and the id it sees from inside the
// thread, and the test compares both after waiting for the thread.
class Entry final : public ZqThreadPool::IThreadEntry {
public:
    int32_t run(void* arg) override {
        seenArg = arg;
        seenId = ZqThreadPool::instance()->currentThreadId();
        return 5;
    }
    // Not atomic, unlike seenId: the test reads it only after waitForThread has returned this
    // thread's result.
    void* seenArg = nullptr;
    std::atomic<uint32_t> seenId{0};
};

}  // namespace

TEST(ZqThreadPool, idsCountUpAndAreNeverReusedAcrossInstances) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    uint32_t first = 0;
    ASSERT_TRUE(pool->startThread(&returnSeven, nullptr, &first));
    EXPECT_GE(first, 1u);
    EXPECT_EQ(pool->waitForThread(first, kForever), 7);

    Entry entry;
    uint32_t second = 0;
    ASSERT_TRUE(pool->startThread(&entry, &entry, &second));
    // Holds only while nothing else starts a thread through the registry between the two starts.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(pool->waitForThread(second, kForever), 5);
    EXPECT_EQ(entry.seenArg, &entry);
    EXPECT_EQ(entry.seenId.load(), second);  // a body learns its own id at once

    ZqThreadPool::destroyInstance();
    uint32_t third = 0;
    ASSERT_TRUE(ZqThreadPool::instance()->startThread(&returnSeven, nullptr, &third));
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(ZqThreadPool::instance()->waitForThread(third, kForever), 7);
    // Starting without asking for the id is allowed too.
    EXPECT_TRUE(ZqThreadPool::instance()->startThread(&returnSeven, nullptr, nullptr));
    // No id was handed out for this start, so it is derived from the rule above that ids count up
    // by one.
    EXPECT_EQ(ZqThreadPool::instance()->waitForThread(third + 1, kForever), 7);
}

TEST(ZqThreadPool, waitForThreadResults) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    EXPECT_EQ(pool->waitForThread(999999, 0), ZqThreadPool::kNotRegistered);

    // An ended thread stays registered until it is waited for; then its result comes at once.
    uint32_t ended = 0;
    ASSERT_TRUE(pool->startThread(&returnSeven, nullptr, &ended));
    while (pool->isRunning(ended)) {
        ZqSleep(1);
    }
    EXPECT_EQ(pool->waitForThread(ended, 0), 7);
    // A result can be collected once: the successful wait above removed the record, so even an
    // endless wait returns immediately.
    EXPECT_EQ(pool->waitForThread(ended, kForever), ZqThreadPool::kNotRegistered);

    // A time-out leaves the thread registered and waitable.
    ZqEvent release;
    uint32_t id = 0;
    ASSERT_TRUE(pool->startThread(&waitForRelease, &release, &id));
    EXPECT_EQ(pool->waitForThread(id, 0), ZqThreadPool::kTimedOut);
    {
        zqtest::ScopedTimeScale fast(0.001);
        EXPECT_EQ(pool->waitForThread(id, 5000), ZqThreadPool::kTimedOut);
    }
    EXPECT_TRUE(pool->isRunning(id));

    // A second caller is turned away while the first one waits.
    std::atomic<int32_t> firstResult{0};
    std::thread firstWaiter([&] {
        int32_t result;
        // The main thread's short waits below can be the registered waiter at the moment this one
        // asks, so a refusal here means trying again, not failure.
        do {
            result = pool->waitForThread(id, kForever);
        } while (result == ZqThreadPool::kAlreadyWaitedFor);
        firstResult = result;
    });
    int32_t second;
    // kTimedOut means that the other waiter has not got in yet. The loop ends once this call is
    // turned away, which proves that the other thread is waiting.
    do {
        second = pool->waitForThread(id, 0);
    } while (second == ZqThreadPool::kTimedOut);
    EXPECT_EQ(second, ZqThreadPool::kAlreadyWaitedFor);
    // Released only now: had the worker ended earlier, the loop above could have collected the 42
    // itself and never seen the refusal.
    release.set();
    firstWaiter.join();
    EXPECT_EQ(firstResult.load(), 42);
    EXPECT_FALSE(pool->isRunning(id));
}

TEST(ZqThreadPool, cooperativeStopAndFlagsOfUnknownIds) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    // Requests for an unknown id are ignored and leave no flag behind for the query that follows.
    pool->requestStop(123456);
    EXPECT_FALSE(pool->isStopRequested(123456));
    EXPECT_FALSE(pool->isRunning(123456));
    EXPECT_EQ(pool->currentThreadId(), 0u);  // not a registered thread
    pool->join(123456);

    std::atomic<int> rounds{0};
    uint32_t id = 0;
    ASSERT_TRUE(pool->startThread(&loopUntilStopped, &rounds, &id));
    // Three rounds prove that the worker is inside its loop and that its stop flag was clear when
    // it looked.
    while (rounds.load() < 3) {
        ZqSleep(1);
    }
    EXPECT_TRUE(pool->isRunning(id));
    EXPECT_FALSE(pool->isStopRequested(id));
    pool->requestStop(id);
    EXPECT_TRUE(pool->isStopRequested(id));
    EXPECT_EQ(pool->waitForThread(id, kForever), static_cast<int32_t>(1000 + id % 1000));
    EXPECT_FALSE(pool->isStopRequested(id));  // gone from the table
}

TEST(ZqThreadPool, joinWaitsForTheThreadAndUnregistersIt) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    std::atomic<int> rounds{0};
    uint32_t id = 0;
    ASSERT_TRUE(pool->startThread(&loopUntilStopped, &rounds, &id));
    // Requested before the join, because this worker ends only when it sees its flag; without it
    // the join would never return.
    pool->requestStop(id);
    // The thread needs the registry to see its stop flag while join waits for it.
    pool->join(id);
    EXPECT_EQ(pool->waitForThread(id, 0), ZqThreadPool::kNotRegistered);
}

TEST(ZqThreadPool, mainThreadIsTheOneThatWasRecorded) {
    ZqThreadPool::setMainThread();
    EXPECT_TRUE(ZqThreadPool::isMainThread());
    // Starts as true, so the final check passes only if the other thread really stored false.
    std::atomic<bool> onWorker{true};
    std::thread other([&] { onWorker = ZqThreadPool::isMainThread(); });
    other.join();
    EXPECT_FALSE(onWorker.load());
}

TEST(ZqThreadPool, destroyingTheRegistryHandsRunningRecordsToTheirThreads) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    // Lives on this test's stack while the worker uses it, so the test must not return before the
    // worker has finished with it.
    OrphanArgs orphan;
    uint32_t running = 0;
    uint32_t ended = 0;
    ASSERT_TRUE(pool->startThread(&reportTidAndWait, &orphan, &running));
    ASSERT_TRUE(pool->startThread(&returnSeven, nullptr, &ended));
    // Makes sure that the registry is destroyed with one record of each kind: a thread that has
    // ended but was not waited for, and one that still runs.
    while (pool->isRunning(ended)) {
        ZqSleep(1);
    }

    ZqThreadPool::destroyInstance();
    pool = ZqThreadPool::instance();
    EXPECT_EQ(pool->waitForThread(running, 0), ZqThreadPool::kNotRegistered);
    EXPECT_EQ(pool->waitForThread(ended, 0), ZqThreadPool::kNotRegistered);

    // The orphaned thread ends on its own; the sanitizers see that its record is released and
    // nothing touches freed memory.
    while (orphan.tid.load() == 0) {
        ZqSleep(1);
    }
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(orphan.tid.load());
    orphan.release.set();
    // The finished flag alone is not enough: the worker sets it before returning, and the code
    // that started it may still have its record to release. The entry under /proc/self/task goes
    // away when the kernel thread is gone.
    while (!orphan.finished.load() || std::filesystem::exists(task)) {
        ZqSleep(1);
    }
}

TEST(ZqThreadPool, manyThreadsStartStopAndWaitConcurrently) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    constexpr int kStarters = 4;
    constexpr int kPerStarter = 6;
    std::atomic<int> rounds[kStarters * kPerStarter];
    for (auto& r : rounds) {
        r = 0;
    }
    std::vector<uint32_t> ids(kStarters * kPerStarter);
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
        // s is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives the joins below.
        starters.emplace_back([&, s] {
            for (int i = 0; i < kPerStarter; ++i) {
                // Every starter owns six slots in a row: s = 2 and i = 3 give slot 15 of 24. No
                // slot is written by two starters, so the plain vector of ids needs no lock.
                const int slot = s * kPerStarter + i;
                ASSERT_TRUE(pool->startThread(&loopUntilStopped, &rounds[slot], &ids[slot]));
            }
        });
    }
    for (auto& t : starters) {
        t.join();
    }
    // A set drops duplicates, so equal sizes mean that no two concurrent starts got the same id.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());

    std::vector<std::thread> stoppers;
    std::atomic<int> correct{0};
    for (int s = 0; s < kStarters; ++s) {
        stoppers.emplace_back([&, s] {
            for (int i = 0; i < kPerStarter; ++i) {
                const uint32_t id = ids[s * kPerStarter + i];
                // Each stopper stops and collects its six threads one after another, while the
                // other stoppers do the same with theirs.
                pool->requestStop(id);
                if (pool->waitForThread(id, kForever) == static_cast<int32_t>(1000 + id % 1000)) {
                    ++correct;
                }
            }
        });
    }
    for (auto& t : stoppers) {
        t.join();
    }
    // Reaches 24 only if every wait returned the result belonging to its own id.
    EXPECT_EQ(correct.load(), kStarters * kPerStarter);
}
