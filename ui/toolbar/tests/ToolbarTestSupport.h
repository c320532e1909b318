#pragma once

// What the toolbar's screen tests stand on: ScreenHarness with the toolbar's, the MIDI learn
// views' and the factory preset grid's scenes registered, a main window whose content hosts the toolbar as the main container
// does, a stand-in "System" storyboard (the System window controller over a plain window), a
// toolbar whose transmitter-record answer the test chooses, and a main container stand-in that
// records the overlay and preset-file calls the toolbar makes.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AutoLayoutUtils.h"
#include "BlastShieldDelegate.h"
#include "EditorScenes.h"
#include "MidiLearnScenes.h"
#include "Popover.h"
#include "PresetManagementDelegate.h"
#include "QorFactoryPresetLoader.h"
#include "QorPresetSelectorViewController.h"
#include "QorToolBarViewController.h"
#include "ScreenHarness.h"
#include "Storyboard.h"
#include "SystemWindowController.h"
#include "ToolbarScenes.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"
#include "TestPaths.h"

// The middle of a view in its window's coordinates, where a click lands on it.
inline kit::Point centreInWindow(kit::View& view) {
    const kit::Rect rect = view.convertRectToView(view.bounds(), nullptr);
    return {rect.midX(), rect.midY()};
}

// The toolbar with the transmitter record's answer chosen by the test.
class ScriptedToolbar : public QorToolBarViewController {
public:
    using QorToolBarViewController::QorToolBarViewController;
    std::atomic<bool> pendingRecord{false};
    // When set, the record in the user defaults answers, as in the application.
    std::atomic<bool> recordFromDefaults{false};
    bool hasPendingW40TUpdateRecord() override {
        if (recordFromDefaults) return QorToolBarViewController::hasPendingW40TUpdateRecord();
        recordOperation("hasPendingW40TUpdateRecord");
        return pendingRecord;
    }
    // When set, makes the pairing window controllers in place of the kit's.
    std::function<std::shared_ptr<kit::WindowController>()> bluetoothControllerMaker;

protected:
    std::shared_ptr<kit::WindowController> makeBluetoothController() override {
        return bluetoothControllerMaker ? bluetoothControllerMaker() : QorToolBarViewController::makeBluetoothController();
    }
};

// The main container as the toolbar sees it: records "countdown <message> <seconds>",
// "fade <message>", "hide", "show <message>", "savePresetToFile" and "loadPresetFromFile" in
// order; `onCall`, when set, runs at each call.
struct RecordingMainContainer : BlastShieldDelegate, PresetManagementDelegate {
    std::vector<std::string> calls;
    std::vector<double> countdowns;
    std::function<void(const std::string&)> onCall;

    void note(std::string call) {
        if (onCall) onCall(call);
        calls.push_back(std::move(call));
    }
    void showBlastShield(const std::string& message, bool) override { note("show " + message); }
    void showCountdownBlastShield(const std::string& message, double seconds) override {
        countdowns.push_back(seconds);
        note("countdown " + message);
    }
    void hideBlastShield() override { note("hide"); }
    void fadeOutBlastShield(const std::string& message) override { note("fade " + message); }
    void savePresetToFile() override { note("savePresetToFile"); }
    void loadPresetFromFile() override { note("loadPresetFromFile"); }
};

class ToolbarScreenTest : public ScreenHarness {
protected:
    static constexpr int64_t standardModel = 0x240002;
    static constexpr int64_t acousticModel = 0x240003;

    ToolbarScreenTest() {
        toolbar::registerScenes(kit::UiRegistry::shared());
        midilearn::registerScenes(kit::UiRegistry::shared());
        librarian::registerFactoryPresetLoaderScenes(kit::UiRegistry::shared());
        mainWindow = kit::make<kit::Window>(kit::Rect{100, 600, 1100, 64});
        mainWindow->setContentViewController(host);
        mainWindow->makeKeyAndOrderFront();
    }

