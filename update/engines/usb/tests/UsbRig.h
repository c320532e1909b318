#pragma once

#include "DeviceTransportDescriptor.h"
#include "FakeUsbLib.h"
#include "IDevicePort.h"
#include "ScopedTimeScale.h"
#include "SimulatedImageDevice.h"
#include "ZqLibUsbControlEndpointItf.h"

// The simulated image-transfer device behind the libusb fake, reached through a real control
// endpoint that a test port hands out as its transport object.
namespace zqtest {

class TestPort : public IDevicePort {
public:
    explicit TestPort(void* transport) : transport_(transport) {}
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Read(uint8_t*, uint32_t) override { return 0; }
    int32_t ReadExact(uint8_t*, uint32_t) override { return 0; }
    int32_t Write(const uint8_t*, uint32_t length) override { return int32_t(length); }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return transport_; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }

private:
    void* transport_;
};

struct UsbRig {
    // A device that stops answering makes the endpoint retry; the retries pass at once.
    ScopedTimeScale fast{0.0001};
    FakeUsbLib usb;
    SimulatedImageDevice sim;
    ZqUsbTransport ids;
    DeviceTransportDescriptor transport{kZqTransportUsb, &ids};
    ZqLibUsbControlEndpointItf endpoint{usb};
    TestPort port{&endpoint};

    UsbRig() {
        ids.vendorId = 0x1209;
        ids.productId = 0x0D0E;
        usb.addDevice(FakeUsbDevice(ids.vendorId, ids.productId));
        usb.setPeer({[this](const FakeUsbRequest& request) {
                         sim.StreamOut(request.sent.data(), uint32_t(request.sent.size()));
                         return int(request.length);
                     },
                     [this](const FakeUsbRequest& request, unsigned char* data) {
                         return int(sim.StreamIn(data, request.length));
                     }});
        endpoint.SetTransport(&transport);
        endpoint.Open();
    }
};

}  // namespace zqtest
