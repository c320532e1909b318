#pragma once

#include <cstdint>

#include "ZqMutex.h"

class IDevicePort;
class ZqMultiplexedClientMsgPort;

// The shared part of a multiplexor that carries several client channels over one device port:
// the table of up to five clients and the locks around it. It owns neither the port nor the
// clients. The table lock guards the table; the concrete multiplexor's receiver holds it while
// it hands bytes to a client, so a client that has been unregistered is never delivered to.
class ZqMsgPortMultiplexor {
public:
    static constexpr uint32_t kChannelCount = 5;

    // deviceId: the 24-bit MIDI device ID of the device; its low byte names the model on the wire.
    explicit ZqMsgPortMultiplexor(uint32_t deviceId);
    ZqMsgPortMultiplexor(const ZqMsgPortMultiplexor&) = delete;
    ZqMsgPortMultiplexor& operator=(const ZqMsgPortMultiplexor&) = delete;

    // Stores the device port; -4 for null.
    virtual int32_t SetPort(IDevicePort* port);
    virtual ~ZqMsgPortMultiplexor();
    // Puts the client on a free channel; -4 when the channel is taken, out of range or the
    // client is null.
    virtual int32_t RegisterClient(uint32_t channel, ZqMultiplexedClientMsgPort* client);
    // Frees the channel (0 also when it was free); -4 for a channel out of range.
    virtual int32_t UnregisterClient(uint32_t channel);
    // Sends bytes on a channel; the base carries nothing and answers -1.
    virtual int32_t Write(uint32_t channel, const uint8_t* bytes, uint32_t length);

    uint32_t GetDeviceId() const { return deviceId_; }
    uint32_t GetClientCount();
    bool HasClient(uint32_t channel);

protected:
    // The client of a channel, null when free or out of range; the caller holds the table lock.
    ZqMultiplexedClientMsgPort* ClientLocked(uint32_t channel) const;

    const uint32_t deviceId_;
    ZqMutex sendLock_;
    ZqMutex tableLock_;
    IDevicePort* port_ = nullptr;

private:
    ZqMultiplexedClientMsgPort* channels_[kChannelCount] = {};
    uint32_t clientCount_ = 0;
};
