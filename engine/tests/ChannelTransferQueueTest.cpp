#include "ChannelTransferQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ScopedTimeScale.h"
#include "Watchdog.h"
#include "ZqEngineResult.h"

namespace {

using Queue = ChannelTransferQueue<ChannelXferToken>;

// Fills nothing of the channel's own.
void noFields(ChannelXferToken&) {}

// Queues one transfer as a sender does, under the send lock.
ChannelXferToken* queueOne(Queue& queue, ChannelTransferOutcome& outcome) {
    ChannelXferToken* token = nullptr;
    queue.lockSending();
    const int32_t taken = queue.acquire(nullptr, 0, &outcome, noFields, &token);
    queue.unlockSending();
    EXPECT_EQ(taken, kZqEngineOK);
    return token;
}

// Waits (real time, bounded) until a sender is held for a late reply.
bool waitUntilHeld(Queue& queue) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue.heldSenders() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// B waits for its reply; A has queued its transfer and let go of the send lock, but its frame
// could not be written. In that gap B's wait runs out and B gives up every pending transfer, A's
// included; then A takes its transfer back. What counts as given up must leave with it: the
// channel is idle, and the next transfer goes out once B's reply counts as lost.
TEST(ChannelTransferQueueTest, aWriteThatFailsWhileAnotherTransferIsGivenUpLeavesNothingBehind) {
    runWithWatchdog("the transfer after a failed write", [] {
        zqtest::ScopedTimeScale scale(0.01);
        Queue queue;
        queue.init(4);
        ChannelTransferOutcome b;
        ChannelTransferOutcome a;
        ChannelXferToken* tokenB = queueOne(queue, b);
        ChannelXferToken* tokenA = queueOne(queue, a);
        EXPECT_FALSE(queue.await(tokenB, b, 2000));
        EXPECT_FALSE(queue.abandon(tokenB, b, 2000));
        EXPECT_EQ(queue.abandonedCount(), 2u);
        queue.withdraw(tokenA, a.use);
        EXPECT_EQ(queue.pendingCount(), 1u);
        EXPECT_EQ(queue.abandonedCount(), 1u);
        queue.waitUntilIdle();
        ChannelTransferOutcome c;
        queueOne(queue, c);
        EXPECT_EQ(queue.pendingCount(), 1u);
        EXPECT_EQ(queue.abandonedCount(), 0u);
    });
}

// A transfer given up keeps its place for its late reply, and the next sender is held meanwhile:
// it goes out as soon as that reply has been read, and fails unsent when the pending transfers
// are failed (the channel is being stopped). Either way at once: the late wait set here is ten
// minutes.
TEST(ChannelTransferQueueTest, aSenderHeldForALateReplyGoesOnWhenItComesAndFailsWithTheChannel) {
    struct Row {
        const char* name;
        bool replyComes;
        int32_t result;
        uint32_t pending;  // afterwards
    };
    for (const Row& row : {Row{"the late reply comes", true, kZqEngineOK, 1},
                           Row{"the transfers are failed", false, kZqChannelFailed, 0}}) {
        SCOPED_TRACE(row.name);
        runWithWatchdog(row.name, [&row] {
            zqtest::ScopedTimeScale scale(1.0);
            Queue queue;
            queue.init(4);
            ChannelTransferOutcome b;
            ChannelXferToken* tokenB = queueOne(queue, b);
            EXPECT_FALSE(queue.await(tokenB, b, 1));
            EXPECT_FALSE(queue.abandon(tokenB, b, 600000));
            EXPECT_EQ(b.failure, kZqChannelReleased);
            std::atomic<int32_t> result{1};
            std::thread held([&] {
                ChannelTransferOutcome c;
                ChannelXferToken* token = nullptr;
                queue.lockSending();
                result = queue.acquire(nullptr, 0, &c, noFields, &token);
                queue.unlockSending();
            });
            ASSERT_TRUE(waitUntilHeld(queue));
            EXPECT_EQ(queue.pendingCount(), 1u) << "the held transfer was queued";
            if (row.replyComes) {
                ChannelXferToken* replied = queue.beginReply();
                EXPECT_EQ(replied, tokenB);
                queue.endReply(replied, kZqEngineOK, noFields);
            } else {
                queue.failPending();
            }
            held.join();
            EXPECT_EQ(result.load(), row.result);
            EXPECT_EQ(queue.pendingCount(), row.pending);
            EXPECT_EQ(queue.abandonedCount(), 0u);
            // B's caller learnt of its release only; the late reply changed nothing of it.
            EXPECT_EQ(b.failure, kZqChannelReleased);
            EXPECT_EQ(b.received, 0u);
        });
    }
}

// Every token taken and every one of them given up: the sender waiting for a free token is not
// left waiting behind transfers that nobody will ever free, but goes out once they count as lost.
TEST(ChannelTransferQueueTest, aSenderWaitingForATokenGoesOnWhenTheGivenUpOnesCountAsLost) {
    runWithWatchdog("the sender without a free token", [] {
        zqtest::ScopedTimeScale scale(0.01);
        Queue queue;
        queue.init(2);
        ChannelTransferOutcome first;
        ChannelTransferOutcome second;
        ChannelXferToken* token = queueOne(queue, first);
        queueOne(queue, second);
        std::atomic<int32_t> result{1};
        std::thread waiting([&] {
            ChannelTransferOutcome third;
            ChannelXferToken* taken = nullptr;
            queue.lockSending();
            result = queue.acquire(nullptr, 0, &third, noFields, &taken);
            queue.unlockSending();
        });
        EXPECT_FALSE(queue.await(token, first, 2000));
        EXPECT_FALSE(queue.abandon(token, first, 2000));
        waiting.join();
        EXPECT_EQ(result.load(), kZqEngineOK);
        EXPECT_EQ(queue.pendingCount(), 1u);
        EXPECT_EQ(queue.abandonedCount(), 0u);
    });
}

// The receive side has begun reading a reply when the owner releases the channel (the device let
// go of the port); it ends the reply afterwards. Its token is still there, the caller learns of
// the release and not of a reply, and whoever comes after the release (a stop failing the
// pending transfers, an idle wait, a sender, a second init) fails or does nothing at once.
TEST(ChannelTransferQueueTest, aReplyEndedAfterTheReleaseFindsItsTokenAndItsCallerLearnsOfTheRelease) {
    runWithWatchdog("the reply read across the release", [] {
        Queue queue;
        ASSERT_TRUE(queue.init(2));
        uint8_t reply[4] = {};
        ChannelTransferOutcome outcome;
        ChannelXferToken* token = nullptr;
        queue.lockSending();
        ASSERT_EQ(queue.acquire(reply, sizeof reply, &outcome, noFields, &token), kZqEngineOK);
        queue.unlockSending();
        ASSERT_EQ(queue.beginReply(), token);
        queue.release();
        token->received = sizeof reply;
        bool committed = false;
        queue.endReply(token, kZqEngineOK, [&](ChannelXferToken&) { committed = true; });
        EXPECT_TRUE(queue.await(token, outcome, 1));
        EXPECT_FALSE(committed);
        EXPECT_EQ(outcome.failure, kZqChannelReleased);
        EXPECT_EQ(outcome.received, 0u);

        queue.failPending();
        queue.waitUntilIdle();
        EXPECT_EQ(queue.pendingCount(), 0u);
        ChannelTransferOutcome later;
        ChannelXferToken* none = nullptr;
        queue.lockSending();
        EXPECT_EQ(queue.acquire(nullptr, 0, &later, noFields, &none), kZqChannelFailed);
        queue.unlockSending();
        EXPECT_EQ(none, nullptr);
        EXPECT_FALSE(queue.init(2)) << "a released channel is made again";
    });
}

// Threads inside the channel when its owner releases it: a caller waiting for its reply without
// a limit, a sender held for the late reply of a transfer given up, a sender waiting for a free
// token (the only one is pending). Each returns at once with the release's failure: none waits
// for ever, and none finds its token or the pool semaphore deleted under it.
TEST(ChannelTransferQueueTest, whoeverIsInsideTheChannelWhenItIsReleasedReturnsAtOnce) {
    enum class Inside { AwaitingItsReply, HeldForALateReply, WaitingForAToken };
    struct Row {
        const char* name;
        Inside inside;
        int32_t result;
    };
    for (const Row& row : {Row{"a caller awaiting its reply", Inside::AwaitingItsReply,
                               kZqChannelReleased},
                           Row{"a sender held for a late reply", Inside::HeldForALateReply,
                               kZqChannelFailed},
                           Row{"a sender waiting for a token", Inside::WaitingForAToken,
                               kZqChannelFailed}}) {
        SCOPED_TRACE(row.name);
        runWithWatchdog(row.name, [&row] {
            zqtest::ScopedTimeScale scale(1.0);
            Queue queue;
            queue.init(1);
            ChannelTransferOutcome first;
            ChannelXferToken* token = queueOne(queue, first);
            if (row.inside == Inside::HeldForALateReply) {
                EXPECT_FALSE(queue.await(token, first, 1));
                // The late reply is awaited for ten minutes.
                EXPECT_FALSE(queue.abandon(token, first, 600000));
            }
            std::atomic<int32_t> result{1};
            std::thread inside([&] {
                if (row.inside == Inside::AwaitingItsReply) {
                    result = queue.await(token, first, kZqWaitForever) ? first.failure : 1;
                    return;
                }
                ChannelTransferOutcome second;
                ChannelXferToken* taken = nullptr;
                queue.lockSending();
                result = queue.acquire(nullptr, 0, &second, noFields, &taken);
                queue.unlockSending();
            });
            if (row.inside == Inside::HeldForALateReply) {
                EXPECT_TRUE(waitUntilHeld(queue));
            }
            queue.release();
            inside.join();
            EXPECT_EQ(result.load(), row.result);
            EXPECT_EQ(queue.pendingCount(), 0u);
            EXPECT_EQ(queue.heldSenders(), 0u);
        });
    }
}

}  // namespace
