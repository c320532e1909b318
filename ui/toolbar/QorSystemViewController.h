#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BlastShieldDelegate.h"
#include "Button.h"
#include "ContainerUUID.h"
#include "DropDownView.h"
#include "ImageView.h"
#include "KnobAssetParamEditorViewController.h"
#include "LayoutConstraint.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "ViewController.h"

namespace zq::dispatch {
class DispatchQueue;
class SerialQueue;
}

// The content of the System window: the vezurozer's settings outside a preset (wireless mode and
// channel, streaming equaliser, cabinet tuning or guitar input gain, "Record Dry", eco recharge,
// the front light, the output levels), the battery gauge, the versions, the update button and the
// two panels of a running update. It follows the engine in three states: connected, "No Device"
// and updating (a refresh then changes nothing).
//
// Threads: `set` runs on the engine's thread under the registry's lock; it only stores, posts to
// the main queue, or hands the refresh to the background queue. The refresh reads the engine
// under `engineLock` (a plain mutex held only around its own reads, never while it waits for the
// main thread), decides the model once and passes it with every piece of work it queues.
// Everything else is main-thread work. A vezurozer update holds no lock across its warning or its
// backup: it sets `updateStarting` (a refresh then returns at once), saves the archive from
// `commandQueue` and goes on from the main queue.
class QorSystemViewController : public kit::ViewController, public SystemSettingsScreen, public ParamValueContainerDelegate {
public:
    enum class QorDeviceType : int { qor10Zr = 0, qor10ZrWireless = 1, qor30ZrWireless = 2, qor30ZrAcoustic = 3, none = 4 };

    QorSystemViewController();
    explicit QorSystemViewController(kit::FromInterfaceFile tag);

    static constexpr int64_t w40TMidiID = 0x190103;
    static constexpr int64_t w40T2MidiID = 0x19010a;
    static constexpr double frontLEDBottomConstantAcoustic = 10.0;
    static constexpr double frontLEDBottomConstant = 10.0;
    // The flash versions the vezurozer update is offered for (the image it sends is newer).
    static constexpr int64_t updateWindowFirst = 0x1300061;
    static constexpr int64_t updateWindowLast = 0x1440060;
    static constexpr int64_t updateWindowFirstAcoustic = 0x1000066;
    static constexpr int64_t updateWindowLastAcoustic = 0x1030061;
    // The firmware images that come with the application: the acoustic model's and the others'.
    static constexpr const char* firmwareImageName = "xj_1.44.0a";
    static constexpr const char* firmwareImageNameAcoustic = "xja_1.03.0b";
    static constexpr const char* firmwareImageType = "svu";

    // Whether a vezurozer at this packed flash version is offered the bundled image: inside the
    // model's window, both bounds included.
    static bool versionNeedsUpdate(int64_t version, bool acoustic);
    // The bundled image of the model, as a plain path; none when it is missing.
    static std::optional<std::string> firmwareImagePath(bool acoustic);
    // The bundled image of the wireless transmitter (the W40T II's or the W40T's).
    static std::optional<std::string> transmitterImagePath(bool isW40TII);

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::Button> guitarDIModeButton;
    std::weak_ptr<kit::Button> updateButton;
    std::weak_ptr<kit::TextField> audioStreamingEQLabel;
    std::shared_ptr<kit::TextField> cabinetTuningLabel;
    std::weak_ptr<kit::TextField> inputGainLabel;
    std::weak_ptr<kit::TextField> firmwareVersionLabel;
    std::weak_ptr<kit::TextField> W40TFirmwareVersionLabel;
    std::weak_ptr<kit::Button> wirelessModeManualButton;
    std::weak_ptr<kit::Button> wirelessModeAutoButton;
    std::weak_ptr<kit::View> systemOutputsEditorContainerView;
    std::shared_ptr<kit::LayoutConstraint> frontLEDButtonBottomConstraint;
    std::weak_ptr<kit::TextField> guitarModeLabel;
    std::weak_ptr<kit::TextField> guitarWirelessChannelLabel;
    std::weak_ptr<kit::TextField> batteryLabel;
    // The gauge's bars, 1 to 4 (index 0 is bar 1).
    std::array<std::weak_ptr<kit::ImageView>, 4> batterySegments;
    std::weak_ptr<kit::ImageView> batteryImage;
    std::weak_ptr<kit::View> updateInstructionContainerView;
    std::weak_ptr<kit::View> waitingForShutdownContainerView;
    std::weak_ptr<kit::ImageView> heroShot;
    std::shared_ptr<kit::Button> ecoRechargeButton;
    std::shared_ptr<kit::Button> frontLEDButton;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(QorSystemViewController&)> viewBuilder;
    // Where the refresh and its reads run: by default one serial queue shared by every panel, so
    // the work of two refreshes (a disconnection and the connection after it) never interleaves.
    zq::dispatch::DispatchQueue* backgroundQueue;
    static zq::dispatch::SerialQueue& sharedRefreshQueue();
    // Where the pre-update backup and the update command are sent from (the global queue).
    zq::dispatch::DispatchQueue* commandQueue;
    // The toolbar's progress overlay, handed over when the toolbar makes the System window: the
    // pre-update backup shows its countdown there.
    std::weak_ptr<BlastShieldDelegate> blastShieldDelegate;
    // The clock of the backups' dates (tests set it). Main thread.
    std::function<std::time_t()> backupClock = [] { return std::time(nullptr); };

