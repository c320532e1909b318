// Renaming a row in place: a slow second click on a row of the real panel opens the title editor
// over it; keys typed through the event injector decide what reaches the simulated vezurozer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppSpecificUtils.h"
#include "EventInjector.h"
#include "ListItemTitleEditorView.h"
#include "LibrarianTestSupport.h"
#include "Pasteboard.h"
#include "Screenshot.h"

namespace {

using Names = std::vector<std::string>;

// A key press carries a key code and a character; press() pairs each of these codes with its own,
// such as 36 with a carriage return.
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kEscape = 53;
constexpr std::uint16_t kDelete = 51;

// Fixture that renames through real input events. beginRename() opens the editor and waits for its
// focus, press() plays keys into it, and renames() reads back from the bridge what was sent.
class TitleEditor : public LivePanelTest {
protected:
    void SetUp() override {
        LivePanelTest::SetUp();
        device.takeSlotCommands();
        showPanel();
        // The injector is bound to the window, so it is built only after showPanel(); the optional
        // allows for that delay.
        input.emplace(*window);
    }

    // A slow second click on a picked row, or one click on the active row, starts renaming; the
    // editor takes the focus 0.01 s after it appears.
    std::shared_ptr<ListItemTitleEditorView> beginRename(int64_t index) {
        // Drops picks left by an earlier pass of a loop, so that the number of clicks needed
        // depends only on whether the row is the active one.
        list->clearMultiSelection();
        if (row(index)->selectionState != SelectionState::activeSelected) {
            input->click(centreOf(index));
            advance(0.3);
        }
        input->click(centreOf(index));
        advance(0.3);
        auto editor = editorOf(index);
        EXPECT_TRUE(editor);
        // EXPECT_TRUE does not stop the function, so a missing editor returns null here and the
        // caller's ASSERT_TRUE ends the test.
        if (!editor) return nullptr;
        // The editor is on screen before it has the focus. Keys sent in that gap would not reach
        // the field, so the helper returns only once editing has begun.
        EXPECT_FALSE(editor->listItemTitle.lock()->isBeingEdited());
        advance(0.01);
        EXPECT_TRUE(editor->listItemTitle.lock()->isBeingEdited());
        return editor;
    }

    // Gives null when the row has no editor and also when its view is of another type.
    std::shared_ptr<ListItemTitleEditorView> editorOf(int64_t index) {
        return std::dynamic_pointer_cast<ListItemTitleEditorView>(row(index)->titleEditorView);
    }

    // "t:text" types, "return", "escape" and "delete" press their keys, "blur" takes the focus away.
    void press(const std::string& key) {
        // The prefix keeps text apart from key names, so "t:return" would type the word. Key names
        // must match exactly, as other strings do nothing.
        if (key.rfind("t:", 0) == 0) {
            input->type(key.substr(2));
        } else if (key == "return") {
            input->keyDown(kReturn, "\r");
        } else if (key == "escape") {
            input->keyDown(kEscape, "\x1b");
        } else if (key == "delete") {
            input->keyDown(kDelete, "\x7f");
        } else if (key == "blur") {
            window->makeFirstResponder(nullptr);
        }
    }

    // The renames sent: "<parameter> <name>" and, for a slot, " <index>".
    Names renames() {
        // Picks the renames out of all recorded writes and keeps their order; other parameters are
        // skipped. The group comes first, as in "deviceCommand/setDevicePresetNameAtIndex Drive
        // 3". A value that is not a string shows as "?", which makes the comparison fail visibly.
        Names sent;
        for (const auto& call : bridge().writes()) {
            if (call.paramID == "currentPresetName") {
                sent.push_back(call.groupID + "/" + call.paramID + " " + call.value.stringValue().value_or("?"));
            } else if (call.paramID == "setDevicePresetNameAtIndex") {
                sent.push_back(call.groupID + "/" + call.paramID + " " +
                               call.value.get("setDevicePresetNameAtIndex_NameKey")->stringValue().value_or("?") + " " +
                               std::to_string(call.value.get("setDevicePresetNameAtIndex_IndexKey")->integerValue()));
            } else if (call.paramID == "setDeviceImpulseResponseNameAtIndex") {
                sent.push_back(call.groupID + "/" + call.paramID + " " +
                               call.value.get("itemName")->stringValue().value_or("?") + " " +
                               std::to_string(call.value.get("itemIndex")->integerValue()));
            }
        }
        return sent;
    }

