#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ScopedTimeScale.h"
#include "ZqMsgPortMultiplexor.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqTime.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strictness = ZqMultiplexedClientMsgPort::Strictness;

constexpr uint32_t kEditorMode = 2;

// A multiplexor that records what its clients write.
class RecordingMultiplexor : public ZqMsgPortMultiplexor {
public:
    RecordingMultiplexor() : ZqMsgPortMultiplexor(0x240002) {}
    int32_t Write(uint32_t channel, const uint8_t* bytes, uint32_t length) override {
        writes.push_back({channel, Bytes(bytes, bytes + length)});
        return 7;
    }
    std::vector<std::pair<uint32_t, Bytes>> writes;
};

class ClientTest : public ::testing::Test {
protected:
    void attach(Strictness strictness) {
        ASSERT_EQ(client.Attach(&multiplexor, strictness), 0);
        ASSERT_EQ(client.Open(), 0);
    }
    void deliver(const Bytes& bytes) {
        client.Deliver(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // A client read waits for up to 100 polls of 10 ms; the tests run those polls a hundred
    // times faster.
    zqtest::ScopedTimeScale scale{0.01};
    RecordingMultiplexor multiplexor;
    ZqMultiplexedClientMsgPort client{1, kEditorMode};
};

TEST_F(ClientTest, readTakesExactlyTheRequestedBytes) {
    attach(Strictness::kStrict);
    deliver({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint8_t header[8] = {};
    EXPECT_EQ(client.ReadExact(header, 8), 8);
    EXPECT_EQ(Bytes(header, header + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(client.GetWaitingCount(), 2u);
}

// The dropped bytes are counted, so that the reader knows how much of its frame is still to
// come; a read of an idle port drops nothing.
TEST_F(ClientTest, strictReadDropsPartialBytesAfterTheIdleWait) {
    attach(Strictness::kStrict);
    deliver({1, 2, 3, 4, 5});
    uint8_t header[8] = {};
    EXPECT_EQ(client.Read(header, 8), -9303);
    EXPECT_EQ(client.GetWaitingCount(), 0u);
    EXPECT_EQ(client.DiscardedCount(), 5u);
    EXPECT_EQ(client.Read(header, 8), -9303);
    deliver({6, 7});
    EXPECT_EQ(client.Read(header, 4), -9303);
    IDevicePort& port = client;
    EXPECT_EQ(port.DiscardedCount(), 7u);
}

TEST_F(ClientTest, lenientReadKeepsPartialBytesForTheNextRead) {
    attach(Strictness::kLenient);
    deliver({1, 2, 3, 4, 5});
    uint8_t header[8] = {};
    EXPECT_EQ(client.Read(header, 8), 0);
    EXPECT_EQ(client.GetWaitingCount(), 5u);
    EXPECT_EQ(client.DiscardedCount(), 0u);
    deliver({6, 7, 8});
    EXPECT_EQ(client.Read(header, 8), 8);
    EXPECT_EQ(Bytes(header, header + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A client that counts the waits of its reads (the count rises under the ring's lock, which a
// wait lets go of only once it waits), so that a test acts on another thread while a read waits.
// A long bound, when asked for, stands in for the stall bound: a wait that ends then was never
// woken.
class CountingClient : public ZqMultiplexedClientMsgPort {
public:
    explicit CountingClient(bool longBound = false)
        : ZqMultiplexedClientMsgPort(1, kEditorMode), longBound_(longBound) {}
    void waitForWaits(uint32_t count) const {
        while (waits.load() < count) {
            std::this_thread::yield();
        }
    }
    std::atomic<uint32_t> waits{0};

protected:
    bool WaitForDelivery(std::unique_lock<ZqMutex>& ring, Deadline deadline) override {
        ++waits;
        return ZqMultiplexedClientMsgPort::WaitForDelivery(
            ring, longBound_ ? std::chrono::steady_clock::now() + std::chrono::seconds(20)
                             : deadline);
    }

private:
    const bool longBound_;
};

// Bytes delivered from the receive thread while a read waits for the rest wake it.
TEST(ClientIdleWait, bytesDeliveredDuringAWaitWakeTheRead) {
    RecordingMultiplexor multiplexor;
    CountingClient client(true);
    ASSERT_EQ(client.Attach(&multiplexor, Strictness::kStrict), 0);
    ASSERT_EQ(client.Open(), 0);
    const Bytes first{1, 2, 3, 4, 5};
    client.Deliver(first.data(), static_cast<uint32_t>(first.size()));
    std::thread late([&client] {
        client.waitForWaits(1);
        const Bytes rest{6, 7, 8};
        client.Deliver(rest.data(), static_cast<uint32_t>(rest.size()));
    });
    uint8_t header[8] = {};
    EXPECT_EQ(client.Read(header, 8), 8);
    late.join();
    EXPECT_EQ(Bytes(header, header + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A client whose reads count their waits and deliver bytes during a chosen one, as the
// multiplexor's receive thread may at any moment of a wait. Every wait ends as timed out, so a
// read gives up as soon as it has seen its count stall once.
class PausingClient : public ZqMultiplexedClientMsgPort {
public:
    PausingClient() : ZqMultiplexedClientMsgPort(1, kEditorMode) {}
    void deliverDuringWait(uint32_t wait, Bytes bytes) {
        waitToDeliverIn = wait;
        late = std::move(bytes);
    }
    uint32_t waits = 0;

protected:
    bool WaitForDelivery(std::unique_lock<ZqMutex>&, Deadline) override {
        if (++waits == waitToDeliverIn) {
            Deliver(late.data(), static_cast<uint32_t>(late.size()));
        }
        return false;
    }

private:
    uint32_t waitToDeliverIn = 0;
    Bytes late;
};

TEST(ClientIdleWait, bytesThatArriveDuringTheLastWaitAreRead) {
    RecordingMultiplexor multiplexor;
    const Bytes whole{1, 2, 3, 4, 5, 6, 7, 8};
    for (const std::size_t already : {0u, 5u}) {
        const Bytes waiting(whole.begin(), whole.begin() + static_cast<long>(already));
        const Bytes late(whole.begin() + static_cast<long>(already), whole.end());
        // First a read that gives up on these waiting bytes, to learn its last wait.
        PausingClient stalled;
        ASSERT_EQ(stalled.Attach(&multiplexor, Strictness::kStrict), 0);
        ASSERT_EQ(stalled.Open(), 0);
        stalled.Deliver(waiting.data(), static_cast<uint32_t>(waiting.size()));
        uint8_t header[8] = {};
        EXPECT_EQ(stalled.Read(header, 8), -9303);
        EXPECT_EQ(stalled.GetWaitingCount(), 0u) << "the stalled bytes are dropped";
        ASSERT_GE(stalled.waits, 1u);

        // Then the rest of the header comes during that very wait.
        PausingClient client;
        ASSERT_EQ(client.Attach(&multiplexor, Strictness::kStrict), 0);
        ASSERT_EQ(client.Open(), 0);
        client.Deliver(waiting.data(), static_cast<uint32_t>(waiting.size()));
        client.deliverDuringWait(stalled.waits, late);
        EXPECT_EQ(client.Read(header, 8), 8) << already << " bytes waiting";
        EXPECT_EQ(Bytes(header, header + 8), whole);
    }
}

TEST_F(ClientTest, closedOrUnusableReadsAnswerZero) {
    attach(Strictness::kStrict);
    deliver({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t header[8] = {};
    EXPECT_EQ(client.Read(nullptr, 8), 0);
    EXPECT_EQ(client.Read(header, 0), 0);
    ASSERT_EQ(client.Close(), 0);
    EXPECT_EQ(client.Read(header, 8), 0);
    // Opening again empties the ring.
    ASSERT_EQ(client.Open(), 0);
    EXPECT_EQ(client.GetWaitingCount(), 0u);
}

TEST_F(ClientTest, closeEndsReadsInProgressAndReturnsOnceTheyLeft) {
    // The reads wait up to 20 s for the rest of their header: a close that did not wake them
    // would show in the results.
    CountingClient reading(true);
    ASSERT_EQ(reading.Attach(&multiplexor, Strictness::kStrict), 0);
    ASSERT_EQ(reading.Open(), 0);
    const Bytes some{1, 2, 3};
    reading.Deliver(some.data(), static_cast<uint32_t>(some.size()));
    std::vector<int32_t> results(2, 99);
    std::vector<std::thread> readers;
    for (int32_t& result : results) {
        readers.emplace_back([&] {
            uint8_t header[8];
            result = reading.Read(header, 8);
        });
    }
    reading.waitForWaits(2);
    ASSERT_EQ(reading.Close(), 0);
    // Close returned: no read is inside the port any more.
    EXPECT_EQ(reading.GetWaitingCount(), 3u) << "a closed port keeps its bytes until reopened";
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0}));
    // A second close of the closed port answers at once.
    EXPECT_EQ(reading.Close(), 0);
}

TEST_F(ClientTest, chunkThatDoesNotFitIsDroppedWhole) {
    attach(Strictness::kLenient);
    Bytes almostFull(ZqMultiplexedClientMsgPort::kReceiveRingSize - 6, 0x55);
    deliver(almostFull);
    deliver(Bytes(10, 0x66));
    EXPECT_EQ(client.GetWaitingCount(), almostFull.size());
    deliver(Bytes(6, 0x77));
    EXPECT_EQ(client.GetWaitingCount(), ZqMultiplexedClientMsgPort::kReceiveRingSize);
}

TEST_F(ClientTest, writeGoesToTheMultiplexorWithTheChannel) {
    ZqMultiplexedClientMsgPort unattached(0, kEditorMode);
    const uint8_t byte = 0x41;
    EXPECT_EQ(unattached.Write(&byte, 1), -9001);

    attach(Strictness::kStrict);
    EXPECT_EQ(client.Write(&byte, 1), 7);
    ASSERT_EQ(multiplexor.writes.size(), 1u);
    EXPECT_EQ(multiplexor.writes[0].first, 1u);
    EXPECT_EQ(multiplexor.writes[0].second, Bytes{0x41});
    EXPECT_EQ(client.Attach(nullptr, Strictness::kStrict), -4);
}

TEST(MsgPortMultiplexor, channelTableRefusesTakenAndOutOfRangeChannels) {
    ZqMsgPortMultiplexor multiplexor(0x240000);
    ZqMultiplexedClientMsgPort first(1, kEditorMode);
    ZqMultiplexedClientMsgPort second(1, kEditorMode);
    EXPECT_EQ(multiplexor.RegisterClient(1, &first), 0);
    EXPECT_EQ(multiplexor.RegisterClient(1, &second), -4);
    EXPECT_EQ(multiplexor.GetClientCount(), 1u);
    EXPECT_EQ(multiplexor.UnregisterClient(1), 0);
    EXPECT_EQ(multiplexor.UnregisterClient(1), 0);
    EXPECT_EQ(multiplexor.GetClientCount(), 0u);
    EXPECT_EQ(multiplexor.RegisterClient(1, &second), 0);

    for (uint32_t channel : {5u, 6u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(multiplexor.RegisterClient(channel, &first), -4) << channel;
        EXPECT_EQ(multiplexor.UnregisterClient(channel), -4) << channel;
    }
    EXPECT_EQ(multiplexor.RegisterClient(0, nullptr), -4);
    EXPECT_EQ(multiplexor.SetPort(nullptr), -4);
    EXPECT_EQ(multiplexor.Write(1, nullptr, 0), -1);
    EXPECT_EQ(multiplexor.GetClientCount(), 1u);
}

}  // namespace
