#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcceptanceViewController.h"
#include "AppDelegate.h"
#include "AppShellScenes.h"
#include "AppSupportScenes.h"
#include "Button.h"
#include "EditorPage.h"
#include "EventInjector.h"
#include "EventRoutingApplication.h"
#include "ImageView.h"
#include "Layer.h"
#include "LayoutConstraint.h"
#include "MainContainerViewController.h"
#include "MainWindowController.h"
#include "Menu.h"
#include "Nib.h"
#include "PreferenceWindowController.h"
#include "ProgressIndicator.h"
#include "ScreenHarness.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "ToolbarPage.h"
#include "UiRegistry.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"
#include "TestPaths.h"

// The main container's tests: scripted editor and toolbar pages (recording what the container
// asks of them), a recording MIDI host, a fake librarian factory and an engine starter that
// attaches the fake bridge as the real one attaches itself.
namespace maincontainer {

// Everything the scripted pieces and the fixture record, in order (main thread).
using Log = std::vector<std::string>;

class ScriptedEditor : public kit::ViewController, public EditorPage {
public:
    explicit ScriptedEditor(Log& log) : log_(log) {}
    void setWindowHeightConstraint(std::shared_ptr<kit::LayoutConstraint> constraint) override {
        log_.push_back(std::string("editor gets the height constraint") + (isViewLoaded() ? " after its view" : ""));
        heightConstraint = std::move(constraint);
    }
    void unregisterFromParamValueServer() override { log_.push_back("editor unregisters"); }
    std::shared_ptr<kit::LayoutConstraint> heightConstraint;

private:
    Log& log_;
};

class ScriptedToolbar : public kit::ViewController, public ToolbarPage {
public:
    ScriptedToolbar(Log& log, std::string sceneIdentifier) : identifier(std::move(sceneIdentifier)), log_(log) {}
    void setBlastShieldDelegate(std::weak_ptr<BlastShieldDelegate> delegate) override { overlay = std::move(delegate); }
    void setPresetManagementDelegate(std::weak_ptr<PresetManagementDelegate> delegate) override {
        presetFiles = std::move(delegate);
    }
    std::shared_ptr<SystemWindowController> systemWindowController() const override { return systemWindow; }
    void sendPresetNameToEngine() override { log_.push_back(identifier + " sends the preset name"); }
    void unregisterFromParamValueServer() override { log_.push_back(identifier + " unregisters"); }
    // The application's MIDI menu actions, as the real toolbar answers them.
    bool performAction(std::string_view action, kit::Object* sender) override {
        if (!MainContainerViewController::isToolbarMenuAction(action))
            return kit::ViewController::performAction(action, sender);
        log_.push_back(identifier + " performs " + std::string(action));
        return true;
    }

    const std::string identifier;
    std::weak_ptr<BlastShieldDelegate> overlay;
    std::weak_ptr<PresetManagementDelegate> presetFiles;
    std::shared_ptr<SystemWindowController> systemWindow;

private:
    Log& log_;
};

class RecordingMidiHost : public MainContainerMidiHost {
public:
    explicit RecordingMidiHost(Log& log) : log_(log) {}
    void setDeviceSpecificMidiProcessorDelegate(std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate) override {
        processor = std::move(delegate);
        log_.push_back("midi processor");
    }
    void setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate) override {
        overlay = std::move(delegate);
        log_.push_back("midi overlay");
    }
    void backUpAssignmentsToDisk() override { log_.push_back("backUpAssignmentsToDisk"); }
    void loadAssignments(const std::string& fileName, bool backUp) override {
        log_.push_back("loadAssignments " + fileName + (backUp ? " true" : " false"));
    }
    std::shared_ptr<DeviceSpecificMidiProcessorDelegate> processor;
    std::shared_ptr<BlastShieldDelegate> overlay;

private:
    Log& log_;
};

