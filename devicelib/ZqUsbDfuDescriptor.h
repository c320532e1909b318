#pragma once

#include <cstdint>

#include "DeviceTransportDescriptor.h"
#include "ZqUsbLib.h"

// Descriptor type of the DFU functional descriptor, and the most bytes of it that are copied.
inline constexpr uint8_t kZqDfuFunctionalDescriptorType = 0x21;
inline constexpr uint32_t kZqDfuFunctionalDescriptorSize = 9;
// Interface class and subclass of a DFU interface (application specific, DFU).
inline constexpr uint8_t kZqDfuInterfaceClass = 0xFE;
inline constexpr uint8_t kZqDfuInterfaceSubClass = 0x01;

// Looks through a block of extra descriptors, each led by its length byte and its type, for the
// DFU functional descriptor and copies at most 9 bytes of it into functional. The walk stops at a
// length below 2 or one that would run past the block. True when found.
bool ZqUsbFindDfuFunctionalDescriptor(const unsigned char* extra, int extraLength,
                                      uint8_t (&functional)[kZqDfuFunctionalDescriptorSize]);

// Reads the device descriptor and the DFU functional descriptor of the first device with the
// record's vendor and product ID. The functional descriptor is looked for in each configuration
// in turn: first among the configuration's extra descriptors, then among those of every alternate
// setting of a DFU interface. 0 when found; -9108 when no device has the IDs; -9210 when no
// configuration holds it; libusb's code when init fails or a configuration descriptor does not
// read. Whatever happens, everything taken from libusb is released before returning.
int32_t ZqUsbReadDfuDescriptor(const ZqUsbTransport& ids, libusb_device_descriptor& device,
                               uint8_t (&functional)[kZqDfuFunctionalDescriptorSize],
                               ZqUsbLib& lib = ZqUsbLibSystem());
