/*
 * Checks how the main container turns system state values from the engine into overlays, alerts
 * and preset file commands. A test launches the app through the fixture, pushes values as the
 * engine would, drains the main queue, and then reads the container's views, the writes recorded
 * by the fake bridge, or the alerts and panels that were shown. Alerts and panels are announced
 * with expectAlert() or expectPanel() before the step that opens them, because that step runs them
 * to their end. Fades and countdowns are driven by advance(), so their times are exact. Tests that
 * go through several rows either close the launch after each row or carry state such as the
 * warning preference from one row to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Alert.h"
#include "MainContainerFixture.h"
#include "Timer.h"

namespace maincontainer {
namespace {

// The static overlay's text right after a launch. It is compared character by character, like the
// other messages here, so a change of wording in the container has to be made here too.
constexpr const char* creating = "Creating Qor Engine...";
constexpr const char* tunerMessage = "The app is not available when the amp is in tuner mode";
constexpr const char* retrievingMessage =
    "Retrieving Skylo W40 Transmitter Data. Do not remove your Skylo W40 Transmitter from your Qor amp.";

// What the two overlays show.
struct OverlayState {
    // Both flags come from the shields' own hidden state, so a row can state that neither is up
    // or, in principle, that both are.
    bool progressive = false;
    bool still = false;
    std::string message;  // of the part shown (the static one when both are)
    bool spinner = false;  // shown and turning
    // Read even while the bar is out of sight, so a value left over from an earlier overlay counts
    // in the comparison.
    double bar = 0;
    bool countdown = false;

    // Compares member by member, with the bar as an exact double. The rows therefore use values
    // such as 42.5 that a float holds exactly; 0.1f widened to double would not equal 0.1.
    bool operator==(const OverlayState&) const = default;
};

// Lets googletest print both states when a comparison fails. It is found by argument-dependent
// lookup, so it has to stay in the namespace of OverlayState.
std::ostream& operator<<(std::ostream& out, const OverlayState& state) {
    return out << "{progressive " << state.progressive << ", static " << state.still << ", \"" << state.message
               << "\", spinner " << state.spinner << ", bar " << state.bar << ", countdown " << state.countdown << "}";
}

class SystemStateTest : public Fixture {
protected:
    // Takes a snapshot of the container's views. It reads without draining the queue, so call
    // settle() first or it shows the state before the pushed value acted.
    OverlayState overlays() {
        OverlayState state;
        state.progressive = !container->progressiveBlastShield->isHidden();
        state.still = !container->staticBlastShield->isHidden();
        // The labels keep their last text after a hide, so the message is read only from a visible
        // overlay and is empty when both are hidden.
        state.message = state.still ? container->staticProgressLabel->stringValue()
                                    : (state.progressive ? container->progressLabel->stringValue() : "");
        // This asks the indicator itself, not the overlay around it: the rows with the progressive
        // overlay up expect true here although the static overlay is hidden.
        state.spinner = !container->staticProgressIndicator->isHidden() && container->staticProgressIndicator->isAnimating();
        state.bar = container->progressIndicator->doubleValue();
        // The label is held weakly and locked without a check, so the container's views must be
        // alive when this runs.
        state.countdown = !container->countdownLabel.lock()->isHidden();
        return state;
    }

    // Picks the recorded writes for one parameter, in the order they were made, as copies that a
    // later bridge().clear() cannot touch. Tests call clear() first when they want to count the
    // writes of a single step.
    std::vector<FakeEngineBridge::Call> commands(const std::string& paramID) {
        std::vector<FakeEngineBridge::Call> found;
        for (const auto& call : bridge().writes())
            if (call.paramID == paramID) found.push_back(call);
        return found;
    }

    // A tone file in the test's folder (not written: the engine is fake).
    std::string toneFile(const std::string& name) { return (documentsFolder() / name).string(); }
    // A shipped preset of the electric models, chosen to load under that name.
    std::string presetFile(const std::string& name) {
        const std::string path = toneFile(name);
        // copy_file does not create missing folders, while create_directories accepts one that
        // already exists.
        std::filesystem::create_directories(documentsFolder());
        // Real preset content is needed, because a chosen file that is no preset is refused before
        // any command goes out. Without overwrite_existing a second copy to the same name would
        // throw.
        std::filesystem::copy_file(std::string(APP_RESOURCES) + "/1. Clean Sparkle.qorzqp", path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }
};

// The state after a launch with nothing pushed. Rows that send a value of the wrong type straight
// after the launch expect exactly this, which shows that the value changed nothing.
const OverlayState starting{false, true, creating, true, 50, false};

// One pushed value and all that should follow from it: the immediate answer, the work queued, the
// text printed, the overlays and perhaps an alert.
struct ValueRow {
    // Becomes the end of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    std::string name;
    // Empty means the value goes straight to the container's set() under a parameter it is not
    // registered for.
    std::string paramID;
    ParamValue value;
    // What the push returns at once, before the main queue has run anything.
    int64_t answer;
    // Whether the container posts one task to the main queue for this value.
    bool scheduled;
    // The whole standard output expected, with its line end; empty when nothing may be printed.
    std::string line;
    OverlayState after;
    // Title of the alert the value must raise. Without one, no alert is announced to the fixture.
    std::optional<std::string> alert = std::nullopt;
    // Prepares the container after the launch. It is settled before the value is pushed, so its
    // own tasks are not counted in the row.
    std::function<void(MainContainerViewController&)> before = {};
    // Work the MIDI processor posts for the same value (it follows the connection too).
    std::size_t others = 0;
};

// Builds the full line printed for a value of the wrong type. The name is that of the type the
// container wanted, not the one it got: an integer sent as tunerModeActiveState gives "Bool".
std::string wrongType(const char* type) {
    return std::string("!!!MainContainerViewController value type is not expected type ") + type + "!!!\n";
}

class ValueTableTest : public SystemStateTest, public testing::WithParamInterface<ValueRow> {};

// Runs one row. The order matters: preparation is drained first, then the alert is announced and
// the capture begun, and only then does the value arrive, so the counts and the text belong to
// that value alone.
TEST_P(ValueTableTest, EachValueAnswersAtOnceAndActsOnTheMainQueue) {
    const ValueRow& row = GetParam();
    launch(true);
    if (row.before) {
        row.before(*container);
        settle();
    }
    if (row.alert) expectAlert(*row.alert);
    captureStandardOutput();
    if (row.paramID.empty()) {
        // A pair the container is not registered for, as the registry would hand it on.
        EXPECT_EQ(container->set("somethingElse", "systemState", row.value, true), row.answer);
    } else {
        EXPECT_EQ(push(row.paramID, row.value), row.answer);
    }
    // Counts the tasks that were waiting. A good connection value gives 1 + 1 = 2, and one of the
    // wrong type gives 0 + 1 = 1, because the MIDI processor posts its own task either way.
    EXPECT_EQ(mainQueue().runPending(), (row.scheduled ? 1u : 0u) + row.others);
    settle();
    // Read after the queue has run, because some values are checked for their type only inside the
    // queued task and print their line there.
    EXPECT_EQ(capturedStandardOutput(), row.line);
    EXPECT_EQ(overlays(), row.after);
    verifyExpectations();
}

// Puts the container in progressive mode. Without it engineProgress is answered with 1 and
// schedules nothing, as the row engineProgress_outside shows.
const auto progressiveShow = [](MainContainerViewController& c) { c.showBlastShield("Updating Firmware...", true); };
// Both overlays down, with the bar still at its starting 50 because nothing here moved it. The row
// firmwareUpdateCompleted cannot use this: its progressive overlay had already set the bar to 0.
const OverlayState hidden{false, false, "", false, 50, false};

// Wrong types come in two kinds. Where the row says false for scheduled, the value is turned down
// before anything is queued; where it says true, the queued task finds the mismatch. Both answer
// 0, so a caller cannot tell them from a good value. deviceSyncStarted takes a string as well as
// an integer, so its wrong row uses a bool. A changed handler has to keep its row's scheduled flag
// in step with where it checks the type.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueTableTest,
    testing::Values(
        ValueRow{"activeDeviceAvailable", "activeDeviceAvailable", IntegerParamValue{0x240002}, 0, true, "", starting},
        ValueRow{"activeDeviceAvailable_wrong", "activeDeviceAvailable", StringParamValue{"x"}, 0, false, wrongType("Int"),
                 starting},
        ValueRow{"engineProgress_outside", "engineProgress", FloatParamValue{42.5f}, 1, false, "", starting},
        ValueRow{"engineProgress", "engineProgress", FloatParamValue{42.5f}, 0, true, "",
                 {true, false, "Updating Firmware...", true, 42.5, false}, std::nullopt, progressiveShow},
        ValueRow{"engineProgress_wrong", "engineProgress", BoolParamValue{true}, 0, true, wrongType("Float"),
                 {true, false, "Updating Firmware...", true, 0, false}, std::nullopt, progressiveShow},
        ValueRow{"deviceSyncStarted", "deviceSyncStarted", StringParamValue{""}, 0, true, "",
                 {false, true, "Syncing to device...", true, 50, false}},
        ValueRow{"deviceSyncStarted_integer", "deviceSyncStarted", IntegerParamValue{0x240002}, 0, true, "",
                 {false, true, "Syncing to device...", true, 50, false}},
        ValueRow{"deviceSyncStarted_wrong", "deviceSyncStarted", BoolParamValue{true}, 0, true, wrongType("String"),
                 starting},
        ValueRow{"deviceSyncCompleted", "deviceSyncCompleted", StringParamValue{""}, 0, true, "", hidden},
        ValueRow{"deviceSyncCompleted_wrong", "deviceSyncCompleted", IntegerParamValue{1}, 0, false,
                 wrongType("String"), starting},
        ValueRow{"deviceOfflineSyncCompleted", "deviceOfflineSyncCompleted", StringParamValue{""}, 0, true, "", hidden},
        ValueRow{"deviceOfflineSyncCompleted_wrong", "deviceOfflineSyncCompleted", FloatParamValue{1}, 0, false,
                 wrongType("String"), starting},
        ValueRow{"syncingDevicePresets", "syncingDevicePresets", StringParamValue{""}, 0, true, "",
                 {true, false, "Syncing Device Presets...", true, 0, true}},
        ValueRow{"syncingDevicePresets_wrong", "syncingDevicePresets", IntegerParamValue{1}, 0, true,
                 wrongType("String"), starting},
        ValueRow{"firmwareUpdateStarted", "firmwareUpdateStarted", StringParamValue{""}, 0, true, "",
                 {true, false, "Updating Firmware...", true, 0, false}},
        ValueRow{"firmwareUpdateStarted_wrong", "firmwareUpdateStarted", BoolParamValue{false}, 0, true,
                 wrongType("String"), starting},
        ValueRow{"firmwareUpdateFailed", "firmwareUpdateFailed", StringParamValue{""}, 0, true, "",
                 {true, false, "Updating Firmware...", true, 0, false}, "Update Failure", progressiveShow},
        ValueRow{"firmwareUpdateFailed_wrong", "firmwareUpdateFailed", IntegerParamValue{2}, 0, false,
                 wrongType("String"), starting},
        ValueRow{"firmwareUpdateCompleted", "firmwareUpdateCompleted", StringParamValue{""}, 0, true, "",
                 {false, false, "", false, 0, false}, "Success", progressiveShow},
        ValueRow{"firmwareUpdateCompleted_wrong", "firmwareUpdateCompleted", BoolParamValue{true}, 0, false,
                 wrongType("String"), starting},
        ValueRow{"tunerModeActiveState", "tunerModeActiveState", BoolParamValue{true}, 0, true, "",
                 {false, true, tunerMessage, true, 50, false}},
        ValueRow{"tunerModeActiveState_wrong", "tunerModeActiveState", IntegerParamValue{1}, 0, false,
                 wrongType("Bool"), starting},
        ValueRow{"engineInterfaceConnectedToDevice", "engineInterfaceConnectedToDevice", BoolParamValue{false}, 0,
                 true, "", starting, std::nullopt, {}, 1},
        ValueRow{"engineInterfaceConnectedToDevice_wrong", "engineInterfaceConnectedToDevice",
                 StringParamValue{"no"}, 0, false, wrongType("Bool"), starting, std::nullopt, {}, 1},
        ValueRow{"transmitterUpdateCompleted", "firmwareUpdateWirelessTransmitterUpdateCompleted",
                 StringParamValue{""}, 0, true, "", hidden, "Do Not Remove your Skylo W40 Transmitter"},
        ValueRow{"transmitterUpdateCompleted_wrong", "firmwareUpdateWirelessTransmitterUpdateCompleted",
                 IntegerParamValue{0}, 0, false, wrongType("String"), starting},
        ValueRow{"retrievingDeviceAccessoryInfo", "retrievingDeviceAccessoryInfo", StringParamValue{""}, 0, true, "",
                 {false, true, retrievingMessage, true, 50, false}},
        ValueRow{"retrievingDeviceAccessoryInfo_wrong", "retrievingDeviceAccessoryInfo", IntegerParamValue{0}, 0, true,
                 wrongType("String"), starting},
        ValueRow{"deviceAccessoryInfoRetrieved", "deviceAccessoryInfoRetrieved", StringParamValue{""}, 0, true, "",
                 hidden},
        ValueRow{"deviceAccessoryInfoRetrieved_wrong", "deviceAccessoryInfoRetrieved", FloatParamValue{0}, 0, true,
                 wrongType("String"), starting},
        ValueRow{"engineConnectionRefused", "engineConnectionRefused", StringParamValue{"a reason"}, 0, true, "",
                 {false, true, "Qor Dozore cannot start.", false, 50, false}},
        ValueRow{"engineConnectionRefused_wrong", "engineConnectionRefused", BoolParamValue{true}, 0, false,
                 wrongType("String"), starting},
        ValueRow{"unsupported", "", StringParamValue{""}, 9, false,
                 "!!!MainContainerViewController received unsupported group ID: systemState and/or paramID: "
                 "somethingElse!!!\n",
                 starting}),
    [](const testing::TestParamInfo<ValueRow>& param) { return param.param.name; });

// The engine refuses to connect (its default preset cannot be used for the device). Before the
// screens were first built, the start ends: the overlay stops turning and says so, the reason goes
// to the application once, and the offline outcome that follows builds nothing. Once the screens
// stand (a vezurozer plugged in later), the editor stays and a sheet gives the reason.
TEST_F(SystemStateTest, ARefusedConnectionEndsTheStartOrOnceStartedIsAnAlert) {
    launch(true);
    push("engineConnectionRefused", StringParamValue{"the default preset names a model"});
    settle();
    EXPECT_EQ(refusedStarts, std::vector<std::string>{"the default preset names a model"});
    const OverlayState refused{false, true, "Qor Dozore cannot start.", false, 50, false};
    EXPECT_EQ(overlays(), refused);
    // A second refusal and the offline outcome come after the start has ended. The list of reasons
    // must stay at one entry, and no editor may be made, although syncOffline() builds one in a
    // normal start.
    push("engineConnectionRefused", StringParamValue{"again"});
    syncOffline();
    EXPECT_EQ(refusedStarts.size(), 1u);
    EXPECT_EQ(editorsMade, 0);
    EXPECT_EQ(overlays(), refused);
    closeLaunch();

    // The list belongs to the fixture and outlasts the launch, so it is emptied before the second
    // half can claim that the application was told nothing.
    refusedStarts.clear();
    launch(true);
    syncOffline();
    ASSERT_EQ(editorsMade, 1);
    // Brings up the syncing overlay, as plugging in a device does, so that the hidden state
    // checked below proves the refusal took it down.
    push("deviceSyncStarted", IntegerParamValue{0x240000});
    settle();
    auto& alert = expectAlert("The Vezurozer Cannot Be Edited");
    push("engineConnectionRefused", StringParamValue{"the default preset names a model"});
    settle();
    // Stops the test here if the alert never came, since the checks below read what it showed.
    ASSERT_TRUE(alert.matched());
    EXPECT_EQ(alert.sheetWindow(), &window());
    EXPECT_EQ(alert.shown().informativeText,
              "Qor Dozore cannot connect to it, because the default preset names a model. The editor goes on without it.");
    EXPECT_TRUE(refusedStarts.empty());
    EXPECT_EQ(overlays(), hidden);
    EXPECT_EQ(editorsMade, 1);
    EXPECT_TRUE(container->uIWasCreated());
    verifyExpectations();
}

// Each alert is announced, raised and settled before the next, so every reference describes the
// alert of its own push. A failure is styled as a warning, a finished transfer as information.
TEST_F(SystemStateTest, AlertsGoOnTheFirstWindowAsSheets) {
    launch(true);
    auto& failed = expectAlert("Update Failure");
    push("firmwareUpdateFailed", StringParamValue{""});
    settle();
    ASSERT_TRUE(failed.matched());
    EXPECT_EQ(failed.sheetWindow(), &window());
    EXPECT_EQ(failed.shown().informativeText, "Firmware update failed. Please power-cycle your Qor and try again.");
    EXPECT_EQ(failed.shown().buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(failed.shown().style, kit::AlertStyle::warning);

    auto& success = expectAlert("Success");
    push("firmwareUpdateCompleted", StringParamValue{""});
    settle();
    EXPECT_EQ(success.shown().informativeText,
              "The firmware was successfully transferred to your Qor amp and Qor is now reprogramming itself. Qor will "
              "turn off automatically when the update is complete, at which time you may turn it back on.");
    EXPECT_EQ(success.shown().style, kit::AlertStyle::informational);
    auto& transmitter = expectAlert("Do Not Remove your Skylo W40 Transmitter");
    push("firmwareUpdateWirelessTransmitterUpdateCompleted", StringParamValue{""});
    settle();
    EXPECT_EQ(transmitter.shown().informativeText,
              "Qor is now reprogramming your Skylo W40 Transmitter. When the update is complete, your Qor amp will "
              "automatically power off, at which time, please power it on again. Do not remove your Skylo W40 "
              "Transmitter from your Qor amp until Qor Dozore instructs you to do so.");
}

TEST_F(SystemStateTest, EngineProgressMovesTheBarOnlyInTheProgressiveOverlay) {
    launch(true);
    push("firmwareUpdateStarted", StringParamValue{""});
    settle();
    // The mode, not the visible overlay, decides whether progress values are taken.
    EXPECT_TRUE(container->isInEngineProgressiveMode());
    EXPECT_EQ(push("engineProgress", FloatParamValue{42.5f}), 0);
    settle();
    EXPECT_EQ(container->progressIndicator->doubleValue(), 42.5);

    // Showing the static overlay leaves progressive mode. The next value is answered with 1 and
    // dropped, so the bar stays at 42.5 and does not jump to 80.
    container->showBlastShield("Loading...", false);
    EXPECT_EQ(push("engineProgress", FloatParamValue{80.0f}), 1);
    settle();
    EXPECT_EQ(container->progressIndicator->doubleValue(), 42.5);
    // A hide keeps the mode.
    container->showBlastShield("Updating Firmware...", true);
    container->hideBlastShield();
    // Still answered with 0 although no overlay is visible, because the last show was a
    // progressive one.
    EXPECT_EQ(push("engineProgress", FloatParamValue{10.0f}), 0);
}

TEST_F(SystemStateTest, SyncingCountdownRunsOneAndAHalfSeconds) {
    launch(true);
    push("syncingDevicePresets", StringParamValue{""});
    settle();
    const auto label = container->countdownLabel.lock();
    advance(0.01);
    // Seconds are rounded up: 1.49 are left, which reads as 2. After another 1.0 second 0.49 are
    // left, which reads as 1 and takes the singular.
    EXPECT_EQ(label->stringValue(), "2 Seconds Remaining...");
    // The bar shows the share of time gone by, here 0.01 of 1.5 seconds, or about 0.67 percent.
    EXPECT_NEAR(container->progressIndicator->doubleValue(), 0.01 / 1.5 * 100, 1e-6);
    advance(1.0);
    EXPECT_EQ(label->stringValue(), "1 Second Remaining...");
    advance(0.5);
    ASSERT_TRUE(container->countdownTimer());
    // At 1.51 seconds the countdown has run out and its timer has stopped itself, so the label
    // must not change any more.
    EXPECT_FALSE(container->countdownTimer()->isValid());
    const std::string last = label->stringValue();
    advance(1.0);
    EXPECT_EQ(label->stringValue(), last);
    // The end of the countdown does not hide the overlay. That waits for deviceSyncCompleted,
    // since the sync may take longer than the countdown promised.
    EXPECT_FALSE(container->progressiveBlastShield->isHidden());

    push("deviceSyncCompleted", StringParamValue{""});
    settle();
    EXPECT_TRUE(container->progressiveBlastShield->isHidden());
    EXPECT_TRUE(label->isHidden());

    // A second countdown stops the first one's timer.
    container->showCountdownBlastShield("First", 100);
    // Kept before the second call puts its own timer in place, so that the first one can still be
    // asked whether it was stopped.
    const auto first = container->countdownTimer();
    container->showCountdownBlastShield("Second", 1.5);
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(container->countdownTimer()->isValid());
    advance(0.01);
    // Were the first countdown still writing, the label could read 100 seconds instead of 2.
    EXPECT_EQ(label->stringValue(), "2 Seconds Remaining...");
}

// Each show or hide of the overlay stops the timers an earlier request left running, as they
// were seen to misbehave in the running program: a save's fade-out hid the tuner overlay shown
// half a second later (and a librarian job's countdown message at 2.6 s), and a countdown hidden
// early went on writing the firmware update's bar.
TEST_F(SystemStateTest, OverlayTimersEndWithTheirRequest) {
    launch(true);
    container->createUserInterface();
    settle();

    struct Row {
        std::string name;
        double after;  // seconds after the fade-out began
        std::function<void()> show;
        bool progressive;
        std::string message;
    };
    // The fade-out holds the message for one second and then fades for another. So 0.5 falls in
    // the pause, while 1.5 and 1.6 fall in the fade, when the alpha is already on its way to 0.
    const std::vector<Row> rows = {
        {"tuner on during the pause", 0.5, [&] { push("tunerModeActiveState", BoolParamValue{true}); }, false,
         tunerMessage},
        {"tuner on during the fade", 1.5, [&] { push("tunerModeActiveState", BoolParamValue{true}); }, false,
         tunerMessage},
        {"a librarian job's countdown during the fade", 1.6,
         [&] { container->showCountdownBlastShield("Restoring device from backup...", 90); }, true,
         "Restoring device from backup..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        container->fadeOutBlastShield("Preset Save Succeeded");
        advance(row.after);
        row.show();
        settle();
        advance(3.0);  // well past the end of the first fade
        EXPECT_EQ(overlays().progressive, row.progressive);
        EXPECT_EQ(overlays().still, !row.progressive);
        EXPECT_EQ(overlays().message, row.message);
        const auto& shown = row.progressive ? container->progressiveBlastShield : container->staticBlastShield;
        // alpha() is the value being aimed at and presentationAlpha() the one on screen. Both must
        // be 1, or the new overlay would be up but see-through from the fade it interrupted.
        EXPECT_EQ(shown->alpha(), 1.0);
        EXPECT_EQ(shown->presentationAlpha(), 1.0);
        // Ends tuner mode before hiding, so that the next row starts with neither the flag nor an
        // overlay left from this one.
        push("tunerModeActiveState", BoolParamValue{false});
        container->hideBlastShield();
        settle();
    }

    // A countdown hidden before its end leaves the next progress bar to the engine.
    container->showCountdownBlastShield("Restoring device from backup...", 10);
    advance(0.5);
    container->hideBlastShield();
    EXPECT_FALSE(container->countdownTimer()->isValid());
    push("firmwareUpdateStarted", StringParamValue{""});
    settle();
    push("engineProgress", FloatParamValue{5.0f});
    settle();
    advance(1.0);
    // A timer that had survived the hide would have gone on writing its own share, about 15 after
    // 1.5 of 10 seconds, over the engine's 5.
    EXPECT_EQ(container->progressIndicator->doubleValue(), 5.0);
    EXPECT_TRUE(container->countdownLabel.lock()->isHidden());
    EXPECT_EQ(overlays().message, "Updating Firmware...");
}

TEST_F(SystemStateTest, TunerModeOverlayScenarios) {
    struct Step {
        std::string paramID;
        ParamValue value;
    };
    struct Row {
        std::string name;
        // What the engine answers when asked for the tuner mode. Once a sync completes with this
        // true, the tuner overlay comes up without a pushed tuner value.
        bool engineInTunerMode;
        std::vector<Step> steps;
        bool staticShown;
        // The static label's text, read even when the overlay is hidden. That is why rows ending
        // with the overlay down still expect the tuner message.
        std::string message;
        // Whether the container counts the tuner overlay as showing at the end. It can differ from
        // staticShown: after a sync in tuner mode and a disconnect the overlay is still up while
        // this is false.
        bool flag;
        std::string line;
    };
    // A disconnect takes down an overlay that a pushed tuner value put up, but leaves one that
    // came from the question at the end of a sync. Tuner off takes that one down too. An integer
    // is not accepted as a bool, so the last row stays on the starting message.
    const std::vector<Row> rows = {
        {"sync in tuner mode, then tuner off",
         true,
         {{"deviceSyncCompleted", StringParamValue{""}}, {"tunerModeActiveState", BoolParamValue{false}}},
         false,
         tunerMessage,
         false,
         ""},
        {"tuner on, then a disconnect",
         false,
         {{"tunerModeActiveState", BoolParamValue{true}}, {"engineInterfaceConnectedToDevice", BoolParamValue{false}}},
         false,
         tunerMessage,
         false,
         ""},
        {"sync in tuner mode, then a disconnect",
         true,
         {{"deviceSyncCompleted", StringParamValue{""}}, {"engineInterfaceConnectedToDevice", BoolParamValue{false}}},
         true,
         tunerMessage,
         false,
         ""},
        {"tuner on, then connected", false,
         {{"tunerModeActiveState", BoolParamValue{true}}, {"engineInterfaceConnectedToDevice", BoolParamValue{true}}},
         true, tunerMessage, true, ""},
        {"tuner as an integer",
         false,
         {{"tunerModeActiveState", IntegerParamValue{1}}},
         true,
         creating,
         false,
         "!!!MainContainerViewController value type is not expected type Bool!!!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the launch, so the answer is in place whenever the container asks.
        bridge().setReadAnswer("systemState", "tunerModeActiveState", PlatformValue::boolean(row.engineInTunerMode));
        launch(true);
        captureStandardOutput();
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            push(row.steps[i].paramID, row.steps[i].value);
            settle();
            // After the first step the tuner overlay is up in every scenario but the last.
            if (i == 0 && row.line.empty()) {
                EXPECT_FALSE(container->staticBlastShield->isHidden());
                EXPECT_EQ(container->staticProgressLabel->stringValue(), tunerMessage);
            }
        }
        EXPECT_EQ(capturedStandardOutput(), row.line);
        EXPECT_EQ(!container->staticBlastShield->isHidden(), row.staticShown);
        EXPECT_EQ(container->staticProgressLabel->stringValue(), row.message);
        EXPECT_EQ(container->tunerModeBlastShieldIsShowing(), row.flag);
        // Closes this row's app, so that the overlay and the flag do not carry over into the next.
        closeLaunch();
    }
}

TEST_F(SystemStateTest, ConnectionSignalsInOrderBuildTheScreensOnce) {
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, ParamValue>> signals;
    };
    // The signals in the order they arrive. Online, the overlay goes from static to progressive at
    // syncingDevicePresets, and deviceSyncCompleted hides both; offline,
    // deviceOfflineSyncCompleted stands in for the whole sync.
    const std::vector<Row> rows = {
        {"online",
         {{"deviceConnectionStateText", StringParamValue{"Connecting to device..."}},
          {"deviceSyncStarted", IntegerParamValue{0x240002}},
          {"activeDeviceAvailable", IntegerParamValue{0x240002}},
          {"presetListChanged", StringParamValue{""}},
          {"syncingDevicePresets", StringParamValue{""}},
          {"deviceSyncCompleted", StringParamValue{""}},
          {"deviceConnectionStateText", StringParamValue{"Connected to Qor"}},
          {"engineInterfaceConnectedToDevice", BoolParamValue{true}},
          {"currentPresetDirtyState", BoolParamValue{false}}}},
        {"offline",
         {{"deviceOfflineSyncCompleted", StringParamValue{""}},
          {"deviceConnectionStateText", StringParamValue{"No Qor connected"}},
          {"engineInterfaceConnectedToDevice", BoolParamValue{false}},
          {"currentPresetDirtyState", BoolParamValue{false}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter runs on across launches, so it starts again at 0 for each row.
        editorsMade = 0;
        launch(true);
        for (const auto& [paramID, value] : row.signals) {
            push(paramID, value);
            settle();
            if (paramID == "deviceSyncStarted") {
                EXPECT_EQ(container->staticProgressLabel->stringValue(), "Syncing to device...");
                EXPECT_FALSE(container->staticBlastShield->isHidden());
            }
        }
        EXPECT_TRUE(container->uIWasCreated());
        // Exactly one: the signals that follow the end of the sync, the connection state among
        // them, must not build the screens again.
        EXPECT_EQ(editorsMade, 1);
        EXPECT_TRUE(container->staticBlastShield->isHidden());
        EXPECT_TRUE(container->progressiveBlastShield->isHidden());
        closeLaunch();
    }
}

TEST_F(SystemStateTest, SavePresetToFile) {
    struct Row {
        std::string name;
        bool engine;
        std::optional<std::string> engineName;  // none: the read answers nothing
        bool cancel;
        // What the fake engine returns for a write: 0 is success, and 12 makes the save fail after
        // the command was sent.
        int64_t status;
        // The name offered in the panel. It is the engine's current preset name, or a fixed one
        // when there is no engine to ask.
        std::string suggested;
        bool sent, succeeded;
    };
    const std::vector<Row> rows = {
        {"cancelled", true, "Clean Lead", true, 0, "Clean Lead", false, false},
        {"saved", true, "Clean Lead", false, 0, "Clean Lead", true, true},
        {"refused by the engine", true, "Clean Lead", false, 12, "Clean Lead", true, false},
        {"no engine", false, std::nullopt, false, 0, "Marlok V Tone", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to be set before launch(), which decides then whether the engine is there.
        attachOnStart = row.engine;
        launch(true);
        container->createUserInterface();
        settle();
        // Set once the screens stand, so that a failing status meets the save and not the writes
        // made while starting.
        bridge().setStatus(row.status);
        if (row.engineName)
            bridge().setReadAnswer("meta", "currentPresetName", PlatformValue::string(*row.engineName));
        // "%41" is the escaped form of "A". A path that was decoded on its way would arrive as "My
        // Tone A.qorzqp" and fail the comparison below.
        const std::string path = toneFile("My Tone %41.qorzqp");
        auto& panel = expectPanel(kit::PanelKind::save);
        if (row.cancel)
            panel.cancel();
        else
            panel.choose({path});
        if (!row.cancel && !row.succeeded) expectAlert("Save Failure");
        // Drops the writes made while starting, so that the count below covers the save alone.
        bridge().clear();
        // The save runs to its end inside this call, which is why the panel and the command are
        // checked without settle().
        toolbar->presetFiles.lock()->savePresetToFile();
        EXPECT_EQ(panel.shown().title, "Save Tone");
        EXPECT_EQ(panel.shown().nameFieldStringValue, row.suggested);
        const auto saves = commands("savePresetToPath");
        ASSERT_EQ(saves.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            EXPECT_EQ(saves[0].value.stringValue(), "file://" + path);
            EXPECT_EQ(saves[0].groupID, "deviceCommand");
            EXPECT_FALSE(saves[0].onDevice);
            // Saving happens on the calling thread, unlike loading, which goes to another one.
            EXPECT_EQ(saves[0].thread, std::this_thread::get_id());
        }
        if (row.succeeded) {
            // One second shown, then a one-second fade; hidden at 2.0 s with the alpha back.
            EXPECT_FALSE(container->staticBlastShield->isHidden());
            EXPECT_EQ(container->staticProgressLabel->stringValue(), "Preset Save Succeeded");
            EXPECT_TRUE(container->staticProgressIndicator->isHidden());
            advance(1.0);
            // At exactly 1.0 second the pause has ended but the fade has not yet moved, so the
            // overlay is still solid.
            EXPECT_EQ(container->staticBlastShield->presentationAlpha(), 1.0);
            advance(0.5);
            // Halfway through the fade the target is already 0 while the value on screen lies
            // between 0 and 1, and the overlay is not hidden yet.
            EXPECT_EQ(container->staticBlastShield->alpha(), 0.0);
            EXPECT_GT(container->staticBlastShield->presentationAlpha(), 0.0);
            EXPECT_LT(container->staticBlastShield->presentationAlpha(), 1.0);
            EXPECT_FALSE(container->staticBlastShield->isHidden());
            advance(0.5);
            EXPECT_TRUE(container->staticBlastShield->isHidden());
            // The alpha is put back once the overlay is hidden; otherwise the next show would be
            // invisible.
            EXPECT_EQ(container->staticBlastShield->alpha(), 1.0);
            // A static overlay after the fade shows its spinner again.
            container->showBlastShield("Loading...", false);
            EXPECT_FALSE(container->staticProgressIndicator->isHidden());
        }
        verifyExpectations();
        closeLaunch();
        // The status outlives the launch, so it is set back to success before the next row starts.
        bridge().setStatus(0);
    }
}

// The question about unsaved changes comes once a file is chosen and taken, never before the
// panel: a cancelled panel or a refused file gives up nothing.
TEST_F(SystemStateTest, LoadPresetFromFileAsksAboutUnsavedChanges) {
    struct Row {
        std::string name;
        bool dirty;
        std::optional<bool> warn;  // none: as the rows before left it
        // The button pressed in the question: 1000 is No and 1001 is Yes.
        std::optional<long> answer;  // none: no question
        bool tick;
        bool loads;
        bool warnAfter;
    };
    // The order counts, because the warning preference lives on between rows. The third row ticks
    // the box and turns the warning off, though its answer is No; the fourth sets nothing, so it
    // loads without being asked, even with unsaved changes.
    const std::vector<Row> rows = {
        {"dirty, answered No", true, true, 1000, false, false, true},
        {"dirty, answered Yes", true, true, 1001, false, true, true},
        {"dirty, No with the box ticked", true, true, 1000, true, false, false},
        {"dirty, after a ticked box", true, std::nullopt, std::nullopt, false, true, false},
        {"dirty, Yes with the box ticked", true, true, 1001, true, true, false},
        {"clean", false, true, std::nullopt, false, true, true},
    };
    // One launch serves all rows, so what a row leaves in the preferences reaches the next, as it
    // would for a user loading several files in turn.
    launch(true);
    syncOffline();
    const std::string path = presetFile("a b%41.qorzqp");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bridge().clear();
        if (row.warn) defaults().setBool("WarnOfUnsavedChanges", *row.warn);
        bridge().setReadAnswer("systemState", "currentPresetDirtyState", PlatformValue::boolean(row.dirty));
        std::vector<std::string> order;
        // Both callbacks add to the same list while their window is up, which records whether the
        // panel really came before the question.
        expectPanel(kit::PanelKind::open).choose({path}).whileShown([&] { order.push_back("panel"); });
        if (row.answer) {
            auto& question = expectAlert("Unsaved Changes").answer(*row.answer).whileShown([&] {
                order.push_back("question");
            });
            if (row.tick) question.tickSuppression();
        }
        toolbar->presetFiles.lock()->loadPresetFromFile();
        settle();
        // Also tells apart a question that was expected and never came from one that was answered.
        verifyExpectations();
        const std::vector<std::string> expected =
            row.answer ? std::vector<std::string>{"panel", "question"} : std::vector<std::string>{"panel"};
        EXPECT_EQ(order, expected);
        EXPECT_EQ(defaults().boolForKey("WarnOfUnsavedChanges"), row.warnAfter);
        const auto loads = commands("loadPresetFromPath");
        ASSERT_EQ(loads.size(), row.loads ? 1u : 0u);
        if (row.loads) {
            // The path as it stands, blank and "%41" included, off the main thread.
            EXPECT_EQ(loads[0].value.stringValue(), "file://" + path);
            EXPECT_EQ(loads[0].groupID, "deviceCommand");
            EXPECT_FALSE(loads[0].onDevice);
            EXPECT_NE(loads[0].thread, std::this_thread::get_id());
        }
    }

    // A cancelled panel, and a file that is no preset, ask nothing and load nothing.
    bridge().clear();
    defaults().setBool("WarnOfUnsavedChanges", true);
    expectPanel(kit::PanelKind::open).cancel();
    toolbar->presetFiles.lock()->loadPresetFromFile();
    settle();
    const std::string notAPreset = toneFile("notes.qorzqp");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the load looks at it. The folder exists because presetFile() made it.
    std::ofstream(notAPreset) << "a shopping list";
    expectPanel(kit::PanelKind::open).choose({notAPreset});
    auto& refusal = expectAlert("Load Failure");
    toolbar->presetFiles.lock()->loadPresetFromFile();
    settle();
    ASSERT_TRUE(refusal.matched());
    // The message names the file without its folder.
    EXPECT_EQ(refusal.shown().informativeText, "\"notes.qorzqp\" is not a Qor preset file. Nothing was loaded.");
    verifyExpectations();
    EXPECT_TRUE(commands("loadPresetFromPath").empty());
}

TEST_F(SystemStateTest, LoadFailureAndValuesWhileAlertsAreUp) {
    launch(true);
    syncOffline();
    const std::string path = presetFile("x.qorzqp");

    // The question opened from the menu lets queued values run while it is up.
    bridge().setReadAnswer("systemState", "currentPresetDirtyState", PlatformValue::boolean(true));
    defaults().setBool("WarnOfUnsavedChanges", true);
    // The question opens from the menu action, not from a queued task, so pump() can run the new
    // value underneath it and the overlay changes while the alert is still up.
    expectAlert("Unsaved Changes").answer(1001).whileShown([&] {
        push("deviceSyncStarted", IntegerParamValue{0x240002});
        pump();
        EXPECT_FALSE(container->staticBlastShield->isHidden());
        EXPECT_EQ(container->staticProgressLabel->stringValue(), "Syncing to device...");
    });
    expectPanel(kit::PanelKind::open).choose({path});
    // Makes the load command itself fail, after the file and the question have both been passed.
    bridge().setStatus(14);
    // The failure, posted by the load command, holds values that arrive meanwhile until it closes.
    expectAlert("Load Failure").whileShown([&] {
        // This alert is opened by a task on the main queue, so later tasks cannot run until it
        // closes, and pump() leaves the label as it was. They then run in order, and the tuner
        // value, pushed last, decides the final message.
        push("retrievingDeviceAccessoryInfo", StringParamValue{""});
        push("deviceAccessoryInfoRetrieved", StringParamValue{""});
        push("tunerModeActiveState", BoolParamValue{true});
        pump();
        EXPECT_EQ(container->staticProgressLabel->stringValue(), "Syncing to device...");
    });
    toolbar->presetFiles.lock()->loadPresetFromFile();
    settle();
    verifyExpectations();
    EXPECT_EQ(container->staticProgressLabel->stringValue(), tunerMessage);
    EXPECT_TRUE(container->tunerModeBlastShieldIsShowing());

    // Without an engine the load fails the same way.
    bridge().detach();
    // With the status back at success, the failure that follows can come only from the missing
    // engine.
    bridge().setStatus(0);
    expectPanel(kit::PanelKind::open).choose({path});
    expectAlert("Load Failure");
    toolbar->presetFiles.lock()->loadPresetFromFile();
    settle();
}

TEST_F(SystemStateTest, LoadCommandOutlivesNoContainer) {
    // The engine is there before the container registers, so the registry keeps no queued
    // reference to it.
    attachOnStart = false;
    bridge().attach(registry());
    launch(true);
    syncOffline();
    bridge().setStatus(12);
    std::promise<void> release;
    // A shared future can be copied, which the hook needs: std::function takes only callables that
    // can be copied, and a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    // Holds the load command in the middle of its write. That does not block the test, because the
    // command runs off the main thread.
    bridge().setWriteHook([released](const FakeEngineBridge::Call& call) {
        if (call.paramID == "loadPresetFromPath") released.wait();
    });
    expectPanel(kit::PanelKind::open).choose({presetFile("x.qorzqp")});
    // Most likely the last trace of the object here is this weak reference, which lets the test
    // see when the object is gone without keeping it alive.
    const auto files = toolbar->presetFiles;
    files.lock()->loadPresetFromFile();
    // The window and the container go while the command runs: no alert follows.
    window().orderOut();
    // The container leaves the registry while it still exists; after that its owners are let go
    // one by one.
    registry()->unregisterContainer(*container);
    midiHost->overlay.reset();
    mainWindowController.reset();
    container.reset();
    toolbar.reset();
    editor.reset();
    // Checked while the command is still held in the hook, so it proves that the running command
    // does not keep the object alive.
    EXPECT_TRUE(files.expired());
    // Lets the command finish with nobody left to report to. Its failing status of 12 must then
    // raise no alert, and settle() must not reach the destroyed container.
    release.set_value();
    settle();
    EXPECT_TRUE(files.expired());
}

TEST_F(SystemStateTest, ValuesFromThreeThreadsWhileALoadRuns) {
    launch(true);
    syncOffline();
    expectPanel(kit::PanelKind::open).choose({presetFile("x.qorzqp")});
    // Holds the threads back until all have been started, so that their values overlap with one
    // another and with the load.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const std::vector<std::pair<std::string, ParamValue>> values = {
        {"deviceSyncStarted", IntegerParamValue{1}},
        {"engineProgress", FloatParamValue{12.0f}},
        {"deviceAccessoryInfoRetrieved", StringParamValue{""}},
    };
    for (const auto& [paramID, value] : values) {
        // Each thread gets its own copies of the name and the value; the rest, such as the
        // starting flag, is shared by reference and must live until the threads are joined.
        threads.emplace_back([&, paramID = paramID, value = value] {
            while (!go) std::this_thread::yield();
            // Goes straight to the bridge from a foreign thread, 600 values in all over the three
            // threads.
            for (int i = 0; i < 200; ++i) bridge().push("systemState", paramID, value);
        });
    }
    go = true;
    toolbar->presetFiles.lock()->loadPresetFromFile();
    // Runs queued tasks while the threads are still pushing, so that posting and running overlap.
    // Joining first would lose that.
    for (int i = 0; i < 50; ++i) pump();
    // Joined before the final settle(), so nothing new can arrive after the queue is drained. A
    // thread destroyed while still joinable would end the program.
    for (auto& thread : threads) thread.join();
    settle();
    // The flood of values must neither lose the load nor start it twice.
    EXPECT_EQ(commands("loadPresetFromPath").size(), 1u);
}

}  // namespace
}  // namespace maincontainer
