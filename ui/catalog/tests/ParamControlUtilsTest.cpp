/*
 * These tests check how a control position becomes an engine value through numbered curves.
 * Expected values cover the ends of each range, the points where the slope changes, positions
 * outside the range and input that cannot be computed with. Identifiers 0 to 4 must work silently,
 * so their cases run through a helper that also checks for empty output. Larger or negative
 * identifiers answer zero and print a line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ParamControlUtils.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kInvalid =
    "!!!paramValueFromControlValue received invalid ValueTransformerIdentifier!!!\n";

// The floats follow the order of the call: position, control range, engine range. {0, 63.5, 0,
// 127, 0, 10, 5} is curve 0 at 63.5 on [0, 127] to [0, 10], expecting 5.
struct Case {
    int64_t curve;
    float c, cMin, cMax, eMin, eMax;
    float expected;
};

void expectCases(const std::vector<Case>& cases) {
    for (const auto& k : cases) {
        testing::internal::CaptureStdout();
        const float v = ParamControlUtils::paramValueFromControlValue(
            k.curve, "QorGroupAmp", "gain", k.c, k.cMin, k.cMax, k.eMin, k.eMax);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Allows a difference of a few units in the last place, enough for rounding in the curve's
        // arithmetic. The message gives the whole case, since all rows share this line.
        EXPECT_FLOAT_EQ(v, k.expected) << "curve " << k.curve << " at " << k.c << " on ["
                                       << k.cMin << ", " << k.cMax << "] to [" << k.eMin << ", "
                                       << k.eMax << "]";
    }
}

}  // namespace

TEST(ParamControlUtils, kneeOfCurveOneFallsOnSixtyFour) {
    // The same single-precision expression as the curve, written out to show the knee is exact.
    const float kneeC = (127.0f - 0.0f) * 0.503937f + 0.0f;
    EXPECT_EQ(kneeC, 64.0f);
    struct Exact {
        float c;
        float expected;
    };
    const Exact cases[] = {
        {0, 0.0f},
        {32, 0.312674f / 2},
        {63, 63.0f / 64.0f * 0.312674f},
        {64, 0.312674f},
        {127, 1.0f},
    };
    // Compared without tolerance: up to the knee the value is c / 64 of 0.312674, so 32 gives
    // exactly half.
    for (const auto& k : cases) {
        EXPECT_EQ(ParamControlUtils::paramValueFromControlValue(1, "g", "p", k.c, 0, 127, 0, 1),
                  k.expected)
            << k.c;
    }
    // The same two points against rounded decimals, as a check that does not repeat the curve's
    // own expression.
    EXPECT_NEAR(ParamControlUtils::paramValueFromControlValue(1, "g", "p", 32, 0, 127, 0, 1),
                0.156337f, 1e-6f);
    EXPECT_NEAR(ParamControlUtils::paramValueFromControlValue(1, "g", "p", 63, 0, 127, 0, 1),
                0.307788f, 1e-6f);
}

TEST(ParamControlUtils, curvesAtTheirEndsAndKnees) {
    // The rows with the engine range -3 to 5 show that a curve's ends land on the given limits,
    // not just on 0 and 1.
    expectCases({
        {2, 0, 0, 127, 0, 1, 0.0f},    {2, 64, 0, 127, 0, 1, 0.398429f},
        {2, 127, 0, 127, 0, 1, 1.0f},  {3, 0, 0, 127, -3, 5, -3.0f},
        {3, 64, 0, 127, 0, 1, 0.172006f}, {3, 127, 0, 127, -3, 5, 5.0f},
        {4, 0, 0, 127, 0, 1, 0.0f},    {4, 64, 0, 127, 0, 1, 0.586351f},
        {4, 127, 0, 127, 0, 1, 1.0f},
        // Beyond the control range each segment keeps to its own ends.
        {1, -10, 0, 127, 0, 1, 0.0f},  {1, 200, 0, 127, 0, 1, 1.0f},
    });
}

TEST(ParamControlUtils, linearCurveClampsWithinEitherDirectionOfRange) {
    // At 63.5 the fraction is 63.5 / 127 = 0.5, half of 10. With the falling range 10 to -10, the
    // end is 10 + 1 * (-20) = -10, so clamping must order the two limits first; taking eMin as the
    // lower one would go wrong.
    expectCases({
        {0, 0, 0, 127, 0, 10, 0.0f},
        {0, 63.5f, 0, 127, 0, 10, 5.0f},
        {0, 127, 0, 127, 0, 10, 10.0f},
        {0, -5, 0, 127, 0, 10, 0.0f},      // below the control range: eMin
        {0, 300, 0, 127, 0, 10, 10.0f},    // above: eMax
        {0, 0, 0, 127, 10, -10, 10.0f},    // a falling engine range
        {0, 127, 0, 127, 10, -10, -10.0f},
        {0, 300, 0, 127, 10, -10, -10.0f},
        {0, -300, 0, 127, 10, -10, 10.0f},
    });
}

TEST(ParamControlUtils, degenerateRangesAndValuesGiveTheEngineMinimum) {
    // A control range of 3 to 3 would mean dividing by zero, and NaN or infinity gives no usable
    // position. The minimum is 0.25 here so that it cannot be mistaken for the plain zero of an
    // unknown identifier. Positive infinity also gives the minimum, unlike a large finite
    // position, which clamps to the maximum.
    expectCases({
        {0, 5, 3, 3, 0.25f, 1, 0.25f},  // empty control range
        {1, 5, 3, 3, 0.25f, 1, 0.25f},
        {0, kNaN, 0, 127, 0.25f, 1, 0.25f},
        {2, kInf, 0, 127, 0.25f, 1, 0.25f},
        {4, -kInf, 0, 127, 0.25f, 1, 0.25f},
    });
}

TEST(ParamControlUtils, identifiersOutsideTheCurvesAnswerZeroWithTheirLine) {
    struct Case {
        int64_t identifier;
        float c;
        std::string line;
    };
    const std::string tableLine =
        "!!!AppSpecificUtils.paramValueForControlIndex: Unrecognized groupID QorGroupAmp and/or "
        "paramID gain!!!\n";
    // Identifier 5 goes to a lookup by group and parameter, which does not know this pair and
    // prints its own line. Identifiers beyond it, or below zero, are refused before any lookup.
    const Case cases[] = {
        {5, 12.7f, tableLine},
        {5, kNaN, tableLine},   // no index can be made: index 0, same answer
        {5, 1e30f, tableLine},  // beyond 64 bits
        {6, 12.0f, kInvalid},
        {-1, 12.0f, kInvalid},
        {std::numeric_limits<int64_t>::min(), 12.0f, kInvalid},
    };
    for (const auto& k : cases) {
        testing::internal::CaptureStdout();
        const float v = ParamControlUtils::paramValueFromControlValue(k.identifier, "QorGroupAmp",
                                                                      "gain", k.c, 0, 127, 3, 9);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.line) << k.identifier;
        // The engine range is 3 to 9, so zero lies outside it: the answer is a fixed one, not the
        // engine minimum.
        EXPECT_EQ(v, 0.0f);
    }
}
