// The slot manager's side of a drag: the press verdict, each drag step, the reorder under the
// dragged child with its sliding siblings, the drop, and what the reorder client hears of it.
#include <algorithm>
#include <cstdio>

#include "AnimationContext.h"
#include "Cursor.h"
#include "SAMDropLocationView.h"
#include "SAMPositionManagerViewController.h"

namespace {

// Flushes after each message, so the text is out even if the process stops before stdout's buffer
// would be written.
void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Where slot `id` ends up when the child of `from` moves to `to` and the children between shift
// over by one.
int64_t slotAfterMove(int64_t id, int64_t from, int64_t to) {
    // Example for a move from 1 to 3: slot 1 becomes 3, slot 2 becomes 1, slot 3 becomes 2, while
    // 0 and 4 keep their numbers. A move from 3 to 1 shifts 1 and 2 up by one instead.
    if (id == from) return to;
    if (from < to && id > from && id <= to) return id - 1;
    if (to < from && id >= to && id < from) return id + 1;
    return id;
}

}  // namespace

// Press and drop.

int64_t SAMPositionManagerViewController::enterEditModeForChildWithSlotID(const std::optional<PropertyDict>&,
                                                                          int64_t slotID) {
    // The result tells the caller what happened: 3 when a drag is already running or the slot does
    // not exist, 0 when the client is gone or declines, 2 when the drag has begun. State changes
    // only in the last case.
    if (isInEditMode || !slotAt(slotID)) return 3;
    const auto client = reorderManagementDelegate.lock();
    if (!client || !client->canReorderListItems()) return 0;
    isInEditMode = true;
    editTargetedSlotID = slotID;
    // Paired with the unhide in exitEditModeForChildWithSlotID, which tests the same flag again,
    // so the flag has to keep its value for the whole drag.
    if (manageCursorVisibilityDuringEdit) kit::Cursor::hide();
    return 2;
}

// Turns the negative "no active item" value into an empty optional for childMoved. The
// childSelectionGroup calls pass the raw number instead, so their receiver sees the negative value
// itself.
std::optional<int64_t> SAMPositionManagerViewController::activeItemSlotIDBeforeDrag() {
    if (preReorderActiveItemSlotID < 0) return std::nullopt;
    return preReorderActiveItemSlotID;
}

// Answers only for a selection of exactly one valid slot. With no entry or with several the result
// is empty, as a single slot ID could not describe the selection.
std::optional<int64_t> SAMPositionManagerViewController::editSelectedSlotIDBeforeDrag() {
    const std::vector<EditSelectionEntry>& entries = preReorderEditSelectionData();
    if (entries.size() != 1 || entries.front().slotID < 0) return std::nullopt;
    return entries.front().slotID;
}

