#include "QorDozoreApplication.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Alert.h"
#include "AppDelegate.h"
#include "AppShellScenes.h"
#include "AppSupportScenes.h"
#include "Application.h"
#include "Bundle.h"
#include "DemoHome.h"
#include "DesktopUrlOpener.h"
#include "EventRoutingApplication.h"
#include "InstanceActivation.h"
#include "InstanceLock.h"
#include "InternetAccessChecker.h"
#include "Kit.h"
#include "MainContainerViewController.h"
#include "MainQueue.h"
#include "MainWindowController.h"
#include "Menu.h"
#include "MidiPlatform.h"
#include "MidiService.h"
#include "Nib.h"
#include "ProgramQueues.h"
#include "RequiredResources.h"
#include "TerminationSignals.h"
#include "Timer.h"
#include "UiRegistry.h"
#include "View.h"
#include "VirtualMidiService.h"
#include "Window.h"
#include "Workspace.h"
#if ZQ_HAVE_ALSA
#include "AlsaSeqMidiService.h"
#endif

namespace {

constexpr std::chrono::milliseconds modalWatchInterval{100};
// How long a second start waits for the running instance to listen: it listens a moment after
// it has taken the lock, so only a start in that moment waits at all.
constexpr std::chrono::milliseconds listenWait{3000};
// How long a second start waits for the running instance to come to the front.
constexpr std::chrono::milliseconds activationWait{5000};
// How long the end of the program waits for the background queues' running tasks to end.
constexpr std::chrono::milliseconds queuesEndWithin{5000};

}  // namespace

// For --quit-when-ready: looks, off the main thread, for an alert or a panel in its modal session
// and then asks for the quit (once, unless the ready watch has already decided). Stopped and
// joined when destroyed.
class ModalSessionQuitWatch {
public:
    explicit ModalSessionQuitWatch(std::shared_ptr<std::atomic<bool>> decided)
        : decided_(std::move(decided)), thread_([this] { watch(); }) {}
    ~ModalSessionQuitWatch() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    ModalSessionQuitWatch(const ModalSessionQuitWatch&) = delete;
    ModalSessionQuitWatch& operator=(const ModalSessionQuitWatch&) = delete;

private:
    void watch() {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopped_.wait_for(guard, modalWatchInterval, [this] { return stop_; })) {
            if (decided_->load()) return;
            if (!kit::Application::isRunningModalSession()) continue;
            if (!decided_->exchange(true)) kit::Application::requestTermination();
            return;
        }
    }

    std::shared_ptr<std::atomic<bool>> decided_;
    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

namespace {

// The MIDI system the options ask for, installed; the reason when a forced one cannot start.
bool installMidiSystem(const AppOptions& options, const AppComposition& composition, std::shared_ptr<void>& demo,
                       std::future<std::shared_ptr<void>>& demoCloud, std::string& reason) {
    if (options.demo) {
        // The demonstration runs on its own in-process system only, never beside real devices, and
        // its vezurozer is plugged before the engine starts, so the first scan finds it.
        const auto service = VirtualMidiService::installNew();
        try {
            if (composition.plugDemo) demo = composition.plugDemo(*options.demo, service);
        } catch (const std::exception& error) {
            reason = std::string("the demonstration vezurozer cannot start: ") + error.what();
            return false;
        }
        // The cloud (its tones, its TLS material and its server) is made on a thread of its own
        // while this one starts the kit and its backend; the start waits for it before the
        // engine, which builds its cloud client from the service's hosts.
        if (composition.startDemoCloud)
            demoCloud = std::async(std::launch::async, [start = composition.startDemoCloud] { return start(); });
        return true;
    }
    switch (options.midi) {
        case AppOptions::Midi::virtualSystem:
            MidiService::install(std::make_shared<VirtualMidiService>());
            return true;
        case AppOptions::Midi::alsa: {
#if ZQ_HAVE_ALSA
            std::string error;
            if (auto alsa = AlsaSeqMidiService::open(&error)) {
                MidiService::install(std::move(alsa));
                return true;
            }
            reason = "the ALSA sequencer cannot be opened: " + error;
#else
            reason = "this build has no ALSA sequencer support";
#endif
            return false;
        }
        case AppOptions::Midi::automatic:
            // Opens the sequencer, or runs the in-process system and says why once.
            (void)MidiService::current();
            return true;
    }
    return true;
}

// Whether the run is made offscreen, where no one sees an alert or answers it.
bool offscreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && std::string(platform).find("offscreen") != std::string::npos;
}