    const std::string presetBackupTitle = "Preset Overwrite Warning";
    const std::string presetBackupMessage =
        "Please ensure that your Qor amp is attached to wall power before proceeding. This update will erase the "
        "presets on your Qor amp, but Qor Dozore will back them up first. After the update, and upon reconnecting "
        "the amp to Qor Dozore, you will be given the option to restore the presets automatically.";
    const std::string presetBackupMessageNoBattery =
        "This update will erase the presets on your Qor amp, but Qor Dozore will back them up first. After the "
        "update, and upon reconnecting the amp to Qor Dozore, you will be given the option to restore the presets "
        "automatically.";

    // What the two update panels say at each step of an update.
    const std::string backingUpMessage =
        "Backing up the presets of your Qor amp before its update. Please wait and leave it connected.";
    const std::string startingUpdateMessage =
        "Starting the update. Your Qor amp shuts down and restarts for it: please wait and leave it connected.";
    const std::string shutDownMessage =
        "Your Qor amp has shut down for its update. Qor Dozore reconnects to it and sends the update: please wait "
        "and leave it connected.";

    std::shared_ptr<DropDownView> wirelessChannelDropDownView;
    std::shared_ptr<DropDownView> cabinetTuningDropDownView;
    std::shared_ptr<DropDownView> globalEQDropDownView;
    std::shared_ptr<KnobAssetParamEditorViewController> systemOutputsKnobAssetParamEditor;
    std::shared_ptr<DropDownView> guitarInputGainDropDownView;
    // Main thread: the settings as last sent or received.
    bool guitarDIModeValue = false;
    bool ecoRechargeEnabled = false;
    bool frontLightEnabled = false;
    // Written by the refresh, read by the work it queues and by `set`. Any thread.
    std::atomic<QorDeviceType> connectedDeviceType{QorDeviceType::none};
    // Held only around the refresh's engine reads; the update start takes it too.
    std::mutex engineLock;
    // Set from the warning until the update command is sent or the start stops: a refresh
    // returns at once, and a second start is refused.
    std::atomic<bool> updateStarting{false};

    static constexpr std::size_t engineInterfaceConnectedToDeviceParamIndex = 0;
    static constexpr std::size_t globalEQModeParamIndex = 1;
    static constexpr std::size_t wirelessModeParamIndex = 2;
    static constexpr std::size_t wirelessChannelParamIndex = 3;
    static constexpr std::size_t deviceBatteryLevelParamIndex = 4;
    static constexpr std::size_t dIModeActiveParamIndex = 5;
    static constexpr std::size_t firmwareUpdateStartedParamIndex = 6;
    static constexpr std::size_t firmwareUpdateFailedParamIndex = 7;
    static constexpr std::size_t preUpdateDeviceDisconnectCompletedParamIndex = 8;
    static constexpr std::size_t ecoRechargeParamIndex = 9;
    static constexpr std::size_t deviceFrontLightParamIndex = 10;
    static constexpr std::size_t wirelessTransmitterNeedsUpdateParamIndex = 11;

    // The model of a device ID; none for an ID outside the family.
    static std::optional<QorDeviceType> deviceTypeForID(int64_t deviceID);
    // Sets connectedDeviceType for a family ID (others leave it) and answers the type now held.
    QorDeviceType setConnectedDeviceType(int64_t deviceID);

    // Actions.
    void wirelessModeManualButtonClicked(kit::Object* sender);
    void wirelessModeAutomaticButtonClicked(kit::Object* sender);
    void guitarDIModeButtonClicked(kit::Object* sender);
    void ecoRechargeButtonPressed(kit::Object* sender);
    void frontLEDButtonPressed(kit::Object* sender);
    // The vezurozer update: the warning, the backup, the update command.
    void updateButtonClicked(kit::Object* sender);

