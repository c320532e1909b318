#pragma once

#include <atomic>
#include <cstdint>

#include "IZqZeDorThreadEventQueueDelegate.h"
#include "ZqEvent.h"
#include "ZqList.h"
#include "ZqLock.h"
#include "ZqThreadPool.h"

// The engine's event queue: small fixed-size events handed in posting order to one delegate on
// the queue's own worker thread, so that work reported on device-service threads runs elsewhere.
// Posting is safe from any thread; start, stop and destruction belong to the owner.
class ZqZeDorThreadEventQueue : public ZqThreadPool::IThreadEntry {
public:
    struct Event {
        uint32_t id;
        uint32_t arg1;
        uint32_t arg2;
        uint64_t arg3;
        bool operator==(const Event&) const = default;
    };

    // Ends the worker when handled.
    static constexpr uint32_t kStopEventId = 0xFFFFFFFF;
    // Marks the absence of a current event; never posted.
    static constexpr uint32_t kNoEventId = 0xFFFFFFFE;

    ZqZeDorThreadEventQueue();
    // Waits up to 2000 ms for a worker that is still registered; a worker still running after
    // that is asked to stop and waited for without limit, so it never runs on freed memory.
    ~ZqZeDorThreadEventQueue() override;
    ZqZeDorThreadEventQueue(const ZqZeDorThreadEventQueue&) = delete;
    ZqZeDorThreadEventQueue& operator=(const ZqZeDorThreadEventQueue&) = delete;

    // Stores the delegate and starts the worker through the thread registry, with an empty list.
    // False when a worker is already registered or the thread cannot be started.
    bool start(IZqZeDorThreadEventQueueDelegate* delegate);

    void postEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t arg3);
    // Appends only when no event with this id is pending and, unless force is set, none is being
    // handled. The arguments of a refused event are lost.
    bool postUniqueEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t arg3, bool force);

    enum class StopPlace { kFront, kBack };
    // Queues the stop event at the front (pending events are dropped) or the back (they run
    // first) and waits up to timeoutMs for the worker to end. True when it ended, or when there
    // was no worker; false leaves the worker registered.
    bool stop(StopPlace place, uint32_t timeoutMs);

    // The worker's id in the thread registry, 0 while none is registered.
    uint32_t threadId() const { return threadId_.load(); }

    // The worker loop.
    int32_t run(void* arg) override;

private:
    // Lets tests see what is pending while the delegate is held up.
    friend struct ZqZeDorThreadEventQueueTestAccess;

    void queueStop(StopPlace place);

    std::atomic<uint32_t> threadId_{0};
    IZqZeDorThreadEventQueueDelegate* delegate_ = nullptr;
    ZqLock lock_;
    ZqEvent wakeEvent_;
    ZqList<Event> events_;
    Event current_{kNoEventId, 0, 0, 0};
    ZqEvent finishedEvent_;
};