// A second start's requests to come to the front, on the main thread: the window exists once
// the start has made it; a request that comes before is answered then.
struct FrontRequests {
    std::weak_ptr<MainWindowController> controller;
    bool started = false;
    std::vector<InstanceActivation::Acknowledge> early;
    std::function<void(kit::Window&)> bringToFront;

    void request(const InstanceActivation::Acknowledge& acknowledge) {
        if (!started) {
            early.push_back(acknowledge);
            return;
        }
        if (const auto held = controller.lock();
            held && QorDozoreApplication::bringMainWindowToFront(*held, bringToFront)) {
            acknowledge();
        }
    }
};

// A second start whose running instance cannot be reached: the message as an alert, where a
// display is there to show it (never offscreen, where no one would answer it). A display that
// is named but cannot be reached is said on standard error.
void showAlreadyRunning(int& argc, char** argv, const AppComposition& composition) {
    const auto named = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (!composition.installBackend || !(named("DISPLAY") || named("WAYLAND_DISPLAY")) || offscreen()) {
        return;
    }
    kit::initialize(zq::dispatch::MainQueue::shared());
    if (std::string reason; !composition.installBackend(argc, argv, reason)) {
        std::fprintf(stderr, "Qor Dozore: the message cannot be shown: %s.\n", reason.c_str());
        if (composition.uninstallBackend) composition.uninstallBackend();
        return;
    }
    {
        const TerminationSignals signals([] { kit::Application::requestTermination(); });
        const auto alert = kit::make<kit::Alert>();
        alert->setMessageText("Qor Dozore is already running.");
        alert->setInformativeText(
            "Its window could not be brought to the front. Look for it on the desktop, or quit it before "
            "starting Qor Dozore again.");
        alert->addButton("OK");
        alert->runModal();
    }
    if (composition.uninstallBackend) composition.uninstallBackend();
}

}  // namespace

bool QorDozoreApplication::bringMainWindowToFront(MainWindowController& controller,
                                                  const std::function<void(kit::Window&)>& bringToFront) {
    if (!controller.isWindowLoaded()) return false;
    kit::Window* window = controller.window();
    if (window == nullptr) return false;
    window->makeKeyAndOrderFront();
    if (bringToFront) bringToFront(*window);
    return true;
}

