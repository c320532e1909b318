// The librarian panel's rule for its device action buttons, over connection, mode, picked rows,
// the active row and a held copy.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"

namespace {

using Mode = LibrarianMode;
using S = SelectionState;

// Checks which device action buttons the panel enables or shows for a given state, and how its
// edit button pulses. The fixture puts plain buttons and a four-row list into a panel, so a test
// sets the state through the panel's fields and the list's selection alone. updateButtonStates()
// takes effect on the main queue, so a pump() has to come between the call and reading the result.
// buttons() packs the outcome into one string, which keeps each table row to a single comparison.
class ButtonRule : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        makeList();
        list->buildListViewItemsWithItemCount(4, false);
        panel->listViewController = list;
        // The loop runs over the addresses of the panel's own members, so each new button is
        // stored in the panel and not in a copy.
        for (auto* button : {&panel->saveButton, &panel->copyButton, &panel->pasteButton, &panel->importButton,
                             &panel->exportButton, &panel->backupButton, &panel->restoreButton})
            *button = kit::make<kit::Button>();
        panel->backupRestoreSeparator = kit::make<kit::TextField>();
    }
    // "save copy paste import export" as 1 (enabled) or 0, then backup and restore as shown (s) or
    // hidden (h) with 1 or 0, then the separator as s or h.
    std::string buttons() {
        std::string text;
        for (const auto& button : {panel->saveButton, panel->copyButton, panel->pasteButton, panel->importButton,
                                   panel->exportButton})
            text += button->isEnabled() ? "1" : "0";
        for (const auto& button : {panel->backupButton, panel->restoreButton})
            text += std::string(" ") + (button->isHidden() ? "h" : "s") + (button->isEnabled() ? "1" : "0");
        return text + " " + (panel->backupRestoreSeparator->isHidden() ? "h" : "s");
    }
    std::shared_ptr<LibrarianViewController> panel = kit::make<LibrarianViewController>(kit::FromInterfaceFile{});
};

// With no connection everything is disabled, yet backup and restore stay visible; impulse response
// mode hides them together with the separator. Save and Import need a single target, and Save
// stays off for impulse responses.
TEST_F(ButtonRule, OneTableOverConnectionModeSelectionAndCopy) {
    struct Case {
        bool connected;
        Mode mode;
        std::vector<int64_t> picked;
        // The row marked active, or none; activeIsPicked decides whether it also counts as picked
        // for editing.
        std::optional<int64_t> active;
        bool activeIsPicked;
        bool copyHeld;
        std::string expected;
    };
    // Example: {1, 2} picked with no active row and a copy held gives "01000", since two rows can
    // be copied but are no single target for Save, Paste or Import, and Export lacks its active
    // row. In impulse response mode the same picks give "01001", because Export goes by the picked
    // rows there.
    const Case cases[] = {
        {false, Mode::devicePreset, {1}, 0, false, true, "00000 s0 s0 s"},
        {false, Mode::impulseResponse, {1}, std::nullopt, false, true, "00000 s0 s0 s"},
        {true, Mode::devicePreset, {1}, std::nullopt, false, false, "11010 s1 s1 s"},
        {true, Mode::devicePreset, {1, 2}, std::nullopt, false, true, "01000 s1 s1 s"},
        // Export needs the active row even with several rows picked; Copy does not.
        {true, Mode::devicePreset, {1, 2}, 0, false, true, "01001 s1 s1 s"},
        // Paste with a copy held and nothing picked or active.
        {true, Mode::devicePreset, {}, std::nullopt, false, true, "00100 s1 s1 s"},
        {true, Mode::devicePreset, {}, 2, false, false, "11011 s1 s1 s"},
        {true, Mode::devicePreset, {}, 2, true, false, "11011 s1 s1 s"},
        {true, Mode::userCloudPreset, {3}, std::nullopt, false, true, "11110 s1 s1 s"},
        {true, Mode::impulseResponse, {}, 2, false, true, "00000 h0 h0 h"},
        {true, Mode::impulseResponse, {1}, std::nullopt, false, true, "01111 h0 h0 h"},
        {true, Mode::impulseResponse, {1, 2}, std::nullopt, false, true, "01001 h0 h0 h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connected) + " mode " + std::to_string(int(c.mode)) + " picks " +
                     std::to_string(c.picked.size()) + " active " + (c.active ? std::to_string(*c.active) : "none"));
        // The list is shared by the cases, so the picks and the state of its four rows are reset
        // before the next combination is applied.
        list->clearMultiSelection();
        for (int64_t index = 0; index < 4; ++index) list->applySelectionState(index, S::unSelected, false);
        if (c.active) list->applySelectionState(*c.active, c.activeIsPicked ? S::activeEditSelected : S::activeSelected, true);
        for (const int64_t pick : c.picked) list->applySelectionState(pick, S::editSelected, true);
        panel->isConnectedToDevice = c.connected;
        panel->currentMode = c.mode;
        // A count of 2 stands for a held copy and an empty optional for none.
        panel->itemCopyCount = c.copyHeld ? std::optional<int64_t>(2) : std::nullopt;
        panel->updateButtonStates();
        // Applied on the main queue.
        EXPECT_EQ(panel->saveButton->isEnabled(), true);
        pump();
        EXPECT_EQ(buttons(), c.expected);
        // Enables the five buttons again so that the check made before pump() in the next round
        // starts from true and would notice a change applied too early.
        for (auto* button : {&panel->saveButton, &panel->copyButton, &panel->pasteButton, &panel->importButton,
                             &panel->exportButton})
            (*button)->setEnabled(true);
    }
}

}  // namespace

namespace {

TEST_F(ButtonRule, TheEditButtonPulsesUntilStopped) {
    auto edit = kit::make<kit::Button>();
    panel->editMyTonesButton = edit;
    // An alpha other than 1 is set first, so the check after stopping shows that the button ends
    // fully opaque and does not return to its earlier value.
    edit->setAlpha(0.7);
    panel->startEditButtonPulse();
    EXPECT_EQ(edit->state(), 1);
    ASSERT_NE(edit->layer(), nullptr);
    EXPECT_EQ(edit->layer()->animationKeys(), std::vector<std::string>{"opacity"});
    EXPECT_NEAR(edit->layer()->presentationOpacity(), 0.4, 1e-9);
    advance(1.0);
    // The opacity climbs from 0.4 to 1.0 in one second and then falls again, so half a second
    // later it is midway at 0.7.
    EXPECT_NEAR(edit->layer()->presentationOpacity(), 1.0, 1e-6);
    advance(0.5);
    EXPECT_NEAR(edit->layer()->presentationOpacity(), 0.7, 1e-6);
    // Still running long after.
    advance(100.5);
    // 1.0 + 0.5 + 100.5 = 102 seconds are 51 full cycles of two seconds, which puts the opacity
    // back at its starting value of 0.4.
    EXPECT_NEAR(edit->layer()->presentationOpacity(), 0.4, 1e-6);
    panel->stopEditButtonPulse();
    EXPECT_EQ(edit->state(), 0);
    EXPECT_EQ(edit->alpha(), 1.0);
    EXPECT_TRUE(edit->layer()->animationKeys().empty());
}

}  // namespace
