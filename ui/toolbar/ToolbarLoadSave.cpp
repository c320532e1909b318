// The toolbar's Load/Save menu and its Command shortcuts: preset files, the factory preset
// popover, slot saves, backups and restores of the connected vezurozer, and the file panels.
#include <chrono>
#include <cstdio>

#include "Alert.h"
#include "AppSpecificUtils.h"
#include "Application.h"
#include "ChosenFileCheck.h"
#include "ConcurrentQueue.h"
#include "EngineFileArgument.h"
#include "EngineReads.h"
#include "FilePanels.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Menu.h"
#include "QorFactoryPresetLoader.h"
#include "QorToolBarViewController.h"
#include "RestoreStatus.h"
#include "Storyboard.h"
#include "ToolbarQuestions.h"
#include "UserDefaults.h"
#include "Window.h"
#include "WriteFailureText.h"

namespace {

// Builds the Load/Save menu on each opening, turns held Command keys into the same actions, and
// carries out slot saves, backups and restores on the connected vezurozer. A device action asks
// its questions or opens its file panel first, then queues a "deviceCommand" on commandQueue. The
// command's status comes back through the main queue to a report method, which ends the blast
// shield and shows the alerts. Queued work holds the controller and the registry weakly, so either
// may go away while a command waits. Preset files go to presetManagementDelegate instead, and the
// factory presets open in a popover at the Load/Save button.
constexpr const char* kWarnOfUnsavedChanges = "WarnOfUnsavedChanges";
// Like the key above, this names a user default that must read true for its question to be asked;
// when it reads false the action goes ahead unasked.
constexpr const char* kWarnOfDeviceToneOverwrite = "WarnOfDeviceToneOverwrite";
// The answer for the second button of a question. Buttons count from 1000 in the order they are
// listed, so with {cancelText, continueText} 1001 means continue.
constexpr long kSecondButton = 1001;
// Slots run from 0 to 4 in code and in the engine's commands, and from 1 to 5 in the texts the
// user sees.
constexpr int64_t kSlotCount = 5;

// The flush brings the line out at once even where stdout is buffered, as when it goes to a pipe
// or a file.
void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// runModal returns only once the alert is answered, so whatever a caller does after this waits for
// the user.
void showFailure(const std::string& title, const std::string& text) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->addButton("OK");
    (void)alert->runModal();
}

// Sends one string command of "deviceCommand" and answers its status (7 without a registry or a
// set delegate) and the seconds it took.
std::pair<int64_t, double> sendTimedCommand(const std::weak_ptr<ParamValueServer>& registry, const std::string& paramID,
                                            const std::string& argument) {
    // A steady clock keeps the measured time right even if the system time is changed during a
    // long backup or restore.
    const auto started = std::chrono::steady_clock::now();
    // The locked pointer keeps the registry alive until the command has returned, whoever else
    // lets go of it meanwhile.
    const auto server = registry.lock();
    const int64_t status = server ? server->setParamValue("deviceCommand", paramID, StringParamValue{argument})
                                  : ParamValueStatus::noReceiver;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    return {status, took.count()};
}

// The action is a method's name held as text, so the compiler does not notice when a method is
// renamed and its entry here is not.
struct MenuEntry {
    const char* title;
    const char* key;
    const char* action;
};

constexpr MenuEntry kAlwaysShown[] = {
    {"Save current preset...", "s", "saveToDiskMenuItemClicked"},
    {"Load preset...", "o", "loadPresetMenuItemClicked"},
    {"Load factory preset...", "p", "loadFactoryPresetMenuItemClicked"},
};

// Added only when a device is connected as the menu is built. The digit in each title and key is
// one higher than the slot index: "slot 1" saves to index 0.
constexpr MenuEntry kWithDevice[] = {
    {"Backup Qor...", "b", "backupMenuItemClicked"},
    {"Restore Qor...", "r", "restoreMenuItemClicked"},
    {"Save current preset to Qor slot 1", "1", "saveToSlot1ItemClicked"},
    {"Save current preset to Qor slot 2", "2", "saveToSlot2ItemClicked"},
    {"Save current preset to Qor slot 3", "3", "saveToSlot3ItemClicked"},
    {"Save current preset to Qor slot 4", "4", "saveToSlot4ItemClicked"},
    {"Save current preset to Qor slot 5", "5", "saveToSlot5ItemClicked"},
};

}  // namespace

// ---- the menu ----

