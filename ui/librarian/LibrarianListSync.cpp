// The librarian panel's list: reading each mode's list from the engine, rebuilding the rows with
// the active row and the edit selection given back, and marking the row of the preset in the
// edit buffer.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "SAMListViewItemView.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// The flush after each line gets a warning out at once even when stdout is a pipe or a file, which
// would otherwise hold it in a buffer.
void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Asked for anew at each use, and may be null: callers keep the returned pointer in a local for
// the length of their reads and test it first.
std::shared_ptr<ParamValueGetInterposerDelegate> getDelegate() {
    return ParamValueServer::sharedInstance()->paramValueGetDelegate();
}

// A list of strings under the key, none when it is missing or holds anything else.
std::optional<std::vector<std::string>> strings(const PlatformValue::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    const PlatformValue::Array* items = found->second.arrayValue();
    if (!items) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(items->size());
    // One item that is no string voids the whole list instead of being skipped. The lists are
    // matched by position, so a dropped item would shift the ones after it onto the wrong rows.
    for (const PlatformValue& item : *items) {
        std::optional<std::string> text = item.stringValue();
        if (!text) return std::nullopt;
        list.push_back(std::move(*text));
    }
    return list;
}

// A list of integers under the key, none when it is missing or holds anything else.
std::optional<std::vector<int64_t>> integers(const PlatformValue::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    const PlatformValue::Array* items = found->second.arrayValue();
    if (!items) return std::nullopt;
    std::vector<int64_t> list;
    list.reserve(items->size());
    for (const PlatformValue& item : *items) {
        // As with the strings, an item of another kind fails the whole list, so that color indices
        // stay in step with the names.
        if (item.kind() != PlatformValue::Kind::Integer) return std::nullopt;
        list.push_back(item.integerValue());
    }
    return list;
}

const char* const kSyncFull = "syncListViewWithEngineWithActiveItemRestorationID";
const char* const kSyncMaintaining = "syncListViewWithEngineMaintainingStateWithStartingIndex";

std::string missingNamesLine(const char* caller) {
    return std::string("!!!LibrarianViewController.") + caller +
           ": engine returned a dictionary without key EngineInterfaceParamIDs.devicePresetData_namesListKey. "
           "Librarian will be blank!!!";
}

// The modes whose rows can be refreshed in place by a slot range; the cloud modes go through the
// full sync instead.
bool isDeviceMode(LibrarianMode mode) {
    return mode == LibrarianMode::devicePreset || mode == LibrarianMode::impulseResponse;
}

// The waits before the active row is resolved after a rebuild and after a connection.
constexpr auto kAfterRebuild = std::chrono::milliseconds(100);

}  // namespace

// Engine reads run here and their results are carried to the main queue, where the rows and the
// item lists are changed. backgroundQueue must be set before the first call, since it is
// dereferenced untested.
zq::dispatch::DispatchQueue& LibrarianViewController::queue() { return *backgroundQueue; }

// Sorts both lists by one order, taken from the names, so that a name and its ID keep the same
// index. The IDs must be at least as many as the names; readList compares the counts before it
// calls. For names Beta, alpha, Alpha with IDs 1, 2, 3 the result is alpha, Alpha, Beta with 2, 3,
// 1.
void LibrarianViewController::sortByLoweredName(std::vector<std::string>& names, std::vector<std::string>& ids) {
    struct Entry {
        std::string key;
        size_t index;
    };
    std::vector<Entry> order;
    order.reserve(names.size());
    for (size_t index = 0; index < names.size(); ++index) {
        std::string key = names[index];
        // Folds A to Z and leaves other bytes as they are, so the order does not depend on the
        // locale and multi-byte characters stay whole.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        order.push_back({std::move(key), index});
    }
    // Stable, so names that differ only in case keep the engine's order and do not swap places
    // between two syncs.
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<std::string> sortedNames, sortedIDs;
    sortedNames.reserve(order.size());
    sortedIDs.reserve(order.size());
    for (const Entry& entry : order) {
        // Moving out of the old lists works because an index occurs once in the order; the emptied
        // strings are replaced below.
        sortedNames.push_back(std::move(names[entry.index]));
        sortedIDs.push_back(std::move(ids[entry.index]));
    }
    names = std::move(sortedNames);
    ids = std::move(sortedIDs);
}

