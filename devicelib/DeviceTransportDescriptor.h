#pragma once

#include <cstdint>

#include "ZqString.h"

// The transport record from which a device object is created and by which it is found again:
// a kind and a payload whose layout the kind selects. A device keeps a copy of its own (see
// ZqDevice::SetTransport); the caller's record is only read.

enum ZqTransportKind : uint32_t {
    kZqTransportNone = 0,      // no record kept yet
    kZqTransportOpaque = 1,    // payload is an opaque pointer, kept as it is and never owned
    kZqTransportBare = 2,      // no payload at all
    kZqTransportPlatform = 3,  // ZqPlatformTransport
    kZqTransportUsb = 4,       // ZqUsbTransport
    kZqTransportMidi = 5,      // ZqMidiTransport
};

inline constexpr uint32_t kZqTransportKindFirst = kZqTransportOpaque;
inline constexpr uint32_t kZqTransportKindLast = kZqTransportMidi;

// Size of the NUL-terminated name fields of the MIDI and platform records.
inline constexpr uint32_t kZqTransportNameSize = 128;

struct DeviceTransportDescriptor {
    uint32_t kind = kZqTransportNone;
    void* payload = nullptr;
};

// Payload of kind 5: a CoreMIDI-style endpoint found by its display name.
struct ZqMidiTransport {
    char name[kZqTransportNameSize] = {};
    uint64_t midiDeviceId = 0xFFFFFFFF;
};

// Payload of kind 4: a USB device as the USB layer describes it.
struct ZqUsbTransport {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    ZqString deviceText;
    uint32_t driverVersion[4] = {0, 0, 0, 0};  // in their written order
    uint32_t locationId = 0;
    ZqString driverProvider;
};

// Payload of kind 3: a platform record that no detection of this system builds. It is matched by
// its name, and a match refreshes its refreshed field from the given record.
struct ZqPlatformTransport {
    char name[kZqTransportNameSize] = {};
    uint32_t locationId = 0;
    uint32_t refreshed = 0;
};
