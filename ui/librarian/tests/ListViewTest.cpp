// The librarian list on the real slot manager: builds, refreshes, selection from code and from
// the pointer, key commands and the edit controls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventInjector.h"
#include "LibrarianTestSupport.h"

namespace {

using S = SelectionState;
using Flags = kit::EventModifierFlags;
using Calls = std::vector<std::string>;

class ListView : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        makeList();
    }
    void build(int64_t count, bool showGroupers = true) {
        list->buildListViewItemsWithItemCount(count, showGroupers);
        pump();
    }
};

Calls configures(int64_t from, int64_t to) {
    Calls calls;
    for (int64_t index = from; index <= to; ++index) calls.push_back("configure " + std::to_string(index));
    return calls;
}

TEST_F(ListView, BuildsMakeRowsOnceAndReconfigureEveryRowHeld) {
    build(5);
    Calls expected(5, "create");
    for (const auto& call : configures(0, 4)) expected.push_back(call);
    EXPECT_EQ(delegate->take(), expected);
    EXPECT_EQ(list->views().size(), 5u);
    EXPECT_EQ(list->childrenInUseCount(), 5);
    // Rows are laid out top down, 25 points each, and the content view holds exactly them.
    EXPECT_EQ(row(1)->frame().height(), 25);
    EXPECT_EQ(list->contentParentHeightConstraint.lock()->constant(), 125);

    // Fewer rows in use: every row held is still configured, none is made or removed.
    build(3);
    EXPECT_EQ(delegate->take(), configures(0, 4));
    EXPECT_EQ(list->childrenInUseCount(), 3);
    EXPECT_EQ(list->contentParentHeightConstraint.lock()->constant(), 75);
    build(5);
    EXPECT_EQ(delegate->take(), configures(0, 4));
    EXPECT_EQ(list->views().size(), 5u);
    EXPECT_FALSE(delegate->isSyncingListView);
    EXPECT_FALSE(list->bypassAllAnimations);
}

TEST_F(ListView, GroupersFollowTheBuildsShowGroupers) {
    build(5);
    delegate->take();
    // Pairs of rows, the first pair with one: groupers over rows 0-1 and 4-5.
    ASSERT_EQ(list->slotGroupers().size(), 2u);
    const auto grouper = list->slotGroupers().front();

    // No rows in use: nothing is configured and the groupers stay.
    build(0);
    EXPECT_EQ(delegate->take(), Calls{});
    EXPECT_EQ(list->childrenInUseCount(), 0);
    EXPECT_EQ(list->slotGroupers().size(), 2u);
    EXPECT_EQ(list->slotGroupers().front(), grouper);

    // Groupers off removes them although the list has grouper data.
    build(5, false);
    EXPECT_TRUE(list->slotGroupers().empty());
    EXPECT_EQ(grouper->superview(), nullptr);
    EXPECT_TRUE(list->listItemGrouperData.has_value());
}

TEST_F(ListView, ABuildWhoseDelegateMakesNoRowStopsAndResetsItsFlags) {
    build(2);
    delegate->take();
    delegate->rowsLeftToCreate = 1;
    captureStandardOutput();
    build(5);
    const std::string printed = capturedStandardOutput();
    EXPECT_TRUE(printed.ends_with(
        "!!!SAMListViewController.buildListViewItemsWithItemCount: listViewDelegate is nil or listViewDelegate "
        "failed to create list item. Operation cancelled!!!\n"))
        << printed;
    // The row made before the failure stays; nothing is configured and the count in use stays.
    EXPECT_EQ(delegate->take(), (Calls{"create", "create nil"}));
    EXPECT_EQ(list->views().size(), 3u);
    EXPECT_EQ(list->childrenInUseCount(), 2);
    EXPECT_FALSE(delegate->isSyncingListView);
    EXPECT_FALSE(list->bypassAllAnimations);

    // Without a delegate no row can be made either.
    list->listViewDelegate.reset();
    captureStandardOutput();
    build(4);
    EXPECT_NE(capturedStandardOutput().find("listViewDelegate is nil"), std::string::npos);
    EXPECT_EQ(list->views().size(), 3u);
}

