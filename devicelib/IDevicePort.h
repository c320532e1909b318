#pragma once

#include <cstdint>

#include "IDevicePortObserver.h"

// The one object through which bytes travel between the engine and a device. Read answers the
// bytes placed (0 when nothing came in the port's waiting time), ReadExact the requested length,
// 0 or an error, Write a non-negative value when the bytes were accepted; failures are the
// negative codes of ZqMsgPortResult.h.
class IDevicePort {
public:
    virtual ~IDevicePort() = default;
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t Read(uint8_t* buffer, uint32_t length) = 0;
    virtual int32_t ReadExact(uint8_t* buffer, uint32_t length) = 0;
    virtual int32_t Write(const uint8_t* bytes, uint32_t length) = 0;
    virtual uint32_t GetMode() = 0;
    virtual int32_t Control() = 0;
    virtual void* GetTransport() = 0;
    virtual int32_t AddObserver(IDevicePortObserver* observer) = 0;
    virtual int32_t RemoveObserver(IDevicePortObserver* observer) = 0;
    virtual int32_t NotifyObservers(const ZqString& name, const ZqVariant& payload) = 0;
    virtual uint32_t GetPortTag() = 0;
    // A hold on the port object: a port that its device hands out this way stays until the last
    // hold is given back, even after the device has let go of it (it is then closed and carries
    // nothing). Retain answers whether the port counts holds; ports whose owner alone decides
    // their lifetime answer false and ignore Release.
    virtual bool Retain() { return false; }
    virtual void Release() {}
    // Bytes the port has thrown away so far, all reads together, because a read gave up with
    // only part of what it asked for (the strict client port after a stall); 0 for ports that
    // never do. A reader of frames compares the count around a read that gave up, to know how
    // much of its frame is still to come.
    virtual uint64_t DiscardedCount() { return 0; }
};