void QorToolBarViewController::loadSaveButtonClicked(kit::Object* sender) { showLoadSaveMenu(sender); }

void QorToolBarViewController::makeToolbarFirstResponder() {
    // view() makes the view when there is none yet, so this check keeps a mere focus change from
    // loading the toolbar.
    if (!isViewLoaded()) return;
    if (kit::Window* window = view()->window()) window->makeFirstResponder(this);
}

void QorToolBarViewController::showLoadSaveMenu(kit::Object*) {
    // A pending preset name is sent before the menu is built, and so ahead of any save chosen from
    // it.
    if (shouldSendPresetNameToEngine) sendPresetNameToEngine();
    makeToolbarFirstResponder();

    auto menu = kit::make<kit::Menu>("Load / Save");
    // Items are left out rather than greyed: the connection decides which entries exist, and those
    // that exist stay enabled.
    menu->setAutoenablesItems(false);
    for (const MenuEntry& entry : kAlwaysShown) menu->addItem(entry.title, entry.action, entry.key);
    // Read once, so the device entries and the force-update actions of one menu agree even if the
    // connection changes while it is being built.
    const bool connected = deviceIsConnected;
    if (connected)
        for (const MenuEntry& entry : kWithDevice) menu->addItem(entry.title, entry.action, entry.key);
    // Option held as the menu opens reveals the force-update items, for this menu only.
    if ((kit::Event::currentModifierFlags() & kit::EventModifierFlags::option) != 0) {
        // An ID that cannot be read counts as not acoustic, which gives the plain "Qor amp" title
        // and, without a connection, rescueQorAmp.
        const auto deviceID = readEngineValue<IntegerParamValue>(paramValueServer_.lock(), "systemState", "currentDeviceID");
        const bool acoustic = deviceID && deviceID->value == AppSpecificUtils::acousticDeviceID;
        // The connection is weighed before the model: a connected acoustic amp gets
        // rescueAmpNormalMode, and only an unconnected one gets rescueQorAcousticAmp. The title
        // above the action follows the model alone.
        const char* ampAction = connected ? "rescueAmpNormalMode" : acoustic ? "rescueQorAcousticAmp" : "rescueQorAmp";
        menu->addItem(acoustic ? "Force Update Qor Acoustic amp" : "Force Update Qor amp", ampAction);
        menu->addItem("Force Update Skylo W40 Transmitter",
                      connected ? "rescueW40TransmitterNormalMode" : "rescueW40Transmitter");
        menu->addItem("Force Update Skylo W40 II Transmitter",
                      connected ? "rescueW40IITransmitterNormalMode" : "rescueW40IITransmitter");
    }
    // The member keeps the menu after this method returns, until the next opening replaces it.
    // This happens even when the button or the event is missing below and nothing pops up.
    loadSaveMenu = menu;

    const auto button = loadSaveButton.lock();
    if (!button) return;
    button->setMenu(menu);
    const kit::Event* event = kit::Application::shared().currentEvent();
    if (event == nullptr) return;
    kit::Menu::setMenuBarVisible(true);
    // The event is copied: the menu's own dispatch replaces the application's current event.
    const kit::Event shownFor = *event;
    kit::Menu::popUpContextMenu(*menu, shownFor, button.get());
}

void QorToolBarViewController::saveToDiskMenuItemClicked() {
    if (auto delegate = presetManagementDelegate.lock()) delegate->savePresetToFile();
}

void QorToolBarViewController::loadPresetMenuItemClicked() {
    if (auto delegate = presetManagementDelegate.lock()) delegate->loadPresetFromFile();
}

// ---- the shortcuts ----

void QorToolBarViewController::clearKeyFlags() {
    // The Command flag is not in this list, so a user can keep Command down and press one shortcut
    // after another.
    for (bool* flag : {&bKeyIsHeld, &pKeyIsHeld, &oKeyIsHeld, &rKeyIsHeld, &sKeyIsHeld, &oneKeyIsHeld, &twoKeyIsHeld,
                       &threeKeyIsHeld, &fourKeyIsHeld, &fiveKeyIsHeld})
        *flag = false;
}

