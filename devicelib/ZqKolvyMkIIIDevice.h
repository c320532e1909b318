#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "IDevicePortObserver.h"
#include "UpdateEngineListener.h"
#include "ZqBuffer.h"
#include "ZqMidiDevice.h"
#include "ZqString.h"

class ZqMidiFileDumpUpdateEngine;
class ZqSystemMidiMsgPort;

// What sets the two USB foot controllers apart: identity values, the bytes 4 and 5 of the
// maker's identity message and the arguments of the update engine.
struct ZqFootControllerProfile {
    uint32_t midiDeviceId;
    uint16_t usbProductId;
    uint8_t identityFamily;  // byte 4 of the maker's identity message
    uint8_t identityModel;   // byte 5
    const char* officialName;
    const char* model;
    const char* deviceName;
    const char* portName;
    uint32_t packetSize;
    const char* imageName;
};

// The device object of the USB foot controller "Kolvy 3" (MIDI device ID 0x110003, USB product
// 0x5067): USB transport only, one SysEx port that is open only while the device is identified
// or updated (Connect opens nothing), no channels and no threads of its own. The maker's identity
// message carries the application's and the bootloader's version texts; the update starts the
// file dump engine straight from BeginUpdate on the caller's thread, without a reboot.
// Nothing in this system creates one.
//
// Threads: the device library's callers run every operation; the engine's reports arrive on the
// engine's threads and close the port there at the end of an update. The engine's threads end
// before its port or image goes: Stop cancels it, and the destructor cancels it and waits.
class ZqKolvyMkIIIDevice : public ZqMidiDevice, public UpdateEngineListener, public IDevicePortObserver {
public:
    static const ZqFootControllerProfile kProfile;

    static constexpr uint32_t kBindAttempts = 25;
    static constexpr uint32_t kBindRetryMs = 1000;
    static constexpr uint32_t kReactivateDelayMs = 2000;
    static constexpr uint32_t kLeadInMs = 500;
    static constexpr uint32_t kReads = 50;
    static constexpr uint32_t kReadDelayMs = 100;

    explicit ZqKolvyMkIIIDevice(IZqDeviceOwner* owner);
    ~ZqKolvyMkIIIDevice() override;

    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override;
    int32_t SetTransport(const DeviceTransportDescriptor* transport,
                         ZqDeviceFilter filter) override;
    int32_t Connect(const DeviceTransportDescriptor* transport) override;
    int32_t Disconnect() override;
    void Stop() override;
    int32_t Open() override;
    int32_t Close() override;
    void SetDeviceState(uint32_t state, uint32_t reason) override;
    IDevicePort* GetMsgPort(uint32_t mode) override;
    int32_t Reactivate(const DeviceTransportDescriptor* transport, uint32_t reidentify) override;
    int32_t BeginUpdate(const ZqBuffer& image, uint32_t component) override;
    int32_t ClosePorts() override;
    int32_t WillBeginUpdate() override;
    int32_t IdentifyModel() override;
    void InitLinkParameters() override;

    // UpdateEngineListener
    void OnUpdateStatus(uint32_t status, uint32_t detail) override;
    void OnUpdateProgress(float progress) override;
    int32_t GetUpdateImage(const DataInfo* info, uint8_t*& image, uint32_t& size) override;

    // IDevicePortObserver: the controllers' port notifications change nothing.
    void OnPortNotification(IDevicePort* port, const ZqString& name,
                            const ZqVariant& payload) override;

    virtual int32_t ReservedOperation();
    virtual int32_t OnUpdateEngineFinished();
    // The identity dialogue on the open SysEx port; 0, or -9402 without the maker's message.
    virtual int32_t RefreshFirmwareVersion();

    // Binds the SysEx port in at most 25 calls, 1000 ms apart.
    int32_t OpenPorts(uint32_t mode);

    uint32_t GetMidiDeviceId() const { return midiDeviceId_; }
    uint32_t GetFirmwareVersion() const { return firmwareVersion_; }
    const ZqString& GetOfficialName() const { return officialName_; }
    ZqString GetFirmwareVersionText();
    ZqString GetBootloaderVersionText();
    uint32_t GetBootloaderVersion() const { return bootloaderVersion_.load(); }
    bool HasUpdateEngine();

protected:
    ZqKolvyMkIIIDevice(IZqDeviceOwner* owner, const ZqFootControllerProfile& profile);
    // The identity values that IdentifyModel writes; the accessory leaves the MIDI device ID
    // and the official name to SetTransport.
    virtual void ApplyIdentity();
    // After a successful identification in SetTransport, before the filter sees the device.
    virtual void OnIdentified();

    const ZqFootControllerProfile& profile_;

private:
    // Cancels the engine and waits for its threads (on one of those threads: only cancels, the
    // engine is kept for a later BeginUpdate or the destructor to delete).
    void EndEngine();
    void HandleUpdateStatus(uint32_t status);
    std::shared_ptr<ZqSystemMidiMsgPort> Port();

    std::atomic<uint32_t> bootloaderVersion_{0};
    ZqString bootloaderVersionText_;  // under stateLock_
    // The port changes under the ports lock; the dialogue and GetMsgPort read it under portLock_.
    std::mutex portLock_;
    std::shared_ptr<ZqSystemMidiMsgPort> sysEx_;
    std::mutex engineLock_;
    std::shared_ptr<const ZqBuffer> image_;
    std::unique_ptr<ZqMidiFileDumpUpdateEngine> engine_;
    // Engines let go of on their own thread, deleted by the next BeginUpdate or the destructor.
    std::vector<std::unique_ptr<ZqMidiFileDumpUpdateEngine>> retired_;
};

// The foot-controller accessory "Vexil Control" (MIDI device ID 0x210003, USB product 0x4243):
// the foot controller's twin, with its own identity, a maker's identity message with bytes 4 and
// 5 = 0x21 0x03, 128 data bytes per packet, "VexilControl.bin", and the MIDI device ID and
// official name set only once IdentifyModel found an "R3J" of the "Zud_HD2" model.
class ZqVexilControlDevice : public ZqKolvyMkIIIDevice {
public:
    static const ZqFootControllerProfile kProfile;

    explicit ZqVexilControlDevice(IZqDeviceOwner* owner);
    ~ZqVexilControlDevice() override;

    // Clears the ports-open flag under the ports lock.
    int32_t Connect(const DeviceTransportDescriptor* transport) override;

protected:
    void ApplyIdentity() override;
    void OnIdentified() override;
};
