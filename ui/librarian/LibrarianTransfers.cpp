// The librarian panel's selection targets and the transfers of items between the vezurozer's
// slots and files, one engine command per item.
#include "EngineFileArgument.h"
#include "EngineInterfaceParamIDs.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"
#include "ParamValueServer.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using librarian::printLine;

// The first row exactly in state activeSelected.
std::optional<int64_t> firstActiveRow(SAMListViewController* list) {
    if (!list) return std::nullopt;
    const auto& rows = list->views();
    // A row that is active and picked as well is in state activeEditSelected and is passed over
    // here, so the answer can be none although the user sees an active row.
    for (size_t index = 0; index < rows.size(); ++index)
        if (rows[index]->selectionState == SelectionState::activeSelected) return int64_t(index);
    return std::nullopt;
}

// The rows the list shows; it keeps the rows of a longer list for later builds.
int64_t rowsInUse(SAMListViewController& list) {
    // When the list gives no count, all the rows it holds are taken as shown.
    return list.childrenInUseCount().value_or(int64_t(list.views().size()));
}

// Sends one item's command; the engine's status (0 done), kNoEngineStatus without an engine.
int64_t sendItemCommand(const std::string& paramID, const std::string& indexKey, int64_t index,
                        const std::string& pathKey, const std::string& path) {
    const PlatformValue::Dictionary command{{indexKey, PlatformValue::integer(index)},
                                            {pathKey, PlatformValue::string(engineFileURLString(path))}};
    return librarian::sendDictionary(IDs::deviceCommand(), paramID, command);
}

// Reduces the status to done or not done for the import, which reports only success. The export
// calls sendItemCommand itself because it hands the status on.
bool sendItem(const std::string& paramID, const std::string& indexKey, int64_t index, const std::string& pathKey,
              const std::string& path) {
    return sendItemCommand(paramID, indexKey, index, pathKey, path) == 0;
}

}  // namespace

// A save writes one slot, so several picked rows are refused rather than one being chosen. A
// single picked row is enough without an active one.
bool LibrarianViewController::hasValidSaveTarget() {
    if (currentMode == LibrarianMode::impulseResponse || !listViewController) return false;
    const size_t picked = listViewController->editSelectedSlotIDs.size();
    if (picked > 1) return false;
    return picked == 1 || firstActiveRow(listViewController.get()).has_value();
}

bool LibrarianViewController::hasValidExportTarget() {
    if (!listViewController) return false;
    // Any number of picked rows will do, since an export writes one file per slot; save and import
    // stop at one.
    if (!listViewController->editSelectedSlotIDs.empty()) return true;
    if (currentMode == LibrarianMode::impulseResponse) return false;
    return firstActiveRow(listViewController.get()).has_value();
}

// An import needs one row to start from, however many files follow, so two or more picked rows are
// refused.
bool LibrarianViewController::hasValidImportTarget() {
    if (!listViewController) return false;
    const size_t picked = listViewController->editSelectedSlotIDs.size();
    if (picked > 1) return false;
    if (picked == 1) return true;
    return currentMode != LibrarianMode::impulseResponse && firstActiveRow(listViewController.get()).has_value();
}

std::optional<LibrarianViewController::ExportTarget> LibrarianViewController::getExportTargetData() {
    if (listViewController) {
        const std::vector<int64_t>& picked = listViewController->editSelectedSlotIDs;
        // With several picked rows, the active preset is part of the export when some row is both
        // active and picked. The whole list is searched for such a row, as the picked indices
        // alone don't tell.
        if (picked.size() >= 2) {
            bool activePicked = false;
            for (const auto& row : listViewController->views())
                activePicked = activePicked || row->selectionState == SelectionState::activeEditSelected;
            return ExportTarget{picked, activePicked};
        }
        if (picked.size() == 1) return ExportTarget{picked, false};
        if (currentMode != LibrarianMode::impulseResponse) {
            if (const auto active = firstActiveRow(listViewController.get())) return ExportTarget{{*active}, true};
        }
    }
    // Reached exactly when hasValidExportTarget would answer false, so callers ask that first.
    printLine("!!!LibrarianViewController.getExportTargetData: Logic Error: there is no export target!!!");
    return std::nullopt;
}

std::optional<LibrarianViewController::ImportTarget> LibrarianViewController::getItemImportTargetDataForItemCount(
    int64_t count) {
    if (!listViewController) return std::nullopt;
    const std::vector<int64_t>& picked = listViewController->editSelectedSlotIDs;
    const std::optional<int64_t> shownActive = listViewController->indexOfActiveOrActiveEditSelectedItem();
    int64_t start = 0;
    // A single picked row wins over the active one. With none picked, or several, the run starts
    // at the active row, and without one there is no target.
    if (picked.size() == 1) {
        start = picked.front();
    } else if (!shownActive) {
        printLine("!!!LibrarianViewController.getItemImportTargetDataForItemCount: Logic Error: "
                  "self.listViewController!.indexOfActiveOrActiveEditSelectedItem() should not return nil!!!");
        return std::nullopt;
    } else {
        // The row the user sees as active, also when it is picked as well.
        start = *shownActive;
    }
    int64_t last = start;
    // For a count of 0 or 1 the run stays the one start row, and the length of the list is not
    // looked at.
    if (count >= 2) {
        const int64_t rows = rowsInUse(*listViewController);
        if (rows < count) {
            showImportCountExceededAlert(count);
            return std::nullopt;
        }
        last = start + count - 1;
        // A run that would pass the end is slid back whole. With 10 rows, start 8 and 4 items,
        // last would be 11, so it becomes 9 and start becomes 6. Start can't drop below 0, because
        // the check above ensures that rows is at least count.
        if (last >= rows) {
            last = rows - 1;
            start = last - (count - 1);
        }
    }
    const std::optional<int64_t> active = firstActiveRow(listViewController.get());
    // Both ends count: in a run from 6 to 9, an active row 9 is included.
    const bool includesActive = active && *active >= start && *active <= last;
    return ImportTarget{start, last, includesActive, shownActive};
}

