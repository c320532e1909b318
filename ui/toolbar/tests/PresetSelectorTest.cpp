// The preset slot buttons: the selection display over connection, preset source and slot; the
// clicks with their question and failure; the MIDI-assign launchers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ToolbarTestSupport.h"

namespace {

// Drives the five preset slot buttons of a shown toolbar against a scripted engine and checks what
// the user sees and what gets written back. A test first scripts the values the selector reads,
// then pushes a change or clicks. It then reads the result from label colours, button states,
// alerts, the bridge's recorded writes or standard output. Scripting a value alone does not
// refresh the display, so the values must be in place before the push. Fades run on a clock that
// the tests advance by hand.
class PresetSelector : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        bar = showToolbar();
        selector = bar->devicePresetSelector;
        // A fatal failure here makes GoogleTest skip the test body, so no test dereferences a null
        // selector.
        ASSERT_TRUE(selector);
    }
    // Scripts the answer before pushing the change, so a refresh that reads the connection state
    // back finds the same value as the push carried.
    void connect(bool connected) {
        answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(connected));
        pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{connected});
    }
    // The slot whose label is in the highlight colour, or -1; -2 when several are.
    int highlighted() {
        int found = -1;
        for (int slot = 0; slot < 5; ++slot) {
            if (selector->presetLabels[slot].lock()->textColor() != selector->textColorOn) continue;
            // The first match stores its slot and a further one turns the result into -2, which no
            // later slot can undo: labels 1 and 3 lit give -1, 1, -2.
            found = found == -1 ? slot : -2;
        }
        return found;
    }
    // The slots asked for, in the order the bridge recorded them. Both group and parameter must
    // match, so other writes do not disturb the comparisons; an empty result means that no load
    // was sent.
    std::vector<int64_t> loads() {
        std::vector<int64_t> slots;
        for (const auto& call : bridge().writes())
            if (call.groupID == "systemState" && call.paramID == "currentDevicePresetIndex")
                slots.push_back(call.value.integerValue());
        return slots;
    }
    // Loads are written from another thread, so the global queue is drained before the caller
    // looks at loads(). The pump comes last to run what that work left for the main queue, such as
    // a failure alert.
    void click(int slot) {
        selector->presetButtons[slot].lock()->performClick();
        drainGlobalQueue();
        pump();
    }
    std::shared_ptr<ScriptedToolbar> bar;
    std::shared_ptr<QorPresetSelectorViewController> selector;
};

TEST_F(PresetSelector, SelectionFollowsConnectionSourceAndSlot) {
    struct Row {
        bool connected;
        int64_t source;
        int64_t slot;
        double alpha;
        bool enabled;
        int highlighted;
    };
    // A slot is highlighted only when connected with source 0: source 0 with slot 4 lights label
    // 4, while source 3 with slot 2 lights none. Slot -1 also lights none but leaves the buttons
    // enabled; only the disconnected row dims the view to 0.4 and disables them.
    const Row rows[] = {
        {true, 0, 1, 1.0, true, 1},  {true, 0, 4, 1.0, true, 4},   {true, 0, -1, 1.0, true, -1},
        {true, 3, 2, 1.0, true, -1}, {true, 1, 2, 1.0, true, -1},  {true, 2, 0, 1.0, true, -1},
        {false, 0, 2, 0.4, false, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.connected) + " source " + std::to_string(row.source) + " slot " +
                     std::to_string(row.slot));
        answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(row.source));
        answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(row.slot));
        // Comes last because its push is what makes the selector take up the source and slot. The
        // first six rows all push true, so a repeated value has to refresh the display too.
        connect(row.connected);
        EXPECT_EQ(selector->view()->alpha(), row.alpha);
        for (const auto& button : selector->presetButtons) EXPECT_EQ(button.lock()->isEnabled(), row.enabled);
        EXPECT_EQ(highlighted(), row.highlighted);
    }
    // The standard model's colours; a slot index past the last prints and changes nothing.
    EXPECT_EQ(selector->textColorOn, kit::Color::rgb255(248, 227, 199, 1.0));
    EXPECT_EQ(selector->textColorOff, kit::Color::rgb255(248, 227, 199, 0.5));
    answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(3));
    connect(true);
    captureStandardOutput();
    // Valid slots are 0 to 4, so 5 is the first one past the end; the highlight set by the
    // connection must stay on 3.
    selector->setDevicePresetSelection(5);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!QorPresetSelectorViewController.setDevicePresetSelection: invalid preset index received!!!\n");
    EXPECT_EQ(highlighted(), 3);

    // "presetDidChange" refreshes under any group.
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(0));
    // The highlight moves from 3 to 0 only through this notice, since the new slot index was
    // merely scripted. The return value 0 means it was handled.
    EXPECT_EQ(selector->set("presetDidChange", "meta", IntegerParamValue{0}, false), 0);
    settle();
    EXPECT_EQ(highlighted(), 0);
    captureStandardOutput();
    // The slot index itself is no notice the selector takes: it returns 9 and prints the pair it
    // was given.
    EXPECT_EQ(selector->set("currentDevicePresetIndex", "systemState", IntegerParamValue{0}, false), 9);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!QorPresetSelectorViewController.set received unsupported group ID: systemState and/or paramID: "
              "currentDevicePresetIndex!!!\n");
}

