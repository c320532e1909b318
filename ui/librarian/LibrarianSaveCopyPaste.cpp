// The librarian panel's everyday operations on slots: save the edit buffer into a slot, copy
// slots into the private copy folder and paste them back elsewhere, and load the preset of a
// row that became active.
#include <string>
#include <utility>
#include <vector>

#include "ChosenFileCheck.h"
#include "ConcurrentQueue.h"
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
using librarian::showCountdown;

// A copy writes slots into files, a paste files into slots.
constexpr double kCopySecondsPerItem = librarian::kExportSecondsPerItem;
constexpr double kPasteSecondsPerItem = librarian::kImportSecondsPerItem;
constexpr size_t kCopyOverlayFromItems = librarian::kExportOverlayFromItems;
// Countdown estimates of a save, in seconds.
constexpr double kSaveIntoActiveSlotSeconds = 1.84852645097999;
constexpr double kSaveIntoOtherSlotSeconds = 1.29924381501041;

constexpr const char* kSaveFailureText = "An error occurred while saving the preset to the device. Please try again.";
constexpr const char* kCopyFailureText = "An error occurred while copying the item or items. Please try again.";
constexpr const char* kPasteFailureText = "An error occurred while pasting. Please try again.";
constexpr const char* kLoadFailureText = "Failed to load the preset. Please try again.";

bool isDeviceMode(LibrarianMode mode) {
    return mode == LibrarianMode::devicePreset || mode == LibrarianMode::impulseResponse;
}

size_t pickedCount(const LibrarianViewController& panel) {
    return panel.listViewController ? panel.listViewController->editSelectedSlotIDs.size() : 0;
}

bool hasActiveRow(const LibrarianViewController& panel) {
    return panel.listViewController && panel.listViewController->indexOfActiveOrActiveEditSelectedItem();
}

// The copy folder's i-th file: "i.qorzqp" for presets on every model (only the librarian reads
// it), "i" for impulse responses.
std::vector<std::string> copyFolderPaths(const std::string& folder, int64_t count, LibrarianMode mode) {
    std::vector<std::string> paths;
    for (int64_t item = 0; item < count; ++item)
        paths.push_back(folder + "/" + std::to_string(item) + (mode == LibrarianMode::impulseResponse ? "" : ".qorzqp"));
    return paths;
}

// Puts the previously active row back without reporting it as a new selection.
void restorePriorActiveRow(LibrarianViewController& panel) {
    panel.isProcessingSelectionChange = true;
    if (panel.listViewController) panel.listViewController->restorePriorActiveSelection();
    panel.isProcessingSelectionChange = false;
}

void setPasteEnabled(LibrarianViewController& panel, bool enabled) {
    if (panel.pasteButton) panel.pasteButton->setEnabled(enabled);
}

}  // namespace

zq::dispatch::DispatchQueue* LibrarianViewController::globalOperationQueue() {
    return &zq::dispatch::ConcurrentQueue::global();
}

// ---- save ----

std::optional<LibrarianViewController::SaveTarget> LibrarianViewController::getDevicePresetSaveTargetData() {
    if (listViewController && currentMode != LibrarianMode::impulseResponse) {
        const std::vector<int64_t>& picked = listViewController->editSelectedSlotIDs;
        if (picked.size() == 1) return SaveTarget{picked.front(), false};
        if (picked.empty()) {
            if (const auto active = listViewController->indexOfActiveOrActiveEditSelectedItem())
                return SaveTarget{*active, true};
        }
    }
    printLine("!!!LibrarianViewController.getDevicePresetSaveTargetData: Logic Error: This method should not be "
              "called when there is no valid save selection!!!");
    return std::nullopt;
}

void LibrarianViewController::saveButtonClicked() {
    if (!hasValidSaveTarget()) {
        printLine("!!!Librarian.saveButtonClicked: there is no valid save target, yet the save button was clickable!!!");
        return;
    }
    const auto target = getDevicePresetSaveTargetData();
    if (!target || !shouldSaveToneToDeviceAtIndex(target->index)) return;
    const double countdown = target->isActive ? kSaveIntoActiveSlotSeconds : kSaveIntoOtherSlotSeconds;
    const int64_t index = target->index;
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::DispatchQueue* queue = operationQueue;
    // The overlay and the command go out together and do not wait for each other; the overlay
    // is handed to the main queue before the command starts, so its hiding always comes after.
    queue->async([weakPanel, queue, index, countdown] {
        kit::mainQueue().async([weakPanel, countdown] {
            if (const auto panel = weakPanel.lock()) showCountdown(*panel, savingPresetMessage, countdown);
        });
        queue->async([weakPanel, index] {
            ParamValueServer& registry = *ParamValueServer::sharedInstance();
            const bool saved =
                registry.setParamValue(IDs::deviceCommand(), IDs::saveCurrentPresetToDeviceAtIndex(),
                                       IntegerParamValue{index}) == 0;
            // The saved slot becomes the vezurozer's current slot.
            if (saved)
                registry.setParamValue(IDs::systemState(), IDs::currentDevicePresetIndex(), IntegerParamValue{index});
            kit::mainQueue().async([weakPanel, saved] {
                const auto panel = weakPanel.lock();
                if (!panel) return;
                if (!saved) panel->showLibrarianAlert("Save Failure", kSaveFailureText, true);
                hideOverlay(*panel);
            });
        });
    });
}

