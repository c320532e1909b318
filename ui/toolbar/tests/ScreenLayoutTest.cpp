// Every screen a user meets, of both families, laid out and drawn as the application does (the
// Qt measurer over the drawing font, the shipped images and catalogue): one table of screens and
// one walk of each screen's view tree. A label's text fits its frame; an enabled control takes a
// click on its centre; no two controls overlap unless one is a launcher or overlay placed over the
// other. Each screen is saved as a screenshot for review.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AboutWindowController.h"
#include "AcceptanceViewController.h"
#include "AppSupportScenes.h"
#include "BlastShield.h"
#include "DraggableImageView.h"
#include "EditorScenes.h"
#include "EditorViewController.h"
#include "EngineInterfaceParamIDs.h"
#include "Event.h"
#include "EventInjector.h"
#include "KnobAssetParamEditorViewController.h"
#include "Layer.h"
#include "LayoutAudit.h"
#include "LibrarianScenes.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "MidiAssignViewLauncher.h"
#include "MidiControlManager.h"
#include "MouseRedirectingViews.h"
#include "Nib.h"
#include "PreferenceWindowController.h"
#include "QorSystemViewController.h"
#include "RenderingSkip.h"
#include "Screenshot.h"
#include "SwitchView.h"
#include "ToolbarTestSupport.h"
#include "TestPaths.h"

namespace {

// The modifier flag and the key code that factoryGridScreen sends when it plays the Command-P
// shortcut.
constexpr kit::ModifierFlags kCommand = kit::EventModifierFlags::command;
constexpr uint16_t kCommandKey = 55;

// The overlay stand-in the librarian panel reports to.
struct QuietOverlay : BlastShieldDelegate {
    // The four handlers are empty, so a request from the panel to show or hide an overlay has no
    // effect and cannot cover the librarian in its screenshot.
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

// Climbs from the view through its superviews until the test accepts one. The view itself is tried
// first, so a view that matches counts as being inside itself; past the root the answer is false.
bool insideA(const kit::View& view, const std::function<bool(const kit::View&)>& test) {
    for (const kit::View* step = &view; step != nullptr; step = step->superview())
        if (test(*step)) return true;
    return false;
}

// The fake bridge's answers, except that the first read of the cloud search's list is held open
// until the main queue runs the release the read posts there: a list read still running while the
// main thread settles the screen. Says on which queue that read ran and whether it finished.
class HeldSearchListRead : public ParamValueGetInterposerDelegate {
public:
    // Shares ownership of the bridge but borrows the queue by reference, so the queue must outlive
    // this object.
    HeldSearchListRead(std::shared_ptr<FakeEngineBridge> bridge, zq::dispatch::SerialQueue& harnessQueue)
        : bridge_(std::move(bridge)), harnessQueue_(harnessQueue) {}

    // Atomic because the read sets them on whichever thread it runs on, while the test looks at
    // them from the main thread.
    std::atomic<bool> held{false}, ranOnTheHarnessQueue{false}, finished{false};