void QorToolBarViewController::processKeyShortcuts() {
    // The tuner's state is read from the engine here, on the main thread.
    if (tunerIsActive()) return;
    if (cmdModifierIsHeld) {
        // One reading serves the whole chain, so the device keys are all judged by the same
        // connection state.
        const bool connected = deviceIsConnected;
        // The position in this array is the slot index: twoKeyIsHeld stands at 1, which is saved
        // as index 1 and shown as slot 2.
        const bool slotKeys[kSlotCount] = {oneKeyIsHeld, twoKeyIsHeld, threeKeyIsHeld, fourKeyIsHeld, fiveKeyIsHeld};
        // At most one action runs per call, and the order of the tests is the priority: S, O, P,
        // B, R, then the digits. Without a device, B, R and the digits fall through the chain and
        // do nothing.
        if (sKeyIsHeld) {
            saveToDiskMenuItemClicked();
        } else if (oKeyIsHeld) {
            loadPresetMenuItemClicked();
        } else if (pKeyIsHeld) {
            showFactoryPresetLoader();
        } else if (bKeyIsHeld && connected) {
            backupMenuItemClicked();
        } else if (rKeyIsHeld && connected) {
            restoreMenuItemClicked();
        } else if (connected) {
            for (int64_t slot = 0; slot < kSlotCount; ++slot) {
                // The lowest held digit wins: with 2 and 4 both down, index 1 is saved and the
                // loop ends there.
                if (!slotKeys[slot]) continue;
                saveCurrentPresetToDeviceSlot(slot);
                break;
            }
        }
    }
    // A key pressed before Command is cleared by its own key-down, so it never fires later.
    clearKeyFlags();
}

// ---- questions ----

bool QorToolBarViewController::confirmDiscardUnsavedChanges() {
    return confirmDiscardingUnsavedChanges(paramValueServer_.lock());
}

// True means the backup may go on. A clean preset or a switched-off warning answers true without a
// question; otherwise only the Continue button does.
bool QorToolBarViewController::confirmBackupWithUnsavedChanges() {
    if (!currentPresetIsDirty()) return true;
    if (!UserDefaults::standard().boolForKey(kWarnOfUnsavedChanges)) return true;
    return askToolbarQuestion({unsavedChangesTitle, unsavedChangesBackupMessage, true, unsavedChangesSuppressionText,
                               kWarnOfUnsavedChanges, {cancelText, continueText}}) == kSecondButton;
}

// Takes the zero-based index and shows it one higher, so index 2 asks about slot 3. Any answer but
// Continue leaves the slot as it is.
bool QorToolBarViewController::confirmDevicePresetOverwrite(int64_t index) {
    if (!UserDefaults::standard().boolForKey(kWarnOfDeviceToneOverwrite)) return true;
    const std::string text = "This operation will overwrite the preset in slot " + std::to_string(index + 1) +
                             " on your Qor amp.  Would you like to continue?";
    return askToolbarQuestion({overwriteDevicePresetTitleSingular, text, true,
                               librarianItemOverwriteSuppressionMessage, kWarnOfDeviceToneOverwrite,
                               {cancelText, continueText}}) == kSecondButton;
}

// ---- slot save ----

void QorToolBarViewController::saveCurrentPresetToDeviceSlot(int64_t index) {
    // Checked before the question, so an index such as 5 or -1 is neither shown to the user nor
    // sent to the engine.
    if (index < 0 || index >= kSlotCount) return;
    if (!confirmDevicePresetOverwrite(index)) return;
    const std::string failureText =
        "Failed to save the preset to Qor Slot " + std::to_string(index + 1) + ". Please try again.";
    // The registry's weak pointer is copied into the job, so the command needs nothing from the
    // controller and is still sent if the controller has gone by then.
    commandQueue->async([weak = weakSelf<QorToolBarViewController>(), registry = paramValueServer_, index,
                         failureText] {
        const auto server = registry.lock();
        const int64_t status =
            server ? server->setParamValue("deviceCommand", "saveCurrentPresetToDeviceAtIndex", IntegerParamValue{index})
                   : ParamValueStatus::noReceiver;
        // Alerts and the shield belong to the main thread, so the status is carried back there. If
        // the controller is gone the result is dropped, although the command has already run.
        kit::mainQueue().async([weak, status, failureText] {
            if (auto self = weak.lock()) self->reportPresetSaveResult(status, failureText);
        });
    });
}

void QorToolBarViewController::reportPresetSaveResult(int64_t status, const std::string& failureText) {
    const auto shield = blastShieldDelegate.lock();
    if (status == ParamValueStatus::handled) {
        if (shield) shield->fadeOutBlastShield("Preset Save Succeeded");
        return;
    }
    showFailure("Preset Save Failed", failureText);
    if (shield) shield->hideBlastShield();
}