TEST_F(PresetSelector, AcousticColours) {
    // A second toolbar beside the one from SetUp. Its own selector is read here, as the fixture's
    // still belongs to the standard model.
    auto acoustic = showToolbar(acousticModel);
    EXPECT_EQ(acoustic->devicePresetSelector->textColorOn, kit::Color::rgb255(245, 188, 134, 1.0));
    EXPECT_EQ(acoustic->devicePresetSelector->textColorOff, kit::Color::rgb255(245, 188, 134, 0.5));
}

TEST_F(PresetSelector, ClicksLoadAfterTheUnsavedChangesQuestion) {
    answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(0));
    connect(true);
    (void)defaults().setBool("WarnOfUnsavedChanges", true);

    // Clean: at once, from a global queue, with the Integer slot index.
    answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(false));
    click(2);
    EXPECT_EQ(loads(), (std::vector<int64_t>{2}));
    // The load must not run on the thread that clicked, which here is the test's own.
    for (const auto& call : bridge().writes()) {
        if (call.paramID == "currentDevicePresetIndex") {
            EXPECT_NE(call.thread, std::this_thread::get_id());
        }
    }

    // Dirty with the warning on: "No" stops; "Yes" loads.
    bridge().clear();
    answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(true));
    // Answer 1000 is the first button, "No", and 1001 the second, "Yes".
    auto& no = expectAlert("Unsaved Changes").answer(1000);
    click(1);
    ASSERT_TRUE(no.matched());
    EXPECT_EQ(no.shown().informativeText,
              "The active preset contains unsaved changes. Would you like to discard these changes, and continue "
              "loading?");
    EXPECT_EQ(no.shown().buttons, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_TRUE(no.shown().showsSuppressionButton);
    EXPECT_TRUE(loads().empty());
    expectAlert("Unsaved Changes").answer(1001);
    click(1);
    EXPECT_EQ(loads(), (std::vector<int64_t>{1}));
    // Answering without ticking the box leaves the warning on, whichever button was chosen.
    EXPECT_TRUE(defaults().boolForKey("WarnOfUnsavedChanges"));

    // A ticked box turns the warning off even with "No"; later clicks load at once.
    bridge().clear();
    expectAlert("Unsaved Changes").tickSuppression().answer(1000);
    click(3);
    EXPECT_TRUE(loads().empty());
    EXPECT_FALSE(defaults().boolForKey("WarnOfUnsavedChanges"));
    // The preset is still dirty and no alert is expected now, so the load goes through purely
    // because the stored setting is off.
    click(3);
    EXPECT_EQ(loads(), (std::vector<int64_t>{3}));
}

TEST_F(PresetSelector, ARefusedLoadShowsLoadFailureAndKeepsTheHighlight) {
    answer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
    answer("systemState", "currentDevicePresetIndex", PlatformValue::integer(0));
    answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(false));
    connect(true);
    // Makes the bridge answer the slot write with a non-zero status, which the selector has to
    // report as a failed load. The scripted current slot stays 0, and so must the highlight.
    bridge().setStatus("systemState", "currentDevicePresetIndex", 6);
    auto& failure = expectAlert("Load Failure");
    click(4);
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.shown().informativeText, "Failed to load the preset. Please try again.");
    EXPECT_EQ(failure.shown().buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(highlighted(), 0);

    captureStandardOutput();
    // The nearest indices outside 0 to 4 on either side; each prints the line once, hence the
    // doubled text below.
    for (const int64_t index : {-1, 5}) selector->loadPresetAtIndex(index);
    const std::string line =
        "!!!QorPresetSelectorViewController.loadPresetAtIndex: Logic Error: the received index was invalid!!!\n";
    EXPECT_EQ(capturedStandardOutput(), line + line);
}

TEST_F(PresetSelector, AClickWithoutAnEngineDoesNothing) {
    connect(true);
    // Detached after connecting, so the buttons are still enabled and the click really reaches the
    // load path.
    bridge().detach();
    click(0);
    EXPECT_TRUE(loads().empty());
}

