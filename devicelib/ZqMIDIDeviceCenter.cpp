#include "ZqMIDIDeviceCenter.h"

#include <cstring>

#include "MidiPlatform.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqMIDIEndpointDisplayName.h"

namespace {

std::atomic<ZqQorDeviceFactory> gQorDeviceFactory{nullptr};

// Names that a MIDI source's display name must begin with to be looked at, in the order tried.
const char* const kAcceptedNames[] = {
    kDeviceName_Qor10Zr,          kDeviceName_Qor10Zr_WIRELESS,
    kDeviceName_Qor30Zr_WIRELESS, kDeviceName_Qor30ZrA_WIRELESS,
    kDeviceName_LE_QorZr,         kDeviceName_Ferrow,
    kDeviceName_Ferrow_60_112,    kDeviceName_Ferrow_100_112,
    kDeviceName_Ferrow_200_212,   kDeviceName_Pelmo,
    kDeviceName_Cambrel_1,        kDeviceName_Cambrel_2,
    kDeviceName_Cambrel,
};

// The MIDI device ID of a recognised source, by the first prefix of its name that holds. A name
// beginning with "Qor10Zr" takes the first model whatever follows; the device identifies its
// exact model itself.
struct Identification {
    const char* prefix;
    uint32_t midiDeviceId;
};
const Identification kIdentifications[] = {
    {kDeviceName_Qor10Zr, 0x240000},           {kDeviceName_Qor30Zr_WIRELESS, 0x240002},
    {kDeviceName_Qor30ZrA_WIRELESS, 0x240003}, {kDeviceName_LE_QorZr, 0x240002},
    {kDeviceName_Ferrow_60_112, 0x250001},     {kDeviceName_Ferrow_100_112, 0x250002},
    {kDeviceName_Ferrow_200_212, 0x250003},    {kDeviceName_Pelmo, 0x250004},
    {kDeviceName_Cambrel_1, 0x270000},         {kDeviceName_Cambrel_2, 0x270001},
    {kDeviceName_Cambrel, 0x270000},
};

// The four vezurozer models share this ID once the two model bits are cleared.
constexpr uint64_t kQorFamilyId = 0x240000;
constexpr uint64_t kModelBits = 0x3;

// Size of an object-added or object-removed notice, by which such notices are recognised.
constexpr uint32_t kAddRemoveNoticeSize = 24;

// True when the display name's first characters are the accepted name, compared by code point.
bool beginsWith(const ZqString& displayName, const ZqString& accepted) {
    const char* name = displayName.text();
    const char* prefix = accepted.text();
    for (uint32_t i = 0; i < accepted.charCount(); ++i) {
        uint32_t nameLength = 0;
        uint32_t prefixLength = 0;
        const uint32_t a = ZqUTF8DecodeChar(name, &nameLength);
        const uint32_t b = ZqUTF8DecodeChar(prefix, &prefixLength);
        if (a == 0 || a != b || nameLength == 0 || prefixLength == 0) {
            return false;
        }
        // A sequence cut short by the terminating NUL ends there.
        name += strnlen(name, nameLength);
        prefix += strnlen(prefix, prefixLength);
    }
    return true;
}

}  // namespace

ZqMIDIDeviceCenter::ZqMIDIDeviceCenter() {
    for (const char* name : kAcceptedNames) {
        acceptedNames_.append(ZqString(name));
    }
}

ZqMIDIDeviceCenter::~ZqMIDIDeviceCenter() {
    Terminate();
    StopDetectionThread();
}

int32_t ZqMIDIDeviceCenter::Initialize(void* context, ZqDeviceFilter filter, bool scanNow) {
    if (filter == nullptr) {
        return kZqDeviceCenterNoFilter;
    }
    if (initialized_.load()) {
        return 0;
    }
    // Set before the detection thread starts, so that its first look finds it.
    firstScanPending_.store(!scanNow);
    const int32_t result = ZqDeviceCenterBase::Initialize(context, filter, scanNow);
    if (result < 0) {
        firstScanPending_.store(false);
        ZqDeviceCenterBase::Terminate();
    } else {
        initialized_.store(true);
    }
    return result;
}

int32_t ZqMIDIDeviceCenter::Terminate() {
    if (!initialized_.load()) {
        return 0;
    }
    const int32_t result = ZqDeviceCenterBase::Terminate();
    initialized_.store(false);
    return result;
}

int32_t ZqMIDIDeviceCenter::SuspendDeviceDetection() {
    std::lock_guard<ZqMutex> scan(scanLock_);
    {
        std::lock_guard<ZqMutex> operation(operationLock_);
        CloseOpenDevices();
        MarkAllDevicesPending();
    }
    ParkAllPendingDevices();
    suspended_.store(true);
    return 0;
}

int32_t ZqMIDIDeviceCenter::ResumeDeviceDetection() {
    suspended_.store(false);
    RefreshDevicesAndPickUpReplugs(true);
    return 0;
}

