// The System panel: its set-up from the storyboard "System" with the editor's drop-downs and knob
// grid over the shipped catalogue, the model and its presentation, the refresh, the pushed values,
// the buttons, the displays and states, and the refresh that must not wait while an update starts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Alert.h"
#include "DropDownViewNibs.h"
#include "EditorScenes.h"
#include "Image.h"
#include "PlatformUtils.h"
#include "QorSystemViewController.h"
#include "RecordingContainer.h"
#include "RenderingSkip.h"
#include "Screenshot.h"
#include "ToolbarTestSupport.h"

namespace {

using Type = QorSystemViewController::QorDeviceType;

// The accessory IDs the tests hand out as decimal text, since wirelessAccessoryMidiID is answered
// as a string: 0x190103 becomes "1638659" and 0x19010a becomes "1638666".
constexpr int64_t kW40T = 0x190103;
constexpr int64_t kW40TII = 0x19010a;

// Drives a real panel against the fake engine. A test sets what reads return with answer,
// announces a change with pushFromEngine, waits in settleAll until the refresh has gone through
// the background queue and back, and then looks at the panel's controls.
class SystemPanel : public ToolbarScreenTest {
protected:
    SystemPanel() { useSystemPanel(); }
    ~SystemPanel() override {
        // A derived destructor runs before that of its base, so the panels stop listening while
        // the harness is still whole.
        for (const auto& controller : windows)
            if (auto panel = panelOf(*controller)) panel->unregisterFromParamValueServer();
    }

    // Null when the window's content is some other controller, which lets the destructor skip it.
    static std::shared_ptr<QorSystemViewController> panelOf(SystemWindowController& controller) {
        return std::dynamic_pointer_cast<QorSystemViewController>(controller.systemViewController());
    }
    // The System window from its storyboard, as the toolbar makes it; its panel registers at once.
    std::shared_ptr<QorSystemViewController> openPanel() {
        auto controller = std::dynamic_pointer_cast<SystemWindowController>(
            kit::Storyboard::named("System")->instantiateInitialController());
        EXPECT_TRUE(controller);
        // Keeps the window alive for the rest of the test although the caller gets just the panel,
        // and lets the destructor find the panel again.
        windows.push_back(controller);
        auto panel = panelOf(*controller);
        EXPECT_TRUE(panel);
        return panel;
    }
    // Until the main queue, the panels' refresh queue and the global queue are all idle.
    void settleAll() {
        // A push can start a refresh in the background, which posts its result to the main queue,
        // which can start more work. Four rounds follow such a chain to its end; a single pass
        // might stop halfway. The wait for the refresh queue pumps the main queue every 5 ms, so
        // neither of them blocks the other.
        for (int round = 0; round < 4; ++round) {
            drainGlobalQueue();
            while (!QorSystemViewController::sharedRefreshQueue().waitUntilIdle(std::chrono::milliseconds(5))) pump();
            settle();
        }
    }
    // The answers have to be set before the push, because the refresh that the push starts reads
    // the connection and the device ID back from the engine.
    void connectAs(int64_t deviceID) {
        answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
        answer("systemState", "currentDeviceID", PlatformValue::integer(deviceID));
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
        settleAll();
    }
    // With no device connected the panel takes its model from the last connected one, so that is
    // the ID answered here. Without a value the answer is an empty PlatformValue, as when no
    // device was ever connected.
    void disconnectAfter(std::optional<int64_t> lastDeviceID) {
        answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
        answer("systemState", "lastConnectedDeviceID",
               lastDeviceID ? PlatformValue::integer(*lastDeviceID) : PlatformValue());
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
        settleAll();
    }
    // Counts the recorded calls whose operation starts with "get" and whose parameter matches;
    // rfind at position 0 is a test for the prefix. The group is not compared, and calls from
    // before the last bridge().clear() are gone.
    int reads(const std::string& param) {
        int count = 0;
        for (const auto& call : bridge().calls())
            if (call.operation.rfind("get", 0) == 0 && call.paramID == param) ++count;
        return count;
    }
    // The panel's outlets are weak pointers. The helper does not test the lock, so the panel must
    // still be alive when it is called.
    static std::string text(const std::weak_ptr<kit::TextField>& field) { return field.lock()->stringValue(); }
    // Looks at the view's own flag and not at its ancestors, so a label inside a hidden container
    // can still count as shown.
    static bool hidden(const std::weak_ptr<kit::View>& view) { return view.lock()->isHidden(); }
    // The gauge as "1" (shown) or "0" (hidden) for bars 1 to 4.
    static std::string bars(QorSystemViewController& panel) {
        // Goes through the segments in their stored order, so a level of 2 reads as "1110". One
        // string compares the four bars at once and shows in a failure which bar is wrong.
        std::string shown;
        for (const auto& bar : panel.batterySegments) shown += bar.lock()->isHidden() ? "0" : "1";
        return shown;
    }
    static std::string picture(QorSystemViewController& panel) {
        // An empty name stands for no picture, so a missing image fails the comparison instead of
        // crashing.
        const auto image = panel.heroShot.lock()->image();
        return image ? image->name() : "";
    }

