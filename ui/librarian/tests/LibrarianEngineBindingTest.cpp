// The librarian following the engine through the registry: its seventeen pairs, each value's
// answer and reaction, the connection, internet access and pushes from the engine's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CloudAccountScreens.h"
#include "LibrarianTestSupport.h"

namespace {

using Mode = LibrarianMode;

// Fixture for pushing engine values at a shown panel. The tests judge a reaction by its traces:
// the answer returned, the text printed, the dictionaries read back over the bridge, and the rows'
// marks.
class EngineBinding : public LivePanelTest {
protected:
    // The dictionaries read since the bridge's calls were last cleared, in name order.
    std::string dictionaryReads() {
        // A set drops repeats and sorts, so an expectation says which dictionaries were read but
        // not how often or in what order. Reading devicePresetData twice and then
        // currentPresetData gives "currentPresetData,devicePresetData".
        std::set<std::string> names;
        for (const auto& call : bridge().calls())
            if (call.operation == "getDictionaryValueForGroupID") names.insert(call.paramID);
        std::string text;
        for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
        return text;
    }

    // Assigns the mode directly, then applies it. The closing wait lets the work started by the
    // switch finish here, so a caller that clears its records afterwards sees none of it.
    void toMode(Mode mode) {
        panel->currentMode = mode;
        panel->applyCurrentMode();
        settleWaits();
    }
};

// Runs one table against a single panel, handing each value straight to the panel's set(). State
// carries over from row to row, so the loop sets the mode, connection, pick and syncing flag
// afresh each time.
TEST_F(EngineBinding, EachValueIsAnsweredAndStartsItsReaction) {
    showPanel();
    // Every list in these two cloud answers has exactly one entry, so the names, IDs, authors and
    // ratings of a dictionary agree in length.
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a"})},
                                                      {"userCloudPresetData_presetIDsListKey", strings({"1"})}}));
    bridge().setReadAnswer(
        "cloud", "cloudSearchResultsPresetData",
        PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a"})},
                                   {"userCloudPresetData_presetIDsListKey", strings({"1"})},
                                   {"cloudSearchResultsPresetData_authorsListKey", strings({"ann"})},
                                   {"cloudSearchResultsPresetData_userRatingsListKey", strings({"0"})},
                                   {"cloudSearchResultsPresetData_communityRatingsListKey", strings({"0"})},
                                   {"cloudSearchResultsPresetData_currentCloudSearchStringKey", PlatformValue::string("a")}}));
    device.setImpulseResponses({"Room", "Hall"});
    // The trailing newline is part of the expectation, because the captured output is compared
    // whole.
    const std::string bool_ = "!!!LibrarianViewController.set: value type is not expected type Bool!!!\n";
    const std::string integer = "!!!LibrarianViewController.set: value type is not expected type Integer!!!\n";
    const std::string string = "!!!LibrarianViewController.set: value type is not expected type String!!!\n";
    struct Case {
        const char* param;
        ParamValue value;
        Mode mode;
        bool connected;
        bool syncing;
        // 0 or 5 in this table. A wrong type does not always give 5:
        // currentPresetLogicalColorIndex and engineInterfaceConnectedToDevice print the complaint
        // yet answer 0. An unknown name answers 0 and prints nothing.
        int64_t answer;
        std::string line;
        // The dictionaries read afterwards.
        std::string reads;
    };
    const ParamValue yes = BoolParamValue{true};
    // Most names appear once where the reaction is due and again where the mode, the connection or
    // a running sync must suppress it. A due list reload reads the list's dictionary and
    // currentPresetData; for impulse responses only impulseResponseData is read. Rows with a
    // wrongly typed value expect no reads.
    const Case cases[] = {
        {"presetDidChange", yes, Mode::devicePreset, true, false, 0, "", "currentPresetData"},
        {"presetDidChange", yes, Mode::devicePreset, false, false, 0, "", ""},
        {"currentPresetDirtyState", IntegerParamValue{1}, Mode::devicePreset, true, false, 5, bool_, ""},
        {"presetListChanged", yes, Mode::devicePreset, true, false, 0, "", "currentPresetData,devicePresetData"},
        {"presetListChanged", yes, Mode::impulseResponse, true, false, 0, "", ""},
        {"presetListChanged", yes, Mode::devicePreset, true, true, 0, "", ""},
        {"impulseResponseListChanged", yes, Mode::impulseResponse, true, false, 0, "", "impulseResponseData"},
        {"impulseResponseListChanged", yes, Mode::devicePreset, true, false, 0, "", ""},
        {"impulseResponseListChanged", yes, Mode::impulseResponse, true, true, 0, "", ""},
        {"currentPresetLogicalColorIndex", yes, Mode::devicePreset, true, false, 0, integer, ""},
        {"loginCompleted", yes, Mode::devicePreset, true, false, 0, "", ""},
        {"loginCompleted", yes, Mode::userCloudPreset, true, false, 0, "", "currentPresetData,userCloudPresetData"},
        {"loginTerminated", yes, Mode::cloudSearchPreset, true, false, 0, "", "cloudSearchResultsPresetData,currentPresetData"},
        {"userCloudPresetListChanged", yes, Mode::userCloudPreset, true, false, 0, "",
         "currentPresetData,userCloudPresetData"},
        {"userCloudPresetListChanged", yes, Mode::devicePreset, true, false, 0, "", ""},
        {"userCloudPresetListChanged", yes, Mode::userCloudPreset, true, true, 0, "", ""},
        {"cloudSearchResultsChanged", yes, Mode::cloudSearchPreset, true, false, 0, "", "cloudSearchResultsPresetData,currentPresetData"},
        {"cloudSearchResultsChanged", yes, Mode::userCloudPreset, true, false, 0, "", ""},
        {"currentPresetData_sourceKey", IntegerParamValue{0}, Mode::devicePreset, true, false, 0, "",
         "currentPresetData"},
        {"cloudSearchPresetRatingChanged", StringParamValue{"id"}, Mode::cloudSearchPreset, true, false, 0, "",
         "cloudSearchResultsPresetData,currentPresetData"},
        {"cloudSearchPresetRatingChanged", StringParamValue{"id"}, Mode::devicePreset, true, false, 0, "", ""},
        {"cloudSearchPresetRatingChanged", IntegerParamValue{3}, Mode::cloudSearchPreset, true, false, 5, string, ""},
        {"internetAccessAvailable", StringParamValue{"1"}, Mode::devicePreset, true, false, 5, bool_, ""},
        {"engineInterfaceConnectedToDevice", StringParamValue{"1"}, Mode::devicePreset, true, false, 0, bool_, ""},
        {"somethingElse", yes, Mode::devicePreset, true, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " in mode " + std::to_string(int(c.mode)));
        // Has to come before the bridge's calls are cleared, since applying a mode can read
        // dictionaries itself and those would be counted as the value's reaction.
        if (panel->currentMode != c.mode) toMode(c.mode);
        panel->isConnectedToDevice = c.connected;
        // Puts a pick on row 0 before every push, so the presetDidChange rows can tell a cleared
        // pick from one that was never there.
        list->applySelectionState(0, SelectionState::editSelected, true);
        panel->isSyncingListView = c.syncing;
        bridge().clear();
        // Capturing spans both the call and the waits after it, so a line printed by deferred work
        // would fail the comparison too.
        captureStandardOutput();
        EXPECT_EQ(panel->set(c.param, "", c.value, true), c.answer);
        // The flag drops before the deferred work runs. The syncing rows still expect no reads, so
        // the flag has to be honoured during set() itself and not by work that looks at it later.
        panel->isSyncingListView = false;
        settleWaits();
        EXPECT_EQ(capturedStandardOutput(), c.line);
        EXPECT_EQ(dictionaryReads(), c.reads);
        if (std::string(c.param) == "presetDidChange") {
            // The picks go with a new preset, only while connected.
            EXPECT_EQ(list->editSelectedSlotIDs.empty(), c.connected);
        }
    }
}

