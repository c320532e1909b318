/*
 * Checks that cutting a string to a byte limit never keeps part of a UTF-8 sequence that the limit
 * splits, and that byte length and character count follow the kept text. One test runs a table of
 * inputs, the other covers a copy of a string and the empty string.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZqString.h"

namespace {

TEST(ZqStringTruncateUTF8, cutsOnSequenceBoundariesWithinTheLimit) {
    const std::string ascii70(70, 'a');
    // The two-byte character fills bytes 62 and 63, counted from 0. A limit of 63 would split it,
    // so 62 bytes stay; a limit of 64 keeps it whole.
    const std::string twoByteAcross = std::string(62, 'a') + "\xC3\xA9" + std::string(6, 'b');
    const struct {
        const char* name;
        std::string text;
        uint32_t limit;
        std::string kept;
        // Malformed text has its own counts: "\x80x" gives 0 although x follows, while the lone
        // lead byte kept in "ab\xE2" counts as one, giving 3.
        uint32_t characters;
    } cases[] = {
        {"63 of 70 bytes", ascii70, 63, std::string(63, 'a'), 63},
        {"two-byte character across the limit", twoByteAcross, 63, std::string(62, 'a'), 62},
        {"two-byte character ending at the limit", twoByteAcross, 64,
         std::string(62, 'a') + "\xC3\xA9", 63},
        {"three-byte sequence", "ab\xE2\x82\xAC", 4, "ab", 2},
        {"three-byte sequence fits", "ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC", 3},
        {"four-byte sequence", "a\xF0\x9F\x8E\xB8z", 4, "a", 1},
        {"four-byte sequence fits", "a\xF0\x9F\x8E\xB8z", 5, "a\xF0\x9F\x8E\xB8", 2},
        {"leading continuation byte", "\x80xyz", 2, "\x80x", 0},
        {"lead byte whose tail is missing", "ab\xE2", 3, "ab", 2},
        {"lead byte whose tail is missing, room left", "ab\xE2", 10, "ab\xE2", 3},
        {"shorter than the limit", "short", 63, "short", 5},
        {"limit 0", "abc", 0, "", 0},
    };
    for (const auto& c : cases) {
        ZqString text(c.text.c_str());
        // The tail is checked even when the text is exactly as long as the limit: "ab\xE2" with
        // limit 3 loses its last byte, with limit 10 it stays.
        text.truncateUTF8(c.limit);
        EXPECT_EQ(std::string(text.text()), c.kept) << c.name;
        EXPECT_EQ(text.length(), c.kept.size()) << c.name;
        EXPECT_EQ(text.charCount(), c.characters) << c.name;
    }
}

TEST(ZqStringTruncateUTF8, leavesSharedCopiesAndEmptyStringsAlone) {
    const ZqString original("0123456789");
    ZqString copy(original);
    copy.truncateUTF8(4);
    EXPECT_STREQ(copy.text(), "0123");
    EXPECT_STREQ(original.text(), "0123456789");
    EXPECT_EQ(original.length(), 10u);
    ZqString empty;
    empty.truncateUTF8(3);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.charCount(), 0u);
}

}  // namespace
