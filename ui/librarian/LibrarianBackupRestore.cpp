// The librarian's Backup and Restore buttons and the hidden binary preset export behind Backup.
#include <cstdio>
#include <string>

#include "ChosenFileCheck.h"
#include "EngineFileArgument.h"
#include "EngineInterfaceUtils.h"
#include "Event.h"
#include "FilePanels.h"
#include "Kit.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"
#include "ParamValueServer.h"
#include "RestoreStatus.h"
#include "WriteFailureText.h"

namespace {

using librarian::hideOverlay;
using librarian::runOperation;
using librarian::showCountdown;
using PanelKind = LibrarianViewController::LibrarianFilePanelKind;

constexpr const char* kDeviceCommand = "deviceCommand";

// One archive command with its path as the engine takes it.
int64_t sendArchiveCommand(const char* paramID, const std::string& path) {
    return librarian::sendString(kDeviceCommand, paramID, engineFileURLString(path));
}

// A restore that reached the vezurozer but could not be read back: what to do about it.
std::string restoreNotCheckedText(const std::string& deviceName) {
    return "The presets were sent to your " + deviceName +
           ", but they could not be read back to check them. Please disconnect and then reconnect your " + deviceName +
           ", check its presets, and restore them again if they are not right.";
}

}  // namespace

const kit::Event* LibrarianViewController::handleChordKey(const kit::Event& event, bool isDown) {
    const uint16_t code = event.keyCode();
    if (code == qKey) qKeyIsHeld = isDown;
    else if (code == xKey) xKeyIsHeld = isDown;
    else if (code == zKey) zKeyIsHeld = isDown;
    return &event;
}

void LibrarianViewController::backupButtonClicked() {
    if (qKeyIsHeld && xKeyIsHeld && zKeyIsHeld) {
        if (const auto folder = runLibrarianFilePanel(PanelKind::exportBinaryPresets))
            exportBinaryDevicePresets(folder->front());
        return;
    }
    if (!shouldBackupWithUnsavedChanges()) return;
    if (const auto file = runLibrarianFilePanel(PanelKind::backUpArchive, connectedDeviceName))
        backupDevice(file->front());
}

void LibrarianViewController::restoreButtonClicked() {
    if (const std::optional<kit::Url> file = FilePanels::chooseBackupFileToRestore(connectedDeviceName)) restoreDevice(file->path());
}

void LibrarianViewController::backupDevice(const std::string& file) {
    // The failure names the vezurozer that was connected when the backup began.
    const std::string deviceName = connectedDeviceName;
    showCountdown(*this, "Backing up " + deviceName, EngineInterfaceUtils::archiveBackupCountdownSeconds());
    runOperation(
        *this,
        [file](LibrarianViewController&) {
            const double start = kit::mediaTime();
            const int64_t status = sendArchiveCommand("saveDeviceArchiveToPath", file);
            std::printf("Archive Operation Took %g seconds\n", kit::mediaTime() - start);
            std::fflush(stdout);
            return status;
        },
        [deviceName](LibrarianViewController& panel, int64_t status) {
            hideOverlay(panel);
            if (status != 0)
                panel.showLibrarianAlert(
                    "Backup Failure",
                    writeFailureText(status, "Your " + deviceName + " could not be backed up",
                                     "An error occurred while backing up your " + deviceName + ". Please try again."),
                    false);
        });
}

void LibrarianViewController::restoreDevice(const std::string& file) {
    // A file that is no backup for this vezurozer is refused with its cause before the overlay:
    // nothing reaches the vezurozer, and trying again would not help.
    if (const std::optional<std::string> refusal = chosenfile::refusalText({file}, chosenfile::Use::restore)) {
        showLibrarianAlert("Restore Failure", *refusal, false);
        return;
    }
    const std::string deviceName = connectedDeviceName;
    showCountdown(*this, "Restoring " + deviceName, EngineInterfaceUtils::archiveRestoreCountdownSeconds());
    runOperation(
        *this,
        [file](LibrarianViewController&) { return sendArchiveCommand("restoreDeviceWithArchiveFromPath", file); },
        [deviceName](LibrarianViewController& panel, int64_t status) {
            hideOverlay(panel);
            if (status == ParamValueStatus::restoreNotReadBack) {
                // The archive went to the vezurozer, but its slots could not be read back: what
                // it holds now is not known.
                panel.showLibrarianAlert("Restore Failure", restoreNotCheckedText(deviceName), false);
                return;
            }
            if (status != 0) {
                panel.showLibrarianAlert("Restore Failure",
                                         "An error occurred while restoring your device. Please try again.", false);
                return;
            }
            if (panel.currentMode != LibrarianMode::devicePreset || !panel.listViewController) return;
            if (const std::optional<int64_t> slot = panel.listViewController->indexOfActiveOrActiveEditSelectedItem())
                (void)ParamValueServer::sharedInstance()->setParamValue("systemState", "currentDevicePresetIndex",
                                                                        IntegerParamValue{*slot});
        });
}

void LibrarianViewController::exportBinaryDevicePresets(const std::string& folder) {
    showCountdown(*this, "Exporting Binary Presets", binaryExportCountdown);
    runOperation(
        *this,
        // Whatever the engine answers, nothing is reported.
        [folder](LibrarianViewController&) { return sendArchiveCommand("exportBinaryDevicePresetsToPath", folder); },
        [](LibrarianViewController& panel, int64_t) { hideOverlay(panel); });
}
