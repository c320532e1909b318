#include "Application.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "Alert.h"
#include "AnimationContext.h"
#include "DiscardingGraphicsContext.h"
#include "EventLoop.h"
#include "Image.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Menu.h"
#include "Popover.h"
#include "Window.h"

namespace kit {
namespace {

std::shared_ptr<EventLoop>& installedLoop() {
    static std::shared_ptr<EventLoop> loop;
    return loop;
}

std::shared_ptr<Application>& installed() {
    static std::shared_ptr<Application> application;
    return application;
}

std::vector<Window*>& windowList() {
    static std::vector<Window*> windows;
    return windows;
}

Window*& key() {
    static Window* window = nullptr;
    return window;
}

// A quit is under way: asked for from some thread, or agreed by the delegate. Cleared by a new
// application and by a delegate that refuses.
std::atomic<bool>& terminating() {
    static std::atomic<bool> flag{false};
    return flag;
}

// The left modifier keys' codes, for the flagsChanged the kit makes up itself.
namespace modifierKeyCode {
constexpr std::uint16_t command = 55;
constexpr std::uint16_t shift = 56;
constexpr std::uint16_t option = 58;
constexpr std::uint16_t control = 59;
}  // namespace modifierKeyCode

// Alerts and panels running their modal sessions now.
std::atomic<int>& modalSessions() {
    static std::atomic<int> count{0};
    return count;
}

// An input event whose modifier flags differ from those held as of the last event is preceded
// by one flagsChanged with its flags: a modifier released while a panel, an alert or
// another program had the keyboard (a file panel takes the release of Ctrl from Ctrl+S) leaves
// no stale flags for the monitors and responders that follow them.
void bringModifierFlagsUpToDate(Application& application, const Event& event) {
    // Every event of input carries the flags held as it came; the kit's own entered and exited
    // events carry none. (Moves count too: one that noted other flags without a flagsChanged left
    // the held ones stale for the key after it.)
    switch (event.type()) {
        case EventType::flagsChanged:
        case EventType::mouseEntered:
        case EventType::mouseExited: return;
        default: break;
    }
    constexpr ModifierFlags held = EventModifierFlags::command | EventModifierFlags::shift |
                                   EventModifierFlags::option | EventModifierFlags::control;
    const ModifierFlags known = Event::currentModifierFlags() & held;
    const ModifierFlags actual = event.modifierFlags() & held;
    if (known == actual) {
        return;
    }
    // The modifier key's own code, as a real flagsChanged carries it.
    const ModifierFlags changed = known ^ actual;
    std::uint16_t keyCode = modifierKeyCode::command;
    if ((changed & EventModifierFlags::command) == 0) {
        keyCode = (changed & EventModifierFlags::shift) != 0    ? modifierKeyCode::shift
                  : (changed & EventModifierFlags::option) != 0 ? modifierKeyCode::option
                                                                : modifierKeyCode::control;
    }
    const ModifierFlags flags = event.modifierFlags() & (held | EventModifierFlags::capsLock);
    // Through the base's dispatch: a subclass sees the input as it came.
    application.Application::sendEvent(
        Event::keyEvent(EventType::flagsChanged, keyCode, {}, {}, flags, false, event.window()));
}

}  // namespace

ModalSessionMark::ModalSessionMark() {
    modalSessions().fetch_add(1);
}

ModalSessionMark::~ModalSessionMark() {
    if (modalSessions().fetch_sub(1) == 1) {
        Alert::modalSessionEnded();  // the sheets asked for meanwhile
    }
}

void ApplicationDelegate::applicationDidFinishLaunching(Application&) {}
TerminateReply ApplicationDelegate::applicationShouldTerminate(Application&) { return TerminateReply::terminateNow; }
void ApplicationDelegate::applicationWillTerminate(Application&) {}
bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed(Application&) { return false; }

Application::Application() = default;

Application& Application::shared() {
    KIT_ASSERT_MAIN_THREAD();
    auto& application = installed();
    if (!application) {
        application = make<Application>();
    }
    return *application;
}

void Application::setShared(std::shared_ptr<Application> application) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(application);
    terminating().store(false);
    // A new application starts with no modifier held.
    Event::noteDispatched(Event::keyEvent(EventType::flagsChanged, 0, {}, {}, 0, false, nullptr));
}

