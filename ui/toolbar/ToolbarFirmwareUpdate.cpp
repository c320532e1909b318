// The toolbar's part of the vezurozer firmware update: the checks after each connection, the
// update prompt, the offer of the backup taken before an update, and the force-update items.
#include <utility>

#include "Alert.h"
#include "Application.h"
#include "ChosenFileCheck.h"
#include "EngineInterfaceUtils.h"
#include "EngineReads.h"
#include "Kit.h"
#include "MainQueue.h"
#include "PlatformUtils.h"
#include "PreUpdateBackup.h"
#include "QorSystemViewController.h"
#include "QorToolBarViewController.h"
#include "RestoreStatus.h"
#include "DispatchQueue.h"

namespace {

constexpr long kFirstButton = 1000;
constexpr long kSecondButton = 1001;
constexpr const char* kAmpUpdateTitle = "Qor Amp Update Available";

}  // namespace

std::shared_ptr<QorSystemViewController> QorToolBarViewController::systemPanel() const {
    if (!systemWindowController_) return nullptr;
    return std::dynamic_pointer_cast<QorSystemViewController>(systemWindowController_->systemViewController());
}

void QorToolBarViewController::showInfoAlert(const std::string& title, const std::string& message,
                                             kit::AlertStyle style) {
    kit::Alert alert;
    alert.setMessageText(title);
    alert.setInformativeText(message);
    alert.setAlertStyle(style);
    alert.addButton("OK");
    (void)alert.runModal();
}

// ---- after each connection ----

void QorToolBarViewController::performPostConnectionChecks() {
    recordOperation("performPostConnectionChecks");
    if (postDeviceConnectionProcessingCompleted.exchange(true)) {
        checkWirelessTransmitter();
        return;
    }
    offerPreUpdateBackupRestore([weak = weakSelf<QorToolBarViewController>()] {
        if (auto self = weak.lock()) self->checkAmpFirmwareVersion();
    });
}

void QorToolBarViewController::checkAmpFirmwareVersion() {
    const auto registry = paramValueServer_.lock();
    const auto version = readEngineValue<IntegerParamValue>(registry, "systemState", "currentDeviceFlashFirmwareVersion");
    if (!version || !QorSystemViewController::versionNeedsUpdate(version->value, isConnectedToQorAcoustic)) {
        checkWirelessTransmitter();
        return;
    }
    // The vezurozer comes first: no transmitter check on this pass.
    if (EngineInterfaceUtils::isConnectedOverBluetoothLE()) {
        showInfoAlert(kAmpUpdateTitle,
                      "Your Qor amp can be updated. To update your Qor amp, restart it and then attach it to your "
                      "computer with a USB cable.");
        return;
    }
    showAmpUpdateAvailableAlert();
}

void QorToolBarViewController::showAmpUpdateAvailableAlert() {
    kit::Alert alert;
    alert.setMessageText(kAmpUpdateTitle);
    alert.setInformativeText("Your Qor amp can be updated. Would you like to update it now?");
    alert.addButton("Start Update");
    alert.addButton("No");
    handleAmpUpdateAnswer(alert.runModal() == kFirstButton);
}

void QorToolBarViewController::handleAmpUpdateAnswer(bool startUpdate) {
    if (!startUpdate) return;
    showSystemWindow();
    // The panel's own start holds no lock across its warning: it marks the start instead.
    if (const auto panel = systemPanel()) panel->showPresetBackupWarningAndUpdate();
}

// ---- the backup's offer ----

void QorToolBarViewController::offerPreUpdateBackupRestore(std::function<void()> then) {
    // Only the vezurozer whose model the backups name is offered them, newest first.
    const auto id = readEngineValue<IntegerParamValue>(paramValueServer_.lock(), "systemState", "currentDeviceID");
    offerPreUpdateBackups(id ? PreUpdateBackup::backupsOf(id->value) : std::vector<PreUpdateBackup::Backup>{}, 0,
                          std::move(then));
}

std::string QorToolBarViewController::preUpdateBackupOfferText(const std::vector<PreUpdateBackup::Backup>& backups,
                                                               std::size_t offered) const {
    if (backups.size() < 2) return restorePresetsMessage;
    std::string text = restorePresetsMessage + "\n\nBackups of this model, newest first:";
    for (std::size_t index = 0; index < backups.size(); ++index) {
        const PreUpdateBackup::Record& record = backups[index].record;
        text += "\n" + std::to_string(index + 1) + ". " + (record.date.empty() ? "unknown date" : record.date + " UTC");
        if (!record.deviceName.empty()) text += ", " + record.deviceName;
        if (index == offered) text += " (this one)";
    }
    return text;
}

