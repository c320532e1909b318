#include "SAMListViewMouseDownProcessorDelegate.h"

#include <cstdio>

#include "Event.h"

namespace {

using Flags = kit::EventModifierFlags;

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

MouseDownSelectionData data(SelectionState state, bool transmit, bool notify, bool extend = false,
                            SlotEditTimerAction timer = SlotEditTimerAction::keep) {
    MouseDownSelectionData result;
    result.selectionState = state;
    result.transmitSelection = transmit;
    result.notifyOfSelectionConfigurationChange = notify;
    result.extendSelectionRange = extend;
    result.slotEditTimerAction = timer;
    return result;
}

MouseDownSelectionData clearingImmediately(MouseDownSelectionData result) {
    result.clearEditSelectionData = ClearEditSelectionData{ClearEditSelectionAction::clearImmediately, std::nullopt,
                                                           false, false};
    return result;
}

MouseDownSelectionData clearingOnMouseUp(MouseDownSelectionData result, SelectionState reselect) {
    result.clearEditSelectionData =
        ClearEditSelectionData{ClearEditSelectionAction::clearOnMouseUpIfPositionUnchanged, reselect, false, true};
    return result;
}

}  // namespace

std::optional<MouseDownSelectionData> SAMListViewMouseDownProcessorDelegate::getSelectionDataForItemWithSelectionState(
    SelectionState state, const kit::Event& event, int64_t editSelectionCount, double lastMouseDownTimeStamp) {
    const bool command = (event.modifierFlags() & Flags::command) != 0;
    const bool shift = (event.modifierFlags() & Flags::shift) != 0;
    // A negative or incomparable difference (not a number) is a single click.
    const double sinceLastPress = event.timestamp() - lastMouseDownTimeStamp;
    const bool doubleClick = sinceLastPress >= 0 && sinceLastPress < doubleClickDelta;
    const int64_t count = editSelectionCount;
    using S = SelectionState;
    using T = SlotEditTimerAction;

    switch (state) {
    case S::unSelected:
        if (command) return data(S::editSelected, true, false);
        if (shift) return data(S::editSelected, true, false, true);
        if (count > 0) return clearingImmediately(data(S::editSelected, true, false));
        return data(S::editSelected, true, false);
    case S::editSelected:
        if (command) return data(S::unSelected, true, false);
        if (shift) return data(S::editSelected, true, false, true);
        if (doubleClick && canHaveActiveSelection) {
            return clearingImmediately(data(S::activeSelected, true, false, false, T::disarm));
        }
        if (count > 1) return clearingOnMouseUp(data(S::editSelected, true, false), S::editSelected);
        return data(S::editSelected, true, false, false, T::arm);
    case S::activeSelected:
        if (!canHaveActiveSelection) {
            printLine("!!!SAMListViewMouseDownProcessorDelegate.getSelectionDataForItemWithSelectionState: "
                      "activeSelected state detected when canHaveActiveSelection == false!!!");
            return std::nullopt;
        }
        if (command) return data(count > 0 ? S::activeEditSelected : S::activeSelected, false, true);
        if (shift) return count >= 1 ? data(S::activeEditSelected, false, true, true) : data(S::activeSelected, false, true);
        if (doubleClick) return data(S::activeSelected, true, false, false, T::disarm);
        if (count >= 1) return clearingImmediately(data(S::activeSelected, false, true));
        return data(S::activeSelected, false, true, false, T::arm);
    case S::activeEditSelected:
        if (!canHaveActiveSelection) {
            printLine("!!!SAMListViewMouseDownProcessorDelegate.getSelectionDataForItemWithSelectionState: "
                      "activeEditSelected state detected when canHaveActiveSelection == false!!!");
            return std::nullopt;
        }
        if (command) return data(S::activeSelected, false, true);
        if (shift) return data(S::activeEditSelected, false, true, true);
        if (doubleClick) return clearingImmediately(data(S::activeSelected, true, false, false, T::disarm));
        return clearingOnMouseUp(data(S::activeEditSelected, false, true), S::activeSelected);
    case S::errorNone:
        break;
    }
    printLine("!!!SAMListViewMouseDownProcessorDelegate: Logic Error: received SelectionState value == errorNone. "
              "returning nil!!!");
    return std::nullopt;
}