// Ends the drag in a fixed order: scrolling stops, children settle on their slots, markers fade,
// and only then does the client get the final report. slotID must be the child's current slot, not
// the one it was pressed in: a child pressed at 2 and dragged to 5 is dropped with 5, because
// moveSlot has moved editTargetedSlotID along. Any other ID leaves the drag running.
void SAMPositionManagerViewController::exitEditModeForChildWithSlotID(int64_t slotID) {
    if (!isInEditMode || slotID != editTargetedSlotID) return;
    isInEditMode = false;
    if (manageCursorVisibilityDuringEdit) kit::Cursor::unhide();
    if (!disableAutoScroll) {
        // The next drag starts without a scroll left over from this one.
        stopEdgeDragAutoScroll();
        autoScrollingXDirection = DragDirectionX::none;
        autoScrollingYDirection = DragDirectionY::none;
    }
    // Runs before the slot frames are looked up below, so the children settle on whatever frames
    // are in force after it.
    processAutoGrowForChildWithSlotID(slotID);
    editTargetedSlotChangedPosition = false;
    const bool group = groupEditIsInProcess;
    // Looks up each member's frame when called, not when defined, because the group branch calls
    // it a second time after fetching the selection data. Members without a slot or a view are
    // skipped.
    const auto placeMembers = [this] {
        for (const int64_t member : editSelectedSlotIDs) {
            if (const kit::Rect* slot = slotAt(member); slot && size_t(member) < views().size()) {
                moveChild(views()[size_t(member)], *slot, animationDurViewPositionOnDragEnd);
            }
        }
    };
    if (group) {
        placeMembers();
    } else if (const kit::Rect* slot = slotAt(slotID); slot && size_t(slotID) < views().size()) {
        moveChild(views()[size_t(slotID)], *slot, animationDurViewPositionOnDragEnd);
        scrollSlotRectToVisible(*slot);
    }
    if (dropLocationViews) {
        for (const auto& marker : *dropLocationViews) {
            if (!marker) continue;
            kit::AnimationContext::runAnimationGroup(
                [&](kit::AnimationContext& context) {
                    context.setDuration(marker->hideShowAnimationDuration);
                    marker->animator().setAlpha(0);
                },
                {});
            // targetSlotForChild ignores markers with this flag off, so a fading marker can no
            // longer be chosen as a target.
            marker->isVisible = false;
        }
    }
    const auto client = reorderManagementDelegate.lock();
    if (!group) {
        // A child dropped back in the slot it started from is not reported as a final move, even
        // if it wandered in between. The closing true sets this call apart from the false that
        // moveSlot sends during the drag.
        if (slotIDAtEditStart != slotID && client) {
            client->childMoved(slotIDAtEditStart, slotID, activeItemSlotIDBeforeDrag(),
                               editSelectedSlotIDBeforeDrag(), true);
        }
    } else {
        const std::vector<EditSelectionEntry>& before = preReorderEditSelectionData();
        // The three-iterator std::equal below reads as many IDs as there are entries in the first
        // range, so the sizes have to match before it may run.
        if (before.size() != editSelectedSlotIDs.size()) {
            printLine("!!!SAMPositionManagerViewController.groupSelectionChangedSlots: Logic error: the pre-reorder "
                      "data count differs from the editSelectedSlotIDs count!!!");
        } else if (!std::equal(before.begin(), before.end(), editSelectedSlotIDs.begin(),
                               [](const EditSelectionEntry& entry, int64_t id) { return entry.slotID == id; })) {
            if (const std::optional<std::vector<EditSelectionEntry>> current = getSelectionGroupData()) {
                placeMembers();
                // Reports the whole drag from its start, for example members 1 and 2 now at 3 and
                // 4, whereas moveSelectionGroupToSlotID reports each single step.
                if (client) client->childSelectionGroup(before, *current, preReorderActiveItemSlotID, true);
                // The new positions become the baseline for the next drag of the same group;
                // otherwise that drag would be compared with slots the group has already left.
                if (selectionGroupIsContiguous()) preReorderEditSelectionData() = *current;
            }
        }
        groupEditIsInProcess = false;
    }
    slotIDAtEditStart = notWithinSlotIdentifier;
}

// Drag steps.

void SAMPositionManagerViewController::childWithSlotID(int64_t slotID, DragDirectionX directionX,
                                                       DragDirectionY directionY, double distanceX, double distanceY) {
    // processSelectionGroupPreMove raises this flag once it has gathered the members. While it is
    // up, drag steps are dropped so that they do not shift children that are still sliding
    // together.
    if (nonContiguousEditSelectionGroupIsCollapsing) return;
    if (!slotAt(slotID) || size_t(slotID) >= views().size()) {
        printLine("!!!Invalid child index passed to SAMPositionManager.childWithSlotID:distanceDragged!!!");
        return;
    }
    // A multiple selection scrolls only once its group edit has begun. That flag is set further
    // down, so the first step of a contiguous group skips this block and the following steps enter
    // it.
    if (!disableAutoScroll && (editSelectedSlotIDs.size() < 2 || groupEditIsInProcess)) {
        calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(directionX, directionY);
        const bool scrolling =
            autoScrollingXDirection != DragDirectionX::none || autoScrollingYDirection != DragDirectionY::none;
        if (scrolling) {
            // The timer moves the child from now on; the step's own distance is not applied.
            if (edgeDragAutoScrollIsActive) return;
            // Kept for the first timer tick, which overrides the part on the scrolling axis and
            // then clears the value.
            lastMouseDelta = kit::Point{distanceX, distanceY};
            if (!nonContiguousEditSelectionGroupIsCollapsing) startEdgeDragAutoScroll();
            return;
        }
        // The direction has gone back to none while the timer still runs, because the pointer
        // turned round or the content's end was reached. This step only stops the timer; the next
        // one moves the child again.
        if (edgeDragAutoScrollIsActive) {
            stopEdgeDragAutoScroll();
            return;
        }
    }
    // A contiguous selection turns into a group edit on its first step. A scattered one stays on
    // the single-child path until reorderAfterDragMove has it gathered.
    if (editSelectedSlotIDs.size() >= 2 && selectionGroupIsContiguous() && !groupEditIsInProcess) {
        groupEditIsInProcess = true;
    }
    if (groupEditIsInProcess) {
        processEditSelectionGroupMoveRequestWithDragDelta(distanceX, distanceY);
    } else {
        moveDraggedChild(distanceX, distanceY, views()[size_t(slotID)], slotID);
    }
}

