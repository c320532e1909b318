#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "SlotLayoutTypes.h"

// The reorder client: consulted at every press and told of every move a drag makes.
class ReorderManagementDelegate {
public:
    virtual ~ReorderManagementDelegate() = default;
    // While false no drag begins.
    virtual bool canReorderListItems() = 0;
    virtual void childMoved(int64_t fromSlotID, int64_t toSlotID, std::optional<int64_t> activeItemSlotID,
                            std::optional<int64_t> editSelectedSlotID, bool dragEnded) = 0;
    virtual void childSelectionGroup(const std::vector<EditSelectionEntry>& before,
                                     const std::vector<EditSelectionEntry>& insertedAtSlot, int64_t activeItemSlotID,
                                     bool dragEnded) = 0;
    virtual void childSelectionGroup(const std::vector<EditSelectionEntry>& before,
                                     const std::vector<EditSelectionEntry>& compactedTo) = 0;
};
