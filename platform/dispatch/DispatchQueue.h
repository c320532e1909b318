#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "DispatchClock.h"

namespace zq::dispatch {

// A queue of work items run in the order they were submitted (delayed items in the order of
// their deadlines). Any thread may submit; who runs the items is the concrete queue's business.
class DispatchQueue : private DispatchClock::Listener {
public:
    using Task = std::function<void()>;
    using Duration = DispatchClock::Duration;
    using TimePoint = DispatchClock::TimePoint;

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;
    ~DispatchQueue() override;

    // Submits a task to run as soon as the queue gets to it.
    void async(Task task);
    // Submits a task that becomes runnable once the queue's clock has moved by `delay`.
    void asyncAfter(Duration delay, Task task);
    // Submits a task that becomes runnable once the queue's clock reaches `deadline`.
    void asyncAt(TimePoint deadline, Task task);
    // Runs a task on the queue and waits for it. Called from the queue's own thread the task
    // runs at once, since waiting for it there could never end.
    void sync(Task task);

    // True on the thread that is running this queue's work right now.
    virtual bool isCurrent() const = 0;

    DispatchClock& clock() const { return clock_; }

    // The deadline of the earliest delayed task that is not yet runnable; none without one.
    std::optional<TimePoint> nextDeadline() const;

protected:
    explicit DispatchQueue(DispatchClock& clock);

    struct Item {
        Task task;
        bool barrier = false;
    };

    void enqueue(Item item);

    // Called on the submitting thread after a task was submitted, with no
    // lock held; a loop that runs the queue learns here that it has work.
    virtual void workArrived() {}

    // Waits with `lock` held on mutex_ until `canRun` sees a runnable front item, the queue
    // is stopping, or the real time `limit` (if any) has passed. Delayed items whose time has
    // come are moved to the ready list first. Returns true when `canRun` is satisfied.
    bool waitForWork(std::unique_lock<std::mutex>& lock, const std::function<bool()>& canRun,
                     std::optional<std::chrono::steady_clock::time_point> limit);

    // Moves delayed items whose deadline has passed to the end of the ready list, in deadline
    // order. The caller holds mutex_.
    void promoteDue();

    // Closes the queue for good: the tasks not yet begun (delayed ones too) are dropped, later
    // submissions are dropped as they come, and the workers leave once the tasks that run have
    // ended. Waits at most `limit` of real time for `busy` (called with mutex_ held) to turn
    // false, and answers whether it did. The dropped tasks are destroyed on the calling thread
    // after the lock is let go, so what they hold may submit again (and is dropped).
    bool closeAndWait(std::chrono::milliseconds limit, const std::function<bool()>& busy);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> ready_;
    bool stopping_ = false;
    // Set by closeAndWait: nothing more is taken.
    bool closed_ = false;

private:
    struct Delayed {
        TimePoint deadline;
        std::uint64_t sequence;
        Task task;
        bool operator>(const Delayed& other) const {
            return deadline != other.deadline ? deadline > other.deadline
                                              : sequence > other.sequence;
        }
    };

    void clockAdvanced() override;

    DispatchClock& clock_;
    std::uint64_t nextSequence_ = 0;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<Delayed>> delayed_;
};

}  // namespace zq::dispatch