void SAMPositionManagerViewController::moveDraggedChild(double distanceX, double distanceY,
                                                        const std::shared_ptr<SAMDraggableView>& child,
                                                        int64_t slotID) {
    if (!child || !child->leftConstraint || !child->topConstraint) return;
    // Clamping needs both boundaries; with only one of them set, the child moves freely.
    const bool bounded = startingDragBoundary && endingDragBoundary;
    // Moves one edge constant by the distance, keeping the child's extent inside the boundaries.
    const auto moveClamped = [&](kit::LayoutConstraint& edge, double distance, double length) {
        // Example with boundaries 0 and 200 and a length of 50: an edge at 140 moved by 20 would
        // put the far side at 210, so the edge is set to 150. Moved by -160 it stops at 0.
        const double moved = edge.constant() + distance;
        if (!bounded) {
            edge.setConstant(moved);
        } else if (moved < *startingDragBoundary) {
            edge.setConstant(*startingDragBoundary);
        } else if (moved + length > *endingDragBoundary) {
            edge.setConstant(*endingDragBoundary - length);
        } else {
            edge.setConstant(moved);
        }
    };
    switch (slotArrangementType) {
    case SlotArrangementType::horizontal:
        moveClamped(*child->leftConstraint, distanceX, child->frame().width());
        break;
    case SlotArrangementType::vertical:
        moveClamped(*child->topConstraint, distanceY, child->frame().height());
        break;
    case SlotArrangementType::gridVerticalScroll:
        // In a grid only the scrolling axis is clamped, using the current slot size as the length.
        // The cross axis takes the distance unchanged, so the child can pass between columns, or
        // between rows in the horizontal grid below.
        moveClamped(*child->topConstraint, distanceY, currentSlotHeight_);
        child->leftConstraint->setConstant(child->leftConstraint->constant() + distanceX);
        break;
    case SlotArrangementType::gridHorizontalScroll:
        moveClamped(*child->leftConstraint, distanceX, currentSlotWidth_);
        child->topConstraint->setConstant(child->topConstraint->constant() + distanceY);
        break;
    // Not an arrangement but the enum's closing entry; leaving here also skips the reorder check.
    case SlotArrangementType::valueCount:
        return;
    }
    // The scroll view is not scrolled by the timer directly: each tick moves the child, and the
    // document then scrolls just to keep the child in view.
    if (edgeDragAutoScrollIsActive) {
        if (kit::View* document = scrollView()->documentView()) document->scrollRectToVisible(child->frame());
    }
    reorderAfterDragMove(*child, slotID);
}

void SAMPositionManagerViewController::reorderAfterDragMove(SAMDraggableView& child, int64_t slotID) {
    const kit::Rect frame = child.frame();
    // With AutoPositionSiblingType::duringDrag the child's centre decides, so neighbours change
    // places only when that centre enters another slot, not when the edges first overlap. The
    // marker search uses the whole frame instead.
    const int64_t target = targetSlotForChild(slotID, {frame.midX(), frame.midY()}, frame);
    if (target == notWithinSlotIdentifier || target == slotID) return;
    // A contiguous selection would already be on the group path, so two or more members here are
    // scattered. They are gathered first, and this step does not move the child to the target.
    if (editSelectedSlotIDs.size() >= 2) {
        processSelectionGroupPreMove(slotID, target);
        return;
    }
    editTargetedSlotChangedPosition = true;
    moveSlot(slotID, target, true);
}

