#pragma once

#include <functional>
#include <thread>

// SIGTERM and SIGINT turned into the application's normal quit: the handler only writes one byte
// to a pipe (all it may safely do); a thread of this object reads it and calls `onSignal`, which
// posts the quit to the main queue. So a desktop logout or Ctrl+C in the terminal still tears the
// engine down and saves the assignments. The previous handlers come back when it goes. One at a
// time per process; made and destroyed on the main thread.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> onSignal_;
    int readEnd_ = -1;
    std::thread reader_;
};
