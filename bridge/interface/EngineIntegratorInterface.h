#pragma once

#include <cstdint>
#include <vector>

#include "ZqString.h"

class ZqVariant;

// The integrator as the services it owns see it: the steps update engine and the cloud client
// report messages and the firmware update state and push values to the user interface through
// it. The operations keep this order; the two unnamed slots have no caller and answer 6.
class EngineIntegratorInterface {
public:
    virtual ~EngineIntegratorInterface() = default;

    // A message for the log; the steps update engine passes flag 1. Answers a status.
    virtual int32_t reportMessage(const ZqString& message, int32_t flag) = 0;
    // 0 reset (cancelled, finished or engine gone), 1 device update prepared, 2 accessory
    // update prepared, 3 failed.
    virtual void setFirmwareUpdateState(int32_t state) = 0;
    virtual int32_t reservedOperationA() = 0;
    virtual int32_t reservedOperationB() = 0;

    // Pushes one value to the user interface synchronously on the calling thread. A push must
    // never wait for another thread that may call into the pushing service: services push while
    // holding their own locks. Answers 0, 7 without a receiver, else the receiver's status.
    virtual int32_t pushFloatValue(const ZqString& groupID, const ZqString& paramID, float value,
                                   bool onDevice) = 0;
    virtual int32_t pushIntegerValue(const ZqString& groupID, const ZqString& paramID,
                                     int32_t value, bool onDevice) = 0;
    virtual int32_t pushBoolValue(const ZqString& groupID, const ZqString& paramID, bool value,
                                  bool onDevice) = 0;
    virtual int32_t pushStringValue(const ZqString& groupID, const ZqString& paramID,
                                    const ZqString& value, bool onDevice) = 0;
    virtual int32_t pushStringArrayValue(const ZqString& groupID, const ZqString& paramID,
                                         const std::vector<ZqString>& value, bool onDevice) = 0;

    // True for the statuses below 3.
    virtual bool isHandledStatus(uint32_t status) = 0;
    virtual void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                             ZqVariant* payload, void* context) = 0;
    virtual void handleZeDorNotification(const ZqString& name, ZqVariant* payload) = 0;
    virtual void handleTunerChange(bool active) = 0;
    virtual void handleSecondTunerCallback() = 0;
    // The cloud client has its release lists.
    virtual int32_t handleCloudNotification() = 0;
};
