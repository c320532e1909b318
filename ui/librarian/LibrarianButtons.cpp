// The librarian panel's rule for its device action buttons.
#include <cfloat>

#include "BasicAnimation.h"
#include "Kit.h"
#include "Layer.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"

namespace {

// A missing button is skipped. Leaving out `shown` keeps the visibility as it is, so most calls
// only enable or disable.
void setButton(const std::shared_ptr<kit::Button>& button, bool enabled, std::optional<bool> shown = std::nullopt) {
    if (!button) return;
    button->setEnabled(enabled);
    if (shown) button->setHidden(!*shown);
}

}  // namespace

void LibrarianViewController::updateButtonStates() {
    // The update is posted, so it works with the selection and mode found when the main queue
    // reaches it. A panel gone by then is skipped.
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    kit::mainQueue().async([weakPanel] {
        if (auto panel = weakPanel.lock()) panel->applyButtonStates();
    });
}

void LibrarianViewController::applyButtonStates() {
    const size_t picked = listViewController ? listViewController->editSelectedSlotIDs.size() : 0;
    const bool active = listViewController && listViewController->indexOfActiveOrActiveEditSelectedItem();
    const bool copyHeld = itemCopyCount.has_value();
    const auto separator = [this](bool shown) {
        if (backupRestoreSeparator) backupRestoreSeparator->setHidden(!shown);
    };
    // Tested before the mode, so a lost connection brings back Backup and Restore, disabled, even
    // where the impulse response mode had hidden them.
    if (!isConnectedToDevice) {
        for (const auto& button : {saveButton, copyButton, pasteButton, importButton, exportButton}) setButton(button, false);
        setButton(backupButton, false, true);
        setButton(restoreButton, false, true);
        separator(true);
        return;
    }
    if (currentMode == LibrarianMode::impulseResponse) {
        setButton(saveButton, false);
        setButton(copyButton, hasValidExportTarget());
        setButton(pasteButton, picked == 1 && copyHeld);
        setButton(importButton, picked == 1);
        setButton(exportButton, picked >= 1);
        setButton(backupButton, false, false);
        setButton(restoreButton, false, false);
        separator(false);
        return;
    }
    // Saving and importing need exactly one destination. One picked row is enough, and so is an
    // active row with none picked; two picked rows give false even when a row is active.
    const bool oneTarget = (picked == 1 || active) && picked <= 1;
    setButton(saveButton, oneTarget);
    setButton(copyButton, hasValidExportTarget());
    setButton(pasteButton, picked <= 1 && copyHeld);
    setButton(importButton, oneTarget);
    // Here export follows the active row, whereas the impulse response mode counts the picked
    // rows.
    setButton(exportButton, active);
    setButton(backupButton, true, true);
    setButton(restoreButton, true, true);
    separator(true);
}

void LibrarianViewController::startEditButtonPulse() {
    const auto button = editMyTonesButton.lock();
    if (!button) return;
    // The state and the animation set here are both undone by stopEditButtonPulse, so a change to
    // one method needs the matching change in the other.
    button->setState(1);
    button->setWantsLayer(true);
    button->layer()->addAnimation(kit::BasicAnimation{"opacity", 0.4, 1.0, 1.0, true, FLT_MAX}, "opacity");
}

void LibrarianViewController::stopEditButtonPulse() {
    const auto button = editMyTonesButton.lock();
    if (!button) return;
    button->setState(0);
    button->setAlpha(1.0);
    // A button without a layer has no animation to remove.
    if (kit::Layer* layer = button->layer()) layer->removeAllAnimations();
}
