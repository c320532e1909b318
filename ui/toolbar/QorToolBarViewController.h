#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AcceptanceDelegate.h"
#include "BlastShieldDelegate.h"
#include "BluetoothMidiWindowController.h"
#include "Button.h"
#include "ContainerUUID.h"
#include "EngineInterfaceUtils.h"
#include "ImageView.h"
#include "Menu.h"
#include "OperationLog.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "PresetManagementDelegate.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "ToolbarPage.h"
#include "ViewController.h"

class AcceptanceViewController;
class QorPresetSelectorViewController;

// The strip across the top of the main window: the current preset's name in an editable field
// (coloured while it has unsaved changes), the connection text, the System window button, the
// embedded preset slot buttons, and the routing of the eleven engine values it registers for.
// The main container makes it from the storyboard "QorToolbar" and knows it as a ToolbarPage.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that raised the value, under the
// registry's lock: they read the engine, store the dirty value (under a small lock), the
// connection and the transmitter flags (atomics), and post every view change to the main queue
// with weakSelf(). The transmitter routing calls the update report or the manual version check on
// that thread. Everything else is main-thread work.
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
    std::shared_ptr<kit::ViewController> factoryPresetLoader;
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
    const std::string continueText = "Continue";
    std::weak_ptr<PresetManagementDelegate> presetManagementDelegate;
    std::shared_ptr<QorPresetSelectorViewController> devicePresetSelector;
    std::shared_ptr<kit::BluetoothMidiWindowController> bluetoothController;
    // Main thread: the name field was edited and the engine has not yet taken the name.
    bool shouldSendPresetNameToEngine = false;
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

    // Operations of the Load/Save menu, the connection icons and MIDI assign mode, and the
    // firmware and transmitter update prompts. Until those screens fill them in, each records its
    // call (operationLog), so the routing here can be seen.
    virtual void updateConnectionIcons(bool connected);
    virtual void startBLEIconPulsing();
    virtual void startUSBIconPulsing();
    virtual void stopMidiButtonPulsing();
    virtual void midiButtonClicked(kit::Object* sender);
    virtual void blueToothButtonPressed(kit::Object* sender);
    virtual void loadSaveButtonClicked(kit::Object* sender);
    virtual void processKeyShortcuts();
    virtual void performPostConnectionChecks();
    virtual void showW40TInformationErrorAlert();
    virtual void showW40TUpdateNotification(bool critical);
    // Any thread.
    virtual bool hasPendingW40TUpdateRecord();
    virtual void sendW40TUpdateReport();
    virtual void performManualW40TVersionCheck();
    virtual void startW40TUpdate();
    virtual void showW40TChargingWarning();
    // The calls recorded by the operations above, in order ("performPostConnectionChecks",
    // "showW40TUpdateNotification(critical: true)", ...). Any thread.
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
    // Answers 0 for each of the eleven pairs (also when it ignores the value), 9 for any other.
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

protected:
    void recordOperation(std::string call);

private:
    // Posts the operation, or the text's display (a text of another type prints a line).
    void post(void (QorToolBarViewController::*operation)());
    void postText(std::optional<StringParamValue> text, void (QorToolBarViewController::*show)(std::string));
    // Main queue.
    void showCriticalW40TUpdateNotification() { showW40TUpdateNotification(true); }
    void refreshConnectionState();
    void handleConnectionChange(bool connected);
    void showPresetName(std::string name);
    void showConnectionStateText(std::string text);
    void closeSystemWindow();
    void dismissFactoryPresetLoader();
    void removeAcceptancePage();
    // Calling thread.
    void routeTransmitterState(const ParamValue& value);
    bool tunerIsActive();
    void installKeyMonitors();
    void removeKeyMonitors();
    void trackKey(std::uint16_t keyCode, bool down);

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
                                           {"systemState", "wirelessTransmitterNeedsUpdate"}};
    std::shared_ptr<SystemWindowController> systemWindowController_;
    std::vector<std::uint64_t> keyMonitors_;
    bool isRegistered_ = false;

    mutable std::mutex dirtyLock_;
    ParamValue dirtyStateValue_ = BoolParamValue{false};
    mutable std::mutex transmitterLock_;
    std::optional<WirelessTransmitterRecord> cachedWirelessAccessoryData_;
    OperationLog operations_;
};
