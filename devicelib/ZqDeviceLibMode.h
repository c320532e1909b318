#pragma once

#include <cstdint>

// The access modes that select a device's message port.
enum ZqDeviceLibMode : uint32_t {
    kNoMode = 0,
    kUpdateMode = 1,
    kEditorMode = 2,
    kLibrarianMode = 3,
    kDeviceInfoMode = 4,
    kVexilNotificationMode = 5,
    kHidMode = 6,
    kCySerialMode = 7,
    kCyApiMode = 8,
    kUsbControlEndpointMode = 9,
    kInterposerControlEndpointMode = 10,
    kUsbBulkEndpointMode = 11,
    kDebugMode = 12,
};

// The mode's name ("kEditorMode"), or "kUnknownMode" for any value above 12.
const char* ZqDeviceLibModeName(uint32_t mode);
