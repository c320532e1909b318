#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "IZqDeviceLib.h"
#include "MidiPlatform.h"
#include "ZqDeviceCenterBase.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqMIDIEndpointDisplayName.h"
#include "ZqMidiDevice.h"

namespace zqtest {

// A device center for the device classes that detection does not create: a platform layer on
// the center base that watches the MIDI system like the MIDI device center and creates a row's
// class for every source whose display name begins with the row's name, with a transport record
// of the row's kind (a MIDI record with the row's device ID, or a USB record with its product
// ID). Parking and taking back are the center base's, as for a vezurozer.
class TestDeviceCenter : public ZqDeviceCenterBase {
public:
    using Factory = ZqMidiDevice* (*)(IZqDeviceOwner* owner);
    struct Row {
        std::string prefix;
        uint32_t kind;  // kZqTransportMidi or kZqTransportUsb
        uint32_t midiDeviceId;
        uint16_t usbProductId;
        Factory factory;
    };

    explicit TestDeviceCenter(std::vector<Row> rows) : rows_(std::move(rows)) {}
    ~TestDeviceCenter() override {
        Terminate();
        StopDetectionThread();
    }

    int32_t StartPlatform() override {
        MIDIClientRef client = 0;
        MIDIClientCreate("TestDeviceCenter", &TestDeviceCenter::OnMidiNotification, this, &client);
        SignalDetectionStarted();
        while (IsDetectionRunning()) {
            MIDIRunLoopRunOnce();
            WaitBetweenDetectionPasses(kNoticeSliceMs);
        }
        MIDIClientDispose(client);
        return 0;
    }

    void ScanDevices(bool) override { Scan(); }

    // The devices this center created, oldest first (they stay the center's).
    std::vector<ZqDevice*> created() {
        std::lock_guard<std::mutex> guard(createdLock_);
        return created_;
    }

private:
    static constexpr uint32_t kNoticeSliceMs = 20;
    static constexpr uint32_t kAddRemoveNoticeSize = 24;

    static void OnMidiNotification(const MIDINotification* message, void* center) {
        if (message == nullptr || message->messageSize != kAddRemoveNoticeSize) {
            return;
        }
        auto* self = static_cast<TestDeviceCenter*>(center);
        if (message->messageID == kMIDIMsgObjectAdded) {
            self->Scan();
        } else if (message->messageID == kMIDIMsgObjectRemoved) {
            self->RefreshDevices(false);
        }
    }

    void Scan() {
        std::lock_guard<ZqMutex> hold(scanLock_);
        const ItemCount sources = MIDIGetNumberOfSources();
        for (ItemCount index = 0; index < sources; ++index) {
            const std::string name = ZqMIDIEndpointDisplayName(MIDIGetSource(index)).text();
            for (const Row& row : rows_) {
                if (name.compare(0, row.prefix.size(), row.prefix) == 0) {
                    Handle(row, name);
                    break;
                }
            }
        }
    }

    void Handle(const Row& row, const std::string& name) {
        ZqMidiTransport midi;
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        midi.midiDeviceId = row.midiDeviceId;
        ZqUsbTransport usb;
        usb.productId = row.usbProductId;
        usb.locationId = static_cast<uint32_t>(std::hash<std::string>()(name));
        DeviceTransportDescriptor record{row.kind, row.kind == kZqTransportUsb
                                                       ? static_cast<void*>(&usb)
                                                       : static_cast<void*>(&midi)};
        if (IsTransportActive(&record)) {
            return;
        }
        if (IsTransportPending(&record)) {
            ReacquireDevice(&record);
            return;
        }
        if (IsTransportParked(&record)) {
            ReactivateDevice(&record);
            return;
        }
        ZqMidiDevice* device = row.factory(this);
        const int32_t result = device->Initialize(&record, filter_);
        if (result < 0) {
            delete device;
            return;
        }
        AddActiveDevice(device);
        {
            std::lock_guard<std::mutex> guard(createdLock_);
            created_.push_back(device);
        }
        ZqVariant payload;
        PostNotification(device, ZqString(kDeviceConnect), &payload);
    }

    const std::vector<Row> rows_;
    std::mutex createdLock_;
    std::vector<ZqDevice*> created_;
};

// Starts the center with the delegate and waits until it has announced a device: the handle of
// the one device listed, 0 when there is not exactly one.
template <typename Delegate>
uint32_t startWithOneDevice(TestDeviceCenter& center, Delegate& delegate, ZqDeviceFilter filter) {
    center.SetNotificationDelegate(&delegate, nullptr);
    if (center.Initialize(nullptr, filter, true) != 0 || !delegate.waitFor("DeviceConnect")) {
        return 0;
    }
    ZqArray<unsigned int> ids(8, 8);
    center.GetDeviceIDs(ids);
    return ids.count() == 1 ? ids[0] : 0;
}

}  // namespace zqtest