// Full sync in two hops: the list is read on the background queue, then applied on the main queue.
// The slots to restore travel along untouched. Both blocks hold the panel weakly, so a panel
// closed in between is not kept alive and the work is dropped.
void LibrarianViewController::syncListViewWithEngineWithActiveItemRestorationID(
    std::optional<int64_t> activeItemSlotID, std::optional<std::vector<int64_t>> editSelectionRestorationIDs) {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    queue().async([weakPanel, activeItemSlotID, edits = std::move(editSelectionRestorationIDs)] {
        const auto panel = weakPanel.lock();
        if (!panel) return;
        if (!getDelegate()) {
            panel->clearListView();
            return;
        }
        std::optional<ListSnapshot> snapshot = panel->readList(panel->currentMode, kSyncFull);
        if (!snapshot) return;
        kit::mainQueue().async([weakPanel, snapshot = std::move(*snapshot), activeItemSlotID, edits] {
            if (const auto shown = weakPanel.lock()) shown->applyList(snapshot, activeItemSlotID, edits);
        });
    });
}

// Runs on the background queue and gathers one mode's list without touching the panel's own item
// lists. A result of none tells the caller to stop. By then the list has been sent to be blanked
// if the names are missing or the search data is incomplete or uneven; uneven device colors or
// cloud IDs leave the shown list as it is.
std::optional<LibrarianViewController::ListSnapshot> LibrarianViewController::readList(LibrarianMode mode,
                                                                                     const char* caller) {
    const auto getter = getDelegate();
    if (!getter) return std::nullopt;
    ListSnapshot snapshot;
    snapshot.mode = mode;
    PlatformValue::Dictionary dictionary;
    // The list's dictionary and its names; without names the list is to be blank.
    const auto readNames = [&](const std::string& groupID, const std::string& paramID, const std::string& key) {
        // A missing dictionary becomes an empty one and so takes the same path as a missing names
        // key. It is stored outside the lambda because the colors and IDs are then taken from this
        // same read, not from a second one that could differ.
        dictionary = getter->getDictionaryValueForGroupID(groupID, paramID).value_or(PlatformValue::Dictionary());
        auto names = strings(dictionary, key);
        if (!names) {
            printLine(missingNamesLine(caller));
            clearListView();
        }
        return names;
    };
    switch (mode) {
    case LibrarianMode::devicePreset: {
        auto names = readNames(IDs::systemState(), IDs::devicePresetData(), IDs::devicePresetData_namesListKey());
        if (!names) return std::nullopt;
        // Colors are optional: without them the presets are still listed, and stereo stays false.
        snapshot.colorIndices = integers(dictionary, IDs::devicePresetData_colorIndicesKey());
        // One color a preset, or two with the second set appended after the first. For 3 names, 3
        // or 6 indices pass, and 6 means stereo; 4 or 5 would pair colors with the wrong presets,
        // so the sync stops.
        if (snapshot.colorIndices && snapshot.colorIndices->size() != names->size() &&
            snapshot.colorIndices->size() != 2 * names->size()) {
            printLine(std::string("!!!LibrarianViewController.") + caller +
                      ": Logic Error: colorIndices count does not match preset names count. Aborting presets list "
                      "sync!!!");
            return std::nullopt;
        }
        snapshot.stereo = snapshot.colorIndices && snapshot.colorIndices->size() == 2 * names->size();
        snapshot.names = std::move(*names);
        return snapshot;
    }
    case LibrarianMode::impulseResponse: {
        auto names =
            readNames(IDs::systemState(), IDs::impulseResponseData(), IDs::impulseResponseData_NamesListKey());
        if (!names) return std::nullopt;
        snapshot.names = std::move(*names);
        return snapshot;
    }
    case LibrarianMode::userCloudPreset: {
        auto names = readNames(IDs::cloud(), IDs::userCloudPresetData(), IDs::userCloudPresetData_namesListKey());
        if (!names) return std::nullopt;
        auto ids = strings(dictionary, IDs::userCloudPresetData_presetIDsListKey());
        if (!ids) return std::nullopt;
        // Rows are loaded by the ID at their index, so lists of unequal length must not reach the
        // panel.
        if (ids->size() != names->size()) {
            printLine(std::string("!!!LibrarianViewController.") + caller +
                      ": Logic Error: presetIDs count does not match preset names count. Aborting presets list "
                      "sync!!!");
            return std::nullopt;
        }
        // Sorted before the snapshot is filled, so row index, name and ID agree from here on.
        // Search results below keep the order the engine gave.
        sortByLoweredName(*names, *ids);
        snapshot.names = std::move(*names);
        snapshot.presetIDs = std::move(*ids);
        return snapshot;
    }
    case LibrarianMode::cloudSearchPreset: {
        dictionary = getter->getDictionaryValueForGroupID(IDs::cloud(), IDs::cloudSearchResultsPresetData())
                         .value_or(PlatformValue::Dictionary());
        auto names = strings(dictionary, IDs::cloudSearchResultsPresetData_namesListKey());
        auto ids = strings(dictionary, IDs::cloudSearchResultsPresetData_presetIDsListKey());
        auto authors = strings(dictionary, IDs::cloudSearchResultsPresetData_authorsListKey());
        auto users = strings(dictionary, IDs::cloudSearchResultsPresetData_userRatingsListKey());
        auto community = strings(dictionary, IDs::cloudSearchResultsPresetData_communityRatingsListKey());
        // Points into the dictionary above, which lives until this method returns, so the string
        // can still be read when the snapshot is filled.
        const PlatformValue* search = nullptr;
        if (const auto found = dictionary.find(IDs::cloudSearchResultsPresetData_currentCloudSearchStringKey());
            found != dictionary.end())
            search = &found->second;
        // The five lists and the search string must be present with the right type, but the lists
        // may be empty: a search without hits is a valid result.
        if (!names || !ids || !authors || !users || !community || !search || !search->stringValue()) {
            printLine(std::string("!!!LibrarianViewController.") + caller +
                      ": engine returned an invalid cloudSearchPresetData dictionary. Librarian will be blank!!!");
            clearListView();
            return std::nullopt;
        }
        const size_t count = names->size();
        if (ids->size() != count || authors->size() != count || users->size() != count ||
            community->size() != count) {
            printLine(std::string("!!!LibrarianViewController.") + caller +
                      ": Logic Error: cloudSearchPresetData dictionaries are of unequal size. Aborting presets list "
                      "sync!!!");
            // Two steps on the main queue: clearListView posts its own block, and the flag is
            // lowered in a block posted after it, so the clearing has run by then.
            std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
            kit::mainQueue().async([weakPanel] {
                const auto panel = weakPanel.lock();
                if (!panel) return;
                panel->clearListView();
                kit::mainQueue().async([weakPanel] {
                    if (const auto emptied = weakPanel.lock()) emptied->isSyncingListView = false;
                });
            });
            return std::nullopt;
        }
        snapshot.names = std::move(*names);
        snapshot.presetIDs = std::move(*ids);
        snapshot.authors = std::move(*authors);
        snapshot.userRatings = std::move(*users);
        snapshot.communityRatings = std::move(*community);
        snapshot.searchString = search->stringValue();
        return snapshot;
    }
    }
    return std::nullopt;
}

