#include "ZqZeDorThreadEventQueue.h"

#include "ZqTime.h"

namespace {

// How long the destructor lets a registered worker finish on its own.
constexpr uint32_t kDestructorWaitMs = 2000;

class SpinGuard {
public:
    explicit SpinGuard(ZqLock& lock) : lock_(lock) { lock_.lock(); }
    ~SpinGuard() { lock_.unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    ZqLock& lock_;
};

}  // namespace

ZqZeDorThreadEventQueue::ZqZeDorThreadEventQueue() = default;

ZqZeDorThreadEventQueue::~ZqZeDorThreadEventQueue() {
    const uint32_t id = threadId_.load();
    if (id != 0) {
        ZqThreadPool* pool = ZqThreadPool::instance();
        if (pool->waitForThread(id, kDestructorWaitMs) == ZqThreadPool::kTimedOut) {
            queueStop(StopPlace::kFront);
            pool->requestStop(id);
            pool->waitForThread(id, kZqWaitForever);
        }
        threadId_.store(0);
    }
    SpinGuard guard(lock_);
    events_.removeAll();
}

bool ZqZeDorThreadEventQueue::start(IZqZeDorThreadEventQueueDelegate* delegate) {
    if (threadId_.load() != 0) {
        return false;
    }
    delegate_ = delegate;
    {
        // A queue starts empty. This happens here rather than on the new thread, where it would
        // drop whatever the owner posted between the start and the worker's first step.
        SpinGuard guard(lock_);
        events_.removeAll();
        current_ = Event{kNoEventId, 0, 0, 0};
    }
    wakeEvent_.reset();
    // Cleared for each worker rather than by stop, so that a stop that follows a timed-out one
    // still sees a worker that has ended in between.
    finishedEvent_.reset();
    uint32_t id = 0;
    if (!ZqThreadPool::instance()->startThread(this, nullptr, &id)) {
        return false;
    }
    threadId_.store(id);
    return true;
}

void ZqZeDorThreadEventQueue::postEvent(uint32_t id, uint32_t arg1, uint32_t arg2,
                                        uint64_t arg3) {
    {
        SpinGuard guard(lock_);
        events_.addTail(Event{id, arg1, arg2, arg3});
    }
    wakeEvent_.set();
}

bool ZqZeDorThreadEventQueue::postUniqueEvent(uint32_t id, uint32_t arg1, uint32_t arg2,
                                              uint64_t arg3, bool force) {
    {
        SpinGuard guard(lock_);
        if (current_.id == id && !force) {
            return false;
        }
        for (auto pending = events_.begin(); !pending.atEnd(); ++pending) {
            if (pending.value().id == id) {
                return false;
            }
        }
        events_.addTail(Event{id, arg1, arg2, arg3});
    }
    wakeEvent_.set();
    return true;
}

void ZqZeDorThreadEventQueue::queueStop(StopPlace place) {
    {
        SpinGuard guard(lock_);
        const Event stopEvent{kStopEventId, 0, 0, 0};
        if (place == StopPlace::kFront) {
            events_.addHead(stopEvent);
        } else {
            events_.addTail(stopEvent);
        }
    }
    wakeEvent_.set();
}

bool ZqZeDorThreadEventQueue::stop(StopPlace place, uint32_t timeoutMs) {
    const uint32_t id = threadId_.load();
    if (id == 0) {
        return true;
    }
    queueStop(place);
    if (!finishedEvent_.wait(timeoutMs)) {
        return false;
    }
    // Setting finishedEvent is the worker's last act, so this join returns as soon as the thread
    // has left its body. A join that gave up (the original waited 250 ms) would leave a thread
    // behind that may still be inside the event's set call when the queue is freed.
    ZqThreadPool::instance()->waitForThread(id, kZqWaitForever);
    threadId_.store(0);
    return true;
}

int32_t ZqZeDorThreadEventQueue::run(void*) {
    bool ended = false;
    while (!ended) {
        wakeEvent_.wait(kZqWaitForever);
        wakeEvent_.reset();
        lock_.lock();
        while (!ended && events_.count() > 0) {
            current_ = events_.begin().value();
            events_.removeHead();
            const Event event = current_;
            lock_.unlock();
            if (event.id == kStopEventId) {
                ended = true;
            } else if (delegate_ != nullptr) {
                delegate_->handleQueuedEvent(event.id, event.arg1, event.arg2, event.arg3);
            }
            lock_.lock();
            current_ = Event{kNoEventId, 0, 0, 0};
        }
        if (ended) {
            // Only the events queued behind the stop event are lost.
            events_.removeAll();
        }
        lock_.unlock();
    }
    finishedEvent_.set();
    return 0;
}