// Pushes go through the bridge here, and the panel's stored state is checked instead of its reads.
TEST_F(EngineBinding, FlagsColoursAndTheSyncIndicator) {
    showPanel();
    // The dirty state.
    EXPECT_EQ(bridge().push("systemState", "currentPresetDirtyState", BoolParamValue{true}), 0);
    // Checked without settling: the dirty state must be in place by the time the push returns.
    EXPECT_TRUE(panel->dirtyStateValue);

    // Colours of the active row (2): the first value, and the second only while each slot has two.
    EXPECT_EQ(bridge().push("systemState", "currentPresetLogicalColorIndex", IntegerParamValue{9}), 0);
    settle();
    EXPECT_EQ(*panel->colorIndices, (std::vector<int64_t>{1, 2, 9, 4, 5}));
    EXPECT_EQ(bridge().push("systemState", "currentPresetLogicalColorIndex_2", IntegerParamValue{8}), 0);
    settle();
    // Five colours for five slots leave no second value to replace, so the 8 is accepted with
    // answer 0 and dropped.
    EXPECT_EQ(*panel->colorIndices, (std::vector<int64_t>{1, 2, 9, 4, 5}));
    // Ten colours for five slots: the first values of all slots come first, then the second
    // values. Row 2 therefore has its second colour at index 5 + 2 = 7.
    device.setPresets(kPresets, std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Reloads the list from the device. This also replaces the 9 pushed earlier, which is why
    // index 2 holds 3 again in the next expectation.
    panel->syncListViewWithEngineWithActiveItemRestorationID(2, std::nullopt);
    settleWaits();
    // 0 is stored like any other colour: index 7 goes from 8 to 0.
    bridge().push("systemState", "currentPresetLogicalColorIndex_2", IntegerParamValue{0});
    settle();
    EXPECT_EQ(*panel->colorIndices, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 0, 9, 10}));
    // No active row: nothing changes.
    list->applySelectionState(2, SelectionState::unSelected, false);
    bridge().push("systemState", "currentPresetLogicalColorIndex", IntegerParamValue{4});
    settle();
    EXPECT_EQ((*panel->colorIndices)[2], 3);

    // The sync indicator pulses while the user's cloud presets synchronise.
    const auto label = panel->syncingUserCloudPresetsLabel.lock();
    // The panel holds the label weakly, so the lock can come back empty; stop here rather than
    // dereference null below.
    ASSERT_TRUE(label);
    bridge().push("cloud", "userCloudPresetSyncStarted", BoolParamValue{true});
    settle();
    EXPECT_FALSE(label->isHidden());
    ASSERT_TRUE(label->layer());
    EXPECT_EQ(label->layer()->animationKeys(), std::vector<std::string>{"opacity"});
    EXPECT_NEAR(label->layer()->presentationOpacity(), 0.4, 1e-9);
    bridge().push("cloud", "userCloudPresetSyncEnded", BoolParamValue{true});
    settle();
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(label->layer()->animationKeys().empty());
}