    std::optional<PlatformValue::Dictionary> getDictionaryValueForGroupID(const std::string& groupID,
                                                                          const std::string& paramID) override {
        // The order of the three conditions matters: held.exchange(true) is reached only for the
        // cloud search's list. The first such read gets false back and falls through to be held; a
        // second one gets true and is answered at once, as are reads of other parameters, which
        // leave the flag untouched.
        if (groupID != EngineInterfaceParamIDs::cloud() ||
            paramID != EngineInterfaceParamIDs::cloudSearchResultsPresetData() || held.exchange(true))
            return bridge_->getDictionaryValueForGroupID(groupID, paramID);
        // Noted before the wait, so the queue is known even if the read is never released in time.
        ranOnTheHarnessQueue = harnessQueue_.isCurrent();
        // Shared with the block posted below. If the wait times out and this method returns first,
        // the block still owns a live promise to fulfil.
        auto release = std::make_shared<std::promise<void>>();
        const auto released = release->get_future();
        // The release runs when the main thread next works through its queue. A main thread that
        // went on without waiting for this read would reach the end of the screen's set-up with
        // finished still false.
        kit::mainQueue().async([release] { release->set_value(); });
        // The limit keeps a main thread that never runs its queue from hanging the test for good.
        // The result of the wait is not looked at, so after 20 seconds the read goes on in the
        // same way.
        released.wait_for(std::chrono::seconds(20));
        auto answer = bridge_->getDictionaryValueForGroupID(groupID, paramID);
        // Set after the bridge has answered, so true means the read is over and not merely
        // released.
        finished = true;
        return answer;
    }
    // From here on the getters forward straight to the fake bridge; just the dictionary read above
    // can be held.
    std::optional<bool> getBoolValueForGroupID(const std::string& groupID, const std::string& paramID) override {
        return bridge_->getBoolValueForGroupID(groupID, paramID);
    }
    std::optional<int32_t> getIntegerValueForGroupID(const std::string& groupID, const std::string& paramID) override {
        return bridge_->getIntegerValueForGroupID(groupID, paramID);
    }
    std::optional<std::vector<int32_t>> getIntArrayValueForGroupID(const std::string& groupID,
                                                                   const std::string& paramID) override {
        return bridge_->getIntArrayValueForGroupID(groupID, paramID);
    }
    std::optional<float> getFloatValueForGroupID(const std::string& groupID, const std::string& paramID) override {
        return bridge_->getFloatValueForGroupID(groupID, paramID);
    }
    std::optional<std::string> getStringValueForGroupID(const std::string& groupID,
                                                        const std::string& paramID) override {
        return bridge_->getStringValueForGroupID(groupID, paramID);
    }
    std::optional<std::vector<std::string>> getStringArrayValueForGroupID(const std::string& groupID,
                                                                          const std::string& paramID) override {
        return bridge_->getStringArrayValueForGroupID(groupID, paramID);
    }

private:
    std::shared_ptr<FakeEngineBridge> bridge_;
    zq::dispatch::SerialQueue& harnessQueue_;
};

// What the walk counts as a control, an overlay and a click-forwarder on these screens.
kit::LayoutAuditRules screenRules() {
    // The rules decide how auditLayout judges a view; they work by dynamic type, so a new control
    // class on these screens has to be added here before the walk will check it.
    kit::LayoutAuditRules rules;
    // A slide switch is one control (its track and thumb move together); a knob's image is one.
    rules.isControl = [](const kit::View& view) {
        // The switch is accepted as a whole, and a draggable image is accepted only when no
        // SwitchView lies above it. Without that exclusion a switch's inner image would count as a
        // second control lying over its own switch.
        if (dynamic_cast<const SwitchView*>(&view) != nullptr) return true;
        return dynamic_cast<const DraggableImageView*>(&view) != nullptr &&
               !insideA(view, [](const kit::View& step) { return dynamic_cast<const SwitchView*>(&step) != nullptr; });
    };
    // These two may lie over other controls without a fault: a launcher sits on the control it
    // assigns, and the shield spans the window's content.
    rules.isOverlay = [](const kit::View& view) {
        return dynamic_cast<const MidiAssignViewLauncher*>(&view) != nullptr ||
               dynamic_cast<const BlastShield*>(&view) != nullptr;
    };
    // Ancestors count too, so a plain view inside a redirecting container is treated as passing
    // clicks on, not just the container itself.
    rules.passesClicks = [](const kit::View& view) {
        return insideA(view, [](const kit::View& step) {
            return dynamic_cast<const MouseRedirectingTextField*>(&step) != nullptr ||
                   dynamic_cast<const MouseRedirectingImageView*>(&step) != nullptr ||
                   dynamic_cast<const MouseRedirectingContainerView*>(&step) != nullptr;
        });
    };
    return rules;
}

// Holds the screens' builders. Each sets the engine's answers where its screen needs them, opens a
// window, lets queued work finish and returns a plain pointer. The window stays owned by the
// fixture's members or by the shown popover, so the pointer must not be used after the test ends.
// Null means the screen did not open.
class ScreenLayout : public ToolbarScreenTest {
public:
    ScreenLayout() {
        // The scenes have to be registered before a builder asks for the storyboards "Editor" or
        // "System" by name, or for the librarian panel.
        editor::registerScenes(kit::UiRegistry::shared());
        librarian::registerScenes(kit::UiRegistry::shared());
        appsupport::registerScenes(kit::UiRegistry::shared());
        // copy_file does not create missing folders, so the target folder is made first. The
        // overwrite option is needed because copy_file reports an error when the target already
        // exists.
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(RESOURCES_FOLDER) / "images"))
            std::filesystem::copy_file(entry.path(), resourceFolder() / "images" / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        for (const char* html : {"eulapage.html", "w40tagreement.html"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / html, resourceFolder() / html,
                                       std::filesystem::copy_options::overwrite_existing);
        // Takes the files directly in the resource folder, without descending into subfolders, and
        // keeps those with one of the two extensions.
        for (const auto& entry : std::filesystem::directory_iterator(RESOURCES_FOLDER)) {
            const auto extension = entry.path().extension();
            if (extension == ".qorzqp" || extension == ".qorazqp")
                std::filesystem::copy_file(entry.path(), resourceFolder() / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        }
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
    }

    // Takes the screens down while the harness still works: popovers first, then the editor page,
    // then the System panels. The fixture's members are destroyed after this body has run, so the
    // objects are still there when the last queued work arrives.
    ~ScreenLayout() override {
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        // The page is null unless the test opened an editor screen. It stops listening to the
        // parameter server before its view and its parent let it go, so a late value cannot reach
        // a page half taken apart.
        if (page) {
            page->unregisterFromParamValueServer();
            page->viewPointer()->removeFromSuperview();
            page->removeFromParentViewController();
        }
        for (const auto& controller : systemWindows)
            if (auto panel = std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController()))
                panel->unregisterFromParamValueServer();
        // Runs what the steps above left on the main queue, then waits for the global queue,
        // before the members go.
        pump();
        drainGlobalQueue();
    }

    // The engine's answers of a connected vezurozer of the family: its name, preset, models.
    void connectedTo(bool acoustic) {
        // The same ID answers for the current and the last connected device, so a screen reads the
        // same family whichever of the two it asks for.
        const int64_t model = acoustic ? acousticModel : standardModel;
        // Every other value reads as a half-turned knob; the tuner is off (a real reads as true).
        bridge().setReadAnswer(PlatformValue::real(0.5));
        answer("systemState", "tunerModeActiveState", PlatformValue::boolean(false));
        answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
        answer("systemState", "currentDeviceID", PlatformValue::integer(model));
        answer("systemState", "lastConnectedDeviceID", PlatformValue::integer(model));
        answer("systemState", "deviceConnectionStateText",
               PlatformValue::string(acoustic ? "Connected to Qor 30 ZR Acoustic" : "Connected to Qor 30 ZR Wireless"));
        answer("systemState", "currentPresetName", PlatformValue::string("Sing with a guitar"));
        answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(false));
        answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
        // The number and the string above name the same version: the hex digits read 01 44 00 61,
        // and 0x61 is the ASCII code of the letter a, which gives 1.44.0a.
        answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x01440061));
        answer("QorGroupAmp", "graphSlot_AssetEngineID",
               PlatformValue::string(acoustic ? "Qor10_Aco_Tube1LE" : "Qor10_Lead"));
        // The compressor and the gate are the same in both families; the other three slots take an
        // acoustic or a standard asset, because the slot's picture and knobs depend on the asset
        // it names.
        const std::pair<const char*, const char*> slots[] = {
            {"QorGroupFX1Compressor", "QorFX_Compressor"},
            {"QorGroupGate", "noiseGate"},
            {"QorGroupFX2Effect", acoustic ? "QorFX_AcousticChorus" : "QorFX_Phaser"},
            {"QorGroupFX3EffectEcho", acoustic ? "QorFX_AcousticDelay" : "QorFX_Echo"},
            {"QorGroupFX4EffectReverb", acoustic ? "QorFX_AcousticHall" : "QorFX_HallReverb"}};
        // A slot needs both answers: which asset it holds and that it is switched on.
        for (const auto& [group, asset] : slots) {
            answer(group, "graphSlot_AssetEngineID", PlatformValue::string(asset));
            answer(group, "graphSlot_EnabledState", PlatformValue::boolean(true));
        }
        answer("QorGroupCab", "speakerSimulatorAsset", PlatformValue::string("BritishBlues2x12"));
    }

    // The answers come first, so that what the toolbar reads while it is being built already
    // belongs to the right family.
    kit::Window* toolbarScreen(bool acoustic) {
        connectedTo(acoustic);
        mainWindow->setFrame({100, 600, 1000, 64}, true);
        bar = showToolbar(acoustic ? acousticModel : standardModel);
        // connectedTo only prepares what a read returns. This push delivers the connection as a
        // change coming from the engine, after the toolbar exists to hear it.
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
        advance(0.5);
        return mainWindow.get();
    }

    // Puts the page into a host controller in a window of its own, at the full 1000 by 548, and
    // waits for its reads to settle. The host stands in for the application's window content,
    // including a background colour per family.
    kit::Window* editorScreen(bool acoustic) {
        connectedTo(acoustic);
        editorWindow = kit::make<kit::Window>(kit::Rect{100, 0, 1000, 548});
        auto pageHost = kit::make<kit::ViewController>();
        editorWindow->setContentViewController(pageHost);
        editorWindow->makeKeyAndOrderFront();
        // The layer is asked for first, because the next statement writes its background colour.
        pageHost->view()->setWantsLayer(true);
        pageHost->view()->layer()->setBackgroundColor(acoustic ? kit::Color::rgb255(141, 106, 73)
                                                               : kit::Color::rgb255(248, 227, 199));
        page = std::dynamic_pointer_cast<EditorViewController>(
            kit::Storyboard::named("Editor")->instantiateInitialController());
        EXPECT_TRUE(page);
        // An ASSERT cannot be used in a function that returns a value, so the failed expectation
        // is followed by a null return, and the test's own ASSERT_NE stops there.
        if (!page) return nullptr;
        pageHost->addChildViewController(page);
        page->viewPointer()->setFrame({0, 0, 1000, 548});
        pageHost->view()->addSubview(page->viewPointer());
        settle();
        advance(0.5);
        return editorWindow.get();
    }

    // The editor page in MIDI-assign mode, every launcher shown.
    kit::Window* assignModeScreen(bool acoustic) {
        // Builds on editorScreen, so page and editorWindow are set as well and learnScreen can use
        // them.
        kit::Window* window = editorScreen(acoustic);
        // No button is pressed: the test sets the manager's flag itself and then dispatches the
        // matching value to the registered containers. The flag goes first, so a container that
        // asks the manager while handling the value finds the mode already on.
        midiManager().isInMidiAssignmentMode = true;
        registry()->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{true}, false);
        settle();
        advance(0.5);
        return window;
    }

    // The learn popover of the amp grid's first knob.
    kit::Window* learnScreen(bool acoustic) {
        // The window returned here is not needed; what follows works through page and
        // editorWindow, which the call has filled in.
        assignModeScreen(acoustic);
        const auto& knobs = page->ampAssetParamEditorViewController->knobs();
        EXPECT_FALSE(knobs.empty());
        if (knobs.empty() || !knobs.front()->midiAssignViewLauncher) return nullptr;
        const auto& launcher = *knobs.front()->midiAssignViewLauncher;
        // The click is given in window coordinates, so the launcher's bounds are converted to
        // those of the window, and its centre is then taken from the converted rectangle.
        const kit::Rect frame = launcher.convertRectToView(launcher.bounds(), nullptr);
        advance(1);
        kit::EventInjector(*editorWindow).click({frame.midX(), frame.midY()});
        settle();
        const auto shown = kit::Popover::shownPopovers();
        // Exactly one popover may be open. With two, the front one might not be the learn popover
        // and the walk would audit the wrong window.
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? nullptr : shown.front()->window();
    }

    // Opens the grid by its keyboard shortcut over a toolbar of the family. There is no
    // expectation here: if the shortcut opens nothing the result is null, and the test reports
    // that.
    kit::Window* factoryGridScreen(bool acoustic) {
        toolbarScreen(acoustic);
        kit::EventInjector input(*mainWindow);
        // Plays the keys in the order a person would: Command goes down, P is pressed with the
        // flag set, then Command is released so that no modifier is left held.
        input.flagsChanged(kCommandKey, kCommand);
        input.keyDown(35, "p", kCommand);
        input.flagsChanged(kCommandKey, 0);
        settle();
        const auto shown = kit::Popover::shownPopovers();
        return shown.empty() ? nullptr : shown.front()->window();
    }

    kit::Window* systemScreen(bool acoustic) {
        connectedTo(acoustic);
        auto controller = std::dynamic_pointer_cast<SystemWindowController>(
            kit::Storyboard::named("System")->instantiateInitialController());
        EXPECT_TRUE(controller);
        if (!controller) return nullptr;
        // Kept in the list at once, so the destructor finds the panel and unregisters it even if a
        // later step fails.
        systemWindows.push_back(controller);
        kit::Window* window = controller->window();
        window->makeKeyAndOrderFront();
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
        // Work passes from queue to queue: a refresh in the background can post to the main queue,
        // and the main queue can start another. One pass could stop between two hops, so there are
        // four. The wait takes slices of 5 ms and pumps in between, so that posted blocks run
        // while the refresh is still busy.
        for (int round = 0; round < 4; ++round) {
            drainGlobalQueue();
            while (!QorSystemViewController::sharedRefreshQueue().waitUntilIdle(std::chrono::milliseconds(5))) pump();
            settle();
        }
        advance(0.5);
        return window;
    }

    // The librarian with a tab chosen; on the cloud tabs a user logged in (1) or not (0), and
    // online or not.
    kit::Window* librarianScreen(bool acoustic, int64_t tab, int64_t loginStatus = 1, bool online = true) {
        // The first call in a test builds the panel; further calls keep it and change just the
        // login, the connection and the tab.
        connectedTo(acoustic);
        answer("cloud", "loginStatus", PlatformValue::integer(loginStatus));
        if (!librarianPanel) {
            librarianPanel = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
            EXPECT_TRUE(librarianPanel);
            if (!librarianPanel) return nullptr;
            // The panel reads its lists and waits on the harness's background queue, as in the
            // librarian's own tests: settle() waits for those reads, and the harness stops the
            // queue before the test's registry, which holds the panel, lets it go. On the
            // process-wide librarian queue a read still running at the end of the test held the
            // panel last and destroyed it off the main thread.
            librarianPanel->backgroundQueue = &backgroundQueue();
            librarianPanel->operationQueue = &backgroundQueue();
            librarianWindow = kit::make<kit::Window>(kit::Rect{1100, 100, 323, 548});
            librarianWindow->setContentViewController(librarianPanel);
            librarianWindow->makeKeyAndOrderFront();
            settle();
            advance(2);
        }
        // Set before the tab is chosen, so that the tab comes up with the right online or offline
        // state.
        librarianPanel->isConnectedToInternet = online;
        // The tab is chosen only if the view is a LibrarianTabView; otherwise the panel stays on
        // the tab it has, without an error.
        if (auto tabs = std::dynamic_pointer_cast<LibrarianTabView>(librarianPanel->tabView)) tabs->selectTab(tab);
        settle();
        advance(0.5);
        return librarianWindow.get();
    }

    // Needs no engine answers. The controller is kept in a member, because the returned window
    // pointer does not keep it alive.
    kit::Window* preferencesScreen() {
        preferences = kit::make<PreferenceWindowController>();
        preferences->showWindow(nullptr);
        pump();
        return preferences->window();
    }

    kit::Window* aboutScreen() {
        about = kit::make<AboutWindowController>();
        about->showWindow(nullptr);
        pump();
        return about->window();
    }

    // The name is that of the page without its extension: "eulapage" goes with the eulapage.html
    // that the constructor copied into the resource folder.
    kit::Window* agreementScreen(const char* pageName) {
        auto controller = AcceptanceViewController::make(std::string(), std::string(pageName));
        agreementWindow = kit::make<kit::Window>(kit::Rect{100, 100, 1000, 612});
        agreementWindow->setContentViewController(controller);
        agreementWindow->makeKeyAndOrderFront();
        pump();
        return agreementWindow.get();
    }

    kit::Window* overlayScreen(bool acoustic, const std::function<void(BlastShield&)>& show) {
        connectedTo(acoustic);
        overlayWindow = kit::make<kit::Window>(kit::Rect{100, 100, 1000, 612});
        const auto objects = kit::Nib::loadTopLevelObjects("BlastShield", nullptr);
        // Null both when the nib gives no objects and when its first object is of another class;
        // either way the expectation below fails and no window is returned.
        shield = objects && !objects->empty() ? std::dynamic_pointer_cast<BlastShield>(objects->front()) : nullptr;
        EXPECT_TRUE(shield);
        if (!shield) return nullptr;
        // Sized to the whole content, so the picture shows the shield as it covers a window.
        shield->setFrame(overlayWindow->contentView()->bounds());
        overlayWindow->contentView()->addSubview(shield);
        overlayWindow->makeKeyAndOrderFront();
        // The caller's function picks the kind of overlay. The step after it is a hundredth of a
        // second, so a countdown is pictured right at its start.
        show(*shield);
        advance(0.01);
        return overlayWindow.get();
    }

    std::shared_ptr<ScriptedToolbar> bar;
    std::shared_ptr<EditorViewController> page;
    std::shared_ptr<kit::Window> editorWindow, librarianWindow, agreementWindow, overlayWindow;
    std::vector<std::shared_ptr<SystemWindowController>> systemWindows;
    std::shared_ptr<LibrarianViewController> librarianPanel;
    std::shared_ptr<PreferenceWindowController> preferences;
    std::shared_ptr<AboutWindowController> about;
    std::shared_ptr<BlastShield> shield;
    QuietOverlay overlay;
};

