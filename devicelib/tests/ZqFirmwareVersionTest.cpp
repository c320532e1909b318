#include <gtest/gtest.h>

#include <string>

#include "ZqFirmwareVersion.h"

namespace {

struct ParseCase {
    const char* text;
    uint32_t packed;
};

TEST(ZqFirmwareVersionTest, parsesDisplayTexts) {
    const ParseCase cases[] = {
        {"1.31.0j", 0x0131006A},
        {"1.31.0J", 0x0131006A},  // upper-case letters are lowered
        {"1.3", 0x01030000},      // missing parts count as 0
        {"", 0},
        {"x", 0},
        {"2.0.1!", 0x02000100},  // a character that is not a letter is dropped
        {"1.31.255z", 0x0131FF7A},
        {"1.31.300", 0x01312C00},  // the build is cut to 8 bits
        {"3.05.7", 0x03050700},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZqParseFirmwareVersion(ZqString(c.text)), c.packed) << c.text;
    }
    EXPECT_EQ(ZqParseFirmwareVersion(ZqString()), 0u);
}

TEST(ZqFirmwareVersionTest, oversizedMinorNeverSpillsIntoMajor) {
    // 1.160 has no two-digit form; whatever it packs to, the major number must stay 1.
    EXPECT_EQ(ZqParseFirmwareVersion(ZqString("1.160.0")) >> 24, 1u);
    EXPECT_EQ(ZqParseFirmwareVersion(ZqString("7.-5.0")) >> 24, 7u);
    // Numbers too large for an int saturate rather than overflow.
    EXPECT_EQ(ZqParseFirmwareVersion(ZqString("1.31.99999999999999999999")) & 0xFFFF00FF,
              0x01310000u);
}

TEST(ZqFirmwareVersionTest, printsDisplayForm) {
    const ParseCase cases[] = {
        {"1.31.0j", 0x0131006A}, {"1.31.6", 0x01310600},
        {"1.31", 0x01310000},    {"0.00", 0},
        {"2.00", 0x02000001},    {"1.31.255z", 0x0131FF7A},
        {"1.03", 0x01030000},    {"12.34.1a", 0x0C340161},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ZqFirmwareVersionToString(c.packed).text(), c.text) << std::hex << c.packed;
    }
}

TEST(ZqFirmwareVersionTest, packsLetterOnlyWhenItIsALetter) {
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0, 'j'), 0x0131006Au);
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0, 'J'), 0x0131006Au);
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0, '%'), 0x01310000u);
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0, 0), 0x01310000u);
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0, 0x100 + 'j'), 0x0131006Au);  // modulo 256
    EXPECT_EQ(ZqPackFirmwareVersion(1, 3, 1, 0x1FF, 0), 0x0131FF00u);        // build cut
}

TEST(ZqFirmwareVersionTest, ordersNumerically) {
    // Major, then minor, then build, then letter; no letter sorts before 'a'.
    const char* ascending[] = {"0.00",   "1.03",    "1.31", "1.31.0a", "1.31.0j",
                               "1.31.1", "1.31.1a", "1.32", "2.00"};
    for (size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_LT(ZqParseFirmwareVersion(ZqString(ascending[i - 1])),
                  ZqParseFirmwareVersion(ZqString(ascending[i])))
            << ascending[i - 1] << " < " << ascending[i];
    }
    // The round trip through the display form keeps the value.
    for (const char* text : ascending) {
        const uint32_t packed = ZqParseFirmwareVersion(ZqString(text));
        EXPECT_EQ(ZqParseFirmwareVersion(ZqFirmwareVersionToString(packed)), packed) << text;
    }
}

TEST(ZqFirmwareVersionTest, showsDeviceVersionTexts) {
    const struct {
        const char* deviceText;
        const char* display;
    } cases[] = {
        {"1.2.3.4.5", "1.23.45"}, {"1.2.3.4.0", "1.23.4"},    {"1.2.3.0.0", "1.23"},
        {"1.2.3.4.j", "1.23.4j"}, {"1.2.3.4.", "1.23.4"},     {"1.2.3.4", "Unknown"},
        {"", "Unknown"},          {"1.2.3.4.5.6", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ZqFirmwareVersionTextToDisplay(c.deviceText).text(), c.display)
            << c.deviceText;
    }
    EXPECT_STREQ(ZqFirmwareVersionTextToDisplay(nullptr).text(), "Unknown");
}

}  // namespace