    std::optional<kit::EventInjector> input;
};

TEST_F(TitleEditor, KeysDecideWhatIsSent) {
    struct Case {
        const char* name;
        int64_t row;
        Names keys;
        Names sent;
        // The list's names once the row was read again.
        Names names;
    };
    // The old name is selected when editing starts, so typing replaces it: "Fuzz" on row 4 gives
    // "Fuzz", not "BassFuzz". Once something was typed, Return or loss of focus sends the name
    // even if it ends up as before. The active row renames the current preset without a slot
    // index, so the stored names stay as they were.
    const std::vector<Case> cases{
        {"nothing typed, focus lost", 4, {"blur"}, {}, kPresets},
        {"typed and restored", 4, {"t:X", "delete", "t:Bass", "return"},
         {"deviceCommand/setDevicePresetNameAtIndex Bass 4"}, kPresets},
        {"typed, focus lost", 4, {"t:Fuzz", "blur"},
         {"deviceCommand/setDevicePresetNameAtIndex Fuzz 4"}, {"Clean", "Crunch", "Lead", "Ambient", "Fuzz"}},
        {"return", 3, {"t:Drive", "return"},
         {"deviceCommand/setDevicePresetNameAtIndex Drive 3"}, {"Clean", "Crunch", "Lead", "Drive", "Bass"}},
        {"escape after typing", 4, {"t:Fuzz", "escape"}, {}, kPresets},
        {"the active row", 2, {"t:Lead II", "return"}, {"meta/currentPresetName Lead II"}, kPresets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same five names, since earlier cases rename slots. sync(2)
        // makes row 2 the active one, which the last case relies on.
        device.setPresets(kPresets, std::vector<int64_t>{1, 2, 3, 4, 5});
        sync(2);
        // Cleared after the sync, so that only writes made by the rename are compared.
        bridge().clear();
        const Names before = titles();
        ASSERT_TRUE(beginRename(c.row));
        for (const std::string& key : c.keys) press(key);
        settleWaits();
        EXPECT_EQ(renames(), c.sent);
        EXPECT_FALSE(row(c.row)->titleEditorView);
        EXPECT_FALSE(row(c.row)->isInTitleEditMode);
        EXPECT_EQ(panel->itemNames, c.names);
        EXPECT_FALSE(panel->isSyncingListView);
        // Only the renamed row was filled again.
        for (int64_t other = 0; other < 5; ++other) {
            if (other == c.row) continue;
            EXPECT_EQ(titles()[size_t(other)], before[size_t(other)]) << other;
        }
        // The renamed row shows its location followed by the name read back, for example "<01D>
        // Drive" for slot 3.
        EXPECT_EQ(titles()[size_t(c.row)],
                  AppSpecificUtils::presetLocationName(c.row) + " " + c.names[size_t(c.row)]);
    }
}

// Impulse response renames carry the keys itemName and itemIndex instead of the preset ones, and
// renames() looks for just those. The new name must show up both in the simulated vezurozer and in
// the panel's list.
TEST_F(TitleEditor, AnImpulseResponseRenameUsesTheRowsKeys) {
    device.setImpulseResponses({"Hall", "Room", "Plate"});
    panel->currentMode = LibrarianMode::impulseResponse;
    // Setting the mode alone does not fill the list; applying it does, and the waits must settle
    // before row 1 can be clicked.
    panel->applyCurrentMode();
    settleWaits();
    bridge().clear();
    ASSERT_TRUE(beginRename(1));
    press("t:Spring");
    press("return");
    settleWaits();
    EXPECT_EQ(renames(), (Names{"deviceCommand/setDeviceImpulseResponseNameAtIndex Spring 1"}));
    EXPECT_EQ(device.impulseResponseNames(), (Names{"Hall", "Spring", "Plate"}));
    EXPECT_EQ(panel->itemNames, (Names{"Hall", "Spring", "Plate"}));
}

TEST_F(TitleEditor, ARefusedRenameAlertsAndTheRowShowsWhatTheVezurozerHolds) {
    // Set up before the edit, so that the rename sent by Return is the one refused.
    device.failCommand("setDevicePresetNameAtIndex", 1, 5);
    // The vezurozer's slot 3 was renamed behind the panel's back.
    device.setPresets({"Clean", "Crunch", "Lead", "Stored", "Bass"}, std::vector<int64_t>{1, 2, 3, 4, 5});
    // No list change is announced for "Stored", so the row still shows the old name when the edit
    // begins.
    auto& failure = expectAlert(ListItemTitleEditorView::renameFailureTitle);
    ASSERT_TRUE(beginRename(3));
    press("t:Drive");
    press("return");
    settleWaits();
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.shown().informativeText, ListItemTitleEditorView::renameFailureMessage);
    // The refused command is still recorded as a write. The row must then show "Stored", which is
    // neither the typed "Drive" nor the earlier "Ambient", and so proves that the slot was read
    // again.
    EXPECT_EQ(renames(), (Names{"deviceCommand/setDevicePresetNameAtIndex Drive 3"}));
    EXPECT_EQ(panel->itemNames[3], "Stored");
    EXPECT_EQ(titles()[3], "<01D> Stored");
    EXPECT_FALSE(row(3)->titleEditorView);
}

TEST_F(TitleEditor, AListChangeDuringTheEditAbandonsItAndRenamesNothing) {
    // The vezurozer reorders its slots while row 3 is being renamed: the fill that follows
    // abandons the edit, and the typed name must not reach whatever preset now holds slot 3,
    // neither from the fill nor from the end of the field's session. The same holds when the
    // list empties (an unplug), which takes the rows out of the window.
    struct Case {
        const char* name;
        Names presets;
        bool connected;
    };
    for (const Case& c : {Case{"reordered", {"Bass", "Clean", "Crunch", "Lead", "Ambient"}, true},
                          Case{"unplugged", kPresets, false}}) {
        SCOPED_TRACE(c.name);
        // Puts back the connection and the order of the presets, so that no case depends on what
        // the one before it left behind.
        device.setConnected(true);
        device.setPresets(kPresets, std::vector<int64_t>{1, 2, 3, 4, 5});
        sync(2);
        bridge().clear();
        ASSERT_TRUE(beginRename(3));
        press("t:Drive");
        // The numbers move along with the names: "Bass" had 5 in the last slot and brings it to
        // the first. Slot 3 now holds "Lead" instead of "Ambient".
        device.setPresets(c.presets, std::vector<int64_t>{5, 1, 2, 3, 4});
        // The new state is in place before it is announced, because the panel reads the vezurozer
        // in response to the announcement.
        device.setConnected(c.connected);
        (c.connected ? device.announcePresetListChanged(true) : device.announceConnection(true)).wait();
        settleWaits();
        EXPECT_TRUE(renames().empty());
        EXPECT_EQ(device.presetNamesNow(), c.presets);
        // Unplugging empties the list, so there is no row 3 to look at in that case.
        if (c.connected) {
            EXPECT_FALSE(row(3)->titleEditorView);
            EXPECT_EQ(titles()[3], "<01D> Lead");
        }
    }
}

TEST_F(TitleEditor, WithoutItsRowTheEditorSendsNothingAndStays) {
    const auto editor = beginRename(4);
    ASSERT_TRUE(editor);
    // Cuts the editor off from the row it reports to, while the row itself keeps holding the
    // editor.
    editor->listItemTitleEditorDelegate.reset();
    press("t:Fuzz");
    captureStandardOutput();
    press("return");
    settleWaits();
    // Searches for the message instead of comparing the whole output, so other lines may surround
    // it.
    EXPECT_NE(capturedStandardOutput().find("!!!ListItemTitleEditor.sendTitleToEngine: Configuration Error: "
                                            "listItemTitleEditorDelegate should not be nil!!!"),
              std::string::npos);
    EXPECT_TRUE(renames().empty());
    // The very same editor must still be held by the row and sit inside it, not a new one opened
    // in its place.
    EXPECT_EQ(row(4)->titleEditorView, editor);
    EXPECT_EQ(editor->superview(), row(4).get());
}

TEST_F(TitleEditor, TheNameStaysWithin63BytesOfUtf8) {
    // The euro sign takes three bytes in UTF-8, so 21 of them make exactly 63 bytes. This shows
    // that the limit counts bytes and not characters.
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 21; ++i) euros += euro;
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> pasted;
        std::string shown;
    };
    // Typing past the limit loses just the extra character, while a long paste is cut to what
    // fits. Cutting 62 letters plus a euro sign, 65 bytes, at byte 63 would split the sign, so
    // only the letters stay. A paste with a control character or broken UTF-8 is refused whole,
    // which leaves "Bass" in the field.
    const std::vector<Case> cases{
        {"63 ASCII bytes", std::string(63, 'a'), std::nullopt, std::string(63, 'a')},
        {"the 64th byte refused", std::string(64, 'a'), std::nullopt, std::string(63, 'a')},
        {"21 three-byte characters", euros, std::nullopt, euros},
        {"a 70-byte paste keeps its first 63", "", std::string(70, 'p'), std::string(63, 'p')},
        {"a 60-byte paste kept whole", "", std::string(60, 'p'), std::string(60, 'p')},
        {"a paste of 22 three-byte characters keeps 21", "", euros + euro, euros},
        {"a paste cut between characters, never inside one", "", std::string(62, 'p') + euro, std::string(62, 'p')},
        {"a pasted control character refused", "", std::string("Lead\tTwo"), "Bass"},
        {"a pasted delete character refused", "", std::string("Lead\x7f"), "Bass"},
        {"pasted bytes that are not UTF-8 refused", "", std::string("Lead \xFF\xFE"), "Bass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto editor = beginRename(4);
        ASSERT_TRUE(editor);
        if (!c.typed.empty()) input->type(c.typed);
        if (c.pasted) {
            kit::Pasteboard::general().setString(*c.pasted);
            // The paste goes to whatever has the focus, which is the field once beginRename() has
            // returned.
            window->firstResponder()->tryToPerform("paste:", nullptr);
        }
        EXPECT_EQ(editor->listItemTitle.lock()->stringValue(), c.shown);
        // Escape drops the text, so nothing is sent and the next case opens on "Bass" again.
        press("escape");
        settleWaits();
        EXPECT_TRUE(renames().empty());
    }
}