    std::vector<std::shared_ptr<SystemWindowController>> windows;
};

// ---- set-up ----

TEST_F(SystemPanel, BuildsItsControlsAndRegistersOnce) {
    auto panel = openPanel();
    // What a drop-down should hold as soon as the panel is made: its items, the title of its menu
    // and the value shown before the engine has been heard.
    struct DropDownRow {
        std::shared_ptr<DropDownView> dropDown;
        std::string param;
        std::vector<std::string> items;
        std::string menuTitle;
        std::string initial;
    };
    // The initial values are not simply the first items: cabinet tuning starts on "Focus", its
    // second entry. The gain drop-down uses "0 dB" as its menu title as well as its value.
    const DropDownRow rows[] = {
        {panel->wirelessChannelDropDownView, "wirelessChannel",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}, "Wireless Channel", "1"},
        {panel->globalEQDropDownView, "deviceGlobalEQMode", {"Flat", "V Shaped", "Low Boost"}, "Audio Streaming EQ", "Flat"},
        {panel->cabinetTuningDropDownView, "cabinetTuning", {"Open", "Focus"}, "Cabinet Tuning", "Focus"},
        {panel->guitarInputGainDropDownView, "deviceGuitarInputGain", {"0 dB", "+ 3 dB", "+ 6 dB", "+ 9 dB"}, "0 dB", "0 dB"},
    };
    // Before any engine value is shown.
    for (const DropDownRow& row : rows) {
        // Names the parameter in a failure message, because the loop's checks are the same lines
        // for the four drop-downs.
        SCOPED_TRACE(row.param);
        ASSERT_TRUE(row.dropDown);
        EXPECT_EQ(row.dropDown->menuItemNames(), row.items);
        EXPECT_EQ(row.dropDown->menuTitleString, row.menuTitle);
        EXPECT_EQ(row.dropDown->valueTitle.lock()->stringValue(), row.initial);
        EXPECT_EQ(row.dropDown->valueTitle.lock()->textColor(), kit::Color::white());
        EXPECT_TRUE(row.dropDown->isIntParamValueType());
        EXPECT_TRUE(row.dropDown->isRegistered());
        EXPECT_EQ(row.dropDown->engineIDs(), (DropDownEngineIDs{"systemState", row.param}));
    }
    // The gain controls belong to the acoustic model, so they stay hidden until such a device is
    // known. The two update notices are hidden until an update needs them.
    EXPECT_TRUE(panel->guitarInputGainDropDownView->isHidden());
    EXPECT_TRUE(hidden(panel->inputGainLabel));
    EXPECT_TRUE(hidden(panel->waitingForShutdownContainerView));
    EXPECT_TRUE(hidden(panel->updateInstructionContainerView));
    // The notices must be the last two subviews, in this order, so that they lie over the panel's
    // other controls when shown.
    const auto& subviews = panel->view()->subviews();
    ASSERT_GE(subviews.size(), 2u);
    EXPECT_EQ(subviews[subviews.size() - 2], panel->waitingForShutdownContainerView.lock());
    EXPECT_EQ(subviews.back(), panel->updateInstructionContainerView.lock());
    EXPECT_EQ(panel->guitarDIModeButton.lock()->title(), "Record Dry");
    EXPECT_EQ(panel->wirelessModeManualButton.lock()->title(), "Manual");
    EXPECT_EQ(panel->wirelessModeAutoButton.lock()->title(), "Auto");
    kit::Window* window = panel->view()->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "System");
    EXPECT_FALSE(window->isResizable());
    // One knob per output of the catalogue's "systemAudioOutputs".
    ASSERT_TRUE(panel->systemOutputsKnobAssetParamEditor);
    EXPECT_EQ(panel->systemOutputsKnobAssetParamEditor->knobs().size(), 2u);
    EXPECT_EQ(panel->systemOutputsKnobAssetParamEditor->groupID, "systemState");

    // Everything above was checked before any queue had run. From here on the first refresh and
    // the layout are done, so frames and read counts are final.
    settleAll();
    const kit::Rect root = panel->view()->bounds();
    for (const DropDownRow& row : rows) EXPECT_EQ(row.dropDown->frame().size, (kit::Size{117, 20})) << row.param;
    const kit::Rect channel = panel->wirelessChannelDropDownView->frame();
    // The y axis points up, so the distance from the top is the height less the origin and the
    // control's own height. In a root 120 high, a drop-down 20 high at y 21 would give 120 - 21 -
    // 20 = 79.
    EXPECT_EQ(root.size.height - channel.origin.y - channel.size.height, 79);
    EXPECT_EQ(channel.origin.x, panel->wirelessModeAutoButton.lock()->frame().origin.x);
    // The acoustic gain control takes the same row as the channel, and cabinet tuning lines up
    // under the same left edge as the EQ.
    EXPECT_EQ(panel->guitarInputGainDropDownView->frame().origin.y, channel.origin.y);
    EXPECT_EQ(panel->cabinetTuningDropDownView->frame().origin.x, panel->globalEQDropDownView->frame().origin.x);
    // Registered once: each drop-down read its value once, at its registration.
    for (const DropDownRow& row : rows) EXPECT_EQ(reads(row.param), 1) << row.param;
}

TEST_F(SystemPanel, WorksWithoutTheKnobScene) {
    // Starts the scene registry afresh and fills in the toolbar's scenes and the drop-downs' nibs
    // but not the editor's, which hold the knob grid. The panel then has to work with a null grid.
    kit::UiRegistry::resetShared();
    toolbar::registerScenes(kit::UiRegistry::shared());
    registerDropDownNibs(kit::UiRegistry::shared());
    auto panel = openPanel();
    EXPECT_FALSE(panel->systemOutputsKnobAssetParamEditor);
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    // A connection and a disconnection both go through code that would otherwise set the knobs'
    // state; reaching the right label shows that neither stumbles over the missing grid.
    connectAs(0x240001);
    EXPECT_EQ(text(panel->firmwareVersionLabel), "Amp Version 1.44.0a");
    disconnectAfter(0x240001);
    EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device");
}

