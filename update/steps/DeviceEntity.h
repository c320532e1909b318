#pragma once

#include <cstdint>

#include "ZqString.h"

// How a listed device came to its product ID.
enum DeviceIdentificationState : uint32_t {
    kAutoDefined = 0,               // the product ID the device reports identifies it
    kUserIdentificationNeeded = 1,  // a bootloader product ID shared by several products
    kUserDefined = 2,               // the user said which product it is
};

// One updatable device or accessory of the steps update engine's list; copied by value.
struct DeviceEntity {
    uint32_t identificationState = kAutoDefined;
    uint32_t deviceID = 0;  // 24-bit MIDI product ID
    uint32_t deviceHandle = 0;
    uint32_t bootloaderDeviceID = 0;
    uint32_t bootloaderDeviceHandle = 0;
    uint32_t brandID = 0;
    uint32_t flashFirmwareVersion = 0;
    ZqString flashFirmwareVersionString;
    uint32_t parentFlashFirmwareVersion = 0;
    ZqString parentFlashFirmwareVersionString;
    uint32_t uSBFirmwareVersion = 0;
    ZqString uSBFirmwareVersionString;
    uint32_t parentID = 0;
    int32_t parentDeviceHandle = -1;  // 1 or more: an accessory of that host
    int32_t entityKind = 0;           // -1 only in the engine's initial current device
    ZqString deviceName;
    ZqString parentName;
    bool flashUpdateAvailable = false;
    uint32_t uSBUpdateAvailable = 0;

    bool isAccessory() const { return parentDeviceHandle >= 1; }
};