// One row of the table. The name serves as the screenshot's name and, with its dashes replaced, as
// the test's name, so two rows must not share it. The function gets the running test's fixture and
// returns the window to walk.
struct Screen {
    const char* name;
    std::function<kit::Window*(ScreenLayout&)> open;
    // A fault still open on this screen: the row is walked and its faults printed, then skipped.
    const char* openFault = nullptr;
};

// A static inside a function is built on the first call, so the table is complete whenever the
// test registration at the end asks for it.
const std::vector<Screen>& screens() {
    static const std::vector<Screen> table{
        {"toolbar-standard", [](ScreenLayout& t) { return t.toolbarScreen(false); }},
        {"toolbar-acoustic", [](ScreenLayout& t) { return t.toolbarScreen(true); }},
        {"editor-standard", [](ScreenLayout& t) { return t.editorScreen(false); }},
        {"editor-acoustic", [](ScreenLayout& t) { return t.editorScreen(true); }},
        {"editor-assign-mode-standard", [](ScreenLayout& t) { return t.assignModeScreen(false); }},
        {"editor-assign-mode-acoustic", [](ScreenLayout& t) { return t.assignModeScreen(true); }},
        {"learn-popover", [](ScreenLayout& t) { return t.learnScreen(false); }},
        {"factory-grid-standard", [](ScreenLayout& t) { return t.factoryGridScreen(false); }},
        {"factory-grid-acoustic", [](ScreenLayout& t) { return t.factoryGridScreen(true); }},
        {"system-standard", [](ScreenLayout& t) { return t.systemScreen(false); }},
        {"system-acoustic", [](ScreenLayout& t) { return t.systemScreen(true); }},
        {"librarian-device", [](ScreenLayout& t) { return t.librarianScreen(false, 0); }},
        {"librarian-files", [](ScreenLayout& t) { return t.librarianScreen(false, 1); }},
        {"librarian-cloud", [](ScreenLayout& t) { return t.librarianScreen(false, 2); }},
        {"librarian-cloud-login", [](ScreenLayout& t) { return t.librarianScreen(false, 2, 0); }},
        {"librarian-cloud-offline", [](ScreenLayout& t) { return t.librarianScreen(false, 2, 0, false); }},
        {"preferences", [](ScreenLayout& t) { return t.preferencesScreen(); }},
        {"about", [](ScreenLayout& t) { return t.aboutScreen(); }},
        {"agreement", [](ScreenLayout& t) { return t.agreementScreen("eulapage"); }},
        {"transmitter-agreement", [](ScreenLayout& t) { return t.agreementScreen("w40tagreement"); }},
        {"overlay-static", [](ScreenLayout& t) {
             return t.overlayScreen(false, [](BlastShield& s) { s.showBlastShield("Syncing Device Presets...", false); });
         }},
        {"overlay-progressive", [](ScreenLayout& t) {
             return t.overlayScreen(false, [](BlastShield& s) { s.showBlastShield("Updating Firmware...", true); });
         }},
        {"overlay-countdown", [](ScreenLayout& t) {
             return t.overlayScreen(true, [](BlastShield& s) {
                 // Taken as seconds, 3725 is 3600 + 120 + 5, or 1 hour, 2 minutes and 5 seconds:
                 // the three parts are non-zero and differ, so a mix-up shows in the picture.
                 s.showCountdownBlastShield("Restoring device from backup...", 3725);
             });
         }},
    };
    return table;
}

