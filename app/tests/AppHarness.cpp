/*
 * Runs the whole application inside a test process against simulated devices, and lets the test
 * drive its main queue and read its screen. The constructor prepares time scales, resources and
 * the MIDI service; start() then makes the devices and launches the application, once per process.
 * Waiting goes through frame(), which runs queued work, records overlay texts, displays the
 * windows and advances the dispatch clock. runUntilQuit() instead hands control to the
 * application's own loop. The recorded texts and the system-state log feed the failure messages,
 * and the destructor quits the application before it takes the surroundings down.
 */
#include "AppHarness.h"

#include <chrono>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

#include "APIV3Engine.h"
#include "AppDelegate.h"
#include "Application.h"
#include "ApplicationComposition.h"
#include "BridgeServices.h"
#include "Bundle.h"
#include "ConcurrentQueue.h"
#include "EventRoutingApplication.h"
#include "DemoHome.h"
#include "DemoVezurozer.h"
#include "DiscardingGraphicsContext.h"
#include "FrameStore.h"
#include "KnobView.h"
#include "MainContainerViewController.h"
#include "MainWindowController.h"
#include "MidiService.h"
#include "ParamValueServer.h"
#include "ProgramQueues.h"
#include "ProgressIndicator.h"
#include "QorToolBarViewController.h"
#include "ResourceLocator.h"
#include "ScreenLog.h"
#include "Screenshot.h"
#include "TextField.h"
#include "UserDefaults.h"
#include "View.h"
#include "VirtualMidiService.h"
#include "Window.h"
#include "ZqTime.h"
#include "TestPaths.h"

namespace {

// Dispatch time that one frame adds: step(0.05) runs five frames, however long they really take.
constexpr double stepSeconds = 0.01;
// The librarian channel's preset-name read.
constexpr uint32_t getObjectNameCommand = 6;
// The slots of every model: the reads of one preset sync.
constexpr int presetSlots = 5;

// Whether the process has started the application already (the engine lives for the process).
bool& startedInThisProcess() {
    // A function static outlives the harness, so a second harness in the same process sees it too.
    static bool started = false;
    return started;
}

// The program stops its background queues before main returns, so that none of their tasks
// (the librarian's list reads) runs while static destruction takes away what they read; the
// application started in this test process is ended the same way after the last test.
class StopProgramQueuesAfterTheLastTest : public ::testing::Environment {
public:
    void TearDown() override { zq::dispatch::stopProgramQueues(std::chrono::seconds(30)); }
};
// The registration runs during static initialization, before the tests start. GoogleTest takes
// ownership of the environment, so nothing here deletes it; the variable exists only for its
// initializer.
[[maybe_unused]] const ::testing::Environment* const stopProgramQueuesAfterTheLastTest =
    ::testing::AddGlobalTestEnvironment(new StopProgramQueuesAfterTheLastTest);


// A null view counts as not shown, and so does a view whose ancestor is hidden.
bool shows(const std::shared_ptr<kit::View>& view) { return view && !view->isHiddenOrHasHiddenAncestor(); }

// Goes depth first and adds a parent before its children, so the result follows the order of the
// view tree. A knob's own subviews are searched as well.
void collectKnobs(const std::shared_ptr<kit::View>& view, std::vector<std::shared_ptr<KnobView>>& knobs) {
    if (!view) return;
    if (auto knob = std::dynamic_pointer_cast<KnobView>(view)) knobs.push_back(std::move(knob));
    for (const auto& subview : view->subviews()) collectKnobs(subview, knobs);
}

// The bridge's default services, its cloud client made with the family's cloud presets on.
BridgeServices servicesWithCloudPresets() {
    BridgeServices services = BridgeServices::defaults();
    // The capture copies the original factory before the assignment replaces it. Calling
    // services.cloudAssetManager inside the lambda instead would not reach the original.
    services.cloudAssetManager = [make = services.cloudAssetManager](ICloudAssetManagerNotificationDelegate* delegate,
                                                                     EngineIntegratorInterface* integrator,
                                                                     const CloudAssetManagerSettings& settings) {
        CloudAssetManagerSettings withPresets = settings;
        withPresets.secondOption = true;
        return make(delegate, integrator, withPresets);
    };
    return services;
}

}  // namespace

