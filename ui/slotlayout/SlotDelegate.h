#pragma once

#include "SlotLayoutTypes.h"

// The content of a slot: it restyles itself on state changes and runs slot edit mode.
class SlotDelegate {
public:
    virtual ~SlotDelegate() = default;
    virtual void handleSlotStateChange(SelectionState state) = 0;
    virtual void enterSlotEditMode() = 0;
    // While true every press on the child is ignored.
    virtual bool isInSlotEditMode() = 0;
};
