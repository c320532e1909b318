/*
 * Compares calcCrc32 with zlib's crc32 on pseudo-random buffers and with known check values, then
 * runs it with two polynomials from four threads at once.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

#include "Crc32.h"

TEST(Crc32, equalsZlibOnRandomDataOfEveryShape) {
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 random(3);
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{256}, size_t{4097},
                     size_t{65536 + 13}}) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        EXPECT_EQ(calcCrc32(bytes.data(), n, kCrc32Polynomial),
                  crc32(0L, bytes.data(), static_cast<uInt>(n)))
            << n;
    }
    EXPECT_EQ(calcCrc32("123456789", 9, kCrc32Polynomial), 0xCBF43926u);
    // Zero bytes give 0, because the start value and the final inversion of CRC-32 cancel out.
    EXPECT_EQ(calcCrc32("", 0, kCrc32Polynomial), 0u);
}

TEST(Crc32, otherPolynomialsGetTheirOwnTableWithoutDisturbingTheStandardOne) {
    // CRC-32C (Castagnoli) in the same reflected form has the known check value 0xE3069283.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // Each thread alternates the polynomials, so a table overwritten for one would spoil
            // the next result of the other.
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(calcCrc32("123456789", 9, 0x1EDC6F41), 0xE3069283u);
                EXPECT_EQ(calcCrc32("123456789", 9, kCrc32Polynomial), 0xCBF43926u);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}
