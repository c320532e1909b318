#pragma once

#include <cstdint>

// The two operations of a SysEx message port that a file dump needs. The device library's SysEx
// port implements it; the engines see nothing else of the device library.
class IZqSysExMessagePort {
public:
    virtual ~IZqSysExMessagePort() = default;
    // Sends one complete message (F0 to F7); 0 or more on success, a negative code on failure.
    virtual int32_t SendSysEx(const uint8_t* bytes, uint32_t length) = 0;
    // Takes the next complete message received, copying at most bufferSize bytes; returns the
    // whole message's length (which may be larger than what was copied), 0 at once when none
    // is waiting, a negative code when the port cannot be read.
    virtual int32_t ReadSysEx(uint8_t* buffer, uint32_t bufferSize) = 0;

protected:
    IZqSysExMessagePort() = default;
    IZqSysExMessagePort(const IZqSysExMessagePort&) = default;
    IZqSysExMessagePort& operator=(const IZqSysExMessagePort&) = default;
};
