/*
 * Checks the atomic helpers on 32-bit and 64-bit counters, first their results on one thread, then
 * increments from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZqAtomic.h"

TEST(ZqAtomic, returnsNewValuesAndSwapsOnlyOnMatch) {
    volatile int32_t count32 = 0;
    volatile int64_t count64 = 0;
    EXPECT_EQ(ZqAtomicIncrement32(&count32), 1);
    EXPECT_EQ(ZqAtomicDecrement32(&count32), 0);
    EXPECT_EQ(ZqAtomicDecrement32(&count32), -1);
    EXPECT_EQ(ZqAtomicIncrement64(&count64), 1);
    EXPECT_EQ(ZqAtomicDecrement64(&count64), 0);
    // The arguments are the expected value, the new value and the address. The counter holds -1
    // here, so expecting 5 must change nothing.
    EXPECT_FALSE(ZqAtomicCompareAndSwap32(5, 7, &count32));
    EXPECT_EQ(count32, -1);
    EXPECT_TRUE(ZqAtomicCompareAndSwap32(-1, 7, &count32));
    EXPECT_EQ(count32, 7);
    EXPECT_TRUE(ZqAtomicCompareAndSwap64(0, int64_t{1} << 40, &count64));
    EXPECT_EQ(count64, int64_t{1} << 40);
}

// Four threads add 10000 each, so one lost update would leave the total below 40000.
TEST(ZqAtomic, countsEveryIncrementFromSeveralThreads) {
    volatile int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                ZqAtomicIncrement32(&counter);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 40000);
}
