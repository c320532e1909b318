#pragma once

#include <cstdint>

class ZqVariant;

// Told about one dispatched call: dispatchQueued on the posting thread before the worker can see
// the call, then one of the two completions on the worker after the call has returned.
class ZqThreadDispatchQueueDelegate {
public:
    virtual ~ZqThreadDispatchQueueDelegate() = default;
    virtual void dispatchQueued(uint32_t arg, ZqVariant* payload) = 0;
    // The call ran while its queue was being stopped.
    virtual void dispatchCompletedWhileStopping(uint32_t arg, ZqVariant* payload) = 0;
    virtual void dispatchCompleted(uint32_t arg, ZqVariant* payload, ZqVariant* result) = 0;

protected:
    ZqThreadDispatchQueueDelegate() = default;
    ZqThreadDispatchQueueDelegate(const ZqThreadDispatchQueueDelegate&) = default;
    ZqThreadDispatchQueueDelegate& operator=(const ZqThreadDispatchQueueDelegate&) = default;
};
