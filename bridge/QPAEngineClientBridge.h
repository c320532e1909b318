#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The engine-to-screens direction: the integrator hands every value it learns to one object of
// this kind, which forwards it to the parameter registry on the calling thread. Each setter
// answers the receiver's status.
class QPAEngineClientBridge {
public:
    virtual ~QPAEngineClientBridge() = default;

    virtual int64_t setFloatValue(const std::string& groupID, const std::string& paramID,
                                  float value, bool onDevice) = 0;
    virtual int64_t setIntegerValue(const std::string& groupID, const std::string& paramID,
                                    int32_t value, bool onDevice) = 0;
    virtual int64_t setBoolValue(const std::string& groupID, const std::string& paramID,
                                 bool value, bool onDevice) = 0;
    virtual int64_t setStringValue(const std::string& groupID, const std::string& paramID,
                                   const std::string& value, bool onDevice) = 0;
    virtual int64_t setStringArrayValue(const std::string& groupID, const std::string& paramID,
                                        const std::vector<std::string>& value, bool onDevice) = 0;
};
