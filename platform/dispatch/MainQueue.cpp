/*
 * Holds submitted tasks until some thread pumps them. A pump takes the whole ready list under the
 * lock and runs it unlocked, with pumpingThread_ naming the runner for isCurrent. Submissions call
 * the wake handler through workArrived.
 */
#include "MainQueue.h"

#include <utility>

namespace zq::dispatch {

MainQueue::MainQueue(DispatchClock& clock) : DispatchQueue(clock) {}

MainQueue& MainQueue::shared() {
    static MainQueue queue(DispatchClock::steady());
    return queue;
}

std::size_t MainQueue::runPending() {
    std::deque<Item> batch;
    {
        std::lock_guard lock(mutex_);
        promoteDue();
        batch.swap(ready_);
    }
    // The old id is put back afterwards, so a task that pumps again leaves isCurrent true for the
    // outer batch.
    std::thread::id previous = pumpingThread_.exchange(std::this_thread::get_id());
    std::size_t count = 0;
    for (Item& item : batch) {
        item.task();
        ++count;
    }
    pumpingThread_.store(previous);
    return count;
}

std::size_t MainQueue::waitAndRun(std::chrono::milliseconds maxWait) {
    {
        std::unique_lock lock(mutex_);
        // The result is not needed: runPending returns 0 if nothing became ready.
        waitForWork(
            lock, [this] { return !ready_.empty(); }, std::chrono::steady_clock::now() + maxWait);
    }
    return runPending();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(wakeMutex_);
    wakeHandler_ = std::move(handler);
}

void MainQueue::workArrived() {
    // Called under its own lock, so a handler being replaced is never running afterwards.
    std::lock_guard lock(wakeMutex_);
    if (wakeHandler_) {
        wakeHandler_();
    }
}

bool MainQueue::isCurrent() const {
    return pumpingThread_.load() == std::this_thread::get_id();
}

}  // namespace zq::dispatch
