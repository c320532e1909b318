// Reordering the simulated vezurozer's preset slots by dragging rows of the real panel's list with
// the event injector, and the delete of a My Tones preset. The simulated vezurozer applies every
// move as the engine does, so each case compares its slot order with the panel's lists.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Alert.h"
#include "EventInjector.h"
#include "Kit.h"
#include "LibrarianTestSupport.h"

namespace {

using Names = std::vector<std::string>;
using Slots = std::vector<int64_t>;

// The overlay's calls, in order: "countdown <message> <seconds>", "shield <message>", "hide".
struct RecordingOverlay : BlastShieldDelegate {
    std::vector<std::string> calls;
    void showBlastShield(const std::string& message, bool progressive) override {
        calls.push_back("shield " + message + (progressive ? " progressive" : ""));
    }
    void showCountdownBlastShield(const std::string& message, double seconds) override {
        std::ostringstream text;
        text << "countdown " << message << " " << seconds;
        calls.push_back(text.str());
    }
    void hideBlastShield() override { calls.push_back("hide"); }
    void fadeOutBlastShield(const std::string& message) override { calls.push_back("fade " + message); }
};

std::vector<EditSelectionEntry> group(const Slots& slots) {
    std::vector<EditSelectionEntry> entries;
    for (const int64_t slot : slots) entries.push_back({slot, std::nullopt});
    return entries;
}

class Reorder : public LivePanelTest {
protected:
    void SetUp() override {
        LivePanelTest::SetUp();
        defaults().setBool("WarnOfUnsavedChanges", true);
        device.takeSlotCommands();
        showPanel();
        panel->blastShieldDelegate = &shield;
        panel->operationQueue = &backgroundQueue();
        input.emplace(*window);
    }

    // The moves sent, as "from>to".
    std::vector<std::string> moves() {
        std::vector<std::string> sent;
        for (const auto& call : bridge().writes()) {
            if (call.paramID != "moveDevicePreset") continue;
            sent.push_back(std::to_string(call.value.get("moveDevicePreset_SourceIndexKey")->integerValue()) + ">" +
                           std::to_string(call.value.get("moveDevicePreset_DestinationIndexKey")->integerValue()));
        }
        return sent;
    }

    // The values written to "systemState"/"currentDevicePresetIndex".
    Slots selectedSlots() {
        Slots slots;
        for (const auto& call : bridge().writes())
            if (call.paramID == "currentDevicePresetIndex") slots.push_back(call.value.integerValue());
        return slots;
    }

    // Picks rows: a click on the first, Command-clicks on the others.
    void pick(const Slots& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            input->click(centreOf(rows[i]), i == 0 ? 0 : kit::EventModifierFlags::command);
            advance(0.3);
        }
    }

    // Presses the row of `from` and drags it in small steps until its centre lies on the centre
    // of slot `to` (as it was before the drag), writing down the names after every step that
    // changed them; the drop follows when `drop`.
    std::vector<Names> drag(int64_t from, int64_t to, bool drop = true) {
        const kit::Point start = centreOf(from), end = centreOf(to);
        std::vector<Names> seen{panel->itemNames};
        input->mouseDown(start);
        const int steps = int(std::abs(end.y - start.y) / 5) + 1;
        for (int step = 1; step <= steps; ++step) {
            input->drag({start.x, start.y + (end.y - start.y) * step / steps});
            if (panel->itemNames != seen.back()) seen.push_back(panel->itemNames);
        }
        if (drop) input->mouseUp(end);
        return seen;
    }

    // Runs the queued work until the moves are done.
    void finish() {
        settle();
        advance(1);
        settle();
    }

    Names titlesWithoutSlots() {
        Names shown;
        for (const std::string& title : titles()) shown.push_back(title.substr(title.find(' ') + 1));
        return shown;
    }

    // The panel's lists, its rows and the simulated slots agree.
    void expectInStep(const Names& names) {
        EXPECT_EQ(device.presetNamesNow(), names);
        EXPECT_EQ(panel->itemNames, names);
        EXPECT_EQ(titlesWithoutSlots(), names);
        EXPECT_EQ(panel->colorIndices, device.colorIndicesNow());
    }

    RecordingOverlay shield;
    std::optional<kit::EventInjector> input;
};

