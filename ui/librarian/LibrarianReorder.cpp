// The librarian panel's reordering of the vezurozer's preset slots by drag (one row, or a block of
// picked rows) and the delete of a My Tones preset. The local lists follow every step of a drag on
// the main thread; the drop asks the questions and sends the moves from the operation queue, one
// after the other, stopping at the first failure without undoing the moves already made.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "AppSpecificUtils.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using librarian::hideOverlay;
using librarian::printLine;
using librarian::runOperation;

// The estimate of a move: per moved preset, and per slot crossed beyond the first.
constexpr double kSecondsPerPreset = 0.31;
constexpr double kSecondsPerSlotCrossed = 0.140831;

std::vector<int64_t> slotsOf(const std::vector<EditSelectionEntry>& group) {
    std::vector<int64_t> slots;
    slots.reserve(group.size());
    for (const EditSelectionEntry& entry : group) slots.push_back(entry.slotID);
    return slots;
}

// Moves the entries at the `pre` slots of list[base, base + count) to the `post` slots, in group
// order: they are taken out (the last first) and put back at their new slots (ascending), so the
// entries between keep their order. The engine applies the same rearrangement to its slots.
template <class T>
void moveEntries(std::vector<T>& list, size_t base, size_t count, const std::vector<int64_t>& pre,
                 const std::vector<int64_t>& post) {
    if (list.size() < base + count) return;
    std::vector<T> segment(list.begin() + std::ptrdiff_t(base), list.begin() + std::ptrdiff_t(base + count));
    std::vector<T> moved;
    moved.reserve(pre.size());
    for (const int64_t slot : pre) moved.push_back(segment[size_t(slot)]);
    std::vector<int64_t> removal = pre;
    std::sort(removal.begin(), removal.end());
    for (auto slot = removal.rbegin(); slot != removal.rend(); ++slot)
        segment.erase(segment.begin() + std::ptrdiff_t(*slot));
    std::vector<size_t> order(post.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&post](size_t a, size_t b) { return post[a] < post[b]; });
    for (const size_t item : order) segment.insert(segment.begin() + std::ptrdiff_t(post[item]), moved[item]);
    std::copy(segment.begin(), segment.end(), list.begin() + std::ptrdiff_t(base));
}

// Every slot inside [0, count).
bool within(const std::vector<int64_t>& slots, size_t count) {
    return std::all_of(slots.begin(), slots.end(), [count](int64_t slot) { return slot >= 0 && size_t(slot) < count; });
}

// One move command: the engine's status, librarian::kNoEngineStatus without one.
int64_t sendMove(int64_t from, int64_t to) {
    return librarian::sendDictionary(IDs::deviceCommand(), IDs::moveDevicePreset(),
                                     {{IDs::moveDevicePreset_SourceIndexKey(), PlatformValue::integer(from)},
                                      {IDs::moveDevicePreset_DestinationIndexKey(), PlatformValue::integer(to)}});
}

}  // namespace

bool LibrarianViewController::canReorderListItems() {
    // Only the vezurozer's preset slots are reordered, whatever a connection allowed meanwhile.
    return canReorderListItems_ && currentMode == LibrarianMode::devicePreset;
}

void LibrarianViewController::childMoved(int64_t fromSlotID, int64_t toSlotID, std::optional<int64_t> activeItemSlotID,
                                         std::optional<int64_t> editSelectedSlotID, bool dragEnded) {
    reorderDevicePresets(fromSlotID, toSlotID, activeItemSlotID, editSelectedSlotID, dragEnded);
}

// The local lists: names and colour indices (the second colour of row i at i + rows) in the
// order of the rows.
void LibrarianViewController::rearrangeLocalLists(const std::vector<int64_t>& pre, const std::vector<int64_t>& post) {
    const size_t rows = itemNames.size();
    moveEntries(itemNames, 0, rows, pre, post);
    if (!colorIndices) return;
    moveEntries(*colorIndices, 0, rows, pre, post);
    if (usesStereoColorIndices) moveEntries(*colorIndices, rows, rows, pre, post);
}