// Finds the slot by one of two means: the slot frame under the child's centre when siblings move
// during the drag, otherwise the first visible drop marker whose midpoint lies inside the child's
// frame. notWithinSlotIdentifier means there is no target, and callers then leave the order alone.
int64_t SAMPositionManagerViewController::targetSlotForChild(int64_t slotID, kit::Point center, kit::Rect frame) {
    if (autoPositionSiblingType == AutoPositionSiblingType::duringDrag) {
        // Slot frames count y down from the content's top; the child's frame counts it upward.
        const kit::Point flipped{center.x, contentView()->frame().height() - center.y};
        const std::vector<kit::Rect>& frames = slots();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].containsPoint(flipped, true)) return int64_t(i);
        }
        return notWithinSlotIdentifier;
    }
    if (!dropLocationViews) return notWithinSlotIdentifier;
    const std::vector<std::shared_ptr<SAMDropLocationView>>& markers = *dropLocationViews;
    const bool flipped = contentView()->isFlipped();
    for (size_t k = 0; k < markers.size(); ++k) {
        if (!markers[k] || !markers[k]->isVisible) continue;
        const kit::Rect marker = markers[k]->frame();
        if (!frame.containsPoint({marker.midX(), marker.midY()}, flipped)) continue;
        const int64_t index = int64_t(k);
        // Markers beyond the child's own slot still count the child, which is about to leave, so
        // their index is one too high: for a child at slot 2, marker 4 gives 3 while marker 1
        // stays 1. The test for index > 0 keeps marker 0 from giving -1 for the child at slot 0.
        return index > 0 && index >= slotID ? index - 1 : index;
    }
    return notWithinSlotIdentifier;
}

// Moves one child and shifts those in between by one, keeping the view order, each child's slotID,
// the slot frames, the drag target and the edit selection in step. Returns false, with nothing
// changed, for an invalid slot or when both slots are the same.
bool SAMPositionManagerViewController::moveSlot(int64_t from, int64_t to, bool notify) {
    std::vector<std::shared_ptr<SAMDraggableView>>& children = views();
    if (!slotAt(from) || size_t(from) >= children.size()) {
        printLine("!!!SAMPositionManagerViewController.moveSlot: invalid input slot ID!!!");
        return false;
    }
    if (!slotAt(to) || size_t(to) >= children.size()) {
        printLine("!!!SAMPositionManagerViewController.moveSlot: invalid target slot ID!!!");
        return false;
    }
    if (from == to) return false;
    // Held in its own pointer because the loop overwrites its place first. For a move from 1 to 3,
    // the child of 2 goes to 1 and the child of 3 to 2, and then this one fills 3.
    const std::shared_ptr<SAMDraggableView> moved = children[size_t(from)];
    const int64_t step = to < from ? -1 : 1;
    for (int64_t i = from; i != to; i += step) {
        children[size_t(i)] = children[size_t(i + step)];
        children[size_t(i)]->slotID = i;
    }
    children[size_t(to)] = moved;
    moved->slotID = to;
    // Must follow the reorder and precede the animations: the frames depend on the children's
    // order, and moveChild is given the new ones.
    updateSlots(false);
    // The siblings slide over, the one nearest the old slot first; the moved child follows the pointer.
    double duration = animationDurSiblingAutoPositionDuringDrag;
    // The loop stops short of the target slot, so the moved child gets no animation. Each further
    // sibling takes animationDurIncreaseValue longer than the one before, which makes them settle
    // one after another.
    for (int64_t i = from; i != to; i += step) {
        moveChild(children[size_t(i)], slots()[size_t(i)], duration);
        duration += animationDurIncreaseValue;
    }
    // This takes for granted that the moved child is the dragged one. processSelectionGroupPreMove
    // moves other children and therefore sets the value again after each call.
    editTargetedSlotID = to;
    const auto client = reorderManagementDelegate.lock();
    // A selection that is still scattered keeps this quiet even with notify set, so gathering a
    // group does not send one message per passed child; the client gets a single
    // childSelectionGroup at the end.
    if (notify && client && (editSelectedSlotIDs.size() < 2 || selectionGroupIsContiguous())) {
        client->childMoved(from, to, activeItemSlotIDBeforeDrag(), editSelectedSlotIDBeforeDrag(), false);
    }
    updateDropLocationViewVisibilityStatesForSlotID(to);
    updateDragBoundaries(to);
    // The edit selection names children by slot: every member follows its child.
    for (int64_t& member : editSelectedSlotIDs) member = slotAfterMove(member, from, to);
    // Renumbering can upset the order: with 1 and 3 selected, a move from 1 to 4 gives 4 and 2.
    // Other methods take front and back as the group's first and last slot, so the list has to
    // stay ascending.
    std::sort(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end());
    return true;
}

// Group moves.