TEST_F(SystemPanel, TheToolbarOpensOnePanelAndSilencesItWhenReplaced) {
    // Opens the panel through the toolbar's own button, not through openPanel, so the toolbar owns
    // the controller and is the one to take it down.
    auto bar = showToolbar();
    bar->systemButton.lock()->performClick();
    settleAll();
    const auto controller = bar->systemWindowController();
    ASSERT_TRUE(controller);
    auto panel = std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController());
    ASSERT_TRUE(panel);
    EXPECT_EQ(controller->window()->frame().size, (kit::Size{763, 154}));
    // Closing the window must not throw the panel away. The second click has to bring back the
    // same controller and panel, and the single read of the EQ mode shows that the drop-down did
    // not register again.
    controller->window()->close();
    bar->systemButton.lock()->performClick();
    settleAll();
    EXPECT_EQ(bar->systemWindowController(), controller);
    EXPECT_EQ(controller->systemViewController(), panel);
    EXPECT_EQ(reads("deviceGlobalEQMode"), 1);

    // A family switch: the old toolbar's panel and its controls hear nothing more.
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    // Removing the toolbar must also close the System window and unregister its panel with the
    // drop-downs and knobs in it.
    removeToolbar(bar);
    EXPECT_FALSE(controller->window()->isVisible());
    // Empties the record of calls, so the counts below cover just what happens after the removal.
    bridge().clear();
    connectAs(0x240002);
    pushFromEngine("systemState", "deviceGlobalEQMode", IntegerParamValue{2});
    settleAll();
    // A panel still listening would now show "Amp Version 1.44.0a", since the version is answered
    // and a device has been pushed. Keeping "No Device" and making no reads shows it is silent.
    EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device");
    EXPECT_EQ(reads("deviceGlobalEQMode"), 0);
    EXPECT_EQ(reads("lineOutAudioMix"), 0);
}

// ---- the model ----

TEST_F(SystemPanel, ModelAndPresentationFollowTheDeviceID) {
    struct Row {
        std::optional<int64_t> id;
        Type type;
        bool acoustic;
    };
    // In order: an ID outside the family keeps the model before it.
    const Row rows[] = {
        {std::nullopt, Type::none, false},         {0x240000, Type::qor10Zr, false},
        {0x240001, Type::qor10ZrWireless, false},  {0x240002, Type::qor30ZrWireless, false},
        {0x240003, Type::qor30ZrAcoustic, true},   {0x240004, Type::qor30ZrAcoustic, true},
    };
    for (const bool connected : {true, false}) {
        // One panel goes through the whole list of rows, because the last row depends on the one
        // before: 0x240004 is no known model, so the type stays at what 0x240003 set. The second
        // pass starts again with a new panel at none.
        auto panel = openPanel();
        settleAll();
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(connected ? "connected " : "no device ") + std::to_string(row.id.value_or(-1)));
            // While connected the model comes from currentDeviceID; otherwise disconnectAfter
            // supplies it through lastConnectedDeviceID. Both ways must lead to the same type and
            // presentation.
            if (connected) {
                answer("systemState", "currentDeviceID", row.id ? PlatformValue::integer(*row.id) : PlatformValue());
                answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
                pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
                settleAll();
            } else {
                disconnectAfter(row.id);
            }
            EXPECT_EQ(panel->connectedDeviceType, row.type);
            // There are just two pictures: the electric models share one, and it also serves when
            // no model is known.
            EXPECT_EQ(picture(*panel), row.acoustic ? "HeroShotAcousticSmall" : "HeroShotQor30Small");
            // Cabinet tuning and guitar input gain exchange places: exactly one of them, label and
            // drop-down together, is visible for any model.
            EXPECT_EQ(panel->cabinetTuningLabel->isHidden(), row.acoustic);
            EXPECT_EQ(panel->cabinetTuningDropDownView->isHidden(), row.acoustic);
            EXPECT_EQ(hidden(panel->inputGainLabel), !row.acoustic);
            EXPECT_EQ(panel->guitarInputGainDropDownView->isHidden(), !row.acoustic);
            // The front light button keeps the same distance whichever model is shown.
            EXPECT_EQ(panel->frontLEDButtonBottomConstraint->constant(), 10.0);
        }
        // Otherwise the panel of the first pass would go on answering the pushes of the second.
        panel->unregisterFromParamValueServer();
    }
}

// ---- the refresh ----

