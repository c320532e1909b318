/*
 * Checks a file object that serves reads from a caller's byte array and refuses to change it. The
 * first test takes one object through open, read, write and truncate in a fixed order, since each
 * lastError() check depends on the calls before it. The second builds a new object per table row,
 * so no position carries over.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "ZqMemoryFileStatic.h"

namespace {

const std::array<uint8_t, 4> kBytes{1, 2, 3, 4};

}  // namespace

TEST(ZqMemoryFileStatic, readsForeignBytesAndRefusesEveryChange) {
    std::array<uint8_t, 4> bytes = kBytes;
    ZqMemoryFileStatic file(bytes.data(), bytes.size());

    EXPECT_EQ(file.open(false, true, true), kZqFileNoPermission);
    EXPECT_EQ(file.lastError(), kZqFileNoError);  // a refused open leaves the last error alone
    EXPECT_EQ(file.open(true, false, false), 0);

    uint8_t out[8] = {};
    EXPECT_EQ(file.read(out, sizeof(out)), 4u);
    EXPECT_EQ(file.lastError(), kZqFileNoError);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(file.read(out, sizeof(out)), 0u);

    EXPECT_EQ(file.write(out, 2), 0u);
    EXPECT_EQ(file.lastError(), kZqFileNoPermission);
    EXPECT_FALSE(file.truncate());
    EXPECT_EQ(file.lastError(), kZqFileNoPermission);
    EXPECT_EQ(file.size(), 4);
    EXPECT_EQ(file.lastError(), kZqFileNoError);
    EXPECT_EQ(bytes, kBytes);
}

TEST(ZqMemoryFileStatic, seekClampsToItsBytesAndAnswersThePreviousPosition) {
    struct Case {
        int64_t start;
        int64_t offset;
        uint32_t origin;
        int64_t expected;
    };
    // The INT64_MAX row starts at 2, where a plain signed sum would overflow, yet the position
    // must still land on the end, 4.
    const Case cases[] = {
        {1, 2, ZqSeekCurrent, 3},
        {3, 5, ZqSeekCurrent, 4},
        {3, -9, ZqSeekCurrent, 0},
        {3, 1, ZqSeekStart, 1},
        {0, 99, ZqSeekStart, 4},
        {2, -1, ZqSeekStart, 0},
        {3, 2, 7, 0},  // an unknown origin goes to the very start
        {2, INT64_MAX, ZqSeekCurrent, 4},
        {2, INT64_MIN, ZqSeekCurrent, 0},
    };
    for (const Case& c : cases) {
        ZqMemoryFileStatic file(kBytes.data(), kBytes.size());
        file.seek(c.start, ZqSeekStart);
        // The return value is the old position: row {3, -9} answers 3, then lands on 0 because -6
        // is clamped.
        EXPECT_EQ(file.seek(c.offset, c.origin), c.start) << c.start << " " << c.offset;
        EXPECT_EQ(file.tell(), c.expected) << c.start << " " << c.offset << " " << c.origin;
    }
}
