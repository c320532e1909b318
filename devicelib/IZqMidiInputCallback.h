#pragma once

#include <cstdint>

class IZqMidiInPort;

// Receiver of what an input port parsed from its source. A SysEx piece is the run of one SysEx
// message that arrived in one packet (the first piece starts with F0, the last ends with F7); a
// short message is four bytes {status, data 1, data 2, 0} with missing bytes 0. Both are called
// on the MIDI receive thread.
class IZqMidiInputCallback {
public:
    virtual ~IZqMidiInputCallback() = default;
    virtual int32_t OnSysEx(IZqMidiInPort* port, const uint8_t* bytes, uint32_t length) = 0;
    virtual int32_t OnShortMessage(IZqMidiInPort* port, const uint8_t message[4]) = 0;
};
