#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "DispatchQueue.h"

namespace zq::dispatch {

// The queue of the main thread: nothing runs it by itself; the application's loop (or a test)
// pumps it, and whichever thread pumps it is the main thread while it does.
class MainQueue final : public DispatchQueue {
public:
    explicit MainQueue(DispatchClock& clock = DispatchClock::steady());

    // The process-wide main queue on the real clock.
    static MainQueue& shared();

    // Runs the tasks that are runnable when it is called, oldest first, and returns their
    // number. Tasks they submit wait for the next pump, so a task that resubmits itself
    // cannot keep the loop from returning.
    std::size_t runPending();

    // Waits up to `maxWait` of real time for a runnable task, then runs what is runnable as
    // runPending does. Returns the number of tasks run.
    std::size_t waitAndRun(std::chrono::milliseconds maxWait);

    bool isCurrent() const override;

    // Called on the submitting thread whenever work arrives (a post or a delayed post), so that
    // an event loop can wake and pump. It must not block; it is never called
    // after setWakeHandler returns with another handler (or none). Any thread.
    void setWakeHandler(std::function<void()> handler);

private:
    void workArrived() override;

    std::mutex wakeMutex_;
    std::function<void()> wakeHandler_;
    std::atomic<std::thread::id> pumpingThread_{};
};

}  // namespace zq::dispatch
