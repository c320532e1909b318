#pragma once

#include <cstdint>
#include <optional>

#include "MouseDownProcessorDelegate.h"

// The librarian list's one rule that turns a press on a row into a selection: from the row's
// state, the modifier keys, the number of picked rows and the time since the row's previous
// press it answers the row's new state and how the slot manager applies it. Main thread.
class SAMListViewMouseDownProcessorDelegate : public MouseDownProcessorDelegate {
public:
    // Off where no row can be the active one (impulse responses).
    bool canHaveActiveSelection = true;
    // Two presses on a row closer than this (seconds) make a double click.
    double doubleClickDelta = 0.25;

    std::optional<MouseDownSelectionData> getSelectionDataForItemWithSelectionState(
        SelectionState state, const kit::Event& event, int64_t editSelectionCount,
        double lastMouseDownTimeStamp) override;
};
