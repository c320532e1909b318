#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SlotDragFixture.h"

using kit::Point;

namespace {

class SlotGroupDragTest : public SlotDragFixture {
protected:
    // A list of ten rows with the edit selection `members`, every press keeping membership.
    std::shared_ptr<Manager> makeGroupList(const std::vector<int64_t>& members, size_t count = 10,
                                           double visibleHeight = 700) {
        auto m = makeDragList(count, visibleHeight);
        m->supportsMultipleEditSelections = true;
        for (const int64_t member : members) m->selectChild(SelectionState::editSelected, member, false, false, false, true);
        pressesKeepMembership(*m);
        client->reports.clear();
        return m;
    }
    std::vector<int64_t> tops(Manager& m) {
        std::vector<int64_t> result;
        for (const auto& c : m.views()) result.push_back(int64_t(c->topConstraint->constant()));
        return result;
    }
};

// A list of 40 rows 20 high (slot i at top 10 + 24 i, content 976 high) in a 200-point view
// scrolled to its top, dragging with edge auto-scroll on.
class SlotAutoScrollTest : public SlotDragFixture {
protected:
    std::shared_ptr<Manager> makeScrollingList() {
        auto m = makeDragList(40, 200, 20);
        m->disableAutoScroll = false;
        scrollToTop(*m, 0);
        return m;
    }
    // Shows the content from `top` (top-down) on.
    void scrollToTop(Manager& m, double top) {
        const double height = m.contentView()->frame().height();
        m.contentView()->scrollRectToVisible({0, height - top - 200, 1, 200});
    }
    double visibleTop(Manager& m) {
        const Rect visible = m.scrollView()->documentVisibleRect();
        return m.contentView()->frame().height() - visible.maxY();
    }
};

}  // namespace

TEST_F(SlotGroupDragTest, aScatteredGroupIsGatheredAroundTheDraggedMember) {
    auto m = makeGroupList({2, 5, 8});
    const auto dragged = m->views()[5];
    Point at = pressAndDrag(*m, 5, {70});
    // The non-members 3, 4, 6 and 7 moved above the group one after the other; no single moves are
    // reported for a scattered selection.
    EXPECT_EQ(order(*m), (std::vector<size_t>{0, 1, 3, 4, 6, 7, 2, 5, 8, 9}));
    EXPECT_EQ(m->editSelectedSlotIDs, (std::vector<int64_t>{6, 7, 8}));
    EXPECT_EQ(m->editTargetedSlotID, 7);
    EXPECT_EQ(dragged->slotID, 7);
    EXPECT_EQ(client->reports, Reports{"compacted {2,5,8}>{6,7,8}"});
    EXPECT_TRUE(m->selectionGroupIsContiguous());
    EXPECT_TRUE(m->nonContiguousEditSelectionGroupIsCollapsing);
    // Drag steps wait for the gathering's placements.
    const double placedTop = dragged->topConstraint->constant();
    at.y -= 10;
    events->drag(at);
    EXPECT_EQ(dragged->topConstraint->constant(), placedTop);
    // The gathering ends with the placement pass's last completion.
    pump();
    EXPECT_FALSE(m->nonContiguousEditSelectionGroupIsCollapsing);
    EXPECT_TRUE(m->groupEditIsInProcess);
    // Now the block moves as one.
    const std::vector<int64_t> before = tops(*m);
    at.y -= 10;
    events->drag(at);
    const std::vector<int64_t> after = tops(*m);
    for (size_t slot = 0; slot < after.size(); ++slot) {
        EXPECT_EQ(after[slot] - before[slot], slot >= 6 && slot <= 8 ? 10 : 0) << "slot " << slot;
    }
    events->mouseUp(at);
    EXPECT_EQ(client->reports.back(), "group {2,5,8}>{6,7,8} a5 ended");
    EXPECT_FALSE(m->groupEditIsInProcess);
}