TEST_F(Reorder, ASingleRowsListsFollowItsDragAndItsDropSendsOneMove) {
    const std::vector<Names> seen = drag(4, 1);
    EXPECT_EQ(seen, (std::vector<Names>{{"Clean", "Crunch", "Lead", "Ambient", "Bass"},
                                        {"Clean", "Crunch", "Lead", "Bass", "Ambient"},
                                        {"Clean", "Crunch", "Bass", "Lead", "Ambient"},
                                        {"Clean", "Bass", "Crunch", "Lead", "Ambient"}}));
    finish();
    EXPECT_EQ(moves(), (std::vector<std::string>{"4>1"}));
    EXPECT_EQ(shield.calls, (std::vector<std::string>{"countdown Reordering Device Presets 0.591662", "hide"}));
    expectInStep({"Clean", "Bass", "Crunch", "Lead", "Ambient"});
    EXPECT_EQ(panel->colorIndices, (Slots{1, 5, 2, 3, 4}));
    EXPECT_FALSE(panel->isSyncingListView);

    // An export right away writes the slot that the row now names.
    const std::string path = (folder().path() / (panel->itemNames[1] + ".qorzqp")).string();
    std::optional<int64_t> written;
    backgroundQueue().async([&] { written = panel->exportItemsAtIndices({1}, {path}); });
    settle();
    ASSERT_EQ(written, 1);
    std::ifstream file(path);
    std::string content;
    std::getline(file, content);
    EXPECT_EQ(content, "Bass");
}

TEST_F(Reorder, ARowDroppedInItsOwnSlotSendsNothing) {
    // Down into the next slot and back.
    drag(3, 4, false);
    EXPECT_EQ(panel->itemNames[4], "Ambient");
    const kit::Point home = centreOf(4);
    input->drag({home.x, home.y + 25});
    input->mouseUp({home.x, home.y + 25});
    finish();
    EXPECT_TRUE(moves().empty());
    EXPECT_TRUE(shield.calls.empty());
    expectInStep(kPresets);
}

TEST_F(Reorder, AListChangeDuringADragIsReadOnceTheMoveIsDone) {
    // The vezurozer renames slot 0 while row 4 is dragged: its list change is not applied under
    // the drag (the live steps rearrange the lists as the engine will rearrange its slots), and
    // once the drop's move is done the list is read again and agrees with the vezurozer.
    const kit::Point start = centreOf(4), end = centreOf(1);
    input->mouseDown(start);
    const auto dragTo = [&](double fraction) {
        for (int step = 1; step <= 10; ++step)
            input->drag({start.x, start.y + (end.y - start.y) * fraction * step / 10});
    };
    dragTo(0.5);
    const Names halfway = panel->itemNames;
    EXPECT_EQ(halfway, (Names{"Clean", "Crunch", "Lead", "Bass", "Ambient"}));
    device.setPresets({"Clean II", "Crunch", "Lead", "Ambient", "Bass"}, Slots{1, 2, 3, 4, 5});
    device.announcePresetListChanged(true).wait();
    settle();
    EXPECT_EQ(panel->itemNames, halfway);
    dragTo(1);
    input->mouseUp(end);
    finish();
    EXPECT_EQ(moves(), (std::vector<std::string>{"4>1"}));
    expectInStep({"Clean II", "Bass", "Crunch", "Lead", "Ambient"});

    // A change during a press that moves nothing is read at the release.
    input->mouseDown(centreOf(2));
    device.setPresets({"Clean III", "Bass", "Crunch", "Lead", "Ambient"}, Slots{1, 5, 2, 3, 4});
    device.announcePresetListChanged(true).wait();
    settle();
    EXPECT_EQ(panel->itemNames[0], "Clean II");
    input->mouseUp(centreOf(2));
    finish();
    expectInStep({"Clean III", "Bass", "Crunch", "Lead", "Ambient"});
}

