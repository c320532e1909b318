#include "ZqMIDIOutPortCoreMIDI_DevLib.h"

#include "MidiPlatform.h"
#include "ZqMIDIEndpointDisplayName.h"
#include "ZqMsgPortResult.h"
#include "ZqTime.h"

namespace {

constexpr const char* kOutputPortName = "ZqMIDI_OUT";
constexpr uint32_t kSysExCompletionTimeoutMs = 5000;
// SysEx speeds in bytes per second: fast while the device library drives the destination, the
// wire rate of 5-pin MIDI when it lets go.
constexpr uint32_t kFastSysExSpeed = 131072;
constexpr uint32_t kNormalSysExSpeed = 3125;
constexpr std::size_t kShortPacketListBytes = 256;

// Bytes of a short message by its status; 0 for a status that is not sent this way.
uint32_t ShortMessageLength(uint8_t status) {
    if (status >= 0xF0) {
        switch (status) {
            case 0xF1:
            case 0xF3:
                return 2;
            case 0xF2:
                return 3;
            case 0xF8:
            case 0xFA:
            case 0xFB:
            case 0xFC:
            case 0xFE:
            case 0xFF:
                return 1;
            default:
                return 0;
        }
    }
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            return 3;
        case 0xC0:
        case 0xD0:
            return 2;
        default:
            return 0;  // a data byte is no status
    }
}

}  // namespace

ZqMIDIOutPortCoreMIDI_DevLib::ZqMIDIOutPortCoreMIDI_DevLib(MIDIClientRef client,
                                                           int32_t destinationIndex)
    : client_(client),
      destination_(
          destinationIndex < 0 ? 0 : MIDIGetDestination(static_cast<ItemCount>(destinationIndex))) {
    request_.bytesToSend = 0;
    request_.complete = true;
    // The MIDI system reads these after it has marked a request complete, while the next
    // request may already be filled in; they never change, so they are set once here.
    request_.completionProc = &CompletionProc;
    request_.completionRefCon = this;
    SetMaxSysExSpeed(kFastSysExSpeed);
}

ZqMIDIOutPortCoreMIDI_DevLib::~ZqMIDIOutPortCoreMIDI_DevLib() {
    // The MIDI system marks a request complete before it calls the completion procedure, and a
    // request of a removed destination completes late; so the flush is unconditional: it
    // returns only once no completion naming this object's record runs or can run any more.
    if (destination_ != 0) {
        MIDIFlushOutput(destination_);
    }
    SetMaxSysExSpeed(kNormalSysExSpeed);
    Close();
}

ZqString ZqMIDIOutPortCoreMIDI_DevLib::GetName() {
    return ZqMIDIEndpointDisplayName(destination_);
}

bool ZqMIDIOutPortCoreMIDI_DevLib::IsOpen() {
    return port_.load() != 0;
}

bool ZqMIDIOutPortCoreMIDI_DevLib::IsAvailable() {
    return true;
}

void ZqMIDIOutPortCoreMIDI_DevLib::Configure(uint32_t) {}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::Open() {
    if (port_ != 0) {
        int32_t closed = Close();
        if (closed < 0) {
            return closed;
        }
    }
    MIDIPortRef port = 0;
    if (MIDIOutputPortCreate(client_, kOutputPortName, &port) != noErr) {
        return kZqMidiPortCreateFailed;
    }
    port_ = port;
    return kZqPortOK;
}