int32_t ZqMIDIDeviceCenter::StartPlatform() {
    // The client's notices are delivered on this thread only, when it runs its loop. It exists
    // before Initialize goes on to its first scan, so no arrival falls between the two. Queued
    // notices wake the thread's wait, so an unplugged device is parked at once and the thread
    // sleeps while nothing happens.
    MIDIRunLoopSetWakeUp(DetectionWakeUp());
    MIDIClientCreate(kClientName, &ZqMIDIDeviceCenter::HandleMidiNotification, this, &client_);
    SignalDetectionStarted();
    while (IsDetectionRunning()) {
        if (firstScanPending_.exchange(false) && IsDetectionRunning()) {
            ScanSources();
        }
        MIDIRunLoopRunOnce();
        WaitBetweenDetectionPasses(kDetectionPassMs);
    }
    // One client per detection thread: it goes with the thread, and a later Initialize makes a
    // fresh pair.
    if (client_ != 0) {
        MIDIClientDispose(client_);
        client_ = 0;
    }
    MIDIRunLoopSetWakeUp({});
    return 0;
}

void ZqMIDIDeviceCenter::ScanDevices(bool) {
    ScanSources();
}

void ZqMIDIDeviceCenter::HandleMidiNotification(const MIDINotification* message, void* center) {
    if (message == nullptr || center == nullptr || message->messageSize != kAddRemoveNoticeSize) {
        return;
    }
    auto* self = static_cast<ZqMIDIDeviceCenter*>(center);
    if (message->messageID == kMIDIMsgObjectAdded) {
        self->ScanSources();
    } else if (message->messageID == kMIDIMsgObjectRemoved) {
        self->RefreshDevicesAndPickUpReplugs(false);
    }
}

void ZqMIDIDeviceCenter::RefreshDevicesAndPickUpReplugs(bool resume) {
    replugSeen_.store(false);
    RefreshDevices(resume);
    // The rescan parked the old entry and announced it gone; the device it now finds is the one
    // plugged in again, whatever notices come next.
    if (replugSeen_.exchange(false)) {
        ScanSources();
    }
}

void ZqMIDIDeviceCenter::ScanSources() {
    // Arrival scans, rescans and the first scan of Initialize exclude each other, so two of them
    // never make two devices for one transport.
    std::lock_guard<ZqMutex> hold(scanLock_);
    if (MIDIGetNumberOfDevices() == 0 || MIDIGetNumberOfSources() == 0) {
        return;
    }
    const ItemCount sources = MIDIGetNumberOfSources();
    for (ItemCount index = 0; index < sources; ++index) {
        const ZqString displayName = ZqMIDIEndpointDisplayName(MIDIGetSource(index));
        if (displayName.length() == 0) {
            continue;
        }
        for (uint32_t n = 0; n < acceptedNames_.count(); ++n) {
            if (!beginsWith(displayName, acceptedNames_[n])) {
                continue;
            }
            ZqMidiTransport midi;
            // The name field keeps its last byte for the terminating NUL.
            std::strncpy(midi.name, displayName.text(), sizeof midi.name - 1);
            midi.midiDeviceId = 0xFFFFFFFF;
            DeviceTransportDescriptor record{kZqTransportMidi, &midi};
            bool identified = false;
            for (const auto& row : kIdentifications) {
                if (TransportNameStartsWith(&record, ZqString(row.prefix))) {
                    midi.midiDeviceId = row.midiDeviceId;
                    identified = true;
                    break;
                }
            }
            if (identified) {
                HandleTransport(&record);
                break;
            }
        }
    }
}

bool ZqMIDIDeviceCenter::HandleTransport(const DeviceTransportDescriptor* transport) {
    if (IsTransportActive(transport)) {
        return true;
    }
    if (IsTransportPending(transport)) {
        if (!ReacquireDevice(transport)) {
            replugSeen_.store(true);
        }
        return true;
    }
    if (IsTransportParked(transport)) {
        ReactivateDevice(transport);
        return true;
    }
    return CreateDevice(transport) != nullptr;
}

ZqDevice* ZqMIDIDeviceCenter::CreateDevice(const DeviceTransportDescriptor* transport) {
    if (transport == nullptr || transport->kind != kZqTransportMidi ||
        transport->payload == nullptr) {
        return nullptr;
    }
    const auto* midi = static_cast<const ZqMidiTransport*>(transport->payload);
    if ((midi->midiDeviceId & ~kModelBits) != kQorFamilyId) {
        return nullptr;
    }
    const ZqQorDeviceFactory factory = gQorDeviceFactory.load();
    ZqMidiDevice* device = factory != nullptr ? factory(this) : nullptr;
    if (device == nullptr) {
        return nullptr;
    }
    const int32_t result = device->Initialize(transport, filter_);
    if (result >= 0) {
        AddActiveDevice(device);
        ZqVariant payload;
        PostNotification(
            device,
            ZqString(result == kZqDeviceVerifyingEnvironment ? kDeviceVerifyingEnvironment
                                                             : kDeviceConnect),
            &payload);
        return device;
    }
    if (result == kZqDeviceInterlockHeld) {
        // The device is in no table and has no handle: the delegate hears device ID 0.
        ZqVariant payload;
        PostNotification(nullptr, ZqString(kDeviceInterlockHeld), &payload);
    }
    delete device;
    return nullptr;
}

bool ZqMIDIDeviceCenter::TransportNameStartsWith(const DeviceTransportDescriptor* transport,
                                                 const ZqString& prefix) {
    if (transport == nullptr || transport->kind != kZqTransportMidi ||
        transport->payload == nullptr) {
        return false;
    }
    const auto* midi = static_cast<const ZqMidiTransport*>(transport->payload);
    return std::strncmp(midi->name, prefix.text(), prefix.length()) == 0;
}

void ZqMIDIDeviceCenter::SetQorDeviceFactory(ZqQorDeviceFactory factory) {
    gQorDeviceFactory.store(factory);
}
