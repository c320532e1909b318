#pragma once

#include <cstdint>

#include "ZqMsgPort.h"

class BspStreamConnection;

// A message port over one stream connection of the packet-messaging library: opening binds the
// local port and connects to the remote one, and reads and writes are the connection's blocking
// ones. The connection is created with the port (4096-byte rings), so the library must have
// been initialised first; without it the port never opens. Open and Close run under the port
// lock; Close releases it while it posts "WillClose", so observers may still read and write.
class ZqBspMsgPort : public ZqMsgPort {
public:
    static constexpr uint32_t kRingSize = 4096;

    ZqBspMsgPort(uint32_t mode, uint32_t localPort, uint32_t remotePort, uint32_t idleTimeoutMs,
                 uint32_t keepAliveMs);
    ~ZqBspMsgPort() override;

    int32_t Open() override;
    int32_t Close() override;
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override;
    int32_t Write(const uint8_t* bytes, uint32_t length) override;
    void* GetTransport() override;

private:
    void ApplyTimeouts();

    uint32_t localPort_;
    uint32_t remotePort_;
    BspStreamConnection* connection_;
};
