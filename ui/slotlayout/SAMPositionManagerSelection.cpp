// What a child asks of the slot manager besides the drag: its place in front, the drag range,
// the selection model and the list slots' size limits with auto-grow.
#include <algorithm>
#include <cstdio>

#include "AutoLayoutUtils.h"
#include "SAMDropLocationView.h"
#include "SAMPositionManagerViewController.h"

namespace {

// The flush pushes each message out at once, so it isn't lost in the output buffer if the program
// stops soon after.
void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Both active states count, whether or not the child also belongs to the edit selection. The
// single-selection branch, the prior-active record and the scroll in setSelectionState all rely on
// this test.
bool isActive(SelectionState state) {
    return state == SelectionState::activeSelected || state == SelectionState::activeEditSelected;
}

}  // namespace

// The dragged child's surroundings.

bool SAMPositionManagerViewController::bringChildToFrontWithSlotID(int64_t slotID) {
    // An ID outside the child list leaves the result false, so it ends in the same message as a
    // failed restack.
    bool inFront = false;
    if (slotID >= 0 && size_t(slotID) < views().size()) {
        // A dragged child asks again at every slot it enters; restacking is only needed once.
        const std::shared_ptr<SAMDraggableView>& child = views()[size_t(slotID)];
        const std::vector<std::shared_ptr<kit::View>>& stacked = contentView()->subviews();
        // The left side answers without touching the view tree when the child is already the last
        // subview, which is the frontmost one.
        inFront = (!stacked.empty() && stacked.back() == child) || ViewUtils::bringSubviewToFront(child, *contentView());
    }
    if (!inFront) {
        printLine("!!!PositionManager.bringChildToFrontWithSlotID: failed to bring draggableView to the top of the "
                  "view hierarchy!!!");
    }
    return inFront;
}

// The slot ID serves only as a gate here: without a valid child that has a propertyDict the former
// boundaries stay. The boundaries themselves come from the manager's view frame and margins, so
// they are the same for every child.
void SAMPositionManagerViewController::updateDragBoundaries(int64_t slotID) {
    if (slotID < 0 || size_t(slotID) >= views().size() || !views()[size_t(slotID)]->propertyDict) return;
    const kit::Rect frame = isViewLoaded() && view() ? view()->frame() : kit::Rect{};
    const bool alongY = slotArrangementType == SlotArrangementType::vertical ||
                        slotArrangementType == SlotArrangementType::gridVerticalScroll ||
                        slotArrangementType == SlotArrangementType::valueCount;
    const bool list = slotArrangementType == SlotArrangementType::horizontal ||
                      slotArrangementType == SlotArrangementType::vertical;
    // With a living reorder delegate a list records no boundary at all, which differs from a
    // boundary of zero. Grids keep their boundaries even with a delegate.
    if (!reorderManagementDelegate.expired() && list) {
        startingDragBoundary.reset();
        endingDragBoundary.reset();
    } else if (alongY) {
        // The range runs along y here. A view 400 high with a top margin of 10 and a bottom margin
        // of 20 gives 10 to 380.
        startingDragBoundary = currentTopMargin_;
        endingDragBoundary = frame.height() - currentBottomMargin_;
    } else {
        startingDragBoundary = currentLeftMargin_;
        endingDragBoundary = frame.width() - currentRightMargin_;
    }
}

// The checks only report; even when one fails, the child is still brought to the front at the end.
void SAMPositionManagerViewController::updateDropLocationViewVisibilityStatesForSlotID(int64_t slotID) {
    const bool noMarkers = !dropLocationViews || dropLocationViews->empty();
    const bool noProperties = slotID < 0 || size_t(slotID) >= views().size() || !views()[size_t(slotID)]->propertyDict;
    if ((noMarkers || noProperties) &&
        autoPositionSiblingType == AutoPositionSiblingType::duringDragWithReorderManagementDelegate) {
        printLine("!!!SAMPositionManager.updateDropLocationViewVisibilityStatesForSlotID: self.dropLocationViews and "
                  "child propertyDicts should not be nil when AutoPositionSiblingType is set to "
                  "DuringDragDropBeforeOrAfter!!!");
    }
    bringChildToFrontWithSlotID(slotID);
}