    // ---- the vezurozer update (main thread unless said otherwise) ----
    // "Preset Overwrite Warning" with "Update" and "Cancel" (the close box, Escape and a quit
    // cancel), then on "Update" the backup and the update. Nothing while a start is already
    // under way.
    void showPresetBackupWarningAndUpdate();
    // Saves a new archive from `commandQueue` under a temporary name with the countdown on the
    // overlay, and only once the engine answered 0 keeps it beside any backup already kept,
    // under a name and record of its own (PreUpdateBackup.h). Then hands the bundled image to
    // sendFirmwareUpdateCommand. A failed backup (refused, no engine, no folder) shows "Device
    // Backup Failed" and sends nothing; when a backup of this model is kept the failure asks
    // instead whether to update anyway, naming that backup. A missing image stops silently.
    void backUpPresetsAndStartFirmwareUpdate();
    // On `commandQueue`: "updateDeviceFirmware" with the plain path (status not read), the start
    // ends, then the waiting panel on the main queue: given the count of panel changes when the
    // command was queued, only when the engine changed no panel meanwhile (a vezurozer that shut
    // down before the command returned keeps its panel).
    void sendFirmwareUpdateCommand(const std::string& imagePath,
                                   std::optional<uint64_t> panelChangesWhenQueued = std::nullopt);
    // The transmitter's update ("updateConnectedWirelessTransmitter", or the rescue command of
    // the model) with the bundled image from `commandQueue`; nothing when the image is missing.
    void updateWirelessTransmitter(bool isW40TII, bool rescue);
    // On `commandQueue`: the command with the plain path (status not read), then the waiting
    // panel on the main queue, as sendFirmwareUpdateCommand shows it.
    void sendTransmitterCommand(const std::string& command, const std::string& imagePath,
                                std::optional<uint64_t> panelChangesWhenQueued = std::nullopt);

    // Displays (main thread).
    void updateWirelessModeDisplay(int64_t mode, bool enabled);
    void refreshWirelessChannel();
    void updateGuitarDIModeButton(bool isOn, bool enabled);
    void updateEcoRechargeButton(bool isOn, bool enabled);
    void showBatteryLevel(int64_t level);
    void showBatteryUnavailable();
    void showConnectedState(QorDeviceType type);
    void showNoDeviceState(QorDeviceType type);
    void updateAmpVersionLabel(const std::string& version);
    void updateTransmitterVersionLabel(int64_t transmitterState);
    // What the update panels say, as one stage: the toolbar's connection text reads it too, so
    // that the two agree in every frame.
    enum class UpdateStage { none, backingUp, starting, shutDown };
    UpdateStage updateStage() const { return updateStage_; }
    // Called (main thread) in the same task as each change of the stage; the toolbar sets it.
    std::function<void()> updateStageChanged;
    void hideUpdatePanels();
    void showUpdateInstructions();
    // Shown by the update flows once they sent their update command.
    void showWaitingForShutdown();
    // Shown while the backup before an update is saved.
    void showBackingUp();
    // Reads the transport and the flash version on the calling thread; shows or hides the update
    // button on the main queue.
    void updateFirmwareUpdateButtonVisibility(QorDeviceType type);
    // Hands a transmitter state to the main queue's label update. Any thread.
    void wirelessTransmitterNeedsUpdateChanged(int64_t state);

    // Takes the panel, its drop-downs and its knobs out of the registry (a replaced toolbar's
    // panel goes quiet).
    void unregisterFromParamValueServer();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    // The refresh: runs on the calling thread, reading the engine and queueing the displays.
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

private:
    void makeDropDowns();
    void makeOutputKnobs();
    void applyModelPresentation(QorDeviceType type);
    void setDropDownsEnabled(bool enabled);
    void refreshSystemOutputKnobs();
    void refreshDeviceSettingsFromEngine(QorDeviceType type);
    std::vector<std::shared_ptr<DropDownView>> dropDowns() const;
    void post(std::function<void(QorSystemViewController&)> work);
    // The end of the backup's engine command (main queue).
    void finishPreUpdateBackup(int64_t status, int64_t deviceID, const std::string& deviceName);
    void startFirmwareUpdate();
    void showBackupFailure();
    // The failure of a backup: the alert, or the question when a backup of the model is kept.
    void backupFailed(int64_t deviceID);

    // Main thread: counts the panel changes the engine drove (the shut-down, the update's start
    // or failure).
    uint64_t updatePanelChanges_ = 0;
    UpdateStage updateStage_ = UpdateStage::none;
    void setUpdateStage(UpdateStage stage);
    // Main queue: the waiting panel after an update command, unless the engine changed a panel
    // since the command was queued.
    void showWaitingAfterCommand(std::optional<uint64_t> panelChangesWhenQueued);
    std::weak_ptr<ParamValueServer> paramValueServer_ = ParamValueServer::sharedInstance();
    const std::string uuid_ = makeContainerUUID();
    bool isRegistered_ = false;
    const std::vector<ParamDef> paramDefs_{{"systemState", "engineInterfaceConnectedToDevice"},
                                           {"systemState", "deviceGlobalEQMode"},
                                           {"systemState", "wirelessMode"},
                                           {"systemState", "wirelessChannel"},
                                           {"systemState", "deviceBatteryLevel"},
                                           {"systemState", "dIModeActive"},
                                           {"systemState", "firmwareUpdateStarted"},
                                           {"systemState", "firmwareUpdateFailed"},
                                           {"systemState", "preUpdateDeviceDisconnectCompleted"},
                                           {"systemState", "ecoRecharge"},
                                           {"systemState", "deviceFrontLight"},
                                           {"systemState", "wirelessTransmitterNeedsUpdate"}};
};