TEST_F(SystemPanel, RefreshShowsWhatTheEngineHolds) {
    // The first fields are what the engine is made to answer; those after the note are what the
    // panel must show for them.
    struct Row {
        int64_t id;
        int64_t mode, battery;
        bool dI;
        int64_t eco, transmitter;
        std::optional<int64_t> transmitterID;
        int64_t frontLight;
        // Expected: Manual and Auto states, mode enabled, channel enabled, bars, eco state and
        // enabled, transmitter text (empty: hidden), front light, the line-out knob enabled.
        int manual, automatic;
        bool modeEnabled, channelEnabled;
        std::string bars;
        double batteryAlpha;
        int ecoState;
        bool ecoEnabled;
        std::string transmitterText;
        int frontState;
        bool lineOutEnabled;
    };
    // Mode 1 is Manual, while 0 and 2 show as Auto with the channel disabled. Eco is on for 1 and
    // off for 2. The front light is on for 64 and also for 1. Battery level 2 lights three bars.
    // 0x240000 overrides several answers: despite mode 1 it shows a disabled Auto, despite level 3
    // an empty, faded gauge, and despite eco 1 a disabled button that is off. The line-out knob is
    // enabled for 0x240002 and 0x240003.
    const Row rows[] = {
        {0x240002, 1, 2, true, 1, 1, kW40T, 64, 1, 0, true, true, "1110", 1.0, 1, true, "W40T Version 1.6.0", 1, true},
        {0x240001, 2, 0, false, 2, 2, kW40TII, 0, 0, 1, true, false, "1000", 1.0, 0, true, "W40TII Version 1.6.0", 0, false},
        {0x240000, 1, 3, true, 1, 1, kW40T, 1, 0, 1, false, false, "0000", 0.2, 0, false, "W40T Version 1.6.0", 1, false},
        {0x240003, 0, 3, false, 0, 0, kW40T, 0, 0, 1, true, false, "1111", 1.0, 0, true, "", 0, true},
    };
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    answer("systemState", "wirelessAccessoryVersionString", PlatformValue::string("1.6.0"));
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id));
        // The panel is opened and settled before the row's answers are set, so that the refresh
        // started by connectAs has to bring them in, not the one at opening.
        auto panel = openPanel();
        settleAll();
        answer("systemState", "wirelessMode", PlatformValue::integer(row.mode));
        answer("systemState", "deviceBatteryLevel", PlatformValue::integer(row.battery));
        answer("systemState", "dIModeActive", PlatformValue::boolean(row.dI));
        answer("systemState", "ecoRecharge", PlatformValue::integer(row.eco));
        answer("systemState", "wirelessTransmitterNeedsUpdate", PlatformValue::integer(row.transmitter));
        answer("systemState", "wirelessAccessoryMidiID",
               row.transmitterID ? PlatformValue::string(std::to_string(*row.transmitterID)) : PlatformValue());
        answer("systemState", "deviceFrontLight", PlatformValue::integer(row.frontLight));
        connectAs(row.id);

        EXPECT_EQ(panel->wirelessModeManualButton.lock()->state(), row.manual);
        EXPECT_EQ(panel->wirelessModeAutoButton.lock()->state(), row.automatic);
        EXPECT_EQ(panel->wirelessModeManualButton.lock()->isEnabled(), row.modeEnabled);
        // Controls that cannot be used are dimmed to 0.4 as well as disabled.
        const double modeAlpha = row.modeEnabled ? 1.0 : 0.4;
        // The list needs a single element type, so the outlets, some of them shared pointers to
        // different classes, are turned into weak pointers to their common base. The EQ and
        // cabinet labels dim together with the mode, although their drop-downs below stay enabled.
        for (const auto& view : {std::weak_ptr<kit::View>(panel->wirelessModeAutoButton),
                                 std::weak_ptr<kit::View>(panel->guitarModeLabel),
                                 std::weak_ptr<kit::View>(panel->guitarWirelessChannelLabel),
                                 std::weak_ptr<kit::View>(panel->audioStreamingEQLabel),
                                 std::weak_ptr<kit::View>(panel->cabinetTuningLabel)})
            EXPECT_EQ(view.lock()->alpha(), modeAlpha);
        EXPECT_EQ(panel->wirelessChannelDropDownView->isEnabled, row.channelEnabled);
        EXPECT_EQ(panel->wirelessChannelDropDownView->alpha(), row.channelEnabled ? 1.0 : 0.4);
        EXPECT_TRUE(panel->globalEQDropDownView->isEnabled);
        EXPECT_TRUE(panel->cabinetTuningDropDownView->isEnabled);
        // Without a battery the picture and its label fade to 0.2, not to the 0.4 used for
        // disabled controls.
        EXPECT_EQ(bars(*panel), row.bars);
        EXPECT_EQ(panel->batteryImage.lock()->alpha(), row.batteryAlpha);
        EXPECT_EQ(panel->batteryLabel.lock()->alpha(), row.batteryAlpha);
        EXPECT_EQ(panel->guitarDIModeValue, row.dI);
        EXPECT_EQ(panel->guitarDIModeButton.lock()->state(), row.dI ? 1 : 0);
        EXPECT_TRUE(panel->guitarDIModeButton.lock()->isEnabled());
        EXPECT_EQ(panel->ecoRechargeButton->state(), row.ecoState);
        EXPECT_EQ(panel->ecoRechargeButton->isEnabled(), row.ecoEnabled);
        EXPECT_EQ(hidden(panel->W40TFirmwareVersionLabel), row.transmitterText.empty());
        // The text is compared only when the label is shown; a hidden label may still hold an old
        // text.
        if (!row.transmitterText.empty()) {
            EXPECT_EQ(text(panel->W40TFirmwareVersionLabel), row.transmitterText);
        }
        EXPECT_EQ(panel->frontLEDButton->state(), row.frontState);
        EXPECT_TRUE(panel->frontLEDButton->isEnabled());
        const auto& knobs = panel->systemOutputsKnobAssetParamEditor->knobs();
        // Of the two output knobs just the first, the line out, depends on the model; the second
        // is enabled in the four rows.
        EXPECT_EQ(knobs[0]->isEnabled, row.lineOutEnabled);
        EXPECT_TRUE(knobs[1]->isEnabled);
        EXPECT_EQ(text(panel->firmwareVersionLabel), "Amp Version 1.44.0a");
        // Each row opens a new panel, and the older ones must not react to the next row's
        // connection.
        panel->unregisterFromParamValueServer();
    }
}

// ---- pushes ----

