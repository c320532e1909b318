// The slot manager's side of a drag: the press verdict, each drag step, the reorder under the
// dragged child with its sliding siblings, the drop, and what the reorder client hears of it.
#include <algorithm>
#include <cstdio>

#include "AnimationContext.h"
#include "Cursor.h"
#include "SAMDropLocationView.h"
#include "SAMPositionManagerViewController.h"

namespace {

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Where slot `id` ends up when the child of `from` moves to `to` and the children between shift
// over by one.
int64_t slotAfterMove(int64_t id, int64_t from, int64_t to) {
    if (id == from) return to;
    if (from < to && id > from && id <= to) return id - 1;
    if (to < from && id >= to && id < from) return id + 1;
    return id;
}

}  // namespace

// Press and drop.

int64_t SAMPositionManagerViewController::enterEditModeForChildWithSlotID(const std::optional<PropertyDict>&,
                                                                          int64_t slotID) {
    if (isInEditMode || !slotAt(slotID)) return 3;
    const auto client = reorderManagementDelegate.lock();
    if (!client || !client->canReorderListItems()) return 0;
    isInEditMode = true;
    editTargetedSlotID = slotID;
    if (manageCursorVisibilityDuringEdit) kit::Cursor::hide();
    return 2;
}

std::optional<int64_t> SAMPositionManagerViewController::activeItemSlotIDBeforeDrag() {
    if (preReorderActiveItemSlotID < 0) return std::nullopt;
    return preReorderActiveItemSlotID;
}

std::optional<int64_t> SAMPositionManagerViewController::editSelectedSlotIDBeforeDrag() {
    const std::vector<EditSelectionEntry>& entries = preReorderEditSelectionData();
    if (entries.size() != 1 || entries.front().slotID < 0) return std::nullopt;
    return entries.front().slotID;
}