// Joins the builders with a table row as the parameter, so each row runs as a test of its own with
// a fresh fixture.
class EveryScreen : public ScreenLayout, public testing::WithParamInterface<Screen> {};

TEST_P(EveryScreen, LabelsFitControlsTakeTheirClicksAndNothingOverlaps) {
    SKIP_RENDERING_UNDER_TSAN();
    // Has to come before the screen is opened, because text measured while the views are built
    // already affects their sizes.
    kit::measureTextAsTheApplication();
    kit::Window* window = GetParam().open(*this);
    // A row with a known fault may fail to open at all and is then skipped; for a row without one,
    // a missing window is a failure.
    if (GetParam().openFault != nullptr && window == nullptr) GTEST_SKIP() << GetParam().openFault;
    ASSERT_NE(window, nullptr);
    // Saved before the audit, so there is a picture to look at when the audit finds something.
    kit::saveScreenshot(*window, GetParam().name);
    std::string report;
    // Collects the faults into one text instead of stopping at the first, so a single run lists
    // what is wrong on the screen.
    for (const std::string& fault : kit::auditLayout(*window, screenRules())) report += "\n  " + fault;
    if (GetParam().openFault != nullptr) {
        if (!report.empty()) std::printf("%s:%s\n", GetParam().name, report.c_str());
        GTEST_SKIP() << GetParam().openFault;
    }
    EXPECT_TRUE(report.empty()) << GetParam().name << ":" << report;
}

