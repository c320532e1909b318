#include "DispatchQueue.h"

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
        std::lock_guard lock(mutex_);
        delayed_.push(Delayed{deadline, nextSequence_++, std::move(task)});
    }
    changed_.notify_all();
    workArrived();
}

void DispatchQueue::enqueue(Item item) {
    {
        std::lock_guard lock(mutex_);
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
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    async([&] {
        task();
        // The flag is set and signalled under the lock so that the waiter cannot leave (and
        // destroy these locals) before the notification is over.
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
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
