#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PlatformValue.h"

// Writes from the screens toward the engine, one operation per value type. Each answers the
// engine's status; the registry implements it too, as the receiving end of values the engine
// pushes toward the screens.
class ParamValueSetInterposerDelegate {
public:
    virtual ~ParamValueSetInterposerDelegate() = default;

    virtual int64_t setBoolValue(bool value, const std::string& groupID,
                                 const std::string& paramID, bool onDevice) = 0;
    virtual int64_t setIntegerValue(int32_t value, const std::string& groupID,
                                    const std::string& paramID, bool onDevice) = 0;
    virtual int64_t setFloatValue(float value, const std::string& groupID,
                                  const std::string& paramID, bool onDevice) = 0;
    virtual int64_t setStringValue(const std::string& value, const std::string& groupID,
                                   const std::string& paramID, bool onDevice) = 0;
    // A list of platform values, not of strings: a receiver has to check that every item is one.
    virtual int64_t setStringArrayValue(const PlatformValue::Array& value,
                                        const std::string& groupID, const std::string& paramID,
                                        bool onDevice) = 0;
    virtual int64_t setDictionaryValue(const PlatformValue::Dictionary& value,
                                       const std::string& groupID, const std::string& paramID,
                                       bool onDevice) = 0;
};

// Reads from the engine, one operation per value type. None means the reader had nothing to
// answer (the platform's nil).
class ParamValueGetInterposerDelegate {
public:
    virtual ~ParamValueGetInterposerDelegate() = default;

    virtual std::optional<bool> getBoolValueForGroupID(const std::string& groupID,
                                                       const std::string& paramID) = 0;
    virtual std::optional<int32_t> getIntegerValueForGroupID(const std::string& groupID,
                                                             const std::string& paramID) = 0;
    virtual std::optional<std::vector<int32_t>> getIntArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) = 0;
    virtual std::optional<float> getFloatValueForGroupID(const std::string& groupID,
                                                         const std::string& paramID) = 0;
    virtual std::optional<std::string> getStringValueForGroupID(const std::string& groupID,
                                                                const std::string& paramID) = 0;
    virtual std::optional<std::vector<std::string>> getStringArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) = 0;
    virtual std::optional<PlatformValue::Dictionary> getDictionaryValueForGroupID(
        const std::string& groupID, const std::string& paramID) = 0;
};
