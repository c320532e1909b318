/*
 * Turns a stored JSON file into a device number, falling back when reading or parsing fails.
 */
#include "LastConnectedDevice.h"

#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqVariant.h"

namespace {

constexpr uint64_t kDeviceConnectionFileMaxBytes = uint64_t{64} << 10;

}  // namespace

int32_t readLastConnectedDeviceID(const ZqString& path, uint32_t fallback) {
    ZqBuffer text;
    ZqVariant content;
    // The order matters: parsing needs the text the read fills in.
    if (ZqFile::readFile(path, kDeviceConnectionFileMaxBytes, text) < 0 ||
        !ZqVariant::fromJSON(text, content)) {
        return static_cast<int32_t>(fallback);
    }
    // 0xFFFFFFFF comes out as -1.
    return static_cast<int32_t>(content.get("lastDeviceID").toUInt32());
}