    ~ToolbarScreenTest() override {
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        for (const auto& bar : made)
            if (bar->isViewLoaded()) bar->unregisterFromParamValueServer();
        pump();
    }

    // The stand-in for the System panel's storyboard: its initial controller is the System
    // window's controller over a plain window.
    void registerSystemStandIn() {
        auto& scenes = kit::UiRegistry::shared();
        scenes.registerScene("System", "SystemWindowController", [this](kit::FromInterfaceFile) {
            ++systemWindowsMade;
            return std::static_pointer_cast<kit::Object>(
                kit::make<SystemWindowController>(kit::make<kit::Window>(kit::Rect{0, 0, 400, 300})));
        });
        scenes.setInitialScene("System", "SystemWindowController");
    }

    // The real System panel: the editor's drop-down and knob scenes over the shipped catalogue,
    // and the panel's pictures in the test's resource folder.
    void useSystemPanel() {
        editor::registerScenes(kit::UiRegistry::shared());
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : {"GenericKnob.png", "HeroShotQor30Small.png", "HeroShotAcousticSmall.png",
                                  "BatteryOutline.png", "BatteryBar.png"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / image,
                                       resourceFolder() / "images" / image,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // The toolbar's own pictures (connection icons and MIDI button), copied from the resources
    // into the test's resource folder.
    static constexpr const char* toolbarImages[] = {
        "IconConnectionUSB_on",         "IconConnectionUSB_off",         "IconConnectionBLE_on",
        "IconConnectionBLE_off",        "IconConnectionUSB_onAcoustic",  "IconConnectionUSB_offAcoustic",
        "IconConnectionBLE_onAcoustic", "IconConnectionBLE_offAcoustic", "ButtonMIDIOn",
        "ButtonMIDIOff",                "ButtonMIDIOffAcoustic"};
    void copyToolbarImages() {
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : toolbarImages) {
            const std::string file = std::string(image) + ".png";
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / file,
                                       resourceFolder() / "images" / file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    // A toolbar made as the main container makes it, for the model given (read from the engine
    // at creation), not yet loaded.
    std::shared_ptr<ScriptedToolbar> makeToolbar(int64_t lastDeviceID = standardModel) {
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(lastDeviceID));
        const char* identifier = lastDeviceID == acousticModel ? "QorToolbarAcoustic" : "QorToolbar";
        auto scene = kit::Storyboard::named("QorToolbar")->instantiateController<QorToolBarViewController>(identifier);
        auto bar = kit::make<ScriptedToolbar>(kit::FromInterfaceFile{});
        bar->viewBuilder = scene->viewBuilder;
        made.push_back(bar);
        return bar;
    }

    // Places the toolbar in the main window (its view loads, it registers) and settles.
    std::shared_ptr<ScriptedToolbar> showToolbar(int64_t lastDeviceID = standardModel) {
        auto bar = makeToolbar(lastDeviceID);
        host->addChildViewController(bar);
        AutoLayoutUtils::addSubview(bar->viewPointer(), host->viewPointer());
        settle();
        bar->clearOperationLog();
        return bar;
    }

    // The main container's part of a family switch: the old toolbar goes.
    void removeToolbar(const std::shared_ptr<QorToolBarViewController>& bar) {
        bar->unregisterFromParamValueServer();
        bar->removeFromParentViewController();
        bar->view()->removeFromSuperview();
    }

    // A push from the engine's thread, through the registry; answers the registry's status.
    int64_t pushFromEngine(const std::string& group, const std::string& param, const ParamValue& value) {
        const int64_t status = bridge().pushFromWorker(group, param, value).get();
        settle();
        return status;
    }

    void answer(const std::string& group, const std::string& param, PlatformValue value) {
        bridge().setReadAnswer(group, param, std::move(value));
    }

    std::shared_ptr<kit::ViewController> host = kit::make<kit::ViewController>();
    std::shared_ptr<kit::Window> mainWindow;
    std::vector<std::shared_ptr<QorToolBarViewController>> made;
    int systemWindowsMade = 0;
};