TEST_F(SystemPanel, PushedValuesByPairAndType) {
    auto panel = openPanel();
    answer("systemState", "wirelessAccessoryMidiID", PlatformValue::string(std::to_string(kW40T)));
    answer("systemState", "wirelessAccessoryVersionString", PlatformValue::string("1.6.0"));
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    connectAs(0x240002);
    // Sets up something for the first rows to change: an empty gauge that a pushed level fills,
    // and a visible shutdown notice that the disconnect message has to take away.
    panel->showBatteryUnavailable();
    panel->showWaitingForShutdown();

    // Status is what the push returns, lines is the exact text expected on standard output, and
    // check looks at the controls once the queues are idle. A null check means that the status and
    // the line are enough.
    struct Row {
        std::string param;
        ParamValue value;
        int64_t status;
        std::string lines;
        std::function<void()> check;
    };
    // The line printed when a value of another type arrives where an integer belongs. Such a push
    // still returns 0: the pair is known, but the value is dropped.
    const std::string intLine = "!!!SystemViewController.set: value type is not expected type Int!!!\n";
    // Builds the line for a pair the panel has no case for, which comes with status 9.
    const auto unsupported = [](const std::string& param) {
        return "!!!SystemViewController received unsupported group ID: systemState and/or paramID: " + param + "!!!\n";
    };
    // The rows run in order on one panel and build on each other. Level 1 gives "1100", and the
    // string "1" after it must leave that as it is. The front light is switched on by 64, and the
    // refused string "0" must not switch it off. A transmitter state sent as a string is ignored
    // without a printed line. The disconnection comes last because it disables the controls.
    const Row rows[] = {
        {"deviceBatteryLevel", IntegerParamValue{1}, 0, "", [&] { EXPECT_EQ(bars(*panel), "1100"); }},
        {"deviceBatteryLevel", StringParamValue{"1"}, 0, intLine, [&] { EXPECT_EQ(bars(*panel), "1100"); }},
        {"dIModeActive", BoolParamValue{true}, 0, "",
         [&] { EXPECT_TRUE(panel->guitarDIModeValue); EXPECT_EQ(panel->guitarDIModeButton.lock()->state(), 1); }},
        {"dIModeActive", IntegerParamValue{0}, 0, "!!!SystemViewController.set: value type is not expected type Bool!!!\n",
         [&] { EXPECT_TRUE(panel->guitarDIModeValue); }},
        {"preUpdateDeviceDisconnectCompleted", BoolParamValue{true}, 0, "",
         [&] { EXPECT_TRUE(hidden(panel->waitingForShutdownContainerView)); EXPECT_FALSE(hidden(panel->updateInstructionContainerView)); }},
        {"firmwareUpdateStarted", BoolParamValue{true}, 0, "",
         [&] { EXPECT_TRUE(hidden(panel->waitingForShutdownContainerView)); EXPECT_TRUE(hidden(panel->updateInstructionContainerView)); }},
        {"firmwareUpdateFailed", IntegerParamValue{3}, 0, "", [&] { EXPECT_TRUE(hidden(panel->updateInstructionContainerView)); }},
        // A pushed 2 shows on (the refresh would read it as off); the stored flag stays.
        {"ecoRecharge", IntegerParamValue{2}, 0, "",
         [&] { EXPECT_EQ(panel->ecoRechargeButton->state(), 1); EXPECT_TRUE(panel->ecoRechargeButton->isEnabled()); }},
        {"ecoRecharge", IntegerParamValue{0}, 0, "", [&] { EXPECT_EQ(panel->ecoRechargeButton->state(), 0); }},
        {"ecoRecharge", BoolParamValue{true}, 0, intLine, [&] { EXPECT_EQ(panel->ecoRechargeButton->state(), 0); }},
        {"deviceFrontLight", IntegerParamValue{64}, 0, "", [&] { EXPECT_EQ(panel->frontLEDButton->state(), 1); }},
        {"deviceFrontLight", StringParamValue{"0"}, 0, intLine, [&] { EXPECT_EQ(panel->frontLEDButton->state(), 1); }},
        {"wirelessTransmitterNeedsUpdate", IntegerParamValue{0}, 0, "", [&] { EXPECT_TRUE(hidden(panel->W40TFirmwareVersionLabel)); }},
        {"wirelessTransmitterNeedsUpdate", IntegerParamValue{1}, 0, "",
         [&] { EXPECT_EQ(text(panel->W40TFirmwareVersionLabel), "W40T Version 1.6.0"); EXPECT_FALSE(hidden(panel->W40TFirmwareVersionLabel)); }},
        {"wirelessTransmitterNeedsUpdate", StringParamValue{"0"}, 0, "", [&] { EXPECT_FALSE(hidden(panel->W40TFirmwareVersionLabel)); }},
        // Registered, yet the drop-downs follow these: the panel answers 9 with its line.
        {"deviceGlobalEQMode", IntegerParamValue{1}, 9, unsupported("deviceGlobalEQMode"), nullptr},
        {"wirelessMode", IntegerParamValue{1}, 9, unsupported("wirelessMode"), nullptr},
        {"wirelessChannel", IntegerParamValue{3}, 9, unsupported("wirelessChannel"), nullptr},
        {"engineInterfaceConnectedToDevice", BoolParamValue{false}, 0, "",
         [&] { EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device"); }},
    };
    for (const Row& row : rows) {
        // The index says which alternative of the variant the value holds, which tells apart rows
        // that push the same parameter with different types.
        SCOPED_TRACE(row.param + " " + std::to_string(row.value.index()));
        // The refresh started by this push reads the connection back from the engine, so the
        // answer has to change along with it, or the panel would find a device still connected.
        if (row.param == "engineInterfaceConnectedToDevice")
            answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
        captureStandardOutput();
        EXPECT_EQ(pushFromEngine("systemState", row.param, row.value), row.status);
        // The queues are emptied before the captured text is taken, so a line printed by later
        // work on them counts as well.
        settleAll();
        EXPECT_EQ(capturedStandardOutput(), row.lines);
        if (row.check) row.check();
    }
    // A battery level on the model without a battery changes nothing.
    connectAs(0x240000);
    pushFromEngine("systemState", "deviceBatteryLevel", IntegerParamValue{3});
    EXPECT_EQ(bars(*panel), "0000");
    captureStandardOutput();
    // Calls the panel directly instead of going through the registry, so that it receives pairs it
    // does not handle: an unknown parameter, and a known one in the wrong group. Both parts have
    // to match, so both calls give 9.
    EXPECT_EQ(panel->set("tunerModeActiveState", "systemState", BoolParamValue{true}, false), 9);
    EXPECT_EQ(panel->set("ecoRecharge", "meta", IntegerParamValue{1}, false), 9);
    EXPECT_EQ(capturedStandardOutput(), unsupported("tunerModeActiveState") +
                                            "!!!SystemViewController received unsupported group ID: meta and/or paramID: "
                                            "ecoRecharge!!!\n");
}

// ---- buttons ----

TEST_F(SystemPanel, ButtonsSendAndShow) {
    auto panel = openPanel();
    connectAs(0x240002);
    // Drops the traffic of the connection, so the first click makes the first recorded write.
    bridge().clear();
    // Turns a written value into text for the comparisons. Booleans and strings are tried first;
    // whatever is left is read as an integer.
    const auto text = [](const PlatformValue& value) {
        if (value.kind() == PlatformValue::Kind::Boolean) return std::string(value.boolValue() ? "true" : "false");
        if (const auto string = value.stringValue()) return *string;
        return std::to_string(value.integerValue());
    };
    // Gives the latest write as one string, such as "setIntegerValue wirelessMode 1", or an empty
    // one if nothing was written. Being the latest, it also shows that no other write followed.
    const auto lastWrite = [this, text] {
        const auto writes = bridge().writes();
        return writes.empty() ? std::string()
                              : writes.back().operation + " " + writes.back().paramID + " " + text(writes.back().value);
    };
    panel->wirelessModeManualButton.lock()->performClick();
    // Manual writes 1 and Auto writes 0. The two buttons exclude each other, and the channel can
    // be chosen by hand only in Manual.
    EXPECT_EQ(lastWrite(), "setIntegerValue wirelessMode 1");
    EXPECT_EQ(panel->wirelessModeManualButton.lock()->state(), 1);
    EXPECT_EQ(panel->wirelessModeAutoButton.lock()->state(), 0);
    EXPECT_TRUE(panel->wirelessChannelDropDownView->isEnabled);
    panel->wirelessModeAutoButton.lock()->performClick();
    EXPECT_EQ(lastWrite(), "setIntegerValue wirelessMode 0");
    EXPECT_EQ(panel->wirelessModeAutoButton.lock()->state(), 1);
    EXPECT_FALSE(panel->wirelessChannelDropDownView->isEnabled);

    // A button that toggles, the start of the write it makes, and the values it sends for on and
    // off.
    struct Row {
        std::shared_ptr<kit::Button> button;
        std::string operation;
        PlatformValue on, off;
    };
    // The front light sends 127 for on, although any of the non-zero values used in the refresh
    // test, 1 and 64, also shows as on.
    const Row rows[] = {
        {panel->guitarDIModeButton.lock(), "setBoolValue dIModeActive ", PlatformValue::boolean(true), PlatformValue::boolean(false)},
        {panel->ecoRechargeButton, "setIntegerValue ecoRecharge ", PlatformValue::integer(1), PlatformValue::integer(0)},
        {panel->frontLEDButton, "setIntegerValue deviceFrontLight ", PlatformValue::integer(127), PlatformValue::integer(0)},
    };
    // Two clicks take each button from off to on and back, so the buttons have to be off when the
    // loop begins. The display changes at once, without waiting for the engine to push the value
    // back.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        row.button->performClick();
        EXPECT_EQ(lastWrite(), row.operation + text(row.on));
        EXPECT_EQ(row.button->state(), 1);
        EXPECT_TRUE(row.button->isEnabled());
        row.button->performClick();
        EXPECT_EQ(lastWrite(), row.operation + text(row.off));
        EXPECT_EQ(row.button->state(), 0);
    }
    // Counted from the clear above, index 2 is the first dIModeActive write, after the two
    // wirelessMode writes. A further write before it would shift the index.
    EXPECT_FALSE(bridge().writes()[2].onDevice);
    // The update button starts the update with its warning; an engine that answers the backup
    // without writing an archive gets no update command.
    expectAlert("Preset Overwrite Warning");
    expectAlert("Device Backup Failed");
    // The click runs through both expected alerts: the warning is answered, the backup is asked
    // for, and since no archive appears the failure is reported.
    panel->updateButton.lock()->performClick();
    settleAll();
    verifyExpectations();
    // The request for the backup is the last write, so no update command followed it.
    EXPECT_EQ(lastWrite(), "setStringValue saveDeviceArchiveToPath file://" +
                               (PlatformUtils::applicationDocumentsDirectory() / "PreUpdateBackup" / "PreFirmwareUpdateBackup-new.qorzqa").string());
    // The flag must be cleared again after the failure, since a refresh is skipped while it is
    // set.
    EXPECT_FALSE(panel->updateStarting);
}

TEST_F(SystemPanel, AutoRereadsTheChannelAfterTwoSeconds) {
    auto panel = openPanel();
    answer("systemState", "wirelessMode", PlatformValue::integer(1));
    connectAs(0x240002);
    advance(2.5);  // the re-read the "No Device" state scheduled at the start
    // Shows Auto directly, without a click, which disables the channel and starts the two-second
    // delay that is measured below.
    panel->updateWirelessModeDisplay(0, true);
    EXPECT_FALSE(panel->wirelessChannelDropDownView->isEnabled);
    EXPECT_EQ(panel->wirelessChannelDropDownView->alpha(), 0.4);
    // The engine's channel counts from 0 and the menu's items from 1, so an answer of 6 has to
    // appear as "7" at the end.
    answer("systemState", "wirelessChannel", PlatformValue::integer(6));
    const int before = reads("wirelessChannel");
    // Stops a hundredth of a second short of the delay to show that the read does not come early;
    // the next step completes exactly two seconds.
    advance(1.99);
    EXPECT_EQ(reads("wirelessChannel"), before);
    advance(0.01);
    // One more read, not several, so the delay has fired a single time.
    EXPECT_EQ(reads("wirelessChannel"), before + 1);
    settleAll();
    EXPECT_EQ(panel->wirelessChannelDropDownView->valueTitle.lock()->stringValue(), "7");
}

// ---- displays ----

TEST_F(SystemPanel, BatteryGauge) {
    auto panel = openPanel();
    settleAll();
    // A level n lights n + 1 bars, so 0 gives "1000" and 2 gives "1110". The rows share one panel:
    // 4 is outside the range and keeps the "0000" of the row before it, as -1 later keeps "1111".
    struct Row {
        std::optional<int64_t> level;  // none: unavailable
        std::string bars;
        double alpha;
    };
    // In order: 4 and -1 make the gauge opaque and leave the bars as they were.
    const Row rows[] = {
        {std::nullopt, "0000", 0.2}, {4, "0000", 1.0}, {0, "1000", 1.0}, {1, "1100", 1.0}, {2, "1110", 1.0},
        {3, "1111", 1.0},            {-1, "1111", 1.0}, {std::nullopt, "0000", 0.2},
    };
    // Calls the two display methods directly, so neither the device's model nor a refresh has a
    // part in the result.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level ? std::to_string(*row.level) : "unavailable");
        if (row.level)
            panel->showBatteryLevel(*row.level);
        else
            panel->showBatteryUnavailable();
        EXPECT_EQ(bars(*panel), row.bars);
        EXPECT_EQ(panel->batteryImage.lock()->alpha(), row.alpha);
        EXPECT_EQ(panel->batteryLabel.lock()->alpha(), row.alpha);
    }
}