int QorDozoreApplication::main(int argc, char** argv, const AppComposition& composition) {
    const int status = runProgram(argc, argv, composition);
    // Whichever way the program ends, no task of a background queue runs on past main (a run
    // stopped them before its own tear-down already): a task that does not end within the bound
    // is not waited for, and the program ends without its static destructors.
    if (!zq::dispatch::stopProgramQueues(queuesEndWithin)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

int QorDozoreApplication::runProgram(int argc, char** argv, const AppComposition& composition) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "qordozore";
    const ParsedAppOptions parsed = AppOptions::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", program.c_str(), parsed.error.c_str(),
                     program.c_str());
        return exitUsage;
    }
    const AppOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(AppOptions::usage(program).c_str(), stdout);
        return exitAfterQuit;
    }
    if (options.version) {
        std::printf("Qor Dozore %s\n", Bundle::main().infoValue("CFBundleShortVersionString").value_or("").c_str());
        return exitAfterQuit;
    }

    if (Bundle::main().resourcePath().empty()) {
        // A copy of the program away from its installation and its build tree.
        std::fprintf(stderr,
                     "%s: the program's resources are missing: there is no folder %s beside it; not starting.\n",
                     program.c_str(), Bundle::installedResourcePath(Bundle::executablePath()).c_str());
        return exitUsage;
    }
    if (const auto problem = RequiredResources::firstProblem(Bundle::main().resourcePath())) {
        // Without one of these the engine or the editor cannot start, and the screens would wait
        // for a device sync that never comes.
        std::fprintf(stderr, "%s: the program's resources are incomplete: %s; not starting.\n", program.c_str(),
                     problem->c_str());
        return exitUsage;
    }

    if (options.demo) {
        // Before anything looks for a folder: the demonstration lives in a home of its own.
        std::string reason;
        if (!DemoHome::enter(DemoHome::rootFromEnvironment(), reason)) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), reason.c_str());
            return exitUsage;
        }
    }

    const InstanceLock instance(InstanceLock::programPlaces(), InstanceLock::programFallbackPath());
    for (const std::string& notice : instance.notices()) std::fprintf(stderr, "Qor Dozore: %s\n", notice.c_str());
    if (instance.state() == InstanceLock::State::heldElsewhere) {
        std::fputs("Qor Dozore is already running.\n", stderr);
        const auto outcome = InstanceActivation::request(instance.heldElsewherePath(), listenWait, activationWait);
        if (outcome == InstanceActivation::Outcome::broughtToFront) {
            std::fputs("Qor Dozore: its window was brought to the front.\n", stderr);
        } else {
            std::fprintf(stderr, "Qor Dozore: the running instance %s.\n",
                         outcome == InstanceActivation::Outcome::noAnswer ? "did not answer" : "cannot be reached");
            // The user who started it from a menu sees no terminal: the message goes on the display.
            showAlreadyRunning(argc, argv, composition);
        }
        return exitAlreadyRunning;
    }
    if (instance.state() == InstanceLock::State::unavailable) {
        // Without a lock a second instance could run beside this one, writing the same files.
        std::fprintf(stderr, "Qor Dozore: cannot make sure that no other instance runs: %s; not starting.\n",
                     instance.failure().c_str());
        return exitAlreadyRunning;
    }

    // A second start of the same user asks this one to come to the front: it can from the moment
    // the lock is taken, so that one started a moment later finds it. The request comes on the
    // listener's thread; the window is moved on the main thread, which then answers.
    const auto front = std::make_shared<FrontRequests>();
    front->bringToFront = composition.bringToFront;
    auto activation = std::make_unique<InstanceActivation::Listener>(
        instance.heldPaths(), [front](InstanceActivation::Acknowledge acknowledge) {
            zq::dispatch::MainQueue::shared().async([front, acknowledge] { front->request(acknowledge); });
        });
    for (const std::string& failure : activation->failures())
        std::fprintf(stderr, "Qor Dozore: a second start cannot reach this one: %s\n", failure.c_str());

    std::shared_ptr<void> demo;
    std::future<std::shared_ptr<void>> demoCloudStart;
    std::string reason;
    if (!installMidiSystem(options, composition, demo, demoCloudStart, reason)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), reason.c_str());
        return exitUsage;
    }

    kit::initialize(zq::dispatch::MainQueue::shared());
    if (composition.installBackend && !composition.installBackend(argc, argv, reason)) {
        std::fprintf(stderr, "Qor Dozore: %s; not starting.\n", reason.c_str());
        if (demoCloudStart.valid()) demoCloudStart.wait();
        demo.reset();
        if (composition.uninstallBackend) composition.uninstallBackend();
        return exitUsage;
    }
    std::shared_ptr<void> demoCloud;
    if (demoCloudStart.valid()) {
        try {
            demoCloud = demoCloudStart.get();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: the demonstration cloud cannot start: %s\n", program.c_str(), error.what());
            demo.reset();
            if (composition.uninstallBackend) composition.uninstallBackend();
            return exitUsage;
        }
    }
    kit::UrlOpener::setShared(std::make_shared<DesktopUrlOpener>());

    Started started;
    {
        // Taken before the start, so that a signal at any later moment quits normally: the quit
        // waits in the main queue until the run pumps it, and ends an alert or panel that holds
        // the queue.
        const TerminationSignals signals([] { kit::Application::requestTermination(); });
        started = start(composition, options);
        front->controller = started.mainWindowController;
        front->started = true;
        for (const auto& acknowledge : front->early)
            kit::mainQueue().async([front, acknowledge] { front->request(acknowledge); });
        front->early.clear();
        started.application->run();
    }
    // The background queues end their work before anything else goes: their tasks read the
    // engine's bridge and the tables static destruction takes away once main returns. A task
    // that does not end (one waiting for the main thread, which no longer runs its queue) is
    // not waited for: the program then ends without its static destructors.
    const bool queuesEnded = zq::dispatch::stopProgramQueues(queuesEndWithin);
    activation.reset();
    if (started.readyWatch) started.readyWatch->invalidate();
    started.modalWatch.reset();
    started.internetAccess.reset();
    stopMidiWakeUp();
    // The engine is gone with the quit's tear-down; the demonstration vezurozer goes after it.
    demo.reset();
    demoCloud.reset();
    kit::UrlOpener::setShared(nullptr);
    if (composition.uninstallBackend) composition.uninstallBackend();
    const int status = *started.startRefused ? exitUsage : *started.timedOut ? exitNotReady : exitAfterQuit;
    if (!queuesEnded) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

