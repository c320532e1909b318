#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The enumerations and records of the slot layout framework. The order of the cases is fixed:
// code elsewhere names groups of cases by their position.
enum class SlotArrangementType { horizontal, vertical, gridVerticalScroll, gridHorizontalScroll, valueCount };
enum class AutoMutatingManagementType { autoMutatingHorizontal, autoMutatingVertical, valueCount };
enum class GridAutoSlotGapSizingType { minimumGaps, evenSlotDistribution, valueCount };
enum class AutoPositionSiblingType { duringDrag, duringDragWithReorderManagementDelegate };
enum class SelectionState { unSelected, editSelected, activeSelected, activeEditSelected, errorNone };
enum class ClearEditSelectionAction { clearImmediately, clearOnMouseUpIfPositionUnchanged, none };
enum class DragDirectionX { left, right, none };
enum class DragDirectionY { up, down, none };
enum class ConnectorLineType { connectThroughCenter, connectThroughTopOrLeft, connectThroughBottomOrRight };
enum class SlotEditTimerAction { arm, disarm, keep };

// A grid arrangement: rows of columns scrolling vertically, or columns of rows horizontally.
inline bool isGrid(SlotArrangementType type) {
    return type == SlotArrangementType::gridVerticalScroll || type == SlotArrangementType::gridHorizontalScroll;
}

using PropertyDict = std::map<std::string, std::string>;

// What to do with the edit selection when the button comes up without a drag.
struct ClearEditSelectionData {
    ClearEditSelectionAction clearAction = ClearEditSelectionAction::none;
    std::optional<SelectionState> reselectState;
    bool transmitSelection = false;
    bool notifyOfSelectionConfigurationChange = false;
};

// The selection meaning of a press, as a mouse-down processor decides it.
struct MouseDownSelectionData {
    SelectionState selectionState = SelectionState::unSelected;
    bool transmitSelection = false;
    bool notifyOfSelectionConfigurationChange = false;
    bool extendSelectionRange = false;
    std::optional<ClearEditSelectionData> clearEditSelectionData;
    SlotEditTimerAction slotEditTimerAction = SlotEditTimerAction::keep;
};

// The active selection saved before a change.
struct PriorActiveSelectionData {
    std::optional<int64_t> slotID;
    bool isActiveEditSelected = false;
};

// One member of an edit selection saved before a reorder, with its child's properties.
struct EditSelectionEntry {
    int64_t slotID = 0;
    std::optional<PropertyDict> propertyDict;
};
