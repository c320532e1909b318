#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Alert.h"
#include "AppDelegate.h"
#include "Application.h"
#include "EventRoutingApplication.h"
#include "InternetAccessChecker.h"
#include "Kit.h"
#include "MainContainerViewController.h"
#include "MainQueue.h"
#include "MainWindowController.h"
#include "Menu.h"
#include "MidiPlatform.h"
#include "MidiService.h"
#include "ParamValueServer.h"
#include "QorDozoreApplication.h"
#include "ScreenHarness.h"
#include "Timer.h"
#include "UiRegistry.h"
#include "VirtualMidiService.h"
#include "Window.h"
#include "TestPaths.h"

namespace {

// The notices of a client, by message number.
struct Notices {
    std::vector<int32_t> received;
    static void notify(const MIDINotification* message, void* refCon) {
        static_cast<Notices*>(refCon)->received.push_back(message->messageID);
    }
};

// Records what the reachability watch tells the librarian's pair.
class ReachabilityListener : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue& value, bool) override {
        if (const auto* flag = std::get_if<BoolParamValue>(&value)) told.push_back(flag->value);
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"appSideExclusive", "internetAccessAvailable"}}; }
    std::vector<bool> told;

private:
    std::string uuid_ = "reachability-listener";
};

// Alerts nobody answers, as in a run without a user: each waits until a quit is under way (then it
// answers as cancelled), or gives up after a bound so that a quit that never comes fails the test
// instead of hanging it.
class UnansweredAlerts : public kit::AlertPresenter {
public:
    kit::AlertAnswer runModal(const kit::AlertSpec& spec) override {
        shown.push_back(spec.messageText);
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!kit::Application::isTerminating() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        endedByTheQuit = kit::Application::isTerminating();
        return {spec.cancelResponse(), false};
    }
    void beginSheet(const kit::AlertSpec& spec, kit::Window&, std::function<void(kit::AlertAnswer)>) override {
        ADD_FAILURE() << "unexpected sheet " << spec.messageText;
    }
    std::vector<std::string> shown;
    bool endedByTheQuit = false;
};

class QorDozoreApplicationTest : public ScreenHarness {
protected:
    QorDozoreApplicationTest() : service(VirtualMidiService::installNew()) {}
    ~QorDozoreApplicationTest() override {
        QorDozoreApplication::stopMidiWakeUp();
        MidiService::install(nullptr);
    }
    std::shared_ptr<VirtualMidiService> service;

    // Runs the application until the ready watch ends it. A watch that fails to would leave the
    // run to a guard that gives up after many pumps.
    void runGuarded(kit::Application& application) {
        auto guard = std::make_shared<std::function<void(int)>>();
        *guard = [this, guard](int rounds) {
            if (!kit::Application::shared().isRunning()) return;
            if (rounds == 0) {
                ADD_FAILURE() << "the watch did not end the run";
                kit::Application::shared().terminate(nullptr);
                return;
            }
            mainQueue().async([guard, rounds] { (*guard)(rounds - 1); });
        };
        mainQueue().async([guard] { (*guard)(100); });
        application.run();
        *guard = nullptr;
    }
};

// The main thread's MIDI client hears of devices only when the main queue pumps its run loop: a
// device plugged on another thread posts one pump, however many notices it queues, and the pump
// delivers them all.
TEST_F(QorDozoreApplicationTest, aNoticeForTheMainThreadPostsOneRunLoopPump) {
    QorDozoreApplication::startMidiWakeUp();
    Notices notices;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("manager", &Notices::notify, &notices, &client), noErr);
    std::thread([this] {
        service->addDevice({"Qor", "Taloran", "Qor", {{"Port", {"Qor"}, {"Qor"}}}});
        ASSERT_EQ(MIDIRestart(), noErr);
    }).join();
    EXPECT_TRUE(notices.received.empty());
    EXPECT_EQ(kit::mainQueue().runPending(), 1u);
    EXPECT_EQ(notices.received, (std::vector<int32_t>{kMIDIMsgObjectAdded, kMIDIMsgSetupChanged, kMIDIMsgSetupChanged}));

    QorDozoreApplication::stopMidiWakeUp();
    ASSERT_EQ(MIDIRestart(), noErr);
    EXPECT_EQ(kit::mainQueue().runPending(), 0u);
    EXPECT_EQ(MIDIRunLoopRunOnce(), 1);
}

