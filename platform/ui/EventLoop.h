#pragma once

#include <memory>

namespace kit {

// The loop Application::run() hands over to (the Qt backend's); without one, run() pumps the
// main queue itself. Main thread.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Runs until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // Closes every modal session the loop runs (alerts, panels, menus), each as cancelled; a
    // session opened from a main-queue task also ends when a quit is requested. Main thread.
    virtual void endModalSessions() {}

    // The installed loop; null when none is.
    static EventLoop* shared();
    static void setShared(std::shared_ptr<EventLoop> loop);
};

}  // namespace kit