// The cloud tab's bottom row holds the account (its name and Logout) and the search's page
// controls side by side: none lies over another.
TEST_F(ScreenLayout, TheCloudTabsBottomRowKeepsTheAccountAndThePagesApart) {
    SKIP_RENDERING_UNDER_TSAN();
    kit::measureTextAsTheApplication();
    kit::Window* window = librarianScreen(false, 2);
    ASSERT_NE(window, nullptr);
    // A long name is the hard case: a label that grew with its text would run into the Logout
    // button or the page controls.
    librarianPanel->userNameLabel->setStringValue("a-rather-long-name");
    const auto pages = librarianPanel->searchPageContainer.lock();
    ASSERT_TRUE(pages && !pages->isHiddenOrHasHiddenAncestor());
    std::vector<std::shared_ptr<kit::View>> row{librarianPanel->userNameLabel, librarianPanel->logoutButton};
    // Takes the container's direct subviews rather than the container, whose own frame may be
    // larger than what it shows.
    for (const auto& view : pages->subviews()) row.push_back(view);
    // The new name may have left a layout pending, and the frames are read right below.
    window->layoutIfNeeded();
    const kit::Rect content = window->contentView()->bounds();
    for (size_t i = 0; i < row.size(); ++i) {
        // A hidden view could not be seen to collide, so the comparison would pass without proving
        // anything.
        ASSERT_FALSE(row[i]->isHiddenOrHasHiddenAncestor()) << kit::viewPath(*row[i]);
        const kit::Rect a = row[i]->convertRectToView(row[i]->bounds(), nullptr);
        // The intersection equals the frame only if the frame lies wholly inside the content. In a
        // content 323 wide, a button at x 300 with a width of 40 would be cut to 23 and fail.
        EXPECT_EQ(content.intersection(a), a) << kit::viewPath(*row[i]);
        // Starting at i + 1 compares each pair once and never a view with itself; five views give
        // ten pairs.
        for (size_t j = i + 1; j < row.size(); ++j) {
            const kit::Rect b = row[j]->convertRectToView(row[j]->bounds(), nullptr);
            EXPECT_TRUE(a.intersection(b).isEmpty()) << kit::viewPath(*row[i]) << " meets " << kit::viewPath(*row[j]);
        }
    }
    kit::saveScreenshot(*window, "cloud-bottom-row");
}

