#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "PlatformValue.h"

// A value as it travels between a screen object and the engine bridge. The alternatives'
// order is their tag: it never changes.
struct BoolParamValue {
    bool value = false;
    bool operator==(const BoolParamValue&) const = default;
};
struct IntegerParamValue {
    // Wider than the engine's 32 bits; the registry refuses what does not fit on the way out.
    int64_t value = 0;
    bool operator==(const IntegerParamValue&) const = default;
};
struct FloatParamValue {
    float value = 0.0f;
    bool operator==(const FloatParamValue&) const = default;
};
struct StringParamValue {
    std::string value;
    bool operator==(const StringParamValue&) const = default;
};
struct StringArrayParamValue {
    std::vector<std::string> value;
    bool operator==(const StringArrayParamValue&) const = default;
};
struct DictionaryParamValue {
    PlatformValue::Dictionary value;
    bool operator==(const DictionaryParamValue&) const = default;
};

using ParamValue = std::variant<BoolParamValue, IntegerParamValue, FloatParamValue,
                                StringParamValue, StringArrayParamValue, DictionaryParamValue>;

// Whether the user or the engine currently drives a container's control: while the user works
// it, engine echoes are ignored so that they do not fight the drag.
enum class ParamValueEditState { underUIControl = 0, underEngineControl = 1 };