// ---- backup and restore ----

void QorToolBarViewController::backupMenuItemClicked() {
    if (!confirmBackupWithUnsavedChanges()) return;
    // No value and an empty list both mean that nothing was chosen, and the backup ends before the
    // shield appears.
    const auto urls = chooseFileURLs(FilePanelKind::backUpArchive, connectedDeviceName);
    if (!urls || urls->empty()) return;
    backUpDevice(urls->front());
}

void QorToolBarViewController::restoreMenuItemClicked() {
    const auto urls = chooseFileURLs(FilePanelKind::restoreArchive, connectedDeviceName);
    if (!urls || urls->empty()) return;
    restoreDevice(urls->front());
}

// Shared by backups and both kinds of restore. The report runs later on the main queue, and not at
// all if the controller has gone. Callers put up the shield before calling this, and their report
// has to take it down on every outcome.
void QorToolBarViewController::runArchiveCommand(const std::string& paramID, const kit::Url& url,
                                                 const std::string& tookLabel,
                                                 std::function<void(QorToolBarViewController&, int64_t)> report) {
    // The path goes to the engine as written, never percent-decoded.
    commandQueue->async([weak = weakSelf<QorToolBarViewController>(), registry = paramValueServer_, paramID,
                         argument = engineFileURLString(url.path()), tookLabel, report = std::move(report)] {
        const auto [status, seconds] = sendTimedCommand(registry, paramID, argument);
        // Printed whatever the status, with six decimals: 12.5 seconds gives "Archive Operation
        // Took 12.500000 seconds".
        printLine(tookLabel + std::to_string(seconds) + " seconds");
        kit::mainQueue().async([weak, status, report] {
            if (auto self = weak.lock()) report(*self, status);
        });
    });
}

void QorToolBarViewController::backUpDevice(const kit::Url& url) {
    // Copied now, so the result names the device the backup was started on even if
    // connectedDeviceName changes while the command runs.
    const std::string deviceName = connectedDeviceName;
    if (auto shield = blastShieldDelegate.lock())
        shield->showCountdownBlastShield("Backing up " + deviceName, EngineInterfaceUtils::archiveBackupCountdownSeconds());
    runArchiveCommand("saveDeviceArchiveToPath", url, "Archive Operation Took ",
                      [deviceName](QorToolBarViewController& self, int64_t status) {
                          self.reportBackupResult(status, deviceName);
                      });
}

void QorToolBarViewController::reportBackupResult(int64_t status, const std::string& deviceName) {
    const auto shield = blastShieldDelegate.lock();
    if (status == ParamValueStatus::handled) {
        if (shield) shield->fadeOutBlastShield("Device Backup Succeeded");
        return;
    }
    // Hidden before the alert, because showFailure waits for the user and the countdown would
    // otherwise stay up behind it.
    if (shield) shield->hideBlastShield();
    showFailure("Backup Failure",
                writeFailureText(status, "Your " + deviceName + " could not be backed up",
                                 "An error occurred while backing up your " + deviceName + ". Please try again."));
}

void QorToolBarViewController::restoreDevice(const kit::Url& url) {
    // A file that is no backup for this vezurozer is refused with its cause before the overlay:
    // nothing reaches the vezurozer, and trying again would not help.
    if (const std::optional<std::string> refusal = chosenfile::refusalText({url.path()}, chosenfile::Use::restore)) {
        showFailure("Restore Failure", *refusal);
        return;
    }
    // Read before the restore is queued, while the engine still reports the slot the user was on;
    // the report uses it after a success.
    const auto slot = readEngineValue<IntegerParamValue>(paramValueServer_.lock(), "systemState", "currentDevicePresetIndex");
    const int64_t previousSlot = slot ? slot->value : -1;
    if (auto shield = blastShieldDelegate.lock())
        shield->showCountdownBlastShield("Restoring " + connectedDeviceName,
                                         EngineInterfaceUtils::archiveRestoreCountdownSeconds());
    runArchiveCommand("restoreDeviceWithArchiveFromPath", url, "Restore Operation Took ",
                      [previousSlot](QorToolBarViewController& self, int64_t status) {
                          self.reportRestoreResult(status, previousSlot);
                      });
}

