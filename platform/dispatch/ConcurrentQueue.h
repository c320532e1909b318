#pragma once

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "DispatchQueue.h"

namespace zq::dispatch {

// A queue whose tasks run on several worker threads at once, started in submission order.
// A barrier task waits for the tasks before it to end and runs alone; the tasks after it wait
// for it. Destroying the queue runs the tasks already runnable and joins the workers.
class ConcurrentQueue final : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::size_t threadCount,
                             DispatchClock& clock = DispatchClock::steady());
    ~ConcurrentQueue() override;

    // The process-wide queue for background work of default priority. Its work ends with
    // `stopProgramQueues` (ProgramQueues.h).
    static ConcurrentQueue& global();

    // Ends the queue's work for good, as SerialQueue::stop does: waits at most `limit` for the
    // tasks that run, and answers whether every worker was joined.
    bool stop(std::chrono::milliseconds limit);

    void barrierAsync(Task task);

    std::size_t threadCount() const { return workers_.size(); }
    bool isCurrent() const override;

private:
    void work();
    bool frontCanRun() const;

    std::size_t running_ = 0;
    bool barrierRunning_ = false;
    std::vector<std::thread::id> workerIds_;
    std::vector<std::thread> workers_;
};

}  // namespace zq::dispatch