TEST_F(ListView, RangeRefreshesConfigureOnlyRowsThatExist) {
    build(5);
    delegate->take();
    list->refreshListItemsInRangeWithLowValue(4, 4);
    EXPECT_EQ(delegate->take(), Calls{"configure 4 unsynced"});
    list->refreshListItemsInRangeWithLowValue(3, 9);
    EXPECT_EQ(delegate->take(), (Calls{"configure 3 unsynced", "configure 4 unsynced"}));
    captureStandardOutput();
    list->refreshListItemsInRangeWithLowValue(3, 2);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!SAMListViewController.refreshListItemsInRangeWithLowValue: Logic Error: low value is > high value. "
              "Skipping processing!!!\n");
    EXPECT_EQ(delegate->take(), Calls{});
}

TEST_F(ListView, SelectionFromCodeTakesTheActiveEditStateWhileOneRowHasIt) {
    struct Case {
        bool notify;
        Calls reports;
    };
    for (const Case& c : {Case{false, {}}, Case{true, {"state activeEditSelected 2"}}}) {
        build(5);
        list->clearMultiSelection();
        for (int64_t index = 0; index < 5; ++index) list->applySelectionState(index, S::unSelected, false);
        list->applySelectionState(4, S::activeEditSelected, true);
        delegate->take();
        list->selectListItem(2, c.notify);
        EXPECT_EQ(states(), (std::vector<std::string>{"unSelected", "unSelected", "activeEditSelected", "unSelected",
                                                      "editSelected"}));
        EXPECT_EQ(delegate->take(), c.reports);
        EXPECT_FALSE(list->isProgrammaticallySelectingItem);
    }
    // Without an active-edit row the row becomes the active one.
    list->applySelectionState(2, S::activeSelected, true);
    list->clearMultiSelection();
    list->selectListItem(0, true);
    EXPECT_EQ(delegate->take(), Calls{"state activeSelected 0"});
    EXPECT_EQ(list->indexOfActiveOrActiveEditSelectedItem(), 0);

    const auto before = states();
    for (const int64_t outside : {-1, 5, 40}) list->selectListItem(outside, true);
    EXPECT_EQ(states(), before);
    EXPECT_EQ(delegate->take(), Calls{});
}

TEST_F(ListView, TheActiveRowIsTheFirstActiveSelectedBeforeAnyActiveEditSelected) {
    build(5);
    EXPECT_EQ(list->indexOfActiveOrActiveEditSelectedItem(), std::nullopt);
    list->views()[1]->selectionState = S::activeEditSelected;
    EXPECT_EQ(list->indexOfActiveOrActiveEditSelectedItem(), 1);
    list->views()[3]->selectionState = S::activeSelected;
    EXPECT_EQ(list->indexOfActiveOrActiveEditSelectedItem(), 3);
}

TEST_F(ListView, ClicksSelectRowsAndReportWhatIsTransmitted) {
    build(5);
    delegate->take();
    kit::EventInjector input(*window);
    input.click(centreOf(1));
    EXPECT_EQ(states(), (std::vector<std::string>{"unSelected", "editSelected", "unSelected", "unSelected", "unSelected"}));
    advance(1);
    input.click(centreOf(3), Flags::command);
    advance(1);
    input.click(centreOf(4), Flags::shift);
    EXPECT_EQ(states(),
              (std::vector<std::string>{"unSelected", "editSelected", "editSelected", "editSelected", "editSelected"}));
    EXPECT_EQ(list->editSelectedSlotIDs, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(delegate->take(), (Calls{"state editSelected 1", "state editSelected 3", "state editSelected 4"}));

    // A plain click drops the other picks at once.
    advance(1);
    input.click(centreOf(0));
    EXPECT_EQ(list->editSelectedSlotIDs, (std::vector<int64_t>{0}));

    // A double click on a picked row makes it the active row.
    advance(1);
    input.click(centreOf(2));
    advance(0.1);
    input.click(centreOf(2));
    EXPECT_EQ(states()[2], "activeSelected");
    EXPECT_TRUE(list->editSelectedSlotIDs.empty());
    EXPECT_EQ(delegate->take(), (Calls{"state editSelected 0", "state editSelected 2", "state activeSelected 2"}));

    // Ctrl-click on the active row with nothing picked keeps it active and asks for the buttons.
    advance(1);
    input.click(centreOf(2), Flags::command);
    EXPECT_EQ(states()[2], "activeSelected");
    EXPECT_EQ(delegate->take(), Calls{"buttons"});
}

TEST_F(ListView, ASlowSecondClickOnTheOnlyPickStartsRenamingOnceTheButtonIsUp) {
    build(5);
    kit::EventInjector input(*window);
    const auto renaming = [&] {
        // A row that may not rename clears the flag when slot edit mode reaches it.
        return !row(2)->isInTitleEditMode;
    };
    input.click(centreOf(2));
    row(2)->isInTitleEditMode = true;
    advance(0.3);
    input.click(centreOf(2));
    advance(0.2);
    EXPECT_FALSE(renaming());
    advance(0.05);
    EXPECT_TRUE(renaming());

    // Held past the timer: slot edit mode never comes, not even after the release.
    row(2)->isInTitleEditMode = true;
    advance(0.3);
    input.mouseDown(centreOf(2));
    advance(0.3);
    input.mouseUp(centreOf(2));
    advance(1);
    EXPECT_FALSE(renaming());
}

TEST_F(ListView, OnlyCommandAloneWithCOrVCopiesOrPastes) {
    build(5);
    kit::EventInjector input(*window);
    input.click(centreOf(0));
    ASSERT_EQ(window->firstResponder(), row(0).get());
    delegate->take();
    struct Case {
        const char* characters;
        kit::ModifierFlags flags;
        Calls calls;
    };
    const Case cases[] = {
        {"c", Flags::command, {"copy"}},
        {"v", Flags::command, {"paste"}},
        {"c", Flags::command | Flags::shift, {}},
        {"c", Flags::command | Flags::capsLock, {}},
        {"c", Flags::command | Flags::numericPad, {}},
        {"c", 0, {}},
        {"x", Flags::command, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.characters) + " " + std::to_string(c.flags));
        input.keyDown(kit::EventInjector::keyCodeOf(c.characters[0]), c.characters, c.flags);
        EXPECT_EQ(delegate->take(), c.calls);
    }
    // Keys the list does not act on go no further.
    EXPECT_TRUE(host->keys.empty());
}

