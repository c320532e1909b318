/*
 * Keeps the channel table and its client count in step: registering and unregistering change both
 * under one hold of the table lock, and the queries take the same lock. Writing is left to derived
 * classes.
 */
#include "ZqMsgPortMultiplexor.h"

#include <mutex>

#include "ZqMsgPortResult.h"

ZqMsgPortMultiplexor::ZqMsgPortMultiplexor(uint32_t deviceId) : deviceId_(deviceId) {}

ZqMsgPortMultiplexor::~ZqMsgPortMultiplexor() = default;

int32_t ZqMsgPortMultiplexor::SetPort(IDevicePort* port) {
    if (port == nullptr) {
        return kZqPortNullArgument;
    }
    port_ = port;
    return kZqPortOK;
}

int32_t ZqMsgPortMultiplexor::RegisterClient(uint32_t channel, ZqMultiplexedClientMsgPort* client) {
    if (channel >= kChannelCount || client == nullptr) {
        return kZqPortNullArgument;
    }
    std::lock_guard<ZqMutex> table(tableLock_);
    // Even the same client is refused on a taken channel, so the count rises once per occupied
    // slot.
    if (channels_[channel] != nullptr) {
        return kZqPortNullArgument;
    }
    channels_[channel] = client;
    ++clientCount_;
    return kZqPortOK;
}

int32_t ZqMsgPortMultiplexor::UnregisterClient(uint32_t channel) {
    if (channel >= kChannelCount) {
        return kZqPortNullArgument;
    }
    std::lock_guard<ZqMutex> table(tableLock_);
    // Freeing an already free channel skips the decrement, which would otherwise wrap an unsigned
    // count of 0.
    if (channels_[channel] != nullptr) {
        channels_[channel] = nullptr;
        --clientCount_;
    }
    return kZqPortOK;
}

int32_t ZqMsgPortMultiplexor::Write(uint32_t, const uint8_t*, uint32_t) {
    return kZqPortNotImplemented;
}

uint32_t ZqMsgPortMultiplexor::GetClientCount() {
    std::lock_guard<ZqMutex> table(tableLock_);
    return clientCount_;
}

bool ZqMsgPortMultiplexor::HasClient(uint32_t channel) {
    std::lock_guard<ZqMutex> table(tableLock_);
    return ClientLocked(channel) != nullptr;
}

// Takes no lock itself because HasClient calls it with tableLock_ held; channel 5 gives null.
ZqMultiplexedClientMsgPort* ZqMsgPortMultiplexor::ClientLocked(uint32_t channel) const {
    return channel < kChannelCount ? channels_[channel] : nullptr;
}
