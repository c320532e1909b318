#pragma once

#include <cstdint>

#include "ZqString.h"

// What the steps update engine asks of the cloud client: release queries, the agreement text and
// the paths of downloaded files. An adapter over the cloud client implements it.
class IStepsCloudClient {
public:
    virtual ~IStepsCloudClient() = default;

    // The device the firmware queries refer to from now on.
    virtual void setCurrentDevice(uint32_t productID, uint32_t flashVersion) = 0;
    // The agreement text, fetched on first use; may be empty.
    virtual ZqString getEulaText() = 0;
    // The local path of the selected firmware image of the current device; empty when absent.
    virtual ZqString getFirmwareImagePath() = 0;
    // The local path of the selected release's steps file; the host's product ID for an
    // accessory, else 0. Empty when absent.
    virtual ZqString getFirmwareStepsDataPath(uint32_t hostProductID) = 0;
    // 0 with the flag when it answered; 2 with the flag false for product 0 or a busy client
    // (it never waits for its own lock). May fetch a release list.
    virtual int32_t isNewerFirmwareAvailable(bool& available, uint32_t productID,
                                             uint32_t installedVersion) = 0;
    // Packed versions; 0 when none is known.
    virtual uint32_t getLatestFlashFirmwareVersion(uint32_t productID) = 0;
    virtual uint32_t getLatestUSBFirmwareVersion() = 0;
    // True while the client syncs its update lists with the server.
    virtual bool isSyncingUpdates() = 0;
    // The selected flash release and the selected USB firmware entry.
    virtual int32_t firmwareImageIndex() = 0;
    virtual int32_t usbFirmwareImageIndex() = 0;
    // Size and MD5 checksum (hex text) of the selected release of the current device.
    virtual uint64_t filesize() = 0;
    virtual ZqString md5Checksum() = 0;
};