TEST_F(EngineBinding, AConnectionRebuildsTheListAndMarksTheActiveRowLater) {
    device.setConnected(false);
    showPanel();
    EXPECT_TRUE(titles().empty());
    EXPECT_FALSE(panel->noTonesReasonLabel->isHidden());

    // The name and the loaded slot are set before the announcement, so they are already there when
    // the panel reacts to it.
    device.setConnected(true, "Qor10Zr");
    device.loadSlot(4);
    device.announceConnection();
    settle();
    EXPECT_EQ(titles().size(), 5u);
    EXPECT_EQ(panel->connectedDeviceName, "Qor10Zr");
    EXPECT_TRUE(panel->noTonesReasonLabel->isHidden());
    EXPECT_TRUE(panel->canReorderListItems());
    // The rebuild marks the engine's row 0.1 s after the rows appear; 1.7 s after the
    // connection it is asked again.
    advance(0.1);
    settle();
    EXPECT_EQ(marks(), "uuuua");
    // Moves the mark away from the engine's row on purpose; otherwise the second query would leave
    // no visible change.
    list->selectListItem(0, false);
    // 0.1 + 1.5 = 1.6 s since the connection, just short of 1.7 s, so row 0 must still be marked.
    // The next 0.1 s reaches it and the mark returns to row 4.
    advance(1.5);
    settle();
    EXPECT_EQ(marks(), "auuuu");
    advance(0.1);
    settle();
    EXPECT_EQ(marks(), "uuuua");

    device.setConnected(false);
    // The same announcement serves for losing the device; the panel has to empty the list and
    // forget the name.
    device.announceConnection();
    settle();
    EXPECT_TRUE(titles().empty());
    EXPECT_TRUE(panel->itemNames.empty());
    EXPECT_FALSE(panel->noTonesReasonLabel->isHidden());
    EXPECT_EQ(panel->connectedDeviceName, "");
}