// Main queue half of the sync. It stores the snapshot in the panel's lists first and rebuilds the
// rows second, because the rebuild takes its row count from itemNames.
void LibrarianViewController::applyList(const ListSnapshot& snapshot, std::optional<int64_t> active,
                                        std::optional<std::vector<int64_t>> edits) {
    // The user moved to another tab since the read: the new mode's own sync fills the list.
    if (snapshot.mode != currentMode) return;
    // While presets are being dragged or dropped, the names and rows are left alone, since a
    // rebuild would replace the order being made. The flag records that a sync is still owed.
    if (snapshot.mode == LibrarianMode::devicePreset && listIsBeingRearranged()) {
        listSyncDeferred_ = true;
        return;
    }
    itemNames = snapshot.names;
    switch (snapshot.mode) {
    case LibrarianMode::devicePreset:
        colorIndices = snapshot.colorIndices;
        usesStereoColorIndices = snapshot.stereo;
        // A rebuild with no row to restore resolves the active row itself.
        if (std::exchange(activeResolveDeferred_, false) && (active || edits)) resolveActiveListItemAfter(kAfterRebuild);
        rebuildDeviceList(active, std::move(edits));
        break;
    case LibrarianMode::impulseResponse:
        rebuildImpulseResponseList(std::move(edits));
        break;
    case LibrarianMode::userCloudPreset: {
        // Must come before itemPresetIDs is replaced: the active row's index belongs to the old
        // list, and looked up in the new one it could give another tone's ID.
        const std::optional<std::string> activeID = activeCloudPresetID();
        itemPresetIDs = snapshot.presetIDs;
        rebuildCloudList(active || edits, activeID);
        break;
    }
    case LibrarianMode::cloudSearchPreset: {
        const std::optional<std::string> activeID = activeCloudPresetID();
        itemPresetIDs = snapshot.presetIDs;
        itemAuthors = snapshot.authors;
        itemUserRatings = snapshot.userRatings;
        itemCommunityRatings = snapshot.communityRatings;
        // Puts the search these results belong to back in the field, so text and rows match.
        if (snapshot.searchString && cloudSearchTextField) cloudSearchTextField->setStringValue(*snapshot.searchString);
        rebuildCloudList(active || edits, activeID);
        break;
    }
    }
}