// Selection.

void SAMPositionManagerViewController::setChildState(SAMDraggableView& child, SelectionState state, bool always) {
    // With always set, the handler runs even for an unchanged state, so a child can refresh
    // itself. Without it, a child already in the state gets no call.
    if (!always && child.selectionState == state) return;
    // Stored before the handler runs, so a handler that reads the child's state finds the new one.
    child.selectionState = state;
    child.handleSelectionStateChange(state);
}

// Returns the child's own slotID, not its position in the loop, and -1 when no child is in the
// state. If several match, the one earliest in the list wins.
int64_t SAMPositionManagerViewController::firstChildInState(SelectionState state) {
    for (const auto& child : views()) {
        if (child->selectionState == state) return child->slotID;
    }
    return -1;
}

// An active member of the edit selection steps down to plain editSelected and so stays in the
// group; a child that was merely active loses its selection. The list of edit-selected IDs is not
// touched.
void SAMPositionManagerViewController::demoteActiveChildren() {
    for (const auto& child : views()) {
        if (child->selectionState == SelectionState::activeSelected) {
            setChildState(*child, SelectionState::unSelected, true);
        } else if (child->selectionState == SelectionState::activeEditSelected) {
            setChildState(*child, SelectionState::editSelected, true);
        }
    }
}

// Records who was active, then changes states. The record has to come first, because the changes
// below erase the very state it looks for.
void SAMPositionManagerViewController::applySelectionState(int64_t slotID, SelectionState state,
                                                           bool recordPriorActive) {
    if (slotID < 0 || size_t(slotID) >= views().size()) {
        printLine("!!!SAMPositionManager.applySelectionState: invalid slot ID!!!");
        return;
    }
    // With recordPriorActive false, a change to activeEditSelected is not recorded. selectChild
    // uses this while it rebuilds a range, so that turning the active child back into a group
    // member doesn't overwrite the record.
    const bool records = recordPriorActive ? isActive(state) : state == SelectionState::activeSelected;
    if (records) {
        // A child active within the edit selection takes precedence over a merely active one, and
        // the flag remembers which state to give back.
        if (const int64_t edit = firstChildInState(SelectionState::activeEditSelected); edit >= 0) {
            priorActiveSelectionData = {edit, true};
        } else if (const int64_t active = firstChildInState(SelectionState::activeSelected); active >= 0) {
            priorActiveSelectionData = {active, false};
        } else {
            // With nobody active the record is emptied, and restorePriorActiveSelection then
            // returns false without changing anything.
            priorActiveSelectionData = {std::nullopt, false};
        }
    }
    // A copy: a child's state handler may not change the list under the loop.
    const std::shared_ptr<SAMDraggableView> child = views()[size_t(slotID)];
    // Single-selection mode leaves the list of edit-selected IDs alone, and unselects the other
    // children only when the new state is an active one.
    if (!supportsMultipleEditSelections) {
        if (isActive(state)) {
            for (const auto& other : std::vector(views())) {
                // Children that are already unselected are skipped, so their handlers don't run
                // for nothing.
                if (other != child) setChildState(*other, SelectionState::unSelected, false);
            }
        }
        setChildState(*child, state, true);
        return;
    }
    switch (state) {
    case SelectionState::unSelected:
    // errorNone is stored as unSelected, so it doesn't end up as a child's state in this branch.
    case SelectionState::errorNone:
        setChildState(*child, SelectionState::unSelected, true);
        break;
    case SelectionState::editSelected:
        addSlotToEditSelection(slotID);
        setChildState(*child, SelectionState::editSelected, true);
        break;
    case SelectionState::activeSelected:
    case SelectionState::activeEditSelected:
        // Reads -1 while the handlers of the demoted children and of the new one run, and names
        // the new child only once the change is complete.
        preReorderActiveItemSlotID = -1;
        // Demotion comes before the new state is set, so there is one active child at the end. If
        // child 2 is activeEditSelected and child 4 becomes activeEditSelected, 2 drops to
        // editSelected and both stay in the group.
        demoteActiveChildren();
        if (state == SelectionState::activeSelected) {
            removeSlotFromEditSelection(slotID);
        } else {
            addSlotToEditSelection(slotID);
        }
        setChildState(*child, state, true);
        preReorderActiveItemSlotID = slotID;
        break;
    }
}

