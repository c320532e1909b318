/*
 * Checks the byte buffer ZqBuffer: the capacity each growth mode picks, which bytes are zeroed,
 * and what stays unchanged when a call fails. Capacity and length are separate: reserving changes
 * only the capacity, while append and setLength move the length and grow the block when needed. A
 * writer that fills the bytes itself calls reserveUnfilled, writes through data(), and then
 * reports its size with setWrittenLength.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ZqBuffer.h"
#include "ZqException.h"

namespace {

// Covers the bytes from "from" up to but not including "to"; an empty range counts as zero.
bool allZero(const uint8_t* bytes, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(ZqBuffer, growthModesGiveTheirCapacities) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    struct Case {
        uint32_t mode;
        uint64_t blockSize;
        uint64_t need;
        uint64_t capacity;
        // The growth for a writer that fills the bytes itself: the same sizes, except that
        // doubling goes by half at a time from 1 MiB on.
        uint64_t unfilledCapacity;
    };
    const Case cases[] = {
        {kZqBufferGrowDoubling, 256, 10, 256, 256},
        {kZqBufferGrowDoubling, 256, 256, 256, 256},
        {kZqBufferGrowDoubling, 256, 300, 512, 512},
        {kZqBufferGrowDoubling, 256, 1000, 1024, 1024},
        {kZqBufferGrowDoubling, 0, 5, 8, 8},  // a block size of 0 doubles from 1
        {kZqBufferGrowDoubling, 256, kMiB, kMiB, kMiB},
        {kZqBufferGrowDoubling, 256, kMiB + 1, 2 * kMiB, kMiB + kMiB / 2},
        // Eight half steps from 1 MiB (1.5^8 = 6561 / 256): 25.6 MiB where doubling takes 32.
        {kZqBufferGrowDoubling, 256, 20 * kMiB, 32 * kMiB, kMiB * 6561 / 256},
        {kZqBufferGrowKibibytes, 256, 1, 1024, 1024},
        {kZqBufferGrowKibibytes, 256, 1023, 1024, 1024},
        {kZqBufferGrowKibibytes, 256, 1024, 2048, 2048},
        {kZqBufferGrowExact, 256, 300, 300, 300},
        {77, 256, 3, 3, 3},  // every unknown mode is exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " need " << c.need);
        ZqBuffer buffer(c.mode, c.blockSize);
        ASSERT_TRUE(buffer.reserve(c.need));
        EXPECT_EQ(buffer.capacity(), c.capacity);
        // reserve zeroes the whole block. The unfilled variant below is checked for its sizes
        // only, as its bytes are left to the writer.
        EXPECT_TRUE(allZero(buffer.data(), 0, buffer.capacity()));
        ZqBuffer unfilled(c.mode, c.blockSize);
        ASSERT_TRUE(unfilled.reserveUnfilled(c.need));
        EXPECT_EQ(unfilled.capacity(), c.unfilledCapacity);
        EXPECT_EQ(unfilled.length(), 0u);
    }
}

TEST(ZqBuffer, writtenLengthKeepsTheWritersBytesAndStaysWithinTheCapacity) {
    ZqBuffer buffer;
    ASSERT_TRUE(buffer.reserveUnfilled(300));
    ASSERT_EQ(buffer.capacity(), 512u);
    std::memset(buffer.data(), 'x', 300);
    // Only records how much was written. Unlike setLength, it must not zero the bytes it brings
    // into the length.
    ASSERT_TRUE(buffer.setWrittenLength(300));
    EXPECT_EQ(buffer.length(), 300u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + 300),
              std::vector<uint8_t>(300, 'x'));
    // Past the capacity the length stays as it was.
    EXPECT_FALSE(buffer.setWrittenLength(513));
    EXPECT_EQ(buffer.length(), 300u);
    // The limit is inclusive: a length equal to the capacity of 512 is accepted.
    ASSERT_TRUE(buffer.setWrittenLength(512));
    EXPECT_EQ(buffer.length(), 512u);
}

TEST(ZqBuffer, appendsDoubleFromTheCurrentCapacityAndZeroTheNewBytes) {
    ZqBuffer buffer;
    std::vector<uint8_t> bytes(1000, 0xAB);
    ASSERT_TRUE(buffer.append(bytes.data(), 10));
    EXPECT_EQ(buffer.capacity(), 256u);
    // The total of 300 no longer fits in 256, so the capacity doubles to 512; the next append
    // brings the total to 1000 and the capacity to 1024.
    ASSERT_TRUE(buffer.append(bytes.data(), 290));
    EXPECT_EQ(buffer.capacity(), 512u);
    EXPECT_TRUE(allZero(buffer.data(), 300, 512));
    ASSERT_TRUE(buffer.append(bytes.data(), 700));
    EXPECT_EQ(buffer.capacity(), 1024u);
    EXPECT_EQ(buffer.length(), 1000u);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), 1000), 0);
    EXPECT_TRUE(allZero(buffer.data(), 1000, 1024));
}

TEST(ZqBuffer, appendRefusesNullAndTakesNothingWithoutAllocating) {
    ZqBuffer buffer;
    // A null source is refused even for zero bytes, while a valid pointer with zero bytes succeeds
    // and leaves the buffer without a block.
    EXPECT_FALSE(buffer.append(nullptr, 0));
    EXPECT_FALSE(buffer.append(nullptr, 4));
    const char byte = 'x';
    EXPECT_TRUE(buffer.append(&byte, 0));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(ZqBuffer, growthThatCannotBeHadLeavesTheBufferAsItWas) {
    ZqBuffer buffer(kZqBufferGrowKibibytes);
    ASSERT_TRUE(buffer.append("abc", 3));
    // Rounding this size up to the next KiB would give 2^64, which does not fit in 64 bits.
    EXPECT_FALSE(buffer.reserve(std::numeric_limits<uint64_t>::max()));
    EXPECT_FALSE(buffer.setLength(std::numeric_limits<uint64_t>::max()));
    // Added to the length of 3, this count would wrap round to 2 and seem to fit in the 1024
    // bytes. The refusal must also come before the source is read, since "d" has only two bytes.
    EXPECT_FALSE(buffer.append("d", std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(buffer.length(), 3u);
    EXPECT_EQ(buffer.capacity(), 1024u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abc", 3), 0);
}

TEST(ZqBuffer, appendOfItsOwnBytesSurvivesTheMove) {
    ZqBuffer buffer(kZqBufferGrowExact);
    ASSERT_TRUE(buffer.append("0123456789", 10));
    // Exact growth leaves no spare room, so going from 10 to 18 bytes needs a larger block while
    // the source still points into the present one. The bytes "23456789" have to be copied before
    // that block is released.
    ASSERT_TRUE(buffer.append(buffer.data() + 2, 8));
    ASSERT_EQ(buffer.length(), 18u);
    EXPECT_EQ(std::memcmp(buffer.data(), "012345678923456789", 18), 0);
}

TEST(ZqBuffer, setLengthZeroFillsGrowthAndShrinksOnlyTheLength) {
    ZqBuffer buffer;
    std::vector<uint8_t> bytes(20, 0x5A);
    ASSERT_TRUE(buffer.append(bytes.data(), 10));
    ASSERT_TRUE(buffer.setLength(20));
    EXPECT_TRUE(allZero(buffer.data(), 10, 20));
    // Marks all 20 bytes as nonzero, so that the checks below can tell kept bytes from zeroed
    // ones.
    std::memset(buffer.data(), 0x5A, 20);
    ASSERT_TRUE(buffer.setLength(5));
    EXPECT_EQ(buffer.length(), 5u);
    EXPECT_EQ(buffer.capacity(), 256u);
    EXPECT_EQ(std::memcmp(buffer.data() + 5, bytes.data(), 15), 0);
    // Growing again zero-fills what the shrink left behind.
    ASSERT_TRUE(buffer.setLength(8));
    EXPECT_TRUE(allZero(buffer.data(), 5, 8));
}

TEST(ZqBuffer, allocateEmptiesIntoOneZeroBlock) {
    ZqBuffer buffer(kZqBufferGrowDoubling, 64);
    std::vector<uint8_t> bytes(100, 0xFF);
    ASSERT_TRUE(buffer.append(bytes.data(), 100));
    // The 100 bytes had doubled the block from 64 to 128. allocate drops them and goes back to a
    // single block of the configured size.
    ASSERT_TRUE(buffer.allocate());
    EXPECT_EQ(buffer.capacity(), 64u);
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_TRUE(allZero(buffer.data(), 0, 64));
}

TEST(ZqBuffer, copiesTakeTheWholeCapacityAndAreIndependent) {
    ZqBuffer source(kZqBufferGrowKibibytes, 16);
    ASSERT_TRUE(source.append("hello", 5));
    ZqBuffer copy(kZqBufferGrowDoubling, 1);
    // The growth mode and block size given to the copy are replaced by those of the source, along
    // with its bytes and capacity.
    copy.assign(source);
    EXPECT_EQ(copy.capacity(), 1024u);
    EXPECT_EQ(copy.length(), 5u);
    EXPECT_EQ(copy.growthMode(), kZqBufferGrowKibibytes);
    EXPECT_EQ(copy.blockSize(), 16u);
    EXPECT_FALSE(copy.isForeignMemory());
    copy.data()[0] = 'j';
    EXPECT_EQ(source.data()[0], 'h');
    // Assigning a buffer to itself must not release the bytes it is about to copy.
    copy.assign(copy);
    EXPECT_EQ(copy.data()[0], 'j');

    ZqBuffer constructed(source);
    EXPECT_EQ(std::memcmp(constructed.data(), "hello", 5), 0);
    ZqBuffer empty;
    // Assigning a buffer that never allocated also takes away the block held before.
    constructed = empty;
    EXPECT_EQ(constructed.data(), nullptr);
    EXPECT_EQ(constructed.length(), 0u);
}