class Fixture : public ScreenHarness {
protected:
    Fixture() {
        // No engine until the container starts it.
        bridge().detach();
        // The shipped catalogue, whose amps the MIDI processor gets, and a current amp it knows.
        buildCatalog(std::string(APP_RESOURCES) + "/AssetDefs.plist");
        std::filesystem::copy_file(std::string(APP_RESOURCES) + "/eulapage.html", resourceFolder() / "eulapage.html");
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : {"HeroShotQor30Large.png", "HeroShotAcousticLarge.png"})
            std::filesystem::copy_file(std::string(APP_RESOURCES) + "/images/" + image, resourceFolder() / "images" / image);
        bridge().setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string("Qor10C_Deluxe"));
        appsupport::registerScenes(kit::UiRegistry::shared());
        MainContainerEnvironment environment;
        environment.startEngine = [this] {
            ++starterCalls;
            if (starterHook) starterHook();
            if (attachOnStart) bridge().attach(registry());
        };
        environment.midiHost = midiHost;
        environment.makeLibrarianPanel = [this](BlastShieldDelegate& overlay) {
            ++librarianFactoryCalls;
            librarianOverlay = &overlay;
            librarianPanel = kit::make<kit::ViewController>();
            return librarianPanel;
        };
        environment.backgroundQueue = &backgroundQueue();
        environment.endRefusedStart = [this](const std::string& reason) { refusedStarts.push_back(reason); };
        appshell::registerScenes(kit::UiRegistry::shared(), environment);
        registerPages();

        application = kit::make<EventRoutingApplication>();
        kit::Application::setShared(application);
        delegate = kit::make<AppDelegate>();
        delegate->backUpMidiAssignments = [this] { log.push_back("quit backs up the assignments"); };
        application->setDelegate(delegate);
        const auto menu = kit::Nib::loadTopLevelObjects("MainMenu", nullptr);
        application->setMainMenu(std::dynamic_pointer_cast<kit::Menu>(menu->front()));
        bridge().setWriteHook([this](const FakeEngineBridge::Call& call) {
            std::lock_guard<std::mutex> lock(writesLock);
            if (call.paramID == "connectEngineInterfaceToActiveDevice") {
                connectCommands.push_back(call);
            }
        });
    }
    ~Fixture() override {
        bridge().setWriteHook({});
        // The host holds the container as the real manager does, for good; a test's must let go.
        midiHost->overlay.reset();
        midiHost->processor.reset();
        if (mainWindowController && mainWindowController->isWindowLoaded()) mainWindowController->window()->orderOut();
    }

    // The scripted "Editor" and "QorToolbar" scenes (tests may register others over them).
    void registerPages() {
        auto& scenes = kit::UiRegistry::shared();
        scenes.registerScene("Editor", "EditorViewController", [this](kit::FromInterfaceFile) {
            ++editorsMade;
            editor = kit::make<ScriptedEditor>(log);
            return std::static_pointer_cast<kit::Object>(editor);
        });
        scenes.setInitialScene("Editor", "EditorViewController");
        for (const char* identifier : {"QorToolbar", "QorToolbarAcoustic"}) {
            scenes.registerScene("QorToolbar", identifier, [this, identifier](kit::FromInterfaceFile) {
                toolbar = kit::make<ScriptedToolbar>(log, identifier);
                toolbarsMade.push_back(identifier);
                return std::static_pointer_cast<kit::Object>(toolbar);
            });
        }
    }

    // The main window as the application opens it, with the agreement accepted or not and the
    // last model the engine answers (none: the bridge answers nothing of it).
    void launch(bool agreementAccepted, std::optional<int64_t> lastDeviceID = 0x240002) {
        defaults().setBool("EulaAccepted", agreementAccepted);
        if (lastDeviceID) bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(*lastDeviceID));
        mainWindowController = kit::make<MainWindowController>();
        kit::Window* window = mainWindowController->window();
        ASSERT_TRUE(window);
        container = std::dynamic_pointer_cast<MainContainerViewController>(
            window->contentViewController()->sharedSelf<kit::ViewController>());
        ASSERT_TRUE(container);
        mainWindowController->showWindow(nullptr);
        settle();
    }

    kit::Window& window() { return *mainWindowController->window(); }

    // Ends a launch whose engine was started, so that the next one in the same test is alone:
    // the window goes, the container leaves the registry, the bridge detaches.
    void closeLaunch() {
        window().orderOut();
        registry()->unregisterContainer(*container);
        bridge().detach();
    }

    // A value from the engine's thread, through the registry; answers the status.
    int64_t push(const std::string& paramID, const ParamValue& value) {
        return bridge().pushFromWorker("systemState", paramID, value).get();
    }

    // The screens built as the engine's offline synchronisation ends.
    void syncOffline() {
        push("deviceOfflineSyncCompleted", StringParamValue{""});
        settle();
    }

    std::vector<FakeEngineBridge::Call> connects() {
        std::lock_guard<std::mutex> lock(writesLock);
        return connectCommands;
    }

    kit::Point centreOf(const kit::View& view) {
        const auto frame = view.convertRectToView(view.bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    Log log;
    std::shared_ptr<RecordingMidiHost> midiHost = std::make_shared<RecordingMidiHost>(log);
    std::shared_ptr<EventRoutingApplication> application;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<MainWindowController> mainWindowController;
    std::shared_ptr<MainContainerViewController> container;

    int starterCalls = 0;
    // The reasons with which the container ended a start.
    std::vector<std::string> refusedStarts;
    bool attachOnStart = true;
    std::function<void()> starterHook;
    int librarianFactoryCalls = 0;
    BlastShieldDelegate* librarianOverlay = nullptr;
    std::shared_ptr<kit::ViewController> librarianPanel;
    int editorsMade = 0;
    std::shared_ptr<ScriptedEditor> editor;
    std::vector<std::string> toolbarsMade;
    std::shared_ptr<ScriptedToolbar> toolbar;

    std::mutex writesLock;
    std::vector<FakeEngineBridge::Call> connectCommands;
};

}  // namespace maincontainer
