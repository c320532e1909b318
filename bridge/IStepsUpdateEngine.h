#pragma once

#include <cstdint>
#include <vector>

#include "ZqString.h"

class ZqVariant;

// The steps update engine as the bridge uses it while the steps update system is on: its device
// list, the update screens' writes and reads under the group "stepsSystemState", the offline
// update and the device-library notifications it takes over. Statuses pass to the screens
// unchanged: 0 done, 3 invalid index or empty list, 4 mismatch, 7 no cloud link or no client
// delegate, 9 not a key it handles, 10 not started.
class IStepsUpdateEngine {
public:
    virtual ~IStepsUpdateEngine() = default;

    virtual void addDeviceLibDevices() = 0;
    // The answer to the cloud client's notification.
    virtual int32_t refreshUpdateAvailability() = 0;
    virtual void handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                             const ZqVariant& payload) = 0;

    virtual int32_t setBoolValue(const ZqString& group, const ZqString& key, bool value) = 0;
    virtual int32_t setFloatValue(const ZqString& group, const ZqString& key, float value) = 0;
    virtual int32_t setIntegerValue(const ZqString& group, const ZqString& key,
                                    int32_t value) = 0;
    virtual int32_t setStringValue(const ZqString& group, const ZqString& key,
                                   const ZqString& value) = 0;
    // An empty steps path chooses the steps file of the target product.
    virtual int32_t doOfflineFirmwareUpdate(const ZqString& imagePath,
                                            const ZqString& stepsPath) = 0;
    virtual int32_t setDeviceEntity(int64_t index, uint32_t currentProductID,
                                    uint32_t newProductID, const ZqString& friendlyName) = 0;

    virtual bool getBoolValue(const ZqString& group, const ZqString& key, int32_t& status) = 0;
    virtual int32_t getIntegerValue(const ZqString& group, const ZqString& key,
                                    int32_t& status) = 0;
    virtual float getFloatValue(const ZqString& group, const ZqString& key, int32_t& status) = 0;
    virtual ZqString getStringValue(const ZqString& group, const ZqString& key,
                                    int32_t& status) = 0;
    virtual std::vector<ZqString> getStringArrayValue(const ZqString& group, const ZqString& key,
                                                      int32_t& status) = 0;
    virtual std::vector<int32_t> getIntArrayValue(const ZqString& group, const ZqString& key,
                                                  int32_t& status) = 0;
};
