#pragma once

#include "MidiTypes.h"
#include "ZqString.h"

class IZqMidiInputCallback;

// One MIDI source as the device library reads it: opened with a callback, connected, and fed
// packet lists by the MIDI receive thread, which it parses into SysEx pieces and short messages.
class IZqMidiInPort {
public:
    virtual ~IZqMidiInPort() = default;
    virtual ZqString GetName() = 0;
    virtual bool IsOpen() = 0;
    virtual int32_t Open(IZqMidiInputCallback* callback) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t Connect() = 0;
    virtual int32_t Disconnect() = 0;
    virtual bool IsAvailable() = 0;
    virtual void OnPacketList(const MIDIPacketList* list) = 0;
    virtual void ParsePacket(const MIDIPacket* packet) = 0;
    virtual bool GetShortMessage(uint8_t message[4]) = 0;
    virtual void ResetParser() = 0;
};
