#include "DispatchQueue.h"

#include <memory>
#include <utility>

namespace zq::dispatch {

DispatchQueue::DispatchQueue(DispatchClock& clock) : clock_(clock) {
    clock_.addListener(this);
}

// Clock notices touch only this base's members, which outlive the destructor's body.
DispatchQueue::~DispatchQueue() {
    clock_.removeListener(this);
}

void DispatchQueue::async(Task task) {
    enqueue(Item{std::move(task), false});
}

void DispatchQueue::asyncAfter(Duration delay, Task task) {
    asyncAt(clock_.now() + delay, std::move(task));
}

void DispatchQueue::asyncAt(TimePoint deadline, Task task) {
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return;  // the task goes here, outside the lock
        }
        delayed_.push(Delayed{deadline, nextSequence_++, std::move(task)});
    }
    changed_.notify_all();
    workArrived();
}

void DispatchQueue::enqueue(Item item) {
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return;  // the item goes here, outside the lock
        }
        // Delayed work that is already due goes ahead of the new item, so submission order
        // holds between the two kinds of work.
        promoteDue();
        ready_.push_back(std::move(item));
    }
    changed_.notify_all();
    workArrived();
}

void DispatchQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    // Signalled once the task has run, or when the queue drops it (a closed queue): the waiter
    // never waits for a task that will not run. Shared, so that the waiter may leave as soon as
    // it sees the flag.
    struct Finished {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        void mark() {
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_all();
        }
    };
    struct MarkWhenGone {
        std::shared_ptr<Finished> finished;
        ~MarkWhenGone() { finished->mark(); }
    };
    const auto finished = std::make_shared<Finished>();
    async([&task, finished, gone = std::shared_ptr<MarkWhenGone>(new MarkWhenGone{finished})] {
        task();
        finished->mark();
    });
    std::unique_lock lock(finished->mutex);
    finished->changed.wait(lock, [&finished] { return finished->done; });
}

bool DispatchQueue::closeAndWait(std::chrono::milliseconds limit, const std::function<bool()>& busy) {
    std::deque<Item> dropped;
    std::vector<Task> droppedLater;
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        stopping_ = true;
        dropped.swap(ready_);
        while (!delayed_.empty()) {
            droppedLater.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
            delayed_.pop();
        }
        changed_.notify_all();
        ended = changed_.wait_for(lock, limit, [&busy] { return !busy(); });
    }
    return ended;
}

void DispatchQueue::promoteDue() {
    if (delayed_.empty()) {
        return;
    }
    TimePoint now = clock_.now();
    while (!delayed_.empty() && delayed_.top().deadline <= now) {
        // The priority queue only hands out const references; the task is moved out of the
        // top element just before it is popped.
        Task task = std::move(const_cast<Delayed&>(delayed_.top()).task);
        delayed_.pop();
        ready_.push_back(Item{std::move(task), false});
    }
}

bool DispatchQueue::waitForWork(std::unique_lock<std::mutex>& lock,
                                const std::function<bool()>& canRun,
                                std::optional<std::chrono::steady_clock::time_point> limit) {
    for (;;) {
        promoteDue();
        if (canRun()) {
            return true;
        }
        if (stopping_) {
            return false;
        }
        auto wakeAt = limit;
        if (!delayed_.empty()) {
            if (auto left = clock_.realTimeUntil(delayed_.top().deadline)) {
                auto at = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(*left);
                if (!wakeAt || at < *wakeAt) {
                    wakeAt = at;
                }
            }
        }
        if (!wakeAt) {
            changed_.wait(lock);
            continue;
        }
        changed_.wait_until(lock, *wakeAt);
        if (limit && std::chrono::steady_clock::now() >= *limit) {
            promoteDue();
            return canRun();
        }
    }
}

void DispatchQueue::clockAdvanced() {
    // Taking the lock orders the notice after any waiter's check of the clock, so a waiter
    // that has just looked at its deadlines cannot miss the advance.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

std::optional<DispatchQueue::TimePoint> DispatchQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (delayed_.empty()) {
        return std::nullopt;
    }
    return delayed_.top().deadline;
}

}  // namespace zq::dispatch
