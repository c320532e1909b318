#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "ScopedTimeScale.h"
#include "ZqCondition.h"
#include "ZqEvent.h"
#include "ZqLock.h"
#include "ZqMutex.h"
#include "ZqSemaphore.h"
#include "ZqTime.h"

namespace {

using Clock = std::chrono::steady_clock;
using zqtest::ScopedTimeScale;

// Polls a condition that another thread makes true, for at most a generous bound.
bool eventually(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets threads that announced themselves reach their blocking call.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

TEST(ZqTime, deadlinesLieOnTheMonotonicClockWithNanosecondsBelowOneSecond) {
    for (uint32_t ms : {0u, 1u, 999u, 1000u, 1001u, 1999u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ms);
        timespec before{};
        timespec deadline{};
        timespec after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_EQ(ZqMakeAbsoluteTimeout(deadline, ms), 0);
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000);
        const auto nanos = [](const timespec& t) {
            return static_cast<long double>(t.tv_sec) * 1e9L + t.tv_nsec;
        };
        EXPECT_GE(nanos(deadline) - nanos(before), ms * 1e6L);
        EXPECT_LE(nanos(deadline) - nanos(after), ms * 1e6L);
    }
}

TEST(ZqTime, scaleShrinksFiniteWaitsAndKeepsForeverUnlimited) {
    EXPECT_EQ(ZqScaledNanoseconds(2000), 2000000000u);
    {
        ScopedTimeScale scale(0.01);
        EXPECT_EQ(ZqScaledNanoseconds(2000), 20000000u);
        EXPECT_EQ(ZqScaledNanoseconds(kZqWaitForever), UINT64_MAX);
        EXPECT_LT(ZqScaledNanoseconds(0xFFFFFFFE), UINT64_MAX);
        for (double bad : {-1.0, double(NAN), double(INFINITY)}) {
            ZqSetTimeScale(bad);
            EXPECT_EQ(ZqTimeScale(), 0.01);
        }
    }
    EXPECT_EQ(ZqTimeScale(), 1.0);
}

// Reply waits follow the time scale until a reply scale is set apart; then a reply wait passed
// through a scaled wait lasts its length times the reply scale, and the scopes put back what
// was in force before them.
TEST(ZqTime, replyWaitsKeepTheirOwnScaleWhenOneIsSetApart) {
    EXPECT_EQ(ZqReplyWaitMs(200), 200u);
    {
        ScopedTimeScale scale(0.1, 1.0);
        EXPECT_EQ(ZqReplyTimeScale(), 1.0);
        EXPECT_EQ(ZqReplyWaitMs(200), 2000u);
        EXPECT_EQ(ZqScaledNanoseconds(ZqReplyWaitMs(200)), 200000000u);
        EXPECT_EQ(ZqReplyWaitMs(kZqWaitForever), kZqWaitForever);
        EXPECT_EQ(ZqReplyWaitMs(0xFFFFFFF0), kZqWaitForever - 1) << "capped below forever";
        {
            // A scope of the time scale alone makes replies follow it: a silent device fails fast.
            ScopedTimeScale silent(0.001);
            EXPECT_EQ(ZqReplyTimeScale(), 0.001);
            EXPECT_EQ(ZqReplyWaitMs(200), 200u);
        }
        EXPECT_EQ(ZqReplyWaitMs(200), 2000u);
        ZqSetTimeScale(0.0);
        EXPECT_EQ(ZqReplyWaitMs(200), 200u) << "every wait a poll";
        ZqSetTimeScale(0.1);
        ZqSetReplyTimeScale(double(NAN));
        EXPECT_EQ(ZqReplyTimeScale(), 1.0);
    }
    EXPECT_EQ(ZqTimeScale(), 1.0);
    EXPECT_EQ(ZqReplyWaitMs(200), 200u);
    ZqSetTimeScale(0.5);
    EXPECT_EQ(ZqReplyTimeScale(), 0.5) << "following again";
    ZqSetTimeScale(1.0);
}

// Each finite wait is a minute long in the system's terms; at a scale of 1/1000 each must end
// unsatisfied well before that minute.
TEST(ZqTime, everyTimedWaitHonoursTheScale) {
    ScopedTimeScale scale(0.001);
    ZqEvent event;
    ZqMutex mutex;
    ZqCondition condition;
    ZqSemaphore semaphore;
    ASSERT_TRUE(semaphore.create(0));
    const std::pair<const char*, std::function<bool()>> waits[] = {
        {"sleep", [] { return ZqSleep(60000), false; }},
        {"event", [&] { return event.wait(60000); }},
        {"condition",
         [&] {
             mutex.lock();
             const bool woken = condition.wait(mutex, 60000);
             mutex.unlock();
             return woken;
         }},
        {"semaphore", [&] { return semaphore.wait(60000); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        EXPECT_FALSE(wait());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    }
}

TEST(ZqEvent, staysSetForLaterWaitsUntilReset) {
    ZqEvent event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(kZqWaitForever));
    event.reset();
    EXPECT_FALSE(event.wait(0));
}

TEST(ZqEvent, oneSetReleasesOneOfTwoWaiters) {
    ZqEvent event;
    std::atomic<int> arrived{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            arrived += 1;
            EXPECT_TRUE(event.wait(kZqWaitForever));
            released += 1;
        });
    }
    ASSERT_TRUE(eventually([&] { return arrived == 2; }));
    settle();
    event.set();
    ASSERT_TRUE(eventually([&] { return released == 1; }));
    event.reset();
    settle();
    EXPECT_EQ(released, 1);
    event.set();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released, 2);
}