// ---- copy ----

void LibrarianViewController::copyButtonClicked() {
    if (!hasValidExportTarget()) {
        printLine("!!!LibrarianViewController.copyButtonClicked: Logic Error: There is no selection, but the copy "
                  "button is enabled!!!");
        return;
    }
    performCopyOperation();
}

bool LibrarianViewController::copiesOnKeyCommand() {
    // Only the device modes copy: a cloud row stands for no device slot.
    if (!isDeviceMode(currentMode)) return false;
    const size_t picked = pickedCount(*this);
    return currentMode == LibrarianMode::impulseResponse ? picked >= 1 : (hasActiveRow(*this) || picked == 1);
}

void LibrarianViewController::handleCopyKeyCommand() {
    if (copiesOnKeyCommand()) performCopyOperation();
}

void LibrarianViewController::performCopyOperation() {
    clearCopyFolder();
    const std::optional<std::string> folder = itemCopyTargetFolderURL();
    if (!folder) {
        printLine("!!!LibrarianViewController.performCopyOperation: failed to get path to temporary folder!!!");
        showLibrarianAlert("Copy Failure", kCopyFailureText, true);
        return;
    }
    const std::optional<ExportTarget> target = getExportTargetData();
    if (!target) {
        printLine("!!!LibrarianViewController.performCopyOperation: Logic Error: there is no export target!!!");
        showLibrarianAlert("Copy Failure", kCopyFailureText, true);
        return;
    }
    const auto count = int64_t(target->indices.size());
    std::vector<std::string> paths = copyFolderPaths(*folder, count, currentMode);
    if (currentMode != LibrarianMode::impulseResponse && target->indices.size() >= kCopyOverlayFromItems)
        showCountdown(*this, copyingDevicePresetMessagePlural, double(count) * kCopySecondsPerItem);
    runOperation(
        *this,
        [indices = target->indices, paths = std::move(paths)](LibrarianViewController& panel) {
            return panel.exportItemsAtIndices(indices, paths);
        },
        [count, includesActive = target->includesActivePreset](LibrarianViewController& panel,
                                                               std::optional<int64_t> copied) {
            hideOverlay(panel);
            if (copied && *copied == count) {
                panel.itemCopyCount = copied;
                if (includesActive && panel.dirtyStateValue) panel.showActivePresetChangesNotCopiedNotice();
                setPasteEnabled(panel, true);
                return;
            }
            // The files written before the failure stay; the copy is forgotten.
            panel.itemCopyCount.reset();
            panel.showLibrarianAlert("Copy Failure", kCopyFailureText, true);
            setPasteEnabled(panel, false);
        });
}

// ---- paste ----

void LibrarianViewController::pasteButtonClicked() {
    const size_t picked = pickedCount(*this);
    if (!itemCopyCount) {
        printLine("!!!LibrarianViewController.pasteButtonClicked: Logic Error: there are no copied indices. Paste "
                  "button should be disabled!!!");
        return;
    }
    if (picked >= 2) {
        printLine("!!!LibrarianViewController.pasteButtonClicked: Logic Error: there is a group selection. Paste "
                  "button should be disabled!!!");
        return;
    }
    if (!hasActiveRow(*this) && picked != 1) {
        printLine("!!!LibrarianViewController.pasteButtonClicked: Logic Error: there is no edit-targeted slotID. "
                  "Paste button should be disabled!!!");
        return;
    }
    const std::optional<ImportTarget> target = getItemImportTargetDataForItemCount(*itemCopyCount);
    if (!target || !shouldPasteItems(target->firstIndex, target->lastIndex, target->includesActivePreset)) return;
    performPasteOperation();
}

bool LibrarianViewController::pastesOnKeyCommand() {
    // Only the device modes paste: over a cloud row it would overwrite the device slot of the
    // same number without a question.
    if (!itemCopyCount || !isDeviceMode(currentMode)) return false;
    const size_t picked = pickedCount(*this);
    return currentMode == LibrarianMode::devicePreset ? (hasActiveRow(*this) || picked == 1) : picked == 1;
}

void LibrarianViewController::handlePasteKeyCommand() {
    if (pastesOnKeyCommand()) performPasteOperation();
}

