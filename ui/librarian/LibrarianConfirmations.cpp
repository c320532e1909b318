// The librarian panel's questions before an operation discards unsaved changes, overwrites
// slots or starts a long reorder, and the notice after a copy.
#include <cstdio>

#include "Alert.h"
#include "AppSpecificUtils.h"
#include "Button.h"
#include "Cursor.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "UserDefaults.h"

namespace {

// A true value means that the question is asked. Several methods share each key, so one ticked
// suppression box silences all the questions that use it.
constexpr const char* kWarnOfUnsavedChanges = "WarnOfUnsavedChanges";
constexpr const char* kWarnOfDeviceToneOverwrite = "WarnOfDeviceToneOverwrite";
// The answer of the second button, the one that lets the operation go on.
constexpr long kProceed = 1001;

// The flush brings the line out at once even when the output is buffered, as it is when it goes to
// a file or a pipe.
void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

bool warns(const char* key) { return UserDefaults::standard().boolForKey(key); }

// Filled by position in braces throughout, so a field added or moved here changes the meaning of
// those lists.
struct Question {
    std::string title;
    std::string text;
    // The suppression box's title and the default it switches off; none without a box.
    const char* suppressionTitle = nullptr;
    const char* suppressionKey = nullptr;
    // The order matters: the answer that goes on must come second, since callers compare the
    // response with kProceed.
    std::vector<std::string> buttons;
};

// Runs the question modal and answers its response; a ticked box writes false into its default
// whichever button was pressed.
long ask(const Question& question) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(question.title);
    alert->setInformativeText(question.text);
    if (question.suppressionTitle) {
        alert->setShowsSuppressionButton(true);
        alert->suppressionButton()->setTitle(question.suppressionTitle);
    }
    for (const std::string& title : question.buttons) alert->addButton(title);
    const long response = alert->runModal();
    // The box is read after the modal run, when the user's choice is final. The key is tested
    // first because a question without one never asked for a box.
    if (question.suppressionKey && alert->suppressionButton()->state() != 0)
        UserDefaults::standard().setBool(question.suppressionKey, false);
    return response;
}

// The shared form of the question before an overwrite, export, backup or reorder; only the
// explanation differs.
Question unsavedChanges(std::string text) {
    return {LibrarianViewController::unsavedChangesTitle, std::move(text),
            LibrarianViewController::unsavedChangesSuppressionText, kWarnOfUnsavedChanges,
            {LibrarianViewController::cancelText, LibrarianViewController::continueText}};
}