// Derives the contiguity flag and the entry list from the sorted IDs, so it has to run after every
// change to them. IDs 3, 4, 5 are contiguous, 3 and 5 are not, and fewer than two members never
// are.
void SAMPositionManagerViewController::recomputeEditSelectionRecords() {
    const std::vector<int64_t>& members = editSelectedSlotIDs;
    bool contiguous = members.size() >= 2;
    for (size_t i = 1; contiguous && i < members.size(); ++i) contiguous = members[i] == members[i - 1] + 1;
    selectionGroupIsContiguous() = contiguous;
    std::vector<EditSelectionEntry>& entries = preReorderEditSelectionData();
    entries.clear();
    for (const int64_t member : members) {
        EditSelectionEntry entry{member, std::nullopt};
        // A member beyond the child list still gets an entry, but without a propertyDict, so the
        // entries match the IDs one for one.
        if (member >= 0 && size_t(member) < views().size()) entry.propertyDict = views()[size_t(member)]->propertyDict;
        entries.push_back(std::move(entry));
    }
}

// Keeps the IDs unique and ascending. Range extension, the group rectangle and group scrolling
// take the front and back as the lowest and highest slot and would go wrong on an unsorted list.
void SAMPositionManagerViewController::addSlotToEditSelection(int64_t slotID) {
    if (std::find(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end(), slotID) != editSelectedSlotIDs.end()) return;
    editSelectedSlotIDs.push_back(slotID);
    std::sort(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end());
    recomputeEditSelectionRecords();
}

// Erasing keeps the order, so no new sort is needed. An ID that isn't a member returns early and
// leaves the derived records as they are.
void SAMPositionManagerViewController::removeSlotFromEditSelection(int64_t slotID) {
    auto found = std::find(editSelectedSlotIDs.begin(), editSelectedSlotIDs.end(), slotID);
    if (found == editSelectedSlotIDs.end()) return;
    editSelectedSlotIDs.erase(found);
    recomputeEditSelectionRecords();
}

void SAMPositionManagerViewController::clearMultiSelection() {
    if (editSelectedSlotIDs.empty()) return;
    // Loops over a copy, because the state handlers called inside could change the membership.
    for (const int64_t member : std::vector(editSelectedSlotIDs)) {
        if (member < 0 || size_t(member) >= views().size()) continue;
        SAMDraggableView& child = *views()[size_t(member)];
        // The active member stays active and just leaves the group. selectChild depends on this:
        // after the clearing it still finds that child as activeSelected.
        if (child.selectionState == SelectionState::activeEditSelected) {
            setChildState(child, SelectionState::activeSelected, true);
        } else if (child.selectionState == SelectionState::editSelected) {
            setChildState(child, SelectionState::unSelected, true);
        } else {
            // List and state disagree for this child. Its state is left alone, and its ID still
            // goes when the list is cleared below.
            printLine("!!!SAMPositionManager.clearMultiSelection: A slot with unselected state was present in the "
                      "Multi-selection array!!!");
        }
    }
    editSelectedSlotIDs.clear();
    // The derived records follow the list, so a later drag reports no stale group.
    recomputeEditSelectionRecords();
}

