#pragma once

#include <cstdint>

// Receives the events of a ZqZeDorThreadEventQueue, one at a time on the queue's worker thread.
// The result is ignored. A delegate that blocks holds back every event behind it.
class IZqZeDorThreadEventQueueDelegate {
public:
    virtual ~IZqZeDorThreadEventQueueDelegate() = default;
    virtual int32_t handleQueuedEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t arg3) = 0;

protected:
    IZqZeDorThreadEventQueueDelegate() = default;
    IZqZeDorThreadEventQueueDelegate(const IZqZeDorThreadEventQueueDelegate&) = default;
    IZqZeDorThreadEventQueueDelegate& operator=(const IZqZeDorThreadEventQueueDelegate&) = default;
};