TEST_F(SlotGroupDragTest, contiguousGroupsMoveAsOneBlock) {
    struct Case {
        const char* name;
        std::vector<int64_t> members;
        int64_t pressed;
        std::vector<double> distances;
        std::vector<size_t> order;
        std::vector<int64_t> after;
        Reports reports;
    };
    const Case cases[] = {
        {"down onto slot 8",
         {4, 5, 6},
         5,
         {130},
         {0, 1, 2, 3, 7, 8, 4, 5, 6, 9},
         {6, 7, 8},
         {"group {4,5,6}>{6,7,8} a5", "group {4,5,6}>{6,7,8} a5 ended"}},
        {"up onto slot 2",
         {4, 5, 6},
         5,
         {-130},
         {0, 1, 4, 5, 6, 2, 3, 7, 8, 9},
         {2, 3, 4},
         {"group {4,5,6}>{2,3,4} a5", "group {4,5,6}>{2,3,4} a5 ended"}},
        {"down a slot at a time",
         {1, 2},
         1,
         {70, 64},
         {0, 3, 4, 1, 2, 5, 6, 7, 8, 9},
         {3, 4},
         {"group {1,2}>{2,3} a1", "group {2,3}>{3,4} a1", "group {1,2}>{3,4} a1 ended"}},
        {"within its own slots", {4, 5, 6}, 4, {20}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {4, 5, 6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeGroupList(c.members);
        const auto pressed = m->views()[size_t(c.pressed)];
        const Point at = pressAndDrag(*m, c.pressed, c.distances);
        EXPECT_EQ(order(*m), c.order);
        EXPECT_EQ(m->editSelectedSlotIDs, c.after);
        EXPECT_EQ(m->editTargetedSlotID, pressed->slotID);
        // The passed children slide onto their new slots; the members follow the pointer.
        advance(0.3);
        for (size_t slot = 0; slot < m->views().size(); ++slot) {
            const bool member = std::find(c.after.begin(), c.after.end(), int64_t(slot)) != c.after.end();
            if (!member) {
                EXPECT_EQ(m->views()[slot]->topConstraint->constant(), m->slots()[slot].minY()) << slot;
            }
        }
        events->mouseUp(at);
        EXPECT_EQ(client->reports, c.reports);
        // At the drop the members land on their slots and a contiguous group's record follows.
        for (const int64_t member : c.after) {
            EXPECT_EQ(m->views()[size_t(member)]->topConstraint->constant(), m->slots()[size_t(member)].minY());
        }
        EXPECT_EQ(ids(m->preReorderEditSelectionData()), ids(*m->getSelectionGroupData()));
        EXPECT_FALSE(m->groupEditIsInProcess);
    }
}

TEST_F(SlotGroupDragTest, targetsAfterAPreviousGroupMoveAndAtTheListsEnds) {
    struct Case {
        const char* name;
        std::vector<int64_t> members;
        int64_t previousTarget;
        std::function<void(Manager&)> move;
        std::vector<int64_t> after;
    };
    const Case cases[] = {
        {"a member target without a previous target moves nothing", {4, 5, 6}, -1,
         [](Manager& m) { m.moveSelectionGroupToSlotID(5); }, {4, 5, 6}},
        {"a member target beyond the previous one becomes last + 1", {4, 5, 6}, 3,
         [](Manager& m) { m.moveSelectionGroupToSlotID(5); }, {5, 6, 7}},
        {"a member target before the previous one becomes first - 1", {4, 5, 6}, 8,
         [](Manager& m) { m.moveSelectionGroupToSlotID(5); }, {3, 4, 5}},
        {"past the last slot", {7, 8, 9}, 3, [](Manager& m) { m.moveSelectionGroupToSlotID(8); }, {7, 8, 9}},
        // The group at slot 0, dragged down while its last member's centre lies in the slot above it.
        {"slot 0: a downward target above the last member", {0, 1, 2}, 0,
         [](Manager& m) {
             m.processEditSelectionGroupMoveRequestWithDragDelta(0, -40);
             m.processEditSelectionGroupMoveRequestWithDragDelta(0, 1);
         },
         {0, 1, 2}},
        // The group at the last slot, dragged up while its first member's centre lies in the slot below it.
        {"last slot: an upward target below the first member", {7, 8, 9}, 9,
         [](Manager& m) {
             m.processEditSelectionGroupMoveRequestWithDragDelta(0, 40);
             m.processEditSelectionGroupMoveRequestWithDragDelta(0, -1);
         },
         {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeGroupList(c.members);
        m->lastGroupEditTargetSlotID = c.previousTarget;
        c.move(*m);
        EXPECT_EQ(m->editSelectedSlotIDs, c.after);
    }
}

TEST_F(SlotGroupDragTest, refusalsPrintAndMoveNothing) {
    struct Case {
        const char* name;
        std::vector<int64_t> members;
        std::function<void(Manager&)> setUp;
        std::function<void(Manager&)> call;
        std::string printed;
    };
    const auto none = [](Manager&) {};
    const auto grid = [](Manager& m) { m.slotArrangementType = SlotArrangementType::gridVerticalScroll; };
    const auto horizontal = [](Manager& m) { m.slotArrangementType = SlotArrangementType::horizontal; };
    const auto groupStep = [](Manager& m) { m.processEditSelectionGroupMoveRequestWithDragDelta(0, 130); };
    const auto groupMove = [](Manager& m) { m.moveSelectionGroupToSlotID(8); };
    const auto gather = [](Manager& m) { m.processSelectionGroupPreMove(5, 6); };
    const Case cases[] = {
        {"a group step without a group", {4}, none, groupStep,
         "!!!SAMPositionManager.processEditSelectionGroupMoveRequestWithDragDelta: Logic Error. There is no selection "
         "group!!!\n"},
        {"a group step in a horizontal list", {4, 5}, horizontal, groupStep,
         "!!!Moving a selection group is only supported for SlotArrangementType.vertical!!!\n"},
        {"a group move without a group", {4}, none, groupMove,
         "!!!SAMPositionManager.moveSelectionGroupToSlotID: Logic Error: there is no multi-selection group!!!\n"},
        {"a group move in a grid", {4, 5}, grid, groupMove,
         "!!!SAMPositionManager.moveSelectionGroupToSlotID: reorder of Edit Selection Groups is implemented only for "
         "vertical one-dimensional management types. Skipping processing!!!\n"},
        {"a group move of a scattered group", {4, 6}, none, groupMove,
         "!!!SAMPositionManager.moveSelectionGroupToSlotID: Logic Error: cannot move a non-contiguous selection "
         "group!!!\n"},
        {"a gathering without a group", {5}, none, gather,
         "!!!SAMPositionManager.processSelectionGroupPreMove: Logic Error: there is no multi-selection group!!!\n"},
        {"a gathering in a horizontal list", {2, 5}, horizontal, gather,
         "!!!SAMPositionManager.processSelectionGroupPreMove: reorder of Edit Selection Groups is implemented only "
         "for vertical one-dimensional management types. Skipping processing!!!\n"},
        {"a gathering of a contiguous group", {5, 6}, none, gather,
         "!!!SAMPositionManager.processSelectionGroupPreMove: Logic Error: the multi-selection group is already "
         "contiguous!!!\n"},
        {"a gathering whose edit target is no member", {2, 8}, none, gather,
         "!!!SAMPositionManager.makeSelectionGroupContiguousWithSlotStartingAt: Logic Error. This method should only "
         "be called when the self.editTargetedSlotID is part of the selection group!!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeGroupList(c.members);
        m->editTargetedSlotID = 5;
        c.setUp(*m);
        const std::vector<int64_t> before = tops(*m);
        EXPECT_EQ(captured([&] { c.call(*m); }), c.printed);
        EXPECT_EQ(order(*m), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(m->editSelectedSlotIDs, c.members);
        EXPECT_EQ(tops(*m), before);
        EXPECT_TRUE(client->reports.empty());
    }
}

TEST_F(SlotGroupDragTest, theDropOfAGroup) {
    // The records disagree in length: the line, no report.
    auto m = makeGroupList({4, 5, 6});
    m->enterEditModeForChildWithSlotID(std::nullopt, 5);
    m->groupEditIsInProcess = true;
    m->preReorderEditSelectionData().pop_back();
    EXPECT_EQ(captured([&] { m->exitEditModeForChildWithSlotID(5); }),
              "!!!SAMPositionManagerViewController.groupSelectionChangedSlots: Logic error: the pre-reorder data count "
              "differs from the editSelectedSlotIDs count!!!\n");
    EXPECT_FALSE(m->groupEditIsInProcess);
    // Unchanged slots: nothing to report.
    m = makeGroupList({4, 5, 6});
    events->mouseUp(pressAndDrag(*m, 5, {20}));
    EXPECT_TRUE(client->reports.empty());
    EXPECT_FALSE(m->groupEditIsInProcess);
}

TEST_F(SlotAutoScrollTest, aRowAtTheBottomEdgeScrollsToTheContentsEnd) {
    auto m = makeScrollingList();
    const double end = contentHeight->constant();
    ASSERT_EQ(end, 976);
    const auto row = m->views()[7];  // 178 to 198, the last row in view
    Point at = pressAndDrag(*m, 7, {3});
    EXPECT_FALSE(m->edgeDragAutoScrollIsActive);  // 2 points from the edge
    at.y -= 3;
    events->drag(at);
    // On the edge: the timer starts and the step itself is not applied.
    EXPECT_TRUE(m->edgeDragAutoScrollIsActive);
    ASSERT_TRUE(m->autoScrollTimer);
    EXPECT_EQ(m->autoScrollTimer->timeInterval(), 0.025);
    EXPECT_EQ(row->topConstraint->constant(), 181);
    EXPECT_EQ(m->autoScrollingYDirection, DragDirectionY::down);
    // Each tick moves the row 12 points and scrolls under it.
    advance(0.025);
    EXPECT_EQ(row->topConstraint->constant(), 193);
    EXPECT_EQ(visibleTop(*m), 13);
    advance(0.025);
    EXPECT_EQ(row->topConstraint->constant(), 205);
    EXPECT_EQ(visibleTop(*m), 25);
    EXPECT_EQ(row->slotID, 8);  // its centre entered the next slot
    int ticks = 0;
    while (m->autoScrollingYDirection == DragDirectionY::down && ticks < 200) {
        advance(0.025);
        ++ticks;
    }
    EXPECT_EQ(m->autoScrollingYDirection, DragDirectionY::none);
    const Rect visible = m->scrollView()->documentVisibleRect();
    EXPECT_EQ(visibleTop(*m) + visible.height(), end);  // exactly the end
    EXPECT_EQ(row->slotID, 39);
    // The timer keeps firing without moving anything until the next drag step stops it; that
    // step is dropped too.
    const double endTop = row->topConstraint->constant();
    advance(0.1);
    EXPECT_EQ(row->topConstraint->constant(), endTop);
    EXPECT_TRUE(m->autoScrollTimer && m->autoScrollTimer->isValid());
    const auto timer = m->autoScrollTimer;
    at.y -= 5;
    events->drag(at);
    EXPECT_FALSE(m->edgeDragAutoScrollIsActive);
    EXPECT_FALSE(m->autoScrollTimer);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(row->topConstraint->constant(), endTop);
    events->mouseUp(at);
    EXPECT_EQ(client->reports.back(), "moved 7>39 a- e- ended");
}

TEST_F(SlotAutoScrollTest, theDropStopsARunningScroll) {
    auto m = makeScrollingList();
    Point at = pressAndDrag(*m, 7, {3, 3});
    ASSERT_TRUE(m->edgeDragAutoScrollIsActive);
    const auto timer = m->autoScrollTimer;
    advance(0.05);
    events->mouseUp(at);
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(m->autoScrollTimer);
    EXPECT_FALSE(m->edgeDragAutoScrollIsActive);
    // The next drag starts afresh: a step away from the edges moves its row.
    scrollToTop(*m, 0);
    const auto row = m->views()[2];
    const double top = row->topConstraint->constant();
    at = pressAndDrag(*m, 2, {5});
    EXPECT_FALSE(m->edgeDragAutoScrollIsActive);
    EXPECT_EQ(row->topConstraint->constant(), top + 5);
    events->mouseUp(at);
}

TEST_F(SlotAutoScrollTest, theDirectionStateMachine) {
    using X = DragDirectionX;
    using Y = DragDirectionY;
    auto m = makeScrollingList();
    m->isInEditMode = true;
    // At the very top an upward drag at the top edge starts nothing.
    m->editTargetedSlotID = 0;
    m->views()[0]->topConstraint->setConstant(-5);
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::up);
    EXPECT_EQ(m->autoScrollingYDirection, Y::none);
    // Scrolled down a little, the same drag starts scrolling up with the full ignore count.
    scrollToTop(*m, 100);
    m->views()[0]->topConstraint->setConstant(100);
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::right, Y::up);
    EXPECT_EQ(m->autoScrollingYDirection, Y::up);
    EXPECT_EQ(m->autoScrollingXDirection, X::none);  // a vertical list looks at y only
    EXPECT_EQ(m->currentAutoScrollCancelIgnoreCount, 10);
    // Steps in the scrolling direction or without a direction change nothing.
    m->currentAutoScrollCancelIgnoreCount = 4;
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::up);
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::left, Y::none);
    EXPECT_EQ(m->autoScrollingYDirection, Y::up);
    EXPECT_EQ(m->currentAutoScrollCancelIgnoreCount, 4);
    // While scrolling, ten steps against it are ignored; the eleventh stops it.
    m->currentAutoScrollCancelIgnoreCount = 10;
    for (int step = 1; step <= 10; ++step) {
        m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::down);
        EXPECT_EQ(m->autoScrollingYDirection, Y::up) << step;
    }
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::down);
    EXPECT_EQ(m->autoScrollingYDirection, Y::none);
    // Grids neither scroll nor print; auto-mutating managers print.
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    EXPECT_EQ(captured([&] { m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::up); }), "");
    EXPECT_EQ(m->autoScrollingYDirection, Y::none);
    m->slotArrangementType = SlotArrangementType::vertical;
    m->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    EXPECT_EQ(captured([&] { m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(X::none, Y::up); }),
              "!!!SAMPositionManagerViewController.calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection: "
              "auto-mutating sub-types do not support edge-drag auto-scroll!!!\n");
    EXPECT_EQ(m->autoScrollingYDirection, Y::none);
    m->autoMutatingManagementType = AutoMutatingManagementType::valueCount;
    // A released content-height constraint answers false instead of being read.
    m->editTargetedSlotID = 7;
    scrollToTop(*m, 0);
    m->views()[7]->topConstraint->setConstant(190);
    EXPECT_TRUE(m->shouldStartAutoScrollDown());
    m->contentViewHeightConstraint.reset();
    EXPECT_FALSE(m->shouldStartAutoScrollDown());
    // With auto-scroll off (the default) a drag at the edge never starts it.
    auto off = makeScrollingList();
    off->disableAutoScroll = true;
    events->mouseUp(pressAndDrag(*off, 7, {3, 3, 3}));
    EXPECT_FALSE(off->edgeDragAutoScrollIsActive);
    EXPECT_FALSE(off->autoScrollTimer);
}

