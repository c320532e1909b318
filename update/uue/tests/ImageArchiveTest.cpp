/*
 * Exercises reading and writing of image archives against byte strings built by hand, so a change
 * in the layout shows up even if reader and writer change together. Bytes appends fields in host
 * order, and the tests feed the result to an in-memory stream and compare the decoded nodes, the
 * rewritten bytes or the error text. SampleArchive supplies the one archive that is written in
 * both byte orders and read back. ReadError turns a refusal into its message, so the damaged
 * archives can be checked from one table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ImageArchive.h"
#include "UUEExceptions.h"

using namespace ZqUUE;

namespace {

// Little builder of host-order archive bytes, typed field by field from the archive layout.
struct Bytes {
    std::vector<uint8_t> b;
    // memcpy keeps the byte order of the host: on a little-endian machine u32(2) appends 02 00 00
    // 00. Returning *this lets a whole header be chained in layout order.
    Bytes& u32(uint32_t v) {
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
        return *this;
    }
    Bytes& raw(std::vector<uint8_t> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& magic() { return raw({'A', 'I', 'q', 'Z'}); }
    // Image header of a version-2 archive without map entries.
    Bytes& image2(uint32_t id, uint32_t wordSize, uint32_t wordCount) {
        // Nine words: the fourth and fifth are word size and word count, and the last two zeros
        // are the flags and the map count. With no map entries, the data bytes have to follow
        // directly.
        return u32(id).u32(1).u32(0).u32(wordSize).u32(wordCount).u32(0).u32(0).u32(0).u32(0);
    }
};

ImageArchive SampleArchive() {
    ImageArchive archive;
    auto node = std::make_unique<ImageArchive::Node>();
    node->nodeId = 0x11223344;
    node->nodeAddress = 0x42;
    auto image = std::make_unique<ImageArchive::Image>();
    // Word size 2 and word count 3 call for exactly the six data bytes set below. Key 3 is listed
    // before key 1 so that the order of the written map can be told apart from the order given
    // here.
    image->info = {7, 0x01020304, 9, 2, 3, 5, 6, 0x80, {{3, 30}, {1, 10}}};
    image->data = {0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2};
    node->images.push_back(std::move(image));
    auto image4 = std::make_unique<ImageArchive::Image>();
    image4->info = {8, 1, 0, 4, 1, 0, 0, 0, {}};
    image4->data = {1, 2, 3, 4};
    node->images.push_back(std::move(image4));
    archive.nodes.push_back(std::move(node));
    return archive;
}

// An archive that is accepted gives an empty string, which differs from every message in the
// table, so a refusal that fails to happen is noticed too.
std::string ReadError(const std::vector<uint8_t>& bytes) {
    ImageArchive archive;
    MemoryInStream in(bytes.data(), bytes.size());
    try {
        archive.Read(in);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ImageArchiveTest, roundTripsInHostAndBigEndianOrder) {
    ImageArchive source = SampleArchive();
    MemoryOutStream host;
    source.Write(host);
    PlatformMemoryOutStream big;
    source.Write(big);

    const auto& h = host.bytes();
    const auto& b = big.bytes();
    ASSERT_EQ(h.size(), b.size());
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "AIqZ");
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ZqIA");

    // Header fields are reversed 4-byte words; the first image's data are 2-byte words, reversed
    // pairwise; the second image's data is one reversed 4-byte word.
    const size_t firstData = 4 * 3 + 4 * 3 + 4 * 9 + 2 * 8;  // archive, node, image header, map
    // firstData is 12 + 12 + 36 + 16 = 76, so 19 fields are compared. Map keys and values count as
    // separate 4-byte fields and are reversed one by one, not as 8-byte pairs.
    for (size_t i = 0; i < firstData; i += 4) {
        std::vector<uint8_t> field(h.begin() + i, h.begin() + i + 4);
        std::reverse(field.begin(), field.end());
        EXPECT_EQ(field, std::vector<uint8_t>(b.begin() + i, b.begin() + i + 4)) << "field at " << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + firstData, b.begin() + firstData + 6),
              (std::vector<uint8_t>{0xA2, 0xA1, 0xB2, 0xB1, 0xC2, 0xC1}));
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{4, 3, 2, 1}));
    // Map entries go out in ascending key order.
    EXPECT_EQ(h[4 * 3 + 4 * 3 + 4 * 9], 1);

    // Each buffer goes through the stream of its own order, and both must decode to the same
    // values: byte order is a matter of the stream, not of ImageArchive.
    for (bool bigEndian : {false, true}) {
        ImageArchive back;
        if (bigEndian) {
            PlatformMemoryInStream in(b.data(), b.size());
            back.Read(in);
        } else {
            MemoryInStream in(h.data(), h.size());
            back.Read(in);
        }
        ASSERT_EQ(back.nodes.size(), 1u);
        const auto& node = *back.nodes[0];
        EXPECT_EQ(node.nodeId, 0x11223344u);
        EXPECT_EQ(node.nodeAddress, 0x42u);
        ASSERT_EQ(node.images.size(), 2u);
        const auto& image = *node.images[0];
        EXPECT_EQ(image.info.version, 0x01020304u);
        EXPECT_EQ(image.info.flags, 0x80u);
        EXPECT_EQ(image.info.map, (std::map<uint32_t, uint32_t>{{1, 10}, {3, 30}}));
        // Word size 2 and word count 3 carry 6 data bytes.
        EXPECT_EQ(image.data, (std::vector<uint8_t>{0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2}));
        EXPECT_EQ(node.images[1]->data, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(ImageArchiveTest, versionOneIsReadAndWrittenBackAsVersionTwo) {
    // Version 1: an image has no flags and no map.
    Bytes v1;
    v1.magic().u32(1).u32(1).u32(5).u32(6).u32(1);
    // Seven header words precede the two data bytes here, where version 2 has nine.
    v1.u32(3).u32(4).u32(0).u32(1).u32(2).u32(0).u32(0).raw({0xEE, 0xFF});
    ImageArchive archive;
    MemoryInStream in(v1.b.data(), v1.b.size());
    archive.Read(in);
    ASSERT_EQ(archive.nodes.at(0)->images.size(), 1u);
    EXPECT_EQ(archive.nodes[0]->images[0]->data, (std::vector<uint8_t>{0xEE, 0xFF}));

    MemoryOutStream out;
    archive.Write(out);
    Bytes v2;
    v2.magic().u32(2).u32(1).u32(5).u32(6).u32(1);
    // The two added zeros are the flags and the map count. They stand before the data, so 54 bytes
    // read become 62 bytes written.
    v2.u32(3).u32(4).u32(0).u32(1).u32(2).u32(0).u32(0).u32(0).u32(0).raw({0xEE, 0xFF});
    EXPECT_EQ(out.bytes(), v2.b);
}

TEST(ImageArchiveTest, duplicateMapKeyKeepsTheLaterValue) {
    Bytes a;
    a.magic().u32(2).u32(1).u32(0).u32(0).u32(1);
    // The map count 2 is followed by the pairs (9, 100) and (9, 200). Word count 0 means that no
    // data bytes come after them.
    a.u32(1).u32(1).u32(0).u32(1).u32(0).u32(0).u32(0).u32(0).u32(2).u32(9).u32(100).u32(9).u32(200);
    ImageArchive archive;
    MemoryInStream in(a.b.data(), a.b.size());
    archive.Read(in);
    EXPECT_EQ(archive.nodes.at(0)->images.at(0)->info.map, (std::map<uint32_t, uint32_t>{{9, 200}}));
}

TEST(ImageArchiveTest, refusesDamagedArchivesBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The lambda returns Bytes by value, so the chained temporary is copied before it dies and
    // each case extends its own buffer.
    auto archive = [] { return Bytes().magic().u32(2); };
    auto oneNode = [&] { return archive().u32(1).u32(0).u32(0).u32(1); };
    // Several cases isolate one check. Word sizes 3 and 8 come with all the data they announce, so
    // only the size itself can be refused. 4 * 0x40000001 is 2^32 + 4 and would wrap to 4 in 32
    // bits, just as 0x20000000 map entries of 8 bytes would wrap to 0. The version 3 case has an
    // absurd node count as well, and its message shows that the version is judged first.
    Case cases[] = {
        {"wrong magic", Bytes().raw({'Z', 'q', 'I', 'A'}).u32(2).u32(0), "Invalid file format!"},
        {"version 3 before any node", Bytes().magic().u32(3).u32(0xFFFFFFFF), "Invalid file format version!"},
        {"cut inside the header", Bytes().magic().raw({2, 0}), "Invalid file format!"},
        {"word size 0", oneNode().image2(1, 0, 0), "Invalid file format!"},
        {"word size 3", oneNode().image2(1, 3, 1).raw({1, 2, 3}), "Invalid file format!"},
        {"word size 8", oneNode().image2(1, 8, 1).u32(0).u32(0), "Invalid file format!"},
        {"size above 2^32", oneNode().image2(1, 4, 0x40000001), "Invalid file format!"},
        {"node count beyond the bytes", archive().u32(0x10000000), "Invalid file format!"},
        {"image count beyond the bytes", archive().u32(1).u32(0).u32(0).u32(0xFFFFFFFF), "Invalid file format!"},
        {"map count beyond the bytes",
         oneNode().u32(1).u32(1).u32(0).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0x20000000), "Invalid file format!"},
        {"data running past the end", oneNode().image2(1, 2, 4).raw({1, 2, 3, 4, 5, 6, 7}), "Invalid file format!"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError(c.bytes.b), c.error) << c.name;
}
