#include "ComputeCrc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(ComputeCrc32, givesTheCheckValueAndZeroForNoBytes) {
    EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(ComputeCrc32("", 0), 0u);
    EXPECT_EQ(ComputeCrc32(nullptr, 0), 0u);
}

// Every length from 0 to 4096 at a random start offset: the folded blocks, the sixteen-byte loop,
// their byte tails and unaligned starts all meet zlib's crc32 on the same bytes.
TEST(ComputeCrc32, equalsZlibForEveryLengthAndOffset) {
    std::mt19937 random(20261214);
    std::vector<uint8_t> bytes(4096 + 16);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    for (uint32_t length = 0; length <= 4096; ++length) {
        const uint32_t offset = random() % 16;
        const uint8_t* start = bytes.data() + offset;
        const uint32_t expected = static_cast<uint32_t>(crc32(0L, start, length));
        ASSERT_EQ(ComputeCrc32(start, length), expected)
            << "length " << length << ", offset " << offset;
    }
    // Long runs, folded many blocks at a time where the processor can.
    std::vector<uint8_t> image((1u << 20) + 32);
    for (uint8_t& byte : image) {
        byte = static_cast<uint8_t>(random());
    }
    for (const uint32_t length : {65536u + 5u, (1u << 20) + 7u}) {
        const uint8_t* start = image.data() + 3;
        ASSERT_EQ(ComputeCrc32(start, length), static_cast<uint32_t>(crc32(0L, start, length)))
            << "length " << length;
    }
}

// A checksum continued piece by piece, at every split point, equals the one over all the bytes.
TEST(ComputeCrc32, continuesARunningValueAcrossSplits) {
    std::vector<uint8_t> bytes(300);
    for (uint32_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<uint8_t>(index * 37 + 11);
    }
    const uint32_t whole = static_cast<uint32_t>(crc32(0L, bytes.data(), bytes.size()));
    for (uint32_t split = 0; split <= bytes.size(); ++split) {
        const uint32_t first = ComputeCrc32(bytes.data(), split);
        ASSERT_EQ(ComputeCrc32(bytes.data() + split, bytes.size() - split, first), whole)
            << "split at " << split;
    }
}

}  // namespace
