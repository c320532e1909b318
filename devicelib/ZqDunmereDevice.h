#pragma once

#include <cstdint>

#include "ZqQorFamilyDevice.h"

// One model of the powered cabinets: model byte, USB product ID, MIDI device ID, the official
// name (also its MIDI port names), the model text and the short model name.
struct ZqDunmereModel {
    uint8_t modelByte;
    uint16_t usbProductId;
    uint32_t midiDeviceId;
    const char* name;
    const char* model;
    const char* deviceName;
};

// The device object of the powered speaker cabinets (three models, MIDI device IDs 0x230000 to
// 0x230002), on the family device it shares with the vezurozers. Its own: the profile (family
// byte 0x23 with a reboot command that carries it, a version text 11 bytes after the identity
// text, two universal reply reads and up to 300 identity attempts, Bind retries 1000 ms apart,
// no polling thread and no transmitter), its model table with the provisional port name that
// finds the 112 and the 112 Plus, and "BootedFirmwareType" in its information. Nothing in this
// system creates one; a device center that does gives it a record of kind 1, 2, 4 or 5.
class ZqDunmereDevice : public ZqQorFamilyDevice {
public:
    static const ZqQorFamilyProfile kProfile;
    static constexpr uint8_t kModelCount = 3;

    explicit ZqDunmereDevice(IZqDeviceOwner* owner);
    ~ZqDunmereDevice() override;

    // The model of a model byte or a USB product ID; null for anything else.
    static const ZqDunmereModel* ModelByByte(uint32_t modelByte);
    static const ZqDunmereModel* ModelByUsbProductId(uint32_t productId);

    void GetDeviceInfo(ZqVariant& out) override;

protected:
    int32_t ApplyProvisionalIdentity() override;
    void ApplyModel(uint8_t modelByte) override;
    // The cabinet has no transmitter: every update sends the cabinet's own image.
    int32_t TransmitterImageId(uint32_t& id) override;

private:
    void ApplyRow(const ZqDunmereModel& row, const char* portName);
};