// Only a count of 1 goes without the s, so 0 gives "0 seconds".
std::string plural(int64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

// Tests the two conditions under which shouldDiscardChangesBeforeLoading shows its question,
// without showing it. The two have to stay in step.
bool LibrarianViewController::asksBeforeLoading() const { return dirtyStateValue && warns(kWarnOfUnsavedChanges); }

bool LibrarianViewController::shouldDiscardChangesBeforeLoading() {
    if (!dirtyStateValue) return true;
    // The slot manager hides the pointer while a row is edited or dragged.
    kit::Cursor::unhide();
    // With the warning switched off the changes are discarded without a question, but the pointer
    // has already been made visible.
    if (!warns(kWarnOfUnsavedChanges)) return true;
    return ask({unsavedChangesTitle,
                "The active preset contains unsaved changes. Would you like to discard these changes, and continue "
                "loading?",
                unsavedChangesSuppressionText,
                kWarnOfUnsavedChanges,
                {"No", "Yes"}}) == kProceed;
}

bool LibrarianViewController::shouldSaveToneToDeviceAtIndex(int64_t index) {
    // One destination is needed here, so two or more picked rows refuse the save without asking
    // the user.
    if (listViewController && listViewController->editSelectedSlotIDs.size() >= 2) {
        printLine("!!!LibrarianViewController.shouldSaveToneToDeviceAtIndex: Logic Error. We cannot import a preset "
                  "when a multi-selection exists!!!");
        return false;
    }
    if (!warns(kWarnOfDeviceToneOverwrite)) return true;
    return ask({overwriteDevicePresetTitleSingular,
                "This operation will overwrite the preset in slot " + AppSpecificUtils::presetLocationName(index) +
                    " on your " + connectedDeviceName + ".  Would you like to continue?",
                librarianItemOverwriteSuppressionMessage,
                kWarnOfDeviceToneOverwrite,
                {cancelText, continueText}}) == kProceed;
}

bool LibrarianViewController::shouldPasteItems(int64_t firstIndex, int64_t lastIndex, bool includesActivePreset) {
    // Pasting needs an earlier copy; without one the answer is no, and the count is not read
    // below.
    if (!itemCopyCount) {
        printLine("!!!LibrarianViewController.shouldOverwriteTones: Logic Error: shouldPasteItems should not be "
                  "called when self.itemCopyCount is nil!!!");
        return false;
    }
    // Singular or plural follows the number of copied items here, while an import compares the
    // first and last slot.
    return confirmItemOverwrite(unsavedChangesPasteMessage, includesActivePreset, *itemCopyCount < 2,
                                pasteOverwriteMessage(firstIndex, lastIndex), firstIndex, lastIndex);
}

bool LibrarianViewController::shouldImportItems(int64_t firstIndex, int64_t lastIndex, bool includesActivePreset) {
    return confirmItemOverwrite(unsavedChangesImportMessage, includesActivePreset, firstIndex == lastIndex,
                                importOverwriteMessage(firstIndex, lastIndex), firstIndex, lastIndex);
}

// Asks up to two questions, first about losing unsaved changes and then about overwriting the
// slots. Each can be switched off on its own, and a refusal of either stops the operation.
bool LibrarianViewController::confirmItemOverwrite(const char* unsavedMessage, bool includesActivePreset, bool single,
                                                   const std::string& overwriteText, int64_t firstIndex,
                                                   int64_t lastIndex) {
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    // The question stands last in the condition, so it appears only if everything before it holds:
    // a preset mode, the warning switched on, unsaved changes, and the active preset among the
    // slots to be overwritten.
    if (!impulseResponses && warns(kWarnOfUnsavedChanges) && dirtyStateValue && includesActivePreset &&
        ask(unsavedChanges(unsavedMessage)) != kProceed)
        return false;
    // The shade over the slots to be overwritten goes on every outcome.
    const auto grouper = listViewController ? listViewController->highlightGrouper : nullptr;
    const auto removeGrouper = [&grouper] {
        if (grouper) grouper->removeFromSuperview();
    };
    if (warns(kWarnOfDeviceToneOverwrite)) {
        const char* title = impulseResponses ? (single ? overwriteImpulseResponseTitleSingular
                                                       : overwriteImpulseResponseTitlePlural)
                                             : (single ? overwriteDevicePresetTitleSingular
                                                       : overwriteDevicePresetTitlePlural);
        // Only a range is shaded from here, so that the user can see the affected slots while the
        // question is open; a single slot is named in the text alone.
        if (!single && listViewController)
            listViewController->showHighlightGrouperForStartingSlotID(firstIndex, lastIndex, {});
        if (ask({title, overwriteText, librarianItemOverwriteSuppressionMessage, kWarnOfDeviceToneOverwrite,
                 {cancelText, continueText}}) != kProceed) {
            removeGrouper();
            return false;
        }
    }
    removeGrouper();
    return true;
}

bool LibrarianViewController::shouldExportWithUnsavedChanges() {
    // Impulse responses are exported without this question, whatever the state of the active
    // preset.
    if (!dirtyStateValue || currentMode == LibrarianMode::impulseResponse || !warns(kWarnOfUnsavedChanges)) return true;
    return ask(unsavedChanges(unsavedChangesExportMessage)) == kProceed;
}

bool LibrarianViewController::shouldBackupWithUnsavedChanges() {
    // Unlike the export there is no test of the mode here; applyButtonStates hides and disables
    // Backup in the impulse response mode.
    if (!dirtyStateValue || !warns(kWarnOfUnsavedChanges)) return true;
    return ask(unsavedChanges(unsavedChangesBackupMessage)) == kProceed;
}

bool LibrarianViewController::shouldDiscardChangesBeforeReorder() {
    if (!dirtyStateValue || !warns(kWarnOfUnsavedChanges)) return true;
    // The text names the reload because that is what loses the changes: the order of the slots
    // alone would not explain it to the user.
    return ask(unsavedChanges("To complete this reordering operation, the active preset must be reloaded, and "
                              "changes to it will be lost. Would you like to discard these changes, and continue "
                              "loading?")) == kProceed;
}

std::string LibrarianViewController::reorderDurationText(double estimatedDuration) {
    // Fractions of a second are cut off. 3725.9 becomes 3725, which gives 1 hour, (3725 / 60) % 60
    // = 2 minutes and 3725 % 60 = 5 seconds.
    const auto total = int64_t(estimatedDuration);
    const int64_t hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
    if (total >= 3600)
        return plural(hours, "hour") + ",  " + plural(minutes, "minute") + ", " + plural(seconds, "second");
    // From one minute on the seconds are named even when they are 0, so 120 reads "2 minutes, 0
    // seconds"; below a minute only the seconds appear.
    if (minutes >= 1) return plural(minutes, "minute") + ", " + plural(seconds, "second");
    return plural(seconds, "second");
}

bool LibrarianViewController::shouldReorder(double estimatedDuration) {
    // Exactly 15 seconds already asks. Written as a negation, the test also lets an estimate that
    // is not a number pass without a question.
    if (!(estimatedDuration >= 15.0)) return true;
    // The null suppression title and key leave out the box, so this question cannot be switched
    // off.
    return ask({"Reorder Device Presets",
                "This reorder operation will take approximately " + reorderDurationText(estimatedDuration) +
                    ". Would you like to continue?",
                nullptr,
                nullptr,
                {cancelText, continueText}}) == kProceed;
}

namespace {

// The slot part of an overwrite text: a preset's location, or an impulse response's number from
// 1; the last slot follows " through " for a range.
std::string slotRange(bool impulseResponses, int64_t firstIndex, int64_t lastIndex) {
    // Indexes count from 0 but impulse responses are shown from 1, so the range 0 to 2 reads "1
    // through 3".
    const auto name = [impulseResponses](int64_t index) {
        return impulseResponses ? std::to_string(index + 1) : AppSpecificUtils::presetLocationName(index);
    };
    std::string text = name(firstIndex);
    // Equal indexes name the slot once.
    if (firstIndex < lastIndex) text += " through " + name(lastIndex);
    return text;
}

}  // namespace

std::string LibrarianViewController::pasteOverwriteMessage(int64_t firstIndex, int64_t lastIndex) {
    return overwriteMessage("paste", firstIndex, lastIndex);
}

std::string LibrarianViewController::importOverwriteMessage(int64_t firstIndex, int64_t lastIndex) {
    return overwriteMessage("import", firstIndex, lastIndex);
}

// For "paste" and slots 0 to 2 in the impulse response mode the text begins "This paste operation
// will overwrite Impulse Response 1 through 3".
std::string LibrarianViewController::overwriteMessage(const char* operation, int64_t firstIndex, int64_t lastIndex) {
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    return std::string("This ") + operation + " operation will overwrite " +
           (impulseResponses ? "Impulse Response " : "preset ") + slotRange(impulseResponses, firstIndex, lastIndex) +
           " on your " + connectedDeviceName + ". Would you like to continue?";
}

// Informs without offering a choice, so the response is not used. It shares its default with the
// questions about unsaved changes: ticking the box here switches those off too, and once they are
// off this notice stays away.
void LibrarianViewController::showActivePresetChangesNotCopiedNotice() {
    if (!warns(kWarnOfUnsavedChanges)) return;
    auto alert = kit::make<kit::Alert>();
    alert->setAlertStyle(kit::AlertStyle::informational);
    alert->setMessageText(unsavedChangesTitle);
    alert->setInformativeText(activePresetChangesNotCopiedMessage);
    alert->setShowsSuppressionButton(true);
    alert->suppressionButton()->setTitle(unsavedChangesSuppressionText);
    alert->addButton("OK");
    alert->runModal();
    if (alert->suppressionButton()->state() != 0) UserDefaults::standard().setBool(kWarnOfUnsavedChanges, false);
}
