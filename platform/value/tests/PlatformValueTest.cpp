/*
 * Pins down what each typed read of a PlatformValue gives for every kind, including the wrong
 * ones. Two tables build values through the factories and compare the reads with expected results;
 * a last test looks into nested containers, key order and equality. The rows hold finished values
 * and share no state, so a new edge case needs just one more row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "PlatformValue.h"

namespace {

using Kind = PlatformValue::Kind;
// Both limits also serve as the expected results of saturation, which is not reported in any other
// way.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Covers the three routes to an integer: text parsed up to the first character that does not fit,
// reals cut toward zero, and kinds that simply give 0.
TEST(PlatformValue, integerValueReadsNumbersAndLeadingDecimalText) {
    struct Case {
        const char* what;
        PlatformValue value;
        int64_t expected;
    };
    // The rows around the limits matter most. The text 9223372036854775807 is reached exactly, one
    // more saturates to the same kMax, and -9223372036854775808 is still exact. The reals 3.9 and
    // -3.9 give 3 and -3, which tells truncation from rounding down.
    const Case cases[] = {
        {"\"42\"", PlatformValue::string("42"), 42},
        {"\"  -7\"", PlatformValue::string("  -7"), -7},
        {"\"+3\"", PlatformValue::string("+3"), 3},
        {"\"\\t\\n 5 \"", PlatformValue::string("\t\n 5 "), 5},
        {"\"12abc\"", PlatformValue::string("12abc"), 12},
        {"\"abc\"", PlatformValue::string("abc"), 0},
        {"\"\"", PlatformValue::string(""), 0},
        {"\"-\"", PlatformValue::string("-"), 0},
        {"\"- 4\": no digit right after the sign", PlatformValue::string("- 4"), 0},
        {"\"0x1F\": decimal only", PlatformValue::string("0x1F"), 0},
        {"30 digits", PlatformValue::string("123456789012345678901234567890"), kMax},
        {"30 digits, negative", PlatformValue::string("-123456789012345678901234567890"), kMin},
        {"the 64-bit maximum", PlatformValue::string("9223372036854775807"), kMax},
        {"one above it", PlatformValue::string("9223372036854775808"), kMax},
        {"the 64-bit minimum", PlatformValue::string("-9223372036854775808"), kMin},
        {"3.9", PlatformValue::real(3.9), 3},
        {"-3.9", PlatformValue::real(-3.9), -3},
        {"1e300", PlatformValue::real(1e300), kMax},
        {"-1e300", PlatformValue::real(-1e300), kMin},
        {"NaN", PlatformValue::real(std::nan("")), 0},
        {"true", PlatformValue::boolean(true), 1},
        {"false", PlatformValue::boolean(false), 0},
        {"an integer", PlatformValue::integer(-12345678901LL), -12345678901LL},
        {"an array", PlatformValue::array({PlatformValue::integer(5)}), 0},
        {"a dictionary", PlatformValue::dictionary({{"a", PlatformValue::integer(5)}}), 0},
        {"null", PlatformValue(), 0},
        {"a date or data", PlatformValue::unsupported(), 0},
    };
    for (const Case& c : cases) {
        // The label is printed with a failure, and the loop goes on, so one run shows every bad
        // row.
        EXPECT_EQ(c.value.integerValue(), c.expected) << c.what;
    }
}

// Unlike integerValue(), these reads do not parse text: the string "1" must give false and 0.0.
TEST(PlatformValue, boolFloatAndStringReadsTakeOnlyTheirKinds) {
    struct Case {
        const char* what;
        PlatformValue value;
        bool boolean;
        // Serves for the float read as well, so the table uses numbers such as 0.25 that a float
        // holds exactly.
        double real;
        // Only presence is checked per row; the text itself is compared after the loop.
        bool isString;
    };
    const Case cases[] = {
        {"true", PlatformValue::boolean(true), true, 1.0, false},
        {"false", PlatformValue::boolean(false), false, 0.0, false},
        {"integer 2", PlatformValue::integer(2), true, 2.0, false},
        {"integer 0", PlatformValue::integer(0), false, 0.0, false},
        {"real 0.25", PlatformValue::real(0.25), true, 0.25, false},
        {"real 0.0", PlatformValue::real(0.0), false, 0.0, false},
        {"string \"1\"", PlatformValue::string("1"), false, 0.0, true},
        {"array", PlatformValue::array(), false, 0.0, false},
        {"null", PlatformValue(), false, 0.0, false},
        {"a date or data", PlatformValue::unsupported(), false, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.boolValue(), c.boolean);
        EXPECT_EQ(c.value.doubleValue(), c.real);
        EXPECT_EQ(c.value.floatValue(), static_cast<float>(c.real));
        EXPECT_EQ(c.value.stringValue().has_value(), c.isString);
    }
    // Non-ASCII text must come back byte for byte. An empty optional would compare unequal, so no
    // separate check for presence is needed.
    EXPECT_EQ(PlatformValue::string("héllo").stringValue(), "héllo");
}

TEST(PlatformValue, containersKeepTheirItemsAndKeyOrder) {
    // "b" is given before "a" on purpose, so that finding "a" first proves the sorting by key.
    const PlatformValue value = PlatformValue::dictionary(
        {{"b", PlatformValue::array({PlatformValue::integer(1), PlatformValue::real(1.0)})},
         {"a", PlatformValue::string("x")}});
    // An assertion that stops the test, because the next line would dereference a null pointer.
    ASSERT_NE(value.dictionaryValue(), nullptr);
    EXPECT_EQ(value.dictionaryValue()->begin()->first, "a");
    const PlatformValue* items = value.get("b");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->arrayValue()->size(), 2u);
    // 1 and 1.0 are different values: an integer and a real.
    EXPECT_EQ((*items->arrayValue())[0].kind(), Kind::Integer);
    EXPECT_EQ((*items->arrayValue())[1].kind(), Kind::Real);
    EXPECT_FALSE((*items->arrayValue())[0] == (*items->arrayValue())[1]);
    // Null has two causes: a dictionary without the key, and, on the next line, a value that is no
    // dictionary at all.
    EXPECT_EQ(value.get("c"), nullptr);
    EXPECT_EQ(PlatformValue::string("b").get("b"), nullptr);
    // Equality descends into the nested array. It can hold because no NaN is inside.
    EXPECT_TRUE(value == value);
}

}  // namespace
