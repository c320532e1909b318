/*
 * Adapts a cloud asset manager to the interface of an update engine: calls are forwarded and
 * results converted, std::string to ZqString and image indices to int32_t. The current device and
 * the selected image live in the manager. filesize and md5Checksum look up the release for that
 * pair afresh on each call, so their answers follow the manager's selection.
 */
#include "StepsCloudClient.h"

#include <string>

#include "CloudAssetManager.h"

namespace {

// The text passes as a C string, so it ends at the first NUL byte.
ZqString textOf(const std::string& text) {
    return ZqString(text.c_str());
}

}  // namespace

void StepsCloudClient::setCurrentDevice(uint32_t productID, uint32_t flashVersion) {
    manager_.setCurrentDevice(productID, flashVersion);
}

ZqString StepsCloudClient::getEulaText() {
    return textOf(manager_.getEulaText());
}

ZqString StepsCloudClient::getFirmwareImagePath() {
    return textOf(manager_.getFirmwareImagePath());
}

ZqString StepsCloudClient::getFirmwareStepsDataPath(uint32_t hostProductID) {
    return textOf(manager_.getFirmwareStepsDataPath(hostProductID));
}

int32_t StepsCloudClient::isNewerFirmwareAvailable(bool& available, uint32_t productID,
                                                   uint32_t installedVersion) {
    return manager_.isNewerFirmwareAvailable(available, productID, installedVersion);
}

uint32_t StepsCloudClient::getLatestFlashFirmwareVersion(uint32_t productID) {
    return manager_.getLatestFlashFirmwareVersion(productID);
}

uint32_t StepsCloudClient::getLatestUSBFirmwareVersion() {
    return manager_.getLatestUSBFirmwareVersion();
}

bool StepsCloudClient::isSyncingUpdates() {
    return manager_.isSyncingUpdates();
}

int32_t StepsCloudClient::firmwareImageIndex() {
    return static_cast<int32_t>(manager_.firmwareImageIndex());
}

int32_t StepsCloudClient::usbFirmwareImageIndex() {
    return static_cast<int32_t>(manager_.usbFirmwareImageIndex());
}

// The size and digest of the selected release of the current device; 0 and empty without one.
// A negative size from the service reads as 0.
uint64_t StepsCloudClient::filesize() {
    FirmwareRelease release;
    // The || reads release.filesize only after a successful lookup, and the sign is tested before
    // the cast, which would turn -1 into 2^64 - 1.
    if (!manager_.getReleaseRecord(release, manager_.currentDeviceMidiId(),
                                   manager_.firmwareImageIndex()) ||
        release.filesize < 0) {
        return 0;
    }
    return static_cast<uint64_t>(release.filesize);
}

ZqString StepsCloudClient::md5Checksum() {
    FirmwareRelease release;
    // Same device and index as in filesize(), so both describe one release while the selection
    // stands still.
    if (!manager_.getReleaseRecord(release, manager_.currentDeviceMidiId(),
                                   manager_.firmwareImageIndex())) {
        return ZqString("");
    }
    return textOf(release.md5Checksum);
}