void SAMPositionManagerViewController::processEditSelectionGroupMoveRequestWithDragDelta(double, double distanceY) {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.processEditSelectionGroupMoveRequestWithDragDelta: Logic Error. There is no "
                  "selection group!!!");
        return;
    }
    if (slotArrangementType != SlotArrangementType::vertical) {
        printLine("!!!Moving a selection group is only supported for SlotArrangementType.vertical!!!");
        return;
    }
    // All members shift by the same distance, so the block keeps its shape under the pointer.
    // Unlike moveDraggedChild, nothing is clamped here, and the block can run past the list's
    // ends.
    for (const int64_t member : editSelectedSlotIDs) {
        if (member < 0 || size_t(member) >= views().size()) continue;
        if (const auto& top = views()[size_t(member)]->topConstraint) top->setConstant(top->constant() + distanceY);
    }
    const int64_t first = editSelectedSlotIDs.front(), last = editSelectedSlotIDs.back();
    // The member at the front of the motion decides: the last one when moving down, the first one
    // when moving up.
    const int64_t leading = distanceY > 0 ? last : first;
    if (distanceY != 0 && leading >= 0 && size_t(leading) < views().size()) {
        const kit::Rect frame = views()[size_t(leading)]->frame();
        const int64_t target = targetSlotForChild(leading, {frame.midX(), frame.midY()}, frame);
        // Covers a block pulled past an end and coming back. With the group at slots 0 to 2 and
        // its last child hovering over slot 1 on the way down, the block is only returning to its
        // own slots, so there is no reorder. The other case mirrors this at the list's end.
        const bool atEdge = distanceY > 0 ? first == 0 && target < last
                                          : size_t(last) + 1 == slots().size() && first < target;
        if (target != notWithinSlotIdentifier && target != leading && !atEdge) moveSelectionGroupToSlotID(target);
    }
    if (edgeDragAutoScrollIsActive) {
        if (const std::optional<kit::Rect> rect = getSelectionGroupRect()) scrollSlotRectToVisible(*rect);
    }
}

void SAMPositionManagerViewController::moveSelectionGroupToSlotID(int64_t targetSlotID) {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.moveSelectionGroupToSlotID: Logic Error: there is no multi-selection group!!!");
        return;
    }
    if (isAutoMutating() || slotArrangementType != SlotArrangementType::vertical) {
        printLine("!!!SAMPositionManager.moveSelectionGroupToSlotID: reorder of Edit Selection Groups is implemented "
                  "only for vertical one-dimensional management types. Skipping processing!!!");
        return;
    }
    // The code below treats everything from the first to the last member as one block, which would
    // carry unselected children along if there were gaps.
    if (!selectionGroupIsContiguous()) {
        printLine("!!!SAMPositionManager.moveSelectionGroupToSlotID: Logic Error: cannot move a non-contiguous "
                  "selection group!!!");
        return;
    }
    // Taken before any child moves, so that the client can be given both the old and the new
    // positions of this step.
    const std::optional<std::vector<EditSelectionEntry>> before = getSelectionGroupData();
    const int64_t first = editSelectedSlotIDs.front(), last = editSelectedSlotIDs.back();
    const int64_t previous = lastGroupEditTargetSlotID;
    lastGroupEditTargetSlotID = targetSlotID;
    int64_t target = targetSlotID;
    // A target inside the block does not say which way to go, so it is compared with the previous
    // target: higher means one slot past the end, otherwise one before the start. For a block at 2
    // to 4 with previous target 3, target 4 becomes 5. Without a previous target it stays inside,
    // and the method returns below.
    if (previous != -1 && target >= first && target <= last) target = target > previous ? last + 1 : first - 1;
    std::vector<std::shared_ptr<SAMDraggableView>>& children = views();
    if (target < 0 || size_t(target) >= slots().size() || size_t(target) >= children.size()) return;
    if (target >= first && target <= last) return;
    // Each passed child goes to the far side of the block, which moves one slot towards the target.
    const int64_t step = target > last ? 1 : -1;
    const int64_t distance = target > last ? target - last : first - target;
    // The slot the next passed child will take, starting at the block's trailing end and advancing
    // by one per child. After the loop it marks where the passed children stop and the block
    // begins.
    int64_t near = target > last ? first : last;
    // Example with A B C D E, the block B C and target 4: D is taken to slot 1, giving A D B C E,
    // then E to slot 2, giving A D E B C. The block has moved by the distance of 2, from slots 1
    // and 2 to 3 and 4.
    for (int64_t passed = target > last ? last + 1 : first - 1; passed != target + step; passed += step) {
        const std::shared_ptr<SAMDraggableView> child = children[size_t(passed)];
        for (int64_t i = passed; i != near; i -= step) {
            children[size_t(i)] = children[size_t(i - step)];
            children[size_t(i)]->slotID = i;
        }
        children[size_t(near)] = child;
        child->slotID = near;
        near += step;
    }
    // The frames follow the new order, so a child of its own length lands on a slot of its length.
    updateSlots(false);
    // Animates only the passed children, slots 1 and 2 in that example. The members follow the
    // pointer and settle when the drag ends.
    for (int64_t slot = target > last ? first : last; slot != near; slot += step) {
        moveChild(children[size_t(slot)], slots()[size_t(slot)], animationDurSiblingAutoPositionDuringDrag);
    }
    editTargetedSlotID += step * distance;
    // Every member moves by the same amount, so the list stays ascending and contiguous without a
    // new sort.
    for (int64_t& member : editSelectedSlotIDs) member += step * distance;
    const auto client = reorderManagementDelegate.lock();
    if (const std::optional<std::vector<EditSelectionEntry>> after = getSelectionGroupData(); client && before && after) {
        client->childSelectionGroup(*before, *after, preReorderActiveItemSlotID, false);
    }
}

