#include "ConcurrentQueue.h"

#include <algorithm>
#include <utility>

#include "ProgramQueues.h"

namespace zq::dispatch {

namespace {

// Enough workers for the application's background reads and waits without starving each
// other, bounded so that a large machine does not start dozens of idle threads.
constexpr std::size_t kMinGlobalThreads = 4;
constexpr std::size_t kMaxGlobalThreads = 16;

}  // namespace

ConcurrentQueue::ConcurrentQueue(std::size_t threadCount, DispatchClock& clock)
    : DispatchQueue(clock) {
    threadCount = std::max<std::size_t>(threadCount, 1);
    // The ids are filled in before any worker starts so that isCurrent can read them without
    // a lock.
    workers_.reserve(threadCount);
    workerIds_.reserve(threadCount);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < threadCount; ++i) {
        workers_.emplace_back([this] { work(); });
        workerIds_.push_back(workers_.back().get_id());
    }
}

ConcurrentQueue::~ConcurrentQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

ConcurrentQueue& ConcurrentQueue::global() {
    // Never destroyed, as the program's serial queues: `stopProgramQueues` ends its work.
    static ConcurrentQueue& queue = [] () -> ConcurrentQueue& {
        auto* made = new ConcurrentQueue(std::clamp<std::size_t>(std::thread::hardware_concurrency(),
                                                                  kMinGlobalThreads, kMaxGlobalThreads),
                                         DispatchClock::steady());
        programQueues::add(*made);
        return *made;
    }();
    return queue;
}

bool ConcurrentQueue::stop(std::chrono::milliseconds limit) {
    if (isCurrent()) return false;
    if (!closeAndWait(limit, [this] { return running_ != 0; })) return false;
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    return true;
}

void ConcurrentQueue::barrierAsync(Task task) {
    enqueue(Item{std::move(task), true});
}

bool ConcurrentQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return std::find(workerIds_.begin(), workerIds_.end(), std::this_thread::get_id()) !=
           workerIds_.end();
}

bool ConcurrentQueue::frontCanRun() const {
    if (ready_.empty() || barrierRunning_) {
        return false;
    }
    return !ready_.front().barrier || running_ == 0;
}

void ConcurrentQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!waitForWork(
                lock, [this] { return frontCanRun(); }, std::nullopt)) {
            // Stopping: runnable work left behind a barrier still runs once the tasks ahead
            // of the barrier have ended.
            if (ready_.empty()) {
                return;
            }
            changed_.wait(lock);
            continue;
        }
        Item item = std::move(ready_.front());
        ready_.pop_front();
        ++running_;
        barrierRunning_ = item.barrier;
        lock.unlock();
        item.task();
        item.task = nullptr;
        lock.lock();
        --running_;
        barrierRunning_ = false;
        // Finishing may let a barrier (or the work held back by one) start.
        changed_.notify_all();
    }
}

}  // namespace zq::dispatch
