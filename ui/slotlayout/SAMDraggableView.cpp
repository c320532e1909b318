/*
 * Turns the mouse events of one slot child into calls on its slot manager, with state kept between
 * press, drag and release. A press asks the optional processor for a selection, then the manager
 * for a verdict that sets isDraggable. Drags pass through only while that flag is set, and the
 * release either ends the drag or asks for auto-grow, then carries out any clearing the press
 * postponed. A one-shot timer started by the press may later open slot edit mode.
 */
#include "SAMDraggableView.h"

#include <cstdio>

#include "Event.h"
#include "Timer.h"
#include "Window.h"

namespace {

// A press armed for slot edit mode enters it this long after the press, when released by then.
constexpr double kSlotEditDelay = 0.25;

}  // namespace

SAMDraggableView::SAMDraggableView() = default;

SAMDraggableView::SAMDraggableView(kit::Rect frame) : kit::View(frame) {}

SAMDraggableView::SAMDraggableView(kit::FromInterfaceFile marker) : kit::View(marker) {}

void SAMDraggableView::mouseDown(const kit::Event& event) { processMouseDown(event); }

void SAMDraggableView::mouseDragged(const kit::Event& event) { processMouseDragged(event); }

void SAMDraggableView::processMouseDown(const kit::Event& event) {
    const auto manager = positionManagementDelegate.lock();
    if (!manager) {
        std::printf("!!!SAMDraggableView.mouseDown: positionManagementDelegate is nil. Skipping processing\n");
        std::fflush(stdout);
        return;
    }
    const auto slot = slotDelegate.lock();
    // While the slot is being edited, the press changes neither the selection nor the first
    // responder.
    if (slot && slot->isInSlotEditMode()) return;
    if (kit::Window* owner = window()) owner->makeFirstResponder(this);
    MouseDownSelectionData selection;
    selection.selectionState = SelectionState::activeSelected;
    selection.transmitSelection = true;
    if (const auto processor = mouseDownProcessorDelegate.lock()) {
        isWaitingForMouseUp = true;
        didMoveBeforeMouseUp = false;
        // The processor sees the state and time stamp from before this press;
        // lastMouseDownTimeStamp is overwritten only after it answers, so it can measure the
        // interval between two presses.
        const std::optional<MouseDownSelectionData> answer = processor->getSelectionDataForItemWithSelectionState(
            selectionState, event, manager->editSelectionCount(), lastMouseDownTimeStamp);
        if (!answer) {
            std::printf("!!!SAMDraggableView.mouseDown: Error: The pointerProcessorDelegate returned nil. Skipping "
                        "processing!!!\n");
            std::fflush(stdout);
            return;
        }
        selection = *answer;
        if (selection.clearEditSelectionData) {
            if (selection.clearEditSelectionData->clearAction == ClearEditSelectionAction::clearImmediately) {
                manager->clearMultiSelection();
                clearEditSelectionData.reset();
            } else {
                // Kept for mouseUp, which acts on it only if no drag came in between.
                clearEditSelectionData = selection.clearEditSelectionData;
            }
        }
        if (selection.slotEditTimerAction == SlotEditTimerAction::arm) {
            // Released after 0.10 s, the press enters edit mode when the timer fires at 0.25 s;
            // still held at 0.25 s, it does not, and the firing disarms it.
            enterSlotEditModeWhenTimerFires = true;
            // Weak: a view released before the timer fires is not touched.
            std::weak_ptr<SAMDraggableView> weakView = weakSelf<SAMDraggableView>();
            kit::Timer::scheduledTimer(kSlotEditDelay, false, [weakView](kit::Timer&) {
                if (auto view = weakView.lock()) view->enterSlotEditModeIfNeeded();
            });
        } else if (selection.slotEditTimerAction == SlotEditTimerAction::disarm) {
            // A timer already running is not stopped; it fires and finds the flag false.
            enterSlotEditModeWhenTimerFires = false;
        }
        lastMouseDownTimeStamp = event.timestamp();
    }
    const int64_t verdict = manager->enterEditModeForChildWithSlotID(propertyDict, slotID);
    if (verdict == 0 || verdict == 2) {
        manager->selectChild(selection.selectionState, slotID, selection.extendSelectionRange,
                             selection.transmitSelection, selection.notifyOfSelectionConfigurationChange, true);
    }
    if (verdict == 1 || verdict == 2) {
        isDraggable = true;
        manager->bringChildToFrontWithSlotID(slotID);
        // The first drag step is measured from here.
        lastPositionX = event.locationInWindow().x;
        lastPositionY = event.locationInWindow().y;
    } else {
        isDraggable = false;
    }
}

void SAMDraggableView::processMouseDragged(const kit::Event& event) {
    const auto manager = positionManagementDelegate.lock();
    if (!manager || !isDraggable) return;
    didMoveBeforeMouseUp = true;
    // Moving the pointer cancels a pending entry into slot edit mode.
    enterSlotEditModeWhenTimerFires = false;
    const kit::Point at = event.locationInWindow();
    // A step runs from the previous event, not from the press: from (100, 200) to (103, 195) it
    // reports 3 and 5, right and down. An unchanged coordinate counts as left or down with
    // distance 0.
    const double distanceX = at.x - lastPositionX;
    // Window coordinates grow upwards; the reported distance grows downwards.
    const double distanceY = lastPositionY - at.y;
    const DragDirectionX directionX = at.x > lastPositionX ? DragDirectionX::right : DragDirectionX::left;
    const DragDirectionY directionY = at.y > lastPositionY ? DragDirectionY::up : DragDirectionY::down;
    lastPositionX = at.x;
    lastPositionY = at.y;
    manager->childWithSlotID(slotID, directionX, directionY, distanceX, distanceY);
}

void SAMDraggableView::mouseUp(const kit::Event&) {
    const auto manager = positionManagementDelegate.lock();
    if (!manager) {
        std::printf("!!!SAMDraggableView.mouseUp: positionManagementDelegate is nil. Skipping processing\n");
        std::fflush(stdout);
        return;
    }
    isWaitingForMouseUp = false;
    // A press that allowed dragging ends through exitEditModeForChildWithSlotID even if the
    // pointer never moved.
    if (isDraggable) {
        isDraggable = false;
        manager->exitEditModeForChildWithSlotID(slotID);
    } else {
        manager->processAutoGrowForChildWithSlotID(slotID);
    }
    if (!didMoveBeforeMouseUp && clearEditSelectionData) {
        const ClearEditSelectionData record = *clearEditSelectionData;
        // A reselect state takes precedence over clearAction; the clearing comes first so that it
        // cannot undo the selection made after it.
        if (record.reselectState) {
            manager->clearMultiSelection();
            manager->selectChild(*record.reselectState, slotID, false, record.transmitSelection,
                                 record.notifyOfSelectionConfigurationChange, true);
        } else if (record.clearAction == ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged) {
            manager->clearMultiSelection();
        }
    }
    // Dropped after a drag too, so a postponed clearing cannot leak into a later press.
    clearEditSelectionData.reset();
}

void SAMDraggableView::handleSelectionStateChange(SelectionState state) {
    if (const auto slot = slotDelegate.lock()) slot->handleSlotStateChange(state);
}

void SAMDraggableView::enterSlotEditModeIfNeeded() {
    if (enterSlotEditModeWhenTimerFires && !isWaitingForMouseUp) {
        if (const auto slot = slotDelegate.lock()) slot->enterSlotEditMode();
    }
    enterSlotEditModeWhenTimerFires = false;
}
