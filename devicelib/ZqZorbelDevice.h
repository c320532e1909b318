#pragma once

#include <atomic>
#include <cstdint>

#include "ZqQorFamilyDevice.h"

// One model of the Zorbel vezurozer line: model byte, USB product ID, MIDI device ID, the name
// that is its official and short name and its MIDI port names, and its minimum firmware.
struct ZqZorbelModel {
    uint8_t modelByte;
    uint16_t usbProductId;
    uint32_t midiDeviceId;
    const char* name;
    uint32_t minimumFirmware;
};

// The device object of the Zorbel vezurozer line (six models, MIDI device IDs 0x220000 to
// 0x220005), on the family device it shares with the Qor vezurozer. Its own: the profile (family
// byte 0x22, a version text 11 bytes after the identity text, two universal reply reads and up
// to 300 identity attempts), a minimum firmware per model that Open checks, the version query
// in every identification of the main firmware and one per poll round, the receiver and
// transmitter in its information dictionaries, a transmitter update with the transmitter it
// found, and a component update that the next re-identification ends. Nothing in this system
// creates one; a device center that does gives it a record of kind 1, 2, 4 or 5.
class ZqZorbelDevice : public ZqQorFamilyDevice {
public:
    static const ZqQorFamilyProfile kProfile;
    static constexpr uint8_t kModelCount = 6;
    // The firmware version that the identity sets before the device tells its own.
    static constexpr uint32_t kProvisionalFirmware = 0x01000300;

    explicit ZqZorbelDevice(IZqDeviceOwner* owner);
    ~ZqZorbelDevice() override;

    // The model of a model byte or a USB product ID; null for anything else.
    static const ZqZorbelModel* ModelByByte(uint32_t modelByte);
    static const ZqZorbelModel* ModelByUsbProductId(uint32_t productId);

    int32_t Open() override;
    int32_t RefreshFirmwareVersion() override;
    bool HasWirelessReceiver() override;
    bool SupportsComponentUpdates() override;
    void GetDeviceInfo(ZqVariant& out) override;
    void GetComponentInfo(ZqVariant& out) override;

    uint32_t GetMinimumFirmware() const { return minimumFirmware_.load(); }
    bool IsComponentUpdatePending() const { return componentUpdatePending_.load(); }
    void SetTransmitterPresent(bool present) { transmitterPresent_.store(present); }
    bool GetTransmitterPresent() const { return transmitterPresent_.load(); }
    static ZqString UpdateTemporaryFolder() {
        return ZqQorFamilyDevice::UpdateTemporaryFolder(kProfile);
    }

protected:
    int32_t ApplyProvisionalIdentity() override;
    void ApplyModel(uint8_t modelByte) override;
    // The transmitter that the last version reply found; -9213 without one.
    int32_t TransmitterImageId(uint32_t& id) override;
    // One version query per round: the flag before it is compared with the flag after it.
    bool PollTransmitter() override;
    void OnReidentified() override;
    void OnUpdateCompleted() override;

private:
    // Sets the identity of a model row with the given port names.
    void ApplyRow(const ZqZorbelModel& row, const char* portName, uint32_t minimum);

    std::atomic<uint32_t> minimumFirmware_{0};
    std::atomic<bool> componentUpdatePending_{false};
};