void LibrarianViewController::reorderDevicePresets(int64_t from, int64_t to, std::optional<int64_t> priorActiveSlot,
                                                   std::optional<int64_t> reselectSlot, bool commit) {
    if (!commit) {
        if (!within({from, to}, itemNames.size())) {
            printLine("!!!LibrarianViewController.reorderDevicePresets: Logic Error: slot " + std::to_string(from) +
                      " or " + std::to_string(to) + " lies outside the item names. Skipping processing!!!");
            return;
        }
        rearrangeLocalLists({from}, {to});
        if (listViewController)
            listViewController->refreshListItemsInRangeWithLowValue(std::min(from, to), std::max(from, to));
        return;
    }
    const std::optional<int64_t> active =
        listViewController ? listViewController->indexOfActiveOrActiveEditSelectedItem() : std::nullopt;
    const bool activeMoved = active && priorActiveSlot && *active != *priorActiveSlot;
    const double estimate = double(std::llabs(to - from) - 1) * kSecondsPerSlotCrossed + kSecondsPerPreset;
    // From here until the moves are done (the questions included, which let queued work run) a
    // list read from the engine is held back.
    reorderInFlight_ = true;
    if (!confirmReorder(activeMoved, estimate)) {
        reorderInFlight_ = false;
        listSyncDeferred_ = false;
        syncListViewWithEngineWithActiveItemRestorationID(
            priorActiveSlot, reselectSlot ? std::optional(std::vector<int64_t>{*reselectSlot}) : std::nullopt);
        return;
    }
    librarian::showCountdown(*this, reorderingMessage, estimate);
    runOperation(
        *this, [from, to](LibrarianViewController& panel) { return panel.moveDevicePreset(from, to); },
        [activeMoved](LibrarianViewController& panel, int64_t status) { panel.moveCompleted(status, activeMoved); });
}

bool LibrarianViewController::confirmReorder(bool activeMoved, double estimate) {
    if (activeMoved && !shouldDiscardChangesBeforeReorder()) return false;
    return shouldReorder(estimate);
}

int64_t LibrarianViewController::moveDevicePreset(int64_t from, int64_t to) {
    isSyncingListView = true;
    const int64_t status = sendMove(from, to);
    isSyncingListView = false;
    return status;
}

void LibrarianViewController::moveCompleted(int64_t status, bool activeMoved) {
    if (status != 0) {
        rearrangementEnded();
        hideShieldAndShowAlert(moveFailureTitle, moveFailureMessage);
        return;
    }
    hideOverlay(*this);
    if (activeMoved && listViewController) {
        if (const std::optional<int64_t> active = listViewController->indexOfActiveOrActiveEditSelectedItem()) {
            ParamValueServer::sharedInstance()->setParamValue(IDs::systemState(), IDs::currentDevicePresetIndex(),
                                                              IntegerParamValue{*active});
            syncActiveTone();
        }
    }
    rearrangementEnded();
}

bool LibrarianViewController::listIsBeingRearranged() const {
    return reorderInFlight_ || (listViewController && listViewController->isInEditMode);
}

void LibrarianViewController::rearrangementEnded() {
    // A drop's moves are done, or a press ended without one. The lists were rearranged by the
    // drag as the engine rearranged its slots; what the engine changed besides (a list change
    // held back meanwhile, or one it announced while the moves ran) is read once now.
    const bool afterMoves = std::exchange(reorderInFlight_, false);
    if (!std::exchange(listSyncDeferred_, false) && !afterMoves) return;
    std::optional<int64_t> active;
    std::optional<std::vector<int64_t>> edits;
    if (listViewController) {
        active = listViewController->indexOfActiveOrActiveEditSelectedItem();
        edits = listViewController->editSelectedSlotIDs;
    }
    syncListViewWithEngineWithActiveItemRestorationID(active, edits);
}

bool LibrarianViewController::groupIsConsistent(const std::vector<EditSelectionEntry>& pre,
                                                const std::vector<EditSelectionEntry>& post) {
    if (pre.size() < 2) {
        printLine("!!!LibrarianViewController.childSelectionGroup: Logic Error: received data contains only " +
                  std::to_string(pre.size()) + " items!!!");
        return false;
    }
    if (pre.size() != post.size()) {
        printLine("!!!LibrarianViewController.childSelectionGroup: Logic Error: pre and post data differ in length ("
                  + std::to_string(pre.size()) + " and " + std::to_string(post.size()) + ")!!!");
        return false;
    }
    if (!within(slotsOf(pre), itemNames.size()) || !within(slotsOf(post), itemNames.size())) {
        printLine("!!!LibrarianViewController.childSelectionGroup: Logic Error: a slot lies outside the " +
                  std::to_string(itemNames.size()) + " item names!!!");
        return false;
    }
    return true;
}

void LibrarianViewController::childSelectionGroup(const std::vector<EditSelectionEntry>& pre,
                                                  const std::vector<EditSelectionEntry>& compactedTo) {
    if (!groupIsConsistent(pre, compactedTo)) return;
    const std::vector<int64_t> from = slotsOf(pre);
    rearrangeLocalLists(from, slotsOf(compactedTo));
    if (listViewController) {
        const auto [low, high] = std::minmax_element(from.begin(), from.end());
        listViewController->refreshListItemsInRangeWithLowValue(*low, *high);
    }
}