// A name stored over the limit can be shortened one deletion at a time; only a name within the
// limit is sent.
TEST_F(TitleEditor, AStoredNameOverTheLimitCanBeShortened) {
    const std::string stored = std::string(60, 's') + "\xE2\x82\xAC\xE2\x82\xAC";  // 66 bytes
    device.setPresets({"Clean", "Crunch", "Lead", "Drive", stored}, std::vector<int64_t>{1, 2, 3, 4, 5});
    sync();
    const auto editor = beginRename(4);
    ASSERT_TRUE(editor);
    const auto field = editor->listItemTitle.lock();
    ASSERT_EQ(field->stringValue(), stored);
    // The right arrow also clears the initial selection; without it, the delete that follows would
    // remove the whole name.
    input->keyDown(124, "\xEF\x9C\x83");  // the caret to the end
    press("delete");
    // Deleting one euro sign takes away three bytes, 66 to 63, leaving 60 letters and one sign.
    EXPECT_EQ(field->stringValue(), stored.substr(0, 63));
    press("t:x");  // back over the limit: refused
    EXPECT_EQ(field->stringValue(), stored.substr(0, 63));
    // Removes the second euro sign, so the name sent is the 60 letters alone.
    press("delete");
    press("return");
    settleWaits();
    EXPECT_EQ(renames(), (Names{"deviceCommand/setDevicePresetNameAtIndex " + std::string(60, 's') + " 4"}));
}

// A deletion is accepted even when the result is still too long, here 70 to 69 bytes, but Return
// sends nothing while the name is over 63.
TEST_F(TitleEditor, AShortenedNameStillOverTheLimitIsNotSent) {
    const std::string stored = std::string(70, 'l');
    device.setPresets({"Clean", "Crunch", "Lead", "Drive", stored}, std::vector<int64_t>{1, 2, 3, 4, 5});
    sync();
    const auto editor = beginRename(4);
    ASSERT_TRUE(editor);
    input->keyDown(124, "\xEF\x9C\x83");
    press("delete");
    EXPECT_EQ(editor->listItemTitle.lock()->stringValue(), std::string(69, 'l'));
    press("return");
    settleWaits();
    EXPECT_TRUE(renames().empty());
}

TEST_F(TitleEditor, Screenshot) {
    SKIP_RENDERING_UNDER_TSAN();
    ASSERT_TRUE(beginRename(3));
    input->type("Drive II");
    // Lets the typed text be handled before the window is captured.
    pump();
    kit::saveScreenshot(*window, "title-edit");
    // Ends the edit without a rename, and settling the waits leaves nothing pending when the
    // fixture is torn down.
    press("escape");
    settleWaits();
}

}  // namespace