TEST_F(SlotAutoScrollTest, aHorizontalListScrollsAlongX) {
    auto m = makeList(200, 120);
    addChildren(*m, 10);  // slot i at left 10 + 64 i; content 646 wide
    m->reorderManagementDelegate = client;
    m->disableAutoScroll = false;
    m->isInEditMode = true;
    m->editTargetedSlotID = 2;
    m->contentView()->scrollRectToVisible({0, 0, 200, 1});
    m->views()[2]->leftConstraint->setConstant(150);  // reaches past the right edge at 200
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(DragDirectionX::right, DragDirectionY::down);
    EXPECT_EQ(m->autoScrollingXDirection, DragDirectionX::right);
    EXPECT_EQ(m->autoScrollingYDirection, DragDirectionY::none);
    m->edgeDragAutoScrollIsActive = true;
    m->lastMouseDelta = Point{5, 7};
    m->performEdgeDragAutoScroll();
    EXPECT_EQ(m->views()[2]->leftConstraint->constant(), 162);
    EXPECT_EQ(m->scrollView()->documentVisibleRect().maxX(), 162 + 60);
    EXPECT_FALSE(m->lastMouseDelta);
    // Scrolled away from the left end, a child at the left edge starts a scroll to the left.
    m->autoScrollingXDirection = DragDirectionX::none;
    m->views()[2]->leftConstraint->setConstant(20);
    m->calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(DragDirectionX::left, DragDirectionY::none);
    EXPECT_EQ(m->autoScrollingXDirection, DragDirectionX::left);
    m->edgeDragAutoScrollIsActive = false;
}

