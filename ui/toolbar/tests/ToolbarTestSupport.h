#pragma once

// What the toolbar's screen tests stand on: ScreenHarness with the toolbar's and the MIDI learn
// views' scenes registered, a main window whose content hosts the toolbar as the main container
// does, a stand-in "System" storyboard (the System window controller over a plain window), and
// a toolbar whose transmitter-record answer the test chooses.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "AutoLayoutUtils.h"
#include "MidiLearnScenes.h"
#include "Popover.h"
#include "QorPresetSelectorViewController.h"
#include "QorToolBarViewController.h"
#include "ScreenHarness.h"
#include "Storyboard.h"
#include "SystemWindowController.h"
#include "ToolbarScenes.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"

// The toolbar with the transmitter record's answer chosen by the test.
class ScriptedToolbar : public QorToolBarViewController {
public:
    using QorToolBarViewController::QorToolBarViewController;
    std::atomic<bool> pendingRecord{false};
    bool hasPendingW40TUpdateRecord() override {
        recordOperation("hasPendingW40TUpdateRecord");
        return pendingRecord;
    }
};

class ToolbarScreenTest : public ScreenHarness {
protected:
    static constexpr int64_t standardModel = 0x240002;
    static constexpr int64_t acousticModel = 0x240003;

    ToolbarScreenTest() {
        toolbar::registerScenes(kit::UiRegistry::shared());
        midilearn::registerScenes(kit::UiRegistry::shared());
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