void Application::run() {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    running_ = true;
    if (auto d = delegate_.lock()) {
        d->applicationDidFinishLaunching(*this);
    }
    if (const auto loop = installedLoop()) {
        if (running_) {  // the delegate may have ended it already
            loop->run();
        }
        running_ = false;
        return;
    }
    DiscardingGraphicsContext context;
    while (running_) {
        mainQueue().waitAndRun(std::chrono::milliseconds(10));
        for (Window* window : windows()) {
            if (window->isVisible()) {
                window->displayIfNeeded(context);
            }
        }
    }
}

void Application::terminate(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    if (auto d = delegate_.lock()) {
        if (d->applicationShouldTerminate(*this) != TerminateReply::terminateNow) {
            terminating().store(false);  // the application goes on: so do its alerts
            return;
        }
        d->applicationWillTerminate(*this);
    }
    terminating().store(true);
    running_ = false;
    if (const auto loop = installedLoop()) {
        loop->endModalSessions();
        loop->quit();
    }
}

void Application::requestTermination() {
    terminating().store(true);
    // Posting wakes the loop, which ends the modal sessions before the queue can run the quit.
    mainQueue().async([] {
        Application& application = shared();
        if (application.isRunning()) {
            application.terminate(nullptr);
        } else {
            terminating().store(false);
        }
    });
}

bool Application::isTerminating() {
    return terminating().load();
}

bool Application::isRunningModalSession() {
    return modalSessions().load() > 0;
}

EventLoop* EventLoop::shared() {
    return installedLoop().get();
}

void EventLoop::setShared(std::shared_ptr<EventLoop> loop) {
    KIT_ASSERT_MAIN_THREAD();
    installedLoop() = std::move(loop);
}

std::vector<Window*> Application::windows() {
    KIT_ASSERT_MAIN_THREAD();
    return windowList();
}

Window* Application::mainWindow() const {
    KIT_ASSERT_MAIN_THREAD();
    for (Window* window : windowList()) {
        if (window->popover() == nullptr) {
            return window;  // popovers' windows never are the main window
        }
    }
    return nullptr;
}

Window* Application::keyWindow() const {
    KIT_ASSERT_MAIN_THREAD();
    return key();
}

void Application::sendEvent(const Event& event) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    // The implicit animation context of a dispatch ends with it.
    struct EndImplicitContext {
        ~EndImplicitContext() { AnimationContext::endImplicitContext(); }
    } endImplicitContext;
    bringModifierFlagsUpToDate(*this, event);
    currentEvent_ = event;
    Event::noteDispatched(event);
    const Event* current = &event;
    if (event.isKeyEvent()) {
        const auto monitors = monitors_;
        for (const auto& monitor : monitors) {
            if ((monitor.mask & eventMaskOf(current->type())) == 0) {
                continue;
            }
            current = monitor.handler(*current);
            if (current == nullptr) {
                return;
            }
        }
        if (current->type() == EventType::keyDown && mainMenu_) {
            const auto menu = mainMenu_;
            if (menu->performKeyEquivalent(*current)) {
                return;
            }
        }
    }
    if (current->type() == EventType::leftMouseDown || current->type() == EventType::rightMouseDown) {
        if (Popover::closeTransientPopoversOutside(current->window())) {
            return;  // the press closed a transient popover and is spent
        }
    }
    if (Window* window = current->window()) {
        const auto held = window->weak_from_this().lock();
        window->sendEvent(*current);
    }
}