void LibrarianViewController::reportSelection(SelectionState state, int64_t slot) {
    if (!listViewController) return;
    // Through the list's setter, which reports the change unless the list selects from code;
    // each change of the edit selection updates the buttons.
    listViewController->selectChild(state, slot, false, true, state != SelectionState::activeSelected, false);
}

// Takes the active mark off the rows while keeping the edit selection: an active row becomes
// unselected, an active edit row stays edit selected. It sets the rows directly and not through
// the list's setter, so no change is reported to the panel.
void LibrarianViewController::demoteActiveRows() {
    if (!listViewController) return;
    // -1 is no valid slot, so no earlier active slot stays on record.
    listViewController->preReorderActiveItemSlotID = -1;
    for (const auto& row : listViewController->views()) {
        if (row->selectionState == SelectionState::activeSelected) {
            row->selectionState = SelectionState::unSelected;
            row->handleSelectionStateChange(row->selectionState);
        } else if (row->selectionState == SelectionState::activeEditSelected) {
            row->selectionState = SelectionState::editSelected;
            row->handleSelectionStateChange(row->selectionState);
        }
    }
}

// Builds the preset rows and gives back the selection in a fixed order: edit rows first, the
// active row last, then scrolling. Slots refer to the new list.
void LibrarianViewController::rebuildDeviceList(std::optional<int64_t> active, std::optional<std::vector<int64_t>> edits) {
    const auto list = listViewController;
    if (!list) return;
    list->buildListViewItemsWithItemCount(int64_t(itemNames.size()), true);
    // An empty edit list counts as none, so that together with a missing active slot it leads to
    // the engine being asked, and so that front() below has an element.
    if (edits && edits->empty()) edits.reset();
    // Nothing to give back: the engine is asked for the active slot after a short wait.
    if (!active && !edits) {
        list->clearMultiSelection();
        resolveActiveListItemAfter(kAfterRebuild);
        return;
    }
    // While this is set, updateActiveListItem turns requests away, so the selection changes
    // reported below cannot start a resolve in the middle of the restore.
    isSyncingListView = true;
    list->clearMultiSelection();
    demoteActiveRows();
    // The list may have become shorter than the slots given: with 5 rows, slot 5 is skipped while
    // slot 4 is restored. The sign is tested before the cast, which would turn -1 into a huge
    // number.
    const auto valid = [&list](int64_t slot) { return slot >= 0 && size_t(slot) < list->views().size(); };
    if (edits) {
        // Only a group of two or more that contains the active row gives the combined state. Edits
        // 2, 3, 4 with active 3 leave 2 and 4 edit selected and 3 active edit selected; edits 3
        // with active 3 end with row 3 plainly active.
        const bool activeInside = active && std::find(edits->begin(), edits->end(), *active) != edits->end();
        if (edits->size() >= 2 && activeInside) {
            for (const int64_t slot : *edits)
                if (valid(slot)) reportSelection(SelectionState::editSelected, slot);
            // Comes after the loop, which has just marked this same slot as merely edit selected.
            if (valid(*active)) reportSelection(SelectionState::activeEditSelected, *active);
        } else {
            for (const int64_t slot : *edits)
                if (valid(slot)) reportSelection(SelectionState::editSelected, slot);
            // Also last, so that a single edit slot equal to the active one ends up active.
            if (active && valid(*active)) reportSelection(SelectionState::activeSelected, *active);
        }
    } else if (valid(*active)) {
        reportSelection(SelectionState::activeSelected, *active);
    }
    // The active row has first claim on being visible, then a single edit row, then the group as a
    // whole.
    if (active && valid(*active)) {
        list->scrollSlotIntoView(*active);
    } else if (edits && edits->size() == 1 && valid(edits->front())) {
        list->scrollSlotIntoView(edits->front());
    } else if (edits && edits->size() > 1) {
        list->scrollSelectionGroupIntoView();
    }
    isSyncingListView = false;
}

