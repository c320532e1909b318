/*
 * Exercises the MIDI learn views as a user would, by clicks in a real window, and through
 * announcements sent to the registry. A launcher is loaded from its nib, put in the host's view
 * and given a target; a press opens a popover whose buttons bind or unbind that target in the MIDI
 * manager. Launcher and popover then learn of the change from the registry and write their labels
 * on the main queue, so the tests pump that queue before reading text. State is shared through the
 * manager's tables, the registry and the list of shown popovers. The later tests feed messages
 * from a simulated controller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControllerSimulator.h"
#include "EngineInterfaceParamIDs.h"
#include "EventInjector.h"
#include "Layer.h"
#include "MidiAssignView.h"
#include "MidiAssignViewLauncher.h"
#include "MidiControlManager.h"
#include "MidiLearnScenes.h"
#include "MidiPlatform.h"
#include "PlatformUtils.h"
#include "Popover.h"
#include "RecordingContainer.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "UiRegistry.h"
#include "Window.h"
#include "TestPaths.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using Dictionary = PlatformValue::Dictionary;
using Mode = MidiAssignViewMode;

// The received label shows this whole text while no message usable for the target has come, so the
// comparisons break if the view's wording changes by a single character.
const char* const kPrompt = "Press Controller or send MIDI Message...";
// The group in the gain target and in the dictionaries meant for it. The two must be equal for a
// launcher to take an announcement as its own.
const std::string kGroup = "QorGroupAmp";

// The wrapped type matters as much as the value: the views accept an integer channel or controller
// number, while text("0") as a channel or a real 7 as a controller number leaves the label alone.
PlatformValue text(const std::string& value) { return PlatformValue::string(value); }
PlatformValue number(int64_t value) { return PlatformValue::integer(value); }

// A "midiAssignmentMade" dictionary; members given as null are left out.
Dictionary madeDictionary(std::optional<std::string> type, std::optional<std::string> group,
                          std::optional<std::string> param, PlatformValue channel,
                          PlatformValue cc, PlatformValue program = {},
                          PlatformValue preset = {}) {
    // An absent member gets no key at all, rather than a key with a null value. For a slot binding
    // such as type, "slot1", no parameter, channel 3 and controller 20 the result has exactly four
    // members, which is how a slot is told from a device-specific target in the same group.
    Dictionary members;
    if (type) members[IDs::midiAssignmentMade_TypeKey()] = text(*type);
    if (group) members[IDs::midiAssignmentMade_GroupIDKey()] = text(*group);
    if (param) members[IDs::midiAssignmentMade_ParamIDKey()] = text(*param);
    if (!channel.isNull()) members[IDs::midiAssignmentMade_ChannelKey()] = channel;
    if (!cc.isNull()) members[IDs::midiAssignmentMade_CCNumberKey()] = cc;
    if (!program.isNull()) members[IDs::midiAssignmentMade_ProgramChangeNumberKey()] = program;
    if (!preset.isNull()) members[IDs::midiAssignmentMade_DevicePresetIndexKey()] = preset;
    return members;
}

// Removals have their own set of keys and carry neither channel nor numbers, since the target
// alone says which binding went away.
Dictionary removedDictionary(std::optional<std::string> type, std::optional<std::string> group,
                             std::optional<std::string> param, PlatformValue preset = {}) {
    Dictionary members;
    if (type) members[IDs::midiAssignmentRemoved_TypeKey()] = text(*type);
    if (group) members[IDs::midiAssignmentRemoved_GroupIDKey()] = text(*group);
    if (param) members[IDs::midiAssignmentRemoved_ParamIDKey()] = text(*param);
    if (!preset.isNull()) members[IDs::midiAssignmentRemoved_DevicePresetIndexKey()] = preset;
    return members;
}

const std::string kAssetParamType = "midiAssignmentTypeAssetParam";
// Slot and device-specific bindings share this type. What separates them is the parameter ID:
// absent for a slot, present for a device-specific target.
const std::string kAssetType = "midiAssignmentTypeAsset";
const std::string kPresetType = "midiAssignmentTypeDevicePresetIndex";

// Gives each test a window of 400 x 300 at (400, 400), a host controller whose view holds the
// launchers, and the gain parameter as the usual target. The helpers differ in how much queued
// work they let finish: clickButton leaves it pending, clickAndFinish and press do not, so choose
// by whether a test must look at the state in between.
class MidiLearnTest : public ScreenHarness {
protected:
    void SetUp() override {
        // The catalogue has to be built before gain is looked up in it below, and the scenes
        // registered before a test loads a nib by name.
        buildCatalog(std::string(CATALOG_TESTDATA) + "/lookup.plist");
        midilearn::registerScenes(kit::UiRegistry::shared());
        window = kit::make<kit::Window>(kit::Rect{400, 400, 400, 300});
        host = kit::make<kit::ViewController>();
        window->setContentViewController(host);
        window->makeKeyAndOrderFront();
        // Relies on asset "a1" existing with gain as its first parameter. The assertion after it
        // catches a reordered test catalogue, which would otherwise bind another parameter under
        // the name the tests expect.
        gain = (*catalog().assetParamsForAssetEngineID("a1"))[0];
        ASSERT_EQ(gain->engineID, "gain");
    }

    void TearDown() override {
        // The order follows the work itself. Closing comes first, then the global queue is
        // drained, and the main queue is pumped last because global work such as an Assign posts
        // its closing step there. Pumping earlier would leave that step to run in the next test.
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        drainGlobalQueue();
        pump();
    }

    // A launcher from its nib, in the host's view at (100, 100), presenting from the host.
    std::shared_ptr<MidiAssignViewLauncher> addLauncher(
        const std::string& nib = "MidiAssignViewLauncher") {
        auto launcher =
            std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib(nib));
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded here and null is returned. Callers that dereference the result depend on the
        // nib being registered.
        EXPECT_TRUE(launcher);
        if (!launcher) return nullptr;
        launcher->controllerForPresenting = host;
        // Moves the launcher but keeps the size its nib gave it, for example 64 x 20 for the
        // default one, which then covers (100, 100) to (164, 120) in the host's view.
        launcher->setFrame({100, 100, launcher->frame().size.width, launcher->frame().size.height});
        // Joining the window is what registers the launcher and starts its refresh from the
        // manager's tables. The presenter is set before this, the target usually after it, so that
        // first refresh runs without a target.
        host->view()->addSubview(launcher);
        settle();
        return launcher;
    }

    // A launcher for the "gain" parameter of the test catalogue's asset "a1".
    std::shared_ptr<MidiAssignViewLauncher> gainLauncher() {
        auto launcher = addLauncher();
        if (launcher) targetGain(*launcher);
        return launcher;
    }

    void targetGain(MidiAssignViewLauncher& launcher) {
        // Mode and descriptor are separate fields and both are needed: a mode whose descriptor is
        // empty presents nothing. The last member, "Gain", is the title the popover shows.
        launcher.mode = Mode::assignModeAssetParam;
        launcher.dataAssignModeAssetParam = MidiAssignAssetParamTarget{kGroup, gain, "Gain"};
    }

    std::string label(const MidiAssignViewLauncher& launcher) const {
        return launcher.assignLabel.lock()->stringValue();
    }

    void press(MidiAssignViewLauncher& launcher) {
        // Converting to a null view gives window coordinates, which the injector expects. The
        // middle of a 64 x 20 launcher at (100, 100) is (132, 110) in the host's view. The label
        // covers the button there and passes the click on, so this also checks that redirection.
        const kit::Rect frame = launcher.convertRectToView(launcher.bounds(), nullptr);
        kit::EventInjector(*window).click({frame.midX(), frame.midY()});
        settle();
    }

    // Presses the launcher and answers the popover's view.
    std::shared_ptr<MidiAssignView> open(MidiAssignViewLauncher& launcher) {
        press(launcher);
        return shownView();
    }

    // The view of the popover shown last.
    std::shared_ptr<MidiAssignView> shownView() const {
        const auto shown = kit::Popover::shownPopovers();
        if (shown.empty()) return nullptr;
        // The popover's content is a plain view that wraps the MidiAssignView as its first
        // subview. Null comes back when no popover is shown or that subview has another type, so
        // tests assert on the result before using it.
        const auto& subviews = shown.back()->contentViewController()->view()->subviews();
        return subviews.empty() ? nullptr : std::dynamic_pointer_cast<MidiAssignView>(subviews[0]);
    }

    void clickButton(const std::weak_ptr<kit::Button>& button) {
        auto held = button.lock();
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(held);
        const kit::Rect frame = held->convertRectToView(held->bounds(), nullptr);
        // The click goes to the button's own window, since a popover lives in a window apart from
        // the host's. Nothing is pumped afterwards, which lets a test see the state between the
        // work on the global queue and the work on the main queue.
        kit::EventInjector(*held->window()).click({frame.midX(), frame.midY()});
    }

    // A click whose work on the global queue and then on the main queue has run.
    void clickAndFinish(const std::weak_ptr<kit::Button>& button) {
        clickButton(button);
        drainGlobalQueue();
        settle();
    }


    // Sends the value through the registry as the manager's announcements travel, not straight to
    // a view, so that registration is tested too. The answer is passed back because it tells
    // whether a container took the value: 8 with a popover registered for a learn notice,
    // something else with none.
    int64_t dispatch(const std::string& paramID, const ParamValue& value) {
        return registry()->dispatchParamValue(IDs::appSideExclusive(), paramID, value, false);
    }

    std::shared_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> host;
    std::shared_ptr<AssetParam> gain;
};

// ---- the launcher's label ----

TEST_F(MidiLearnTest, LauncherLabelFollowsOnlyItsOwnTargetsAnnouncements) {
    // `made` selects the announcement that is sent, and the dictionary must be built with the
    // matching helper, because made and removed use different keys.
    struct Row {
        const char* name;
        std::function<void(MidiAssignViewLauncher&)> target;
        bool made;
        Dictionary dictionary;
        std::string label;  // "unchanged" keeps the sentinel
    };
    const auto asset = [&](MidiAssignViewLauncher& l) { targetGain(l); };
    const auto slot = [](MidiAssignViewLauncher& l) {
        l.mode = Mode::assignModeSlotAsset;
        l.dataAssignModeSlotAsset = MidiAssignSlotAssetTarget{"slot1", "slotModel", "catFx", "Slot 1"};
    };
    const auto specific = [](MidiAssignViewLauncher& l) {
        l.mode = Mode::assignModeDeviceSpecific;
        l.dataAssignModeDeviceSpecific = MidiAssignDeviceSpecificTarget{"dev", "ampType", "Amp"};
    };
    const auto preset = [](MidiAssignViewLauncher& l) {
        l.mode = Mode::assignModeDevicePresetIndex;
        l.dataAssignModeDevicePresetIndex = MidiAssignDevicePresetIndexTarget{2, "Preset C"};
    };
    // Only the asset-parameter descriptor is cleared. Descriptors set by earlier rows stay on the
    // shared launcher, so these rows also show that the mode, not a leftover descriptor, decides
    // what the launcher reacts to.
    const auto none = [](MidiAssignViewLauncher& l) {
        l.mode = Mode::assignModeNone;
        l.dataAssignModeAssetParam = std::nullopt;
    };
    // Each target has a row that matches and neighbours that differ in one respect, so a loosened
    // comparison shows up by name. The channel must be present and an integer even though the
    // launcher's label shows only the number: channel 0 with controller 7 gives "cc: 7".
    const std::vector<Row> rows{
        // asset parameter
        {"asset: made", asset, true, madeDictionary(kAssetParamType, kGroup, "gain", number(0), number(7)), "cc: 7"},
        {"asset: removed", asset, false, removedDictionary(kAssetParamType, kGroup, "gain"), "Assign"},
        {"asset: another parameter", asset, true, madeDictionary(kAssetParamType, kGroup, "bass", number(0), number(7)), "unchanged"},
        {"asset: the type of a device-specific binding", asset, true, madeDictionary(kAssetType, kGroup, "gain", number(0), number(7)), "unchanged"},
        {"asset: no channel", asset, true, madeDictionary(kAssetParamType, kGroup, "gain", {}, number(7)), "unchanged"},
        {"asset: a channel that is no integer", asset, true, madeDictionary(kAssetParamType, kGroup, "gain", text("0"), number(7)), "unchanged"},
        {"asset: a real controller number", asset, true, madeDictionary(kAssetParamType, kGroup, "gain", number(0), PlatformValue::real(7)), "unchanged"},
        {"asset: no type", asset, true, madeDictionary(std::nullopt, kGroup, "gain", number(0), number(7)), "unchanged"},
        {"asset: an empty dictionary", asset, true, {}, "unchanged"},
        {"asset: removal of the wrong type", asset, false, removedDictionary(kAssetType, kGroup, "gain"), "unchanged"},
        // slot asset
        {"slot: made", slot, true, madeDictionary(kAssetType, "slot1", std::nullopt, number(3), number(20)), "cc: 20"},
        {"slot: made for the same group with a parameter", slot, true, madeDictionary(kAssetType, "slot1", "ampType", number(3), number(20)), "unchanged"},
        {"slot: removed", slot, false, removedDictionary(kAssetType, "slot1", std::nullopt), "Assign"},
        {"slot: removed for the same group with a parameter", slot, false, removedDictionary(kAssetType, "slot1", "ampType"), "unchanged"},
        {"slot: another group", slot, true, madeDictionary(kAssetType, "slot2", std::nullopt, number(3), number(20)), "unchanged"},
        // device-specific
        {"specific: made", specific, true, madeDictionary(kAssetType, "dev", "ampType", number(1), number(9)), "cc: 9"},
        {"specific: the asset-parameter type", specific, true, madeDictionary(kAssetParamType, "dev", "ampType", number(1), number(9)), "unchanged"},
        {"specific: the same group without a parameter", specific, true, madeDictionary(kAssetType, "dev", std::nullopt, number(1), number(9)), "unchanged"},
        {"specific: removed", specific, false, removedDictionary(kAssetType, "dev", "ampType"), "Assign"},
        // device preset
        {"preset: by program", preset, true, madeDictionary(kPresetType, std::nullopt, std::nullopt, number(0), {}, number(3), number(2)), "pgm: 3"},
        {"preset: both numbers show the controller", preset, true, madeDictionary(kPresetType, std::nullopt, std::nullopt, number(0), number(11), number(3), number(2)), "cc: 11"},
        {"preset: neither number", preset, true, madeDictionary(kPresetType, std::nullopt, std::nullopt, number(0), {}, {}, number(2)), "unchanged"},
        {"preset: another index", preset, true, madeDictionary(kPresetType, std::nullopt, std::nullopt, number(0), {}, number(3), number(1)), "unchanged"},
        {"preset: no channel", preset, true, madeDictionary(kPresetType, std::nullopt, std::nullopt, {}, {}, number(3), number(2)), "unchanged"},
        {"preset: removed", preset, false, removedDictionary(kPresetType, std::nullopt, std::nullopt, number(2)), "Assign"},
        // no target
        {"none: made", none, true, madeDictionary(kAssetParamType, kGroup, "gain", number(0), number(7)), "unchanged"},
        {"none: removed", none, false, removedDictionary(kAssetParamType, kGroup, "gain"), "unchanged"},
    };
    auto launcher = addLauncher();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.target(*launcher);
        // The sentinel is written anew for each row. Without it a label left by the row before,
        // such as "cc: 7", could pass for the result of this one.
        launcher->assignLabel.lock()->setStringValue("unchanged");
        // The answer is 8 for ignored dictionaries as well, so it says only that the value had the
        // right type. Whether the launcher acted on it can be seen from the label alone.
        EXPECT_EQ(dispatch(row.made ? IDs::midiAssignmentMade() : IDs::midiAssignmentRemoved(),
                           DictionaryParamValue{row.dictionary}),
                  8);
        EXPECT_EQ(label(*launcher), "unchanged") << "label work waits for the main queue";
        pump();
        EXPECT_EQ(label(*launcher), row.label);
    }
}

TEST_F(MidiLearnTest, LauncherSetAnswersEightForEverythingButANonDictionary) {
    auto launcher = gainLauncher();
    captureStandardOutput();
    // A wrong value type is answered with 5 only when both the group and the parameter are ones
    // the launcher handles. The next calls pass a Bool under another group and under another
    // parameter; both get 8 and print nothing, so the output has two lines, one for each 5.
    EXPECT_EQ(launcher->set(IDs::midiAssignmentMade(), IDs::appSideExclusive(), BoolParamValue{true}, false), 5);
    EXPECT_EQ(launcher->set(IDs::midiAssignmentRemoved(), IDs::appSideExclusive(), IntegerParamValue{1}, false), 5);
    EXPECT_EQ(launcher->set(IDs::midiAssignmentMade(), "QorGroupAmp", BoolParamValue{true}, false), 8);
    EXPECT_EQ(launcher->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), BoolParamValue{true}, false), 8);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!MidiAssignViewLauncher.set: value type is not expected type Dictionary!!!\n"
              "!!!MidiAssignViewLauncher.set: value type is not expected type Dictionary!!!\n");
}

// ---- the launcher's registration ----

TEST_F(MidiLearnTest, LauncherInAndOutOfItsWindowStaysRegisteredOncePerPair) {
    auto launcher = gainLauncher();
    EXPECT_TRUE(launcher->isRegistered());
    captureStandardOutput();
    for (int trip = 0; trip < 3; ++trip) {
        // Three trips cover no binding, a binding made while away and a binding removed while
        // away. Registration must end with the removal and return with the arrival, both without
        // pumping.
        launcher->removeFromSuperview();
        EXPECT_FALSE(launcher->isRegistered());
        // Bound while out of the window: the announcement does not reach it, the arrival's
        // refresh from the manager's tables does.
        if (trip == 1) midiManager().assignAssetParam(7, 0, kGroup, gain);
        if (trip == 2) midiManager().removeAssetParamAssignment(kGroup, "gain");
        // Runs the main-queue work caused by the change before the sentinel is written. The text
        // read after the arrival can then come only from the arrival's own refresh.
        pump();
        launcher->assignLabel.lock()->setStringValue("stale");
        host->view()->addSubview(launcher);
        EXPECT_TRUE(launcher->isRegistered());
        pump();
        EXPECT_EQ(label(*launcher), trip == 1 ? "cc: 7" : "Assign");
    }
    EXPECT_EQ(launcher->paramDefs().size(), 2u);
    EXPECT_EQ(capturedStandardOutput().find("Logic Error"), std::string::npos);

    // Exactly one registration per pair: the first removal is silent, the second reports.
    captureStandardOutput();
    for (const auto& def : launcher->paramDefs())
        registry()->unregisterContainerInGroup(def.groupID, def.paramID, launcher->uuid());
    EXPECT_EQ(capturedStandardOutput().find("Logic Error"), std::string::npos);
    captureStandardOutput();
    for (const auto& def : launcher->paramDefs())
        registry()->unregisterContainerInGroup(def.groupID, def.paramID, launcher->uuid());
    const std::string second = capturedStandardOutput();
    // The second search starts one character past the first hit, so a single report cannot satisfy
    // both checks. Two are needed, one for each pair.
    EXPECT_NE(second.find("Logic Error"), std::string::npos);
    EXPECT_NE(second.find("Logic Error", second.find("Logic Error") + 1), std::string::npos);
}

// ---- presenting ----

TEST_F(MidiLearnTest, PressPresentsAConfiguredPopoverBesideTheLauncher) {
    auto launcher = gainLauncher();
    press(*launcher);

    const auto shown = kit::Popover::shownPopovers();
    ASSERT_EQ(shown.size(), 1u);
    const auto& popover = *shown[0];
    EXPECT_EQ(popover.behavior(), kit::PopoverBehavior::transient);
    EXPECT_EQ(popover.preferredEdge(), kit::RectEdge::minX);
    EXPECT_EQ(popover.presentingViewController(), host.get());
    EXPECT_EQ(popover.window()->frame().size, (kit::Size{260, 174}));
    const kit::Rect launcherOnScreen = launcher->convertRectToView(launcher->bounds(), nullptr);
    // The anchor is in screen coordinates: the launcher's rectangle within the window, moved by
    // the window's origin of (400, 400). With the preferred edge minX the popover opens to the
    // left, so its right edge meets the anchor's left edge.
    EXPECT_EQ(popover.anchorRect(), (kit::Rect{400 + launcherOnScreen.origin.x,
                                               400 + launcherOnScreen.origin.y,
                                               launcherOnScreen.size.width,
                                               launcherOnScreen.size.height}));
    EXPECT_EQ(popover.window()->frame().maxX(), popover.anchorRect().minX());

    auto view = shownView();
    ASSERT_TRUE(view);
    // View and launcher both refer to the popover's content controller, not to the host. Assign
    // closes the popover through the former, a host through the latter.
    EXPECT_EQ(view->thePresentingViewController.lock().get(), popover.contentViewController());
    EXPECT_EQ(launcher->midiAssignViewParentController.lock().get(), popover.contentViewController());
    EXPECT_EQ(view->mode(), Mode::assignModeAssetParam);
    EXPECT_EQ(view->targets().dataAssignModeAssetParam->assetParam, gain);
    ASSERT_TRUE(view->layer());
    EXPECT_EQ(view->layer()->backgroundColor(), kit::Color::rgb255(45, 34, 26));
    EXPECT_EQ(view->frame().size, (kit::Size{260, 174}));
    EXPECT_TRUE(view->isRegistered());
    EXPECT_EQ(view->targetParamName.lock()->stringValue(), "Gain");
    const auto assign = view->assignButton.lock();
    EXPECT_EQ(assign->attributedTitle().color, kit::Color::rgb255(248, 227, 199));
    EXPECT_EQ(assign->attributedTitle().alignment, kit::TextAlignment::left);
    EXPECT_EQ(assign->attributedAlternateTitle()->color, kit::Color::rgb255(0, 255, 0));
    EXPECT_EQ(view->removeButton.lock()->attributedTitle().string, "Unassign");

    // Another press presents another popover and leaves the first open (a click in the host's
    // window would close the first as any click outside it does).
    launcher->presentMidiAssignView();
    pump();
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 2u);
    // The launcher remembers only the popover it presented last. Dismissing through it therefore
    // closes the second one and leaves the first, which is why one is still shown at the end.
    EXPECT_EQ(launcher->midiAssignViewParentController.lock().get(),
              kit::Popover::shownPopovers().back()->contentViewController());
    // The host closes the popover through the launcher.
    launcher->midiAssignViewParentController.lock()->dismissController(nullptr);
    pump();
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 1u);
}

TEST_F(MidiLearnTest, PressShowsNothingWithoutATargetOrAPresenter) {
    struct Row {
        const char* name;
        std::function<void(MidiAssignViewLauncher&)> setup;
    };
    const std::vector<Row> rows{
        {"mode none", [](MidiAssignViewLauncher&) {}},
        {"mode without its descriptor",
         [](MidiAssignViewLauncher& l) { l.mode = Mode::assignModeSlotAsset; }},
        {"no presenting controller",
         [&](MidiAssignViewLauncher& l) {
             targetGain(l);
             l.controllerForPresenting.reset();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto launcher = addLauncher();
        row.setup(*launcher);
        press(*launcher);
        EXPECT_TRUE(kit::Popover::shownPopovers().empty());
        // No popover stays registered: the learn notices reach nobody.
        EXPECT_NE(dispatch(IDs::midiContinuousControllerAvailableForAssignment(), DictionaryParamValue{}), 8);
        // Each row loads a launcher at the same place. The old one has to go, or it would lie
        // under the next row's launcher and stay registered.
        launcher->removeFromSuperview();
    }
}

TEST_F(MidiLearnTest, PopoverConfiguresOnlyOnceItHasASuperview) {
    auto view = std::dynamic_pointer_cast<MidiAssignView>(PlatformUtils::loadViewFromNib("MidiAssignView"));
    ASSERT_TRUE(view);
    for (const auto& outlet : {view->currentAssignmentLabel, view->lastReceivedLabel, view->targetParamName})
        EXPECT_TRUE(outlet.lock());
    EXPECT_TRUE(view->assignButton.lock() && view->removeButton.lock());
    EXPECT_EQ(view->mode(), Mode::assignModeNone);

    // Setting a descriptor changes mode and title at once, but labels and registration wait until
    // the view has a superview, as the view may still be on its way into its popover.
    view->setDataAssignModeDeviceSpecific(MidiAssignDeviceSpecificTarget{"dev", "ampType", "Amp Type"});
    EXPECT_EQ(view->mode(), Mode::assignModeDeviceSpecific);
    EXPECT_EQ(view->currentTitle(), "Amp Type");
    EXPECT_TRUE(view->isAwaitingConfiguration());
    EXPECT_FALSE(view->isRegistered());
    EXPECT_EQ(view->targetParamName.lock()->stringValue(), "");

    auto container = kit::make<kit::View>(kit::Rect{0, 0, 260, 174});
    // No pump follows: configuration happens within addSubview when it is called on the main
    // thread.
    container->addSubview(view);
    EXPECT_FALSE(view->isAwaitingConfiguration());
    EXPECT_TRUE(view->isRegistered());
    EXPECT_EQ(view->targetParamName.lock()->stringValue(), "Amp Type");
    EXPECT_EQ(view->paramDefs().size(), 5u);

    // With a superview, a new descriptor configures at once: registered afresh, not twice.
    captureStandardOutput();
    view->setDataAssignModeDevicePresetIndex(MidiAssignDevicePresetIndexTarget{1, "Preset B"});
    EXPECT_EQ(view->targetParamName.lock()->stringValue(), "Preset B");
    EXPECT_EQ(view->paramDefs().size(), 5u);
    EXPECT_EQ(capturedStandardOutput(), "");

    // Set on another thread, the descriptor takes effect on the main queue.
    std::thread([&] {
        view->setDataAssignModeSlotAsset(MidiAssignSlotAssetTarget{"slot1", "m", "catFx", "Slot 1"});
    }).join();
    // The thread has been joined, yet the mode is still the preset one. That shows the setter only
    // queued its work, and the change becomes visible after the pump.
    EXPECT_EQ(view->mode(), Mode::assignModeDevicePresetIndex);
    pump();
    EXPECT_EQ(view->mode(), Mode::assignModeSlotAsset);
    EXPECT_EQ(view->targetParamName.lock()->stringValue(), "Slot 1");
    // This view was never in a popover, so the closing in TearDown does not take it out of the
    // registry. It has to be done by hand.
    view->unregisterFromParamValueServer();
}

// ---- the popover's refresh ----

TEST_F(MidiLearnTest, PopoverShowsTheLastReceivedMessageInLearnMode) {
    struct Row {
        const char* name;
        bool learnMode;
        std::optional<MidiControllerAddress> controller;
        std::optional<MidiProgramChangeAddress> program;
        bool presetTarget;
        std::string received;  // "unchanged" keeps the sentinel
        double assignAlpha;
    };
    // Channels are stored from 0 and shown from 1, so {15, 127} reads "ch: 16 cc: 127" while the
    // controller number is shown as it is. Assign is at full alpha only when something can be
    // bound. A program change counts for a preset target alone, and a controller wins when both
    // have come.
    const std::vector<Row> rows{
        {"a controller on channel 0", true, MidiControllerAddress{0, 7}, {}, false, "ch: 1 cc: 7", 1.0},
        {"channel 15", true, MidiControllerAddress{15, 127}, {}, false, "ch: 16 cc: 127", 1.0},
        {"nothing received", true, {}, {}, false, kPrompt, 0.4},
        {"a program change for a parameter", true, {}, MidiProgramChangeAddress{0, 3}, false, kPrompt, 0.4},
        {"a program change for a preset", true, {}, MidiProgramChangeAddress{0, 3}, true, "ch: 1 pgm: 3", 1.0},
        {"both for a preset: the controller", true, MidiControllerAddress{2, 7}, MidiProgramChangeAddress{0, 3}, true, "ch: 3 cc: 7", 1.0},
        {"outside learn mode", false, MidiControllerAddress{0, 7}, {}, false, "unchanged", 0.5},
    };
    auto launcher = addLauncher();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.presetTarget) {
            launcher->mode = Mode::assignModeDevicePresetIndex;
            launcher->dataAssignModeDevicePresetIndex = MidiAssignDevicePresetIndexTarget{0, "Preset A"};
        } else {
            targetGain(*launcher);
        }
        // Mode and last messages are set before the popover opens, because it reads them as it
        // configures. Both setters run in each row, with an empty value where the row has none,
        // which clears what an earlier row left.
        midiManager().isInMidiAssignmentMode = row.learnMode;
        midiManager().setLastMidiControllerReceived(row.controller);
        midiManager().setLastMidiProgramChangeReceived(row.program);
        auto view = open(*launcher);
        ASSERT_TRUE(view);
        if (!row.learnMode) {
            // The sentinels go in after opening, since configuring writes the label itself. 0.5 is
            // neither of the alphas the view uses, 1.0 and 0.4, so a refresh outside learn mode
            // that touched the button would be noticed.
            view->lastReceivedLabel.lock()->setStringValue("unchanged");
            view->assignButton.lock()->setAlpha(0.5);
            EXPECT_EQ(dispatch(IDs::midiAssignModeActive(), BoolParamValue{false}), 0);
            pump();
        }
        EXPECT_EQ(view->lastReceivedLabel.lock()->stringValue(), row.received);
        EXPECT_DOUBLE_EQ(view->assignButton.lock()->alpha(), row.assignAlpha);
        // An open popover would take the next row's press as an outside click and close, and no
        // new one would appear.
        kit::Popover::shownPopovers().back()->close();
        pump();
    }
}

TEST_F(MidiLearnTest, PopoverSetAnswersAsTheLearnVocabularyAsks) {
    auto launcher = gainLauncher();
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    captureStandardOutput();
    const std::string& group = IDs::appSideExclusive();
    // The mode notice is answered with 0, while the learn notices answer 8 for a dictionary, even
    // an empty one, and 5 for another type. Under a foreign group the same mode notice gets 8, as
    // does a parameter the view does not handle.
    EXPECT_EQ(view->set(IDs::midiAssignModeActive(), group, BoolParamValue{true}, false), 0);
    EXPECT_EQ(view->set(IDs::midiContinuousControllerAvailableForAssignment(), group, DictionaryParamValue{}, false), 8);
    EXPECT_EQ(view->set(IDs::midiProgramChangeAvailableForAssignment(), group, DictionaryParamValue{}, false), 8);
    EXPECT_EQ(view->set(IDs::midiAssignmentMade(), group, DictionaryParamValue{}, false), 8);
    EXPECT_EQ(view->set(IDs::midiAssignmentRemoved(), group, StringParamValue{"x"}, false), 5);
    EXPECT_EQ(view->set(IDs::midiAssignModeActive(), kGroup, BoolParamValue{true}, false), 8);
    EXPECT_EQ(view->set(IDs::midiAssignModeAvailable(), group, BoolParamValue{true}, false), 8);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!MidiAssignView.set: value type is not expected type Dictionary!!!\n");
}

TEST_F(MidiLearnTest, PopoverShowsTheCurrentBindingFromTablesAndAnnouncements) {
    midiManager().isInMidiAssignmentMode = true;
    // Bound before launcher and popover exist, so the text below can only come from the manager's
    // tables. Program 4 on channel 1 for preset index 3 is shown as "ch: 2 pgm: 4".
    midiManager().assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{4}, 1, 3);
    auto launcher = addLauncher();
    launcher->mode = Mode::assignModeDevicePresetIndex;
    launcher->dataAssignModeDevicePresetIndex = MidiAssignDevicePresetIndexTarget{3, "Preset D"};
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    const auto current = [&] { return view->currentAssignmentLabel.lock()->stringValue(); };
    EXPECT_EQ(current(), "ch: 2 pgm: 4");
    EXPECT_TRUE(view->hasAssignment());
    EXPECT_DOUBLE_EQ(view->removeButton.lock()->alpha(), 1.0);

    // The popover reads no type key: any dictionary with its index and numbers counts.
    dispatch(IDs::midiAssignmentMade(),
             DictionaryParamValue{madeDictionary(std::nullopt, std::nullopt, std::nullopt, number(0), number(12), {}, number(3))});
    pump();
    EXPECT_EQ(current(), "ch: 1 cc: 12");
    // Index 2 is not the popover's index 3, so the text must stay. The next removal carries index
    // 3 and clears it, even under the type of an asset parameter.
    dispatch(IDs::midiAssignmentRemoved(),
             DictionaryParamValue{removedDictionary(std::nullopt, std::nullopt, std::nullopt, number(2))});
    pump();
    EXPECT_EQ(current(), "ch: 1 cc: 12");
    dispatch(IDs::midiAssignmentRemoved(),
             DictionaryParamValue{removedDictionary(kAssetParamType, std::nullopt, std::nullopt, number(3))});
    pump();
    EXPECT_EQ(current(), "");
    EXPECT_FALSE(view->hasAssignment());
    EXPECT_DOUBLE_EQ(view->removeButton.lock()->alpha(), 0.4);
}

// ---- Assign and Unassign ----

TEST_F(MidiLearnTest, AssignBindsOnTheGlobalQueueAndClosesThePopover) {
    // The recorder listens to bindings made, not to removals, so its count rises once per
    // successful Assign and is unaffected by Unassign.
    auto recorder = std::make_shared<RecordingContainer>(
        "recorder", std::vector<ParamValueContainerDelegate::ParamDef>{
                        {IDs::appSideExclusive(), IDs::midiAssignmentMade()}});
    registry()->registerContainer(recorder);
    auto launcher = gainLauncher();
    midiManager().isInMidiAssignmentMode = true;

    // Nothing received: Assign does nothing and the popover stays.
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    clickAndFinish(view->assignButton);
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 1u);
    EXPECT_EQ(recorder->setCount(), 0u);

    midiManager().setLastMidiControllerReceived(MidiControllerAddress{0, 7});
    // The dictionary is empty on purpose: the notice only says that something arrived, and the
    // popover reads the address from the manager. The last message must therefore be stored before
    // the notice is sent.
    dispatch(IDs::midiContinuousControllerAvailableForAssignment(), DictionaryParamValue{});
    pump();
    EXPECT_EQ(view->lastReceivedLabel.lock()->stringValue(), "ch: 1 cc: 7");
    // The click is split into its stages. After the global queue is drained the binding work is
    // done but the popover is still up; only the main queue closes it.
    clickButton(view->assignButton);
    drainGlobalQueue();
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 1u) << "dismissed on the main queue";
    settle();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(midiManager().currentAssetParamAssignment(kGroup, "gain"), (MidiControllerAddress{0, 7}));
    EXPECT_EQ(label(*launcher), "cc: 7");
    ASSERT_EQ(recorder->setCount(), 1u);
    // The announcement reaches containers on the thread that made the binding, not on the main
    // thread, so a container's set() must cope with being called there.
    EXPECT_NE(recorder->calls().back().thread, std::this_thread::get_id());

    // Unassign: without a binding nothing; with one the label empties only when the removal is
    // announced, and the popover stays open.
    view = open(*launcher);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->currentAssignmentLabel.lock()->stringValue(), "ch: 1 cc: 7");
    clickButton(view->removeButton);
    drainGlobalQueue();
    // The table loses the binding on the global queue at once, while the label keeps the old text
    // until the removal is handled on the main queue.
    EXPECT_FALSE(midiManager().currentAssetParamAssignment(kGroup, "gain"));
    EXPECT_EQ(view->currentAssignmentLabel.lock()->stringValue(), "ch: 1 cc: 7");
    settle();
    EXPECT_EQ(view->currentAssignmentLabel.lock()->stringValue(), "");
    EXPECT_EQ(label(*launcher), "Assign");
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 1u);

    const auto madeBefore = recorder->setCount();
    captureStandardOutput();
    clickAndFinish(view->removeButton);
    EXPECT_EQ(capturedStandardOutput(), "");
    EXPECT_EQ(recorder->setCount(), madeBefore);

    // A cleared descriptor: mode none, nothing bound, yet Assign still closes the popover.
    view->setDataAssignModeAssetParam(std::nullopt);
    EXPECT_EQ(view->mode(), Mode::assignModeNone);
    // With the descriptor cleared, an announcement that fitted the former gain target must no
    // longer fill the label.
    dispatch(IDs::midiAssignmentMade(),
             DictionaryParamValue{madeDictionary(kAssetParamType, kGroup, "gain", number(0), number(9))});
    pump();
    EXPECT_EQ(view->currentAssignmentLabel.lock()->stringValue(), "");
    clickAndFinish(view->assignButton);
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_FALSE(midiManager().currentAssetParamAssignment(kGroup, "gain"));
}

TEST_F(MidiLearnTest, AssignOfADevicePresetTakesTheProgramChangeWhenNoControllerCame) {
    auto launcher = addLauncher("MidiAssignViewLauncherDevicePresetSelector");
    launcher->mode = Mode::assignModeDevicePresetIndex;
    launcher->dataAssignModeDevicePresetIndex = MidiAssignDevicePresetIndexTarget{4, "Preset E"};
    midiManager().isInMidiAssignmentMode = true;
    midiManager().setLastMidiProgramChangeReceived(MidiProgramChangeAddress{2, 9});
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    clickAndFinish(view->assignButton);
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    // Channel 2 and program 9 with no controller number. The launcher shows the program without a
    // channel, as "pgm: 9".
    EXPECT_EQ(midiManager().currentDevicePresetIndexAssignment(4),
              (DevicePresetAssignment{2, 9, std::nullopt}));
    EXPECT_EQ(label(*launcher), "pgm: 9");
}

// ---- closing ----

TEST_F(MidiLearnTest, AnOutsideClickClosesThePopoverWhichLeavesTheRegistry) {
    auto launcher = gainLauncher();
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    // The answer 8 shows that the popover is registered while open, which gives the check after
    // closing its meaning.
    EXPECT_EQ(dispatch(IDs::midiContinuousControllerAvailableForAssignment(), DictionaryParamValue{}), 8);

    captureStandardOutput();
    // The point is inside the 400 x 300 host window but clear of the launcher, so the click closes
    // the popover without opening another.
    kit::EventInjector(*window).click({350, 250});
    settle();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_FALSE(view->isRegistered());
    EXPECT_EQ(capturedStandardOutput(), "");
    // None of its five pairs holds it any more: removing it again is reported each time.
    captureStandardOutput();
    // The view still lists its pairs after leaving the registry, so they can be used to ask for
    // each removal a second time.
    for (const auto& def : view->paramDefs())
        registry()->unregisterContainerInGroup(def.groupID, def.paramID, view->uuid());
    const std::string lines = capturedStandardOutput();
    size_t reports = 0;
    for (size_t at = lines.find("Logic Error"); at != std::string::npos; at = lines.find("Logic Error", at + 1))
        ++reports;
    EXPECT_EQ(reports, 5u);
    // Leaving learn mode never closes an open popover.
    press(*launcher);
    midiManager().isInMidiAssignmentMode = false;
    dispatch(IDs::midiAssignModeActive(), BoolParamValue{false});
    settle();
    EXPECT_EQ(kit::Popover::shownPopovers().size(), 1u);
}

// ---- end to end with a simulated controller ----

class MidiLearnControllerTest : public MidiLearnTest {
protected:
    void SetUp() override {
        MidiLearnTest::SetUp();
        // Called for its effect only: the manager should be there before the pedal is plugged in,
        // and the run loop is then turned once so that the arrival can be handled before the
        // assertion looks for the device.
        midiManager();
        pedal = sim.plug("Pedal");
        MIDIRunLoopRunOnce();
        ASSERT_TRUE(midiManager().hasOnlineDevice("Pedal"));
    }

    // Waits until the controller's messages were handled and their main-queue work ran.
    void deliver(const std::function<void()>& send) {
        // The waits follow the path of a message: out of the simulator, through the manager's MIDI
        // queue, and then on to the labels by way of the main queue.
        send();
        ASSERT_TRUE(sim.waitUntilIdle());
        midiManager().concurrentMidiQueue().sync([] {});
        settle();
    }

    // Uses the same MIDI service as the shared environment, so that a device plugged in here is
    // one the manager can see.
    ControllerSimulator sim{shared().midiService()};
    ControllerSimulator::Device pedal;
};

TEST_F(MidiLearnControllerTest, LearnedControllerMovesTheBoundParameter) {
    auto launcher = gainLauncher();
    midiManager().isInMidiAssignmentMode = true;
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->lastReceivedLabel.lock()->stringValue(), kPrompt);

    deliver([&] { sim.sendControlChange(pedal, 0, 7, 64); });
    EXPECT_EQ(view->lastReceivedLabel.lock()->stringValue(), "ch: 1 cc: 7");
    EXPECT_DOUBLE_EQ(view->assignButton.lock()->alpha(), 1.0);
    clickAndFinish(view->assignButton);
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
    EXPECT_EQ(label(*launcher), "cc: 7");

    // In learn mode a message is offered for assignment; outside it the same message moves the
    // bound parameter. The bridge is cleared first so that the one write counted below belongs to
    // this message. Controller value 127, the top of the MIDI range, arrives as 1.0.
    midiManager().isInMidiAssignmentMode = false;
    bridge().clear();
    deliver([&] { sim.sendControlChange(pedal, 0, 7, 127); });
    const auto writes = bridge().writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].operation, "setFloatValue");
    EXPECT_EQ(writes[0].groupID, kGroup);
    EXPECT_EQ(writes[0].paramID, "gain");
    EXPECT_DOUBLE_EQ(writes[0].value.doubleValue(), 1.0);
}

TEST_F(MidiLearnControllerTest, ControllerKeepsSendingWhileThePopoverAssignsAndRemoves) {
    auto launcher = gainLauncher();
    midiManager().isInMidiAssignmentMode = true;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // Channels run over 0 to 2, controllers over 7 to 11 and values over 0 to 127; i = 7 sends
        // channel 1, controller 9, value 7. Which address a round binds depends on timing, so the
        // test never expects a particular one. The bound on i ends the flood even if stop is set
        // late.
        for (int i = 0; !stop && i < 50000; ++i) {
            sim.sendControlChange(pedal, i % 3, 7 + i % 5, i % 128);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto view = open(*launcher);
        ASSERT_TRUE(view);
        // Even rounds assign, which closes the popover by itself. Odd rounds remove, which leaves
        // it open, so it is closed here while the removal may still be under way.
        if (round % 2 == 0) {
            clickButton(view->assignButton);
        } else {
            clickButton(view->removeButton);
            kit::Popover::shownPopovers().back()->close();
        }
        drainGlobalQueue();
        midiManager().concurrentMidiQueue().sync([] {});
        settle();
        // An assignment still queued behind the flood leaves its popover up; a press on the
        // launcher would then only close it (a transient popover takes the outside press), so
        // the round closes what is left, as the user's next click would.
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        settle();
    }
    // The sender is stopped and joined before the waits; otherwise new messages could arrive after
    // them and the comparison would look at a moving state.
    stop = true;
    sender.join();
    ASSERT_TRUE(sim.waitUntilIdle());
    midiManager().concurrentMidiQueue().sync([] {});
    settle();
    // The label agrees with the tables once everything has arrived.
    const auto binding = midiManager().currentAssetParamAssignment(kGroup, "gain");
    // The final binding may be any of those sent, or none, so the expected text is built from the
    // table: "cc: " and the number, or "Assign" when nothing is bound.
    EXPECT_EQ(label(*launcher), binding ? "cc: " + std::to_string(binding->cCNumber) : "Assign");
}

// ---- pictures ----

TEST_F(MidiLearnTest, PopoverPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    auto launcher = gainLauncher();
    midiManager().isInMidiAssignmentMode = true;
    auto view = open(*launcher);
    ASSERT_TRUE(view);
    kit::Window& popoverWindow = *view->window();
    pump();
    const auto image = kit::renderWindow(popoverWindow);
    // The sample has to hit bare background: 130 is the middle of the width, and counted from the
    // top 100 lies between the current binding's line, which ends at 98, and the buttons, which
    // begin at 122.
    EXPECT_TRUE(image.isNear(130, 100, kit::Color::rgb255(45, 34, 26)));
    kit::saveScreenshot(popoverWindow, "prompt");

    midiManager().setLastMidiControllerReceived(MidiControllerAddress{0, 7});
    dispatch(IDs::midiContinuousControllerAvailableForAssignment(), DictionaryParamValue{});
    pump();
    kit::saveScreenshot(popoverWindow, "received");

    // The manager takes the controller first and the channel second, the reverse of
    // MidiControllerAddress{0, 7}. Popover and launcher both follow the announcement, so the last
    // two pictures show the same binding.
    midiManager().assignAssetParam(7, 0, kGroup, gain);
    pump();
    EXPECT_EQ(view->currentAssignmentLabel.lock()->stringValue(), "ch: 1 cc: 7");
    kit::saveScreenshot(popoverWindow, "assigned");
    kit::saveScreenshot(*window, "launcher");
}

}  // namespace
