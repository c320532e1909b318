#pragma once

#include <cstdint>

#include "DeviceTransportDescriptor.h"

// Arguments of a control transfer that make up its request type byte (bmRequestType). Values
// other than the named ones are accepted and stand for the standard's default of each field.
enum ZqUsbRecipient : uint32_t {
    kZqUsbRecipientDevice = 0,
    kZqUsbRecipientInterface = 1,
    kZqUsbRecipientEndpoint = 2,
    kZqUsbRecipientOther = 3,
};
enum ZqUsbRequestKind : uint32_t {
    kZqUsbRequestStandard = 0,
    kZqUsbRequestClass = 1,
    kZqUsbRequestVendor = 2,
};
enum ZqUsbDirection : uint32_t {
    kZqUsbHostToDevice = 0,
    kZqUsbDeviceToHost = 1,
};

// The request type byte: recipient in bits 0 to 4 (interface 1, endpoint 2, other 3, anything
// else the device), the kind in bits 5 and 6 (class 0x20, vendor 0x40, anything else standard)
// and the direction in bit 7 (device-to-host 0x80, anything else host-to-device).
uint8_t ZqUsbRequestType(uint32_t kind, uint32_t direction, uint32_t recipient);

// A device reached through requests on its USB default control pipe. The transport record
// (kind 4, a ZqUsbTransport) names the device by vendor and product ID; it is not owned and must
// outlive the endpoint's use of it. An endpoint has no lock: one thread drives it.
class ZqUsbControlEndpointItf {
public:
    virtual ~ZqUsbControlEndpointItf() = default;

    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t NoOp1() = 0;
    virtual int32_t NoOp2() = 0;
    // One control transfer of length bytes from or into data. On return length holds the byte
    // count of the last answer (0 when the last attempt failed). 0 when the whole length moved,
    // else a negative device-library code.
    virtual int32_t ControlTransfer(uint8_t request, uint32_t kind, uint32_t direction,
                                    uint32_t recipient, uint16_t value, uint16_t index,
                                    uint8_t* data, uint32_t& length) = 0;
    virtual uint16_t GetVendorId() = 0;
    virtual uint16_t GetProductId() = 0;
    virtual int32_t ResetDevice() = 0;
    virtual int32_t SetTransport(const DeviceTransportDescriptor* transport) = 0;
};