TEST_F(ListView, EditControlsInsetTheRowsInUseAndShowTheirDeleteButtons) {
    // Before any build nothing happens.
    list->showItemEditControls(true);
    EXPECT_FALSE(list->isShowingItemEditControls);

    build(5);
    build(3);
    list->showItemEditControls(true);
    EXPECT_TRUE(list->isShowingItemEditControls);
    const auto trailing = [&](int64_t index) { return row(index)->contentTrailingConstraint.lock(); };
    for (int64_t index = 0; index < 3; ++index) {
        EXPECT_EQ(trailing(index)->constant(), 60.0);
        EXPECT_FALSE(row(index)->deleteButton.lock()->isHidden());
    }
    advance(0.1);
    EXPECT_GT(trailing(0)->presentationConstant(), 0);
    EXPECT_LT(trailing(0)->presentationConstant(), 60);
    advance(0.2);
    EXPECT_EQ(trailing(0)->presentationConstant(), 60);
    // Rows past the count keep their setting until the next build.
    EXPECT_EQ(trailing(4)->constant(), 0);
    EXPECT_TRUE(row(4)->deleteButton.lock()->isHidden());
    build(3);
    EXPECT_EQ(trailing(4)->constant(), 60);
    EXPECT_FALSE(row(4)->deleteButton.lock()->isHidden());

    // A press on a delete button reports its row; without a delegate it does nothing.
    delegate->take();
    row(1)->deleteButton.lock()->performClick();
    EXPECT_EQ(delegate->take(), Calls{"delete 1"});
    row(2)->listViewDelegate.reset();
    row(2)->deleteButton.lock()->performClick();
    EXPECT_EQ(delegate->take(), Calls{});

    list->showItemEditControls(false);
    EXPECT_EQ(trailing(0)->constant(), 0);
    EXPECT_TRUE(row(0)->deleteButton.lock()->isHidden());
}

TEST_F(ListView, MultiSelectModeReachesEveryRowAndItsEndClearsThePicks) {
    list->setMultiSelectModeIsActive(true);
    EXPECT_TRUE(list->multiSelectModeIsActive());
    build(3);
    list->setMultiSelectModeIsActive(true);
    for (int64_t index = 0; index < 3; ++index) EXPECT_TRUE(row(index)->multiSelectModeActive);
    list->applySelectionState(0, S::activeEditSelected, true);
    list->applySelectionState(1, S::editSelected, true);
    list->setMultiSelectModeIsActive(false);
    EXPECT_EQ(states(), (std::vector<std::string>{"activeSelected", "unSelected", "unSelected"}));
    EXPECT_FALSE(row(2)->multiSelectModeActive);
}

}  // namespace
