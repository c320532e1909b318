#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventInjector.h"
#include "KitFixture.h"
#include "QorDozoreApplication.h"
#include "QorSimulator.h"

class DemoVezurozer;
class KnobView;
class MainContainerViewController;
class QorToolBarViewController;
class ScreenLog;
class VirtualMidiService;

// The whole application in-process and offscreen, as a user gets it: started through
// QorDozoreApplication::start with the program's own composition (every scene registration, the
// librarian panel), on the kit's fixture (virtual clock, scripted alerts, panels and menus: one
// nothing expects fails the test), with the real registry, bridge, engine, device library and
// MIDI control manager, the shipped resource folder as the bundle's, the standard user defaults
// and window frames, and a demonstration vezurozer on a new virtual MIDI system. Everything is
// written below the test main's private HOME and XDG folders; the engine's fixed waits run under
// kTimeScale, its waits for the vezurozer's replies at their whole length.
//
// The engine, the device library and the MIDI control manager live for the process: start the
// application once per test, and run each test in a process of its own (CTest does).
//
// Waiting: every wait runs the main queue one pass at a time, each followed by a display cycle
// and 10 ms on the kit's clock, letting the engine's threads run between them, until its
// condition holds or a bounded real time (under the time scale) has passed; a wait that fails
// says what it saw (the overlay messages so far and the last values of the main container's
// fourteen system-state pairs). Main thread only; not from inside a scripted modal's whileShown
// (queued work waits there).
class AppHarness : public kit::KitFixture {
public:
    static constexpr double kTimeScale = 0.5;
    // How long a wait lasts at most, in milliseconds before the time scale.
    static constexpr unsigned kWaitMs = 60000;

    struct Options {
        // The model plugged before the start (Qor30ZrAcoustic is the acoustic family).
        QorSimulator::Model model = QorSimulator::Model::Qor30ZrWireless;
        // "EulaAccepted" is in the defaults before the start; else the agreement page shows.
        bool agreementAccepted = true;
        // The demonstration vezurozer is plugged before the start; else plug() it later.
        bool plugged = true;
        // Further models the test plugs later. A demonstration vezurozer converts its presets
        // with an engine of its own, which must be gone before the application's engine starts:
        // every model's vezurozer is made (and left unplugged) before the start.
        std::vector<QorSimulator::Model> laterModels;
        // How long the vezurozer takes to answer each preset-name read of the preset sync after
        // a plug (milliseconds under the time scale), as a slow link would. The simulator alone
        // answers at once, and the screens' first build holds the main thread for longer than
        // the whole sync under the sanitizers, so the sync's overlay would be gone unseen. Keep
        // it below the engine's 1000 ms wait for a name, past which the name is read again.
        unsigned presetNameReplyMs = 0;
        // Further faults of the vezurozer's replies from its plug on (a reply later than the
        // engine's wait for it, say), beside the slow name reads above.
        std::vector<QorSimulator::Faults::ReplyFault> replyFaults;
        // The cloud client keeps the user's tones and downloads cloud presets: the family's cloud
        // presets switched on, which the program ships switched off. Only the settings the bridge
        // hands its cloud client change; the rest of the composition is the program's.
        bool cloudPresets = false;
        // The program's --demo: before anything looks for a folder, the process moves into the
        // demonstration's home of its own (DemoHome), and the demonstration cloud serves every
        // service host until after the quit.
        bool demo = false;
        // The demonstration's cloud of that model's family, started before the engine as --demo
        // starts it (through the composition, whose engine then keeps the user's cloud presets).
        std::optional<AppOptions::DemoModel> demoCloud;
    };

    AppHarness();
    ~AppHarness() override;

    // Starts the application: the defaults and the devices as the options say, then the
    // kit-level start, the launch the run reports and one pass of the main queue. Once per
    // process.
    void start(const Options& options);
    void start() { start(Options{}); }
    const QorDozoreApplication::Started& started() const { return started_; }

    // ---- waiting ----
    // Steps until the condition holds; a failure names `what` and describes what was seen.
    ::testing::AssertionResult waitUntil(const std::function<bool()>& condition, const std::string& what);
    // Until the screens are built, both overlays hidden and the toolbar shows a connection.
    ::testing::AssertionResult waitForFilledEditor();
    // Moves the clock by `seconds` in such steps (timers and fades run, the engine meanwhile),
    // then runs the main queue until it settles.
    void step(double seconds);
    // Runs the application's own loop (Application::run, as the program does) until the
    // application quits; `during` runs first inside it. Fails when the run goes on past the wait
    // (the loop is then ended by a quit of its own). The kit's clock stands still meanwhile.
    ::testing::AssertionResult runUntilQuit(std::function<void()> during);
    // The overlay messages seen so far, in order, each once per showing ("" when both overlays
    // went hidden).
    const std::vector<std::string>& overlayMessages() const { return overlayMessages_; }
    // Countdown texts seen below the progressive overlay's message, in order, each once.
    const std::vector<std::string>& countdownTexts() const { return countdownTexts_; }
    // The overlays seen and the last system-state values, for failure messages.
    std::string describe() const;
    // Every system-state value the registry handed out since the start, in order.
    ScreenLog& systemState() { return *systemState_; }

    // ---- the device ----
    // Plugs the demonstration vezurozer of a model made at the start (the options' model or one of
    // their later models), answering the preset-name reads of its sync after the options' delay.
    // One is plugged at a time.
    void plug(QorSimulator::Model model);
    // Unplugs the plugged vezurozer.
    void unplug();
    // The vezurozer plugged last.
    QorSimulator& device();
    const std::shared_ptr<VirtualMidiService>& midiService() const { return service_; }

    // ---- reading the screen ----
    kit::Window& window();
    MainContainerViewController& container();
    // The toolbar, none before the screens are built.
    QorToolBarViewController* toolbar();
    std::string presetName();
    std::string connectionLabel();
    // The knobs of the window's view tree, by their first pair.
    std::vector<std::shared_ptr<KnobView>> knobs();
    std::shared_ptr<KnobView> knob(const std::string& groupID, const std::string& paramID);
    // Injects input into the main window.
    kit::EventInjector injector() { return kit::EventInjector(window()); }
    // A click at the view's centre in its own window (a popover's window for a popover's view).
    static void click(const kit::View& view);
    // The centre of a view in its window's coordinates.
    static kit::Point centreOf(const kit::View& view);
    // Saves the main window (skipped under the thread sanitizer, which does not instrument Qt).
    void screenshot(const std::string& name);

private:
    void observeOverlays();
    // One pass of the main queue, one display cycle, then 10 ms on the clock; answers the
    // number of tasks run.
    std::size_t frame();

    std::shared_ptr<VirtualMidiService> service_;
    std::vector<std::pair<QorSimulator::Model, std::unique_ptr<DemoVezurozer>>> demos_;
    std::shared_ptr<void> demoCloud_;
    QorSimulator* device_ = nullptr;
    bool plugged_ = false;
    Options options_;
    std::shared_ptr<ScreenLog> systemState_;
    QorDozoreApplication::Started started_;
    std::vector<std::string> overlayMessages_;
    std::vector<std::string> countdownTexts_;
    double previousTimeScale_ = 1.0;
    bool quit_ = false;
};