TEST_F(SystemPanel, TransmitterLabel) {
    auto panel = openPanel();
    settleAll();
    answer("systemState", "wirelessAccessoryVersionString", PlatformValue::string("2.05.0"));
    // The label depends on both values: states 1 and 2 show it and 0 hides it, while the ID
    // chooses the name in the text.
    struct Row {
        int64_t state;
        std::optional<std::string> midiID;
        std::string expected;  // empty: hidden
    };
    // An ID one above kW40T belongs to neither transmitter, and a missing ID is no better; both
    // hide the label even though the state would show it.
    const Row rows[] = {
        {0, std::to_string(kW40T), ""},
        {1, std::to_string(kW40T), "W40T Version 2.05.0"},
        {2, std::to_string(kW40T), "W40T Version 2.05.0"},
        {1, std::to_string(kW40TII), "W40TII Version 2.05.0"},
        {2, std::to_string(kW40TII), "W40TII Version 2.05.0"},
        {1, std::to_string(kW40T + 1), ""},
        {1, std::nullopt, ""},
    };
    const auto label = panel->W40TFirmwareVersionLabel.lock();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.state) + " " + row.midiID.value_or("none"));
        answer("systemState", "wirelessAccessoryMidiID", row.midiID ? PlatformValue::string(*row.midiID) : PlatformValue());
        // Shown again before each call, so a hidden label is the work of this call and not a
        // leftover from the row before.
        label->setHidden(false);
        panel->updateTransmitterVersionLabel(row.state);
        EXPECT_EQ(label->isHidden(), row.expected.empty());
        if (!row.expected.empty()) {
            EXPECT_EQ(label->stringValue(), row.expected);
        }
    }
    answer("systemState", "wirelessAccessoryMidiID", PlatformValue::string(std::to_string(kW40T)));
    // State 1 with this ID gave a text in the second row, so with the engine gone the hidden label
    // can be due only to the failed read.
    bridge().detach();
    label->setHidden(false);
    panel->updateTransmitterVersionLabel(1);
    EXPECT_TRUE(label->isHidden());
}