// Works in a fixed order: rebuild the range if asked, fix the membership of the slot, set its
// state, then prepare for a drag and scroll. An invalid slot stops it before anything changes.
void SAMPositionManagerViewController::selectChild(SelectionState state, int64_t slotID, bool extendSelectionRange,
                                                   bool transmitSelection, bool notifyOfSelectionConfigurationChange,
                                                   bool userSelection) {
    const kit::Rect* slot = slotAt(slotID);
    if (!slot || size_t(slotID) >= views().size()) {
        printLine("!!!Invalid child index passed to SAMPositionManager.selectChild!!!");
        return;
    }
    // Copied now, so the scroll at the end doesn't depend on the pointer staying valid while child
    // handlers run.
    const kit::Rect frame = *slot;
    if (extendSelectionRange) {
        int64_t lo = slotID, hi = slotID;
        const std::vector<int64_t>& members = editSelectedSlotIDs;
        if (members.empty()) {
            // Without an active child the slot anchors a range of its own.
            const int64_t anchor = firstChildInState(SelectionState::activeSelected);
            // With child 3 active and slot 6 clicked, the range becomes 3 to 6; the order of the
            // two doesn't matter.
            if (anchor >= 0) lo = std::min(anchor, slotID), hi = std::max(anchor, slotID);
        } else if (members.size() == 1) {
            lo = std::min(members.front(), slotID);
            hi = std::max(members.front(), slotID);
        } else {
            // With two or more members the range grows towards a slot outside it and shrinks to a
            // slot inside it. Gaps are filled, since every slot between the two ends is selected
            // below.
            const int64_t first = members.front(), last = members.back();
            if (slotID < first) {
                lo = slotID, hi = last;
            } else if (slotID > last) {
                lo = first, hi = slotID;
            } else if (slotID - first < last - slotID) {
                lo = slotID, hi = last;
            } else {
                lo = first, hi = slotID;
            }
        }
        // The old group is dissolved first, so members outside the new range lose their selection.
        clearMultiSelection();
        for (int64_t k = lo; k <= hi && size_t(k) < views().size(); ++k) {
            // The active child joins the range as activeEditSelected and so remains active, while
            // the others become plain members. Neither call records a prior active selection.
            if (views()[size_t(k)]->selectionState == SelectionState::activeSelected) {
                applySelectionState(k, SelectionState::activeEditSelected, false);
            } else {
                applySelectionState(k, SelectionState::editSelected, true);
            }
        }
    }
    // Membership is settled here because applySelectionState doesn't do it in every case: its
    // unSelected case and its single-selection branch leave the ID list alone.
    if (state == SelectionState::editSelected || state == SelectionState::activeEditSelected) {
        addSlotToEditSelection(slotID);
    } else {
        removeSlotFromEditSelection(slotID);
    }
    if (transmitSelection) {
        // This path respects edit mode, where setSelectionState ignores a slot other than the
        // edited one. The direct path below has no such check.
        setSelectionState(state, slotID, userSelection, false);
    } else {
        applySelectionState(slotID, state, true);
    }
    if (notifyOfSelectionConfigurationChange) selectionConfigurationDidChange();
    // From here on the slot is made ready for a drag: its child goes to the front and the drag
    // range is set from the current margins.
    updateDropLocationViewVisibilityStatesForSlotID(slotID);
    updateDragBoundaries(slotID);
    slotIDAtEditStart = slotID;
    scrollSlotRectToVisible(frame);
}

// The two unnamed flags have no effect here. During editing, requests for any slot but the edited
// one are dropped without a message.
void SAMPositionManagerViewController::setSelectionState(SelectionState state, int64_t slotID, bool, bool) {
    if (isInEditMode && editTargetedSlotID != slotID) return;
    applySelectionState(slotID, state, true);
    if (isActive(state)) {
        if (const kit::Rect* slot = slotAt(slotID)) scrollSlotRectToVisible(*slot);
    }
}

// Restoring records the child that is active now, so two calls in a row swap back and forth: with
// 2 recorded and 5 active, the first call activates 2 and the second one 5.
bool SAMPositionManagerViewController::restorePriorActiveSelection() {
    if (!priorActiveSelectionData.slotID) return false;
    const int64_t slotID = *priorActiveSelectionData.slotID;
    if (slotAt(slotID) && size_t(slotID) < views().size()) {
        applySelectionState(slotID,
                            priorActiveSelectionData.isActiveEditSelected ? SelectionState::activeEditSelected
                                                                          : SelectionState::activeSelected,
                            true);
        return true;
    }
    // The recorded slot no longer exists. The active child is unselected and the caller learns
    // from false that nothing was restored.
    if (const int64_t active = firstChildInState(SelectionState::activeSelected); active >= 0) {
        applySelectionState(active, SelectionState::unSelected, true);
    }
    return false;
}

