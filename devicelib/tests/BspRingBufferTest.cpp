/*
 * Tests a byte ring buffer that works on storage supplied by the caller. Most cases use an 8-byte
 * ring moved to its middle, so that reads, writes and regions have to cross the end of the
 * storage. Content is made of consecutive values, which lets a wrong index show up as a wrong
 * value. The last test runs a producer and a consumer at the same time without a lock, which
 * relies on one thread only writing and the other only reading.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "BspRingBuffer.h"

namespace {

// Values wrap after 255.
std::vector<uint8_t> sequence(uint8_t first, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

class BspRingBufferTest : public ::testing::Test {
protected:
    // Eight elements of one byte each; the ring works directly on this array, so tests can look at
    // where bytes were put.
    void SetUp() override { ring.Init(storage.data(), 1, storage.size()); }
    // Leaves the ring holding 2 bytes (values 5, 6) starting at index 4 and wrapping after 6
    // more writes: 6 written, 4 read.
    void advanceToMiddle() {
        auto bytes = sequence(1, 6);
        ASSERT_EQ(ring.Write(bytes.data(), 6), 6u);
        uint8_t sink[4];
        ASSERT_EQ(ring.Read(sink, 4), 4u);
    }
    std::array<uint8_t, 8> storage{};
    BspRingBuffer ring;
};

TEST_F(BspRingBufferTest, writeWrapsAroundTheEndOfTheStorage) {
    advanceToMiddle();
    auto more = sequence(7, 6);
    EXPECT_EQ(ring.Write(more.data(), 6), 6u);
    EXPECT_EQ(ring.Count(), 8u);
    EXPECT_EQ(ring.Free(), 0u);
    // Two bytes went to the end of the storage and four to its start.
    EXPECT_EQ(storage[6], 7);
    EXPECT_EQ(storage[7], 8);
    EXPECT_EQ((std::vector<uint8_t>(storage.begin(), storage.begin() + 4)), sequence(9, 4));

    std::vector<uint8_t> out(10);
    // Asked for 10, the ring gives the 8 it has, and peeking leaves them in place for the read
    // that follows.
    EXPECT_EQ(ring.Peek(out.data(), 10), 8u);
    EXPECT_EQ(ring.Count(), 8u);
    EXPECT_EQ(ring.Read(out.data(), 10), 8u);
    out.resize(8);
    EXPECT_EQ(out, sequence(5, 8));
    // The totals count bytes moved since the start and do not wrap with the storage: 6 + 6
    // written, 4 + 8 read.
    EXPECT_EQ(ring.readTotal, 12u);
    EXPECT_EQ(ring.writeTotal, 12u);
}

TEST_F(BspRingBufferTest, shortReadsAndAFullRingMoveOnlyWhatThereIs) {
    auto bytes = sequence(1, 3);
    ring.Write(bytes.data(), 3);
    uint8_t out[10];
    EXPECT_EQ(ring.Read(out, 10), 3u);
    EXPECT_EQ(ring.Read(out, 10), 0u);
    EXPECT_EQ(ring.Skip(5), 0u);

    auto fill = sequence(20, 8);
    EXPECT_EQ(ring.Write(fill.data(), 8), 8u);
    uint64_t totalBefore = ring.writeTotal;
    uint64_t indexBefore = ring.writeIndex;
    // A full ring takes nothing, and neither the total nor the write index may move, or unread
    // bytes would be overwritten.
    EXPECT_EQ(ring.Write(fill.data(), 1), 0u);
    EXPECT_EQ(ring.CommitWrite(4), 0u);
    EXPECT_EQ(ring.writeTotal, totalBefore);
    EXPECT_EQ(ring.writeIndex, indexBefore);
    // Drops 20, 21 and 22, so the next byte is 23.
    EXPECT_EQ(ring.Skip(3), 3u);
    EXPECT_EQ(ring.Peek(out, 1), 1u);
    EXPECT_EQ(out[0], 23);

    ring.Reset();
    EXPECT_EQ(ring.Count(), 0u);
    EXPECT_EQ(ring.Free(), 8u);
}

TEST_F(BspRingBufferTest, regionsDescribeWrappedContent) {
    advanceToMiddle();
    auto more = sequence(7, 4);
    ring.Write(more.data(), 4);  // content: indices 4..7 then 0..1, six bytes
    BspRingBuffer::Region first;
    BspRingBuffer::Region second;
    // The last two arguments limit the number of regions and the total bytes. The result is the
    // number of regions filled in.
    ASSERT_EQ(ring.GetReadRegions(&first, &second, 2, 100), 2u);
    EXPECT_EQ(first.data, storage.data() + 4);
    EXPECT_EQ(first.length, 4u);
    EXPECT_EQ(second.data, storage.data());
    EXPECT_EQ(second.length, 2u);
    EXPECT_EQ(first.length + second.length, ring.Count());

    ASSERT_EQ(ring.GetReadRegions(&first, &second, 1, 100), 1u);
    EXPECT_EQ(first.data + first.length, storage.data() + storage.size());
    EXPECT_EQ(ring.GetReadRegions(&first, &second, 0, 100), 0u);
    // The limit of 3 bytes fits into the first part, so the wrapped part is not reported.
    ASSERT_EQ(ring.GetReadRegions(&first, &second, 2, 3), 1u);
    EXPECT_EQ(first.length, 3u);

    // Free space is the two bytes at indices 2 and 3.
    ASSERT_EQ(ring.GetWriteRegions(&first, &second, 2, 100), 1u);
    EXPECT_EQ(first.data, storage.data() + 2);
    EXPECT_EQ(first.length, 2u);

    uint8_t* pointer = nullptr;
    // Gives just the stretch up to the end of the storage: 4 of the 6 bytes.
    EXPECT_EQ(ring.GetReadPointer(&pointer), 4u);
    EXPECT_EQ(pointer, storage.data() + 4);
    // A commit may go past the end: from index 4, five bytes lead to index 1, where the last byte,
    // 10, is left.
    EXPECT_EQ(ring.CommitRead(5), 5u);
    EXPECT_EQ(ring.GetReadPointer(&pointer), 1u);
    EXPECT_EQ(*pointer, 10);
    // Seven bytes are free now, but only the six at indices 2 to 7 lie in one piece; the seventh
    // is at index 0.
    EXPECT_EQ(ring.GetWritePointer(&pointer), 6u);
    EXPECT_EQ(pointer, storage.data() + 2);
}

// A ring set up with null storage acts as if it had no room, whatever size it was given.
TEST(BspRingBuffer, ringWithoutStorageMovesNothing) {
    BspRingBuffer ring;
    ring.Init(nullptr, 1, 64);
    uint8_t byte = 1;
    EXPECT_EQ(ring.Write(&byte, 1), 0u);
    EXPECT_EQ(ring.Read(&byte, 1), 0u);
    EXPECT_EQ(ring.CommitWrite(1), 0u);
    BspRingBuffer::Region first;
    EXPECT_EQ(ring.GetWriteRegions(&first, nullptr, 2, 10), 0u);
}

// One producer and one consumer without a lock: every byte arrives once and in order.
TEST(BspRingBuffer, oneProducerAndOneConsumerShareTheRingWithoutALock) {
    // The size 61 is a multiple of neither chunk size, 17 or 23, so the wrap falls at changing
    // places within the chunks.
    std::array<uint8_t, 61> storage{};
    BspRingBuffer ring;
    ring.Init(storage.data(), 1, storage.size());
    constexpr uint64_t kTotal = 200000;
    std::thread producer([&] {
        uint64_t sent = 0;
        uint8_t chunk[17];
        while (sent < kTotal) {
            uint64_t n = std::min<uint64_t>(sizeof chunk, kTotal - sent);
            for (uint64_t i = 0; i < n; ++i) {
                chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            }
            // The ring may take part of a chunk or none of it. Only what it took is counted, and
            // the next round builds the rest again from its position in the stream.
            sent += ring.Write(chunk, n);
        }
    });
    uint64_t received = 0;
    uint64_t mismatches = 0;
    uint8_t chunk[23];
    while (received < kTotal) {
        uint64_t n = ring.Read(chunk, sizeof chunk);
        for (uint64_t i = 0; i < n; ++i) {
            // The expected value follows from the position in the stream, so a lost or repeated
            // byte throws off those after it. Mismatches are counted, not asserted, which lets the
            // loop reach the join.
            mismatches += chunk[i] != static_cast<uint8_t>((received + i) * 7);
        }
        received += n;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.Count(), 0u);
}

}  // namespace
