#pragma once

#include <cstdint>

#include "ZqString.h"

// One MIDI destination as the device library writes it: SysEx messages (one in flight at a
// time) and short messages.
class IZqMidiOutPort {
public:
    virtual ~IZqMidiOutPort() = default;
    virtual ZqString GetName() = 0;
    virtual bool IsOpen() = 0;
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t SendSysEx(const uint8_t* bytes, uint32_t length) = 0;
    virtual int32_t SendSysExAsync(const uint8_t* bytes, uint32_t length) = 0;
    virtual int32_t SendShortMessage(const uint8_t message[3]) = 0;
    virtual bool IsAvailable() = 0;
    virtual void Configure(uint32_t value) = 0;
    virtual int32_t SetMaxSysExSpeed(uint32_t bytesPerSecond) = 0;
};