// The librarian reads its lists on a background queue. A read still running when a test lets
// the librarian go holds the panel last and destroys it off the main thread ("kit: shared called
// off the main thread", from the panel's destructor): the librarian screen is ready only once
// its reads are done, and they run on the queue the harness stops before the panel goes.
TEST_F(ScreenLayout, TheLibrarianScreenIsReadyOnlyOnceItsListReadsAreDone) {
    const auto reads = std::make_shared<HeldSearchListRead>(bridgeRef(), backgroundQueue());
    // Put in place before the panel is made, so that the panel's first read of the search list
    // already goes through it.
    registry()->setParamValueGetDelegate(reads);
    ASSERT_NE(librarianScreen(false, 2), nullptr);
    // Shows that the list was read at all; without that the next two checks would say nothing
    // about the order of events.
    EXPECT_TRUE(reads->held);
    EXPECT_TRUE(reads->ranOnTheHarnessQueue);
    // Checked straight after librarianScreen returns, with no further waiting: the read was held
    // until the main queue ran, so it can be finished here only if the screen's own settling
    // waited for it.
    EXPECT_TRUE(reads->finished);
    // Gives the registry its usual source back, so it does not keep a reader that refers to the
    // harness's queue.
    registry()->setParamValueGetDelegate(bridgeRef());
}

INSTANTIATE_TEST_SUITE_P(ScreenLayout, EveryScreen, testing::ValuesIn(screens()),
                         [](const testing::TestParamInfo<Screen>& row) {
                             // GoogleTest accepts letters, digits and underscores in a parameter's
                             // name, so "toolbar-standard" becomes "toolbar_standard". The
                             // screenshot keeps the dashes.
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
