#pragma once

#include <atomic>
#include <cstdint>

#include "ZqQorFamilyDevice.h"

// The device object of one connected vezurozer of the Qor family (MIDI device IDs 0x240000 to
// 0x240003), as detection creates it. The family device does the work; this class adds what is
// the Qor family's own: its profile and model table, the identity a transport record gives,
// the acoustic model's flag and the transport type, the vendor request, the information
// dictionaries and the transmitter generation that the engine bridge selects for an update.
class ZqQorDevice : public ZqQorFamilyDevice {
public:
    // The profile of the family.
    static const ZqQorFamilyProfile kProfile;

    explicit ZqQorDevice(IZqDeviceOwner* owner);
    ~ZqQorDevice() override;

    // The factory through which detection creates vezurozer device objects.
    static ZqMidiDevice* Create(IZqDeviceOwner* owner);

    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override;
    // "DeviceUniqueIdString": the receiver's unique ID while a transmitter is present.
    void GetDeviceInfo(ZqVariant& out) override;
    // The device's own dictionary and the transmitter's (empty texts without one).
    void GetComponentInfo(ZqVariant& out) override;
    bool SupportsComponentUpdates() override;

    // The vendor request: 0 with the reply's value stored, -9402 (and 0 stored) without one.
    virtual int32_t SendVendorRequest(uint8_t code);
    uint8_t GetVendorReply() const { return vendorReply_.load(); }

    bool IsAcoustic() const { return acoustic_.load(); }
    // The folder in which a transmitter image is wrapped.
    static ZqString UpdateTemporaryFolder() {
        return ZqQorFamilyDevice::UpdateTemporaryFolder(kProfile);
    }

protected:
    int32_t ApplyProvisionalIdentity() override;
    void ApplyModel(uint8_t modelByte) override;
    // Below 1.31.0j the models other than the acoustic one do not answer the version query.
    bool VersionQueryAllowed() override;
    // The generation that the engine bridge selected; -2 when it names none.
    int32_t TransmitterImageId(uint32_t& id) override;
    // Three version queries: the flag after the first is compared with the flag after the last.
    bool PollTransmitter() override;

private:
    std::atomic<bool> acoustic_{false};
    std::atomic<uint8_t> vendorReply_{0};
};
