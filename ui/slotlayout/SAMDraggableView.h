#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "LayoutConstraint.h"
#include "MouseDownProcessorDelegate.h"
#include "PositionManagementDelegate.h"
#include "SlotDelegate.h"
#include "SlotLayoutTypes.h"
#include "View.h"

// The base of every child that a slot manager lays out. It knows its slot, holds its selection
// state and its own size limits; the manager writes its slot, state, constraints and delegate
// directly, the owner its properties, delegates and limits. The delegates are held weakly (the
// manager owns its children). Main thread.
class SAMDraggableView : public kit::View {
public:
    SAMDraggableView();
    explicit SAMDraggableView(kit::Rect frame);
    explicit SAMDraggableView(kit::FromInterfaceFile);

    std::optional<PropertyDict> propertyDict;
    int64_t slotID = -1;
    SlotArrangementType slotArrangementType = SlotArrangementType::gridHorizontalScroll;
    AutoPositionSiblingType autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    // Placeholders until the manager gives the child its constraints.
    std::shared_ptr<kit::LayoutConstraint> topConstraint;
    std::shared_ptr<kit::LayoutConstraint> leftConstraint;
    std::shared_ptr<kit::LayoutConstraint> bottomOrHeightConstraint;
    std::shared_ptr<kit::LayoutConstraint> rightOrWidthConstraint;
    std::weak_ptr<PositionManagementDelegate> positionManagementDelegate;
    std::weak_ptr<SlotDelegate> slotDelegate;
    SelectionState selectionState = SelectionState::unSelected;
    std::optional<ClearEditSelectionData> clearEditSelectionData;
    bool isMaximized = false;
    std::optional<double> minHeightOrWidth;
    std::optional<double> maxHeightOrWidth;
    std::optional<double> currentHeightOrWidth;
    double lastPositionX = 0;
    double lastPositionY = 0;
    bool isDraggable = false;
    bool enterSlotEditModeWhenTimerFires = false;
    bool isWaitingForMouseUp = false;
    bool didMoveBeforeMouseUp = false;
    double lastMouseDownTimeStamp = 0;
    std::weak_ptr<MouseDownProcessorDelegate> mouseDownProcessorDelegate;
    // Set by a list on its rows while several may be selected; the framework never reads it.
    bool multiSelectModeActive = false;

    // The gestures: a press asks the processor (if any) what it means for the selection and the
    // manager for its verdict, a drag reports each step, a release drops or asks for auto-grow.
    void mouseDown(const kit::Event& event) override;
    void mouseDragged(const kit::Event& event) override;
    void mouseUp(const kit::Event& event) override;
    virtual void processMouseDown(const kit::Event& event);
    virtual void processMouseDragged(const kit::Event& event);
    // Called by the manager right after it writes selectionState; tells the slot delegate.
    virtual void handleSelectionStateChange(SelectionState state);
    // The slot-edit timer's action: enters slot edit mode when armed and already released.
    virtual void enterSlotEditModeIfNeeded();
};
