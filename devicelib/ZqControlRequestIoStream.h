#pragma once

#include "ZqIoStreamItf.h"
#include "ZqUsbControlEndpointItf.h"

// Vendor request that carries the stream's bytes, and the most bytes one request carries.
inline constexpr uint8_t kZqControlStreamRequest = 0x68;
inline constexpr uint32_t kZqControlStreamChunk = 64;

// A byte stream over USB vendor control requests: every read or write becomes requests 0x68 of at
// most 64 bytes to the device (wValue 0, wIndex 0), in order. The endpoint is not owned and must
// outlive the stream's use; the stream is driven from one thread, as its endpoint is.
class ZqControlRequestIoStream : public ZqIoStreamItf {
public:
    ZqControlRequestIoStream() = default;
    ~ZqControlRequestIoStream() override = default;

    // Binds the stream to an endpoint; 0.
    int32_t Init(ZqUsbControlEndpointItf* endpoint);
    // The update engine calls these around a transfer; they do nothing.
    int32_t Open() { return 0; }
    int32_t Close() { return 0; }

    // 0 when every byte moved (and for 0 bytes, with no request); else the failing request's code,
    // the chunks before it done. -9108 on a stream that has no endpoint.
    int32_t Read(uint8_t* buffer, uint32_t length) override;
    int32_t Write(const uint8_t* bytes, uint32_t length) override;
    // Not supported: -3.
    int32_t Seek(int64_t offset, uint32_t origin) override;
    // Does nothing: 0.
    int32_t Tell(uint32_t argument) override;

private:
    int32_t transfer(uint32_t direction, uint8_t* buffer, uint32_t length);

    ZqUsbControlEndpointItf* endpoint_ = nullptr;
};
