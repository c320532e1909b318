#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceEntity.h"
#include "ZqMutex.h"
#include "ZqString.h"

class EngineIntegratorInterface;
class IStepsCloudClient;
class IZqDeviceLib;

// Conducts firmware updates over its own list of updatable devices. It has no thread of its
// own: values arrive on the bridge caller's thread, device events on the device library's.
//
// One recursive lock (deviceListMutex) guards every change of state; it is taken before the
// device library's or the cloud client's. The reads never take it: they answer from an immutable
// snapshot of the list, the current device and the target kind, republished after each change
// and swapped in under a lock held only for the pointer's copy.
class StepsUpdateEngine {
public:
    // None of the three services is owned; the cloud client and the integrator may be null.
    StepsUpdateEngine(EngineIntegratorInterface* integrator, IStepsCloudClient* cloud,
                      IZqDeviceLib* deviceLib, const ZqString& resourceFolderPath);
    virtual ~StepsUpdateEngine();
    StepsUpdateEngine(const StepsUpdateEngine&) = delete;
    StepsUpdateEngine& operator=(const StepsUpdateEngine&) = delete;

    // Device list.
    void addDeviceLibDevices();
    void addDeviceLibDevice(uint32_t handle);
    void refreshDeviceLibDevice(uint32_t handle, uint32_t productID, bool accessoryMode);
    void removeDeviceLibDevice(uint32_t handle);
    std::vector<DeviceEntity> readAccessoryEntities(uint32_t hostProductID, uint32_t hostVersion,
                                                    const ZqString& hostName, uint32_t hostHandle);
    bool isDeviceListed(uint32_t productID);
    bool hasNoCurrentDevice() const;

    static bool isUserIdentificationNeeded(uint32_t productID);
    static uint32_t bootloaderDeviceIDForDevice(uint32_t productID);
    static bool carriesAccessory(uint32_t productID);
    static ZqString displayNameForDevice(uint32_t productID, const ZqString& officialName);
    static ZqString versionStringForDevice(uint32_t productID, const ZqString& versionText);
    // The steps file of an offline update without one; empty for a product without a row.
    static const char* stepsFileNameForProduct(uint32_t productID);

    // Sets: the update target by index.
    int32_t setIntegerValue(const ZqString& group, const ZqString& param, int32_t value);

    // Reads; on a status other than 0 the value is the neutral one of its kind.
    bool getBoolValue(const ZqString& group, const ZqString& param, int32_t& status);
    int32_t getIntegerValue(const ZqString& group, const ZqString& param, int32_t& status);
    std::vector<int32_t> getIntArrayValue(const ZqString& group, const ZqString& param,
                                          int32_t& status);
    float getFloatValue(const ZqString& group, const ZqString& param, int32_t& status);
    ZqString getStringValue(const ZqString& group, const ZqString& param, int32_t& status);
    std::vector<ZqString> getStringArrayValue(const ZqString& group, const ZqString& param,
                                              int32_t& status);

    // The user says which product the entry at the index is; product 0 removes it.
    int32_t setDeviceEntity(int64_t index, uint32_t currentProductID, uint32_t newProductID,
                            const ZqString& friendlyName);
    // resourceFolderPath "/" the table's steps file for the current device, or empty.
    ZqString stepsFileForCurrentDevice();

protected:
    struct Snapshot {
        std::vector<DeviceEntity> deviceList;
        DeviceEntity currentDevice;
        bool usbFirmwareTargetSelected = false;
        std::vector<ZqString> preAndPostUpdateComponents;
    };

    // Replaces the readers' snapshot with the current state; caller holds deviceListMutex.
    void publish();
    std::shared_ptr<const Snapshot> snapshot() const {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        return snapshot_;
    }
    // Announces "deviceListChanged".
    void announceDeviceListChanged();
    // Runs the cloud check for the entry; true when the cloud answered (flag stored).
    bool cloudCheck(DeviceEntity& entry);

    EngineIntegratorInterface* integrator_;
    IStepsCloudClient* cloud_;
    IZqDeviceLib* deviceLib_;
    ZqString resourceFolderPath_;

    ZqMutex deviceListMutex_;
    // Guarded by deviceListMutex_.
    std::vector<DeviceEntity> deviceList_;
    DeviceEntity currentDevice_;
    bool usbFirmwareTargetSelected_ = false;
    std::vector<ZqString> preAndPostUpdateComponents_;
    bool updateProcessActive_ = false;

private:
    // The readers' snapshot. Its own small lock guards only the pointer's copy and swap, so a
    // read never waits for deviceListMutex_.
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Snapshot> snapshot_;
};