void ZqMIDIOutPortCoreMIDI_DevLib::CancelRequest() {
    if (!InFlight() || destination_ == 0) {
        return;
    }
    MIDIFlushOutput(destination_);
    // Nothing can complete the request any more: it ends here, as a failure, and a sender that
    // waits for it wakes up at once.
    if (InFlight()) {
        request_.status.store(kMIDIMessageSendErr);
        request_.bytesToSend.store(0);
        request_.complete.store(true);
    }
    completion_.set();
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::Close() {
    const MIDIPortRef port = port_.exchange(0);
    if (port == 0) {
        return kZqPortOK;
    }
    // A synchronous send waiting on a port that closes gives up now instead of after 5 s; one
    // being submitted right now sees the count change and gives up itself.
    closes_.fetch_add(1);
    CancelRequest();
    if (MIDIPortDispose(port) != noErr) {
        port_.store(port);
        return kZqMidiPortDisposeFailed;
    }
    return kZqPortOK;
}

bool ZqMIDIOutPortCoreMIDI_DevLib::InFlight() const {
    return !request_.complete.load();
}

void ZqMIDIOutPortCoreMIDI_DevLib::CompletionProc(MIDISysexSendRequest* request) {
    auto* self = static_cast<ZqMIDIOutPortCoreMIDI_DevLib*>(request->completionRefCon);
    if (request->complete) {
        self->completion_.set();
    }
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::Submit(const uint8_t* bytes, uint32_t length) {
    if (InFlight()) {
        return kZqMidiOutputBusy;
    }
    // A port that was open and has been closed sends nothing more (one never opened may).
    const uint32_t closes = closes_.load();
    if (closes != 0 && port_.load() == 0) {
        return kZqMidiSendFailed;
    }
    request_.destination = destination_;
    request_.data = bytes;
    request_.bytesToSend = length;
    request_.status = noErr;
    request_.complete = false;
    completion_.reset();
    if (MIDISendSysex(&request_) != noErr) {
        // Nothing is in flight after a refused submission; left marked busy, the port would
        // answer every later send with busy.
        request_.bytesToSend = 0;
        request_.complete = true;
        return kZqMidiSendFailed;
    }
    // A Close on another thread between the check above and the submission found nothing to
    // end; the request is ended here instead of waiting out its completion. A request that
    // completed before that Close keeps its own status: the bytes went out.
    if (closes_.load() != closes && InFlight()) {
        CancelRequest();
        return kZqMidiSendFailed;
    }
    return kZqPortOK;
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::SendSysEx(const uint8_t* bytes, uint32_t length) {
    int32_t submitted = Submit(bytes, length);
    if (submitted != kZqPortOK) {
        return submitted;
    }
    // The completion ends the wait as soon as it comes: the time-out bounds a failure only.
    const uint32_t completionWaitMs = ZqReplyWaitMs(kSysExCompletionTimeoutMs);
    if (!completion_.wait(completionWaitMs)) {
        return kZqMidiSysExTimedOut;
    }
    // A request that timed out earlier may complete just after this one was submitted and set
    // the event on its way out; only this request's own completion counts.
    if (InFlight()) {
        completion_.reset();
        if (InFlight() && !completion_.wait(completionWaitMs)) {
            return kZqMidiSysExTimedOut;
        }
    }
    // A destination that went away (or a port closed meanwhile) completes the request too.
    return request_.status.load() == noErr ? kZqPortOK : kZqMidiSendFailed;
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::SendSysExAsync(const uint8_t* bytes, uint32_t length) {
    return Submit(bytes, length);
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::SendShortMessage(const uint8_t message[3]) {
    const uint32_t length = ShortMessageLength(message[0]);
    if (length == 0) {
        return kZqMidiUnsendableStatus;
    }
    // The list lives on the caller's stack, so two threads sending at once never share it.
    alignas(4) uint8_t storage[kShortPacketListBytes];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    MIDIPacket* packet = MIDIPacketListInit(list);
    if (packet == nullptr) {
        return kZqMidiSendFailed;
    }
    if (MIDIPacketListAdd(list, sizeof storage, packet, 0, length, message) == nullptr) {
        return kZqMidiSendFailed;
    }
    if (MIDISend(port_.load(), destination_, list) != noErr) {
        return kZqMidiSendFailed;
    }
    return kZqPortOK;
}

int32_t ZqMIDIOutPortCoreMIDI_DevLib::SetMaxSysExSpeed(uint32_t bytesPerSecond) {
    if (destination_ == 0) {
        return kZqMidiNoClientOrEndpoint;
    }
    const auto wanted = static_cast<int32_t>(bytesPerSecond);
    int32_t current = 0;
    if (MIDIObjectGetIntegerProperty(destination_, kMIDIPropertyMaxSysExSpeed, &current) == noErr &&
        current == wanted) {
        return kZqPortOK;
    }
    MIDIObjectSetIntegerProperty(destination_, kMIDIPropertyMaxSysExSpeed, wanted);
    MIDIObjectGetIntegerProperty(destination_, kMIDIPropertyMaxSysExSpeed, &current);
    return kZqPortOK;
}
