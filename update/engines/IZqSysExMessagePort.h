#pragma once

#include <atomic>
#include <cstdint>

#include "ZqTime.h"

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
    // Lets a reader sleep until a message is waiting: returns at once when one is or *stop
    // (when given) is true, else waits until one arrives, WakeReaders is called or ms
    // milliseconds (times the time scale) have passed; true when a message is waiting. A port
    // that cannot tell when a message arrives keeps this: its reader looks again after 1 ms.
    virtual bool WaitForSysEx(uint32_t ms, const std::atomic<bool>* stop = nullptr) {
        if ((stop == nullptr || !stop->load()) && ms != 0) {
            ZqSleep(1);
        }
        return true;
    }
    // Ends every WaitForSysEx in progress, so that a reader that set its stop flag first sees it.
    virtual void WakeReaders() {}

protected:
    IZqSysExMessagePort() = default;
    IZqSysExMessagePort(const IZqSysExMessagePort&) = default;
    IZqSysExMessagePort& operator=(const IZqSysExMessagePort&) = default;
};
