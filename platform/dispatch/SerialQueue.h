#pragma once

#include <atomic>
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

    const std::string& label() const { return label_; }
    bool isCurrent() const override;

private:
    void work();

    std::string label_;
    std::atomic<std::thread::id> workerId_{};
    std::thread worker_;
};

}  // namespace zq::dispatch
