#pragma once

#include "IStepsCloudClient.h"

class CloudAssetManager;

// The steps update engine's cloud client over the real cloud asset manager, which it does not
// own and which must outlive it. Every call goes straight through on the caller's thread.
class StepsCloudClient : public IStepsCloudClient {
public:
    explicit StepsCloudClient(CloudAssetManager& manager) : manager_(manager) {}

    void setCurrentDevice(uint32_t productID, uint32_t flashVersion) override;
    ZqString getEulaText() override;
    ZqString getFirmwareImagePath() override;
    ZqString getFirmwareStepsDataPath(uint32_t hostProductID) override;
    int32_t isNewerFirmwareAvailable(bool& available, uint32_t productID,
                                     uint32_t installedVersion) override;
    uint32_t getLatestFlashFirmwareVersion(uint32_t productID) override;
    uint32_t getLatestUSBFirmwareVersion() override;
    bool isSyncingUpdates() override;
    int32_t firmwareImageIndex() override;
    int32_t usbFirmwareImageIndex() override;
    uint64_t filesize() override;
    ZqString md5Checksum() override;

private:
    CloudAssetManager& manager_;
};