// Turns the active row into its ID, which stays meaningful when the rows move. The index is
// checked against itemPresetIDs because that list can be shorter than the rows or already emptied;
// the answer is then none.
std::optional<std::string> LibrarianViewController::activeCloudPresetID() {
    if (!listViewController) return std::nullopt;
    const std::optional<int64_t> active = listViewController->indexOfActiveOrActiveEditSelectedItem();
    if (!active || *active < 0 || size_t(*active) >= itemPresetIDs.size()) return std::nullopt;
    return itemPresetIDs[size_t(*active)];
}

// Carries the mark over by ID, not by row. With IDs a, b, c and b active, a new list a, x, b, c
// marks row 2 where b stood at row 1. Needs itemNames and itemPresetIDs already replaced, and
// activeID taken before that.
void LibrarianViewController::rebuildCloudList(bool restorationGiven, const std::optional<std::string>& activeID) {
    if (listViewController) {
        listViewController->buildListViewItemsWithItemCount(int64_t(itemNames.size()), false);
        listViewController->clearMultiSelection();
        // A tone added, removed or renamed moves the rows under the mark; until the engine's
        // answer below, the row of the tone that was active keeps it.
        const auto found = activeID ? std::find(itemPresetIDs.begin(), itemPresetIDs.end(), *activeID)
                                    : itemPresetIDs.end();
        if (found != itemPresetIDs.end()) {
            listViewController->selectListItem(int64_t(found - itemPresetIDs.begin()), false);
        } else {
            // The tone is gone from the list, or none was active. Left in place, the mark would
            // now sit on whichever tone took over that row.
            demoteActiveRows();
        }
    }
    // The mark set above is provisional; the engine's answer confirms or corrects it.
    resolveActiveListItemAfter(kAfterRebuild);
    // Slots given by the caller are not used here, because they may name other tones after the
    // change; the caller just gets a warning.
    if (restorationGiven) {
        printLine(currentMode == LibrarianMode::userCloudPreset
                      ? "!!!LibrarianViewController.syncListViewWithActiveItemRestorationID: warning: activeItemSlotID "
                        "and/or editSelectionRestorationIDs is non-nil. These parameters are ignored when in "
                        ".userCloudPreset mode!!!"
                      : "!!!LibrarianViewController.syncListViewWithActiveItemRestorationID: warning: activeItemSlotID "
                        "and/or editSelectionRestorationIDs is non-nil. These parameters are ignored when in "
                        ".searchCloudPreset mode!!!");
    }
}