TEST_F(PresetSelector, LaunchersFadeInAndOutWithAssignMode) {
    for (int slot = 0; slot < 5; ++slot) {
        const auto& launcher = selector->midiAssignViewLaunchers[slot];
        ASSERT_TRUE(launcher);
        EXPECT_EQ(launcher->mode, MidiAssignViewMode::assignModeDevicePresetIndex);
        EXPECT_EQ(launcher->dataAssignModeDevicePresetIndex->presetIndex, slot);
        EXPECT_EQ(launcher->dataAssignModeDevicePresetIndex->targetTitle, "Preset " + std::to_string(slot + 1) + " Button");
        const auto container = selector->midiAssignViewLauncherContainers[slot].lock();
        EXPECT_TRUE(container->isHidden());
        EXPECT_EQ(container->alpha(), 0.0);
    }
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    for (const auto& weak : selector->midiAssignViewLauncherContainers) {
        const auto container = weak.lock();
        // Unhidden at once, with the alpha already at its final 1.0; the fade shows only in the
        // presentation alpha.
        EXPECT_FALSE(container->isHidden());
        EXPECT_EQ(container->alpha(), 1.0);
    }
    advance(0.15);
    // The fade lasts 0.3 seconds, so 0.15 is its midpoint, at about half opacity.
    EXPECT_NEAR(selector->midiAssignViewLauncherContainers[0].lock()->presentationAlpha(), 0.5, 0.01);
    advance(0.15);

    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{false});
    const auto first = selector->midiAssignViewLauncherContainers[0].lock();
    EXPECT_EQ(first->alpha(), 0.0);
    advance(0.29);
    // While fading out, the container has alpha 0 but is not yet hidden. Hiding waits for the end
    // of the fade: 0.29 is just short of it, and the next 0.01 completes the 0.3.
    EXPECT_FALSE(first->isHidden());
    advance(0.01);
    for (const auto& weak : selector->midiAssignViewLauncherContainers) EXPECT_TRUE(weak.lock()->isHidden());

    // Shown again before a fade-out ends: the fade's end leaves them shown.
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{false});
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    // Longer than a whole fade, so the end of the interrupted fade-out has passed and had its
    // chance to hide the container.
    advance(0.5);
    EXPECT_FALSE(first->isHidden());

    captureStandardOutput();
    // A value of the wrong type is reported on standard output, yet the call still returns 0,
    // unlike the 9 for an unsupported parameter.
    EXPECT_EQ(selector->set("midiAssignModeActive", "appSideExclusive", IntegerParamValue{1}, false), 0);
    EXPECT_EQ(capturedStandardOutput(), "!!!QorPresetSelectorViewController.set value type is not expected type Bool!!!\n");
}

TEST_F(PresetSelector, DismissMidiAssignViewsClosesAnOpenPopover) {
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    advance(0.3);
    const auto& launcher = selector->midiAssignViewLaunchers[2];
    launcher->presentMidiAssignView();
    pump();
    // Proves that a popover is open first; otherwise the empty list after dismissal would show
    // nothing.
    ASSERT_EQ(kit::Popover::shownPopovers().size(), 1u);
    selector->dismissMidiAssignViews();
    pump();
    EXPECT_TRUE(kit::Popover::shownPopovers().empty());
}

class PresetSelectorWithoutLauncherNib : public ToolbarScreenTest {
protected:
    // Runs before SetUp and any toolbar. It empties the shared registry and puts back the scenes
    // alone, so the launchers cannot be built and stay null.
    PresetSelectorWithoutLauncherNib() {
        kit::UiRegistry::resetShared();
        toolbar::registerScenes(kit::UiRegistry::shared());
    }
};

TEST_F(PresetSelectorWithoutLauncherNib, ButtonsStillWork) {
    auto bar = showToolbar();
    auto selector = bar->devicePresetSelector;
    for (const auto& launcher : selector->midiAssignViewLaunchers) EXPECT_FALSE(launcher);
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(false));
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
    // Assign mode is switched on with all five launchers null: the selector has to get through it,
    // and the click on the last button must still load slot 4.
    pushFromEngine("appSideExclusive", "midiAssignModeActive", BoolParamValue{true});
    selector->presetButtons[4].lock()->performClick();
    drainGlobalQueue();
    pump();
    std::vector<int64_t> slots;
    for (const auto& call : bridge().writes())
        if (call.paramID == "currentDevicePresetIndex") slots.push_back(call.value.integerValue());
    EXPECT_EQ(slots, (std::vector<int64_t>{4}));
}

}  // namespace
