#pragma once

#include <cstdint>
#include <optional>

#include "SlotLayoutTypes.h"

namespace kit {
class Event;
}

// Decides what a press on a child means for the selection; none refuses the press.
class MouseDownProcessorDelegate {
public:
    virtual ~MouseDownProcessorDelegate() = default;
    virtual std::optional<MouseDownSelectionData> getSelectionDataForItemWithSelectionState(
        SelectionState state, const kit::Event& event, int64_t editSelectionCount, double lastMouseDownTimeStamp) = 0;
};