void SAMPositionManagerViewController::processSelectionGroupPreMove(int64_t slotID, int64_t targetSlotID) {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.processSelectionGroupPreMove: Logic Error: there is no multi-selection "
                  "group!!!");
        return;
    }
    if (isAutoMutating() || slotArrangementType != SlotArrangementType::vertical) {
        printLine("!!!SAMPositionManager.processSelectionGroupPreMove: reorder of Edit Selection Groups is implemented "
                  "only for vertical one-dimensional management types. Skipping processing!!!");
        return;
    }
    if (selectionGroupIsContiguous()) {
        printLine("!!!SAMPositionManager.processSelectionGroupPreMove: Logic Error: the multi-selection group is "
                  "already contiguous!!!");
        return;
    }
    const auto isMember = [this](int64_t slot) {
        return std::find(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end(), slot) != editSelectedSlotIDs.end();
    };
    if (!isMember(editTargetedSlotID) || size_t(editTargetedSlotID) >= views().size()) {
        printLine("!!!SAMPositionManager.makeSelectionGroupContiguousWithSlotStartingAt: Logic Error. This method "
                  "should only be called when the self.editTargetedSlotID is part of the selection group!!!");
        return;
    }
    // Remembered as a view, not a slot number, because the number changes while the children
    // around it are moved.
    const std::shared_ptr<SAMDraggableView> editTarget = views()[size_t(editTargetedSlotID)];
    const int64_t first = editSelectedSlotIDs.front(), last = editSelectedSlotIDs.back();
    // moveSlot carries the members gathered so far along with the children they pass.
    if (targetSlotID > slotID) {
        for (int64_t p = first + 1; p <= last; ++p) {
            if (isMember(p)) continue;
            moveSlot(p, editSelectedSlotIDs.front(), true);
            // moveSlot has just pointed this at the unselected child it moved. The dragged child's
            // own slotID is up to date and puts it right.
            editTargetedSlotID = editTarget->slotID;
        }
    } else {
        for (int64_t p = last - 1; p >= first; --p) {
            if (isMember(p)) continue;
            moveSlot(p, editSelectedSlotIDs.back(), true);
            editTargetedSlotID = editTarget->slotID;
        }
    }
    nonContiguousEditSelectionGroupIsCollapsing = true;
    updateSlots(true);
    // Set only after the moves, because moveSlot reads it to decide whether to notify the client.
    selectionGroupIsContiguous() = true;
    std::vector<int64_t>& collapsing = collapsingEditSelectionGroupIDs();
    collapsing.insert(collapsing.end(), editSelectedSlotIDs.begin(), editSelectedSlotIDs.end());
    const auto client = reorderManagementDelegate.lock();
    if (const std::optional<std::vector<EditSelectionEntry>> gathered = getSelectionGroupData(); client && gathered) {
        client->childSelectionGroup(preReorderEditSelectionData(), *gathered);
    }
}

// Edge-drag auto-scroll.