void QorToolBarViewController::reportRestoreResult(int64_t status, int64_t previousSlot) {
    const auto shield = blastShieldDelegate.lock();
    if (status == ParamValueStatus::handled) {
        // The vezurozer goes back to the slot it was on before the restore.
        if (const auto registry = paramValueServer_.lock())
            (void)registry->setParamValue("systemState", "currentDevicePresetIndex", IntegerParamValue{previousSlot});
        if (shield) shield->fadeOutBlastShield("Device Restore Succeeded");
        return;
    }
    // Both failure cases below show a modal alert, so the shield goes first for either of them.
    if (shield) shield->hideBlastShield();
    // Told apart from a plain failure because the presets may well have arrived: the user is asked
    // to look at them before restoring again.
    if (status == ParamValueStatus::restoreNotReadBack) {
        // The archive reached the vezurozer, but its slots could not be read back: what it holds
        // now is not known.
        showFailure("Restore Failure", "The presets were sent to your " + connectedDeviceName +
                                           ", but they could not be read back to check them. Please disconnect and "
                                           "then reconnect your " +
                                           connectedDeviceName +
                                           ", check its presets, and restore them again if they are not right.");
        return;
    }
    showFailure("Restore Failure", "An error occurred while restoring your device. Please try again.");
}

// ---- file panels ----

std::optional<std::vector<kit::Url>> QorToolBarViewController::chooseFileURLs(
    FilePanelKind kind, const std::optional<std::string>& defaultName) {
    // Wraps a single choice in a list so that all kinds return the same type. A cancelled panel
    // stays nullopt, never an empty list.
    const auto one = [](std::optional<kit::Url> url) -> std::optional<std::vector<kit::Url>> {
        if (!url) return std::nullopt;
        return std::vector<kit::Url>{*url};
    };
    // Saving to a single file needs a name to suggest, so those three kinds return nullopt without
    // opening a panel when defaultName is missing. The folder and import kinds ignore the name.
    switch (kind) {
    case FilePanelKind::restoreArchive: return one(FilePanels::chooseBackupFileToRestore(defaultName.value_or("")));
    case FilePanelKind::backUpArchive:
        if (!defaultName) return std::nullopt;
        return one(FilePanels::chooseBackupFileToSave(*defaultName));
    case FilePanelKind::exportTone:
        if (!defaultName) return std::nullopt;
        return one(FilePanels::chooseToneFileToExport(*defaultName));
    case FilePanelKind::exportTones: return one(FilePanels::chooseFolderToExportTones());
    case FilePanelKind::exportImpulseResponse:
        if (!defaultName) return std::nullopt;
        return one(FilePanels::chooseImpulseResponseFileToExport(*defaultName));
    case FilePanelKind::exportImpulseResponses: return one(FilePanels::chooseFolderToExportImpulseResponses());
    case FilePanelKind::importTones: return FilePanels::chooseToneFilesToImport();
    case FilePanelKind::importImpulseResponses: return FilePanels::chooseImpulseResponseFilesToImport();
    }
    return std::nullopt;
}

// ---- the factory preset popover ----

void QorToolBarViewController::showFactoryPresetLoader() {
    // Asked before anything is built, so a refusal leaves the current preset and any earlier
    // loader untouched.
    if (!confirmDiscardUnsavedChanges()) return;
    const auto storyboard = kit::Storyboard::named("QorToolbar");
    if (!storyboard) return;
    auto loader = storyboard->instantiateController<QorFactoryPresetLoader>(
        isConnectedToQorAcoustic ? "FactoryPresetLoaderAcoustic" : "FactoryPresetLoader");
    if (!loader) return;
    // The member holds the loader beyond this call and replaces the one from an earlier opening.
    factoryPresetLoader = loader;
    // The grid's view is made first, so the popover's size set here is the one shown.
    (void)loader->view();
    // The size follows the same flag as the storyboard identifier above; the two have to change
    // together, or one model's grid would get the other's size.
    loader->setPreferredContentSize(isConnectedToQorAcoustic ? QorFactoryPresetLoader::acousticContentSize
                                                             : QorFactoryPresetLoader::electricContentSize);
    const auto button = loadSaveButton.lock();
    // The popover needs the button as its anchor and the toolbar's view as its frame of reference;
    // without either one nothing is presented.
    if (!button || !isViewLoaded()) return;
    // The button's bounds are in its own coordinates, while the popover is placed relative to the
    // toolbar's view, so they are converted first. Being transient, the popover closes when the
    // user clicks elsewhere.
    presentViewControllerAsPopover(loader, button->convertRectToView(button->bounds(), view()), *view(),
                                   kit::RectEdge::minX, kit::PopoverBehavior::transient);
}