// The account screens' stand-in records the views asked for.
struct AccountScreens : kit::ViewController, CloudAccountScreens {
    using kit::ViewController::ViewController;
    // Not owned. The scene's factory sets it right after construction, because the show methods
    // use it unchecked.
    std::vector<std::string>* log = nullptr;
    void showLoginView() override { log->push_back("login view"); }
    void showAutoLoginView() override { log->push_back("auto-login view"); }
    void showNoInternetConnectionView() override { log->push_back("no-internet view"); }
    void setBlastShieldDelegate(BlastShieldDelegate*) override {}
};

TEST_F(EngineBinding, InternetAccessPresentsTheAccountScreensAndAsksTheCloud) {
    // One log for both the requests and the views, so their order relative to each other can be
    // compared.
    std::vector<std::string> events;
    kit::UiRegistry::shared().registerScene("Cloud", "CloudAccountController", [&events](kit::FromInterfaceFile tag) {
        auto screens = kit::make<AccountScreens>(tag);
        screens->log = &events;
        return std::static_pointer_cast<kit::Object>(screens);
    });
    // Requests reach the log as the bridge records them.
    bridge().setWriteHook([&events](const FakeEngineBridge::Call& call) { events.push_back("send " + call.paramID); });
    bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(0));
    showPanel();
    struct Case {
        Mode mode;
        bool available;
        std::vector<std::string> events;
    };
    // The presentation is queued before the auto-login request goes out, so it runs after it
    // here, on the main queue.
    const Case cases[] = {
        {Mode::userCloudPreset, true, {"send performAutoLogin", "login view"}},
        {Mode::userCloudPreset, false, {"send internetAccessTerminated", "no-internet view"}},
        {Mode::cloudSearchPreset, true, {"send performAutoLogin", "login view"}},
        {Mode::cloudSearchPreset, false, {"send internetAccessTerminated", "no-internet view"}},
        {Mode::devicePreset, true, {"send performAutoLogin"}},
        {Mode::devicePreset, false, {"send internetAccessTerminated"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.available ? " online" : " offline"));
        // Starts from the opposite state so that the push is a real change; an unchanged value is
        // ignored, as the second push below checks.
        panel->isConnectedToInternet = !c.available;
        toMode(c.mode);
        // Drops whatever the mode switch itself logged.
        events.clear();
        EXPECT_EQ(bridge().push("appSideExclusive", "internetAccessAvailable", BoolParamValue{c.available}), 0);
        settleWaits();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(panel->isConnectedToInternet, c.available);
        // The same value again changes nothing.
        events.clear();
        bridge().push("appSideExclusive", "internetAccessAvailable", BoolParamValue{c.available});
        settleWaits();
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(EngineBinding, PushesFromTheEnginesThreadReachTheListOnTheMainThread) {
    showPanel();
    for (int round = 0; round < 20; ++round) {
        // The first name differs in every round ("A0", "A1", ...), so a list left over from the
        // round before cannot pass.
        const std::vector<std::string> names = {"A" + std::to_string(round), "B", "C", "D", "E"};
        device.setPresets(names, std::vector<int64_t>{1, 2, 3, 4, 5});
        device.loadSlot(round % 5);
        auto listChanged = device.announcePresetListChanged(true);
        auto presetChanged = device.announcePresetDidChange(true);
        // The main queue keeps running while the engine's thread pushes.
        while (presetChanged.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) pump();
        EXPECT_EQ(listChanged.get(), 0);
        EXPECT_EQ(presetChanged.get(), 0);
        settleWaits();
        EXPECT_EQ(panel->itemNames, names);
        std::string expected = "uuuuu";
        // Round 7 loads slot 7 % 5 = 2 and expects "uuauu".
        expected[size_t(round % 5)] = 'a';
        EXPECT_EQ(marks(), expected);
    }
}

}  // namespace