TEST_F(SlotAutoScrollTest, aGroupScrollsWithItsLeadingMember) {
    auto m = makeScrollingList();
    m->supportsMultipleEditSelections = true;
    for (const int64_t member : {5, 6, 7}) m->selectChild(SelectionState::editSelected, member, false, false, false, true);
    scrollToTop(*m, 0);
    m->isInEditMode = true;
    m->editTargetedSlotID = 6;
    m->groupEditIsInProcess = true;
    // Down looks at the last member (178 to 198 reaches the edge at 200 only after 2 points)...
    EXPECT_FALSE(m->shouldStartAutoScrollDown());
    m->views()[7]->topConstraint->setConstant(181);
    EXPECT_TRUE(m->shouldStartAutoScrollDown());
    // ...and up at the first.
    scrollToTop(*m, 100);
    EXPECT_FALSE(m->shouldStartAutoScrollUp());
    m->views()[5]->topConstraint->setConstant(100);
    EXPECT_TRUE(m->shouldStartAutoScrollUp());
    // A tick hands the distance to the group and scrolls the group's rectangle into view.
    scrollToTop(*m, 0);
    m->views()[5]->topConstraint->setConstant(130);
    m->views()[6]->topConstraint->setConstant(154);
    m->views()[7]->topConstraint->setConstant(178);
    m->autoScrollingYDirection = DragDirectionY::down;
    m->edgeDragAutoScrollIsActive = true;
    const auto first = m->views()[5], last = m->views()[7];
    for (int tick = 0; tick < 3; ++tick) m->performEdgeDragAutoScroll();
    EXPECT_EQ(first->topConstraint->constant(), 166);
    EXPECT_EQ(last->topConstraint->constant(), 214);
    EXPECT_EQ(m->editSelectedSlotIDs, (std::vector<int64_t>{6, 7, 8}));  // the last member's centre reached slot 8
    EXPECT_EQ(visibleTop(*m) + 200, 214 + 20);
    m->edgeDragAutoScrollIsActive = false;
}

TEST_F(SlotAutoScrollTest, aReleasedManagerStopsItsTimer) {
    auto m = makeScrollingList();
    pressAndDrag(*m, 7, {3, 3});
    ASSERT_TRUE(m->edgeDragAutoScrollIsActive);
    const auto timer = m->autoScrollTimer;
    const std::weak_ptr<Manager> weak = m;
    m.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(timer->isValid());
    advance(0.1);  // no tick reaches the freed manager
}