void QorToolBarViewController::offerPreUpdateBackups(std::vector<PreUpdateBackup::Backup> backups, std::size_t next,
                                                     std::function<void()> then) {
    if (next >= backups.size()) {
        if (then) then();
        return;
    }
    kit::Alert alert;
    alert.setMessageText(restorePresetsTitle);
    // The ones already deleted in this offer are no longer listed.
    alert.setInformativeText(
        preUpdateBackupOfferText(std::vector<PreUpdateBackup::Backup>(backups.begin() + static_cast<std::ptrdiff_t>(next), backups.end()), 0));
    alert.addButton("Restore Presets");
    alert.addButton("Delete Backup");
    // Closing the question, Escape and a quit answer this one: the backups stay, and are
    // offered again at the next connection.
    alert.addButton("Cancel");
    const long response = alert.runModal();
    // A quit never answers for the user: nothing is removed or restored, nothing more is asked.
    if (kit::Application::isTerminating()) return;
    if (response == kSecondButton) {
        PreUpdateBackup::removeBackup(backups[next]);
        offerPreUpdateBackups(std::move(backups), next + 1, std::move(then));
        return;
    }
    if (response != kFirstButton) {
        if (then) then();
        return;
    }
    restorePreUpdateBackup(backups[next], std::move(then));
}

void QorToolBarViewController::restorePreUpdateBackup(const PreUpdateBackup::Backup& backup, std::function<void()> then) {
    // A backup that has become unreadable or damaged since it was written is said so, and kept:
    // the user decides about it when it is offered again.
    if (const std::optional<std::string> refusal =
            chosenfile::refusalText({backup.archive.string()}, chosenfile::Use::restore)) {
        showInfoAlert("Restore Failure", *refusal);
        // A quit during the alert asks nothing more.
        if (then && deviceIsConnected && !kit::Application::isTerminating()) then();
        return;
    }
    if (auto shield = blastShieldDelegate.lock())
        shield->showCountdownBlastShield("Restoring " + connectedDeviceName,
                                         EngineInterfaceUtils::archiveRestoreCountdownSeconds());
    runArchiveCommand("restoreDeviceWithArchiveFromPath", kit::Url::fileURL(backup.archive.string()),
                      "Restore Operation Took ",
                      [backup, then = std::move(then)](QorToolBarViewController& self, int64_t status) {
                          self.reportPreUpdateRestoreResult(status, backup);
                          // A vezurozer that went away meanwhile gets its checks at its next connection.
                          if (then && self.deviceIsConnected) then();
                      });
}

void QorToolBarViewController::reportPreUpdateRestoreResult(int64_t status, const PreUpdateBackup::Backup& backup) {
    if (auto shield = blastShieldDelegate.lock()) shield->hideBlastShield();
    if (status == ParamValueStatus::handled) {
        // The restored backup goes; any other kept backup stays for its own vezurozer.
        PreUpdateBackup::removeBackup(backup);
        showInfoAlert("Restore Success", "The presets were successfully restored to your Qor amp",
                      kit::AlertStyle::informational);
        return;
    }
    if (status == ParamValueStatus::restoreNotReadBack) {
        // The archive reached the vezurozer, but nobody has seen what it holds now: the backup
        // stays until a restore is read back, and is offered again at the next connection.
        showInfoAlert("Restore Failure",
                      "The presets were sent to your Qor amp, but they could not be read back to check them. The "
                      "backup is kept: please disconnect and then reconnect your Qor amp, check its presets, and "
                      "restore the backup again if they are not right");
        return;
    }
    showInfoAlert("Restore Failure",
                  "Failed to restore the presets. Please disconnect and then reconnect your Qor amp to try again");
}

// ---- the force-update items ----

void QorToolBarViewController::sendDeviceCommand(const std::string& paramID, const std::string& path) {
    const auto registry = paramValueServer_.lock();
    if (!registry || !registry->paramValueSetDelegate()) return;
    (void)registry->setParamValue("deviceCommand", paramID, StringParamValue{path});
}

void QorToolBarViewController::rescueAmp(bool acoustic) {
    const auto image = QorSystemViewController::firmwareImagePath(acoustic);
    if (!image) return;
    commandQueue->async([weak = weakSelf<QorToolBarViewController>(), image = *image] {
        if (auto self = weak.lock()) self->sendDeviceCommand("updateDeviceFirmware", image);
    });
}

void QorToolBarViewController::rescueQorAmp() { rescueAmp(false); }

void QorToolBarViewController::rescueQorAcousticAmp() { rescueAmp(true); }

void QorToolBarViewController::rescueAmpNormalMode() {
    showSystemWindow();
    if (const auto panel = systemPanel()) panel->showPresetBackupWarningAndUpdate();
}