TEST_F(Reorder, MovingTheActiveRowAsksAndThenSelectsItsNewSlot) {
    // Row 4 dropped above the active row 2 moves that to slot 3. The vezurozer renamed slot 2
    // behind the panel's back: selecting slot 3 loads that name, which the active-tone sync shows.
    device.setPresets({"Clean", "Crunch", "Lead II", "Ambient", "Bass"}, Slots{1, 2, 3, 4, 5});
    panel->dirtyStateValue = true;
    expectAlert(LibrarianViewController::unsavedChangesTitle).answer(1001);
    drag(4, 1);
    finish();
    EXPECT_EQ(moves(), (std::vector<std::string>{"4>1"}));
    EXPECT_EQ(selectedSlots(), (Slots{3}));
    EXPECT_EQ(device.currentSlotNow(), 3);
    EXPECT_EQ(list->indexOfActiveOrActiveEditSelectedItem(), 3);
    EXPECT_EQ(panel->itemNames[3], "Lead II");
    EXPECT_EQ(titles()[3], "<01D> Lead II");
}

TEST_F(Reorder, AGroupsDropSendsOneMovePerRowThatChangedSlot) {
    // Rows are 25 points high; the pressed row is dragged down (positive) or up the list.
    struct Case {
        const char* name;
        Slots picks;
        int64_t pressed;
        double distance;
        std::vector<std::string> moves;
        Names names;
        bool stereo = false;
    };
    const std::vector<Case> cases{
        {"down", {0, 1}, 0, 50, {"1>3", "0>2"}, {"Lead", "Ambient", "Clean", "Crunch", "Bass"}},
        {"up", {3, 4}, 3, -75, {"3>0", "4>1"}, {"Ambient", "Bass", "Clean", "Crunch", "Lead"}},
        // Entering slot 1 gathers the pick below it; the row already in slot 2 is not moved.
        {"gathered, the row in place skipped", {0, 2}, 0, 15, {"0>1"}, {"Crunch", "Clean", "Lead", "Ambient", "Bass"}},
        {"gathered and moved", {0, 2}, 0, 65, {"2>4", "0>3"}, {"Crunch", "Ambient", "Bass", "Clean", "Lead"}},
        {"stereo colours", {0, 1}, 0, 50, {"1>3", "0>2"}, {"Lead", "Ambient", "Clean", "Crunch", "Bass"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.setPresets(kPresets, c.stereo ? Slots{1, 2, 3, 4, 5, 11, 12, 13, 14, 15} : Slots{1, 2, 3, 4, 5});
        device.loadSlot(2);
        sync();
        bridge().clear();
        pick(c.picks);
        const kit::Point start = centreOf(c.pressed);
        input->mouseDown(start);
        // In 5-point steps; a gathering is left to end (its placements) before the next step.
        const int steps = int(std::abs(c.distance) / 5);
        for (int step = 1; step <= steps; ++step) {
            input->drag({start.x, start.y - c.distance * step / steps});
            advance(0.3);
        }
        input->mouseUp({start.x, start.y - c.distance});
        finish();
        EXPECT_EQ(moves(), c.moves);
        expectInStep(c.names);
        if (c.stereo) {
            EXPECT_EQ(panel->colorIndices, (Slots{3, 4, 1, 2, 5, 13, 14, 11, 12, 15}));
        }
    }
}

TEST_F(Reorder, RefusingAQuestionRestoresTheListAndSendsNothing) {
    struct Case {
        const char* name;
        bool group;
    };
    for (const Case c : {Case{"single row", false}, Case{"group", true}}) {
        SCOPED_TRACE(c.name);
        bridge().clear();
        panel->dirtyStateValue = true;
        expectAlert(LibrarianViewController::unsavedChangesTitle).answer(1000);
        if (c.group) {
            pick({3, 4});
            drag(3, 0);
        } else {
            pick({4});
            drag(4, 1);
        }
        finish();
        verifyExpectations();
        EXPECT_TRUE(moves().empty());
        expectInStep(kPresets);
        // The active row and the picks from before the drag.
        EXPECT_EQ(marks(), c.group ? "uuaee" : "uuaue");
    }
}

TEST_F(Reorder, ALongGroupReorderAsksWithItsDuration) {
    Names many;
    for (int slot = 0; slot < 60; ++slot) many.push_back("Preset " + std::to_string(slot));
    device.setPresets(many);
    sync();
    ASSERT_EQ(panel->itemNames.size(), 60u);
    // Two presets each crossing 57 slots: 2 x 0.31 + 2 x 56 x 0.140831 s.
    auto& question = expectAlert("Reorder Device Presets").answer(1000);
    panel->childSelectionGroup(group({0, 1}), group({58, 59}), 2, true);
    finish();
    ASSERT_TRUE(question.matched());
    EXPECT_EQ(question.shown().informativeText,
              "This reorder operation will take approximately 16 seconds. Would you like to continue?");
    EXPECT_TRUE(moves().empty());
    EXPECT_EQ(device.presetNamesNow(), many);
    EXPECT_EQ(panel->itemNames, many);
    EXPECT_EQ(list->editSelectedSlotIDs, (Slots{0, 1}));
}

// A refused move: three picked rows dropped two slots lower send 2>4, 1>3 and 0>2, the second
// refused; a single row sends its one move, refused. The group worker hands the failure to the
// main queue synchronously, also while a modal alert is up: at once inside one opened from input,
// after it closes when one opened from a task holds the queued work; either way its alert opens
// once the one up is answered.
enum class Outer { none, fromInput, fromTask };
struct FailureCase {
    const char* name;
    bool group;
    Outer outer;
};

class MoveFailure : public Reorder, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MoveFailure, EndsTheSequenceWithOneAlert) {
    const FailureCase& c = GetParam();
    device.failCommand("moveDevicePreset", c.group ? 2 : 1, 5);
    const auto held = c.outer == Outer::none ? nullptr : bridge().holdWrite("deviceCommand", "moveDevicePreset", 2);
    auto& failure = expectAlert(LibrarianViewController::moveFailureTitle);
    if (c.group) {
        pick({0, 1, 2});
        drag(0, 2);
    } else {
        pick({4});
        drag(4, 1);
    }
    if (held) {
        ASSERT_TRUE(held->waitUntilReached());
        auto outer = kit::make<kit::Alert>();
        outer->setMessageText("Outer");
        outer->addButton("OK");
        expectAlert("Outer").whileShown([&] {
            held->release();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            if (c.outer == Outer::fromInput) {
                // The hand-over runs inside; its alert waits for the one up to be answered.
                const auto handedOver = [&] { return !shield.calls.empty() && shield.calls.back() == "hide"; };
                while (!handedOver() && std::chrono::steady_clock::now() < limit) pump();
                EXPECT_TRUE(handedOver());
                EXPECT_FALSE(failure.matched());
            } else {
                // The worker is about to hand over, or waits in the hand-over: queued work waits.
                while (panel->isSyncingListView && std::chrono::steady_clock::now() < limit) pump();
                EXPECT_FALSE(failure.matched());
            }
        });
        if (c.outer == Outer::fromInput) {
            outer->runModal();
        } else {
            kit::mainQueue().async([outer] { outer->runModal(); });
        }
    }
    finish();
    EXPECT_TRUE(failure.matched());
    verifyExpectations();
    const std::vector<std::string> sent =
        c.group ? std::vector<std::string>{"2>4", "1>3"} : std::vector<std::string>{"4>1"};
    EXPECT_EQ(moves(), sent);
    ASSERT_FALSE(shield.calls.empty());
    EXPECT_EQ(shield.calls.back(), "hide");
    EXPECT_FALSE(panel->isSyncingListView);
    EXPECT_TRUE(selectedSlots().empty());
    // The lists are read again once the sequence ends: they show what the vezurozer holds, the
    // moves sent before the failure included, not the dragged order.
    expectInStep(c.group ? Names{"Clean", "Crunch", "Ambient", "Bass", "Lead"} : kPresets);
    device.announcePresetListChanged(true).wait();
    finish();
    expectInStep(c.group ? Names{"Clean", "Crunch", "Ambient", "Bass", "Lead"} : kPresets);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveFailure,
                         ::testing::Values(FailureCase{"singleRow", false, Outer::none},
                                           FailureCase{"group", true, Outer::none},
                                           FailureCase{"groupUnderAlertFromInput", true, Outer::fromInput},
                                           FailureCase{"groupUnderAlertFromTask", true, Outer::fromTask}),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(Reorder, InconsistentGroupDataChangesNothing) {
    struct Case {
        Slots pre, post;
        std::string line;
    };
    const std::vector<Case> cases{
        {{1}, {2}, "Logic Error: received data contains only 1 items!!"},
        {{0, 1}, {2}, "pre and post data differ in length"},
        {{3, 5}, {0, 1}, "a slot lies outside the 5 item names"},
        {{0, 1}, {4, 5}, "a slot lies outside the 5 item names"},
    };
    using Call = std::function<void(const Case&)>;
    const std::vector<std::pair<const char*, Call>> callbacks{
        {"gathering", [&](const Case& c) { panel->childSelectionGroup(group(c.pre), group(c.post)); }},
        {"step", [&](const Case& c) { panel->childSelectionGroup(group(c.pre), group(c.post), 2, false); }},
        {"drop", [&](const Case& c) { panel->childSelectionGroup(group(c.pre), group(c.post), 2, true); }},
    };
    for (const auto& [callback, call] : callbacks) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(callback) + " " + c.line);
            captureStandardOutput();
            call(c);
            finish();
            const std::string printed = capturedStandardOutput();
            EXPECT_NE(printed.find("!!!LibrarianViewController.childSelectionGroup: " + std::string()), std::string::npos);
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
            EXPECT_TRUE(bridge().writes().empty());
            EXPECT_TRUE(shield.calls.empty());
            expectInStep(kPresets);
        }
    }
}

