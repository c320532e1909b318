// The librarian's Backup and Restore buttons and the hidden binary preset export behind Backup.
#include <cstdio>

#include "ConcurrentQueue.h"
#include "EngineFileArgument.h"
#include "EngineInterfaceUtils.h"
#include "Event.h"
#include "FilePanels.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"

namespace {

constexpr int64_t kBluetoothLE = 3;
constexpr int64_t kNoSetDelegate = 7;
constexpr const char* kDeviceCommand = "deviceCommand";

bool overBluetoothLE() { return EngineInterfaceUtils::deviceConnectionTransportType() == kBluetoothLE; }

// One archive command through the registry's set delegate: the engine's status, 7 without one.
int64_t sendDeviceCommand(const char* paramID, const std::string& value) {
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    return setter ? setter->setStringValue(value, kDeviceCommand, paramID, false) : kNoSetDelegate;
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
        if (const std::optional<kit::Url> folder = FilePanels::chooseFolderToExportBinaryPresets())
            exportBinaryDevicePresets(*folder);
        return;
    }
    if (!shouldBackupWithUnsavedChanges()) return;
    if (const std::optional<kit::Url> file = FilePanels::chooseBackupFileToSave(connectedDeviceName))
        backupDevice(*file);
}

void LibrarianViewController::restoreButtonClicked() {
    if (const std::optional<kit::Url> file = FilePanels::chooseBackupFileToRestore()) restoreDevice(*file);
}

void LibrarianViewController::backupDevice(const kit::Url& file) {
    // The failure names the vezurozer that was connected when the backup began.
    const std::string deviceName = connectedDeviceName;
    if (blastShieldDelegate)
        blastShieldDelegate->showCountdownBlastShield("Backing up " + deviceName,
                                                      overBluetoothLE() ? backupCountdownBLE : backupCountdownUSB);
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel, deviceName, path = engineFileURLString(file.path())] {
        const double start = kit::mediaTime();
        const int64_t status = sendDeviceCommand("saveDeviceArchiveToPath", path);
        std::printf("Archive Operation Took %g seconds\n", kit::mediaTime() - start);
        std::fflush(stdout);
        kit::mainQueue().async([weakPanel, deviceName, status] {
            const auto panel = weakPanel.lock();
            if (!panel) return;
            if (panel->blastShieldDelegate) panel->blastShieldDelegate->hideBlastShield();
            if (status != 0)
                panel->showLibrarianAlert("Backup Failure",
                                          "An error occurred while backing up your " + deviceName + ". Please try again.",
                                          false);
        });
    });
}

void LibrarianViewController::restoreDevice(const kit::Url& file) {
    if (blastShieldDelegate)
        blastShieldDelegate->showCountdownBlastShield("Restoring " + connectedDeviceName,
                                                      overBluetoothLE() ? restoreCountdownBLE : restoreCountdownUSB);
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel, path = engineFileURLString(file.path())] {
        const int64_t status = sendDeviceCommand("restoreDeviceWithArchiveFromPath", path);
        kit::mainQueue().async([weakPanel, status] {
            const auto panel = weakPanel.lock();
            if (!panel) return;
            if (panel->blastShieldDelegate) panel->blastShieldDelegate->hideBlastShield();
            if (status != 0) {
                panel->showLibrarianAlert("Restore Failure",
                                          "An error occurred while restoring your device. Please try again.", false);
                return;
            }
            if (panel->currentMode != LibrarianMode::devicePreset || !panel->listViewController) return;
            if (const std::optional<int64_t> slot = panel->listViewController->indexOfActiveOrActiveEditSelectedItem())
                (void)ParamValueServer::sharedInstance()->setParamValue("systemState", "currentDevicePresetIndex",
                                                                        IntegerParamValue{*slot});
        });
    });
}

void LibrarianViewController::exportBinaryDevicePresets(const kit::Url& folder) {
    if (blastShieldDelegate) blastShieldDelegate->showCountdownBlastShield("Exporting Binary Presets", binaryExportCountdown);
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel, path = engineFileURLString(folder.path())] {
        (void)sendDeviceCommand("exportBinaryDevicePresetsToPath", path);
        kit::mainQueue().async([weakPanel] {
            const auto panel = weakPanel.lock();
            if (panel && panel->blastShieldDelegate) panel->blastShieldDelegate->hideBlastShield();
        });
    });
}