// Impulse responses have no active row: applyList does not pass one on, leftover marks are
// demoted, and no resolve is queued. Only the edit selection is given back.
void LibrarianViewController::rebuildImpulseResponseList(std::optional<std::vector<int64_t>> edits) {
    const auto list = listViewController;
    if (!list) return;
    list->buildListViewItemsWithItemCount(int64_t(itemNames.size()), false);
    // Held until the scrolling is done, so that the reported selections are seen as part of a
    // sync.
    isSyncingListView = true;
    list->clearMultiSelection();
    demoteActiveRows();
    if (edits && !edits->empty()) {
        for (const int64_t slot : *edits)
            if (slot >= 0 && size_t(slot) < list->views().size()) reportSelection(SelectionState::editSelected, slot);
        if (edits->size() == 1) {
            list->scrollSlotIntoView(edits->front());
        } else {
            list->scrollSelectionGroupIntoView();
        }
    }
    isSyncingListView = false;
    // Needed as a call of its own because without edits to restore no selection is reported, and
    // the buttons would keep the state of the old selection.
    updateButtonStates();
}

// Refreshes the content of the rows in a slot range and builds none, which leaves selection and
// scroll position alone. It fits changes that keep the number of items, such as a rename; after
// adding or removing items the full sync is needed.
void LibrarianViewController::syncListViewWithEngineMaintainingStateWithStartingIndex(int64_t startingIndex,
                                                                                      int64_t endingIndex) {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    queue().async([weakPanel, startingIndex, endingIndex] {
        const auto panel = weakPanel.lock();
        if (!panel) return;
        if (!getDelegate()) {
            panel->clearListView();
            return;
        }
        // Read once, so the test and the read concern the same mode; the main queue block compares
        // it again in case the tab has changed since.
        const LibrarianMode mode = panel->currentMode;
        if (!isDeviceMode(mode)) return;
        std::optional<ListSnapshot> snapshot = panel->readList(mode, kSyncMaintaining);
        if (!snapshot) return;
        kit::mainQueue().async([weakPanel, snapshot = std::move(*snapshot), startingIndex, endingIndex] {
            const auto shown = weakPanel.lock();
            if (!shown || snapshot.mode != shown->currentMode) return;
            // Same rule as in applyList: during a rearrangement nothing is stored, and the sync is
            // noted as owed.
            if (snapshot.mode == LibrarianMode::devicePreset && shown->listIsBeingRearranged()) {
                shown->listSyncDeferred_ = true;
                return;
            }
            // The names are replaced as a whole although only the range is redrawn, so the items
            // outside it must be unchanged for their rows to stay right.
            shown->itemNames = snapshot.names;
            if (snapshot.mode == LibrarianMode::devicePreset) {
                shown->colorIndices = snapshot.colorIndices;
                shown->usesStereoColorIndices = snapshot.stereo;
            }
            if (shown->listViewController)
                shown->listViewController->refreshListItemsInRangeWithLowValue(startingIndex, endingIndex);
        });
    });
}

// May be called from the background queue, as readList does: the work is posted to the main queue
// and has not happened yet when this returns.
void LibrarianViewController::clearListView() {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    kit::mainQueue().async([weakPanel] {
        const auto panel = weakPanel.lock();
        if (!panel) return;
        panel->updateButtonStates();
        panel->itemNames.clear();
        if (panel->listViewController) {
            // Raised around the removal so that a selection change it causes does not set off a
            // resolve.
            panel->isSyncingListView = true;
            panel->listViewController->setChildrenInUseCount(0);
            panel->isSyncingListView = false;
        }
    });
}

// The row is found by its active state, while the index given says which item to configure it
// from, so the two need not be equal.
void LibrarianViewController::refreshActiveListItem(int64_t index) {
    if (!listViewController) return;
    const std::optional<int64_t> active = listViewController->indexOfActiveOrActiveEditSelectedItem();
    if (!active) return;
    if (const auto row = listViewController->itemAtIndex(*active)) configureListItem(*row, index);
}

// The gate in front of the resolve. A request made during a sync is dropped, not queued; the
// rebuild paths that need one ask through resolveActiveListItemAfter.
void LibrarianViewController::updateActiveListItem() {
    if (currentMode == LibrarianMode::impulseResponse || isSyncingListView) return;
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    queue().async([weakPanel] {
        if (const auto panel = weakPanel.lock()) panel->resolveActiveListItem();
    });
}

