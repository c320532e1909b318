/*
 * Runs tasks one at a time on a worker that takes the front item under the lock and runs it
 * unlocked. The worker reports through running_ and changed_ to stop and waitUntilIdle.
 * Destruction lets ready tasks run, whereas stop drops them before joining.
 */
#include "SerialQueue.h"

#include <utility>

#include "ProgramQueues.h"

namespace zq::dispatch {

SerialQueue::SerialQueue(std::string label, DispatchClock& clock)
    : DispatchQueue(clock), label_(std::move(label)), worker_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

SerialQueue& SerialQueue::forProgram(std::string label) {
    auto* queue = new SerialQueue(std::move(label));
    programQueues::add(*queue);
    return *queue;
}

bool SerialQueue::stop(std::chrono::milliseconds limit) {
    if (isCurrent()) return false;
    // After a timeout the worker stays joinable, so a later stop can still join it.
    if (!closeAndWait(limit, [this] { return running_; })) return false;
    if (worker_.joinable()) worker_.join();
    return true;
}

bool SerialQueue::isCurrent() const {
    return workerId_.load() == std::this_thread::get_id();
}

void SerialQueue::work() {
    workerId_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!waitForWork(
                lock, [this] { return !ready_.empty(); }, std::nullopt)) {
            return;
        }
        Item item = std::move(ready_.front());
        ready_.pop_front();
        running_ = true;
        lock.unlock();
        item.task();
        // Captures are destroyed unlocked, so their destructors may submit here, and before
        // running_ clears, so an idle queue holds none.
        item.task = nullptr;
        lock.lock();
        running_ = false;
        ++finished_;
        // Wakes both waitUntilIdle and closeAndWait; the latter has already emptied ready_, so
        // this test holds for it.
        if (ready_.empty()) changed_.notify_all();
    }
}

bool SerialQueue::idleLocked() {
    promoteDue();
    // Work made runnable here is the worker's to pick up.
    if (!ready_.empty()) changed_.notify_all();
    return ready_.empty() && !running_;
}

bool SerialQueue::isIdle() {
    std::lock_guard lock(mutex_);
    return idleLocked();
}

bool SerialQueue::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return idleLocked(); });
}

std::size_t SerialQueue::finishedCount() {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace zq::dispatch
