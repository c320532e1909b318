#include "ParamControlUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AppSpecificUtils.h"

namespace {

constexpr int64_t kLinear = 0;
constexpr int64_t kByControlIndex = 5;
// The control fraction of the knee: the float nearest to 64/127.
constexpr float kKneeControlFraction = 0.503937f;
// The engine fraction at the knee of curves 1 to 4.
constexpr float kKneeEngineFractions[] = {0.312674f, 0.398429f, 0.172006f, 0.586351f};

// Limits x to the closed interval between a and b, whichever of the two is larger.
float clampBetween(float x, float a, float b) {
    return std::clamp(x, std::min(a, b), std::max(a, b));
}

// The point of the segment from (c0, e0) to (c1, e1) at c, kept on the segment. A segment of no
// width answers its start rather than dividing by zero.
float onSegment(float c, float c0, float c1, float e0, float e1) {
    if (c1 == c0) return e0;
    return clampBetween((c - c0) / (c1 - c0) * (e1 - e0) + e0, e0, e1);
}

// Truncation toward zero of a finite value inside the signed 64-bit range; index 0 otherwise.
int64_t controlIndex(float controlValue) {
    constexpr float limit = 9223372036854775808.0f;  // 2^63, exact in single precision
    if (!std::isfinite(controlValue) || controlValue >= limit || controlValue < -limit) return 0;
    return static_cast<int64_t>(controlValue);
}

}  // namespace

float ParamControlUtils::paramValueFromControlValue(int64_t identifier,
                                                    const std::string& groupID,
                                                    const std::string& paramID, float c,
                                                    float cMin, float cMax, float eMin,
                                                    float eMax) {
    if (identifier == kByControlIndex)
        return AppSpecificUtils::paramValueForControlIndex(groupID, paramID, controlIndex(c));
    if (identifier < kLinear || identifier > 4) {
        std::printf("!!!paramValueFromControlValue received invalid ValueTransformerIdentifier!!!\n");
        std::fflush(stdout);
        return 0.0f;
    }
    if (cMax == cMin || !std::isfinite(c)) return eMin;
    if (identifier == kLinear) return onSegment(c, cMin, cMax, eMin, eMax);

    const float kneeEngineFraction = kKneeEngineFractions[identifier - 1];
    const float kneeC = (cMax - cMin) * kKneeControlFraction + cMin;
    const float kneeE = (eMax - eMin) * kneeEngineFraction + eMin;
    // A value exactly at the knee belongs to the lower segment.
    if (c <= kneeC) return onSegment(c, cMin, kneeC, eMin, kneeE);
    if (cMax == kneeC) return kneeE;
    return clampBetween(kneeE + (c - kneeC) / (cMax - kneeC) * (eMax - kneeE), kneeE, eMax);
}
