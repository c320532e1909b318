/*
 * Turns an access mode into its name by table index, so the table must follow the enumeration's
 * order.
 */
#include "ZqDeviceLibMode.h"

#include <iterator>

namespace {

const char* const kModeNames[] = {
    "kNoMode",
    "kUpdateMode",
    "kEditorMode",
    "kLibrarianMode",
    "kDeviceInfoMode",
    "kVexilNotificationMode",
    "kHidMode",
    "kCySerialMode",
    "kCyApiMode",
    "kUsbControlEndpointMode",
    "kInterposerControlEndpointMode",
    "kUsbBulkEndpointMode",
    "kDebugMode",
};

}  // namespace

const char* ZqDeviceLibModeName(uint32_t mode) {
    // Mode 12 yields the last entry; 13 is the first unknown.
    if (mode >= std::size(kModeNames)) {
        return "kUnknownMode";
    }
    return kModeNames[mode];
}