// ---- states ----

TEST_F(SystemPanel, UpdateButtonByTransportAndUpdateWindow) {
    // The button depends on the model, the way the device is connected and the firmware version;
    // the last field says whether it is offered.
    struct Row {
        int64_t id;
        int64_t transport;
        int64_t version;
        bool shown;
    };
    // For 0x240002 the window runs from 0x1300061 to 0x1440060, both included, and the values one
    // below and one above are refused. For 0x240003 it still holds at 0x1030061 and ends before
    // 0x1030062, so 0x1400000, which is inside the first window, is refused here. The same
    // 0x1400000 is refused over transport 3 but accepted with transport 5.
    const Row rows[] = {
        {0x240002, 3, 0x1400000, false},  // Bluetooth LE
        {0x240002, 1, 0x1300061, true},   {0x240002, 1, 0x1440060, true},
        {0x240002, 1, 0x1300060, false},  {0x240002, 1, 0x1440061, false},
        {0x240002, 5, 0x1400000, true},   // transport unreadable counts as USB
        {0x240003, 1, 0x1000066, true},   {0x240003, 1, 0x1030061, true},
        {0x240003, 1, 0x1030062, false},  {0x240003, 1, 0x1400000, false},
    };
    auto panel = openPanel();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id) + " transport " + std::to_string(row.transport) + " version " +
                     std::to_string(row.version));
        answer("systemState", "deviceConnectionTransportType", PlatformValue::integer(row.transport));
        answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(row.version));
        connectAs(row.id);
        EXPECT_EQ(!hidden(panel->updateButton), row.shown);
        // While a device is connected the button is merely hidden when no update fits; it stays
        // enabled and opaque. Being disabled and dimmed is the mark of a missing device, checked
        // after the loop.
        EXPECT_TRUE(panel->updateButton.lock()->isEnabled());
        EXPECT_EQ(panel->updateButton.lock()->alpha(), 1.0);
    }
    // Without a device the controls are disabled as a group, including both output knobs and the
    // drop-downs that were enabled for the electric and acoustic models alike.
    disconnectAfter(0x240003);
    EXPECT_TRUE(hidden(panel->updateButton));
    EXPECT_FALSE(panel->updateButton.lock()->isEnabled());
    EXPECT_EQ(panel->updateButton.lock()->alpha(), 0.4);
    EXPECT_EQ(panel->heroShot.lock()->alpha(), 0.4);
    EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device");
    EXPECT_FALSE(panel->guitarDIModeButton.lock()->isEnabled());
    EXPECT_FALSE(panel->frontLEDButton->isEnabled());
    EXPECT_FALSE(panel->ecoRechargeButton->isEnabled());
    for (const auto& knob : panel->systemOutputsKnobAssetParamEditor->knobs()) EXPECT_FALSE(knob->isEnabled);
    EXPECT_FALSE(panel->globalEQDropDownView->isEnabled);
    EXPECT_EQ(panel->globalEQDropDownView->alpha(), 0.4);
}