class MyTonesDelete : public Reorder {
protected:
    void SetUp() override {
        Reorder::SetUp();
        device.setUserCloudPresets({"Alpha", "Beta", "Gamma"}, {"id-a", "id-b", "id-c"});
    }

    void showMyTones() {
        panel->currentMode = LibrarianMode::userCloudPreset;
        panel->applyCurrentMode();
        settleWaits();
        ASSERT_EQ(panel->itemPresetIDs, (Names{"id-a", "id-b", "id-c"}));
        // As the edit button shows them.
        list->showItemEditControls(true);
        advance(0.5);
    }

    void pressDelete(int64_t row) {
        const auto button = list->itemAtIndex(row)->deleteButton.lock();
        ASSERT_TRUE(button && !button->isHidden());
        const kit::Rect frame = button->convertRectToView(button->bounds(), nullptr);
        input->click({frame.midX(), frame.midY()});
        finish();
    }

    std::vector<std::string> deletes() {
        std::vector<std::string> sent;
        for (const auto& call : bridge().writes())
            if (call.paramID == "deleteUserCloudPreset") sent.push_back(call.value.stringValue().value_or("?"));
        return sent;
    }
};

TEST_F(MyTonesDelete, TheDeleteButtonDeletesThePresetOfItsRow) {
    showMyTones();
    bridge().clear();
    pressDelete(1);
    EXPECT_EQ(deletes(), (Names{"id-b"}));
    EXPECT_EQ(shield.calls, (Names{"shield Deleting Preset from My Tones...", "hide"}));
    EXPECT_EQ(device.userCloudPresetIDs(), (Names{"id-a", "id-c"}));
    // The row stays until the list is read again.
    EXPECT_EQ(panel->itemNames, (Names{"Alpha", "Beta", "Gamma"}));
    device.announce("cloud", "userCloudPresetListChanged");
    finish();
    EXPECT_EQ(panel->itemNames, (Names{"Alpha", "Gamma"}));
}

