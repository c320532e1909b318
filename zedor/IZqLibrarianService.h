#pragma once

// The engine's librarian-side service of the connected device, as the preset model reaches it:
// the device it was made for, its preset slots, and whole-object reads and writes over the
// librarian channel. The engine implements it; calls come from the engine's threads.

#include <cstdint>

class ZqBuffer;

class IZqLibrarianService {
public:
    virtual ~IZqLibrarianService() = default;

    // The 24-bit device id and the packed firmware version the service was made for.
    virtual uint32_t deviceId() const = 0;
    virtual uint32_t firmwareVersion() const = 0;
    // Preset slots the device reported at its handshake; 0 when the service is not ready.
    virtual uint32_t getPresetCount() const = 0;
    // Reads the object at a slot into out (emptied first unless it works over foreign memory):
    // 0, -8207 when not ready, -8202, -8201 or -8210 (also for no bytes), else -8200.
    virtual int32_t readObject(uint32_t index, ZqBuffer& out) = 0;
    // Writes the bytes as the object at the index: -8204 for an empty buffer, -8207 when not
    // ready, otherwise the channel's result (0 on success).
    virtual int32_t writeObject(const ZqBuffer& data, uint32_t index) = 0;
};
