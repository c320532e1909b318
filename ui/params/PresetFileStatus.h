#pragma once

#include <cstdint>

namespace ParamValueStatus {
// The engine bridge's answers to a cloud preset that can never be loaded, whatever is tried
// again: one written for the other kind of vezurozer (acoustic or electric) than the connected
// one, a download that is no preset, and one that opens as a preset but does not read as one.
inline constexpr int64_t presetOfTheOtherFamily = 23;
inline constexpr int64_t notAPreset = 24;
inline constexpr int64_t damagedPreset = 25;
}  // namespace ParamValueStatus
