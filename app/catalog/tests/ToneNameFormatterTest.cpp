/*
 * Pins the formatter's byte limit at its boundary and its conversions between text and platform
 * values, with and without the optional out parameters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ToneNameFormatter.h"

TEST(ToneNameFormatter, limitsNamesToSixtyThreeUTF8Bytes) {
    ToneNameFormatter formatter;
    EXPECT_EQ(formatter.maxLength, 63);
    std::string twoByteCharacters;
    for (int i = 0; i < 32; ++i) twoByteCharacters += "\xC3\xA9";  // 32 characters, 64 bytes
    struct Case {
        std::string text;
        bool accepted;
    };
    // The pairs straddle the limit: 63 letters pass and 64 fail, while 32 two-byte characters fail
    // because they take 64 bytes. Dropping the first two bytes removes one whole character and
    // leaves 62, which passes.
    const Case cases[] = {
        {"", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {twoByteCharacters, false},
        {twoByteCharacters.substr(2), true},
    };
    for (const auto& c : cases) {
        // Both start filled, so the checks below prove that a refusal clears them; empty ones
        // would pass even if left alone.
        std::optional<std::string> replacement = std::string("previous");
        std::optional<std::string> error = std::string("previous");
        EXPECT_EQ(formatter.isPartialStringValid(c.text, &replacement, &error), c.accepted)
            << c.text.size() << " bytes";
        if (!c.accepted) {
            EXPECT_FALSE(replacement.has_value());
            EXPECT_FALSE(error.has_value());
        }
    }
    EXPECT_FALSE(formatter.isPartialStringValid(std::string(64, 'a'), nullptr, nullptr));
}

TEST(ToneNameFormatter, objectValuesAreStrings) {
    ToneNameFormatter formatter;
    EXPECT_EQ(formatter.stringForObjectValue(PlatformValue::string("Lead")), "Lead");
    EXPECT_FALSE(formatter.stringForObjectValue(PlatformValue::integer(5)).has_value());
    PlatformValue object;
    EXPECT_TRUE(formatter.getObjectValue(&object, "Crunch", nullptr));
    EXPECT_EQ(object, PlatformValue::string("Crunch"));
    EXPECT_TRUE(formatter.getObjectValue(nullptr, "Crunch", nullptr));
}
