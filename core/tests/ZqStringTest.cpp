#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZqCaseFoldTable.h"
#include "ZqString.h"

namespace {

struct CapacityCase {
    uint32_t size;
    uint32_t capacity;
};

TEST(ZqString, emptyStringsReadAsEmptyTextWithOrWithoutBlock) {
    ZqString none;
    ZqString assigned("");
    EXPECT_FALSE(none.hasBlock());
    EXPECT_TRUE(assigned.hasBlock());
    EXPECT_EQ(assigned.capacity(), 32u);
    for (const ZqString* s : {&none, &assigned}) {
        EXPECT_STREQ(s->text(), "");
        EXPECT_EQ(s->length(), 0u);
        EXPECT_EQ(s->charCount(), 0u);
    }
    EXPECT_TRUE(none == assigned);
    EXPECT_TRUE(none == "");

    ZqString copy("text");
    copy.assign(none);
    EXPECT_FALSE(copy.hasBlock());
}

TEST(ZqString, freshBlocksFollowTheCapacityTable) {
    const CapacityCase cases[] = {{0, 32},     {30, 32},     {31, 64},     {63, 128},
                                  {255, 1024}, {1022, 1024}, {1023, 1025}, {5000, 5002}};
    for (const auto& c : cases) {
        const std::string text(c.size, 'x');
        ZqString s(text.c_str());
        EXPECT_EQ(s.capacity(), c.capacity) << "length " << c.size;
        EXPECT_EQ(s.length(), c.size);
        EXPECT_EQ(s.charCount(), c.size);

        const std::vector<uint32_t> codes(c.size, 'x');
        ZqString wide;
        wide.assignUTF32(codes.data(), c.size);
        EXPECT_EQ(wide.capacity(), c.capacity) << "code points " << c.size;
        EXPECT_EQ(wide, s);
    }
}

TEST(ZqString, reserveGrowsByTheNeedTable) {
    // Sharing the block forces a new block whatever the need, so every row is reachable.
    const CapacityCase cases[] = {{15, 16},     {16, 32},       {1023, 1024},
                                  {1024, 2048}, {10239, 11263}, {10240, 20480}};
    for (const auto& c : cases) {
        ZqString original("abc");
        ZqString copy(original);
        EXPECT_TRUE(copy.reserve(c.size - 1));
        EXPECT_EQ(copy.capacity(), c.capacity) << "need " << c.size;
        EXPECT_STREQ(copy.text(), "abc");
        EXPECT_EQ(copy.charCount(), 3u);
        EXPECT_EQ(original.referenceCount(), 1);
        EXPECT_EQ(copy.referenceCount(), 1);
    }

    const CapacityCase withoutBlock[] = {{31, 32}, {32, 64}, {1023, 1024}, {1024, 1025}};
    for (const auto& c : withoutBlock) {
        ZqString s;
        s.reserve(c.size);
        EXPECT_EQ(s.capacity(), c.capacity) << "reserve " << c.size;
        EXPECT_STREQ(s.text(), "");
    }

    ZqString unique("abc");
    const char* before = unique.text();
    unique.reserve(20);
    EXPECT_EQ(unique.text(), before) << "a private block with room is kept";
}

TEST(ZqString, copiesShareUntilOneChanges) {
    ZqString first("hello");
    ZqString second(first);
    EXPECT_EQ(first.referenceCount(), 2);
    EXPECT_EQ(second.text(), first.text());

    const char* firstText = first.text();
    second.append(" world");
    EXPECT_STREQ(first.text(), "hello");
    EXPECT_EQ(first.text(), firstText);
    EXPECT_STREQ(second.text(), "hello world");
    EXPECT_EQ(first.referenceCount(), 1);
    EXPECT_EQ(second.referenceCount(), 1);

    ZqString third = first;
    third.truncate(2);
    EXPECT_STREQ(first.text(), "hello");
    EXPECT_STREQ(third.text(), "he");

    // makeUnique copies even a private block, keeping its capacity.
    ZqString fourth("abc");
    const char* old = fourth.text();
    const uint32_t capacity = fourth.capacity();
    fourth.makeUnique();
    EXPECT_NE(fourth.text(), old);
    EXPECT_EQ(fourth.capacity(), capacity);
    EXPECT_STREQ(fourth.text(), "abc");

    ZqString moved(std::move(fourth));
    EXPECT_STREQ(moved.text(), "abc");
    EXPECT_EQ(moved.referenceCount(), 1);
}

TEST(ZqString, copiesOnOtherThreadsKeepTheirText) {
    const ZqString shared("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 2000; ++i) {
                ZqString copy(shared);
                copy.append("!");
                ZqString again = shared;
                if (copy != "shared text!" || again != "shared text") {
                    ADD_FAILURE() << copy.text();
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared.referenceCount(), 1);
    EXPECT_STREQ(shared.text(), "shared text");
}

TEST(ZqString, countsCharactersUpToTheFirstInvalidLeadByte) {
    struct Case {
        const char* bytes;
        uint32_t length;
        uint32_t chars;
    };
    const Case cases[] = {
        {"a\x80"
         "b",
         3, 1},                      // a stray continuation byte ends the count
        {"\xC3\xA9x", 3, 2},         // two-byte sequence
        {"\xF0\x9F\x98\x80", 4, 1},  // four-byte sequence
        {"a\xE2\x82", 3, 2},         // a sequence cut short by the NUL is one character
        {"\xFE"
         "abc",
         4, 0},                  // 0xFE is never a lead byte
        {"\xC3\xC3\xC3", 3, 2},  // following bytes are taken as they are
        {"abcdefghij\xC3\xA9klmnopqrst\x80uvwxyz", 29, 21},  // long ASCII runs around them
    };
    for (const auto& c : cases) {
        ZqString s(c.bytes);
        EXPECT_EQ(s.length(), c.length) << c.bytes;
        EXPECT_EQ(s.charCount(), c.chars) << c.bytes;
    }
}

TEST(ZqString, encodesAndDecodesEverySequenceLength) {
    struct Case {
        uint32_t code;
        uint32_t length;
        const char* bytes;
    };
    const Case cases[] = {
        {0x41, 1, "A"},
        {0xE9, 2, "\xC3\xA9"},
        {0x20AC, 3, "\xE2\x82\xAC"},
        {0x1F600, 4, "\xF0\x9F\x98\x80"},
        {0x3FFFFFF, 5, "\xFB\xBF\xBF\xBF\xBF"},
        {0x7FFFFFFF, 6, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char buffer[8] = {};
        char* end = ZqUTF8EncodeChar(static_cast<int32_t>(c.code), buffer);
        EXPECT_EQ(end - buffer, static_cast<long>(c.length)) << std::hex << c.code;
        EXPECT_STREQ(buffer, c.bytes) << std::hex << c.code;
        uint32_t length = 99;
        EXPECT_EQ(ZqUTF8DecodeChar(buffer, &length), c.code);
        EXPECT_EQ(length, c.length);
    }

    uint32_t length = 99;
    EXPECT_EQ(ZqUTF8DecodeChar(nullptr, &length), 0u);
    EXPECT_EQ(length, 99u) << "a null position leaves the length alone";
    EXPECT_EQ(ZqUTF8DecodeChar("\x80", &length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ZqUTF8DecodeChar("\xE2\x82", &length), 0x2080u) << "bytes past the NUL read as 0";
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(ZqUTF8EncodeChar(0x41, nullptr), nullptr);

    const uint32_t codes[] = {0x48, 0xE9, 0x1F600, 0, 0x41};
    ZqString s;
    s.assignUTF32(codes, 5);
    EXPECT_STREQ(s.text(), "H\xC3\xA9\xF0\x9F\x98\x80") << "stops at the 0 code point";
    EXPECT_EQ(s.charCount(), 3u);
    s.append(U'\u00E9');
    s.append(char32_t{0});
    EXPECT_STREQ(s.text(), "H\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(ZqString, truncateKeepsWholeCharacters) {
    struct Case {
        const char* bytes;
        uint32_t chars;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"\xC3\xA9x", 1, "\xC3\xA9"},
        {"a\x80"
         "b",
         2, "a"},  // an invalid lead byte counts without advancing
    };
    for (const auto& c : cases) {
        ZqString s(c.bytes);
        s.truncate(c.chars);
        EXPECT_STREQ(s.text(), c.expected) << c.bytes << " to " << c.chars;
        EXPECT_EQ(s.length(), strlen(c.expected));
    }

    ZqString none;
    none.truncate(3);
    EXPECT_TRUE(none.hasBlock());
    EXPECT_STREQ(none.text(), "");
}

TEST(ZqString, compareFoldsLimitsAndStarts) {
    const ZqString upper(
        "\xC3\x84"
        "BC");  // U+00C4 B C
    const ZqString lower(
        "\xC3\xA4"
        "bc");  // U+00E4 b c
    EXPECT_EQ(upper.compare(lower, 0, 0, true), 0);
    EXPECT_EQ(upper.compare(lower, 0, 0, false), -1);
    EXPECT_EQ(lower.compare(upper, 0, 0, false), 1);

    struct Case {
        const char* mine;
        const char* theirs;
        uint32_t limit;
        uint32_t start;
        bool folding;
        int32_t expected;
    };
    const Case cases[] = {
        {"", "a", 0, 0, false, -1},
        {"", "a", 5, 3, false, -1},
        {"", "a", 0x80000000u, 0, false, -1},  // emptiness decides before the limit
        {"a", "", 0, 0, false, 1},
        {"", "", 0, 0, false, 0},
        {"abcdef", "abcxyz", 3, 0, false, 0},
        {"abcdef", "abcxyz", 4, 0, false, -1},
        {"abc", "abcd", 0, 0, false, -1},
        {"abcd", "abc", 0, 0, false, 1},
        {"abcd", "abc", 3, 0, false, 0},
        {"abcd", "zzz", 0x80000000u, 0, false, 0},  // a negative limit answers equal
        {"hello world", "ld", 2, 9, false, 0},      // a two-character suffix
        {"hello world", "lo", 2, 9, false, -1},
        {"abc", "a", 0, 7, false, -1},  // a start past the end has ended
        {"FX100", "fx100", 0, 0, true, 0},
        {"\xE2\x84\xAA", "k", 0, 0, true, 0},             // KELVIN SIGN folds to k
        {"\xC2\xB5", "\xCE\xBC", 0, 0, true, 0},          // MICRO SIGN folds to mu
        {"\xEF\xBC\xBA", "\xEF\xBD\x9A", 0, 0, true, 0},  // full-width Z
        {"\xC3\x84", "\xC3\xA4", 0, 0, false, -1},
        {"a\x80x", "a\x80y", 0, 0, false, 0},  // an invalid lead byte ends the text
        // The sign of the code points' difference as a signed 32-bit value decides: a malformed
        // six-byte form decodes above U+7FFFFFFF and sorts before "a".
        {"\xFD\xFF\xBF\xBF\xBF\xBF", "a", 0, 0, false, -1},
        {"a", "\xFD\xFF\xBF\xBF\xBF\xBF", 0, 0, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZqString(c.mine).compare(c.theirs, c.limit, c.start, c.folding), c.expected)
            << c.mine << " vs " << c.theirs << " limit " << c.limit << " start " << c.start;
    }
}

// The ASCII run is taken eight bytes at a time; texts that differ at every offset, with limits
// and starts around the word boundaries, must order as a character-by-character fold does.
TEST(ZqString, foldingCompareOfASCIIMatchesACharacterWalk) {
    const char alphabet[] = "aAzZ@[`{09_~";
    std::mt19937 random(1812);
    const auto sign = [](int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
    for (int round = 0; round < 3000; ++round) {
        std::string a;
        const size_t size = random() % 40;
        for (size_t i = 0; i < size; ++i) {
            a += alphabet[random() % (sizeof alphabet - 1)];
        }
        std::string b = a.substr(0, random() % (a.size() + 1));
        if (random() % 2 == 0) {
            b += alphabet[random() % (sizeof alphabet - 1)];
        }
        for (char& c : b) {
            if (random() % 3 == 0 && std::isalpha(static_cast<unsigned char>(c))) {
                c = static_cast<char>(c ^ 0x20);
            }
        }
        // Half the rounds compare whole texts, which take the sixteen-byte path.
        const bool whole = random() % 2 == 0;
        const uint32_t start = whole ? 0 : random() % 3;
        const uint32_t limit = whole ? 0 : random() % 12;
        const bool folding = random() % 4 != 0;
        const auto fold = [folding](char c) {
            return folding ? std::tolower(static_cast<unsigned char>(c))
                           : static_cast<unsigned char>(c);
        };
        int expected = 0;
        if (a.empty() || b.empty()) {
            expected = a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
        } else {
            const std::string mine = start < a.size() ? a.substr(start) : std::string();
            for (size_t i = 0;; ++i) {
                if (limit != 0 && i == limit) {
                    break;
                }
                const int x = i < mine.size() ? fold(mine[i]) : 0;
                const int y = i < b.size() ? fold(b[i]) : 0;
                if (x != y || x == 0) {
                    expected = sign(x - y);
                    break;
                }
            }
        }
        EXPECT_EQ(ZqString(a.c_str()).compare(ZqString(b.c_str()), limit, start, folding), expected)
            << a << " / " << b << " limit " << limit << " start " << start;
    }
}

// Whole texts of plain ASCII take a shortcut; a text that only looks like one (a lead byte cut
// off alone at its end counts as one character) must order as the character walk does, which a
// limit beyond both texts forces.
TEST(ZqString, wholeTextCompareMatchesTheWalkAroundNonASCIIEnds) {
    const char* const texts[] = {"abc", "ABC", "abc\xC3", "abd\xC3", "ab\xC3", "abc\xE2\x82",
                                 "abc\x80", "abcd", "", "0123456789abcdefghijklmnopqrstuvwxyZ\xC3",
                                 "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    for (const char* mine : texts) {
        for (const char* theirs : texts) {
            for (const bool folding : {false, true}) {
                const ZqString a(mine);
                const ZqString b(theirs);
                EXPECT_EQ(a.compare(b, 0, 0, folding), a.compare(b, 1000, 0, folding))
                    << mine << " / " << theirs << " folding " << folding;
            }
        }
    }
    EXPECT_TRUE(ZqString("plain text").isPlainASCII());
    EXPECT_TRUE(ZqString("").isPlainASCII());
    EXPECT_FALSE(ZqString("abc\xC3").isPlainASCII());
    EXPECT_FALSE(ZqString("\xC3\xA9").isPlainASCII());
}

TEST(ZqString, caseFoldTableIsSortedAndClosed) {
    EXPECT_EQ(kZqCaseFoldPairCount, 967u);
    EXPECT_EQ(ZqCaseFoldTable[0][0], 0x41u);
    EXPECT_EQ(ZqCaseFoldTable[kZqCaseFoldPairCount - 1][0], 0xFF3Au);
    EXPECT_EQ(ZqCaseFoldTable[kZqCaseFoldPairCount - 1][1], 0xFF5Au);
    EXPECT_EQ(ZqCaseFoldTable[kZqCaseFoldPairCount][0], 0u);
    EXPECT_EQ(ZqCaseFoldTable[kZqCaseFoldPairCount][1], 0u);
    for (unsigned i = 1; i < kZqCaseFoldPairCount; ++i) {
        ASSERT_LT(ZqCaseFoldTable[i - 1][0], ZqCaseFoldTable[i][0]) << i;
    }
    // Every folded pair compares equal, which checks the lookup against every key.
    for (unsigned i = 0; i < kZqCaseFoldPairCount; ++i) {
        uint32_t pair[2] = {ZqCaseFoldTable[i][0], ZqCaseFoldTable[i][1]};
        ZqString key;
        ZqString folded;
        key.assignUTF32(&pair[0], 1);
        folded.assignUTF32(&pair[1], 1);
        ASSERT_EQ(key.compare(folded, 0, 0, true), 0) << std::hex << pair[0];
    }
}

TEST(ZqString, ordersByCodePoints) {
    const std::pair<const char*, const char*> ordered[] = {
        {"", "a"}, {"ab", "abc"}, {"abc", "b"}, {"z", "\xC3\xA9"}, {"B", "a"},
    };
    for (const auto& [low, high] : ordered) {
        EXPECT_TRUE(ZqString(low) < ZqString(high)) << low << " < " << high;
        EXPECT_FALSE(ZqString(high) < ZqString(low)) << high << " < " << low;
    }
    EXPECT_FALSE(ZqString("abc") < ZqString("abc"));
    EXPECT_FALSE(ZqString() < ZqString(""));
}

TEST(ZqString, formatHandlesLongOutputAndEncodingErrors) {
    ZqString s;
    ASSERT_TRUE(s.format("%d-%s", 42, "x"));
    EXPECT_STREQ(s.text(), "42-x");
    EXPECT_EQ(s.capacity(), 32u);

    const std::string big(5000, 'q');
    ASSERT_TRUE(s.format("%s", big.c_str()));
    EXPECT_EQ(s.length(), 5000u);
    EXPECT_EQ(s.text(), big);
    EXPECT_EQ(s.capacity(), 5002u);

    // A wide character that the C locale cannot encode makes vsnprintf fail.
    ZqString kept("kept");
    const wchar_t wide[] = {0x263A, 0};
    EXPECT_FALSE(kept.format("%ls", wide));
    EXPECT_STREQ(kept.text(), "kept");

    char buffer[4];
    EXPECT_EQ(ZqSnprintf(buffer, sizeof buffer, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
}

TEST(ZqString, tailConstructorCopiesFromACharacter) {
    const ZqString source("h\xC3\xA9llo");
    struct Case {
        unsigned index;
        const char* expected;
    };
    const Case cases[] = {{0, "h\xC3\xA9llo"}, {1, "\xC3\xA9llo"}, {2, "llo"}, {5, ""}, {9, ""}};
    for (const auto& c : cases) {
        ZqString tail(source, c.index);
        EXPECT_STREQ(tail.text(), c.expected) << c.index;
        EXPECT_TRUE(tail.hasBlock());
        EXPECT_NE(tail.text(), source.text()) << "the tail owns its block";
    }
    EXPECT_EQ(source.referenceCount(), 1);
    EXPECT_EQ(ZqString(source, 9).capacity(), 32u);
}

TEST(ZqString, findReturnsCharacterIndices) {
    struct Case {
        const char* haystack;
        const char* needle;
        uint32_t start;
        int32_t expected;
    };
    const Case cases[] = {
        {"ABAB", "B", 2, 3},
        {"ABAB", "B", 4, -1},
        {"ABAB", "B", 0xFFFFFFFFu, 1},
        {"aab", "ab", 0, 1},  // the search resumes one character after a failed attempt
        {"\xC3\xA9\xC3\xA9x\xC3\xA9", "x\xC3\xA9", 0, 2},
        {"Ravolt 75", "Ravolt", 0, 0},
        {"Ravolt 75", "ravolt", 0, -1},
        {"abc", "abcd", 0, -1},
        {"abc", "", 0, -1},
        {"", "a", 0, -1},
        {"abc", "c", 3, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZqString(c.haystack).find(c.needle, c.start), c.expected)
            << c.needle << " in " << c.haystack << " from " << c.start;
    }
    EXPECT_EQ(ZqString("abc").find(ZqString(), 0), -1);
}

TEST(ZqString, appendsSurviveTheirSourceBeingThisString) {
    ZqString s("abc");
    s.append(s);
    EXPECT_STREQ(s.text(), "abcabc");

    std::string expected = "0123456789012345678901234567890";  // 31 bytes: block of 64
    ZqString grow(expected.c_str());
    grow.append(grow.text() + 5);  // forces a new block while reading the old one
    expected += expected.substr(5);
    EXPECT_EQ(grow.text(), expected);

    ZqString tail("0123456789");
    tail.assign(tail.text() + 4);
    EXPECT_STREQ(tail.text(), "456789");

    ZqString same("same");
    const char* text = same.text();
    same.assign(same.text());
    EXPECT_EQ(same.text(), text);

    // After a truncation the old bytes still lie behind the NUL, and may be the source.
    ZqString behind("abcdef");
    behind.truncate(2);
    behind.append(behind.text() + 3);
    EXPECT_STREQ(behind.text(), "abdef");
    EXPECT_EQ(behind.charCount(), 5u);

    // A block that a copy shares is copied before the append, however much room it has.
    ZqString original("abc");
    original.reserve(100);
    const ZqString copy = original;
    original.append("def");
    EXPECT_STREQ(original.text(), "abcdef");
    EXPECT_STREQ(copy.text(), "abc");
    EXPECT_EQ(copy.length(), 3u);

    ZqString none;
    none.append(ZqString("x"));
    none.append(static_cast<const char*>(nullptr));
    none.append("");
    EXPECT_STREQ(none.text(), "x");
    EXPECT_EQ(none.charCount(), 1u);
}

// An append counts only from the last character of the old text; the result must be what a
// walk of the whole text from its start gives.
void expectCountedAsWhole(const ZqString& appended, const std::string& whole) {
    const ZqString fresh(whole.c_str());
    EXPECT_EQ(appended.length(), fresh.length()) << testing::PrintToString(whole);
    EXPECT_EQ(appended.charCount(), fresh.charCount()) << testing::PrintToString(whole);
}

TEST(ZqString, appendCountsTheSameAsAWholeWalk) {
    struct Case {
        const char* before;
        const char* added;
        uint32_t chars;
    };
    const Case cases[] = {
        {"a\xE2",
         "\x82\xAC"
         "b",
         3},                                  // the added bytes complete a cut-short sequence
        {"a\xE2", "\x82", 2},                 // still cut short after the append
        {"\xC3", "AB", 2},                    // 'A' belongs to the lead byte before it
        {"ab\x80", "cd", 2},                  // a stray continuation byte ended the count for good
        {"\xFE", "abc", 0},                   // so does 0xFE at the start
        {"", "\xC3\xA9", 1},                  // an empty block counts from its start
        {"abcdefgh", "\xF0\x9F\x98\x80", 9},  // after a whole word of ASCII
        {"abcdefg\xFC", "12345xyz", 11},      // a six-byte lead swallows the first five added bytes
    };
    for (const auto& c : cases) {
        ZqString s(c.before);
        s.append(c.added);
        EXPECT_EQ(s.charCount(), c.chars) << c.before << "+" << c.added;
        expectCountedAsWhole(s, std::string(c.before) + c.added);
    }
}

TEST(ZqString, appendCountsMatchAWholeWalkOnRandomBytes) {
    // Bytes weighted towards lead and continuation bytes, so cut-short, completed and invalid
    // sequences meet the boundary between old and added text often.
    const unsigned char alphabet[] = {'a',  'Z',  '0',  0x7F, 0x80, 0xA9, 0xBF, 0xC3,
                                      0xDF, 0xE2, 0xEF, 0xF0, 0xF7, 0xFB, 0xFD, 0xFE};
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        ZqString text;
        ZqString shared;
        std::string whole;
        const int pieces = 1 + static_cast<int>(random() % 12);
        for (int piece = 0; piece < pieces; ++piece) {
            std::string added;
            const size_t size = 1 + random() % (piece % 3 == 0 ? 40 : 4);
            for (size_t i = 0; i < size; ++i) {
                added += static_cast<char>(alphabet[random() % sizeof alphabet]);
            }
            if (random() % 4 == 0) {
                shared = text;  // the next append copies the block first
            }
            if (piece % 2 == 0) {
                text.append(added.c_str());
            } else {
                text.append(ZqString(added.c_str()));
            }
            whole += added;
            expectCountedAsWhole(text, whole);
        }
    }
}

TEST(ZqString, equalityComparesBytes) {
    EXPECT_TRUE(ZqString("abc") == ZqString("abc"));
    EXPECT_FALSE(ZqString("abc") == ZqString("abd"));
    EXPECT_FALSE(ZqString("abc") == ZqString("ab"));
    EXPECT_FALSE(ZqString("A") == ZqString("a"));
    EXPECT_TRUE(ZqString("abc") != "abd");
}

}  // namespace

TEST(ZqStringAssignChars, takesWholeCharactersAndNeverACutOne) {
    struct Case {
        const char* text;
        uint32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 2, "ab"},
        {"abc", 9, "abc"},
        {"abc", 0, ""},
        {"", 3, ""},
        {nullptr, 3, ""},
        {"\xE2\x82\xAC" "x\xC3\xA9", 2, "\xE2\x82\xAC" "x"},
        {"\xF0\x9F\x8E\xB8" "a", 1, "\xF0\x9F\x8E\xB8"},
        {"a\x80" "b", 2, "a\x80"},          // a byte that cannot begin a character counts as one
        {"a\xE2\x82", 5, "a"},              // the cut character is left out
    };
    for (const Case& c : cases) {
        ZqString text("old");
        EXPECT_TRUE(text.assignChars(c.text, c.count));
        EXPECT_STREQ(text.text(), c.expected) << c.expected;
    }
}