void LibrarianViewController::childSelectionGroup(const std::vector<EditSelectionEntry>& pre,
                                                  const std::vector<EditSelectionEntry>& post,
                                                  int64_t activeItemSlotID, bool dragEnded) {
    if (!groupIsConsistent(pre, post)) return;
    const std::vector<int64_t> from = slotsOf(pre), to = slotsOf(post);
    if (!dragEnded) {
        rearrangeLocalLists(from, to);
        if (listViewController) {
            // From where the block was to where it is now, whichever way it went.
            const bool down = from.front() < to.front();
            listViewController->refreshListItemsInRangeWithLowValue(down ? from.front() : to.front(),
                                                                     down ? to.back() : from.back());
        }
        return;
    }
    const std::optional<int64_t> prior = activeItemSlotID >= 0 ? std::optional<int64_t>(activeItemSlotID) : std::nullopt;
    const std::optional<int64_t> active =
        listViewController ? listViewController->indexOfActiveOrActiveEditSelectedItem() : std::nullopt;
    const bool activeMoved = active && prior && *active != *prior;
    const double estimate = AppSpecificUtils::reorderDurationForDeviceToneGroupAtStartingIndices(from, to);
    reorderInFlight_ = true;
    if (!confirmReorder(activeMoved, estimate)) {
        reorderInFlight_ = false;
        listSyncDeferred_ = false;
        syncListViewWithEngineWithActiveItemRestorationID(prior, from);
        return;
    }
    librarian::showCountdown(*this, reorderingMessage, estimate);
    // The active row's new slot is read here, on the main thread, for the worker to select.
    operationQueue->async([self = sharedSelf<LibrarianViewController>(), registry = ParamValueServer::sharedInstance(),
                           from, to, activeSlot = activeMoved ? active : std::nullopt]() mutable {
        self->moveDevicePresetGroup(registry, from, to, activeSlot);
        kit::mainQueue().async([self = std::move(self)] {});
    });
}

void LibrarianViewController::moveDevicePresetGroup(const std::shared_ptr<ParamValueServer>& registry,
                                                    const std::vector<int64_t>& from, const std::vector<int64_t>& to,
                                                    std::optional<int64_t> activeSlot) {
    isSyncingListView = true;
    // A block moving down is sent from its last row, one moving up from its first, so that every
    // source slot still holds its row when its move is sent.
    const bool down = from.front() < to.front();
    for (size_t step = 0; step < from.size(); ++step) {
        const size_t item = down ? from.size() - 1 - step : step;
        if (from[item] == to[item]) continue;
        if (sendMove(from[item], to[item]) != 0) {
            isSyncingListView = false;
            // Synchronously: no move is sent after a failure until the alert is up. No lock is held.
            kit::mainQueue().sync([this] {
                rearrangementEnded();
                hideShieldAndShowAlert(moveFailureTitle, moveFailureMessage);
            });
            return;
        }
    }
    isSyncingListView = false;
    if (activeSlot) {
        registry->setParamValue(IDs::systemState(), IDs::currentDevicePresetIndex(), IntegerParamValue{*activeSlot});
        kit::mainQueue().async([weakPanel = weakSelf<LibrarianViewController>()] {
            if (const auto panel = weakPanel.lock()) panel->syncActiveTone();
        });
    }
    kit::mainQueue().sync([this] {
        hideOverlay(*this);
        rearrangementEnded();
    });
}

void LibrarianViewController::hideShieldAndShowAlert(const std::string& title, const std::string& message) {
    hideOverlay(*this);
    showLibrarianAlert(title, message, true);
}

// The My Tones delete.

void LibrarianViewController::deleteListItemAtIndex(int64_t index) {
    if (currentMode != LibrarianMode::userCloudPreset) {
        printLine("!!!LibrarianViewController.deleteListItemAtIndex: Logic Error: deleteListItemAtIndex called when the "
                  "current mode is not User Cloud Preset. Ignoring!!!");
        return;
    }
    if (index < 0 || size_t(index) >= itemPresetIDs.size()) {
        printLine("!!!LibrarianViewController.deleteListItemAtIndex: Logic Error: index " + std::to_string(index) +
                  " lies outside the " + std::to_string(itemPresetIDs.size()) + " preset IDs. Ignoring!!!");
        return;
    }
    if (blastShieldDelegate) blastShieldDelegate->showBlastShield(deletingMessage, false);
    runOperation(
        *this,
        [presetID = itemPresetIDs[size_t(index)]](LibrarianViewController&) {
            return librarian::sendString(IDs::cloud(), IDs::deleteUserCloudPreset(), presetID);
        },
        [](LibrarianViewController& panel, int64_t status) {
            if (status != 0) {
                panel.hideShieldAndShowAlert(deleteFailureTitle, deleteFailureMessage);
            } else {
                hideOverlay(panel);
            }
        });
}
