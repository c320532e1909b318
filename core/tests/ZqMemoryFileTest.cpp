/*
 * Checks a file held in a growable memory buffer, where reads, writes and seeks share one
 * position. Writing moves that position and may lengthen the content, so the tests seek back
 * before they read or overwrite. The cases then cover truncation, a refused write and a buffer
 * shortened from outside.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ZqMemoryFile.h"

namespace {

// The explicit length keeps NUL bytes inside the content, which a plain C string would stop at.
std::string content(const ZqMemoryFile& file) {
    return std::string(reinterpret_cast<const char*>(file.data()), file.length());
}

}  // namespace

TEST(ZqMemoryFile, growsOnWriteAndReadsBackFromItsPosition) {
    ZqMemoryFile file;
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.write("0123456789", 10), 10u);
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(file.seek(0, ZqSeekStart), 10);

    char out[20] = {};
    EXPECT_EQ(file.read(out, sizeof(out)), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(file.read(out, sizeof(out)), 0u);
    EXPECT_EQ(file.lastError(), kZqFileNoError);

    // Overwriting inside the content keeps the size.
    file.seek(2, ZqSeekStart);
    EXPECT_EQ(file.write("abc", 3), 3u);
    EXPECT_EQ(content(file), "01abc56789");

    // A write that runs past the end lengthens the file, and the growth follows the buffer's
    // doubling from its 256-byte block.
    file.seek(8, ZqSeekStart);
    const std::string big(300, 'x');
    EXPECT_EQ(file.write(big.data(), big.size()), 300u);
    EXPECT_EQ(file.size(), 308);
    // The write ends at 8 + 300 = 308, too much for 256 bytes, so one doubling gives 512.
    EXPECT_EQ(file.capacity(), 512u);
    EXPECT_EQ(content(file).substr(0, 9), "01abc567x");
}

TEST(ZqMemoryFile, openTruncatesOnlyWhenWritableAndSeekClamps) {
    ZqMemoryFile file;
    file.write("0123456789", 10);

    EXPECT_EQ(file.open(true, false, true), 0);
    EXPECT_EQ(file.size(), 10);
    EXPECT_EQ(file.tell(), 0);

    file.seek(8, ZqSeekStart);
    EXPECT_EQ(file.seek(5, ZqSeekCurrent), 8);
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(file.seek(-20, ZqSeekCurrent), 10);
    EXPECT_EQ(file.tell(), 0);

    file.seek(4, ZqSeekStart);
    // The cut falls at the current position, so after the seek to 4 the first four bytes stay.
    EXPECT_TRUE(file.truncate());
    EXPECT_EQ(content(file), "0123");

    EXPECT_EQ(file.open(false, false, true), 0);
    EXPECT_EQ(file.size(), 0);
}

TEST(ZqMemoryFile, aWriteThatCannotGrowChangesNothing) {
    ZqMemoryFile file;
    file.write("0123456789", 10);
    // From position 10 the end would wrap round to 5, which looks like it fits. The refusal must
    // come before the copy, as the source holds far fewer bytes than the count says.
    EXPECT_EQ(file.write("x", UINT64_MAX - 4), 0u);  // the end would pass 64 bits
    EXPECT_EQ(file.lastError(), ZqMemoryFile::kCannotGrow);
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(content(file), "0123456789");
}

TEST(ZqMemoryFile, staysInsideItsBytesWhenTheBufferIsShortenedBelowThePosition) {
    ZqMemoryFile file;
    file.write("0123456789", 10);
    ASSERT_TRUE(file.setLength(4));  // through the buffer side, behind the file's back
    char out[8] = {};
    EXPECT_EQ(file.read(out, sizeof(out)), 0u);
    // The position is still 10 although only 4 bytes remain. Bytes 4 to 9 must be filled with
    // zeros and the z lands at index 10, giving a size of 11.
    EXPECT_EQ(file.write("z", 1), 1u);
    EXPECT_EQ(file.size(), 11);
    EXPECT_EQ(content(file), std::string("0123\0\0\0\0\0\0z", 11));
}
