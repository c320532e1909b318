#include "ZqSystemMidiMsgPort.h"

#include <cstring>
#include <mutex>

#include "DeviceTransportDescriptor.h"
#include "MidiPlatform.h"
#include "SysExRing.h"
#include "ZqMIDIEndpointDisplayName.h"
#include "ZqMIDIInPortCoreMIDI_DevLib.h"
#include "ZqMIDIOutPortCoreMIDI_DevLib.h"
#include "ZqMsgPortResult.h"
#include "ZqPortNotifications.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

constexpr const char* kClientName = "ZqSystemMidiMsgPort";

// An earlier SysEx send may still be on its way; the output answers busy until it completes.
constexpr uint32_t kBusyRetries = 250;
constexpr uint32_t kBusyRetryMs = 25;

// True when text holds needle as a run of whole characters; an empty text on either side never
// matches, so an unnamed endpoint is never bound by accident.
bool Contains(const ZqString& text, const ZqString& needle) {
    if (text.length() == 0 || needle.length() == 0 || text.charCount() < needle.charCount()) {
        return false;
    }
    return text.find(needle) >= 0;
}

MIDIDeviceRef DeviceOf(MIDIEndpointRef endpoint) {
    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    if (MIDIEndpointGetEntity(endpoint, &entity) != noErr ||
        MIDIEntityGetDevice(entity, &device) != noErr) {
        return 0;
    }
    return device;
}

// The display name of the source that detection found for this device, when the owner's
// transport record names one; empty otherwise.
ZqString DetectedSourceName(const DeviceTransportDescriptor* transport) {
    if (transport == nullptr || transport->kind != kZqTransportMidi ||
        transport->payload == nullptr) {
        return ZqString();
    }
    const auto* midi = static_cast<const ZqMidiTransport*>(transport->payload);
    char name[kZqTransportNameSize + 1] = {};
    for (uint32_t i = 0; i < kZqTransportNameSize && midi->name[i] != '\0'; ++i) {
        name[i] = midi->name[i];
    }
    return ZqString(name);
}

// Detection keeps at most the first 127 bytes of a display name, so a longer name counts as the
// detected one when it begins with all of them.
bool IsDetectedSource(const ZqString& name, const ZqString& detected) {
    constexpr uint32_t kKeptBytes = kZqTransportNameSize - 1;
    if (detected.length() < kKeptBytes) {
        return name == detected;
    }
    return name.length() >= kKeptBytes &&
           std::strncmp(name.text(), detected.text(), kKeptBytes) == 0;
}

}  // namespace

ZqSystemMidiMsgPort::ZqSystemMidiMsgPort(const DeviceTransportDescriptor* ownerContext,
                                         uint32_t mode, const ZqString& inputName,
                                         const ZqString& outputName)
    : ZqMsgPort(mode, 0, 0, 0),
      ownerContext_(ownerContext),
      inputName_(inputName),
      outputName_(outputName) {}

ZqSystemMidiMsgPort::~ZqSystemMidiMsgPort() {
    Close();
    ReleasePorts();
    {
        std::lock_guard<ZqMutex> ring(ringLock_);
        ring_.reset();
    }
    Unbind();
}

int32_t ZqSystemMidiMsgPort::AllocateBuffers() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    if (!ring_) {
        ring_ = std::make_unique<SysExRing>(kRingSize);
    }
    return kZqPortOK;
}

void ZqSystemMidiMsgPort::ReleasePorts() {
    inputPort_.reset();
    outputPort_.reset();
    sourceIndex_ = -1;
    destinationIndex_ = -1;
    source_ = 0;
    destination_ = 0;
}

