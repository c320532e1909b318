#pragma once

#include <cstdint>
#include <optional>

#include "SlotLayoutTypes.h"

// What a slot child asks of its manager. Main thread.
class PositionManagementDelegate {
public:
    virtual ~PositionManagementDelegate() = default;
    // The press verdict: 0 select only, 1 drag without selecting, 2 select then drag, 3 neither.
    virtual int64_t enterEditModeForChildWithSlotID(const std::optional<PropertyDict>& propertyDict,
                                                    int64_t slotID) = 0;
    virtual void exitEditModeForChildWithSlotID(int64_t slotID) = 0;
    virtual void processAutoGrowForChildWithSlotID(int64_t slotID) = 0;
    virtual void childWithSlotID(int64_t slotID, DragDirectionX directionX, DragDirectionY directionY,
                                 double distanceX, double distanceY) = 0;
    virtual bool bringChildToFrontWithSlotID(int64_t slotID) = 0;
    virtual void selectChild(SelectionState state, int64_t slotID, bool extendSelectionRange, bool transmitSelection,
                             bool notifyOfSelectionConfigurationChange, bool userSelection) = 0;
    virtual int64_t editSelectionCount() = 0;
    virtual void clearMultiSelection() = 0;
};
