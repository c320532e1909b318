#pragma once

#include <atomic>
#include <cstdint>

#include "ZqEvent.h"
#include "ZqList.h"
#include "ZqLock.h"
#include "ZqMutex.h"
#include "ZqThreadDispatchQueueDelegate.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"
#include "ZqVariant.h"

// Runs calls of member functions of one owner object, each with a private copy of its variant
// payload, one at a time and in posting order on the queue's own worker. The worker starts with
// the first post after the queue was idle and ends at a stop. Posting is safe from any thread;
// the queue never lets its worker outlive it.
template <class T>
class ZqThreadDispatchQueue : public ZqThreadPool::IThreadEntry {
public:
    // Called as (arg, payload, result); the result starts null and is handed to the completion.
    using Function = int32_t (T::*)(uint32_t arg, ZqVariant* payload, ZqVariant* result);

    static constexpr uint32_t kCallKind = 0;
    static constexpr uint32_t kStopKind = 0xFFFFFFFF;

    // One queued call, allocated by post and freed by the worker.
    struct Event {
        uint32_t kind;
        Function function;
        ZqVariant payload;
        uint32_t arg;
        ZqThreadDispatchQueueDelegate* completion;
    };

    explicit ZqThreadDispatchQueue(T* owner) : owner_(owner) {}

    // Waits up to 2000 ms for a worker that is still registered. A worker still inside a call
    // after that is asked to stop and waited for without limit: nothing is freed under it.
    ~ZqThreadDispatchQueue() override {
        ZqThreadPool* pool = ZqThreadPool::instance();
        const uint32_t id = threadId_.load();
        if (id != 0) {
            if (pool->waitForThread(id, kDestructorWaitMs) == ZqThreadPool::kTimedOut) {
                stopRequested_.store(true);
                queueStop();
                pool->requestStop(id);
                pool->waitForThread(id, kZqWaitForever);
            }
            threadId_.store(0);
        } else if (joinId_ != 0) {
            pool->waitForThread(joinId_, kZqWaitForever);
        }
        joinId_ = 0;
        deleteQueued();
    }
    ZqThreadDispatchQueue(const ZqThreadDispatchQueue&) = delete;
    ZqThreadDispatchQueue& operator=(const ZqThreadDispatchQueue&) = delete;

    // Queues one call of function with a deep copy of *payload (null: a null variant). The
    // completion, when given, hears dispatchQueued on this thread first. False only when a
    // worker was needed and could not start; nothing is queued or told then.
    bool post(Function function, const ZqVariant* payload, uint32_t arg,
              ZqThreadDispatchQueueDelegate* completion) {
        startLock_.lock();
        if (threadId_.load() == 0) {
            // Two posts that both find the queue idle must not start two workers, and the worker
            // that ended before has to be joined before a new one takes its place.
            joinEndedWorker();
            deleteQueued();
            wakeEvent_.reset();
            // Cleared for each worker rather than by stop, so that a stop that follows a
            // timed-out one still sees a worker that has ended in between.
            exitedEvent_.reset();
            stopping_.store(false);
            uint32_t id = 0;
            if (!ZqThreadPool::instance()->startThread(this, nullptr, &id)) {
                startLock_.unlock();
                return false;
            }
            threadId_.store(id);
            joinId_ = id;
        }
        startLock_.unlock();
        if (completion != nullptr) {
            completion->dispatchQueued(arg, const_cast<ZqVariant*>(payload));
        }
        Event* entry = new Event{kCallKind, function,
                                 payload != nullptr ? *payload : ZqVariant(), arg, completion};
        lock_.lock();
        queue_.addTail(entry);
        wakeEvent_.set();
        lock_.unlock();
        return true;
    }

    // Puts a stop entry at the head of the queue and waits up to timeoutMs for the worker to end.
    // A call running meanwhile completes through dispatchCompletedWhileStopping; calls behind the
    // stop are dropped without their completions. True when there was no worker or it ended.
    bool stop(uint32_t timeoutMs) {
        if (threadId_.load() == 0) {
            return true;
        }
        stopRequested_.store(true);
        queueStop();
        if (!exitedEvent_.wait(timeoutMs)) {
            return false;
        }
        startLock_.lock();
        if (threadId_.load() == 0) {
            joinEndedWorker();
        }
        startLock_.unlock();
        return true;
    }

    // The worker's id in the thread registry, 0 while none runs.
    uint32_t threadId() const { return threadId_.load(); }

    // The worker loop.
    int32_t run(void*) override {
        stopRequested_.store(false);
        while (!stopping_.load()) {
            wakeEvent_.wait(kZqWaitForever);
            lock_.lock();
            wakeEvent_.reset();
            while (queue_.count() > 0 && !stopping_.load()) {
                Event* entry = queue_.begin().value();
                queue_.removeHead();
                lock_.unlock();
                if (entry->kind == kStopKind) {
                    stopping_.store(true);
                } else if (entry->function != nullptr) {
                    ZqVariant result;
                    (owner_->*(entry->function))(entry->arg, &entry->payload, &result);
                    if (entry->completion != nullptr) {
                        if (stopRequested_.load()) {
                            entry->completion->dispatchCompletedWhileStopping(entry->arg,
                                                                              &entry->payload);
                        } else {
                            entry->completion->dispatchCompleted(entry->arg, &entry->payload,
                                                                 &result);
                        }
                    }
                }
                delete entry;
                lock_.lock();
            }
            deleteQueuedLocked();
            lock_.unlock();
        }
        threadId_.store(0);
        stopRequested_.store(false);
        exitedEvent_.set();
        return 0;
    }

private:
    // Lets tests see the pending entries while a call is held up.
    friend struct ZqThreadDispatchQueueTestAccess;

    // How long the destructor lets a registered worker finish on its own.
    static constexpr uint32_t kDestructorWaitMs = 2000;

    void queueStop() {
        Event* entry = new Event{kStopKind, nullptr, ZqVariant(), 0, nullptr};
        lock_.lock();
        queue_.addHead(entry);
        wakeEvent_.set();
        lock_.unlock();
    }

    // Joins the last worker once it has cleared threadId_: it has nothing left to do but return.
    // Called with startLock_ held.
    void joinEndedWorker() {
        if (joinId_ != 0) {
            ZqThreadPool::instance()->waitForThread(joinId_, kZqWaitForever);
            joinId_ = 0;
        }
    }

    void deleteQueued() {
        lock_.lock();
        deleteQueuedLocked();
        lock_.unlock();
    }

    void deleteQueuedLocked() {
        for (auto entry = queue_.begin(); !entry.atEnd(); ++entry) {
            delete entry.value();
        }
        queue_.removeAll();
    }

    T* owner_;
    std::atomic<uint32_t> threadId_{0};
    ZqLock lock_;
    ZqEvent wakeEvent_;
    ZqList<Event*> queue_;
    std::atomic<bool> stopping_{false};
    ZqEvent exitedEvent_;
    std::atomic<bool> stopRequested_{false};
    // Serialises starting a worker; joinId_ is the last worker not yet joined.
    ZqMutex startLock_;
    uint32_t joinId_ = 0;
};
