/*
 * Pins down which preset names a formatter accepts and which edits it lets stand. The first test
 * probes the length limit and what a refusal does to the output arguments. The second runs one
 * table of previous and proposed texts through the name check, the edit check and the
 * partial-string check together. The last covers the conversion between text and platform values.
 */
#include <gtest/gtest.h>

#include <string>

#include "ToneNameFormatter.h"

TEST(ToneNameFormatter, limitsNamesToSixtyThreeUTF8Bytes) {
    ToneNameFormatter formatter;
    EXPECT_EQ(formatter.maxLength, 63);
    std::string twoByteCharacters;
    // A limit counted in characters would let this name through. Dropping its first two bytes in
    // the table removes one whole character and leaves 62 bytes.
    for (int i = 0; i < 32; ++i) twoByteCharacters += "\xC3\xA9";  // 32 characters, 64 bytes
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {twoByteCharacters, false},
        {twoByteCharacters.substr(2), true},
    };
    for (const auto& c : cases) {
        // Both outputs start filled, so a refusal that leaves them untouched fails the checks
        // below.
        std::optional<std::string> replacement = std::string("previous");
        std::optional<std::string> error = std::string("previous");
        EXPECT_EQ(formatter.isPartialStringValid(c.text, &replacement, &error), c.accepted)
            << c.text.size() << " bytes";
        if (!c.accepted) {
            EXPECT_FALSE(replacement.has_value());
            EXPECT_FALSE(error.has_value());
        }
    }
    // Callers may pass null for both outputs; the refusal must still come back as the return
    // value.
    EXPECT_FALSE(formatter.isPartialStringValid(std::string(64, 'a'), nullptr, nullptr));
}

// The one rule of the preset-name fields: names, and the edits that may stand.
TEST(ToneNameFormatter, namesAndEditsUnderTheOneRule) {
    ToneNameFormatter formatter;
    const std::string long70(70, 'l');
    struct Case {
        const char* label;
        std::string previous;
        std::string proposed;
        bool name;  // the proposed text is a name that may be sent
        bool edit;  // the edit may stand
    };
    // The name and edit columns part in two rows: a text that is still too long or still holds its
    // old tab may stand if the edit shortens it. Shortening does not excuse a new fault: 65
    // letters plus a tab are 66 bytes, fewer than 70, yet refused. The overlong pair C1 81 would
    // decode to the letter A, and the NUL row needs its explicit length because a plain literal
    // would end at "Le".
    const Case cases[] = {
        {"a plain name", "Lead", "Lead 2", true, true},
        {"63 bytes", "", std::string(63, 'a'), true, true},
        {"64 bytes", std::string(63, 'a'), std::string(64, 'a'), false, false},
        {"a tab", "Lead", "Lead\t2", false, false},
        {"a line feed", "Lead", "Lead\n", false, false},
        {"NUL", "Lead", std::string("Le\0ad", 5), false, false},
        {"DEL", "Lead", "Lead\x7f", false, false},
        {"a stray continuation byte", "Lead", "Lead\x80", false, false},
        {"an overlong form of a letter", "Lead", "\xC1\x81", false, false},
        {"a cut three-byte character", "Lead", "Lead\xE2\x82", false, false},
        {"shortening a stored 70-byte name", long70, long70.substr(1), false, true},
        {"shortening it to 63 bytes", std::string(64, 'l'), std::string(63, 'l'), true, true},
        {"a long name made longer", long70, long70 + "x", false, false},
        {"shortened with a control character", long70, long70.substr(5) + "\t", false, false},
        {"a stored name with a tab loses a letter", "Le\tad", "L\tad", false, true},
        {"it loses the tab", "Le\tad", "Lead", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(formatter.isAcceptableName(c.proposed), c.name);
        EXPECT_EQ(formatter.isAcceptableEdit(c.previous, c.proposed), c.edit);
        // This check gets no previous text, so it follows the name column even where the edit may
        // stand.
        EXPECT_EQ(formatter.isPartialStringValid(c.proposed, nullptr, nullptr), c.name);
    }
}

TEST(ToneNameFormatter, objectValuesAreStrings) {
    ToneNameFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(PlatformValue::string("Lead")), "Lead");
    // A number gives no string at all, not its digits.
    EXPECT_FALSE(formatter.stringForObjectValue(PlatformValue::integer(5)).has_value());
    PlatformValue object;
    EXPECT_TRUE(formatter.getObjectValue(&object, "Crunch", nullptr));
    EXPECT_EQ(object, PlatformValue::string("Crunch"));
    // With no object to fill, the call still reports success.
    EXPECT_TRUE(formatter.getObjectValue(nullptr, "Crunch", nullptr));
}