bool Application::sendAction(std::string_view action, Responder* target, Object* sender) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    if (target != nullptr) {
        const auto held = target->weak_from_this().lock();
        return target->performAction(action, sender);
    }
    std::vector<Window*> order;
    if (Window* keyWin = keyWindow()) {
        order.push_back(keyWin);
    }
    if (Window* mainWin = mainWindow(); mainWin != nullptr && (order.empty() || order.front() != mainWin)) {
        order.push_back(mainWin);
    }
    if (order.empty()) {
        return tryToPerform(action, sender);
    }
    for (Window* window : order) {
        Responder* first = window->firstResponder();
        const auto held = first->weak_from_this().lock();
        if (first->tryToPerform(action, sender)) {
            return true;
        }
    }
    return false;
}

bool Application::canSendAction(std::string_view action) {
    KIT_ASSERT_MAIN_THREAD();
    std::vector<Window*> order;
    if (Window* keyWin = keyWindow()) {
        order.push_back(keyWin);
    }
    if (Window* mainWin = mainWindow(); mainWin != nullptr && (order.empty() || order.front() != mainWin)) {
        order.push_back(mainWin);
    }
    for (Window* window : order) {
        for (Responder* responder = window->firstResponder(); responder != nullptr;
             responder = responder->nextResponder()) {
            if (const std::optional<bool> answer = responder->validateAction(action)) {
                return *answer;
            }
        }
    }
    return false;
}

const Event* Application::currentEvent() const {
    KIT_ASSERT_MAIN_THREAD();
    return currentEvent_ ? &*currentEvent_ : nullptr;
}

std::uint64_t Application::addLocalMonitor(EventMask mask, MonitorHandler handler) {
    KIT_ASSERT_MAIN_THREAD();
    const auto token = nextMonitorToken_++;
    monitors_.push_back({token, mask, std::move(handler)});
    return token;
}

void Application::removeMonitor(std::uint64_t token) {
    KIT_ASSERT_MAIN_THREAD();
    std::erase_if(monitors_, [token](const Monitor& m) { return m.token == token; });
}

Menu* Application::mainMenu() const {
    KIT_ASSERT_MAIN_THREAD();
    return mainMenu_.get();
}

void Application::setMainMenu(std::shared_ptr<Menu> menu) {
    KIT_ASSERT_MAIN_THREAD();
    mainMenu_ = std::move(menu);
}

std::shared_ptr<const Image> Application::applicationIconImage() const {
    KIT_ASSERT_MAIN_THREAD();
    return iconImage_ ? iconImage_ : Image::named("AppIcon");
}

void Application::setApplicationIconImage(std::shared_ptr<const Image> image) {
    KIT_ASSERT_MAIN_THREAD();
    iconImage_ = std::move(image);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return delegate_.lock(); }

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
    KIT_ASSERT_MAIN_THREAD();
    delegate_ = std::move(delegate);
}

Responder* Application::nextResponder() const {
    return nullptr;
}

bool Application::tryToPerform(std::string_view action, Object* sender) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    if (performAction(action, sender)) {
        return true;
    }
    if (auto d = delegate_.lock()) {
        if (auto* responder = dynamic_cast<Responder*>(d.get())) {
            return responder->performAction(action, sender);
        }
    }
    return false;
}

void Application::windowCreated(Window* window) {
    windowList().push_back(window);
}

void Application::windowDestroyed(Window* window) {
    std::erase(windowList(), window);
    if (key() == window) {
        key() = nullptr;
    }
}

void Application::setKeyWindow(Window* window) {
    key() = window;
}

void Application::lastWindowMayHaveClosed() {
    for (Window* window : windowList()) {
        if (window->isVisible() && window->popover() == nullptr) {
            return;
        }
    }
    auto d = delegate_.lock();
    if (d && d->applicationShouldTerminateAfterLastWindowClosed(*this)) {
        terminate(nullptr);
    }
}

}  // namespace kit