// Goes through updateActiveListItem after the wait, so mode and sync flag are judged as they are
// then, not as they were at the time of the call.
void LibrarianViewController::resolveActiveListItemAfter(std::chrono::milliseconds delay) {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    queue().asyncAfter(delay, [weakPanel] {
        if (const auto panel = weakPanel.lock()) panel->updateActiveListItem();
    });
}

bool LibrarianViewController::deferActiveResolve() {
    // A drag or a drop's moves put the rows in an order the engine's slot index does not know
    // yet: marking its slot now would mark another preset's row, which the drop then loads.
    if (currentMode != LibrarianMode::devicePreset || !listIsBeingRearranged()) return false;
    // applyList picks this up at the next rebuild of the device list. Callers stop when true is
    // returned and leave the marks as they are.
    activeResolveDeferred_ = true;
    return true;
}

// Asks the engine on the background queue which preset is in the edit buffer, then marks its row
// on the main queue. Three outcomes: another collection's preset clears the mark, a device preset
// is marked by slot, a cloud preset by ID.
void LibrarianViewController::resolveActiveListItem() {
    const auto [source, presetID] = getCurrentPresetSource();
    // Without an ID the source is just a filler value, so the marks stay as they were.
    if (!presetID) return;
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    // What is found here is marked on the main queue only while the list still shows this
    // mode: after a tab change the rows are another list's, which resolves its own.
    const LibrarianMode mode = currentMode;
    // Compared by raw value, which works for the three preset modes; updateActiveListItem has
    // already turned impulseResponse away.
    if (int64_t(mode) != int64_t(source)) {
        // The edit buffer holds a preset of another collection: no row of this list is active.
        kit::mainQueue().async([weakPanel, mode] {
            const auto panel = weakPanel.lock();
            if (!panel || !panel->listViewController || panel->currentMode != mode) return;
            if (panel->deferActiveResolve()) return;
            const auto list = panel->listViewController;
            const std::optional<int64_t> active = list->indexOfActiveOrActiveEditSelectedItem();
            if (!active) return;
            // The qualified name calls the base class version directly, past any override in the
            // list, so the change is passed to the panel by hand below unless the list is
            // selecting from code.
            list->SAMPositionManagerViewController::setSelectionState(SelectionState::unSelected, *active, false,
                                                                      false);
            if (!list->isProgrammaticallySelectingItem)
                panel->listItemSelectionStateChanged(SelectionState::unSelected, *active);
            if (panel->currentMode == LibrarianMode::devicePreset) panel->updateButtonStates();
        });
        return;
    }
    switch (source) {
    case PresetSource::device: {
        const auto getter = getDelegate();
        if (!getter) return;
        // The engine gives a slot, not an ID. It is used as the row index as it stands, which
        // holds only while rows and engine share one order; hence the deferral below.
        const std::optional<int32_t> index =
            getter->getIntegerValueForGroupID(IDs::systemState(), IDs::currentDevicePresetIndex());
        if (!index) return;
        kit::mainQueue().async([weakPanel, mode, slot = int64_t(*index)] {
            const auto panel = weakPanel.lock();
            if (!panel || !panel->listViewController || panel->currentMode != mode) return;
            if (panel->deferActiveResolve()) return;
            panel->listViewController->selectListItem(slot, false);
            panel->updateButtonStates();
        });
        break;
    }
    case PresetSource::userCloud:
    case PresetSource::cloudSearch:
        kit::mainQueue().async([weakPanel, mode, id = *presetID] {
            const auto panel = weakPanel.lock();
            if (!panel || !panel->listViewController || panel->currentMode != mode) return;
            // Looked up here and not before the hop, so that the index fits the IDs shown at this
            // moment.
            const auto found = std::find(panel->itemPresetIDs.begin(), panel->itemPresetIDs.end(), id);
            if (found != panel->itemPresetIDs.end()) {
                panel->listViewController->selectListItem(int64_t(found - panel->itemPresetIDs.begin()), false);
            } else {
                // The loaded tone is not in this list, for example because a new search replaced
                // it. The edit selection is kept.
                panel->demoteActiveRows();
            }
        });
        break;
    case PresetSource::userFile:
        break;
    }
}