TEST_F(MyTonesDelete, ARefusedDeleteShowsItsFailure) {
    showMyTones();
    device.failCommand("deleteUserCloudPreset", 1, 5, "cloud");
    expectAlert(LibrarianViewController::deleteFailureTitle);
    pressDelete(2);
    EXPECT_EQ(deletes(), (Names{"id-c"}));
    EXPECT_EQ(shield.calls, (Names{"shield Deleting Preset from My Tones...", "hide"}));
    EXPECT_EQ(device.userCloudPresetIDs(), (Names{"id-a", "id-b", "id-c"}));
}

TEST_F(MyTonesDelete, ADeleteOutsideMyTonesOrTheListSendsNothing) {
    struct Case {
        const char* name;
        bool myTones;
        int64_t index;
        const char* line;
    };
    for (const Case c : {Case{"device presets", false, 1, "called when the current mode is not User Cloud Preset"},
                         Case{"past the list", true, 3, "index 3 lies outside the 3 preset IDs"},
                         Case{"negative", true, -1, "index -1 lies outside the 3 preset IDs"}}) {
        SCOPED_TRACE(c.name);
        if (c.myTones) showMyTones();
        bridge().clear();
        captureStandardOutput();
        panel->deleteListItemAtIndex(c.index);
        finish();
        EXPECT_NE(capturedStandardOutput().find(c.line), std::string::npos);
        EXPECT_TRUE(deletes().empty());
        EXPECT_TRUE(shield.calls.empty());
    }
}

}  // namespace