void SAMPositionManagerViewController::calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(
    DragDirectionX directionX, DragDirectionY directionY) {
    if (isAutoMutating()) {
        printLine("!!!SAMPositionManagerViewController.calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection: "
                  "auto-mutating sub-types do not support edge-drag auto-scroll!!!");
        return;
    }
    // One axis of a list, as the directions' cases: 0 towards the start (left, up), 1 towards the
    // end (right, down), 2 none. Answers the new scrolling direction.
    const auto follow = [this](int drag, int scrolling, const auto& edgeTest) {
        // No motion on this axis, or motion the same way as the scroll, leaves things as they are.
        // The ignore count is not refilled either.
        if (drag == 2 || drag == scrolling) return scrolling;
        if (scrolling != 2) {
            // Small reversals do not stop a running scroll. With an ignore count of 2, the first
            // two steps against the direction are swallowed and the third ends the scroll.
            if (currentAutoScrollCancelIgnoreCount == 0) return 2;
            --currentAutoScrollCancelIgnoreCount;
            return scrolling;
        }
        // A scroll starts only when the child moves towards an edge and has reached it; resting at
        // the edge is not enough.
        if (!edgeTest(drag)) return scrolling;
        currentAutoScrollCancelIgnoreCount = autoScrollCancelIgnoreCount;
        return drag;
    };
    // The list's axis alone can start a scroll. Grids match neither branch, so their directions
    // keep their values. The casts through int need both direction enums to keep the case order
    // given above.
    if (slotArrangementType == SlotArrangementType::horizontal) {
        autoScrollingXDirection =
            DragDirectionX(follow(int(directionX), int(autoScrollingXDirection), [this](int towards) {
                return towards == 0 ? shouldStartAutoScrollLeft() : shouldStartAutoScrollRight();
            }));
    } else if (slotArrangementType == SlotArrangementType::vertical) {
        autoScrollingYDirection =
            DragDirectionY(follow(int(directionY), int(autoScrollingYDirection), [this](int towards) {
                return towards == 0 ? shouldStartAutoScrollUp() : shouldStartAutoScrollDown();
            }));
    }
}

// Returns the child that meets the visible edge first: the group's outer member on that side, or
// the single dragged child. Null unless all four constraints exist, which lets the four edge tests
// read them without further checks.
SAMDraggableView* SAMPositionManagerViewController::leadingChild(bool towardsEnd) {
    int64_t slot = editTargetedSlotID;
    if (groupEditIsInProcess && !editSelectedSlotIDs.empty()) {
        slot = towardsEnd ? editSelectedSlotIDs.back() : editSelectedSlotIDs.front();
    }
    if (slot < 0 || size_t(slot) >= views().size()) return nullptr;
    SAMDraggableView* child = views()[size_t(slot)].get();
    const bool placed = child->topConstraint && child->leftConstraint && child->bottomOrHeightConstraint &&
                        child->rightOrWidthConstraint;
    return placed ? child : nullptr;
}

SAMPositionManagerViewController::VisibleSpan SAMPositionManagerViewController::visibleSpan() {
    const kit::Rect visible = scrollView()->documentVisibleRect();
    // Turns the upward-counting visible rectangle into distances from the content's top, the
    // measure the top constraints use. With a content height of 1000 and a visible part from 700
    // to 1000, the top is 0 and the bottom 300.
    const double top = contentView()->frame().height() - (visible.minY() + visible.height());
    return {visible.minX(), visible.maxX(), top, top + visible.height()};
}

bool SAMPositionManagerViewController::shouldStartAutoScrollUp() {
    const SAMDraggableView* child = leadingChild(false);
    const VisibleSpan span = visibleSpan();
    // A top of 0 means the start is already in view and there is nothing left to scroll to.
    return child && span.top != 0 && child->topConstraint->constant() <= span.top;
}

bool SAMPositionManagerViewController::shouldStartAutoScrollDown() {
    const SAMDraggableView* child = leadingChild(true);
    const auto contentHeight = contentViewHeightConstraint.lock();
    const VisibleSpan span = visibleSpan();
    // The child's lower edge is its top plus the second constraint's constant, so that constraint
    // has to hold a height here, not a distance to the bottom. No scroll starts when the content's
    // end is already showing.
    return child && contentHeight && span.bottom != contentHeight->constant() &&
           span.bottom <= child->topConstraint->constant() + child->bottomOrHeightConstraint->constant();
}

