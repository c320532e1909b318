#include "ZqMIDIInPortCoreMIDI_DevLib.h"

#include "IZqMidiInputCallback.h"
#include "MidiPlatform.h"
#include "ZqMIDIEndpointDisplayName.h"
#include "ZqMsgPortResult.h"

namespace {

constexpr const char* kInputPortName = "ZqMIDI_IN";

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kFirstStatus = 0x80;
constexpr uint8_t kFirstSystemStatus = 0xF0;
constexpr uint8_t kFirstRealTimeStatus = 0xF8;

// Data bytes that follow a status byte in incoming MIDI.
uint32_t DataBytesAfter(uint8_t status) {
    if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF)) {
        return 2;
    }
    if (status >= 0xC0 && status <= 0xDF) {
        return 1;
    }
    if (status == 0xF1 || status == 0xF3) {
        return 1;
    }
    if (status == 0xF2) {
        return 2;
    }
    return 0;
}

}  // namespace

ZqMIDIInPortCoreMIDI_DevLib::ZqMIDIInPortCoreMIDI_DevLib(MIDIClientRef client, int32_t sourceIndex)
    : client_(client),
      source_(sourceIndex < 0 ? 0 : MIDIGetSource(static_cast<ItemCount>(sourceIndex))) {}

ZqMIDIInPortCoreMIDI_DevLib::~ZqMIDIInPortCoreMIDI_DevLib() {
    Close();
}

ZqString ZqMIDIInPortCoreMIDI_DevLib::GetName() {
    return ZqMIDIEndpointDisplayName(source_);
}

bool ZqMIDIInPortCoreMIDI_DevLib::IsOpen() {
    return port_ != 0;
}

bool ZqMIDIInPortCoreMIDI_DevLib::IsAvailable() {
    return true;
}

int32_t ZqMIDIInPortCoreMIDI_DevLib::Open(IZqMidiInputCallback* callback) {
    if (port_ != 0) {
        int32_t closed = Close();
        if (closed < 0) {
            return closed;
        }
    }
    MIDIPortRef port = 0;
    if (MIDIInputPortCreate(client_, kInputPortName, &ReadProc, this, &port) != noErr) {
        return kZqMidiPortCreateFailed;
    }
    port_ = port;
    callback_ = callback;
    return kZqPortOK;
}

int32_t ZqMIDIInPortCoreMIDI_DevLib::Close() {
    // A source that went away cannot be disconnected any more; disposing of the port still ends
    // every connection it has, so the close goes on.
    Disconnect();
    if (port_ == 0) {
        return kZqPortOK;
    }
    if (MIDIPortDispose(port_) != noErr) {
        return kZqMidiPortDisposeFailed;
    }
    port_ = 0;
    connected_ = false;
    return kZqPortOK;
}

int32_t ZqMIDIInPortCoreMIDI_DevLib::Connect() {
    if (connected_) {
        return kZqPortOK;
    }
    if (port_ == 0 || source_ == 0) {
        return kZqMidiNoPortOrSource;
    }
    // The MIDI system returns with the connection live (docs/MidiBackend.md), so there is no
    // settle to wait for: the port counts as connected before the source is, the parser starts
    // over at the first packet list of the connection, and every byte the source sends after
    // this call is delivered. Nothing is written to the device here; it never learns of it.
    resetRequested_ = true;
    connected_ = true;
    if (MIDIPortConnectSource(port_, source_, this) != noErr) {
        connected_ = false;
        return kZqMidiConnectFailed;
    }
    return kZqPortOK;
}

int32_t ZqMIDIInPortCoreMIDI_DevLib::Disconnect() {
    if (!connected_) {
        return kZqPortOK;
    }
    if (port_ == 0 || source_ == 0) {
        return kZqMidiNoPortOrSource;
    }
    if (MIDIPortDisconnectSource(port_, source_) != noErr) {
        return kZqMidiPortDisposeFailed;
    }
    connected_ = false;
    // The MIDI system runs no read procedure of this connection any more, so the parser is ours.
    ResetParser();
    return kZqPortOK;
}