// Returns the source together with the ID. In the failure cases the source is device with no ID,
// so callers must test the ID before they trust the source.
std::pair<PresetSource, std::optional<std::string>> LibrarianViewController::getCurrentPresetSource() {
    const auto getter = getDelegate();
    if (!getter) return {PresetSource::device, std::nullopt};
    const auto dictionary = getter->getDictionaryValueForGroupID(IDs::systemState(), IDs::currentPresetData())
                                .value_or(PlatformValue::Dictionary());
    const auto source = dictionary.find(IDs::currentPresetData_sourceKey());
    const auto id = dictionary.find(IDs::currentPresetData_iDKey());
    if (source == dictionary.end() || source->second.kind() != PlatformValue::Kind::Integer || id == dictionary.end() ||
        !id->second.stringValue())
        return {PresetSource::device, std::nullopt};
    const int64_t raw = source->second.integerValue();
    // Checked before the cast, so that a value such as 4 does not become a PresetSource without a
    // matching case.
    if (raw < 0 || raw > 3) {
        printLine("!!!LibrarianViewController.getCurrentPresetSource: invalid preset source value returned by engine. "
                  "Failed to get current preset source!!!");
        return {PresetSource::device, std::nullopt};
    }
    return {PresetSource(raw), id->second.stringValue()};
}

// Copies the edit buffer's colors and name into the lists at the active row, which saves reading
// the whole list again after a change to one tone.
void LibrarianViewController::syncActiveTone() {
    if (!listViewController) return;
    const std::optional<int64_t> active = listViewController->indexOfActiveOrActiveEditSelectedItem();
    if (!active) return;
    const int64_t a = *active;
    // The rows and the names can differ in number, for instance after the names were cleared, so
    // the row index is tested before it is used on the names.
    if (a < 0 || size_t(a) >= itemNames.size()) {
        printLine("!!!LibrarianViewController.syncActiveTone: Logic error: The active preset index is out of bounds!!!");
        return;
    }
    const auto getter = getDelegate();
    if (colorIndices && size_t(a) < colorIndices->size() && getter) {
        if (const auto colour = getter->getIntegerValueForGroupID(IDs::systemState(), IDs::currentPresetColorIndex()))
            (*colorIndices)[size_t(a)] = *colour;
        // The second colors follow the first set: with 3 names, row 1 has its colors at 1 and 1 +
        // 3 = 4.
        const size_t second = size_t(a) + itemNames.size();
        if (usesStereoColorIndices && second < colorIndices->size()) {
            if (const auto colour =
                    getter->getIntegerValueForGroupID(IDs::systemState(), IDs::currentPresetColorIndex_2()))
                (*colorIndices)[second] = *colour;
        }
    }
    if (!getter) return;
    const std::optional<std::string> name = getter->getStringValueForGroupID(IDs::meta(), IDs::currentPresetName());
    // An unchanged name ends here; the row is configured again only for a new one.
    if (!name || *name == itemNames[size_t(a)]) return;
    itemNames[size_t(a)] = *name;
    if (const auto row = listViewController->itemAtIndex(a)) configureListItem(*row, a);
}

// Loads by ID, taken from the list the rows were built from, so a row index is enough. Returns 10
// for an index without an ID and 7 without a set delegate, otherwise the delegate's own result.
int64_t LibrarianViewController::loadUserCloudPreset(int64_t index) {
    if (index < 0 || size_t(index) >= itemPresetIDs.size()) return 10;
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    if (!setter) return 7;
    return setter->setStringValue(itemPresetIDs[size_t(index)], IDs::cloud(), IDs::loadUserCloudPreset(), false);
}

// Same steps and results as for the user's tones, but sent to the search parameter. Both cloud
// modes share itemPresetIDs, so the list must be showing search results when this is called.
int64_t LibrarianViewController::loadCloudSearchPreset(int64_t index) {
    if (index < 0 || size_t(index) >= itemPresetIDs.size()) return 10;
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    if (!setter) return 7;
    return setter->setStringValue(itemPresetIDs[size_t(index)], IDs::cloud(), IDs::loadCloudSearchPreset(), false);
}
