#include <gtest/gtest.h>

#include <vector>

#include "SysExPacking.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PackCase {
    const char* name;
    Bytes data;
    Bytes packed;
};

// Groups as the wire format defines them: the first byte carries the top bits, bit 6 for the
// first data byte down to bit 0 for the seventh, and a short last group is padded with zeros.
const PackCase kPackCases[] = {
    {"single low byte", {0x41}, {0x00, 0x41, 0, 0, 0, 0, 0, 0}},
    {"top bit of first byte", {0x80}, {0x40, 0x00, 0, 0, 0, 0, 0, 0}},
    {"top bit of seventh byte", {0, 0, 0, 0, 0, 0, 0xFF}, {0x01, 0, 0, 0, 0, 0, 0, 0x7F}},
    {"full group of high bytes",
     {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87},
     {0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
    {"second group started by the eighth byte",
     {1, 2, 3, 4, 5, 6, 7, 0xC8},
     {0x00, 1, 2, 3, 4, 5, 6, 7, 0x40, 0x48, 0, 0, 0, 0, 0, 0}},
};

TEST(SysExPacking, packsGroupsWithTopBitsFirstAndZeroPadding) {
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(c.name);
        Bytes out(sysEx7BitPackedLength(static_cast<uint32_t>(c.data.size())), 0xEE);
        const uint32_t written =
            packSysEx7Bit(out.data(), c.data.data(), static_cast<uint32_t>(c.data.size()));
        EXPECT_EQ(written, c.packed.size());
        EXPECT_EQ(out, c.packed);

        Bytes back(written / 8 * 7);
        ASSERT_EQ(unpackSysEx7Bit(back.data(), out.data(), written), back.size());
        back.resize(c.data.size());  // the padding of the last group comes back as zeros
        EXPECT_EQ(back, c.data);
    }
}

// Every length up to a few groups, against the group rule written out byte by byte, so both
// the whole-group words and the padded end are checked at every boundary.
TEST(SysExPacking, packsEveryLengthByTheGroupRule) {
    Bytes data(60);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 97 + 13);
    }
    for (uint32_t length = 0; length <= data.size(); ++length) {
        Bytes expected;
        for (uint32_t start = 0; start < length; start += 7) {
            uint8_t topBits = 0;
            Bytes group;
            for (uint32_t i = 0; i < 7; ++i) {
                const uint8_t byte = start + i < length ? data[start + i] : 0;
                topBits |= static_cast<uint8_t>((byte >> 7) << (6 - i));
                group.push_back(byte & 0x7F);
            }
            expected.push_back(topBits);
            expected.insert(expected.end(), group.begin(), group.end());
        }
        Bytes out(expected.size() + 8, 0xEE);
        EXPECT_EQ(packSysEx7Bit(out.data(), data.data(), length), expected.size()) << length;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(expected.size())),
                  expected)
            << length;
        EXPECT_EQ(out[expected.size()], 0xEE) << "written past the packed length " << length;
    }
}

TEST(SysExPacking, packedLengthIsWholeGroups) {
    const std::pair<uint32_t, uint32_t> lengths[] = {{0, 0},   {1, 8},     {7, 8},     {8, 16},
                                                     {14, 16}, {210, 240}, {211, 248}, {256, 296}};
    for (const auto& [data, packed] : lengths) {
        EXPECT_EQ(sysEx7BitPackedLength(data), packed) << data;
    }
    uint8_t out[8] = {};
    EXPECT_EQ(packSysEx7Bit(out, nullptr, 0), 0u);
}

TEST(SysExPacking, unpackIgnoresPartialGroups) {
    Bytes in(17, 0x11);
    Bytes out(14);
    EXPECT_EQ(unpackSysEx7Bit(out.data(), in.data(), 7), 0u);
    EXPECT_EQ(unpackSysEx7Bit(out.data(), in.data(), 17), 14u);
}

TEST(SysExPacking, roundTripsEveryByteValue) {
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(255 - i);
    }
    Bytes packed(sysEx7BitPackedLength(256));
    packSysEx7Bit(packed.data(), data.data(), 256);
    for (uint8_t byte : packed) {
        ASSERT_LT(byte, 0x80);
    }
    Bytes back(packed.size() / 8 * 7);
    unpackSysEx7Bit(back.data(), packed.data(), static_cast<uint32_t>(packed.size()));
    back.resize(256);
    EXPECT_EQ(back, data);
}

}  // namespace
