#pragma once

#include <atomic>
#include <cstdint>

#include "MidiTypes.h"
#include "ZqArray.h"
#include "ZqDeviceCenterBase.h"
#include "ZqMidiDevice.h"
#include "ZqString.h"

// Creates the device object for a recognised vezurozer transport; null when it cannot.
using ZqQorDeviceFactory = ZqMidiDevice* (*)(IZqDeviceOwner* owner);

// The device center on the platform MIDI layer: a detection thread owns a MIDI client whose
// object-added notices start a scan of the MIDI sources and whose object-removed notices start a
// rescan. Sources are recognised by their display names, identified by name prefix, and the
// vezurozer ones get a device object. Scans of any origin run under the scan lock, so an
// arrival scan and a rescan never create two devices for one transport.
class ZqMIDIDeviceCenter : public ZqDeviceCenterBase {
public:
    // Name of the detection thread's MIDI client.
    static constexpr const char* kClientName = "ZqMIDIDeviceCenter";
    // Longest sleep of the detection thread: the MIDI system's notices wake it at once.
    static constexpr uint32_t kDetectionPassMs = 2000;

    ZqMIDIDeviceCenter();
    ~ZqMIDIDeviceCenter() override;

    // scanNow: the first scan runs on the calling thread before Initialize returns; otherwise
    // the detection thread runs it at once, so that a caller on the main thread never waits
    // while a vezurozer is identified (its arrival is announced as any later one is).
    int32_t Initialize(void* context, ZqDeviceFilter filter, bool scanNow) override;
    int32_t Terminate() override;
    int32_t SuspendDeviceDetection() override;
    int32_t ResumeDeviceDetection() override;
    int32_t StartPlatform() override;
    void ScanDevices(bool resume) override;

    static void HandleMidiNotification(const MIDINotification* message, void* center);
    void ScanSources();
    // A rescan after a removal or on resume, followed by a scan when it passed over a device
    // bound to endpoints that are gone while one of its name is present (a very quick replug).
    void RefreshDevicesAndPickUpReplugs(bool resume);
    bool HandleTransport(const DeviceTransportDescriptor* transport);
    ZqDevice* CreateDevice(const DeviceTransportDescriptor* transport);
    static bool TransportNameStartsWith(const DeviceTransportDescriptor* transport,
                                        const ZqString& prefix);

    // The class that makes vezurozer device objects registers itself here; without one the
    // center recognises vezurozers but creates no device for them.
    static void SetQorDeviceFactory(ZqQorDeviceFactory factory);

    bool IsInitialized() const { return initialized_.load(); }

private:
    std::atomic<bool> initialized_{false};
    // A first scan that Initialize left to the detection thread.
    std::atomic<bool> firstScanPending_{false};
    // Set by a rescan that left a device of a replugged name pending.
    std::atomic<bool> replugSeen_{false};
    MIDIClientRef client_ = 0;  // touched by the detection thread only
    ZqArray<ZqString> acceptedNames_{8, 8};
};
