/*
 * Checks number formatting and parsing with both a point and a comma as decimal separator,
 * building the expected texts from the separator under test.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "NumberFormatter.h"

namespace kit {
namespace {

class NumberFormatterTest : public KitFixture {};

TEST_F(NumberFormatterTest, writesAndReadsWithTheGivenSeparator) {
    for (const std::string separator : {".", ","}) {
        SCOPED_TRACE(separator);
        NumberFormatter formatter;
        formatter.setDecimalSeparator(separator);
        struct Out {
            double number;
            std::string text;
        };
        // At most three fraction digits are kept and trailing zeros dropped: 1/3 gives 0.333 and
        // 2.0004 gives 2. A negative that rounds to zero loses its sign, so -0.0001 gives 0.
        const Out written[] = {{120.5, "120" + separator + "5"}, {30, "30"}, {1.0 / 3, "0" + separator + "333"},
                               {-0.0001, "0"}, {2.0004, "2"}, {-7.25, "-7" + separator + "25"}};
        for (const auto& w : written) {
            EXPECT_EQ(formatter.stringFromNumber(w.number), w.text);
        }
        struct In {
            std::string text;
            std::optional<double> number;
        };
        // The whole text must be a number: a leading space, trailing letters, a lone separator or
        // a second separator gives no value, not a partial one.
        const In read[] = {{"120" + separator + "5", 120.5}, {"30", 30.0}, {"-4", -4.0}, {"12a", std::nullopt},
                           {"", std::nullopt}, {separator, std::nullopt}, {"1" + separator + "2" + separator + "3", std::nullopt},
                           {" 3", std::nullopt}};
        for (const auto& r : read) {
            SCOPED_TRACE(r.text);
            EXPECT_EQ(formatter.numberFromString(r.text), r.number);
        }
        FormatterValue value;
        std::string error;
        EXPECT_FALSE(formatter.getObjectValue("x", &value, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(NumberFormatter::userDecimalSeparator().empty());
}

}  // namespace
}  // namespace kit
