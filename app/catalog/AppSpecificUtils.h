#pragma once

#include <cstdint>
#include <string>

// The application's own small tables and helpers.
class AppSpecificUtils {
public:
    AppSpecificUtils() = delete;

    // The engine value a control index stands for. The table recognises no group or
    // parameter of this application, so every call reports the pair and answers 0.
    static float paramValueForControlIndex(const std::string& groupID, const std::string& paramID,
                                           int64_t controlIndex);
};