// Gives, for example, "12 presets were selected for import, which exceeds the maximum of 8.",
// shown as a sheet. Without a list the maximum reads 0.
void LibrarianViewController::showImportCountExceededAlert(int64_t count) {
    const int64_t rows = listViewController ? rowsInUse(*listViewController) : 0;
    showLibrarianAlert("Import Failure",
                       std::to_string(count) +
                           (currentMode == LibrarianMode::impulseResponse
                                ? " impulse responses were selected for import, which exceeds the maximum of "
                                : " presets were selected for import, which exceeds the maximum of ") +
                           std::to_string(rows) + ".",
                       true);
}

std::optional<int64_t> LibrarianViewController::exportItemsAtIndices(const std::vector<int64_t>& indices,
                                                                     const std::vector<std::string>& paths,
                                                                     int64_t* failure) {
    // Slots and files are paired by position, so lists of different lengths are refused before
    // anything is sent. `failure` is left untouched then, as no command has failed.
    if (indices.size() != paths.size()) {
        printLine("!!!LibrarianViewController.exportItemsAtIndices: logic error: indices and paths arrays are not of "
                  "equal size!!!");
        return std::nullopt;
    }
    // Read once before the loop, because the main thread may switch the mode while this runs;
    // items of one export must not be split between two kinds of command.
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    for (size_t item = 0; item < indices.size(); ++item) {
        const int64_t status =
            impulseResponses
                ? sendItemCommand(IDs::exportImpulseResponseFromDeviceAtIndex(),
                                  IDs::exportImpulseResponseFromDeviceAtIndex_IndexKey(), indices[item],
                                  IDs::exportImpulseResponseFromDeviceAtIndex_FilePathKey(), paths[item])
                : sendItemCommand(IDs::exportPresetFromDeviceAtIndex(), IDs::exportPresetFromDeviceAtIndex_IndexKey(),
                                  indices[item], IDs::exportPresetFromDeviceAtIndex_FilePathKey(), paths[item]);
        if (status != 0) {
            if (failure) *failure = status;
            return std::nullopt;
        }
    }
    // Empty lists end here with 0, which differs from the none of a failure.
    return int64_t(indices.size());
}

bool LibrarianViewController::importItemsFromPaths(const std::vector<std::string>& paths, const ImportTarget& target) {
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    // Raised before the first command, so that updateActiveListItem leaves the rows alone while
    // slots are being overwritten. Each way out must lower it again.
    isSyncingListView = true;
    for (size_t item = 0; item < paths.size(); ++item) {
        // Files go into consecutive slots: with firstIndex 6, three files fill 6, 7 and 8. Nothing
        // here checks the run's end, so the target must have been taken for this number of files.
        const int64_t slot = target.firstIndex + int64_t(item);
        const bool sent =
            impulseResponses
                ? sendItem(IDs::importImpulseResponseToDeviceAtIndex(),
                           IDs::importImpulseResponseToDeviceAtIndex_IndexKey(), slot,
                           IDs::importImpulseResponseToDeviceAtIndex_FilePathKey(), paths[item])
                : sendItem(IDs::importPresetToDeviceAtIndex(), IDs::importPresetToDeviceAtIndex_IndexKey(), slot,
                           IDs::importPresetToDeviceAtIndex_FilePathKey(), paths[item]);
        // Without lowering the flag here, the list would go on counting as syncing after a failed
        // import. The names are not read again on this path.
        if (!sent) {
            isSyncingListView = false;
            return false;
        }
    }
    syncListViewWithEngineMaintainingStateWithStartingIndex(target.firstIndex, target.lastIndex);
    // Writing the active slot's index to the registry has the engine load the new contents of that
    // slot. The index comes from the target, taken earlier on the main thread, so this background
    // work need not look at the rows.
    if (!impulseResponses && target.includesActivePreset) {
        // A missing index is only logged: the files are already in their slots, so the import
        // still counts as done.
        if (!target.activeIndex) {
            printLine("!!!LibrarianViewController.importItemsFromPaths: Logic Error: "
                      "self.listViewController!.indexOfActiveOrActiveEditSelectedItem() should not return nil!!!");
        } else {
            ParamValueServer::sharedInstance()->setParamValue(IDs::systemState(), IDs::currentDevicePresetIndex(),
                                                              IntegerParamValue{*target.activeIndex});
        }
    }
    isSyncingListView = false;
    return true;
}

// Despite the name, the answer is a plain path; sendItemCommand turns item paths into the engine's
// URL form when they are sent.
std::optional<std::string> LibrarianViewController::itemCopyTargetFolderURL() {
    const std::optional<kit::Url> folder = PlatformUtils::createAppSupportFolder(itemCopyTargetFolderName);
    if (!folder) return std::nullopt;
    return folder->path();
}