QorDozoreApplication::Started QorDozoreApplication::start(const AppComposition& composition,
                                                          const AppOptions& options) {
    Started started;
    started.application = kit::make<EventRoutingApplication>();
    kit::Application::setShared(started.application);
    started.delegate = kit::make<AppDelegate>();
    started.application->setDelegate(started.delegate);

    kit::UiRegistry& registry = kit::UiRegistry::shared();
    appsupport::registerScenes(registry);
    for (const auto& registration : composition.sceneRegistrations) registration(registry);
    MainContainerEnvironment environment;
    environment.makeLibrarianPanel = composition.makeLibrarianPanel;
    environment.startEngine = composition.startEngine;
    environment.endRefusedStart = [refused = started.startRefused](const std::string& reason) {
        *refused = true;
        std::fprintf(stderr, "Qor Dozore: the engine cannot start: %s; quitting.\n", reason.c_str());
        std::fflush(stderr);
        // The user who started it from a menu sees no terminal: the reason goes on the display.
        if (!offscreen()) {
            const auto alert = kit::make<kit::Alert>();
            alert->setMessageText("Qor Dozore cannot start.");
            // The reason says what to do where installing again would mend it (a damaged or
            // missing file); a definitions file that keeps a model from the vezurozer is the
            // user's or the packager's to mend, and installing again would leave it as it is.
            alert->setInformativeText("The engine cannot start: " + reason + ".");
            alert->setAlertStyle(kit::AlertStyle::critical);
            alert->addButton("Quit");
            alert->runModal();
        }
        kit::Application& application = kit::Application::shared();
        if (application.isRunning() && !kit::Application::isTerminating()) application.terminate(nullptr);
    };
    appshell::registerScenes(registry, std::move(environment));
    if (const auto menu = kit::Nib::loadTopLevelObjects("MainMenu", nullptr); menu && !menu->empty()) {
        if (auto mainMenu = std::dynamic_pointer_cast<kit::Menu>(menu->front())) {
            started.application->adoptMenus(*mainMenu);
            started.application->setMainMenu(std::move(mainMenu));
        }
    }

    startMidiWakeUp();
    // Notices queued before the wake-up stood are delivered by one pump of their own.
    kit::mainQueue().async([] { MIDIRunLoopRunOnce(); });

    // Made once for the application's life: without it the librarian never hears that the
    // network is there, and its cloud tabs say "No internet connection" for good.
    started.internetAccess = std::make_shared<InternetAccessChecker>();

    started.mainWindowController = kit::make<MainWindowController>();
    started.mainWindowController->showWindow(nullptr);

    if (options.quitWhenReady) watchForReady(started, options, composition.checkEngineStart);
    return started;
}