AppHarness::AppHarness() {
    // Has to be read before the next line changes it; the destructor restores this value.
    previousTimeScale_ = ZqTimeScale();
    ZqSetTimeScale(kTimeScale);
    // The vezurozer's replies are waited for as long as on a user's machine: a loaded machine's
    // late answer must not end the connection or the sync.
    ZqSetReplyTimeScale(1.0);
    Bundle::main().setResourcePath(ZQ_SHIPPED_RESOURCES);
    kit::ResourceLocator::setShared(std::make_shared<kit::BundleResourceLocator>());
    // Frames go to the standard defaults, as in the program.
    kit::FrameStore::setShared(nullptr);
    kit::measureTextAsTheApplication();
    service_ = VirtualMidiService::installNew();
    // The log joins the parameter server before the application starts, so describe() can also
    // report values set during launch.
    systemState_ = std::make_shared<ScreenLog>("app-harness-system-state", MainContainerViewController::systemStateParamDefs());
    ParamValueServer::sharedInstance()->registerContainer(systemState_);
}

AppHarness::~AppHarness() {
    // Null when the test never called start() or when start() stopped at a failed assertion, so
    // the quit steps are conditional while the cleanup below runs in both cases.
    kit::Application* application = started_.application.get();
    if (application != nullptr && started_.mainWindowController) {
        // The program's quit, unless the test quit already: the engine leaves its device and is
        // torn down, the assignments are written.
        if (!quit_) application->terminate(nullptr);
        if (started_.mainWindowController->isWindowLoaded()) started_.mainWindowController->window()->orderOut();
    }
    pump();
    QorDozoreApplication::stopMidiWakeUp();
    ParamValueServer::sharedInstance()->unregisterContainer(*systemState_);
    // The simulated devices go only after the quit above, in which the engine still leaves its
    // device.
    demos_.clear();
    demoCloud_.reset();
    // What the quit left on the global queue runs before the fixture's main queue goes.
    std::promise<void> done;
    // The task refers to a promise on this stack frame, so the destructor must wait for it before
    // going on. The pump after the wait takes up what the finished tasks handed to the main queue.
    zq::dispatch::ConcurrentQueue::global().barrierAsync([&done] { done.set_value(); });
    done.get_future().wait();
    pump();
    Bundle::main().setResourcePath("");
    kit::ResourceLocator::setShared(std::make_shared<kit::NoResourceLocator>());
    ZqSetTimeScale(previousTimeScale_);
    ZqSetReplyTimeScale(-1.0);
}

