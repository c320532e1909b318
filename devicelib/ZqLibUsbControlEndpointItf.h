#pragma once

#include "ZqUsbControlEndpointItf.h"
#include "ZqUsbLib.h"

// Time-out of one control transfer attempt, and the pause between attempts (under the core's
// time scale).
inline constexpr unsigned int kZqUsbControlTimeoutMs = 5000;
inline constexpr uint32_t kZqUsbRetryPauseMs = 20;
// A transfer gives up after this many time-outs, or after this many answers of 0 bytes to a
// request for more than 0 bytes.
inline constexpr uint32_t kZqUsbMaxTimeouts = 10;
inline constexpr uint32_t kZqUsbZeroLengthAllowance = 3000;

// The control endpoint on libusb-1.0: Open finds the first device with the transport's vendor and
// product ID, opens it and claims interface 0; Close (and the destructor) releases all of it.
// Everything goes through a ZqUsbLib seam, the system's libusb unless a test gives another.
class ZqLibUsbControlEndpointItf : public ZqUsbControlEndpointItf {
public:
    ZqLibUsbControlEndpointItf();
    explicit ZqLibUsbControlEndpointItf(ZqUsbLib& lib);
    ~ZqLibUsbControlEndpointItf() override;

    ZqLibUsbControlEndpointItf(const ZqLibUsbControlEndpointItf&) = delete;
    ZqLibUsbControlEndpointItf& operator=(const ZqLibUsbControlEndpointItf&) = delete;

    // libusb's own code when init, open or claim fail; -9108 when no device has the IDs. Without a
    // transport nothing is looked for and the answer is 0. A failed Open leaves nothing open; an
    // Open of an open endpoint closes it first.
    int32_t Open() override;
    // Releases interface 0, closes the handle and exits the context; 0.
    int32_t Close() override;
    int32_t NoOp1() override { return 0; }
    int32_t NoOp2() override { return 0; }
    // Retries a request answered with 0 bytes every 20 ms, up to 3000 answers, and gives up after
    // ten time-outs: -9108 for a short or failed transfer, a length above 65535 or no open
    // device; -9118 for libusb's "other" error.
    int32_t ControlTransfer(uint8_t request, uint32_t kind, uint32_t direction, uint32_t recipient,
                            uint16_t value, uint16_t index, uint8_t* data,
                            uint32_t& length) override;
    uint16_t GetVendorId() override;
    uint16_t GetProductId() override;
    // libusb's answer; -9108 without an open device.
    int32_t ResetDevice() override;
    int32_t SetTransport(const DeviceTransportDescriptor* transport) override;

    bool IsOpen() const { return static_cast<bool>(handle_); }

private:
    const ZqUsbTransport* usbIds() const;

    ZqUsbLib* lib_;
    const DeviceTransportDescriptor* transport_ = nullptr;
    // Destroyed in reverse order: the interface is released before the handle closes, and the
    // handle closes before the context exits.
    zqusb::Context context_;
    zqusb::Handle handle_;
    zqusb::ClaimedInterface claimed_;
    libusb_device* device_ = nullptr;  // held alive by the handle
};
