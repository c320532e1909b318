#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Event.h"
#include "Responder.h"

namespace kit {

class Application;
class Image;
class Menu;
class Window;

enum class TerminateReply { terminateCancel, terminateNow, terminateLater };

// Told about the application's life. Kept weak by the application; a delegate that is also a
// Responder ends the responder chain.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(Application& application);
    virtual TerminateReply applicationShouldTerminate(Application& application);
    virtual void applicationWillTerminate(Application& application);
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application& application);
};

// The one application object: it lists the windows and routes every event (monitors first,
// then the window). The app subclasses it to see events before the base does. Main thread.
class Application : public Responder {
public:
    Application();

    // The installed application (a plain one is made on first use).
    static Application& shared();
    static void setShared(std::shared_ptr<Application> application);

    // Runs the installed EventLoop (the Qt backend's), else pumps the main queue, until terminate.
    virtual void run();
    bool isRunning() const { return running_; }
    // Asks the delegate, tells it the application will end, ends every modal session (each
    // answers as cancelled) and ends the loop. From then on no alert, panel or menu opens: each
    // answers as cancelled at once.
    void terminate(Object* sender);
    // A quit asked for from any thread (a termination signal): the modal sessions running end as
    // cancelled, and none opens, until terminate(nullptr), posted to the main queue, has run (the
    // queue waits for a session opened from a task of its own to end, so the quit must end it
    // first). Nothing is posted while the application is not running.
    static void requestTermination();
    // Whether a quit is under way: requested, or the delegate agreed to end. Any thread.
    static bool isTerminating();
    // Whether an alert or a panel runs its modal session now (one opened from a main-queue task
    // holds the queue until it is answered). Any thread.
    static bool isRunningModalSession();

    // Every live window in creation order; the first is the main window, which carries sheets.
    static std::vector<Window*> windows();
    Window* mainWindow() const;
    Window* keyWindow() const;

    // The base runs the local monitors (key events), then the main menu's key equivalents (a
    // key-down an item performs goes no further), then hands the event to its window.
    virtual void sendEvent(const Event& event);
    // With a target, asks only the target; without, the key window's responder chain, then the
    // main window's. Answers whether some responder performed the action.
    bool sendAction(std::string_view action, Responder* target, Object* sender);
    // Whether sendAction(action, nullptr, …) would act now: the first responder along the key
    // window's chain (then the main window's) that implements the action answers
    // (Responder::validateAction); false when none does. Performs nothing.
    bool canSendAction(std::string_view action);
    // The event being dispatched, or the last one.
    const Event* currentEvent() const;

    // The handler answers the event to pass on (usually the one it got) or null to consume it.
    using MonitorHandler = std::function<const Event*(const Event&)>;
    std::uint64_t addLocalMonitor(EventMask mask, MonitorHandler handler);
    void removeMonitor(std::uint64_t token);

    // The menu whose items' key equivalents fire from the keyboard (the backend shows it as the
    // menu bar).
    Menu* mainMenu() const;
    void setMainMenu(std::shared_ptr<Menu> menu);
    // The application's icon: the one set, else the resource image "AppIcon".
    std::shared_ptr<const Image> applicationIconImage() const;
    void setApplicationIconImage(std::shared_ptr<const Image> image);

    std::shared_ptr<ApplicationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate);

    Responder* nextResponder() const override;
    bool tryToPerform(std::string_view action, Object* sender) override;

private:
    friend class Window;
    static void windowCreated(Window* window);
    static void windowDestroyed(Window* window);
    static void setKeyWindow(Window* window);
    void lastWindowMayHaveClosed();

    struct Monitor {
        std::uint64_t token;
        EventMask mask;
        MonitorHandler handler;
    };
    std::vector<Monitor> monitors_;
    std::uint64_t nextMonitorToken_ = 1;
    std::optional<Event> currentEvent_;
    std::weak_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<Menu> mainMenu_;
    std::shared_ptr<const Image> iconImage_;
    bool running_ = false;
};

// Marks an alert's or a panel's modal session for Application::isRunningModalSession while it
// lives.
class ModalSessionMark {
public:
    ModalSessionMark();
    ~ModalSessionMark();
    ModalSessionMark(const ModalSessionMark&) = delete;
    ModalSessionMark& operator=(const ModalSessionMark&) = delete;
};

}  // namespace kit