void SAMPositionManagerViewController::exitEditModeForChildWithSlotID(int64_t slotID) {
    if (!isInEditMode || slotID != editTargetedSlotID) return;
    isInEditMode = false;
    if (manageCursorVisibilityDuringEdit) kit::Cursor::unhide();
    if (!disableAutoScroll) stopEdgeDragAutoScroll();
    processAutoGrowForChildWithSlotID(slotID);
    editTargetedSlotChangedPosition = false;
    const bool group = groupEditIsInProcess;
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
            marker->isVisible = false;
        }
    }
    const auto client = reorderManagementDelegate.lock();
    if (!group) {
        if (slotIDAtEditStart != slotID && client) {
            client->childMoved(slotIDAtEditStart, slotID, activeItemSlotIDBeforeDrag(),
                               editSelectedSlotIDBeforeDrag(), true);
        }
    } else {
        const std::vector<EditSelectionEntry>& before = preReorderEditSelectionData();
        if (before.size() != editSelectedSlotIDs.size()) {
            printLine("!!!SAMPositionManagerViewController.groupSelectionChangedSlots: Logic error: the pre-reorder "
                      "data count differs from the editSelectedSlotIDs count!!!");
        } else if (!std::equal(before.begin(), before.end(), editSelectedSlotIDs.begin(),
                               [](const EditSelectionEntry& entry, int64_t id) { return entry.slotID == id; })) {
            if (const std::optional<std::vector<EditSelectionEntry>> current = getSelectionGroupData()) {
                placeMembers();
                if (client) client->childSelectionGroup(before, *current, preReorderActiveItemSlotID, true);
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
    if (nonContiguousEditSelectionGroupIsCollapsing) return;
    if (!slotAt(slotID) || size_t(slotID) >= views().size()) {
        printLine("!!!Invalid child index passed to SAMPositionManager.childWithSlotID:distanceDragged!!!");
        return;
    }
    if (!disableAutoScroll && (editSelectedSlotIDs.size() < 2 || groupEditIsInProcess)) {
        calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(directionX, directionY);
        const bool scrolling =
            autoScrollingXDirection != DragDirectionX::none || autoScrollingYDirection != DragDirectionY::none;
        if (scrolling) {
            // The timer moves the child from now on; the step's own distance is not applied.
            if (edgeDragAutoScrollIsActive) return;
            lastMouseDelta = kit::Point{distanceX, distanceY};
            if (!nonContiguousEditSelectionGroupIsCollapsing) startEdgeDragAutoScroll();
            return;
        }
        if (edgeDragAutoScrollIsActive) {
            stopEdgeDragAutoScroll();
            return;
        }
    }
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
    const bool bounded = startingDragBoundary && endingDragBoundary;
    // Moves one edge constant by the distance, keeping the child's extent inside the boundaries.
    const auto moveClamped = [&](kit::LayoutConstraint& edge, double distance, double length) {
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
        moveClamped(*child->topConstraint, distanceY, currentSlotHeight_);
        child->leftConstraint->setConstant(child->leftConstraint->constant() + distanceX);
        break;
    case SlotArrangementType::gridHorizontalScroll:
        moveClamped(*child->leftConstraint, distanceX, currentSlotWidth_);
        child->topConstraint->setConstant(child->topConstraint->constant() + distanceY);
        break;
    case SlotArrangementType::valueCount:
        return;
    }
    if (edgeDragAutoScrollIsActive) {
        if (kit::View* document = scrollView()->documentView()) document->scrollRectToVisible(child->frame());
    }
    reorderAfterDragMove(*child, slotID);
}

void SAMPositionManagerViewController::reorderAfterDragMove(SAMDraggableView& child, int64_t slotID) {
    const kit::Rect frame = child.frame();
    const int64_t target = targetSlotForChild(slotID, {frame.midX(), frame.midY()}, frame);
    if (target == notWithinSlotIdentifier || target == slotID) return;
    if (editSelectedSlotIDs.size() >= 2) {
        processSelectionGroupPreMove(slotID, target);
        return;
    }
    editTargetedSlotChangedPosition = true;
    moveSlot(slotID, target, true);
}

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
        return index > 0 && index >= slotID ? index - 1 : index;
    }
    return notWithinSlotIdentifier;
}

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
    const std::shared_ptr<SAMDraggableView> moved = children[size_t(from)];
    const int64_t step = to < from ? -1 : 1;
    for (int64_t i = from; i != to; i += step) {
        children[size_t(i)] = children[size_t(i + step)];
        children[size_t(i)]->slotID = i;
    }
    children[size_t(to)] = moved;
    moved->slotID = to;
    updateSlots(false);
    // The siblings slide over, the one nearest the old slot first; the moved child follows the pointer.
    double duration = animationDurSiblingAutoPositionDuringDrag;
    for (int64_t i = from; i != to; i += step) {
        moveChild(children[size_t(i)], slots()[size_t(i)], duration);
        duration += animationDurIncreaseValue;
    }
    editTargetedSlotID = to;
    const auto client = reorderManagementDelegate.lock();
    if (notify && client && (editSelectedSlotIDs.size() < 2 || selectionGroupIsContiguous())) {
        client->childMoved(from, to, activeItemSlotIDBeforeDrag(), editSelectedSlotIDBeforeDrag(), false);
    }
    updateDropLocationViewVisibilityStatesForSlotID(to);
    updateDragBoundaries(to);
    // The edit selection names children by slot: every member follows its child.
    for (int64_t& member : editSelectedSlotIDs) member = slotAfterMove(member, from, to);
    std::sort(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end());
    return true;
}

// Group moves and edge-drag auto-scroll.

void SAMPositionManagerViewController::processEditSelectionGroupMoveRequestWithDragDelta(double, double) {}

void SAMPositionManagerViewController::processSelectionGroupPreMove(int64_t, int64_t) {}

void SAMPositionManagerViewController::calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(DragDirectionX,
                                                                                                 DragDirectionY) {}

void SAMPositionManagerViewController::startEdgeDragAutoScroll() {}

void SAMPositionManagerViewController::stopEdgeDragAutoScroll() {
    edgeDragAutoScrollIsActive = false;
    if (autoScrollTimer) autoScrollTimer->invalidate();
    autoScrollTimer.reset();
}
