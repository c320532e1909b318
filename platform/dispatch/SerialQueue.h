#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "DispatchQueue.h"

namespace zq::dispatch {

// A queue with one worker thread of its own: its tasks run one at a time in submission order.
// Destroying it runs the tasks already runnable, drops delayed ones and joins the worker; it
// must not be destroyed from one of its own tasks.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, DispatchClock& clock = DispatchClock::steady());
    ~SerialQueue() override;

    // A queue for the life of the program, on the real clock: never destroyed, so no static
    // destructor joins it while its task reads what the program's end is taking away. The
    // program ends its work with `stopProgramQueues` (ProgramQueues.h) before it returns.
    static SerialQueue& forProgram(std::string label);

    // Ends the queue's work for good: the tasks not yet begun are dropped (delayed ones too),
    // later ones are dropped as they come (a `sync` returns without running its task), and
    // once the task that runs has ended the worker is joined. Waits at most `limit` for that
    // task; answers whether the worker was joined. Not from one of its own tasks.
    bool stop(std::chrono::milliseconds limit);

    const std::string& label() const { return label_; }
    bool isCurrent() const override;

    // Whether no runnable task waits and none runs (delayed tasks not yet due do not count).
    bool isIdle();
    // Waits at most `limit` of real time for the queue to go idle; answers whether it is.
    bool waitUntilIdle(std::chrono::milliseconds limit);
    // The number of tasks finished since the queue was made.
    std::size_t finishedCount();

private:
    void work();

    bool idleLocked();

    std::string label_;
    bool running_ = false;
    std::size_t finished_ = 0;
    std::atomic<std::thread::id> workerId_{};
    std::thread worker_;
};

}  // namespace zq::dispatch
