#pragma once

#include <atomic>

#include <QObject>
#include <QTimer>

#include "EventLoop.h"

namespace zq::dispatch {
class MainQueue;
}

namespace kit::qt {

// Joins the dispatch main queue to Qt's loop. A post from any thread wakes Qt with one queued
// call that pumps the queue until it settles; the next delayed task's deadline arms one precise
// single-shot timer. The queue stays serial: a nested loop (an alert, a panel, a menu) opened
// from inside a main-queue task pumps nothing, and the work posted meanwhile runs once that task
// has returned; a nested loop opened from input pumps as the main loop does. After each pump the
// window hosts are brought up to date. A quit requested meanwhile ends the modal sessions first,
// so a task holding the queue with one of them returns and the quit behind it runs. As the kit's
// EventLoop, run() is QApplication::exec().
// Made and destroyed on the main thread.
class MainLoopBridge final : public EventLoop {
public:
    explicit MainLoopBridge(zq::dispatch::MainQueue& queue);
    ~MainLoopBridge() override;
    MainLoopBridge(const MainLoopBridge&) = delete;
    MainLoopBridge& operator=(const MainLoopBridge&) = delete;

    // Runs the main queue's runnable work until none is left (or a bound of rounds, after which
    // Qt gets a turn and the pump is posted again), then refreshes the hosts and the timer.
    void pump();

    void run() override;
    void quit() override;
    void endModalSessions() override;

private:
    void wake();
    void armTimer();

    zq::dispatch::MainQueue& queue_;
    QObject receiver_;
    QTimer timer_;
    std::atomic<bool> wakePosted_{false};
    bool pumping_ = false;
};

}  // namespace kit::qt
