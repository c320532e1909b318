#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AppSpecificUtils.h"
#include "ParamValueServer.h"

// A typed read of one engine value through the registry's get delegate: none without a registry
// or a get delegate, or when the value is of another type. Any thread.
template <class T>
std::optional<T> readEngineValue(const std::shared_ptr<ParamValueServer>& registry, const std::string& groupID,
                                 const std::string& paramID) {
    if (!registry || !registry->paramValueGetDelegate()) return std::nullopt;
    const auto value = registry->getParamValue(groupID, paramID, T{});
    if (!value) return std::nullopt;
    if (const auto* typed = std::get_if<T>(&*value)) return *typed;
    return std::nullopt;
}

// Whether the last connected vezurozer is the acoustic model (false without a get delegate). Any
// thread.
inline bool lastConnectedDeviceIsAcoustic(const std::shared_ptr<ParamValueServer>& registry) {
    const auto id = readEngineValue<IntegerParamValue>(registry, "systemState", "lastConnectedDeviceID");
    return id && id->value == AppSpecificUtils::acousticDeviceID;
}