// The kit-level start: the application object and delegate with the main menu, every scene of the
// composition registered, the main window with the main container (here waiting for the
// agreement), and the MIDI wake-up standing.
TEST_F(QorDozoreApplicationTest, startBuildsTheApplicationAndItsMainWindowFromTheComposition) {
    std::filesystem::copy_file(std::string(ZQ_SHIPPED_RESOURCES) + "/eulapage.html", resourceFolder() / "eulapage.html");
    std::vector<kit::UiRegistry*> registered;
    AppComposition composition;
    composition.sceneRegistrations = {[&registered](kit::UiRegistry& registry) { registered.push_back(&registry); }};
    const QorDozoreApplication::Started started = QorDozoreApplication::start(composition, AppOptions{});
    pump();

    EXPECT_EQ(registered, std::vector<kit::UiRegistry*>{&kit::UiRegistry::shared()});
    EXPECT_EQ(&kit::Application::shared(), started.application.get());
    EXPECT_EQ(started.application->delegate(), std::static_pointer_cast<kit::ApplicationDelegate>(started.delegate));
    ASSERT_NE(started.application->mainMenu(), nullptr);
    ASSERT_TRUE(started.mainWindowController->isWindowLoaded());
    kit::Window* window = started.mainWindowController->window();
    EXPECT_TRUE(window->isVisible());
    auto* container = dynamic_cast<MainContainerViewController*>(window->contentViewController());
    ASSERT_NE(container, nullptr);
    EXPECT_FALSE(container->uIWasCreated());
    EXPECT_FALSE(QorDozoreApplication::screensReady(*started.mainWindowController));
    EXPECT_EQ(started.readyWatch, nullptr);

    Notices notices;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("manager", &Notices::notify, &notices, &client), noErr);
    ASSERT_EQ(MIDIRestart(), noErr);
    pump();
    EXPECT_EQ(notices.received, std::vector<int32_t>{kMIDIMsgSetupChanged});

    // The reachability watch stands and tells the librarian's pair every 5 s; without it the
    // cloud tabs said "No internet connection" whatever the network.
    ASSERT_NE(started.internetAccess, nullptr);
    EXPECT_TRUE(started.internetAccess->isInitialized());
    auto listener = std::make_shared<ReachabilityListener>();
    registry()->registerContainer(listener);
    advance(5.0);
    pump();
    EXPECT_EQ(listener->told, std::vector<bool>{started.internetAccess->internetAccessAvailable()});
    registry()->unregisterContainer(*listener);
    window->orderOut();
}

// --quit-when-ready on a first start: the agreement on screen waits for a user who is not there,
// as ready as the program gets, so the watch's first look ends the run normally (not timed out)
// and the agreement stays unanswered.
TEST_F(QorDozoreApplicationTest, quitWhenReadyEndsTheRunWhileTheAgreementWaits) {
    std::filesystem::copy_file(std::string(ZQ_SHIPPED_RESOURCES) + "/eulapage.html", resourceFolder() / "eulapage.html");
    AppOptions options;
    options.quitWhenReady = true;
    options.demo = AppOptions::DemoModel::qor30Wireless;
    const QorDozoreApplication::Started started = QorDozoreApplication::start(AppComposition{}, options);
    ASSERT_TRUE(QorDozoreApplication::agreementShowing(*started.mainWindowController));
    mainQueue().async([this] { clock().advance(std::chrono::milliseconds(200)); });
    runGuarded(*started.application);
    EXPECT_FALSE(*started.timedOut);
    EXPECT_FALSE(started.readyWatch->isValid());
    EXPECT_FALSE(defaults().boolForKey("EulaAccepted"));
}

// --quit-when-ready on screens that never get ready (here neither the agreement nor a built
// editor shows): the watch quits the running application through the normal steps once the
// kit's clock has passed the time-out, and reports it; before that it keeps waiting.
TEST_F(QorDozoreApplicationTest, quitWhenReadyGivesUpAfterTheTimeOutOnScreensThatAreNotReady) {
    std::filesystem::copy_file(std::string(ZQ_SHIPPED_RESOURCES) + "/eulapage.html", resourceFolder() / "eulapage.html");
    AppOptions options;
    options.quitWhenReady = true;
    const QorDozoreApplication::Started started = QorDozoreApplication::start(AppComposition{}, options);
    ASSERT_NE(started.readyWatch, nullptr);
    auto* container =
        dynamic_cast<MainContainerViewController*>(started.mainWindowController->window()->contentViewController());
    ASSERT_NE(container, nullptr);
    container->eulaViewContainer->setHidden(true);
    advance(QorDozoreApplication::readyTimeout - 1);
    EXPECT_TRUE(started.readyWatch->isValid());
    EXPECT_FALSE(*started.timedOut);

    // The run's first pump moves the clock past the time-out; the watch then ends the run.
    mainQueue().async([this] { clock().advance(std::chrono::seconds(2)); });
    runGuarded(*started.application);
    EXPECT_FALSE(started.application->isRunning());
    EXPECT_TRUE(*started.timedOut);
    EXPECT_FALSE(started.readyWatch->isValid());
    EXPECT_FALSE(QorDozoreApplication::screensReady(*started.mainWindowController));
}

// --quit-when-ready while an alert opened from queued work waits for its user: the alert holds the
// main queue, where the ready watch's timer runs, so the quit is asked for from another thread; the
// alert answers as cancelled and the run ends normally.
TEST_F(QorDozoreApplicationTest, quitWhenReadyEndsAnAlertThatHoldsTheMainQueue) {
    std::filesystem::copy_file(std::string(ZQ_SHIPPED_RESOURCES) + "/eulapage.html", resourceFolder() / "eulapage.html");
    AppOptions options;
    options.quitWhenReady = true;
    auto alerts = std::make_shared<UnansweredAlerts>();
    kit::AlertPresenter::setShared(alerts);
    bool answered = false;
    // Queued ahead of the start's first look at the screens (which finds the agreement, ready
    // at once), the alert holds the main queue and that look with it.
    mainQueue().async([&answered] {
        auto alert = kit::make<kit::Alert>();
        alert->setMessageText("Load Failure");
        alert->addButton("OK");
        (void)alert->runModal();
        answered = true;
    });
    const QorDozoreApplication::Started started = QorDozoreApplication::start(AppComposition{}, options);
    runGuarded(*started.application);
    EXPECT_EQ(alerts->shown, std::vector<std::string>{"Load Failure"});
    EXPECT_TRUE(alerts->endedByTheQuit) << "the alert held the quit";
    EXPECT_TRUE(answered);
    EXPECT_FALSE(started.application->isRunning());
    EXPECT_FALSE(*started.timedOut);
}

}  // namespace