TEST(ZqEvent, setBeforeTheWaitIsNotLost) {
    ZqEvent event;
    std::thread setter([&] { event.set(); });
    setter.join();
    EXPECT_TRUE(event.wait(10));
}

// A set wakes its waiter after letting go of the event's lock. The waiter may delete the event
// the moment its wait returns, even while the setter is still inside set(), and a wait whose
// time runs out just as a set picks it still ends once and answers that set.
TEST(ZqEvent, theWaiterMayDeleteTheEventOnceItsWaitReturns) {
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        auto* event = new ZqEvent;
        std::thread setter([event] { event->set(); });
        if (round % 2 == 0) {
            EXPECT_TRUE(event->wait(kZqWaitForever));
            delete event;  // the setter may not have left set() yet
            setter.join();
        } else {
            // A time-out short enough to race the set: woken or not, the wait ends once, and
            // the set stays for the next wait.
            event->wait(static_cast<uint32_t>(1 + round % 3));
            setter.join();
            EXPECT_TRUE(event->wait(0));
            delete event;
        }
    }
}

TEST(ZqCondition, signalWakesAWaiterThatHoldsTheMutexAgain) {
    ZqMutex mutex;
    ZqCondition condition;
    bool ready = false;
    std::atomic<bool> heldAfterWake{false};
    std::thread waiter([&] {
        mutex.lock();
        while (!ready) {
            condition.wait(mutex, kZqWaitForever);
        }
        heldAfterWake = true;
        settle();  // holds the mutex while the main thread tries to take it
        mutex.unlock();
    });
    settle();
    mutex.lock();
    ready = true;
    condition.broadcast();
    mutex.unlock();
    ASSERT_TRUE(eventually([&] { return heldAfterWake.load(); }));
    EXPECT_FALSE(mutex.tryLock());
    waiter.join();
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(ZqSemaphore, doesNothingUntilCreatedAndCreatesOnce) {
    ZqSemaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.signal());
    EXPECT_FALSE(semaphore.create(-1));
    ASSERT_TRUE(semaphore.create(2));
    EXPECT_FALSE(semaphore.create(5));
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.signal());
    EXPECT_TRUE(semaphore.wait(0));
}

TEST(ZqSemaphore, signalReleasesABlockedWaiter) {
    auto semaphore = std::make_unique<ZqSemaphore>();
    ASSERT_TRUE(semaphore->create(0));
    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = semaphore->wait(kZqWaitForever); });
    settle();
    EXPECT_FALSE(taken);
    semaphore->signal();
    waiter.join();
    EXPECT_TRUE(taken);
    // Destroying a semaphore whose units are all taken is safe.
    semaphore.reset();
}

TEST(ZqMutex, isRecursiveForItsOwnerAndExclusiveForOthers) {
    ZqMutex mutex;
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock());
    bool otherTook = true;
    std::thread([&] { otherTook = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherTook);
    mutex.unlock();
    std::thread([&] { otherTook = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherTook) << "one level of ownership is still held";
    mutex.unlock();
    std::thread([&] {
        otherTook = mutex.tryLock();
        if (otherTook) {
            mutex.unlock();
        }
    }).join();
    EXPECT_TRUE(otherTook);
}

TEST(ZqLock, excludesOtherThreads) {
    ZqLock lock;
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(lock.tryLock());
    EXPECT_NE(*lock.nativeHandle(), 0);
    lock.unlock();
    EXPECT_EQ(*lock.nativeHandle(), 0);

    // An unprotected counter would lose increments (and ThreadSanitizer would see the race).
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                lock.lock();
                counter += 1;
                lock.unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 20000);
}