bool SAMPositionManagerViewController::shouldStartAutoScrollLeft() {
    const SAMDraggableView* child = leadingChild(false);
    const VisibleSpan span = visibleSpan();
    return child && span.left != 0 && child->leftConstraint->constant() <= span.left;
}

bool SAMPositionManagerViewController::shouldStartAutoScrollRight() {
    const SAMDraggableView* child = leadingChild(true);
    const auto contentWidth = contentViewWidthConstraint.lock();
    const VisibleSpan span = visibleSpan();
    // The same test along the width: the second constraint's constant is taken as the child's
    // width.
    return child && contentWidth && span.right != contentWidth->constant() &&
           span.right <= child->leftConstraint->constant() + child->rightOrWidthConstraint->constant();
}

// One timer tick: moves the dragged child or group by a fixed amount towards the edge, through the
// same methods as a pointer step, so reordering goes on while the content scrolls.
void SAMPositionManagerViewController::performEdgeDragAutoScroll() {
    if (!edgeDragAutoScrollIsActive) return;
    const VisibleSpan span = visibleSpan();
    const auto contentWidth = contentViewWidthConstraint.lock();
    const auto contentHeight = contentViewHeightConstraint.lock();
    double distanceX = lastMouseDelta ? lastMouseDelta->x : 0;
    double distanceY = lastMouseDelta ? lastMouseDelta->y : 0;
    // At the content's end the direction stops; without its size constraint the axis stays put.
    if (autoScrollingXDirection == DragDirectionX::left) {
        distanceX = span.left == 0 ? 0 : -artificialMoveDelta;
        // Only the direction is cleared; the timer keeps ticking with no distance until the next
        // drag step finds no direction and stops it.
        if (span.left == 0) autoScrollingXDirection = DragDirectionX::none;
    } else if (autoScrollingXDirection == DragDirectionX::right) {
        const bool atEnd = contentWidth && span.right == contentWidth->constant();
        distanceX = !contentWidth || atEnd ? 0 : artificialMoveDelta;
        if (atEnd) autoScrollingXDirection = DragDirectionX::none;
    }
    if (autoScrollingYDirection == DragDirectionY::up) {
        distanceY = span.top == 0 ? 0 : -artificialMoveDelta;
        if (span.top == 0) autoScrollingYDirection = DragDirectionY::none;
    } else if (autoScrollingYDirection == DragDirectionY::down) {
        const bool atEnd = contentHeight && span.bottom == contentHeight->constant();
        distanceY = !contentHeight || atEnd ? 0 : artificialMoveDelta;
        if (atEnd) autoScrollingYDirection = DragDirectionY::none;
    }
    // Without this, later ticks would apply the one pointer step again and again on an axis that
    // is not scrolling.
    lastMouseDelta.reset();
    if (groupEditIsInProcess) {
        processEditSelectionGroupMoveRequestWithDragDelta(0, distanceY);
    } else if (editTargetedSlotID >= 0 && size_t(editTargetedSlotID) < views().size()) {
        // The slot is read afresh on each tick, because a reorder during the scroll gives the
        // dragged child a new one.
        moveDraggedChild(distanceX, distanceY, views()[size_t(editTargetedSlotID)], editTargetedSlotID);
    }
}

void SAMPositionManagerViewController::startEdgeDragAutoScroll() {
    edgeDragAutoScrollIsActive = true;
    // Ends an earlier timer first, so that two never move the child at once.
    if (autoScrollTimer) autoScrollTimer->invalidate();
    // Weak: a manager released while the timer runs is not touched (its destructor stops the timer too).
    std::weak_ptr<SAMPositionManagerViewController> weakManager = weakSelf<SAMPositionManagerViewController>();
    autoScrollTimer = kit::Timer::scheduledTimer(autoScrollRefireInterval, true, [weakManager](kit::Timer&) {
        if (auto manager = weakManager.lock()) manager->performEdgeDragAutoScroll();
    });
}

void SAMPositionManagerViewController::stopEdgeDragAutoScroll() {
    // The flag drops as well as the timer, since performEdgeDragAutoScroll and the move methods
    // test only the flag. Calling this with no timer running does no harm.
    edgeDragAutoScrollIsActive = false;
    if (autoScrollTimer) autoScrollTimer->invalidate();
    autoScrollTimer.reset();
}