// A failed ASSERT returns from this method without throwing, so a test that must not go on has to
// check for a fatal failure after the call.
void AppHarness::start(const Options& options) {
    ASSERT_FALSE(startedInThisProcess())
        << "the application starts once per process: run each test in a process of its own";
    // Set before the steps that can fail, so a failed start also uses up the process's one
    // attempt.
    startedInThisProcess() = true;
    options_ = options;
    if (options.demo) {
        std::string reason;
        ASSERT_TRUE(DemoHome::enter(DemoHome::rootFromEnvironment(), reason)) << reason;
    }
    UserDefaults::standard().setBool("EulaAccepted", options.agreementAccepted);
    // Every model's vezurozer now, unplugged until asked for.
    std::vector<QorSimulator::Model> models{options.model};
    models.insert(models.end(), options.laterModels.begin(), options.laterModels.end());
    for (const QorSimulator::Model model : models) {
        bool made = false;
        // A model listed twice gets one device: model A with later models B and A makes two
        // entries, not three.
        for (const auto& demo : demos_) made = made || demo.first == model;
        if (made) continue;
        demos_.emplace_back(model, plugDemonstrationVezurozer(model, service_, ZQ_SHIPPED_RESOURCES));
        demos_.back().second->simulator().unplug();
    }
    // Plugged before the application is made, so the device is already there at launch.
    if (options.plugged) plug(options.model);
    if (options.demoCloud) demoCloud_ = startDemonstrationCloud(*options.demoCloud);
    AppComposition composition = applicationComposition();
    // When both options apply, this cloud takes the place of the one made from demoCloud.
    if (options.demo && composition.startDemoCloud) demoCloud_ = composition.startDemoCloud();
    // The engine start has to be replaced before the composition is handed to the application
    // below.
    if (options.cloudPresets)
        composition.startEngine = [] { (void)APIV3Engine::sharedInstance(servicesWithCloudPresets()); };
    started_ = QorDozoreApplication::start(composition, AppOptions{});
    // What Application::run reports before it loops.
    observeOverlays();
    started_.delegate->applicationDidFinishLaunching(*started_.application);
    frame();
}

// ---- waiting ----

void AppHarness::observeOverlays() {
    // Called from frames and from the run loop, possibly before the window or its view is loaded;
    // it then records nothing.
    if (!started_.mainWindowController || !started_.mainWindowController->isWindowLoaded()) return;
    auto* main = dynamic_cast<MainContainerViewController*>(window().contentViewController());
    if (main == nullptr || !main->isViewLoaded()) return;
    std::string message;
    // The progressive overlay wins when both are shown. With neither shown the message stays
    // empty.
    if (shows(main->progressiveBlastShield)) {
        message = main->progressLabel->stringValue();
        if (const auto countdown = main->countdownLabel.lock(); shows(countdown)) {
            const std::string text = countdown->stringValue();
            // Only a change is recorded, so a countdown that reads "3" for many frames is kept
            // once.
            if (countdownTexts_.empty() || countdownTexts_.back() != text) { countdownTexts_.push_back(text); }
        }
    } else if (shows(main->staticBlastShield)) {
        message = main->staticProgressLabel->stringValue();
    }
    // An empty message is recorded only after a non-empty one and marks the overlay's
    // disappearance. A text shown, hidden and shown again therefore gives three entries: the text,
    // an empty string and the text.
    if (overlayMessages_.empty() ? !message.empty() : overlayMessages_.back() != message)
        overlayMessages_.push_back(message);
}

std::size_t AppHarness::frame() {
    // One pass of the main queue and one display cycle, as the program's loop runs them, so an
    // overlay shown and replaced by later work is seen in between; then the clock moves on.
    const std::size_t ran = mainQueue().runPending();
    observeOverlays();
    kit::DiscardingGraphicsContext context;
    for (kit::Window* each : kit::Application::windows()) each->displayIfNeeded(context);
    clock().advance(std::chrono::duration_cast<zq::dispatch::DispatchClock::Duration>(
        std::chrono::duration<double>(stepSeconds)));
    return ran;
}