int32_t ZqSystemMidiMsgPort::Bind() {
    std::lock_guard<ZqMutex> portLock(portLock_);
    if (open_) {
        return kZqPortOK;
    }
    const int32_t allocated = AllocateBuffers();
    // The device retries Bind every 1.5 s while it fails; each attempt starts from nothing so
    // that no client or port object of an earlier attempt is left behind.
    Unbind();
    if (MIDIClientCreate(kClientName, nullptr, nullptr, &client_) != noErr) {
        client_ = 0;
        return kZqMidiNoClientOrEndpoint;
    }
    if (MIDIGetNumberOfDevices() == 0) {
        return allocated;
    }

    // A device found by detection is bound by its own source and a destination of the same
    // device, so that a second device or a stray port with a similar name is never taken.
    const ZqString detected = DetectedSourceName(ownerContext_);
    MIDIDeviceRef detectedDevice = 0;
    const ItemCount sources = MIDIGetNumberOfSources();
    for (ItemCount i = 0; i < sources; ++i) {
        const MIDIEndpointRef source = MIDIGetSource(i);
        const ZqString name = ZqMIDIEndpointDisplayName(source);
        if (!Contains(name, inputName_) ||
            (detected.length() != 0 && !IsDetectedSource(name, detected))) {
            continue;
        }
        inputPort_ =
            std::make_unique<ZqMIDIInPortCoreMIDI_DevLib>(client_, static_cast<int32_t>(i));
        sourceIndex_ = static_cast<int32_t>(i);
        source_ = source;
        if (detected.length() != 0) {
            detectedDevice = DeviceOf(source);
        }
        break;
    }
    const ItemCount destinations = MIDIGetNumberOfDestinations();
    for (ItemCount i = 0; i < destinations && inputPort_; ++i) {
        const MIDIEndpointRef destination = MIDIGetDestination(i);
        if (!Contains(ZqMIDIEndpointDisplayName(destination), outputName_) ||
            (detectedDevice != 0 && DeviceOf(destination) != detectedDevice)) {
            continue;
        }
        outputPort_ =
            std::make_unique<ZqMIDIOutPortCoreMIDI_DevLib>(client_, static_cast<int32_t>(i));
        destinationIndex_ = static_cast<int32_t>(i);
        destination_ = destination;
        break;
    }
    return inputPort_ && outputPort_ ? kZqPortOK : kZqMidiNoClientOrEndpoint;
}

int32_t ZqSystemMidiMsgPort::Unbind() {
    std::lock_guard<ZqMutex> portLock(portLock_);
    ReleasePorts();
    if (client_ != 0) {
        MIDIClientDispose(client_);
        client_ = 0;
    }
    return kZqPortOK;
}

int32_t ZqSystemMidiMsgPort::Open() {
    std::lock_guard<ZqMutex> portLock(portLock_);
    if (open_) {
        return kZqPortAlreadyOpen;
    }
    if (!inputPort_ || !outputPort_) {
        return kZqMidiPortCreateFailed;
    }
    NotifyObservers(kZqPortWillOpen, ZqVariant());
    const int32_t result = OpenPorts();
    if (result < 0) {
        return result;
    }
    NotifyObservers(kZqPortDidOpen, ZqVariant());
    {
        std::lock_guard<ZqMutex> ring(ringLock_);
        if (ring_) {
            ring_->reset();
        }
    }
    open_ = true;
    return result;
}

int32_t ZqSystemMidiMsgPort::OpenPorts() {
    if (!inputPort_ || !outputPort_) {
        return kZqMidiPortCreateFailed;
    }
    int32_t result = inputPort_->Open(this);
    if (result < 0) {
        return result;
    }
    result = inputPort_->Connect();
    if (result < 0) {
        return result;
    }
    return outputPort_->Open();
}

int32_t ZqSystemMidiMsgPort::Close() {
    std::lock_guard<ZqMutex> portLock(portLock_);
    if (open_) {
        NotifyObservers(kZqPortWillClose, ZqVariant());
        ClosePorts();
        NotifyObservers(kZqPortDidClose, ZqVariant());
    }
    WakeReaders();
    return kZqPortOK;
}

int32_t ZqSystemMidiMsgPort::ClosePorts() {
    int32_t result = kZqPortOK;
    // Marked closed first, so that a sender retrying a busy output gives up at its next try.
    open_ = false;
    if (outputPort_) {
        outputPort_->Close();
    }
    if (inputPort_) {
        inputPort_->Disconnect();
        result = inputPort_->Close();
    }
    open_ = false;
    return result;
}