void LibrarianViewController::performPasteOperation() {
    if (!itemCopyCount) return;
    const int64_t count = *itemCopyCount;
    const std::optional<std::string> folder = count > 0 ? itemCopyTargetFolderURL() : std::nullopt;
    if (!folder) {
        printLine("!!!LibrarianViewController.performPasteOperation: Failed to create URL list with items in temp "
                  "folder!!!");
        showLibrarianAlert("Paste Failure", kPasteFailureText, true);
        return;
    }
    // None after the count alert when the list has fewer rows than items: nothing is sent.
    const std::optional<ImportTarget> target = getItemImportTargetDataForItemCount(count);
    if (!target) return;
    if (currentMode == LibrarianMode::devicePreset)
        showCountdown(*this, count < 2 ? pastingDevicePresetMessageSingular : pastingDevicePresetMessagePlural,
                      double(count) * kPasteSecondsPerItem);
    runOperation(
        *this,
        [paths = copyFolderPaths(*folder, count, currentMode), target = *target](LibrarianViewController& panel) {
            return panel.importItemsFromPaths(paths, target);
        },
        [](LibrarianViewController& panel, bool pasted) {
            if (!pasted) panel.showLibrarianAlert("Paste Failure", kPasteFailureText, true);
            hideOverlay(panel);
        });
}

// ---- load ----

void LibrarianViewController::listItemSelectionStateChanged(SelectionState state, int64_t index) {
    if (isProcessingSelectionChange) return;
    updateButtonStates();
    if (currentMode == LibrarianMode::impulseResponse || isSyncingListView) return;
    if (state != SelectionState::activeSelected && state != SelectionState::activeEditSelected) return;
    const bool pressed = listViewController && index >= 0 && size_t(index) < listViewController->views().size() &&
                         listViewController->views()[size_t(index)]->isWaitingForMouseUp;
    if (pressed && asksBeforeLoading()) {
        // Not marked active before the answer; asked once the button is up.
        restorePriorActiveRow(*this);
        pendingLoadIndex_ = index;
        return;
    }
    if (shouldDiscardChangesBeforeLoading()) {
        loadListItem(index);
    } else {
        restorePriorActiveRow(*this);
    }
}

void LibrarianViewController::listItemPressEnded(int64_t index, bool dragged) {
    if (!reorderInFlight_) rearrangementEnded();
    const std::optional<int64_t> pending = std::exchange(pendingLoadIndex_, std::nullopt);
    if (!pending || *pending != index || dragged) return;
    if (currentMode == LibrarianMode::impulseResponse || isSyncingListView || !listViewController) return;
    if (size_t(index) >= listViewController->views().size() || !shouldDiscardChangesBeforeLoading()) return;
    // "Yes": the row becomes active now, without a second report, and its preset loads.
    isProcessingSelectionChange = true;
    listViewController->selectListItem(index, false);
    isProcessingSelectionChange = false;
    updateButtonStates();
    loadListItem(index);
}

void LibrarianViewController::loadListItem(int64_t index) {
    const LibrarianMode mode = currentMode;
    if (mode == LibrarianMode::impulseResponse) return;
    if (mode == LibrarianMode::devicePreset) {
        // A device load reports no failure: the list follows the engine's notices.
        operationQueue->async([index] {
            ParamValueServer::sharedInstance()->setParamValue(IDs::systemState(), IDs::currentDevicePresetIndex(),
                                                              IntegerParamValue{index});
        });
        return;
    }
    // The row's preset ID is taken here: the list's data belongs to the main thread.
    std::optional<std::string> presetID;
    if (index >= 0 && size_t(index) < itemPresetIDs.size()) presetID = itemPresetIDs[size_t(index)];
    const std::string title = index >= 0 && size_t(index) < itemNames.size() ? itemNames[size_t(index)] : "";
    const std::string paramID =
        mode == LibrarianMode::userCloudPreset ? IDs::loadUserCloudPreset() : IDs::loadCloudSearchPreset();
    runOperation(
        *this,
        [presetID, paramID](LibrarianViewController&) -> int64_t {
            if (!presetID) return 10;
            return librarian::sendString(IDs::cloud(), paramID, *presetID);
        },
        [title](LibrarianViewController& panel, int64_t status) {
            if (status == 0) return;
            // A preset that no retry can load says why; any other failure may pass.
            panel.showLibrarianAlert("Load Failure",
                                     chosenfile::cloudRefusalText(status, title).value_or(kLoadFailureText), true);
            restorePriorActiveRow(panel);
            // With no earlier active row recorded (the edit buffer held a preset of another list)
            // the pressed row stayed active though nothing was loaded: the engine says which row,
            // if any, holds the edit buffer's preset.
            panel.updateActiveListItem();
        });
}
