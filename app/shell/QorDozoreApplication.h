#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppOptions.h"

class AppDelegate;
class BlastShieldDelegate;
class EventRoutingApplication;
class InternetAccessChecker;
class MainWindowController;
class ModalSessionQuitWatch;
class VirtualMidiService;
namespace kit {
class Timer;
class UiRegistry;
class ViewController;
class Window;
}  // namespace kit

// What the composition root hands the application: the parts that live outside the shell (the
// kit's Qt backend, the screen libraries, the demonstration vezurozer). Empty parts are left out.
struct AppComposition {
    // Installs the kit's backend (the Qt one, with the application's name, desktop entry and
    // icon) and takes it out again after the quit. False with the reason when no display it can
    // use is reachable (installed then as far as the quit needs, nothing shown).
    std::function<bool(int& argc, char** argv, std::string& reason)> installBackend;
    std::function<void()> uninstallBackend;
    // Each screen library's registration of its scenes and nibs.
    std::vector<std::function<void(kit::UiRegistry&)>> sceneRegistrations;
    // The librarian panel's maker, the main container's librarian factory.
    std::function<std::shared_ptr<kit::ViewController>(BlastShieldDelegate&)> makeLibrarianPanel;
    // Plugs the demonstration vezurozer of a model into the service. What it answers stands for
    // the vezurozer: it is kept through the run and released (unplugging it) after the quit.
    std::function<std::shared_ptr<void>(AppOptions::DemoModel, const std::shared_ptr<VirtualMidiService>&)> plugDemo;
    // Starts the demonstration's cloud service, before the engine builds its cloud client. Made
    // with --demo only, kept through the run and released after the quit like the vezurozer.
    std::function<std::shared_ptr<void>()> startDemoCloud;
    // Brings a kit window's place on the desktop to the front (restored, raised and activated);
    // empty: the kit's own ordering only.
    std::function<void(kit::Window&)> bringToFront;
    // Creates the engine bridge when the main container starts the engine; empty: the bridge's
    // shared instance with its default services, as the program has it (tests hand in others).
    std::function<void()> startEngine;
    // Whether the engine would start, asked of an engine of its own that is gone again when it
    // answers (the bridge's checkOfflineStart): its reason when it refuses, else the empty text.
    // --quit-when-ready asks it while a first start's licence agreement keeps the engine from
    // starting; empty: that run says on standard error that it did not check.
    std::function<std::string(const std::string& resourceFolder)> checkEngineStart;
};

// The application as the desktop starts it: the options, one instance per user, the MIDI system,
// the kit's backend, the kit-level start, the run and the quit. Main thread.
class QorDozoreApplication {
public:
    // Exit statuses.
    static constexpr int exitAfterQuit = 0;
    static constexpr int exitNotReady = 1;
    static constexpr int exitUsage = 2;
    static constexpr int exitAlreadyRunning = 3;
    // How long --quit-when-ready waits for the screens.
    static constexpr double readyTimeout = 60.0;

    // The whole program (argv[0] names it); answers the exit status. Before it returns, whichever
    // way the program ends (after a run, before the run's own tear-down), it stops the program's
    // background queues; when a task of theirs does not end in time it ends the program itself
    // with that status (std::_Exit, after flushing), without static destruction.
    static int main(int argc, char** argv, const AppComposition& composition);

    // The kit-level start, on an initialised kit: the application object and its delegate with
    // the main menu, the scenes of the shell, of its support library and of the composition with
    // the librarian factory, the MIDI notice wake-up of this thread, the reachability watch,
    // then the main window from the "MainWindow" nib (its container starts the engine).
    // Application::run() then reports the launch. With quitWhenReady, a watch quits once the
    // screens are built and the overlays hidden or the licence agreement waits for its user, or
    // after readyTimeout with `timedOut` set. An alert or a panel opened from queued work holds the
    // main queue, and with it that watch: a second watch on its own thread then asks for the quit,
    // which answers the alert or panel as cancelled (it waits for its user, who is not there).
    struct Started {
        std::shared_ptr<EventRoutingApplication> application;
        std::shared_ptr<AppDelegate> delegate;
        std::shared_ptr<MainWindowController> mainWindowController;
        std::shared_ptr<kit::Timer> readyWatch;
        // What --quit-when-ready watches, for the run.
        std::shared_ptr<void> readyState;
        std::shared_ptr<ModalSessionQuitWatch> modalWatch;
        // The application's one reachability watch, which the librarian's cloud tabs listen to.
        std::shared_ptr<InternetAccessChecker> internetAccess;
        std::shared_ptr<bool> timedOut = std::make_shared<bool>(false);
        // Set when the engine refused to start (the run then ends with exitUsage).
        std::shared_ptr<bool> startRefused = std::make_shared<bool>(false);
    };
    static Started start(const AppComposition& composition, const AppOptions& options);
    // --quit-when-ready: the quit once the screens are ready, or at readyTimeout.
    static void watchForReady(Started& started, const AppOptions& options,
                              const std::function<std::string(const std::string&)>& checkEngineStart = {});

    // The main thread's MIDI wake-up: a notice queued for a client of the calling thread posts
    // one MIDIRunLoopRunOnce() to the main queue (one at a time: a wake-up while one waits adds
    // none). stopMidiWakeUp takes it away.
    static void startMidiWakeUp();
    static void stopMidiWakeUp();

    // A second start's request: the main window ordered front as the key window, then brought to
    // the front of the desktop. False when the window is not loaded. Main thread.
    static bool bringMainWindowToFront(MainWindowController& controller,
                                       const std::function<void(kit::Window&)>& bringToFront);

    // True once the main window's container has built its screens and hides both overlays.
    static bool screensReady(MainWindowController& controller);
    // True while the licence agreement covers the main window (a first start).
    static bool agreementShowing(MainWindowController& controller);

private:
    // The program's steps, from the options to the run's tear-down; main adds the end of the
    // background queues on every way out.
    static int runProgram(int argc, char** argv, const AppComposition& composition);
};
