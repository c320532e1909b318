#pragma once

#include <cstdint>

#include "UUEExceptions.h"

// The SI transport below the message layer. It belongs to a firmware service outside this
// library; the layer only sends frames, registers reply filters and waits for a filtered reply.
namespace ZqUUE {

class IZqSIService {
public:
    // Called on the transport's receive thread for each incoming frame, with the 4-byte frame
    // header, the payload bytes that really arrived and their count. Answers 1 when it claims the
    // frame, 0 when it does not, -1 when it refuses it.
    class IMsgFilter {
    public:
        virtual ~IMsgFilter() = default;
        virtual int32_t FilterMessage(const uint8_t header[4], const uint8_t* payload, uint32_t payloadBytes) = 0;
    };

    virtual ~IZqSIService() = default;
    virtual UUEResult SendMessage(const uint8_t header[4], const uint8_t* payload, uint32_t payloadBytes) = 0;
    virtual UUEResult RegisterFilter(IMsgFilter* filter) = 0;
    // After this returns the transport no longer calls the filter, and is not calling it.
    virtual void UnregisterFilter(IMsgFilter* filter) = 0;
    // Waits up to timeoutMs (under the core's time scale) until the filter has claimed a frame since
    // it was registered; 0 then, the transport's own failure code otherwise. Once a frame has been
    // claimed, later waits succeed at once.
    virtual UUEResult WaitForReply(IMsgFilter* filter, uint32_t timeoutMs) = 0;
};

}  // namespace ZqUUE