// Builds the entries afresh, so they carry the children's present propertyDicts and not those
// stored when the membership last changed.
std::optional<std::vector<EditSelectionEntry>> SAMPositionManagerViewController::getSelectionGroupData() {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.getSelectionGroupData: Logic Error: there is no selection group!!!");
        return std::nullopt;
    }
    std::vector<EditSelectionEntry> entries;
    for (const int64_t member : editSelectedSlotIDs) {
        EditSelectionEntry entry{member, std::nullopt};
        if (member >= 0 && size_t(member) < views().size()) entry.propertyDict = views()[size_t(member)]->propertyDict;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<kit::Rect> SAMPositionManagerViewController::getSelectionGroupRect() {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.getSelectionGroupRect: Logic Error: there is no selection group!!!");
        return std::nullopt;
    }
    if (isAutoMutating() || slotArrangementType != SlotArrangementType::vertical) {
        printLine("!!!SAMPositionManager.getSelectionGroupRect: only SlotArrangementType.vertical is currently "
                  "supported!!!");
        return std::nullopt;
    }
    const int64_t first = editSelectedSlotIDs.front(), last = editSelectedSlotIDs.back();
    // The IDs are ascending, so checking the lowest against zero and the highest against the list
    // covers every member between them.
    if (first < 0 || size_t(last) >= views().size()) return std::nullopt;
    const SAMDraggableView& f = *views()[size_t(first)];
    const SAMDraggableView& l = *views()[size_t(last)];
    // A constraint that hasn't been made yet counts as zero.
    const auto constant = [](const std::shared_ptr<kit::LayoutConstraint>& c) { return c ? c->constant() : 0.0; };
    // Positions come from the constraints' constants, not from the slots. The height runs from the
    // first member's top to the last one's bottom: tops of 100 and 220 with a last height of 50
    // give 170.
    const double top = constant(f.topConstraint);
    const double left = constant(f.leftConstraint);
    return kit::Rect{left, top, left + constant(f.rightOrWidthConstraint),
                     constant(l.topConstraint) + constant(l.bottomOrHeightConstraint) - top};
}

// Size limits and auto-grow.

namespace {

constexpr const char* kMinimizeGrid =
    "!!!SAMPositionManager.minimizeChildWithSlotID: Current SlotArrangementType requires that all slots are the same "
    "size!!!";
constexpr const char* kMaximizeGrid =
    "!!!SAMPositionManager.maximizeChildWithSlotID: Current SlotArrangementType requires that all slots are the same "
    "size!!!";
constexpr const char* kMinimizeIndex = "!!!Invalid child index passed to SAMPositionManager.minimizeChildWithSlotID!!!";
constexpr const char* kMaximizeIndex = "!!!Invalid child index passed to SAMPositionManager.maximizeChildWithSlotID!!!";

}  // namespace

bool SAMPositionManagerViewController::minimizeChildWithSlotID(int64_t slotID) {
    return changeChildToSizeLimit(slotID, kMinimizeIndex, false, kMinimizeGrid);
}

bool SAMPositionManagerViewController::maximizeChildWithSlotID(int64_t slotID) {
    return changeChildToSizeLimit(slotID, kMaximizeIndex, true, kMaximizeGrid);
}

// Shared by both directions; the caller supplies the messages, so a refusal is reported under the
// name of the method that was called.
bool SAMPositionManagerViewController::changeChildToSizeLimit(int64_t slotID, const char* badIndexMessage,
                                                              bool toMaximum, const char* gridMessage) {
    if (isGrid(slotArrangementType) || slotArrangementType == SlotArrangementType::valueCount) {
        printLine(gridMessage);
        return false;
    }
    if (!slotAt(slotID)) {
        printLine(badIndexMessage);
        return false;
    }
    // The mark makes the end of the animation scroll a maximized child into view, so it is set
    // only when an animation is allowed to run.
    if (!bypassAllAnimations && !disableAnimationsDuringSlotRecalc) markChildSlotAsChangingSize(slotID);
    return switchChildToSizeLimit(toMaximum, slotID);
}