void AppHarness::step(double seconds) {
    // The half step absorbs rounding in the running sum: for 0.03 the limit is 0.025, so frames
    // run at 0, 0.01 and 0.02 and no fourth one slips in. Below half a step no frame runs, only
    // the pump.
    for (double done = 0; done < seconds - stepSeconds / 2; done += stepSeconds) {
        // The engine's threads hand the main queue their work meanwhile.
        if (frame() == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    pump();
    observeOverlays();
}

::testing::AssertionResult AppHarness::waitUntil(const std::function<bool()>& condition, const std::string& what) {
    // The deadline is in real time, while frames move the dispatch clock. A test can thus pass
    // through much dispatch time without using up its wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(kWaitMs));
    for (;;) {
        const std::size_t ran = frame();
        // Checked after a frame and before the deadline, so at least one frame runs and a
        // condition met at the last moment still counts as success.
        if (condition()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "waited in vain for " << what << "\n" << describe();
        // An idle queue means the work is on other threads, so this one yields instead of
        // spinning.
        if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

::testing::AssertionResult AppHarness::runUntilQuit(std::function<void()> during) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(kWaitMs));
    auto overran = std::make_shared<bool>(false);
    // The application's loop holds this thread until the quit, so the checks must run as
    // main-queue tasks that queue their own successor. The function holds the pointer to itself;
    // clearing it after the run breaks that cycle and leaves late tasks with nothing to call.
    auto guard = std::make_shared<std::function<void()>>();
    *guard = [this, guard, deadline, overran] {
        kit::Application& application = kit::Application::shared();
        // Ends the chain of checks once the run is over.
        if (!application.isRunning()) return;
        if (std::chrono::steady_clock::now() > deadline) {
            *overran = true;
            // Ending the run from inside lets run() return, and the flag turns the result into a
            // failure.
            application.terminate(nullptr);
            return;
        }
        observeOverlays();
        // Each check queues the next, so without this pause the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainQueue().async([guard] {
            if (*guard) (*guard)();
        });
    };
    // Queued ahead of the first check, and both wait in the queue until run() takes them up.
    mainQueue().async(std::move(during));
    mainQueue().async([guard] {
        // A check still queued when the run ended finds the guard gone.
        if (*guard) (*guard)();
    });
    started_.application->run();
    *guard = nullptr;
    // Set after an overrun too, so the destructor does not terminate the application a second
    // time.
    quit_ = true;
    if (*overran) return ::testing::AssertionFailure() << "the application did not quit\n" << describe();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AppHarness::waitForFilledEditor() {
    return waitUntil(
        [this] {
            // The toolbar is compared with null before its flag is read, and at least one knob
            // must exist, since a connected device alone does not mean a filled screen.
            return QorDozoreApplication::screensReady(*started_.mainWindowController) && toolbar() != nullptr &&
                   toolbar()->deviceIsConnected.load() && !knobs().empty();
        },
        "the filled editor");
}

std::string AppHarness::describe() const {
    std::ostringstream out;
    out << "overlay messages:";
    for (const std::string& message : overlayMessages_) out << " \"" << message << "\"";
    out << "\ncountdowns:";
    for (const std::string& text : countdownTexts_) out << " \"" << text << "\"";
    out << "\nlast system-state values:";
    std::vector<std::string> seen;
    const std::vector<ScreenEntry> entries = systemState_->entries();
    // Walks from newest to oldest and prints a parameter only the first time it is met, which is
    // its last value. After a, b and a again were set, the second a is printed, then b.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->kind != ScreenEntry::Kind::set) continue;
        bool already = false;
        for (const std::string& param : seen) already = already || param == entry->paramID;
        if (already) continue;
        seen.push_back(entry->paramID);
        out << "\n  " << entry->text();
    }
    if (seen.empty()) out << " none";
    out << "\n";
    return out.str();
}

// ---- the device ----

void AppHarness::plug(QorSimulator::Model model) {
    ASSERT_FALSE(plugged_) << "one demonstration vezurozer at a time";
    QorSimulator* simulator = nullptr;
    for (auto& [made, demo] : demos_)
        if (made == model) simulator = &demo->simulator();
    ASSERT_NE(simulator, nullptr) << "the model was not made at the start (Options::laterModels)";
    if (options_.presetNameReplyMs > 0 || !options_.replyFaults.empty()) {
        // Starts from the simulator's present faults and replaces only the reply faults. They are
        // set before plugging, so they already hold when the application first talks to the
        // device.
        QorSimulator::Faults faults = simulator->faults();
        faults.replyFaults = options_.replyFaults;
        if (options_.presetNameReplyMs > 0) {
            QorSimulator::Faults::ReplyFault slow;
            slow.channel = QorSimulator::kLibrarianChannel;
            slow.command = getObjectNameCommand;
            slow.kind = QorSimulator::Faults::ReplyFault::Kind::Delay;
            slow.delayMs = options_.presetNameReplyMs;
            // Limits the delay to the five name reads of one preset sync instead of slowing later
            // reads as well.
            slow.times = presetSlots;
            faults.replyFaults.push_back(slow);
        }
        simulator->setFaults(faults);
    }
    simulator->plug();
    // A plain pointer into demos_, which owns the simulator. It is kept after unplug(), so a test
    // can still inspect the device.
    device_ = simulator;
    plugged_ = true;
}

void AppHarness::unplug() {
    // A second call, or one before any plug, does nothing to the device.
    if (device_ != nullptr && plugged_) device_->unplug();
    plugged_ = false;
}

QorSimulator& AppHarness::device() {
    // A method returning a reference cannot use ASSERT, so a misuse is thrown instead.
    if (device_ == nullptr) throw std::logic_error("no demonstration vezurozer was plugged");
    return *device_;
}

// ---- reading the screen ----

kit::Window& AppHarness::window() {
    if (!started_.mainWindowController) throw std::logic_error("the application has not started");
    return *started_.mainWindowController->window();
}

MainContainerViewController& AppHarness::container() {
    auto* main = dynamic_cast<MainContainerViewController*>(window().contentViewController());
    if (main == nullptr) throw std::logic_error("the main window holds no main container");
    return *main;
}

QorToolBarViewController* AppHarness::toolbar() {
    // Null when the container has no toolbar controller or one of another type; container() itself
    // throws if the main container is absent.
    return dynamic_cast<QorToolBarViewController*>(container().toolbarViewController().get());
}

std::string AppHarness::presetName() {
    QorToolBarViewController* bar = toolbar();
    // The field is held weakly, so it may be gone. A missing toolbar or field gives the same empty
    // string as an empty name.
    const auto field = bar ? bar->presetNameTextField.lock() : nullptr;
    return field ? field->stringValue() : std::string();
}

std::string AppHarness::connectionLabel() {
    QorToolBarViewController* bar = toolbar();
    const auto label = bar ? bar->deviceConnectionStateLabel.lock() : nullptr;
    return label ? label->stringValue() : std::string();
}

std::vector<std::shared_ptr<KnobView>> AppHarness::knobs() {
    std::vector<std::shared_ptr<KnobView>> found;
    if (kit::View* content = window().contentView()) {
        // The search begins at the subviews because the content view comes as a plain pointer,
        // while collectKnobs takes shared ones.
        for (const auto& subview : content->subviews()) collectKnobs(subview, found);
    }
    return found;
}

std::shared_ptr<KnobView> AppHarness::knob(const std::string& groupID, const std::string& paramID) {
    for (auto& candidate : knobs()) {
        const auto pairs = candidate->paramDefs();
        // Only a knob's first pair is compared, so one that drives several parameters is not found
        // by the others. If two match, the first in tree order wins.
        if (!pairs.empty() && pairs.front().groupID == groupID && pairs.front().paramID == paramID) return candidate;
    }
    return nullptr;
}

kit::Point AppHarness::centreOf(const kit::View& view) {
    const kit::Rect bounds = view.bounds();
    // The null target asks for window coordinates, which click() needs. Bounds at 0, 0 with size
    // 40 by 20 give the point 20, 10 before conversion.
    return view.convertPointToView({bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2},
                                   nullptr);
}

void AppHarness::click(const kit::View& view) {
    // The view must be in a window, as its window pointer is dereferenced.
    kit::EventInjector(*view.window()).click(centreOf(view));
}

// Takes no picture in a build with ThreadSanitizer, where the cast only keeps the unused parameter
// from raising a warning.
void AppHarness::screenshot(const std::string& name) {
#if !defined(__SANITIZE_THREAD__)
    kit::saveScreenshot(window(), name);
#else
    (void)name;
#endif
}
