/*
 * Reads firmware images from memory and compares result codes, fields and stream positions with
 * known values. A table of small images, each built from the same valid chunks, goes through
 * readImageHeader and readImageDeviceInfo, which may judge the same image differently. A further
 * test drives ZqDevLibIFFReader directly to pin down where the stream stands after each call. The
 * last one takes an image file from the test data through both functions and then through the
 * engine's OpenImageFile, down to the inflated bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FirmwareImageBuilder.h"
#include "ZqDevLibIFFReader.h"
#include "ZqFirmwareImage.h"
#include "ZqGenericUpdateEngine.h"
#include "ZqMemoryFileStatic.h"
#include "ZqUpdateEngineResult.h"
#include "TestPaths.h"

namespace {

using zqtest::Bytes;
using zqtest::chunk;
using zqtest::chunkClaiming;
using zqtest::dinfData;
using zqtest::form;
using zqtest::headData;

// With their 8-byte chunk headers these take 60, 24 and 16 bytes, so the valid image has 12 + 60 +
// 24 + 16 = 112. They must stay above kCases, which copies them during static initialisation in
// order of definition.
const Bytes kHead = chunk("HEAD", headData(0x240000, 0, 8));
const Bytes kDinf = chunk("dinf", dinfData(1, 2, 3, 8));
const Bytes kData = chunk("data", Bytes(8, 0x5A));

// Shortens the image but leaves its claimed sizes alone. Cut at 40, HEAD keeps 20 of its 52 data
// bytes; cut at 84, dinf keeps 4 of its 16.
Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

struct ImageCase {
    const char* name;
    Bytes image;
    // Expected from readImageHeader, which needs only the form and its HEAD: faults in later
    // chunks leave it at 0.
    int32_t headerResult;
    // Expected from readImageDeviceInfo, which does not mind the size of HEAD: "head51" fails for
    // the header but still yields its record.
    int32_t infoResult;
    // Records read before a failure stay in the array: "twoDinfLast" fails because no chunk
    // follows its last dinf, yet both records are there.
    uint32_t records;
};

// Each image is the smallest that shows its fault; the two free functions read it alike.
const ImageCase kCases[] = {
    {"valid", form({kHead, kDinf, kData}), 0, 0, 1},
    {"notForm", form({kHead, kDinf, kData}, "ZqFF", "LIST"), kZqUpdateChunkNotFound,
     kZqUpdateChunkNotFound, 0},
    {"notZqFF", form({kHead, kDinf, kData}, "ZqFG"), kZqUpdateChunkNotFound,
     kZqUpdateChunkNotFound, 0},
    {"firstChunkNotHead", form({kDinf, kHead, kData}), kZqUpdateChunkNotFound,
     kZqUpdateChunkNotFound, 0},
    {"head51", form({chunk("HEAD", headData(0x240000, 0, 8, 51)), kDinf, kData}),
     kZqUpdateBadSize, 0, 1},
    {"noDinf", form({kHead, kData}), 0, kZqUpdateChunkNotFound, 0},
    {"dinf15", form({kHead, chunk("dinf", dinfData(1, 2, 3, 4, 15)), kData}), 0,
     kZqUpdateBadSize, 0},
    {"twoDinfLast", form({kHead, kDinf, kDinf}), 0, kZqUpdatePastContainerEnd, 2},
    // "note" has 3 data bytes and no pad byte: the "dinf" after it starts at the next byte.
    {"oddChunkBeforeDinf", form({kHead, chunk("note", {1, 2, 3}), kDinf, kData}), 0, 0, 1},
    // Cut in the middle of HEAD and of dinf: the memory stream reports no error, the reader
    // reports the short read.
    {"cutInHead", cut(form({kHead, kDinf, kData}), 40), ZqDevLibIFFReader::kShortRead,
     ZqDevLibIFFReader::kShortRead, 0},
    {"cutInDinf", cut(form({kHead, kDinf, kData}), 12 + 60 + 12), 0,
     ZqDevLibIFFReader::kShortRead, 0},
    // The FORM size ends inside the dinf data: the read past the claimed end fails.
    {"formShorterThanChunks", form({kHead, kDinf, kData}, "ZqFF", "FORM", -32), 0,
     kZqUpdatePastContainerEnd, 0},
};

class ImageReadTest : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageReadTest, readsHeaderAndRecordsWithTheExpectedCodes) {
    const ImageCase& test = GetParam();
    const auto size = static_cast<uint32_t>(test.image.size());
    ImageHeader header{};
    EXPECT_EQ(readImageHeader(test.image.data(), size, header), test.headerResult);
    if (test.headerResult == 0) {
        EXPECT_EQ(header.targetDeviceId, 0x240000u);
        EXPECT_EQ(header.inflatedSize, 8u);
    }
    ZqArray<DataInfo> records(8, 8);
    EXPECT_EQ(readImageDeviceInfo(test.image.data(), size, records), test.infoResult);
    EXPECT_EQ(records.count(), test.records);
    // Guards the indexing of an empty array. The values are those of kDinf, all different, so two
    // swapped fields would show.
    if (records.count() > 0) {
        EXPECT_EQ(records[0].type, 1u);
        EXPECT_EQ(records[0].version, 2u);
        EXPECT_EQ(records[0].offset, 3u);
        EXPECT_EQ(records[0].length, 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageReadTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ImageCase>& param) {
                             // googletest needs these names to be unique and made of ASCII
                             // letters, digits and underscores, which binds each new entry of
                             // kCases.
                             return std::string(param.param.name);
                         });

TEST(ZqDevLibIFFReaderTest, failedSearchesReturnToWhereTheyStarted) {
    const Bytes image = form({kHead, chunk("note", {1, 2, 3}), kDinf, kData});
    ZqMemoryFileStatic stream(image.data(), image.size());
    ZqDevLibIFFReader reader(&stream, 1);
    ASSERT_EQ(reader.OpenForm(ZqChunkId("FORM"), ZqChunkId("ZqFF")), 0);
    const int64_t start = stream.tell();
    EXPECT_EQ(reader.FindChunk(ZqChunkId("HEAD")), kZqUpdateChunkNotFound)
        << "the chunk the search stands on is never found";
    EXPECT_EQ(stream.tell(), start);
    EXPECT_EQ(reader.FindChunk(ZqChunkId("zzzz")), kZqUpdateChunkNotFound);
    EXPECT_EQ(stream.tell(), start);
    ASSERT_EQ(reader.FindChunk(ZqChunkId("dinf")), 0);
    // A successful search stops at the chunk's header: 12 for the form, 60 for HEAD and 11 for
    // "note" (8 + 3, no pad byte) make 83.
    EXPECT_EQ(stream.tell(), static_cast<int64_t>(12 + kHead.size() + 11));
    // The chunk holds 16 bytes, so a request for 4 is refused and the stream stays put; the null
    // destination is never to be written.
    EXPECT_EQ(reader.ReadChunk(ZqChunkId("dinf"), nullptr, 4), kZqUpdateBadSize);
    EXPECT_EQ(stream.tell(), static_cast<int64_t>(12 + kHead.size() + 11));
    EXPECT_EQ(reader.EnterContainer(), kZqUpdateNotContainer);
    EXPECT_EQ(reader.LeaveContainer(true), 0);
    EXPECT_EQ(stream.tell(), static_cast<int64_t>(image.size())) << "skipped past the form";
    // The form was the only open container, so there is nothing left to leave.
    EXPECT_EQ(reader.LeaveContainer(false), kZqUpdateNotContainer);
}

// An image written by another program, read field by field.
TEST(ZqFirmwareImageTest, readsAnImageWrittenElsewhere) {
    std::ifstream file(std::string(ENGINES_TESTDATA) + "/foreign_image.zqff", std::ios::binary);
    // The stream iterators keep whitespace bytes, which formatted reading would skip. The extra
    // parentheses keep the line from being parsed as a function declaration.
    const Bytes image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());
    const auto size = static_cast<uint32_t>(image.size());

    ImageHeader header{};
    ASSERT_EQ(readImageHeader(image.data(), size, header), 0);
    EXPECT_EQ(header.word0, 0x01020304u);
    EXPECT_EQ(header.word4, 0x05060708u);
    EXPECT_EQ(header.targetDeviceId, 0x240000u);
    EXPECT_EQ(header.compression, 1u);
    EXPECT_EQ(header.inflatedSize, 1000u);
    EXPECT_EQ(header.bytes20[0], 0x20);
    // Checking the first and last byte of each array shows a shift at either end; the fields run
    // on from 20 to 36, 40 and 52.
    EXPECT_EQ(header.bytes20[15], 0x2F);
    EXPECT_EQ(header.word36, 0x0A0B0C0Du);
    EXPECT_EQ(header.bytes40[0], 0x40);
    EXPECT_EQ(header.bytes40[11], 0x4B);

    ZqArray<DataInfo> records(8, 8);
    ASSERT_EQ(readImageDeviceInfo(image.data(), size, records), 0);
    ASSERT_EQ(records.count(), 1u);
    EXPECT_EQ(records[0].type, 2u);
    EXPECT_EQ(records[0].version, 0x01230045u);
    EXPECT_EQ(records[0].length, 1000u);

    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    ASSERT_EQ(engine.OpenImageFile(image.data(), size, header, data, dataSize), 0);
    ASSERT_EQ(dataSize, 1000u);
    for (uint32_t index = 0; index < dataSize; ++index) {
        // The pattern wraps at 256: index 36 gives 255 and index 37 gives 262, stored as 6.
        ASSERT_EQ(data[index], static_cast<uint8_t>(index * 7 + 3)) << "byte " << index;
    }
    // OpenImageFile hands over an array that its caller has to free.
    delete[] data;
}

}  // namespace