int32_t ZqSystemMidiMsgPort::OnSysEx(IZqMidiInPort*, const uint8_t* bytes, uint32_t length) {
    bool wake = false;
    {
        std::lock_guard<ZqMutex> ring(ringLock_);
        if (!ring_) {
            return kZqPortOK;
        }
        if (!ring_->append(bytes, length)) {
            return kZqMidiSysExOverflow;
        }
        wake = readersWaiting_ != 0 && ring_->unreadBytes() != 0;
    }
    // Woken after the lock is let go, a reader on another core does not run straight into it and
    // sleep a second time. The port outlives this call: closing it waits for a running delivery.
    if (wake) {
        sysExWaiting_.broadcast();
    }
    return kZqPortOK;
}

int32_t ZqSystemMidiMsgPort::OnShortMessage(IZqMidiInPort*, const uint8_t*) {
    return kZqPortOK;
}

bool ZqSystemMidiMsgPort::IsLinkAlive() const {
    if (!open_ || !outputPort_ || destination_ == 0) {
        return false;
    }
    // The destination's object goes away with its device.
    MIDIEntityRef entity = 0;
    return MIDIEndpointGetEntity(destination_, &entity) == noErr;
}

bool ZqSystemMidiMsgPort::AreEndpointsGone() const {
    return IsEndpointGone(source_.load()) || IsEndpointGone(destination_.load());
}

bool ZqSystemMidiMsgPort::IsEndpointGone(MIDIEndpointRef endpoint) {
    MIDIEntityRef entity = 0;
    return endpoint != 0 && MIDIEndpointGetEntity(endpoint, &entity) != noErr;
}

int32_t ZqSystemMidiMsgPort::SendWithRetry(SendFunction send, const uint8_t* bytes,
                                           uint32_t length) {
    for (uint32_t attempt = 0; attempt < kBusyRetries; ++attempt) {
        // Checked before every try: a port closed or a device unplugged while an earlier send
        // was still in flight ends the retries at once instead of after 6.25 s.
        if (!IsLinkAlive()) {
            return kZqMidiSendFailed;
        }
        const int32_t result = ((*outputPort_).*send)(bytes, length);
        if (result != kZqMidiOutputBusy) {
            return result;
        }
        ZqSleep(kBusyRetryMs);
    }
    return kZqMidiOutputBusy;
}

int32_t ZqSystemMidiMsgPort::SendSysEx(const uint8_t* bytes, uint32_t length) {
    return SendWithRetry(&IZqMidiOutPort::SendSysEx, bytes, length);
}

int32_t ZqSystemMidiMsgPort::SendSysExAsync(const uint8_t* bytes, uint32_t length) {
    return SendWithRetry(&IZqMidiOutPort::SendSysExAsync, bytes, length);
}

int32_t ZqSystemMidiMsgPort::SendShortMessage(const uint8_t* message) {
    if (!open_ || !outputPort_) {
        return kZqMidiSendFailed;
    }
    return outputPort_->SendShortMessage(message);
}

int32_t ZqSystemMidiMsgPort::ReadSysEx(uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard<ZqMutex> ring(ringLock_);
    if (!ring_) {
        return 0;
    }
    return static_cast<int32_t>(ring_->takeMessage(buffer, bufferSize));
}

bool ZqSystemMidiMsgPort::WaitForSysEx(uint32_t ms, const std::atomic<bool>* stop) {
    std::lock_guard<ZqMutex> ring(ringLock_);
    const auto waiting = [this] { return ring_ && ring_->unreadBytes() != 0; };
    if (waiting() || (stop != nullptr && stop->load())) {
        return waiting();
    }
    // One wait only: whatever woke it (arrival, WakeReaders, time-out or a spurious wake-up),
    // the reader looks again at its own state.
    ++readersWaiting_;
    sysExWaiting_.wait(ringLock_, ms);
    --readersWaiting_;
    return waiting();
}

uint64_t ZqSystemMidiMsgPort::DroppedMessageCount() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    return ring_ ? ring_->droppedMessages() : 0;
}

void ZqSystemMidiMsgPort::WakeReaders() {
    std::lock_guard<ZqMutex> ring(ringLock_);
    sysExWaiting_.broadcast();
}

int32_t ZqSystemMidiMsgPort::NoOp() {
    return kZqPortOK;
}

void ZqSystemMidiMsgPort::ConfigureOutPort(uint32_t value) {
    if (outputPort_) {
        outputPort_->Configure(value);
    }
}