void QorDozoreApplication::watchForReady(Started& started, const AppOptions& options,
                                         const std::function<std::string(const std::string&)>& checkEngineStart) {
    // The screens are looked at each time the main container reports a change that may make
    // them ready, once the work that made it has returned; a timer ends the wait at the deadline.
    struct Watch {
        std::weak_ptr<MainWindowController> controller;
        std::shared_ptr<bool> timedOut;
        std::shared_ptr<bool> startRefused;
        std::function<std::string(const std::string&)> checkEngineStart;
        // The demonstration's vezurozer is found by the detection thread after the window
        // opens, so its screens count as ready only once it has connected; until then the
        // screens are the offline ones that its connection replaces.
        bool waitForDevice = false;
        std::shared_ptr<std::atomic<bool>> decided = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<kit::Timer> deadline;
        bool lookQueued = false;

        bool ready() const {
            const auto main = controller.lock();
            if (!main) return false;
            bool screens = screensReady(*main);
            if (screens && waitForDevice) {
                auto* container = dynamic_cast<MainContainerViewController*>(main->window()->contentViewController());
                screens = container != nullptr && container->deviceBecameAvailableOnce();
            }
            // The licence agreement on screen waits for its user, who is not there: as ready as
            // the program gets until someone answers it.
            return screens || agreementShowing(*main);
        }
        // Before the quit at a licence agreement that keeps the engine from starting: whether it
        // would start, so that a smoke test of an install no user could start fails (status 2).
        void checkTheEngine() {
            if (!checkEngineStart) {
                std::fputs("Qor Dozore: the licence agreement waits for its user; whether the engine can start was "
                           "not checked\n",
                           stderr);
                return;
            }
            const std::string refusal = checkEngineStart(Bundle::main().resourcePath());
            if (refusal.empty()) {
                std::fputs("Qor Dozore: the licence agreement waits for its user; the engine was started offline "
                           "beside it, and it can start\n",
                           stderr);
                return;
            }
            *startRefused = true;
            std::fprintf(stderr, "Qor Dozore: the engine cannot start: %s; quitting.\n", refusal.c_str());
        }
        void decide(bool atDeadline) {
            const bool isReady = ready();
            if (!isReady && !atDeadline) return;
            if (deadline) deadline->invalidate();
            if (decided->exchange(true)) return;  // the modal-session watch asked for the quit
            *timedOut = !isReady;
            if (!isReady) std::fputs("Qor Dozore: the screens were not ready in time\n", stderr);
            if (const auto main = controller.lock(); isReady && main && agreementShowing(*main)) checkTheEngine();
            std::fflush(stderr);
            kit::Application& application = kit::Application::shared();
            if (application.isRunning()) application.terminate(nullptr);
        }
    };
    auto watch = std::make_shared<Watch>();
    watch->controller = started.mainWindowController;
    watch->timedOut = started.timedOut;
    watch->startRefused = started.startRefused;
    watch->checkEngineStart = checkEngineStart;
    watch->waitForDevice = options.demo.has_value();
    started.modalWatch = std::make_shared<ModalSessionQuitWatch>(watch->decided);
    const std::weak_ptr<Watch> weak = watch;
    const auto look = [weak] {
        const auto held = weak.lock();
        if (!held || held->lookQueued) return;
        held->lookQueued = true;
        kit::mainQueue().async([weak] {
            if (const auto later = weak.lock()) {
                later->lookQueued = false;
                later->decide(false);
            }
        });
    };
    // Held by the run's Started; the timer and the container's handler only reach it.
    watch->deadline = kit::Timer::scheduledTimer(readyTimeout, false, [weak](kit::Timer&) {
        if (const auto held = weak.lock()) held->decide(true);
    });
    started.readyWatch = watch->deadline;
    started.readyState = watch;
    kit::Window* window = started.mainWindowController->isWindowLoaded() ? started.mainWindowController->window() : nullptr;
    if (auto* container = window ? dynamic_cast<MainContainerViewController*>(window->contentViewController()) : nullptr) {
        container->setScreensChangedHandler(look);
    }
    // The window may show the agreement already, or be ready before any change is reported.
    look();
}

void QorDozoreApplication::startMidiWakeUp() {
    zq::dispatch::MainQueue& queue = kit::mainQueue();
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    MIDIRunLoopSetWakeUp([&queue, waiting] {
        if (waiting->exchange(true)) return;
        queue.async([waiting] {
            // Cleared first: a notice queued while this pump runs posts the next one.
            waiting->store(false);
            MIDIRunLoopRunOnce();
        });
    });
}

void QorDozoreApplication::stopMidiWakeUp() {
    MIDIRunLoopSetWakeUp({});
}

bool QorDozoreApplication::agreementShowing(MainWindowController& controller) {
    if (!controller.isWindowLoaded()) return false;
    kit::Window* window = controller.window();
    auto* container = window ? dynamic_cast<MainContainerViewController*>(window->contentViewController()) : nullptr;
    return container != nullptr && container->w40TEulaViewController() != nullptr && container->eulaViewContainer &&
           !container->eulaViewContainer->isHidden();
}

bool QorDozoreApplication::screensReady(MainWindowController& controller) {
    if (!controller.isWindowLoaded()) return false;
    kit::Window* window = controller.window();
    auto* container = window ? dynamic_cast<MainContainerViewController*>(window->contentViewController()) : nullptr;
    if (container == nullptr || !container->uIWasCreated()) return false;
    const auto hidden = [](const std::shared_ptr<kit::View>& overlay) { return !overlay || overlay->isHidden(); };
    return hidden(container->progressiveBlastShield) && hidden(container->staticBlastShield);
}