// Repeats the checks of changeChildToSizeLimit, so it holds its own when called directly, and
// refuses any change during editing.
bool SAMPositionManagerViewController::switchChildToSizeLimit(bool toMaximum, int64_t slotID) {
    if (!slotAt(slotID) || size_t(slotID) >= views().size()) {
        printLine("SAMPositionManagerViewController: switchChildToSizeLimit: invalid slot ID");
        return false;
    }
    if (isGrid(slotArrangementType) || slotArrangementType == SlotArrangementType::valueCount) {
        printLine(kMinimizeGrid);
        return false;
    }
    if (isInEditMode) return false;
    SAMDraggableView& child = *views()[size_t(slotID)];
    const bool vertical = slotArrangementType == SlotArrangementType::vertical;
    if (toMaximum) {
        double limit = vertical ? maxSlotHeight : maxSlotWidth;
        // A child's own maximum can only tighten the manager's: 300 for the manager and 240 for
        // the child give 240.
        if (child.maxHeightOrWidth) limit = std::min(limit, *child.maxHeightOrWidth);
        child.currentHeightOrWidth = limit;
    } else {
        double limit = vertical ? minSlotHeight : minSlotWidth;
        // Here the larger value wins, so a child that needs 60 isn't shrunk to the manager's 40.
        if (child.minHeightOrWidth) limit = std::max(limit, *child.minHeightOrWidth);
        child.currentHeightOrWidth = limit;
    }
    // Size and flag are both stored before the layout pass: calcListSlotSize reads the size, and
    // the animation's completion reads the flag to decide whether to scroll.
    child.isMaximized = toMaximum;
    updateSlots(true);
    return true;
}

// Each slot is marked once, so erasing one entry when its animation ends is enough to clear the
// mark.
void SAMPositionManagerViewController::markChildSlotAsChangingSize(int64_t slotID) {
    std::vector<int64_t>& changing = childSlotIDsChangingSize();
    if (std::find(changing.begin(), changing.end(), slotID) == changing.end()) changing.push_back(slotID);
}

// Toggles the given child, then shrinks every other maximized one. It needs a child that is
// activeSelected; one that is activeEditSelected doesn't count.
void SAMPositionManagerViewController::processAutoGrowForChildWithSlotID(int64_t slotID) {
    if (views().empty() || firstChildInState(SelectionState::activeSelected) < 0 || editTargetedSlotChangedPosition ||
        !autoGrowSelectedSlot || isAutoMutating() || isGrid(slotArrangementType)) {
        return;
    }
    const bool maximized = slotID >= 0 && size_t(slotID) < views().size() && views()[size_t(slotID)]->isMaximized;
    if (maximized) {
        minimizeChildWithSlotID(slotID);
    } else {
        maximizeChildWithSlotID(slotID);
    }
    // A copy, since each minimize runs a layout pass.
    for (const auto& child : std::vector(views())) {
        if (child->slotID == slotID || !child->isMaximized) continue;
        minimizeChildWithSlotID(child->slotID);
        // Cleared here as well because minimizing can be refused, for instance during editing, and
        // would then leave the flag set.
        child->isMaximized = false;
    }
}

void SAMPositionManagerViewController::updateSlotMinimumHeight(bool withoutAnimation, double minHeight,
                                                               double maxHeight, double currentHeight) {
    // Both checks come before the first assignment, so a rejected call leaves the old limits
    // whole.
    if (maxHeight < minHeight) {
        printLine("!!!SAMPositionManager.updateSlotMinimumHeight: logic error: received minHeight is > received "
                  "maxHeight!!!");
        return;
    }
    if (currentHeight < minHeight || currentHeight > maxHeight) {
        printLine("!!!SAMPositionManager.updateSlotMinimumHeight: logic error: received currentHeight is not within "
                  "range of received minHeight and received maxHeight!!");
        return;
    }
    // The limits must be in place first, since setCurrentSlotHeight clamps against them. It runs a
    // layout only if the current height really changes.
    minSlotHeight = minHeight;
    maxSlotHeight = maxHeight;
    // Covers just the layout that the setter may run; effectiveDuration turns every duration into
    // zero while it is set.
    if (withoutAnimation) bypassAllAnimations = true;
    setCurrentSlotHeight(currentHeight);
    if (withoutAnimation) bypassAllAnimations = false;
}