TEST_F(SystemPanel, DuringAnUpdateARefreshChangesNothing) {
    auto panel = openPanel();
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    connectAs(0x240002);
    // From here on the engine says an update is running. A device that drops out during an update
    // must not turn the panel over to "No Device".
    answer("systemState", "firmwareUpdateState", PlatformValue::integer(1));
    // Without the update this would change both the label and the model, from 0x240002 to the
    // acoustic one of 0x240003. Neither may move.
    disconnectAfter(0x240003);
    EXPECT_EQ(text(panel->firmwareVersionLabel), "Amp Version 1.44.0a");
    EXPECT_EQ(panel->connectedDeviceType, Type::qor30ZrWireless);
    // The same disconnection is repeated with the update over and now takes effect, which shows
    // that the state alone held it back.
    answer("systemState", "firmwareUpdateState", PlatformValue::integer(0));
    disconnectAfter(0x240003);
    EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device");
}

// While an update is being started the main thread sits in a modal alert. A connection pushed by
// the engine meanwhile and a registration from another thread must both return: the refresh is
// handed to the background queue and skipped, and no lock is held across the alert.
TEST_F(SystemPanel, NoDeadlockWhileAnUpdateStarts) {
    auto panel = openPanel();
    settleAll();
    // Set by hand in place of a real update, to put the panel into the state in which a refresh
    // has to be skipped.
    panel->updateStarting = true;
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "currentDeviceID", PlatformValue::integer(0x240002));
    // A container that is new to the registry, so that registering it from another thread needs
    // the registry while the alert is open.
    auto recorder = std::make_shared<RecordingContainer>(
        "late", std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "deviceBatteryLevel"}});
    // Counts the threads that have come back; atomic because both of them raise it while the main
    // thread reads it.
    std::atomic<int> returned{0};
    // The function runs on the main thread while the alert is up and does not pump the main queue.
    // A thread that waited for the main thread, or for a lock it holds, would therefore never
    // return.
    expectAlert("Starting Update").whileShown([&] {
        std::thread pusher([&] {
            bridge().push("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
            ++returned;
        });
        std::thread registrar([&] {
            registry()->registerContainer(recorder);
            ++returned;
        });
        // The loop ends as soon as both threads are back; the 60 seconds are spent only if one of
        // them is stuck.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (returned < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (returned < 2) {
            // A deadlock: fail loudly rather than hang the suite.
            ADD_FAILURE() << "a push or a registration waited for the main thread";
            // abort need not write out buffered output, so it is flushed first. Leaving in the
            // normal way is not possible here: joining a stuck thread would hang, and destroying
            // one that is not joined ends the program without a message.
            std::fflush(stdout);
            std::abort();
        }
        // Both have returned, so the joins are short. They are required before the thread objects
        // go out of scope.
        pusher.join();
        registrar.join();
    });
    // Stands in for the alert of a starting update; its message has to match the expected one for
    // the function above to run.
    kit::Alert alert;
    alert.setMessageText("Starting Update");
    alert.addButton("OK");
    (void)alert.runModal();
    settleAll();
    // The engine answers that a device is connected and has pushed it, yet the panel still says
    // "No Device", so the refresh was indeed skipped and not just delayed.
    EXPECT_EQ(text(panel->firmwareVersionLabel), "No Device");
    panel->updateStarting = false;
    // The recorder belongs to this test and has to leave the registry with it.
    registry()->unregisterContainer(*recorder);
}

// ---- pictures ----

TEST_F(SystemPanel, Screenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    // Set before the panel is opened, so that the first refresh already finds these values. A
    // battery level of 2 will show as three bars.
    answer("systemState", "currentDeviceFlashFirmwareVersionString", PlatformValue::string("1.44.0a"));
    // The highest version for which the update button was expected on 0x240002 in the table above.
    answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x1440060));
    answer("systemState", "wirelessMode", PlatformValue::integer(1));
    // Counted from 0, so the drop-down shows channel 6.
    answer("systemState", "wirelessChannel", PlatformValue::integer(5));
    answer("systemState", "deviceBatteryLevel", PlatformValue::integer(2));
    answer("systemState", "ecoRecharge", PlatformValue::integer(1));
    answer("systemState", "wirelessTransmitterNeedsUpdate", PlatformValue::integer(1));
    answer("systemState", "wirelessAccessoryMidiID", PlatformValue::string(std::to_string(kW40T)));
    answer("systemState", "wirelessAccessoryVersionString", PlatformValue::string("1.6.0"));
    auto panel = openPanel();
    kit::Window& window = *panel->view()->window();
    window.makeKeyAndOrderFront();
    connectAs(0x240002);
    advance(0.5);
    kit::saveScreenshot(window, "electric");
    // The same window changes to the acoustic model, so the second picture also shows that nothing
    // of the first one is left behind.
    connectAs(0x240003);
    advance(0.5);
    kit::saveScreenshot(window, "acoustic");
    // The last device was the acoustic one, so the picture keeps its image and its gain control,
    // but dimmed and disabled.
    disconnectAfter(0x240003);
    advance(0.5);
    kit::saveScreenshot(window, "no_device");
    // Calls the notice directly over the state without a device, with no update running; it is
    // taken last because it lies over the other controls.
    panel->showWaitingForShutdown();
    pump();
    kit::saveScreenshot(window, "waiting_for_shutdown");
}

}  // namespace
