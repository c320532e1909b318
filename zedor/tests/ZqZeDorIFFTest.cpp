/*
 * Checks the writer and the reader of RIFF-style chunk files, in which a four-character identifier
 * and a 32-bit size stand before the data. The writer tests build the expected bytes by hand and
 * compare them with a file in memory. The reader tests walk the tree from sampleTree, and the
 * positions they expect are worked out from its sizes. Reader and file share one position, so
 * file.tell() shows where an operation left the reader. A container has to be entered with descend
 * or descendInto before its children can be walked, and ascend leaves it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqMemoryFile.h"
#include "ZqMemoryFileStatic.h"
#include "ZqZeDorIFFReader.h"
#include "ZqZeDorIFFWriter.h"
#include "ZqZeDorResult.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const ZqMemoryFile& file) {
    return Bytes(file.data(), file.data() + file.length());
}

void add(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Lowest byte first: 14 becomes 0E 00 00 00, whatever the byte order of the machine.
void addLE(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void addBE(Bytes& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The first character lands in the top byte, so "RIFF" is 0x52494646; idText takes the value apart
// in the same order.
constexpr uint32_t kRIFF = ZqZeDorFourCC("RIFF");
constexpr uint32_t kWAVE = ZqZeDorFourCC("WAVE");
constexpr uint32_t kLIST = ZqZeDorFourCC("LIST");
constexpr uint32_t kINFO = ZqZeDorFourCC("INFO");

TEST(ZqZeDorIFFWriter, sizesFollowTheByteOrderFlagAndIdentifiersDoNot) {
    for (const bool bigEndian : {false, true}) {
        ZqMemoryFile file;
        ZqZeDorIFFWriter writer(&file, bigEndian ? kIFFBigEndianSizes : kIFFLittleEndianSizes);
        ASSERT_EQ(writer.beginContainer(kRIFF, kWAVE), 0);
        ASSERT_EQ(writer.writeChunk(ZqZeDorFourCC("abcd"), "xy", 2), 0);
        ASSERT_EQ(writer.endContainer(), 0);

        Bytes expected;
        add(expected, "RIFF");
        // The size counts what follows the size field: 4 bytes of form type, an 8-byte chunk
        // header and 2 bytes of data make 14. With the container's own 8-byte header the file is
        // 22 bytes long.
        bigEndian ? addBE(expected, 14) : addLE(expected, 14);
        add(expected, "WAVEabcd");
        bigEndian ? addBE(expected, 2) : addLE(expected, 2);
        add(expected, "xy");
        EXPECT_EQ(bytesOf(file), expected) << "big-endian " << bigEndian;
        EXPECT_EQ(file.tell(), 22) << "the position returns to the end after patching";
    }
}

TEST(ZqZeDorIFFWriter, patchesNestedContainerSizesWhenEachEnds) {
    ZqMemoryFile file;
    ZqZeDorIFFWriter writer(&file, kIFFLittleEndianSizes);
    ASSERT_EQ(writer.beginContainer(kRIFF, kWAVE), 0);
    ASSERT_EQ(writer.writeChunk(ZqZeDorFourCC("fmt "), "abc", 3), 0);
    ASSERT_EQ(writer.beginContainer(kLIST, kINFO), 0);
    // The length 4 takes in the literal's terminating zero. The expected bytes below append that
    // zero separately, because a std::string made from a literal stops before it.
    ASSERT_EQ(writer.writeChunk(ZqZeDorFourCC("INAM"), "Cab", 4), 0);
    ASSERT_EQ(writer.endContainer(), 0);
    ASSERT_EQ(writer.endContainer(), 0);

    Bytes expected;
    add(expected, "RIFF");
    addLE(expected, 4 + 11 + 24);  // form type, the odd "fmt " chunk unpadded, the LIST
    add(expected, "WAVEfmt ");
    addLE(expected, 3);
    add(expected, "abcLIST");
    addLE(expected, 16);
    add(expected, "INFOINAM");
    addLE(expected, 4);
    expected.insert(expected.end(), {'C', 'a', 'b', 0});
    EXPECT_EQ(bytesOf(file), expected);
}

// RIFF/WAVE { "aaaa" 3 bytes, "bbbb" 2, "aaaa" 1, LIST/INFO { "cccc" 2, "eeee" claiming 10 },
// "dddd" 4 }: odd sizes back to back, a nested chunk that runs past its container.
Bytes sampleTree() {
    // Counted from the start of the file, the chunks begin at 12, 23, 33, 42 (the LIST) and 74,
    // and the file ends at 86. Inside the LIST, "cccc" begins at 54 and "eeee" at 64.
    Bytes list;
    add(list, "INFOcccc");
    addLE(list, 2);
    add(list, "12eeee");
    // Only 2 bytes follow, so the LIST ends at 74, while the claimed data would reach to 82. That
    // still lies inside the RIFF and the file, so just the bound of the innermost container can
    // catch it.
    addLE(list, 10);
    add(list, "xy");
    Bytes body;
    add(body, "WAVEaaaa");
    addLE(body, 3);
    add(body, "123bbbb");
    addLE(body, 2);
    add(body, "45aaaa");
    addLE(body, 1);
    add(body, "6LIST");
    addLE(body, static_cast<uint32_t>(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    add(body, "dddd");
    addLE(body, 4);
    add(body, "7890");
    Bytes file;
    add(file, "RIFF");
    addLE(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::string idText(uint32_t id) {
    return std::string{static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                       static_cast<char>(id >> 8), static_cast<char>(id)};
}

TEST(ZqZeDorIFFReader, walksOddSizedChunksBackToBack) {
    const Bytes tree = sampleTree();
    ZqMemoryFileStatic file(tree.data(), tree.size());
    ZqZeDorIFFReader reader(&file, kIFFLittleEndianSizes);
    ASSERT_EQ(reader.descendInto(kRIFF, kWAVE), 0);
    EXPECT_EQ(file.tell(), 12);
    std::string seen;
    uint32_t id = 0;
    uint32_t form = 0;
    // peekChunk leaves the position alone and writes 0 to form for a plain chunk, which is why
    // "dddd" after the LIST shows no form type. It fails at the end of the RIFF and so ends the
    // loop.
    while (reader.peekChunk(&id, nullptr, &form) == 0) {
        seen += idText(id) + (form != 0 ? "/" + idText(form) : "") + " ";
        // ASSERT rather than EXPECT, as a skip that failed without moving would repeat the loop
        // forever.
        ASSERT_EQ(reader.skipChunk(), 0);
    }
    EXPECT_EQ(seen, "aaaa bbbb aaaa LIST/INFO dddd ");
}

TEST(ZqZeDorIFFReader, chunkOperationsFollowTheirRules) {
    const Bytes tree = sampleTree();
    const int64_t firstA = 12;
    const int64_t secondA = 12 + 11 + 10;
    const int64_t list = secondA + 9;
    const int64_t listEnd = list + 8 + 4 + 10 + 10;
    struct Case {
        const char* what;
        int32_t (*run)(ZqZeDorIFFReader& reader, IZqFile& file);
        int32_t expected;
        int64_t position;  // after the operation
    };
    const Case cases[] = {
        {"findChunk moves past a matching chunk it starts on",
         [](ZqZeDorIFFReader& r, IZqFile&) { return r.findChunk(ZqZeDorFourCC("aaaa")); }, 0,
         secondA},
        {"findContainer matches identifier and form type",
         [](ZqZeDorIFFReader& r, IZqFile&) { return r.findContainer(kLIST, kINFO); }, 0, list},
        {"findContainer with another form type runs off the end",
         [](ZqZeDorIFFReader& r, IZqFile&) { return r.findContainer(kLIST, kWAVE); },
         kZeDorChunkNotFound, firstA},
        {"a search past the end gives -8400 with the position unchanged",
         [](ZqZeDorIFFReader& r, IZqFile&) { return r.findChunk(ZqZeDorFourCC("zzzz")); },
         kZeDorChunkNotFound, firstA},
        {"a nested chunk running past its container gives -8401",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             r.findContainer(kLIST, kINFO);
             r.descend();
             r.findChunk(ZqZeDorFourCC("eeee"));
             // Large enough for the claimed 10 bytes, so the size of the buffer cannot be what
             // makes the read fail.
             uint8_t buffer[16];
             return r.readChunk(nullptr, nullptr, buffer, sizeof buffer);
         },
         kZeDorChunkOverrun, list + 12 + 10},
        {"ascend with skip leaves the position at the next sibling",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             r.findContainer(kLIST, kINFO);
             r.descend();
             r.findChunk(ZqZeDorFourCC("eeee"));
             // The skip goes by the LIST's own size, to 74, and not by the claim of "eeee", which
             // would end at 82.
             const int32_t result = r.ascend(true);
             uint32_t id = 0;
             r.peekChunk(&id, nullptr, nullptr);
             return result == 0 && id == ZqZeDorFourCC("dddd") ? 0 : -1;
         },
         0, listEnd},
        {"ascend without skip returns to the container's header",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             r.findContainer(kLIST, kINFO);
             r.descend();
             return r.ascend(false);
         },
         0, list},
        {"readChunk into a small buffer gives -2 and does not move",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             uint8_t buffer[2];
             uint32_t size = 0;
             const int32_t result = r.readChunk(nullptr, &size, buffer, sizeof buffer);
             // The chunk's size is reported even though the read is refused, so a caller can learn
             // how much room it needs.
             return size == 3 ? result : -1;
         },
         kZeDorBufferTooSmall, firstA},
        {"readChunk of a fitting chunk moves past its data",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             uint8_t buffer[3];
             uint32_t id = 0;
             const int32_t result = r.readChunk(&id, nullptr, buffer, sizeof buffer);
             return id == ZqZeDorFourCC("aaaa") && buffer[2] == '3' ? result : -1;
         },
         0, firstA + 11},
        {"readExpectedChunk of another identifier gives -8400",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             uint8_t buffer[3];
             return r.readExpectedChunk(ZqZeDorFourCC("bbbb"), buffer, 3);
         },
         kZeDorChunkNotFound, firstA},
        {"readExpectedChunk of another size gives -2",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             // Four bytes would hold the three of "aaaa", but the call wants the exact size.
             uint8_t buffer[4];
             return r.readExpectedChunk(ZqZeDorFourCC("aaaa"), buffer, 4);
         },
         kZeDorBufferTooSmall, firstA},
        {"descend onto a plain chunk gives -405",
         [](ZqZeDorIFFReader& r, IZqFile&) { return r.descend(); }, kZqFileReadFailed, firstA},
        {"descendInto another form type gives -8400",
         [](ZqZeDorIFFReader& r, IZqFile& f) {
             r.findContainer(kLIST, kINFO);
             const int32_t result = r.descendInto(kLIST, kWAVE);
             return f.tell() == r.tell() ? result : -1;
         },
         kZeDorChunkNotFound, list},
        {"a plain read past the container gives -8401",
         [](ZqZeDorIFFReader& r, IZqFile&) {
             // 74 bytes remain in the RIFF and as many in the file, so the result shows that the
             // container's bound is tested before the file's end.
             std::vector<uint8_t> buffer(200);
             return r.read(buffer.data(), buffer.size());
         },
         kZeDorChunkOverrun, firstA},
    };
    for (const Case& c : cases) {
        // A new file and reader for each case keep open containers and positions from carrying
        // over.
        ZqMemoryFileStatic file(tree.data(), tree.size());
        ZqZeDorIFFReader reader(&file, kIFFLittleEndianSizes);
        ASSERT_EQ(reader.descendInto(kRIFF, kWAVE), 0);
        EXPECT_EQ(c.run(reader, file), c.expected) << c.what;
        EXPECT_EQ(file.tell(), c.position) << c.what;
    }
}

TEST(ZqZeDorIFFReader, ascendWithNothingOpenAndReadsPastTheFileFail) {
    const Bytes tree = sampleTree();
    ZqMemoryFileStatic file(tree.data(), tree.size() - 2);  // the last chunk cut short
    ZqZeDorIFFReader reader(&file, kIFFLittleEndianSizes);
    EXPECT_EQ(reader.ascend(false), kZqFileReadFailed);
    // Without an open container only the file's end limits a read, and reaching it is an
    // error even though a memory file names none.
    file.seek(static_cast<int64_t>(tree.size()) - 10, ZqSeekStart);
    // The seek went to 76 and the file has 84 bytes, so only 8 of the 16 asked for are there.
    uint8_t buffer[16];
    EXPECT_EQ(reader.read(buffer, sizeof buffer), kZqFileReadFailed);
    // Inside the RIFF, whose size now claims two bytes more than the file holds.
    file.seek(0, ZqSeekStart);
    ASSERT_EQ(reader.descendInto(kRIFF, kWAVE), 0);
    ASSERT_EQ(reader.findChunk(ZqZeDorFourCC("dddd")), 0);
    const int64_t position = file.tell();
    // "dddd" at 74 claims 4 bytes, which fit the RIFF's bound at 86. The file stops at 84, so the
    // read itself fails and the position goes back to the chunk's header.
    EXPECT_EQ(reader.readChunk(nullptr, nullptr, buffer, sizeof buffer), kZqFileReadFailed);
    EXPECT_EQ(file.tell(), position);
}

TEST(ZqZeDorIFFReader, isContainerOfTypeChecksIdentifierAndFormAndRewinds) {
    const Bytes tree = sampleTree();
    ZqMemoryFileStatic file(tree.data(), tree.size());
    // Starting at 20 shows that the check reads from the start of the file and not from the
    // current position.
    file.seek(20, ZqSeekStart);
    EXPECT_TRUE(ZqZeDorIFFReader::isContainerOfType(&file, kRIFF, kWAVE));
    EXPECT_EQ(file.tell(), 0);
    EXPECT_FALSE(ZqZeDorIFFReader::isContainerOfType(&file, kRIFF, kINFO));
    EXPECT_FALSE(ZqZeDorIFFReader::isContainerOfType(&file, ZqZeDorFourCC("FORM"), kWAVE));
    // One byte less than the 12 that the header and the form type take.
    ZqMemoryFileStatic shortFile(tree.data(), 11);
    EXPECT_FALSE(ZqZeDorIFFReader::isContainerOfType(&shortFile, kRIFF, kWAVE));
}

}  // namespace
