/*
 * Drives the graph slot editor through a window and a fake bridge and checks what reaches the
 * screen and what goes back to the engine. A slot description becomes a configuration,
 * makeEditor() turns that into an editor in the window, and the engine's side is then played with
 * engineSets() or a direct set(). The user's side is played with click() or injected mouse events,
 * and the resulting writes are read from the bridge. Answers to the editor's first reads have to
 * be set on the bridge before the editor is made, because registration pulls them. The fixture's
 * window and bridge are shared by all editors of one test, so loops unregister an editor before
 * they make the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppSpecificUtils.h"
#include "AssetCategoryLookup.h"
#include "EditorTestSupport.h"
#include "EventInjector.h"
#include "KnobGraphSlotEditorViewController.h"
#include "MidiControlManager.h"
#include "Popover.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "TestPaths.h"

namespace {

using Editor = KnobGraphSlotEditorViewController;
using EditorRef = std::shared_ptr<Editor>;
using kit::Color;

// Answers for "lastConnectedDeviceID". SetUp() gives the electric one; rows with an acoustic look
// answer with the other before their editor is made.
constexpr int64_t kAcousticID = 0x240003;
constexpr int64_t kElectricID = 0x240002;
// The two parameters that belong to the slot itself. Together with the slot's group ID they
// address its on/off state and its model.
const char* const kEnabled = "graphSlot_EnabledState";
const char* const kAsset = "graphSlot_AssetEngineID";

// One slot as the editor page configures it.
struct Slot {
    // Scene name within the "Editor" interface file. For the acoustic look makeEditor() appends
    // "Acoustic", so the plain name is stored here.
    std::string scene;
    std::string title;
    // Group half of the slot's engine address. Values for another group are refused with status 9,
    // even when the parameter is one the slot knows.
    std::string group;
    // Empty for a slot without a choice of models. configuration() then sets neither a category
    // nor catalogue data, and the editor shows no picture, name or catalogue button.
    std::optional<std::string> categoryID;
    // Used twice: as the width of the editor's root view and as the width available to the knob
    // grid, so the two agree.
    double width;
};

// The compressor and the gate have no category, so they use the scene without a selector and about
// half the width of the others.
const Slot kCompressor{"KnobGraphSlotEditorViewControllerNoSelector", "COMPRESSOR", "QorGroupFX1Compressor",
                       std::nullopt, 211};
const Slot kGate{"KnobGraphSlotEditorViewControllerNoSelector", "GATE", "QorGroupGate", std::nullopt, 211};
const Slot kEffect{"KnobGraphSlotEditorViewController", "EFFECT", "QorGroupFX2Effect", "effectCategory", 400};
const Slot kEcho{"KnobGraphSlotEditorViewController", "ECHO", "QorGroupFX3EffectEcho", "echoCategory", 405};
const Slot kReverb{"KnobGraphSlotEditorViewController", "REVERB", "QorGroupFX4EffectReverb", "reverbCategory", 410};

// The slot editors over the shipped catalogue and pictures, in a window of 460 x 150 with the
// fake bridge answering the slot's model and state.
class GraphSlotEditorTest : public EditorScreenTest {
protected:
    // The catalogue is built here because configuration() and several tests look categories up by
    // ID and expect to find them.
    void SetUp() override {
        EditorScreenTest::SetUp();
        copyAllImages();
        buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
        window->setFrame({100, 200, 460, 150}, true);
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(kElectricID));
    }

    void TearDown() override {
        // Work still waiting on the global queue is finished first, while the window and the
        // bridge of the base fixture still exist.
        drainGlobalQueue();
        EditorScreenTest::TearDown();
    }

    // Builds a complete, valid configuration from a slot. The failure test starts from this result
    // too and then spoils one part of it.
    static KnobGraphSlotEditorConfiguration configuration(const Slot& slot, bool acoustic = false) {
        KnobGraphSlotEditorConfiguration config;
        config.editorTitle = slot.title;
        config.groupID = slot.group;
        // Category and catalogue data are set as a pair: catalogue data without a category is
        // reported as an error by the editor and yields no catalogue.
        if (slot.categoryID) {
            config.assetCategory = assetCategoryWithID(*slot.categoryID);
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // does not compile in a function that returns one.
            EXPECT_TRUE(config.assetCategory) << *slot.categoryID;
            config.assetCatalogData = AssetCatalogData{"Editor", "AssetCatalogViewController"};
        }
        config.switchViewXIBName = acoustic ? "SwitchViewHorizontalAcoustic" : "SwitchViewHorizontal";
        // Two stops, in the order off and on. Index 0 stands for value 0 and index 1 for value 1,
        // which is what expectLook() and the other checks of currentPositionIndex rely on.
        config.switchThumbPositionData = std::vector<SwitchPosition>{{0.0, 0.0f}, {30.0, 1.0f}};
        config.knobEditorConfigurationData.knobXIBName = acoustic ? "KnobViewAcoustic" : "KnobView";
        config.knobEditorConfigurationData.knobWidth = 72;
        config.knobEditorConfigurationData.knobHeight = 95;
        config.knobEditorConfigurationData.availableWidth = slot.width;
        config.knobEditorConfigurationData.availableHeight = 98;
        return config;
    }

    // An editor of the scene, configured before its view loads (as the page does for a new
    // editor) or after, its view shown at (left, top) of the window's content.
    EditorRef makeEditor(const std::string& scene, std::optional<KnobGraphSlotEditorConfiguration> config,
                         bool beforeLoad = true, double width = 400, kit::Point at = {10, 10}) {
        // The cast gives null when the scene holds some other class, so a wrong scene shows up
        // here and not as a crash later.
        auto editor = std::dynamic_pointer_cast<Editor>(kit::UiRegistry::shared().instantiateScene("Editor", scene));
        EXPECT_TRUE(editor);
        // The failed expectation above does not stop the test; callers that dereference the result
        // rely on the scene being present.
        if (!editor) return nullptr;
        editor->configurationData = std::move(config);
        // The flag has to be set before viewPointer() loads the view, as that load is what picks
        // up a waiting configuration. Without it the editor stays unconfigured until
        // processConfigurationData() is called.
        if (beforeLoad) editor->isWaitingForConfiguration = true;
        auto root = editor->viewPointer();
        root->setFrame({at.x, at.y, width, 119});
        host->addChildViewController(editor);
        host->view()->addSubview(root);
        // The other path: the view has loaded and sits in the window already, so the configuration
        // is processed by an explicit call.
        if (!beforeLoad) editor->processConfigurationData();
        // Queued deliveries run first, then half a second of test time passes, so that fades have
        // ended when alphas are compared with exact values.
        settle();
        advance(0.5);
        return editor;
    }

    // Shorthand for the usual case: configured before loading, at the slot's own width. The
    // acoustic flag picks both the scene and the nib names, which have to match.
    EditorRef makeEditor(const Slot& slot, bool acoustic = false) {
        return makeEditor(acoustic ? slot.scene + "Acoustic" : slot.scene, configuration(slot, acoustic), true,
                          slot.width);
    }

    // Plays the engine sending a value to whoever is registered for the pair. It demands status 0,
    // so values that should be refused go straight to the editor's set() instead.
    void engineSets(const std::string& group, const std::string& param, const ParamValue& value) {
        EXPECT_EQ(bridge().push(group, param, value), 0);
        settle();
        advance(0.5);
    }

    void click(const kit::View& view) {
        clickCentre(view);
        settle();
        advance(0.5);
    }

    // The writes, as "<operation> <group> <param> <value>", and forgotten.
    std::vector<std::string> writes() {
        // Reading empties the record, so a call reports just what was written since the one
        // before. Values are printed with boolValue(), which makes the text meaningful for boolean
        // writes such as the slot state.
        std::vector<std::string> result;
        for (const auto& call : bridge().writes()) {
            EXPECT_FALSE(call.onDevice);
            result.push_back(call.operation + " " + call.groupID + " " + call.paramID + " " +
                             (call.value.boolValue() ? "true" : "false"));
        }
        bridge().clear();
        return result;
    }

    static std::string imageName(const kit::ImageView& view) { return view.image() ? view.image()->name() : ""; }

    // Whether every knob of the grid and the picture show the slot's on or off look.
    static void expectLook(const Editor& editor, bool on) {
        // A fatal assertion leaves this helper but not the test that called it, so the test
        // carries on after a failure here.
        ASSERT_TRUE(editor.knobEditor);
        EXPECT_EQ(editor.knobEditor->isEnabled, on);
        // Without this check an empty grid would pass, since the loop below would compare nothing.
        ASSERT_FALSE(editor.knobEditor->knobs().empty());
        for (const auto& knob : editor.knobEditor->knobs()) {
            EXPECT_EQ(knob->isEnabled, on);
            EXPECT_DOUBLE_EQ(knob->knobImageView.lock()->alpha(), on ? 1.0 : 0.4);
            EXPECT_DOUBLE_EQ(knob->paramValueLabel.lock()->alpha(), on ? 1.0 : 0.2);
        }
        // Slots without a category keep their picture and catalogue button hidden, so there is no
        // look to compare.
        if (editor.assetCategory) {
            EXPECT_DOUBLE_EQ(editor.assetImageView.lock()->alpha(), on ? 1.0 : 0.4);
            EXPECT_EQ(editor.catalogButton.lock()->isEnabled(), on);
        }
        ASSERT_TRUE(editor.switchView);
        EXPECT_EQ(editor.switchView->currentPositionIndex, on ? 1 : 0);
    }
};

// ---- configuration ----

TEST_F(GraphSlotEditorTest, ConfigurationIsAppliedOnceWhetherGivenBeforeOrAfterTheViewLoads) {
    // Both answers are in place before the editor exists. The values checked further down can
    // therefore come from the pull at registration, as this test pushes nothing.
    bridge().setReadAnswer(kEffect.group, kAsset, PlatformValue::string("QorFX_Phaser"));
    bridge().setReadAnswer(kEffect.group, kEnabled, PlatformValue::boolean(true));
    for (const bool beforeLoad : {true, false}) {
        SCOPED_TRACE(beforeLoad ? "before" : "after");
        auto editor = std::dynamic_pointer_cast<Editor>(
            kit::UiRegistry::shared().instantiateScene("Editor", kEffect.scene));
        ASSERT_TRUE(editor);
        editor->configurationData = configuration(kEffect);
        if (beforeLoad) {
            editor->isWaitingForConfiguration = true;
            EXPECT_FALSE(editor->knobEditor) << "nothing happens before the view loads";
            EXPECT_FALSE(editor->isRegistered());
        }
        host->view()->addSubview(editor->viewPointer());
        // In the "after" pass the waiting flag was never set, so this call is what applies the
        // configuration. Both passes must then meet the same expectations.
        if (!beforeLoad) editor->processConfigurationData();
        settle();
        EXPECT_FALSE(editor->isWaitingForConfiguration);
        EXPECT_EQ(editor->processorName.lock()->stringValue(), "EFFECT");
        EXPECT_DOUBLE_EQ(editor->knobContainerHeightConstraint.lock()->constant(), 98);
        ASSERT_TRUE(editor->knobEditor && editor->switchView && editor->assetCatalogViewController);
        // The knob grid and the catalogue are both view controllers, yet the editor holds a single
        // child. A second child would mean that something was added twice or that both were
        // embedded.
        EXPECT_EQ(editor->children().size(), 1u);
        EXPECT_TRUE(editor->assetCatalogViewController->disableChildAnimationSystem);
        EXPECT_EQ(editor->knobEditor->groupID, kEffect.group);
        EXPECT_EQ(editor->knobEditor->currentAsset(), "QorFX_Phaser") << "registration pulled the model";
        // Index 1 is the "on" stop, so the enabled state was pulled along with the model.
        EXPECT_EQ(editor->switchView->currentPositionIndex, 1);
        EXPECT_EQ(editor->assetFriendlyName.lock()->stringValue(), "Phaser");
        ASSERT_TRUE(editor->midiAssignViewLauncherSwitch && editor->midiAssignViewLauncherAsset);
        EXPECT_EQ(editor->midiAssignViewLauncherSwitch->mode, MidiAssignViewMode::assignModeDeviceSpecific);
        // Launcher titles are put together from the editor title: "EFFECT" gives "EFFECT On/Off"
        // for the switch and "EFFECT Type" for the model.
        EXPECT_EQ(editor->midiAssignViewLauncherSwitch->dataAssignModeDeviceSpecific->targetTitle, "EFFECT On/Off");
        EXPECT_EQ(editor->midiAssignViewLauncherSwitch->dataAssignModeDeviceSpecific->paramID, kEnabled);
        EXPECT_EQ(editor->midiAssignViewLauncherAsset->mode, MidiAssignViewMode::assignModeSlotAsset);
        const auto& target = *editor->midiAssignViewLauncherAsset->dataAssignModeSlotAsset;
        EXPECT_EQ(target.groupID, kEffect.group);
        EXPECT_EQ(target.paramID, kAsset);
        EXPECT_EQ(target.assetCategoryEngineID, "effectCategory");
        EXPECT_EQ(target.targetTitle, "EFFECT Type");
        // Processing again registers nothing twice.
        editor->processConfigurationData();
        // Counts the pairs held for the editor itself; knobs and launchers are containers of their
        // own. A second round of registration would raise the number above five.
        EXPECT_EQ(registrations(*editor), 5);
        editor->knobEditor->unregisterKnobs();
    }
}

// Breaks one part of a good configuration at a time and checks the reported line together with
// what was still built.
TEST_F(GraphSlotEditorTest, EachConfigurationFailureIsReportedAndTheRestStillApplied) {
    struct Row {
        const char* name;
        // Receives the optional itself and not just its content, so that a row can also take the
        // whole configuration away.
        std::function<void(std::optional<KnobGraphSlotEditorConfiguration>&)> change;
        std::string line;
        // What must exist afterwards. The catalogue flag also covers the launcher for the model,
        // which is made or left out together with the catalogue.
        bool registered, grid, switchMade, catalogue;
    };
    // A missing configuration stops processing at once, hence four times false. The other two rows
    // lose just the part they spoil: a bad switch nib still leaves grid, catalogue and
    // registration in place.
    const std::vector<Row> rows{
        {"no configuration", [](auto& config) { config.reset(); },
         "!!!KnobGraphSlotEditorViewController.processConfigurationData: Logic Error: self.configurationData is nil. "
         "Skipping processing!!!",
         false, false, false, false},
        {"unknown switch nib", [](auto& config) { config->switchViewXIBName = "NoSuchSwitch"; },
         "!!!KnobGraphSlotEditorViewController.processConfigurationData: Failed to create SwitchView. Perhaps "
         "self.configurationData!.switchViewXIBName is invalid!!!",
         true, true, false, true},
        {"catalogue without category", [](auto& config) { config->assetCategory = nullptr; },
         "!!!KnobGraphSlotEditorViewController.processConfigurationData: a catalogue needs an asset category!!!", true,
         true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<KnobGraphSlotEditorConfiguration> config = configuration(kEffect);
        row.change(config);
        // Capturing starts before the editor is made, because the configuration is processed, and
        // its errors printed, while the view loads.
        captureStandardOutput();
        auto editor = makeEditor(kEffect.scene, config);
        const std::string output = capturedStandardOutput();
        EXPECT_NE(output.find(row.line + "\n"), std::string::npos) << output;
        EXPECT_EQ(editor->isRegistered(), row.registered);
        EXPECT_EQ(editor->knobEditor != nullptr, row.grid);
        EXPECT_EQ(editor->switchView != nullptr, row.switchMade);
        EXPECT_EQ(editor->assetCatalogViewController != nullptr, row.catalogue);
        EXPECT_EQ(editor->midiAssignViewLauncherAsset != nullptr, row.catalogue);
        editor->unregisterAll();
    }

    // A grid scene that is no grid: the rest of the slot still stands.
    kit::UiRegistry::shared().registerScene("Editor", "KnobAssetParamEditorViewController", [](kit::FromInterfaceFile) {
        // This scene can be instantiated but gives a plain view controller, so the failure is one
        // of type and not of a missing scene. It is registered after the rows above, since two of
        // them expect a real grid.
        return std::static_pointer_cast<kit::Object>(kit::make<kit::ViewController>());
    });
    captureStandardOutput();
    auto editor = makeEditor(kEffect.scene, configuration(kEffect));
    EXPECT_NE(capturedStandardOutput().find("!!!KnobGraphSlotEditorViewController.processConfigurationData: Failed to "
                                            "create knob editor. Is KnobAssetParamEditorViewController XIB missing?!!!"),
              std::string::npos);
    EXPECT_FALSE(editor->knobEditor);
    EXPECT_TRUE(editor->switchView && editor->assetCatalogViewController && editor->isRegistered());
    editor->unregisterAll();
}

// ---- the set table ----

TEST_F(GraphSlotEditorTest, SetAnswersEveryRowOfItsTable) {
    // A model other than the one the table sends, so that the final check for "QorFX_Flanger"
    // proves a change.
    bridge().setReadAnswer(kEffect.group, kAsset, PlatformValue::string("QorFX_Chorus"));
    auto editor = makeEditor(kEffect);
    const std::string group = kEffect.group;
    // Shared by the model and system rows. The enabled state reports a wrong type in different
    // words, so its line is spelled out in the table.
    const std::string wrongType = "!!!KnobGraphSlotEditorViewController.set: received incorrect param type for group ID: ";
    struct Row {
        std::string group, param;
        ParamValue value;
        // 0 for a value that was taken, 5 for a value of the wrong type and 9 for a pair of group
        // and parameter the editor does not handle.
        int64_t status;
        std::string line;
    };
    // One editor takes the rows in order, so state builds up. A wrong type follows a good value
    // for both the model and the enabled state, to show that the refusal leaves the good one
    // standing. "presetDidChange" and "tunerModeActiveState" accept values whatever their type
    // here: an integer and a string both give 0.
    const std::vector<Row> rows{
        {"systemState", "presetDidChange", IntegerParamValue{3}, 0, ""},
        {"systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true}, 0, ""},
        {"systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false}, 0, ""},
        {"systemState", "engineInterfaceConnectedToDevice", IntegerParamValue{1}, 5,
         wrongType + "systemState and paramID: engineInterfaceConnectedToDevice!!!"},
        {"systemState", "tunerModeActiveState", StringParamValue{"x"}, 0, ""},
        {group, kAsset, StringParamValue{"QorFX_Flanger"}, 0, ""},
        {group, kAsset, IntegerParamValue{2}, 5, wrongType + group + " and paramID: graphSlot_AssetEngineID!!!"},
        {group, kEnabled, BoolParamValue{false}, 0, ""},
        {group, kEnabled, StringParamValue{"on"}, 5,
         "!!!KnobGraphSlotEditorViewController.set: engine returned incorrect value type for group ID: " + group +
             " and paramID: graphSlot_EnabledState!!!"},
        {"appSideExclusive", "midiAssignModeActive", BoolParamValue{true}, 0, ""},
        {"appSideExclusive", "midiAssignModeActive", IntegerParamValue{1}, 5,
         "!!!KnobView.set: value type is not expected type Bool!!!"},
        {"QorGroupFX3EffectEcho", kAsset, StringParamValue{"QorFX_Echo"}, 9,
         "!!!KnobGraphSlotEditorViewController.set received unsupported group ID: QorGroupFX3EffectEcho and/or "
         "paramID: graphSlot_AssetEngineID!!!"},
        {group, "Rate", FloatParamValue{0.5f}, 9,
         "!!!KnobGraphSlotEditorViewController.set received unsupported group ID: " + group +
             " and/or paramID: Rate!!!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group + " " + row.param);
        captureStandardOutput();
        // set() takes the parameter before the group, the reverse of the bridge's push() and of
        // the rows. Both are strings, so the compiler would not notice a swap.
        EXPECT_EQ(editor->set(row.param, row.group, row.value, true), row.status);
        // Queued work runs before the capture ends, so a line printed late is compared as well.
        // The comparison is exact: a row with an empty line must print nothing.
        settle();
        EXPECT_EQ(capturedStandardOutput(), row.line.empty() ? "" : row.line + "\n");
    }
    // The last accepted values remain: "QorFX_Flanger" despite the integer 2 after it, and off
    // despite the string "on".
    EXPECT_EQ(editor->knobEditor->currentAsset(), "QorFX_Flanger");
    EXPECT_EQ(editor->switchView->currentPositionIndex, 0);

    // Without a configuration the slot's rows are unsupported; the "systemState" rows stand.
    auto bare = std::dynamic_pointer_cast<Editor>(kit::UiRegistry::shared().instantiateScene("Editor", kEffect.scene));
    // This editor has neither a configuration nor a loaded view. The MIDI mode gives 9 here
    // although the configured editor accepted the same value, and the third call must add no line
    // to the output.
    captureStandardOutput();
    EXPECT_EQ(bare->set(kAsset, group, StringParamValue{"QorFX_Chorus"}, false), 9);
    EXPECT_EQ(bare->set("midiAssignModeActive", "appSideExclusive", BoolParamValue{true}, false), 9);
    EXPECT_EQ(bare->set("engineInterfaceConnectedToDevice", "systemState", BoolParamValue{false}, false), 0);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!KnobGraphSlotEditorViewController.set received unsupported group ID: " + group +
                  " and/or paramID: graphSlot_AssetEngineID!!!\n"
                  "!!!KnobGraphSlotEditorViewController.set received unsupported group ID: appSideExclusive and/or "
                  "paramID: midiAssignModeActive!!!\n");
    editor->unregisterAll();
}

// ---- on and off ----

TEST_F(GraphSlotEditorTest, TheSwitchSendsTheSlotStateAndTheEngineStateOnlyShowsIt) {
    bridge().setReadAnswer(kEcho.group, kAsset, PlatformValue::string("QorFX_DigitalDelay"));
    bridge().setReadAnswer(kEcho.group, kEnabled, PlatformValue::boolean(true));
    auto editor = makeEditor(kEcho);
    expectLook(*editor, true);
    // Drops whatever was written while the editor was being made, so the lists below hold the
    // clicks' writes alone.
    writes();

    click(*editor->switchView->thumb.lock());
    expectLook(*editor, false);
    // Exactly one write for a click, aimed at the slot's own group. A repeated or additional write
    // would fail the comparison of the whole list.
    EXPECT_EQ(writes(), (std::vector<std::string>{"setBoolValue QorGroupFX3EffectEcho graphSlot_EnabledState false"}));
    click(*editor->switchView->thumb.lock());
    expectLook(*editor, true);
    EXPECT_EQ(writes(), (std::vector<std::string>{"setBoolValue QorGroupFX3EffectEcho graphSlot_EnabledState true"}));

    engineSets(kEcho.group, kEnabled, BoolParamValue{false});
    expectLook(*editor, false);
    engineSets(kEcho.group, kEnabled, BoolParamValue{true});
    expectLook(*editor, true);
    EXPECT_TRUE(writes().empty()) << "an engine-side state is shown, never sent back";

    // The engine turns the slot off while the user holds the switch: the release still ends the
    // gesture and gives the pointer back.
    resetCursor();
    kit::EventInjector input(*window);
    // Taken before the press and kept for the release, because the engine's change below can move
    // the thumb away from under the pointer.
    const kit::Point thumb = centreOf(*editor->switchView->thumb.lock());
    input.mouseDown(thumb);
    // A small move, 3 against a travel of 30 between the stops, puts the switch in the middle of a
    // drag without bringing it near the other stop.
    input.drag({thumb.x + 3, thumb.y});
    engineSets(kEcho.group, kEnabled, BoolParamValue{false});
    input.mouseUp({thumb.x + 3, thumb.y});
    settle();
    // Zero means that hiding and showing the pointer were balanced, although the state changed
    // during the drag.
    EXPECT_EQ(cursor->count(), 0);
    editor->unregisterAll();
}

// ---- models ----

TEST_F(GraphSlotEditorTest, TheModelRebuildsTheGridAndShowsItsIconAndName) {
    struct Row {
        Slot slot;
        bool acoustic;
        std::string model, icon, name;
    };
    Slot acousticReverb = kReverb;
    acousticReverb.categoryID = "reverbAcousticCategory";
    // The names shown come from the catalogue and cannot be worked out from the IDs: "QorFX_Echo"
    // is shown as "Worn Echo".
    const std::vector<Row> rows{
        {kEffect, false, "QorFX_Phaser", "PhaserIconBlack", "Phaser"},
        {kEcho, false, "QorFX_Echo", "EchoIconBlack", "Worn Echo"},
        {kReverb, false, "QorFX_HallReverb", "HallReverbIconBlack", "Hall Reverb"},
        {acousticReverb, true, "QorFX_AcousticPlate", "PlateReverbIconAcoustic", "Acoustic Plate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID",
                               PlatformValue::integer(row.acoustic ? kAcousticID : kElectricID));
        // The editor starts on the first model of the category, which the category is certain to
        // hold. The row's own model then arrives as an engine value.
        const auto& first = *assetCategoryWithID(*row.slot.categoryID)->assets->front();
        bridge().setReadAnswer(row.slot.group, kAsset, PlatformValue::string(first.engineID));
        auto editor = makeEditor(row.slot, row.acoustic);
        engineSets(row.slot.group, kAsset, StringParamValue{row.model});
        EXPECT_EQ(editor->knobEditor->currentAsset(), row.model);
        // The expected number of knobs is taken from the catalogue and not written into the rows:
        // parameters with a control type below 4 get a knob, the others do not.
        size_t knobParams = 0;
        for (const auto& param : *catalog().assetParamsForAssetEngineID(row.model))
            if (param->controlTypeIdentifier < 4) ++knobParams;
        EXPECT_EQ(editor->knobEditor->knobs().size(), knobParams);
        const auto image = editor->assetImageView.lock()->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->name(), row.icon);
        // The name alone is not enough, as a placeholder could carry the right one.
        EXPECT_FALSE(image->isPlaceholder());
        EXPECT_EQ(editor->assetFriendlyName.lock()->stringValue(), row.name);
        // The catalogue is told about the model too, so its selection agrees with the grid when it
        // opens.
        EXPECT_EQ(editor->assetCatalogViewController->iDs(), (AssetCatalogViewController::AssetIDs{row.slot.group, row.model}));

        // A model the category does not hold changes nothing.
        captureStandardOutput();
        // An unknown model is not refused: engineSets() still requires status 0, and the mismatch
        // is only printed. The message speaks of the first asset, but grid and name have to stay
        // on the row's model.
        engineSets(row.slot.group, kAsset, StringParamValue{"QorFX_Compressor"});
        EXPECT_NE(capturedStandardOutput().find("could not match engine asset value. Using the first asset engine ID"),
                  std::string::npos);
        EXPECT_EQ(editor->knobEditor->currentAsset(), row.model);
        EXPECT_EQ(editor->assetFriendlyName.lock()->stringValue(), row.name);
        // The old editor must stop listening and leave the window before the next row, or it would
        // receive that row's pushes and lie on top of the new view.
        editor->unregisterAll();
        editor->viewPointer()->removeFromSuperview();
    }

    // Without a category only the grid follows the model.
    bridge().setReadAnswer(kCompressor.group, kAsset, PlatformValue::string("QorFX_Compressor"));
    auto compressor = makeEditor(kCompressor);
    // The same ID that was ignored above is accepted here, since there is no category to match it
    // against.
    EXPECT_EQ(compressor->knobEditor->currentAsset(), "QorFX_Compressor");
    EXPECT_FALSE(compressor->assetImageView.lock()->image());
    EXPECT_EQ(compressor->assetFriendlyName.lock()->stringValue(), "");
    EXPECT_TRUE(compressor->assetImageView.lock()->isHidden());
    EXPECT_TRUE(compressor->catalogButton.lock()->isHidden());
    compressor->unregisterAll();
}

// ---- popovers and tear-down ----

TEST_F(GraphSlotEditorTest, TheCatalogueOpensOnTheLeftSizedByItsModelsAndEveryPopoverCloses) {
    struct Row {
        Slot slot;
        kit::Size size;
    };
    // Both catalogues are 385 wide. The echo category needs half the height of the effect
    // category, 385 / 2 = 192.5.
    for (const Row& row : {Row{kEcho, {385, 192.5}}, Row{kEffect, {385, 385}}}) {
        SCOPED_TRACE(row.slot.title);
        const auto& first = *assetCategoryWithID(*row.slot.categoryID)->assets->front();
        bridge().setReadAnswer(row.slot.group, kAsset, PlatformValue::string(first.engineID));
        bridge().setReadAnswer(row.slot.group, kEnabled, PlatformValue::boolean(true));
        auto editor = makeEditor(row.slot);
        click(*editor->catalogButton.lock());
        auto catalogue = editor->assetCatalogViewController;
        // The catalogue owns the popover, and this pointer is just borrowed. It may be null, so
        // the assertion tests it before asking whether it is shown.
        const kit::Popover* popover = catalogue->popover();
        ASSERT_TRUE(popover && popover->isShown());
        EXPECT_EQ(popover->presentingViewController(), editor.get());
        EXPECT_EQ(catalogue->preferredContentSize(), row.size);
        EXPECT_EQ(popover->preferredEdge(), kit::RectEdge::minX);
        EXPECT_EQ(popover->behavior(), kit::PopoverBehavior::transient);
        EXPECT_EQ(catalogue->view()->layer()->backgroundColor(), AppSpecificUtils::panelBackgroundColor());
        EXPECT_EQ(window->firstResponder(), editor.get());

        // Both launchers' popovers open beside it; dismissPopovers closes all three.
        editor->midiAssignViewLauncherAsset->presentMidiAssignView();
        editor->midiAssignViewLauncherSwitch->presentMidiAssignView();
        settle();
        // The catalogue and the two launchers make three. The launchers are opened by direct calls
        // and not by clicks elsewhere in the window, and the transient catalogue has to be still
        // up at this point.
        ASSERT_EQ(kit::Popover::shownPopovers().size(), 3u);
        editor->dismissPopovers();
        settle();
        EXPECT_TRUE(kit::Popover::shownPopovers().empty());

        // Tear-down leaves no pair of the editor, its knobs or its launchers.
        std::vector<const ParamValueContainerDelegate*> containers{editor.get(), editor->midiAssignViewLauncherAsset.get(),
                                                                   editor->midiAssignViewLauncherSwitch.get()};
        // The knobs are collected before unregisterAll(), so the check below covers those that
        // were registered, whatever the grid reports afterwards.
        for (const auto& knob : editor->knobEditor->knobs()) containers.push_back(knob.get());
        editor->unregisterAll();
        for (const auto* container : containers) EXPECT_EQ(registrations(*container), 0);
        editor->viewPointer()->removeFromSuperview();
    }
}

TEST_F(GraphSlotEditorTest, LaunchersFadeWhereTheSlotHasThem) {
    struct Row {
        Slot slot;
        bool switchLauncher, assetLauncher;
    };
    // Uses the same scene as the gate but supports no switch launcher, so the scene alone does not
    // decide that support.
    const Slot volume{"KnobGraphSlotEditorViewControllerNoSelector", "VOLUME", "QorGroupVolume", std::nullopt, 211};
    for (const Row& row : {Row{kEffect, true, true}, Row{kGate, true, false}, Row{volume, false, false}}) {
        SCOPED_TRACE(row.slot.title);
        auto editor = makeEditor(row.slot);
        EXPECT_EQ(editor->supportsSwitchMidiAssignment, row.switchLauncher);
        const auto switchContainer = editor->midiAssignViewLauncherContainerSwitch.lock();
        const auto assetContainer = editor->midiAssignViewLauncherContainerAsset.lock();
        // Visible means both unhidden and fully opaque; a fade stopped halfway does not count. The
        // half second in engineSets() gives the fade time to finish.
        const auto shows = [](const kit::View& view) { return !view.isHidden() && view.alpha() == 1.0; };
        engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
        EXPECT_EQ(shows(*switchContainer), row.switchLauncher);
        EXPECT_EQ(shows(*assetContainer), row.assetLauncher);
        engineSets("appSideExclusive", "midiAssignModeActive", BoolParamValue{false});
        EXPECT_TRUE(switchContainer->isHidden());
        EXPECT_TRUE(assetContainer->isHidden());
        EXPECT_EQ(switchContainer->alpha(), 0.0);
        // Called directly, because engineSets() would report the status 5 as a failure. The
        // refused value must not bring the launchers back.
        EXPECT_EQ(editor->set("midiAssignModeActive", "appSideExclusive", StringParamValue{"yes"}, false), 5);
        settle();
        EXPECT_TRUE(switchContainer->isHidden());

        // A refresh takes the manager's mode.
        midiManager().isInMidiAssignmentMode = true;
        // The last mode the editor was sent is false, so launchers can appear here only if the
        // refresh asks the manager.
        engineSets("systemState", "presetDidChange", BoolParamValue{true});
        EXPECT_EQ(shows(*switchContainer), row.switchLauncher);
        // The manager is shared by the rows, so its mode is put back before the next editor is
        // made.
        midiManager().isInMidiAssignmentMode = false;
        editor->unregisterAll();
        editor->viewPointer()->removeFromSuperview();
    }
}

// ---- threads ----

TEST_F(GraphSlotEditorTest, EngineValuesFromAWorkerWhileTheUserTogglesTheSwitch) {
    // Workers push models, states and refreshes while this thread clicks the switch and pumps its
    // queue. The order in which these arrive is not fixed, so nothing is checked about the states
    // in between.
    bridge().setReadAnswer(kEffect.group, kAsset, PlatformValue::string("QorFX_Chorus"));
    bridge().setReadAnswer(kEffect.group, kEnabled, PlatformValue::boolean(true));
    auto editor = makeEditor(kEffect);
    const std::vector<std::string> models{"QorFX_Chorus", "QorFX_Phaser", "QorFX_Flanger", "QorFX_Tremolo"};
    std::vector<std::future<int64_t>> pushed;
    for (int i = 0; i < 40; ++i) {
        // The models repeat every four rounds, the state alternates with even rounds on, and a
        // click comes every eighth round: at 0, 8, 16, 24 and 32, five in all.
        pushed.push_back(bridge().pushFromWorker(kEffect.group, kAsset, StringParamValue{models[i % 4]}));
        pushed.push_back(bridge().pushFromWorker(kEffect.group, kEnabled, BoolParamValue{i % 2 == 0}));
        pushed.push_back(bridge().pushFromWorker("systemState", "presetDidChange", BoolParamValue{true}));
        if (i % 8 == 0) click(*editor->switchView->thumb.lock());
        pump();
    }
    // 120 results, three for each of 40 rounds. get() blocks this thread without pumping, so a
    // push must be able to finish without help from the main queue.
    for (auto& status : pushed) EXPECT_EQ(status.get(), 0);
    // Known last values, sent after the workers are done, give the editor a definite final state
    // to check.
    engineSets(kEffect.group, kAsset, StringParamValue{"QorFX_Tremolo"});
    engineSets(kEffect.group, kEnabled, BoolParamValue{true});
    EXPECT_EQ(editor->knobEditor->currentAsset(), "QorFX_Tremolo");
    expectLook(*editor, true);
    editor->unregisterAll();
}

// ---- pictures ----

TEST_F(GraphSlotEditorTest, AnOffSlotBlendsItsPicture) {
    SKIP_RENDERING_UNDER_TSAN();
    bridge().setReadAnswer(kEffect.group, kAsset, PlatformValue::string("QorFX_Chorus"));
    bridge().setReadAnswer(kEffect.group, kEnabled, PlatformValue::boolean(true));
    auto editor = makeEditor(kEffect);
    // View coordinates grow upwards while rows of the rendered image count from the top, so y is
    // turned round below: with a content height of 150, a middle at 100 lies in row 50.
    const double height = window->contentView()->frame().height();
    const auto picture = editor->assetImageView.lock();
    // Converting to a null view gives window coordinates, which match the rendered window
    // horizontally as they are.
    const kit::Rect frame = picture->convertRectToView(picture->bounds(), nullptr);
    // Inside the picture's tile, beside its symbol; and just left of the picture.
    const int x = static_cast<int>(frame.minX() + 3);
    const int y = static_cast<int>(height - frame.midY());
    const int outsideX = static_cast<int>(frame.minX() - 3);
    const auto on = kit::renderWindow(*window);
    const Color tile = on.pixel(x, y);
    const Color background = on.pixel(outsideX, y);
    // The tile has to differ from the background, or the blend below would look the same with any
    // alpha.
    EXPECT_FALSE(on.isNear(x, y, background));
    engineSets(kEffect.group, kEnabled, BoolParamValue{false});
    const auto off = kit::renderWindow(*window);
    // Colour of the tile at the "off" alpha of 0.4 over the background. A tile of 1.0 on a
    // background of 0.5 gives 0.4 + 0.3 = 0.7.
    const auto blend = [](double a, double b) { return 0.4 * a + 0.6 * b; };
    EXPECT_TRUE(off.isNear(x, y, Color{blend(tile.red, background.red), blend(tile.green, background.green),
                                       blend(tile.blue, background.blue), 1.0}))
        << off.pixel(x, y).red << " " << off.pixel(x, y).green << " " << off.pixel(x, y).blue;
    editor->unregisterAll();
}

// Saves pictures to be looked at and compares none of them. A slot gives one picture on and one
// off, and a slot with a catalogue one more of its popover.
TEST_F(GraphSlotEditorTest, Screenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    window->setFrame({100, 200, 440, 150}, true);
    struct Shot {
        Slot slot;
        bool acoustic;
        std::string model, name;
    };
    Slot acousticReverb = kReverb;
    acousticReverb.categoryID = "reverbAcousticCategory";
    // The effect group without its selector: no category, hence no catalogue picture, but the full
    // width for the grid.
    Slot chorus{"KnobGraphSlotEditorViewControllerNoSelector", "CHORUS", "QorGroupFX2Effect", std::nullopt, 400};
    const std::vector<Shot> shots{
        {kCompressor, false, "QorFX_Compressor", "compressor"}, {kGate, false, "noiseGate", "gate"},
        {kEffect, false, "QorFX_Flanger", "effect"},           {kEcho, false, "QorFX_Echo", "echo"},
        {kReverb, false, "QorFX_SpringReverb", "reverb"},      {chorus, true, "QorFX_AcousticChorus", "acoustic-chorus"},
        {acousticReverb, true, "QorFX_AcousticHall", "acoustic-reverb"}};
    for (const Shot& shot : shots) {
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID",
                               PlatformValue::integer(shot.acoustic ? kAcousticID : kElectricID));
        bridge().setReadAnswer(shot.slot.group, kAsset, PlatformValue::string(shot.model));
        bridge().setReadAnswer(shot.slot.group, kEnabled, PlatformValue::boolean(true));
        auto editor = makeEditor(shot.slot, shot.acoustic);
        // The view needs a layer before a background colour can be set on it.
        host->view()->setWantsLayer(true);
        host->view()->layer()->setBackgroundColor(shot.acoustic ? Color::rgb255(60, 44, 32) : Color::rgb255(196, 176, 150));
        settle();
        kit::saveScreenshot(*window, "slot-" + shot.name + "-on");
        engineSets(shot.slot.group, kEnabled, BoolParamValue{false});
        kit::saveScreenshot(*window, "slot-" + shot.name + "-off");
        if (editor->assetCatalogViewController) {
            // The slot was just switched off for its second picture, which disables the catalogue
            // button. It has to be on again for the click to open anything.
            engineSets(shot.slot.group, kEnabled, BoolParamValue{true});
            click(*editor->catalogButton.lock());
            advance(0.5);
            // The popover has a window of its own, so it is saved from there and would be absent
            // from a picture of the main window.
            if (auto* popover = editor->assetCatalogViewController->popover())
                kit::saveScreenshot(*popover->window(), "slot-" + shot.name + "-catalogue");
            // Closed before the next slot is set up, so that no popover stays behind over its
            // pictures.
            editor->dismissPopovers();
        }
        editor->unregisterAll();
        editor->viewPointer()->removeFromSuperview();
    }
}

}  // namespace
