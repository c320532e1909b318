/*
 * Drags children of slot lists and checks where they land, what the reorder client hears, how
 * siblings slide, and how the selection, scroll position and hidden pointer end up. Some tests run
 * from injected press and drag events through the manager to the release; others set the manager's
 * state and call its move, target or clamp methods directly. The recording client belongs to the
 * fixture and outlives the lists built for single cases, so tests that compare reports case by
 * case clear them first. In a report, "a" is the active item, "e" the single edit-selected one,
 * and "-" means none.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cursor.h"
#include "SAMDropLocationView.h"
#include "SlotDragFixture.h"

using kit::Point;

namespace {

class SlotDragTest : public SlotDragFixture {};

}  // namespace

TEST_F(SlotDragTest, dragPathsMoveSlotsAndReport) {
    struct Case {
        const char* name;
        int64_t slot;
        std::vector<double> distances;
        Reports reports;
        std::vector<size_t> order;
        // The first sibling the child passes takes 0.23 s and each further one 0.01 s longer:
        // dragging slot 3 up past 2 and 1 gives 0.23 and 0.24.
        std::map<size_t, double> siblingDurations;  // by original index; the rest do not slide
        double droppedTop;                           // the model top the drop animates to
    };
    // Slot tops are 10 + 64 * slot, so dragging slot 1 by 70 takes its top from 74 to 144, beyond
    // slot 2's 138, and the children swap while the button is still down. The release repeats the
    // whole move marked "ended", but only if the child finishes in another slot than it started
    // in: "away and back" gets no such report. A jump over several slots in one drag step is a
    // single report.
    const Case cases[] = {
        {"down by one slot", 1, {70}, {"moved 1>2 a- e-", "moved 1>2 a- e- ended"}, {0, 2, 1, 3, 4}, {{2, 0.23}}, 138},
        {"a jump over three slots",
         0,
         {200},
         {"moved 0>3 a- e-", "moved 0>3 a- e- ended"},
         {1, 2, 3, 0, 4},
         {{1, 0.23}, {2, 0.24}, {3, 0.25}},
         202},
        {"up by two slots",
         3,
         {-130},
         {"moved 3>1 a- e-", "moved 3>1 a- e- ended"},
         {0, 3, 1, 2, 4},
         {{2, 0.23}, {1, 0.24}},
         74},
        // The sibling slides away and back within the same moment, so it never leaves its slot.
        {"away and back", 1, {70, -64}, {"moved 1>2 a- e-", "moved 2>1 a- e-"}, {0, 1, 2, 3, 4}, {}, 74},
        {"inside its own slot", 2, {20}, {}, {0, 1, 2, 3, 4}, {}, 138},
        {"past the list's end", 4, {200}, {}, {0, 1, 2, 3, 4}, {}, 266},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->reports.clear();
        auto m = makeDragList();
        // The count is shared by all windows, so it is compared with its value before the press,
        // not with zero.
        const int hidden = kit::Cursor::hiddenCount();
        // Held by pointer because the drag reorders views(), after which c.slot may index a
        // different child.
        const std::shared_ptr<SAMDraggableView> dragged = m->views()[size_t(c.slot)];
        const double startTop = dragged->topConstraint->constant();
        double travelled = 0;
        for (const double d : c.distances) travelled += d;
        const Point at = pressAndDrag(*m, c.slot, c.distances);
        EXPECT_EQ(kit::Cursor::hiddenCount(), hidden + 1);
        // The dragged child follows the pointer freely (a list with a reorder client has no boundaries).
        EXPECT_EQ(dragged->topConstraint->constant(), startTop + travelled);
        EXPECT_EQ(order(*m), c.order);
        // Slot IDs are renumbered during the drag, so they match the positions in views() even
        // before the release.
        for (size_t slot = 0; slot < m->views().size(); ++slot) EXPECT_EQ(m->views()[slot]->slotID, int64_t(slot));
        EXPECT_EQ(m->editTargetedSlotID, dragged->slotID);
        // Sampling advances the clock by about 0.4 s, so the sibling slides are over before the
        // release. Times are multiples of 5 ms, hence the tolerance of just over one step. The
        // dragged child is moved without animation and settles at 0.
        const std::vector<double> times = settleTimes(children);
        for (size_t i = 0; i < children.size(); ++i) {
            const auto expected = c.siblingDurations.find(i);
            const double duration = expected == c.siblingDurations.end() ? 0 : expected->second;
            EXPECT_NEAR(times[i], duration, 0.0051) << "child " << i;
        }
        // Releasing at the last drag point adds no movement of its own, so the drop starts from
        // the top checked above.
        events->mouseUp(at);
        EXPECT_EQ(client->reports, c.reports);
        EXPECT_EQ(kit::Cursor::hiddenCount(), hidden);
        EXPECT_EQ(m->slotIDAtEditStart, -2);
        EXPECT_FALSE(m->editTargetedSlotChangedPosition);
        EXPECT_EQ(dragged->topConstraint->constant(), c.droppedTop);
        // In the first case the child is let go at 144 and slides to 138 in 0.23 s. A child
        // released exactly on its slot's top would have nothing to animate.
        EXPECT_NEAR(settleTimes({dragged})[0], c.droppedTop == startTop + travelled ? 0 : 0.23, 0.0051);
    }
}

TEST_F(SlotDragTest, reportsNameTheItemsFromBeforeTheDrag) {
    struct Case {
        const char* name;
        int64_t active;
        std::vector<int64_t> entries;
        const char* report;
    };
    // The IDs are those from before the move. Moving 1 to 3 shifts the child of slot 3 into slot
    // 2, yet the report still says a3.
    const Case cases[] = {
        {"neither", -1, {}, "moved 1>3 a- e-"},
        {"the active item and the single edit-selected item", 3, {4}, "moved 1>3 a3 e4"},
        {"two edit-selected items name none", 0, {2, 4}, "moved 1>3 a0 e-"},
        {"a negative edit-selected entry names none", 2, {-1}, "moved 1>3 a2 e-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->reports.clear();
        auto m = makeDragList();
        m->preReorderActiveItemSlotID = c.active;
        m->preReorderEditSelectionData().clear();
        for (const int64_t id : c.entries) m->preReorderEditSelectionData().push_back({id, std::nullopt});
        EXPECT_TRUE(m->moveSlot(1, 3, true));
        EXPECT_EQ(client->reports, Reports{c.report});
    }
    // Through a real press: the active item is the pressed one, the one edit-selected item is slot 4.
    client->reports.clear();
    auto m = makeDragList();
    m->supportsMultipleEditSelections = true;
    m->selectChild(SelectionState::editSelected, 4, false, false, false, true);
    // The press and drag are evaluated as the argument, so they come before the release. The
    // pressed child ends in slot 2, but both reports keep its old ID, a1.
    events->mouseUp(pressAndDrag(*m, 1, {70}));
    EXPECT_EQ(client->reports, (Reports{"moved 1>2 a1 e4", "moved 1>2 a1 e4 ended"}));
    // Without notice, no report.
    client->reports.clear();
    EXPECT_TRUE(m->moveSlot(0, 1, false));
    EXPECT_TRUE(client->reports.empty());
}

TEST_F(SlotDragTest, theEditSelectionFollowsItsChildren) {
    struct Case {
        const char* name;
        int64_t from, to;
        std::vector<int64_t> selected, after;
    };
    // A move shifts the slots between source and target by one towards the source. For 0 to 4 with
    // {0, 2, 4} selected, child 0 goes to 4, 2 to 1 and 4 to 3, and the list is expected in
    // ascending order: {1, 3, 4}.
    const Case cases[] = {
        {"the dragged child", 1, 3, {1}, {3}},
        {"inside the shifted range, moving down", 1, 3, {3}, {2}},
        {"inside the shifted range, moving up", 3, 1, {1}, {2}},
        {"outside the range", 1, 3, {4}, {4}},
        {"several members keep their children", 0, 4, {0, 2, 4}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeDragList();
        std::vector<std::shared_ptr<SAMDraggableView>> before;
        // The children are remembered before the move, so the later check can prove that the
        // selection names the same children and not just plausible numbers.
        for (const int64_t id : c.selected) before.push_back(m->views()[size_t(id)]);
        m->editSelectedSlotIDs = c.selected;
        EXPECT_TRUE(m->moveSlot(c.from, c.to, true));
        EXPECT_EQ(m->editSelectedSlotIDs, c.after);
        for (const auto& member : before) {
            EXPECT_NE(std::find(m->editSelectedSlotIDs.begin(), m->editSelectedSlotIDs.end(), member->slotID),
                      m->editSelectedSlotIDs.end());
        }
        EXPECT_EQ(m->editTargetedSlotID, c.to);
    }
}

TEST_F(SlotDragTest, markerModeTargetsTheGapOfAVisibleMarker) {
    auto m = makeDragList();
    m->autoPositionSiblingType = AutoPositionSiblingType::duringDragWithReorderManagementDelegate;
    for (const auto& c : m->views()) c->propertyDict = PropertyDict{{"name", "row"}};
    // Six markers, all hidden, parked away from the children.
    std::vector<std::shared_ptr<SAMDropLocationView>> markers;
    // Five children have six gaps, counting the ones before the first and after the last.
    for (int k = 0; k < 6; ++k) {
        markers.push_back(kit::make<SAMDropLocationView>(Rect{400, 0, 10, 2}));
        m->contentView()->addSubview(markers.back());
    }
    m->dropLocationViews = markers;
    // Without a visible marker nothing ever moves.
    events->mouseUp(pressAndDrag(*m, 1, {70, 70}));
    // Without marker mode the first 70 alone would have moved slot 1 to slot 2.
    EXPECT_TRUE(client->reports.empty());
    EXPECT_EQ(order(*m), (std::vector<size_t>{0, 1, 2, 3, 4}));

    const Rect frame = m->views()[1]->frame();
    const Point centre{frame.midX(), frame.midY()};
    // A 10 x 2 marker placed here has its centre exactly on the child's centre.
    const Rect inside{centre.x - 5, centre.y - 1, 10, 2};
    // -2 means that there is no target slot.
    EXPECT_EQ(m->targetSlotForChild(1, centre, frame), -2);
    struct Case {
        int marker;
        int64_t target;
    };
    // For child 1 the expected target is one less than the marker's index, but not below 0: 3
    // gives 2, 5 gives 4, and both 1 and 0 give 0.
    for (const Case c : {Case{3, 2}, Case{1, 0}, Case{0, 0}, Case{5, 4}}) {
        SCOPED_TRACE(c.marker);
        markers[size_t(c.marker)]->setFrame(inside);
        EXPECT_EQ(m->targetSlotForChild(1, centre, frame), -2);  // not visible yet
        markers[size_t(c.marker)]->isVisible = true;
        EXPECT_EQ(m->targetSlotForChild(1, centre, frame), c.target);
        // Hidden and parked again, so that the next case has a single candidate marker.
        markers[size_t(c.marker)]->isVisible = false;
        markers[size_t(c.marker)]->setFrame({400, 0, 10, 2});
    }
    // A visible marker outside the frame is passed over.
    markers[3]->isVisible = true;
    EXPECT_EQ(m->targetSlotForChild(1, centre, frame), -2);
    // A drag step that finds a visible marker's centre in the child moves it into that gap.
    markers[3]->setFrame(inside);
    client->reports.clear();
    // One point of travel is enough, since the marker decides the target and not the distance:
    // marker 3 sends child 1 to slot 2.
    events->mouseUp(pressAndDrag(*m, 1, {1}));
    EXPECT_EQ(client->reports, (Reports{"moved 1>2 a- e-", "moved 1>2 a- e- ended"}));
}

TEST_F(SlotDragTest, theDrop) {
    // A window 150 high shows part of the list; the drop scrolls the new slot into view.
    auto m = makeDragList(5, 150);
    const int hidden = kit::Cursor::hiddenCount();
    const Point at = pressAndDrag(*m, 4, {-200});
    ASSERT_EQ(order(*m), (std::vector<size_t>{0, 4, 1, 2, 3}));
    const double height = m->contentView()->frame().height();
    const Rect slot = m->slots()[1];
    // Slot rectangles count from the top and the content view from the bottom, so slot 1, from 74
    // to 134, has its lower edge at height - 134.
    const Rect shown{slot.minX(), height - slot.maxY(), slot.width(), slot.height()};
    // The slot's upper edge must start out of view, or the scroll checks after the drop would
    // prove nothing.
    EXPECT_LT(m->scrollView()->documentVisibleRect().maxY(), shown.maxY());
    // A drop for another slot is ignored: edit mode and the hidden pointer stay.
    m->exitEditModeForChildWithSlotID(2);
    // The dragged child is in slot 1 by now, so an exit for slot 2 does not match it.
    EXPECT_TRUE(m->isInEditMode);
    EXPECT_EQ(kit::Cursor::hiddenCount(), hidden + 1);
    events->mouseUp(at);
    EXPECT_FALSE(m->isInEditMode);
    EXPECT_EQ(kit::Cursor::hiddenCount(), hidden);
    const Rect visible = m->scrollView()->documentVisibleRect();
    // Both edges are compared, so the whole slot has to be visible and not just a part.
    EXPECT_LE(visible.minY(), shown.minY());
    EXPECT_GE(visible.maxY(), shown.maxY());
    // A later drag balances the pointer again.
    events->mouseUp(pressAndDrag(*m, 1, {70}));
    EXPECT_EQ(kit::Cursor::hiddenCount(), hidden);
    EXPECT_EQ(client->reports.back(), "moved 1>2 a- e- ended");

    // A released reorder client (held weakly) hears nothing and breaks nothing.
    const std::weak_ptr<RecordingReorderClient> weak = client;
    m->enterEditModeForChildWithSlotID(std::nullopt, 2);
    // No press happened here, so the start slot is set by hand. Ending in slot 4 then differs from
    // it, which is the situation that calls for an "ended" report.
    m->slotIDAtEditStart = 2;
    EXPECT_TRUE(m->moveSlot(2, 4, true));
    client.reset();
    // This holds only if the fixture had the last owning pointer, so it also shows that the
    // manager does not keep the client alive.
    EXPECT_TRUE(weak.expired());
    m->exitEditModeForChildWithSlotID(4);
    EXPECT_FALSE(m->isInEditMode);
    EXPECT_EQ(m->slotIDAtEditStart, -2);
}

TEST_F(SlotDragTest, moveDraggedChildClampsToTheBoundaries) {
    struct Case {
        const char* name;
        SlotArrangementType arrangement;
        bool bounded;
        double dx, dy;
        double left, top;  // after the move, from left 10 and top 10
    };
    using A = SlotArrangementType;
    // The range is 0 to 500. In the horizontal and vertical arrangements the child's own 100 is
    // subtracted, giving a maximum of 400, and the other axis stays put. In gridVerticalScroll the
    // slot height of 60 counts instead: 10 + 490 = 500 becomes 440.
    const Case cases[] = {
        {"horizontal: a left edge of 450 becomes 400", A::horizontal, true, 440, 30, 400, 10},
        {"horizontal: a left edge of -20 becomes 0", A::horizontal, true, -30, 0, 0, 10},
        {"horizontal: inside the range", A::horizontal, true, 200, 0, 210, 10},
        {"vertical: a top edge of 450 becomes 400", A::vertical, true, 30, 440, 10, 400},
        {"vertical: a top edge of -20 becomes 0", A::vertical, true, 0, -30, 10, 0},
        {"gridVerticalScroll: y by the slot height, x free", A::gridVerticalScroll, true, 990, 490, 1000, 440},
        {"gridHorizontalScroll: x by the slot width, y free", A::gridHorizontalScroll, true, -50, -70, 0, -60},
        {"without boundaries: free", A::horizontal, false, 990, 0, 1000, 10},
        {"valueCount: nothing moves", A::valueCount, true, 100, 100, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeList();
        m->slotArrangementType = c.arrangement;
        auto only = addChildren(*m, 1).front();
        only->leftConstraint->setConstant(10);
        only->topConstraint->setConstant(10);
        only->rightOrWidthConstraint->setConstant(100);
        only->bottomOrHeightConstraint->setConstant(100);
        // When the boundaries are left unset, the move along the axis is not limited: 10 + 990
        // gives 1000.
        if (c.bounded) {
            m->startingDragBoundary = 0;
            m->endingDragBoundary = 500;
        }
        m->moveDraggedChild(c.dx, c.dy, only, 0);
        EXPECT_EQ(only->leftConstraint->constant(), c.left);
        EXPECT_EQ(only->topConstraint->constant(), c.top);
    }
}

TEST_F(SlotDragTest, invalidSlotsPrintAndChangeNothing) {
    auto m = makeDragList();
    EXPECT_EQ(captured([&] { m->childWithSlotID(7, DragDirectionX::none, DragDirectionY::down, 0, 10); }),
              "!!!Invalid child index passed to SAMPositionManager.childWithSlotID:distanceDragged!!!\n");
    struct Case {
        int64_t from, to;
        const char* printed;
    };
    // With five children the valid slots are 0 to 4, so 5 is the first one beyond the end. A move
    // onto its own slot is refused too, but prints nothing.
    for (const Case c : {Case{-1, 2, "!!!SAMPositionManagerViewController.moveSlot: invalid input slot ID!!!\n"},
                         Case{5, 2, "!!!SAMPositionManagerViewController.moveSlot: invalid input slot ID!!!\n"},
                         Case{2, 5, "!!!SAMPositionManagerViewController.moveSlot: invalid target slot ID!!!\n"},
                         Case{2, -1, "!!!SAMPositionManagerViewController.moveSlot: invalid target slot ID!!!\n"},
                         Case{2, 2, ""}}) {
        SCOPED_TRACE(std::to_string(c.from) + ">" + std::to_string(c.to));
        // Starts as true so that the check below fails unless the call really returned false.
        bool moved = true;
        EXPECT_EQ(captured([&] { moved = m->moveSlot(c.from, c.to, true); }), c.printed);
        EXPECT_FALSE(moved);
    }
    // The calls share one list, so a change made by an earlier one would still show here.
    EXPECT_EQ(order(*m), (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(client->reports.empty());
}
