#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AcceptanceDelegate.h"
#include "Alert.h"
#include "BlastShieldDelegate.h"
#include "BluetoothMidiWindowController.h"
#include "Button.h"
#include "ContainerUUID.h"
#include "EngineInterfaceUtils.h"
#include "FilePanelKind.h"
#include "ImageView.h"
#include "Menu.h"
#include "OperationLog.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "PreUpdateBackup.h"
#include "PresetManagementDelegate.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "ToolbarPage.h"
#include "Url.h"
#include "ViewController.h"

namespace kit {
class Timer;
}

namespace zq::dispatch {
class DispatchQueue;
}

class AcceptanceViewController;
class QorFactoryPresetLoader;
class QorPresetSelectorViewController;
class QorSystemViewController;

// The strip across the top of the main window: the current preset's name in an editable field
// (coloured while it has unsaved changes), the connection text and icons, the System window
// button, the embedded preset slot buttons, the Load/Save menu with its Command shortcuts, the
// MIDI assign button and the Bluetooth LE MIDI window, and the routing of the eleven engine
// values it registers for. The main container makes it from the storyboard "QorToolbar" and
// knows it as a ToolbarPage.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that raised the value, under the
// registry's lock: they read the engine, store the dirty value (under a small lock), the
// connection and the transmitter flags (atomics), and post every view change to the main queue
// with weakSelf(). The transmitter routing calls the update report or the manual version check on
// that thread. Slot saves, backups and restores send their engine command from `commandQueue`
// and report on the main queue. Everything else is main-thread work; the pulses restart from
// their posted animation completions, never from inside a call.
class QorToolBarViewController : public kit::ViewController,
                                 public ToolbarPage,
                                 public ParamValueContainerDelegate,
                                 public kit::TextFieldDelegate,
                                 public AcceptanceDelegate {
public:
    QorToolBarViewController();
    explicit QorToolBarViewController(kit::FromInterfaceFile tag);
    ~QorToolBarViewController() override;

    // The first packed flash version that checks the wireless transmitter.
    static constexpr int64_t transmitterCheckMinimumVersion = 0x131006B;
    static constexpr int64_t transmitterCheckMinimumVersionAcoustic = 0x1000066;

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::View> devicePresetSelectorContainer;
    std::weak_ptr<kit::TextField> presetNameTextField;
    std::weak_ptr<kit::Button> loadSaveButton;
    std::weak_ptr<kit::TextField> deviceConnectionStateLabel;
    std::weak_ptr<kit::Button> systemButton;
    std::weak_ptr<kit::Button> midiButton;
    std::weak_ptr<kit::ImageView> connectionIconBLE;
    std::weak_ptr<kit::ImageView> connectionIconUSB;
    std::weak_ptr<kit::Button> bluetoothConnectionsButton;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(QorToolBarViewController&)> viewBuilder;

    std::shared_ptr<AcceptanceViewController> w40TEulaViewController;
    std::shared_ptr<kit::Menu> loadSaveMenu;
    // The factory preset popover last shown.
    std::shared_ptr<QorFactoryPresetLoader> factoryPresetLoader;
    std::weak_ptr<BlastShieldDelegate> blastShieldDelegate;
    std::string uSBIconOnImageName = "IconConnectionUSB_on";
    std::string uSBIconOffImageName = "IconConnectionUSB_off";
    std::string bLEIconOnImageName = "IconConnectionBLE_on";
    std::string bLEIconOffImageName = "IconConnectionBLE_off";
    const std::string unsavedChangesTitle = "Unsaved Changes";
    const std::string unsavedChangesSuppressionText = "Stop warning of unsaved changes";
    const std::string unsavedChangesBackupMessage =
        "The current preset has unsaved changes. These changes will not be included in the backup. Would you like "
        "to continue?";
    const std::string overwriteDevicePresetTitleSingular = "Overwrite Device Preset";
    const std::string librarianItemOverwriteSuppressionMessage = "Stop warning of Qor slot overwrite";
    const std::string cancelText = "Cancel";
    // The connection text while the vezurozer is shut down for its update.
    const std::string shutDownForUpdateText = "Qor amp shut down for its update";
    const std::string continueText = "Continue";
    std::weak_ptr<PresetManagementDelegate> presetManagementDelegate;
    std::shared_ptr<QorPresetSelectorViewController> devicePresetSelector;
    // The Bluetooth LE MIDI pairing window's controller: made with the view, replaced when the
    // window is shown again after it was closed.
    std::shared_ptr<kit::WindowController> bluetoothController;
    // Where slot saves, backups and restores send their engine command (the global queue).
    zq::dispatch::DispatchQueue* commandQueue;
    // Main thread: the name field was edited and the engine has not yet taken the name.
    bool shouldSendPresetNameToEngine = false;
    // Main thread: the name the engine gave last, which Escape puts back.
    std::string engineGivenPresetName;
    // Main thread: "device" while none is connected.
    std::string connectedDeviceName = "device";
    std::atomic<bool> deviceIsConnected{false};
    // Read once at creation: the last connected vezurozer is the acoustic model.
    const bool isConnectedToQorAcoustic;
    bool bLEIconIsPulsing = false;
    bool uSBIconIsPulsing = false;
    bool midiButtonIsPulsing = false;
    // Main thread: the keys the shortcuts watch, held down and not yet consumed.
    bool bKeyIsHeld = false, pKeyIsHeld = false, oKeyIsHeld = false, rKeyIsHeld = false, sKeyIsHeld = false;
    bool oneKeyIsHeld = false, twoKeyIsHeld = false, threeKeyIsHeld = false, fourKeyIsHeld = false,
         fiveKeyIsHeld = false;
    bool cmdModifierIsHeld = false;

    // The update prompts' flags: set by the prompts, read and cleared by the connection handling.
    std::atomic<bool> didPerformNonCriticalUpdate{false};
    std::atomic<bool> shouldPromptForNonCriticalUpdate{false};
    std::atomic<bool> shouldPromptForW40TRescueUpdate{false};
    std::atomic<bool> postDeviceConnectionProcessingCompleted{false};
    std::atomic<bool> canShowW40TUpdateNotification{true};
    std::atomic<bool> canTransmitW40DataToServer{true};
    std::atomic<bool> didPerformManualW40TVersionCheck{false};
    std::atomic<bool> didTransmitUpdateInfoForLatestW40TUpdate{false};
    std::optional<WirelessTransmitterRecord> cachedWirelessAccessoryData() const;
    void setCachedWirelessAccessoryData(std::optional<WirelessTransmitterRecord> data);

    // The value last received for "currentPresetDirtyState", whatever its type. Any thread.
    ParamValue dirtyStateValue() const;
    // True only when the dirty value is the Bool true; another type prints a line. Any thread.
    bool currentPresetIsDirty() const;

    // ToolbarPage
    void setBlastShieldDelegate(std::weak_ptr<BlastShieldDelegate> delegate) override;
    void setPresetManagementDelegate(std::weak_ptr<PresetManagementDelegate> delegate) override;
    std::shared_ptr<SystemWindowController> systemWindowController() const override { return systemWindowController_; }
    // Sends the edited name as "meta"/"currentPresetName"; a refused name stays pending.
    void sendPresetNameToEngine() override;
    // Unregisters the toolbar, its slot buttons and its System panel, closes the System window and
    // removes the key monitors: a replaced toolbar goes quiet.
    void unregisterFromParamValueServer() override;

    // Actions.
    void systemButtonClicked(kit::Object* sender);
    void tapButtonClicked(kit::Object* sender) { (void)sender; }
    void showSystemWindow();
    void closeTransientWindows();
    void updateConnectedDeviceName();
    // Main queue: the name field's colour for the dirty state and the model.
    void updateDirtyStateDisplay();
    // A modal alert "Success" with the message and "OK".
    void showSuccessAlert(const std::string& message);

    // ---- the Load/Save menu, its shortcuts and operations ----
    void loadSaveButtonClicked(kit::Object* sender);
    // Builds the menu afresh (the slot, backup and restore items only while a device is
    // connected; the force-update items while Option is held) and pops it up at the current
    // event in the button; the items reach the toolbar through the responder chain.
    void showLoadSaveMenu(kit::Object* sender);
    void saveToDiskMenuItemClicked();
    void loadPresetMenuItemClicked();
    void loadFactoryPresetMenuItemClicked() { showFactoryPresetLoader(); }
    void backupMenuItemClicked();
    void restoreMenuItemClicked();
    // Runs the shortcut the held keys and Command ask for, then forgets the keys; nothing while
    // the tuner is on.
    void processKeyShortcuts();
    // After the unsaved-changes question: the factory preset grid of the model as a transient
    // popover on the Load/Save button's left.
    void showFactoryPresetLoader();
    // Index 0 to 4, after the overwrite question.
    void saveCurrentPresetToDeviceSlot(int64_t index);
    void backUpDevice(const kit::Url& url);
    void restoreDevice(const kit::Url& url);
    bool confirmDiscardUnsavedChanges();
    bool confirmBackupWithUnsavedChanges();
    bool confirmDevicePresetOverwrite(int64_t index);
    // Runs the kind's panel; none when cancelled, or when a kind that names its file gets no
    // name. The import kinds answer their panel's list as it stands.
    static std::optional<std::vector<kit::Url>> chooseFileURLs(FilePanelKind kind,
                                                              const std::optional<std::string>& defaultName);

    // ---- connection icons, MIDI assign mode and the Bluetooth LE MIDI window ----
    void updateConnectionIcons(bool connected);
    void startBLEIconPulsing();
    void startUSBIconPulsing();
    // One pulse cycle each: alpha 1.0, down to 0.4 and back; a further cycle follows from the
    // posted completion while the pulse's flag is set.
    void pulseBLEIcon();
    void pulseUSBIcon();
    void pulseMidiButton();
    void stopMidiButtonPulsing();
    // Assign mode is on: the button lit and pulsing, the menu item ticked.
    void showMidiAssignModeOn();
    void midiButtonClicked(kit::Object* sender);
    void midiAssignModeMenuItemClicked();
    void toggleMidiAssignMode();
    void blueToothButtonPressed(kit::Object* sender);
    void bTLEMIDIDeviceMenuItemClicked() { showBluetoothMIDIWindow(); }
    void showBluetoothMIDIWindow();

    // ---- the vezurozer update prompt, the pre-update backup's offer and the force updates ----
    const std::string restorePresetsTitle = "Preset Restore";
    const std::string restorePresetsMessage =
        "Qor Dozore has an automatic preset backup that was recently created from a Qor amp. Would you like to "
        "restore those presets to the connected Qor amp, or delete the preset backup?";
    // Main queue, at every refresh that finds the vezurozer connected: on the first pass of a
    // connection the restore offer, then the version check (over Bluetooth LE only the USB
    // instruction); the transmitter check whenever the vezurozer is not prompted.
    virtual void performPostConnectionChecks();
    // The kept backups of the connected vezurozer's model (by their recorded device ID), newest
    // first, one question each: "Restore Presets" restores it (and ends the offer), "Delete
    // Backup" removes it and asks of the next, "Cancel" (also the close box, Escape and a quit)
    // keeps them all for the next connection. `then` runs when the offer is over (after the
    // restore's report when one ran), unless the vezurozer went away meanwhile or the
    // application is quitting.
    void offerPreUpdateBackupRestore(std::function<void()> then = {});
    // Restores from `commandQueue` with the restore countdown; "Restore Success" removes that
    // backup, "Restore Failure" keeps it.
    void restorePreUpdateBackup(const PreUpdateBackup::Backup& backup, std::function<void()> then = {});
    void showAmpUpdateAvailableAlert();
    void handleAmpUpdateAnswer(bool startUpdate);
    // A modal alert with a title, a text and "OK".
    void showInfoAlert(const std::string& title, const std::string& message,
                       kit::AlertStyle style = kit::AlertStyle::warning);
    // The force-update items: the bundled image sent at once from `commandQueue` (nothing when
    // it is missing), or the System panel's normal start.
    void rescueQorAmp();
    void rescueQorAcousticAmp();
    void rescueAmpNormalMode();
    // "deviceCommand" with the path as it stands; nothing without a set delegate. Any thread.
    void sendDeviceCommand(const std::string& paramID, const std::string& path);

    // ---- the wireless transmitter ----
    // The identity and versions that a report compares with the transmitter found afterwards.
    struct W40TUpdateRecord {
        std::string receiverUniqueID;
        std::string transmitterUniqueID;
        std::string transmitterMidiID;
        std::string preUpdateVersion;
        std::string installDate;
    };
    // Automatic restarts of the device communication (after a manual check or a report) allowed
    // in one transmitter episode (until the engine reports 0 other than right after a restart of
    // ours); more print a line and restart nothing, and a due transmitter is then prompted at
    // once instead of at the reconnection.
    static constexpr int maximumAutomaticRestarts = 3;
    // The one-shot timer that allows prompts again 1.0 s after one closed (main thread).
    std::shared_ptr<kit::Timer> enableW40TNotificationTimer;
    // The clock of the install date (tests fix it). Any thread.
    std::function<std::time_t()> installClock = [] { return std::time(nullptr); };
    // Each transmitter operation records its call in `operationLog` as well.
    // Main thread: after the vezurozer's own check, above the vezurozer's gate version.
    virtual void checkWirelessTransmitter();
    // At most one prompt a second: over Bluetooth LE the USB instruction, else the critical or
    // the non-critical prompt.
    virtual void showW40TUpdateNotification(bool critical);
    void enableW40TUpdateNotifications();
    void showCriticalW40TUpdateAlert();
    void handleW40TUpdateAlertAnswer(long response);
    virtual void showW40TChargingWarning();
    void showNonCriticalFirmwareUpdateAlertForW40T();
    virtual void showW40TInformationErrorAlert();
    void showW40TModelChoice();
    void handleW40TModelChoice(long response);
    // Once per episode, never over Bluetooth LE: reads the transmitter on `commandQueue`, flags the
    // prompt the next connection shows and restarts the device communication.
    virtual void performManualW40TVersionCheck();
    void readW40TVersionAndFlagUpdate();
    // On `commandQueue`: records an update of an old transmitter, then the System panel's update.
    virtual void startW40TUpdate();
    void recordW40TUpdateAndStart();
    void startW40TUpdateInSystemPanel(bool isW40TII);
    // Any thread.
    virtual bool hasPendingW40TUpdateRecord();
    virtual void sendW40TUpdateReport();
    void transmitW40TUpdateReport(const W40TUpdateRecord& record);
    void showTransmissionFailedAlert(const std::string& message);
    void rescueW40Transmitter();
    void rescueW40IITransmitter();
    void rescueW40TransmitterNormalMode() { showSystemWindow(); }
    void rescueW40IITransmitterNormalMode() { showSystemWindow(); }
    // The force-update items' actions ("rescueQorAmp", "rescueAmpNormalMode", ...): recorded,
    // then run.
    virtual void performForceUpdate(std::string_view action);
    // The calls recorded by the operations above, in order ("performPostConnectionChecks",
    // "checkWirelessTransmitter", "showW40TUpdateNotification(critical: true)", ...). Any thread.
    std::vector<std::string> operationLog() const;
    void clearOperationLog();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    void mouseDown(const kit::Event& event) override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // kit::TextFieldDelegate
    void controlTextDidBeginEditing(kit::TextField& field) override;
    void controlTextDidEndEditing(kit::TextField& field) override;
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;

    // AcceptanceDelegate (the transmitter agreement page)
    void didAccept() override;
    void didDecline() override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    // Answers 0 for each of the twelve pairs (also when it ignores the value), 9 for any other.
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

protected:
    void recordOperation(std::string call);
    // A fresh pairing window controller (a test may give one without a window).
    virtual std::shared_ptr<kit::WindowController> makeBluetoothController();

private:
    // The action of the application's "MIDI Assign Mode" menu item, which reaches the toolbar up
    // the main window's responder chain.
    static constexpr const char* midiAssignModeMenuAction = "midiAssignModeMenuItemClicked";
    // Ticks the main menu's "MIDI Assign Mode" item, or takes its tick away.
    void tickMidiAssignModeMenuItem(bool on);
    // Posts the operation, or the text's display (a text of another type prints a line).
    void post(void (QorToolBarViewController::*operation)());
    void postText(std::optional<StringParamValue> text, void (QorToolBarViewController::*show)(std::string));
    void postConnectionText(std::optional<StringParamValue> text, bool connected);
    // Main queue.
    void showCriticalW40TUpdateNotification() { showW40TUpdateNotification(true); }
    void refreshConnectionState();
    void handleConnectionChange(bool connected);
    void showPresetName(std::string name);
    // Escape in the name field: the edit ends, nothing is sent, and the name the engine gave last
    // is shown again.
    void cancelPresetNameEdit(kit::TextField& field);
    void showConnectionStateText(std::string text);
    // The engine's connection text, and whether the vezurozer was connected as it came.
    void engineConnectionTextArrived(std::string text, bool connected);
    // The label from one state: the engine's last text, or the shut-down for an update while the
    // System panel's update stage (or, without a panel, the engine's report) says so and no
    // connection came since. The panel's stage changes call it in the same task.
    void refreshConnectionLabel();
    void updateStageDidChange();
    void closeSystemWindow();
    void dismissFactoryPresetLoader();
    void removeAcceptancePage();
    // Calling thread.
    void routeTransmitterState(const ParamValue& value);
    bool tunerIsActive();
    void installKeyMonitors();
    void removeKeyMonitors();
    void trackKey(std::uint16_t keyCode, bool down);
    void clearKeyFlags();
    void makeToolbarFirstResponder();
    // The slot save's, backup's and restore's reports (main queue).
    void reportPresetSaveResult(int64_t status, const std::string& failureText);
    void reportBackupResult(int64_t status, const std::string& deviceName);
    void reportRestoreResult(int64_t status, int64_t previousSlot);
    void reportPreUpdateRestoreResult(int64_t status, const PreUpdateBackup::Backup& backup);
    void offerPreUpdateBackups(std::vector<PreUpdateBackup::Backup> backups, std::size_t next,
                               std::function<void()> then);
    // The offer's text: the one backup's as it always was; with several, their dates newest
    // first and which one the question is about.
    std::string preUpdateBackupOfferText(const std::vector<PreUpdateBackup::Backup>& backups, std::size_t offered) const;
    // The version check of the first pass, after the restore offer.
    void checkAmpFirmwareVersion();
    void rescueAmp(bool acoustic);
    // The System window's panel, when the window was made and holds one.
    std::shared_ptr<QorSystemViewController> systemPanel() const;
    // The transmitter's parts.
    bool transmitterCheckApplies();
    bool restartDeviceCommunicationAutomatically();
    // Each need the engine pushes (past the gate): a 0 that no restart of ours caused starts a
    // new episode with its own restarts.
    void transmitterEpisodeReported(int64_t need);
    void reportW40TUpdate(const W40TUpdateRecord& record);
    void postTransmissionFailedAlert(std::string message);
    void showW40TAgreement();
    void rescueTransmitter(bool isW40TII);
    static kit::Url transmitterCautionPageURL();
    // Sends the archive command with the file from `commandQueue`, prints the time it took
    // after `tookLabel`, and hands the status to `report` on the main queue.
    void runArchiveCommand(const std::string& paramID, const kit::Url& url, const std::string& tookLabel,
                           std::function<void(QorToolBarViewController&, int64_t)> report);

    enum class Pulse { bLEIcon, uSBIcon, midiButton };
    void startPulse(Pulse pulse);
    void finishPulseHalf(Pulse pulse, std::uint64_t cycle);
    void finishPulseCycle(Pulse pulse, std::uint64_t cycle);
    std::shared_ptr<kit::View> pulseView(Pulse pulse) const;
    bool& pulseFlag(Pulse pulse);

    std::weak_ptr<ParamValueServer> paramValueServer_ = ParamValueServer::sharedInstance();
    const std::string uuid_ = makeContainerUUID();
    const std::vector<ParamDef> paramDefs_{{"meta", "currentPresetName"},
                                           {"systemState", "engineInterfaceConnectedToDevice"},
                                           {"systemState", "currentPresetDirtyState"},
                                           {"systemState", "presetDidChange"},
                                           {"systemState", "deviceConnectionStateText"},
                                           {"systemState", "firmwareUpdateStarted"},
                                           {"appSideExclusive", "midiAssignModeAvailable"},
                                           {"appSideExclusive", "midiAssignModeActive"},
                                           {"systemState", "deviceSyncStarted"},
                                           {"systemState", "tunerModeActiveState"},
                                           {"systemState", "wirelessTransmitterNeedsUpdate"},
                                           {"systemState", "preUpdateDeviceDisconnectCompleted"}};
    std::shared_ptr<SystemWindowController> systemWindowController_;
    // Main thread: the engine's last connection text and whether the vezurozer was connected as
    // it came; without a System panel, the shut-down for an update the engine reported since.
    std::optional<std::string> engineConnectionText_;
    bool engineTextWhileConnected_ = true;
    bool shutDownWithoutPanel_ = false;
    std::vector<std::uint64_t> keyMonitors_;
    // The running cycle of each pulse; a completion of an older one does nothing, so a restart
    // never leaves two cycles chasing each other.
    std::uint64_t pulseCycles_[3] = {0, 0, 0};
    bool isRegistered_ = false;

    mutable std::mutex dirtyLock_;
    ParamValue dirtyStateValue_ = BoolParamValue{false};
    std::atomic<int> automaticRestarts_{0};
    std::atomic<bool> restartAwaitingNeed_{false};
    mutable std::mutex transmitterLock_;
    std::optional<WirelessTransmitterRecord> cachedWirelessAccessoryData_;
    OperationLog operations_;
};