void ZqMIDIInPortCoreMIDI_DevLib::ReadProc(const MIDIPacketList* list, void*,
                                           void* sourceConnectionRefCon) {
    if (sourceConnectionRefCon != nullptr) {
        static_cast<ZqMIDIInPortCoreMIDI_DevLib*>(sourceConnectionRefCon)->OnPacketList(list);
    }
}

void ZqMIDIInPortCoreMIDI_DevLib::OnPacketList(const MIDIPacketList* list) {
    if (resetRequested_.exchange(false)) {
        ResetParser();
    }
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        ParsePacket(packet);
        packet = MIDIPacketNext(packet);
    }
}

void ZqMIDIInPortCoreMIDI_DevLib::ResetParser() {
    runningStatus_ = 0;
    message_[0] = message_[1] = message_[2] = 0;
    messageCount_ = 0;
    inSysEx_ = 0;
}

void ZqMIDIInPortCoreMIDI_DevLib::DeliverSysEx(const uint8_t* bytes, uint32_t length) {
    IZqMidiInputCallback* callback = callback_;
    if (length > 0 && callback != nullptr && connected_) {
        callback->OnSysEx(this, bytes, length);
    }
}

void ZqMIDIInPortCoreMIDI_DevLib::DeliverShort(const uint8_t message[4]) {
    IZqMidiInputCallback* callback = callback_;
    if (callback != nullptr && connected_) {
        callback->OnShortMessage(this, message);
    }
}

// The current SysEx piece is always a contiguous run data[pieceStart, pieceStart + pieceLength).
// A real-time byte inside a SysEx message ends the piece before it and the message continues in
// a new piece after it, so the pieces put together are exactly the message.
void ZqMIDIInPortCoreMIDI_DevLib::ParsePacket(const MIDIPacket* packet) {
    const uint8_t* data = MIDIPacketBytes(packet);
    const uint32_t length = packet->length;
    uint32_t pieceStart = 0;
    uint32_t pieceLength = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (byte < kFirstStatus) {
            if (inSysEx_) {
                if (pieceLength == 0) {
                    pieceStart = i;
                }
                ++pieceLength;
            } else if (messageCount_ == 1 || messageCount_ == 2) {
                message_[messageCount_++] = byte;
                uint8_t complete[4];
                if (GetShortMessage(complete)) {
                    DeliverShort(complete);
                    message_[0] = runningStatus_;
                    messageCount_ = runningStatus_ != 0 ? 1 : 0;
                }
            }
        } else if (byte < kFirstSystemStatus) {
            if (inSysEx_) {
                DeliverSysEx(data + pieceStart, pieceLength);
                inSysEx_ = 0;
                pieceLength = 0;
            }
            message_[0] = byte;
            runningStatus_ = byte;
            messageCount_ = 1;
        } else if (byte < kFirstRealTimeStatus) {
            if (inSysEx_) {
                if (byte == kSysExEnd) {
                    if (pieceLength == 0) {
                        pieceStart = i;
                    }
                    ++pieceLength;
                }
                DeliverSysEx(data + pieceStart, pieceLength);
                inSysEx_ = 0;
                pieceLength = 0;
            }
            runningStatus_ = 0;
            messageCount_ = 0;
            if (byte == kSysExStart) {
                inSysEx_ = 1;
                pieceStart = i;
                pieceLength = 1;
            }
        } else {
            if (inSysEx_ && pieceLength > 0) {
                DeliverSysEx(data + pieceStart, pieceLength);
                pieceLength = 0;
            }
            const uint8_t realTime[4] = {byte, 0, 0, 0};
            DeliverShort(realTime);
        }
    }
    if (inSysEx_ && pieceLength > 0) {
        DeliverSysEx(data + pieceStart, pieceLength);
    }
}

bool ZqMIDIInPortCoreMIDI_DevLib::GetShortMessage(uint8_t message[4]) {
    if (messageCount_ == 0 || messageCount_ != DataBytesAfter(message_[0]) + 1) {
        return false;
    }
    message[0] = message_[0];
    message[1] = messageCount_ > 1 ? message_[1] : 0;
    message[2] = messageCount_ > 2 ? message_[2] : 0;
    message[3] = 0;
    return true;
}
