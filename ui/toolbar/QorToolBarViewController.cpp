/*
 * Runs the toolbar strip: the preset name field, the connection label and icons, the menus, the
 * System window, the held-key shortcuts and the prompts for a transmitter update. Engine changes
 * enter through `set`, and full refreshes through `updateValuesFromEngine`; both read on the
 * calling thread and queue the display work to the main queue behind a weak reference. User input
 * goes the other way, through `performAction` and the text field callbacks, and a typed name
 * reaches the engine only while `shouldSendPresetNameToEngine` is set. The connection label is
 * worked out from two sources, the engine's last text and the System panel's update stage. The
 * view has to load before values arrive, because `viewDidLoad` registers the container as its last
 * step.
 */
#include "QorToolBarViewController.h"

#include <cstdio>
#include <utility>

#include "AcceptanceViewController.h"
#include "Alert.h"
#include "Application.h"
#include "AutoLayoutUtils.h"
#include "ConcurrentQueue.h"
#include "DeviceStateNotifier.h"
#include "EngineReads.h"
#include "FieldEditor.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "PresetNameFormatter.h"
#include "QorFactoryPresetLoader.h"
#include "QorPresetSelectorViewController.h"
#include "QorSystemViewController.h"
#include "Storyboard.h"
#include "Window.h"

namespace {

// Flushes after each line, so a message is not left in the buffer when output goes to a pipe or a
// file.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Shared by the two posting helpers, which print it on the main queue when the value they carry is
// absent.
constexpr const char* kStringTypeLine = "!!!QorToolbar.updateValuesFromEngine: received value type is not expected type String!!!";
constexpr const char* kNonCriticalUpdateDoneMessage =
    "Your Skylo W40 Transmitter was successfully updated. It is now safe to unplug your Skylo W40 Transmitter from "
    "your Qor amp.";
constexpr const char* kChargingWarningText =
    "Please ensure that your Qor amp is attached to wall power before proceeding. Do not unplug your Skylo W40 "
    "Transmitter until Qor Dozore reports that it is safe to do so.";
constexpr double kSystemWindowWidth = 763;
constexpr double kSystemWindowHeight = 154;
// Set on the name field in `viewDidLoad` and compared in the editing callbacks, so that beginning
// an edit or pressing Escape acts on that field alone.
constexpr int kNameFieldTag = 0;
// Command and no other device-independent modifier.
constexpr kit::ModifierFlags kCommandOnly = kit::EventModifierFlags::command;


// False for a null registry as well as for one without a get delegate, so callers need no null
// check of their own.
bool hasGetDelegate(const std::shared_ptr<ParamValueServer>& registry) {
    return registry && registry->paramValueGetDelegate();
}

}  // namespace

// The model flag is taken from the last connected device at construction, because `viewDidLoad`
// already picks its icon names by it, possibly before a device is connected.
QorToolBarViewController::QorToolBarViewController()
    : commandQueue(&zq::dispatch::ConcurrentQueue::global()),
      isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic(ParamValueServer::sharedInstance())) {}

QorToolBarViewController::QorToolBarViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      commandQueue(&zq::dispatch::ConcurrentQueue::global()),
      isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic(ParamValueServer::sharedInstance())) {}

// The monitors sit in the shared application object, which outlives this controller, so their
// tokens are given back here. After `unregisterFromParamValueServer` the list is already empty and
// this does nothing.
QorToolBarViewController::~QorToolBarViewController() { removeKeyMonitors(); }

// ---- fields read on other threads ----

ParamValue QorToolBarViewController::dirtyStateValue() const {
    // Returns a copy made under the lock, so the caller can examine it without holding the lock
    // while `set` or a refresh replaces the value.
    std::lock_guard lock(dirtyLock_);
    return dirtyStateValue_;
}

// `set` stores whatever type the engine sent, so the type is checked here at the point of use. A
// value that is not a Bool is reported and counts as not dirty.
bool QorToolBarViewController::currentPresetIsDirty() const {
    const ParamValue value = dirtyStateValue();
    if (const auto* flag = std::get_if<BoolParamValue>(&value)) return flag->value;
    report("!!!QorToolbar.currentPresetIsDirty: self.dirtyStateValue type is not expected type Bool!!!");
    return false;
}

// Hands out a copy under the lock; an empty optional means that no record is cached, as after
// transmitter state 0.
std::optional<WirelessTransmitterRecord> QorToolBarViewController::cachedWirelessAccessoryData() const {
    std::lock_guard lock(transmitterLock_);
    return cachedWirelessAccessoryData_;
}

void QorToolBarViewController::setCachedWirelessAccessoryData(std::optional<WirelessTransmitterRecord> data) {
    std::lock_guard lock(transmitterLock_);
    cachedWirelessAccessoryData_ = std::move(data);
}

// ---- ToolbarPage ----

void QorToolBarViewController::setBlastShieldDelegate(std::weak_ptr<BlastShieldDelegate> delegate) {
    blastShieldDelegate = std::move(delegate);
    // Covers a panel that already exists. One made later receives the stored delegate in
    // `showSystemWindow`, so the order of the two calls does not matter.
    if (const auto panel = systemPanel()) panel->blastShieldDelegate = blastShieldDelegate;
}

void QorToolBarViewController::setPresetManagementDelegate(std::weak_ptr<PresetManagementDelegate> delegate) {
    presetManagementDelegate = std::move(delegate);
}

// Sends the typed name at most once per edit. Several paths call this for the same edit (end of
// editing, Return, a click on the strip), and the flag makes the calls after a successful one do
// nothing.
void QorToolBarViewController::sendPresetNameToEngine() {
    if (!shouldSendPresetNameToEngine) return;
    const auto field = presetNameTextField.lock();
    const auto registry = paramValueServer_.lock();
    const std::string name = field ? field->stringValue() : std::string();
    // A refused name leaves the flag set, so a corrected name can still go out at the next call. A
    // field that is gone gives an empty name, which passes through the same check.
    if (!ToneNameFormatter().isAcceptableName(name)) {
        report("!!!QorToolbar: preset name refused (over 63 bytes, not UTF-8 or a control character); nothing sent!!!");
        return;
    }
    // A registry that is gone is treated like an engine that did not take the name: the failure is
    // reported and the flag stays set for another attempt.
    const int64_t status = registry ? registry->setParamValue("meta", "currentPresetName", StringParamValue{name})
                                    : ParamValueStatus::noReceiver;
    if (status == ParamValueStatus::handled) {
        shouldSendPresetNameToEngine = false;
        return;
    }
    report("!!!QorToolbar.updateValuesFromEngine failed to set paramValue on engine for groupID meta and paramID "
           "currentPresetName!!!");
}

// Makes a replaced toolbar go quiet: its own registrations, the preset selector's and the System
// panel's are removed, then the window is closed and the key monitors released. A second call
// skips the registry loop, because `isRegistered_` is false by then.
void QorToolBarViewController::unregisterFromParamValueServer() {
    if (const auto registry = paramValueServer_.lock(); registry && isRegistered_)
        for (const auto& def : paramDefs_) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
    isRegistered_ = false;
    if (devicePresetSelector) devicePresetSelector->unregisterFromParamValueServer();
    // Done before the window closes, while the panel can still be reached through its window
    // controller.
    if (const auto panel = systemPanel()) panel->unregisterFromParamValueServer();
    closeSystemWindow();
    removeKeyMonitors();
}

// ---- view ----

void QorToolBarViewController::loadView() {
    // A builder set by the scene takes the place of the base class's loading; it does not run in
    // addition to it.
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void QorToolBarViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // The image names are replaced before registration, so the first refresh of the icons already
    // finds the acoustic set.
    if (isConnectedToQorAcoustic) {
        uSBIconOnImageName = "IconConnectionUSB_onAcoustic";
        uSBIconOffImageName = "IconConnectionUSB_offAcoustic";
        bLEIconOnImageName = "IconConnectionBLE_onAcoustic";
        bLEIconOffImageName = "IconConnectionBLE_offAcoustic";
    }
    installKeyMonitors();
    // The contents cell mask: the button shows its alternate contents while pressed.
    if (auto button = loadSaveButton.lock()) button->cell().highlightsBy = 1;
    auto field = presetNameTextField.lock();
    if (field) field->setFormatter(kit::make<PresetNameFormatter>());
    // The connection label reads white on the strip's dark brown, in upper case.
    if (auto label = deviceConnectionStateLabel.lock()) label->setTextColor(kit::Color::white());
    // The layer has to be requested before it is asked for; the background colour is set only if
    // there is one.
    view()->setWantsLayer(true);
    if (kit::Layer* layer = view()->layer()) layer->setBackgroundColor(kit::Color::rgb255(47, 34, 25));

    // A missing storyboard or selector leaves `devicePresetSelector` null and the rest of the
    // strip still loads, which is why `unregisterFromParamValueServer` tests it.
    if (const auto storyboard = kit::Storyboard::named("QorToolbar")) {
        if (auto selector = storyboard->instantiateController<QorPresetSelectorViewController>("DevicePresetSelector")) {
            devicePresetSelector = selector;
            addChildViewController(selector);
            if (auto container = devicePresetSelectorContainer.lock())
                AutoLayoutUtils::addSubview(selector->viewPointer(), container);
        }
    }
    if (field) {
        // The delegate is attached only after the formatter and the text colour work above, and
        // the tag follows at once because the editing callbacks recognise the field by it.
        field->setDelegate(weakSelf<QorToolBarViewController>());
        field->setTag(kNameFieldTag);
    }
    bluetoothController = makeBluetoothController();
    // Registration comes last, so the outlets, the selector and the Bluetooth controller are in
    // place before the engine's values can arrive. `isRegistered_` records that there is something
    // to undo later.
    if (const auto registry = paramValueServer_.lock()) {
        isRegistered_ = true;
        registry->registerContainer(sharedSelf<QorToolBarViewController>());
    }
}

// Turns action names from buttons and menus into calls. True means the name was recognised, not
// that the operation succeeded; an unknown name is left to the base class, whose answer is
// returned.
bool QorToolBarViewController::performAction(std::string_view action, kit::Object* sender) {
    static constexpr std::string_view slotActions[] = {"saveToSlot1ItemClicked", "saveToSlot2ItemClicked",
                                                       "saveToSlot3ItemClicked", "saveToSlot4ItemClicked",
                                                       "saveToSlot5ItemClicked"};
    static constexpr std::string_view forceUpdateActions[] = {
        "rescueQorAmp",         "rescueQorAcousticAmp",           "rescueAmpNormalMode",
        "rescueW40Transmitter", "rescueW40TransmitterNormalMode", "rescueW40IITransmitter",
        "rescueW40IITransmitterNormalMode"};
    // Menu names count from 1 and device slots from 0: "saveToSlot3ItemClicked" matches at index 2
    // and saves to slot 2.
    for (int64_t slot = 0; slot < 5; ++slot) {
        if (action != slotActions[slot]) continue;
        saveCurrentPresetToDeviceSlot(slot);
        return true;
    }
    // These names share one entry point so that each is recorded in the operation log before it
    // runs. A new one must be added both here and in `performForceUpdate`.
    for (const std::string_view forceUpdate : forceUpdateActions) {
        if (action != forceUpdate) continue;
        performForceUpdate(action);
        return true;
    }
    if (action == "systemButtonClicked:") {
        systemButtonClicked(sender);
    } else if (action == "tapButtonClicked:") {
        tapButtonClicked(sender);
    } else if (action == "midiButtonClicked:") {
        midiButtonClicked(sender);
    } else if (action == "blueToothButtonPressed:") {
        blueToothButtonPressed(sender);
    } else if (action == "loadSaveButtonClicked:") {
        loadSaveButtonClicked(sender);
    } else if (action == "saveToDiskMenuItemClicked") {
        saveToDiskMenuItemClicked();
    } else if (action == "loadPresetMenuItemClicked") {
        loadPresetMenuItemClicked();
    } else if (action == "loadFactoryPresetMenuItemClicked") {
        loadFactoryPresetMenuItemClicked();
    } else if (action == "backupMenuItemClicked") {
        backupMenuItemClicked();
    } else if (action == "restoreMenuItemClicked") {
        restoreMenuItemClicked();
    } else if (action == midiAssignModeMenuAction) {
        midiAssignModeMenuItemClicked();
    } else if (action == "bTLEMIDIDeviceMenuItemClicked") {
        bTLEMIDIDeviceMenuItemClicked();
    } else {
        return kit::ViewController::performAction(action, sender);
    }
    return true;
}

// A click on the strip's background commits the name being edited. Giving up the focus can end the
// edit and call `sendPresetNameToEngine` again, which sends nothing if the first call was handled.
void QorToolBarViewController::mouseDown(const kit::Event&) {
    sendPresetNameToEngine();
    if (kit::Window* main = kit::Application::shared().mainWindow()) main->makeFirstResponder(nullptr);
}

// ---- the name field ----

void QorToolBarViewController::controlTextDidBeginEditing(kit::TextField& field) {
    // Only a real edit arms the sending; names written by `showPresetName` do not go through here
    // and so are not echoed back to the engine.
    if (field.tag() == kNameFieldTag) shouldSendPresetNameToEngine = true;
}

void QorToolBarViewController::controlTextDidEndEditing(kit::TextField& field) {
    // Gives up the focus only if this field still holds it, so a control the user has just moved
    // to keeps it.
    if (kit::Window* window = field.window(); window && window->firstResponder() == &field)
        window->makeFirstResponder(nullptr);
    sendPresetNameToEngine();
}

// Returning true tells the field that the command was dealt with; false leaves its usual
// behaviour. Escape is taken over for the name field only, while Return is handled for whichever
// field has this delegate.
bool QorToolBarViewController::control(kit::TextField& field, std::string_view doCommandBySelector) {
    if (doCommandBySelector == "cancelOperation:" && field.tag() == kNameFieldTag) {
        cancelPresetNameEdit(field);
        return true;
    }
    if (doCommandBySelector != "insertNewline:") return false;
    if (kit::Window* main = kit::Application::shared().mainWindow()) main->makeFirstResponder(nullptr);
    // Ending the edit on the line above may already have sent the name; this call covers the case
    // where no editing session ended, and does nothing once the flag is cleared.
    sendPresetNameToEngine();
    return true;
}

// Keeps a copy before the text is moved into the field: that copy is what Escape puts back.
void QorToolBarViewController::showPresetName(std::string name) {
    engineGivenPresetName = name;
    if (auto field = presetNameTextField.lock()) field->setStringValue(std::move(name));
}

void QorToolBarViewController::cancelPresetNameEdit(kit::TextField& field) {
    // Before the session ends: its end would send the typed name.
    shouldSendPresetNameToEngine = false;
    // Ending the session runs callbacks that could drop the last reference to the field, and the
    // field is still written to afterwards.
    const auto keepAlive = field.sharedSelf<kit::TextField>();
    kit::Window* window = field.window();
    // A field without a window falls back to the main window, so that an edit in progress there is
    // still ended.
    if (window == nullptr) window = kit::Application::shared().mainWindow();
    if (window != nullptr) window->makeFirstResponder(nullptr);
    // Written after the session has ended, so the typed text cannot replace it. With "Lead" from
    // the engine and "Lead 2" typed, the field shows "Lead" again and nothing is sent.
    field.setStringValue(engineGivenPresetName);
}

// The single place that writes the label, so engine texts and the shut-down text get the same
// upper-casing.
void QorToolBarViewController::showConnectionStateText(std::string text) {
    if (auto label = deviceConnectionStateLabel.lock()) label->setStringValue(DeviceStateNotifier::upperCased(text));
}

void QorToolBarViewController::engineConnectionTextArrived(std::string text, bool connected) {
    // The text and its connection flag are stored as a pair: `refreshConnectionLabel` needs both
    // to decide whether the engine's words or the shut-down text apply.
    engineConnectionText_ = std::move(text);
    engineTextWhileConnected_ = connected;
    // A new engine text ends the shut-down noted without a panel; with a panel, its own stage
    // decides instead.
    shutDownWithoutPanel_ = false;
    // The vezurozer going away while its update starts is its shut-down for the update, whether
    // the engine's disconnection or the update's own report comes first: the panel moves on and
    // the label with it, in this task.
    if (const auto panel = systemPanel();
        !connected && panel && panel->updateStage() == QorSystemViewController::UpdateStage::starting)
        panel->showUpdateInstructions();
    refreshConnectionLabel();
}

// Chooses the label afresh from stored state, so it may be called at any time on the main thread.
// With the stage at `shutDown` and the last text stored as disconnected, the shut-down text wins;
// once a text arrives with `connected` true, the engine's text shows even if the stage has not
// moved yet. Before any engine text, and outside a shut-down, the label is left alone.
void QorToolBarViewController::refreshConnectionLabel() {
    const auto panel = systemPanel();
    const bool shutDown = panel ? panel->updateStage() == QorSystemViewController::UpdateStage::shutDown
                                : shutDownWithoutPanel_;
    if (shutDown && !engineTextWhileConnected_)
        showConnectionStateText(shutDownForUpdateText);
    else if (engineConnectionText_)
        showConnectionStateText(*engineConnectionText_);
}

// Called by the panel in the same task as its stage change, so the label and the panel never
// disagree between two tasks.
void QorToolBarViewController::updateStageDidChange() {
    // The panel says the vezurozer shut down: it is not connected, whatever the engine said last.
    if (const auto panel = systemPanel(); panel && panel->updateStage() == QorSystemViewController::UpdateStage::shutDown)
        engineTextWhileConnected_ = false;
    refreshConnectionLabel();
}

// Unsaved changes take precedence over the model: a dirty preset has the same colour on every
// model, and only a clean one uses the acoustic tint.
void QorToolBarViewController::updateDirtyStateDisplay() {
    auto field = presetNameTextField.lock();
    kit::Color color = kit::Color::rgb255(248, 227, 199);
    if (currentPresetIsDirty())
        color = kit::Color::rgb255(240, 101, 83);
    else if (isConnectedToQorAcoustic)
        color = kit::Color::rgb255(245, 188, 134);
    if (field) field->setTextColor(color);
}

// ---- engine values ----

void QorToolBarViewController::post(void (QorToolBarViewController::*operation)()) {
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), operation] {
        if (auto self = weak.lock()) (self.get()->*operation)();
    });
}

// The value is read by the caller and travels with the task, so the main thread does not have to
// ask the engine for it. An absent value is reported and the display keeps what it showed.
void QorToolBarViewController::postText(std::optional<StringParamValue> text,
                                        void (QorToolBarViewController::*show)(std::string)) {
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), text = std::move(text), show] {
        auto self = weak.lock();
        if (!self) return;
        if (!text) {
            report(kStringTypeLine);
            return;
        }
        (self.get()->*show)(text->value);
    });
}

// The connection flag travels with the text it was read for, because `deviceIsConnected` may have
// changed by the time the task runs.
void QorToolBarViewController::postConnectionText(std::optional<StringParamValue> text, bool connected) {
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), text = std::move(text), connected] {
        auto self = weak.lock();
        if (!self) return;
        if (!text) {
            report(kStringTypeLine);
            return;
        }
        self->engineConnectionTextArrived(text->value, connected);
    });
}

// Reads on the calling thread and queues each display separately. The connection state is read
// before the connection text, since the text is posted together with it. Without a get delegate
// only the connection state is refreshed, and the name, the text and the dirty state stay as they
// were.
void QorToolBarViewController::updateValuesFromEngine() {
    const auto registry = paramValueServer_.lock();
    const bool withEngine = hasGetDelegate(registry);
    if (withEngine)
        postText(readEngineValue<StringParamValue>(registry, "meta", "currentPresetName"), &QorToolBarViewController::showPresetName);
    const auto connected = readEngineValue<BoolParamValue>(registry, "systemState", "engineInterfaceConnectedToDevice");
    deviceIsConnected = connected && connected->value;
    post(&QorToolBarViewController::refreshConnectionState);
    if (!withEngine) return;
    postConnectionText(readEngineValue<StringParamValue>(registry, "systemState", "deviceConnectionStateText"),
                       deviceIsConnected);
    const auto dirty = readEngineValue<BoolParamValue>(registry, "systemState", "currentPresetDirtyState");
    {
        std::lock_guard lock(dirtyLock_);
        // A missing value is stored as a Bool false, so `currentPresetIsDirty` always finds the
        // expected type after a refresh.
        dirtyStateValue_ = dirty ? ParamValue{*dirty} : ParamValue{BoolParamValue{false}};
    }
    post(&QorToolBarViewController::updateDirtyStateDisplay);
}

// Brings the strip in line with `deviceIsConnected` as it stands when the task runs, not as it was
// when posted. It differs from `handleConnectionChange` in running the post-connection checks and
// in not consuming the pending prompts.
void QorToolBarViewController::refreshConnectionState() {
    if (!deviceIsConnected) {
        connectedDeviceName = "device";
        startBLEIconPulsing();
        startUSBIconPulsing();
        return;
    }
    updateConnectedDeviceName();
    updateConnectionIcons(true);
    performPostConnectionChecks();
    if (tunerIsActive()) closeTransientWindows();
}

// Handles a connection change reported by the engine, on the main queue. A disconnection resets
// the name and sets both icons pulsing; a connection refreshes everything and then shows at most
// one waiting prompt.
void QorToolBarViewController::handleConnectionChange(bool connected) {
    deviceIsConnected = connected;
    if (!connected) {
        // Cleared on each disconnection so that the next connection is processed as a new one.
        postDeviceConnectionProcessingCompleted = false;
        connectedDeviceName = "device";
        startBLEIconPulsing();
        startUSBIconPulsing();
        return;
    }
    updateConnectedDeviceName();
    updateConnectionIcons(true);
    // This queues `refreshConnectionState`, so the post-connection checks run in a later task,
    // after this function has returned.
    updateValuesFromEngine();
    const auto weak = weakSelf<QorToolBarViewController>();
    // `exchange` reads and clears a flag in one step, so a prompt is not repeated. The chain stops
    // at the first flag set and leaves the later ones untouched: with both the rescue and the
    // non-critical flag set, this connection shows the rescue alert and the next one the update
    // notification.
    if (shouldPromptForW40TRescueUpdate.exchange(false)) {
        post(&QorToolBarViewController::showW40TInformationErrorAlert);
    } else if (shouldPromptForNonCriticalUpdate.exchange(false)) {
        kit::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->showW40TUpdateNotification(false);
        });
    } else if (didPerformNonCriticalUpdate.exchange(false)) {
        kit::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->showSuccessAlert(kNonCriticalUpdateDoneMessage);
        });
    }
    // Closes the window and the loader at once; the refresh queued above also closes the menu and
    // the Bluetooth window if the tuner is still active then.
    if (tunerIsActive()) {
        closeSystemWindow();
        dismissFactoryPresetLoader();
    }
}

void QorToolBarViewController::updateConnectedDeviceName() {
    const auto name = readEngineValue<StringParamValue>(paramValueServer_.lock(), "systemState", "currentDeviceName");
    // A connected device whose name cannot be read gets an empty name; the word "device" stands
    // only for the disconnected state.
    connectedDeviceName = name ? name->value : std::string();
}

// An unreadable state counts as inactive, so windows are closed only on a definite true.
bool QorToolBarViewController::tunerIsActive() {
    const auto tuner = readEngineValue<BoolParamValue>(paramValueServer_.lock(), "systemState", "tunerModeActiveState");
    return tuner && tuner->value;
}

// Receives one changed value from the engine and leaves the display work to the main queue. A
// known parameter with the wrong type is reported but still answered with `handled`; `noParam` is
// returned only for a parameter that no branch recognises. Branches further down test `paramID`
// alone, so for those the group does not matter.
int64_t QorToolBarViewController::set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                                      bool) {
    const auto weak = weakSelf<QorToolBarViewController>();
    const auto* flag = std::get_if<BoolParamValue>(&value);
    const auto* text = std::get_if<StringParamValue>(&value);

    if (groupID == "meta" && paramID == "currentPresetName") {
        if (text == nullptr) {
            report("!!!QorToolbar.set value type is not expected type String!!!");
            return ParamValueStatus::handled;
        }
        // The name is copied into the task because `value` belongs to the caller. Clearing the
        // flag after showing it keeps the engine's own name from being sent back when an edit
        // ends.
        kit::mainQueue().async([weak, name = text->value] {
            auto self = weak.lock();
            if (!self) return;
            self->showPresetName(name);
            self->shouldSendPresetNameToEngine = false;
        });
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "tunerModeActiveState") {
        if (flag == nullptr)
            report("!!!QorToolbar.set value type is not expected type Bool!!!");
        else if (flag->value)
            post(&QorToolBarViewController::closeTransientWindows);
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "engineInterfaceConnectedToDevice") {
        if (flag == nullptr) {
            report("!!!QorToolbar.set value type is not expected type Bool!!!");
            return ParamValueStatus::handled;
        }
        kit::mainQueue().async([weak, connected = flag->value] {
            if (auto self = weak.lock()) self->handleConnectionChange(connected);
        });
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "deviceConnectionStateText") {
        if (text == nullptr) {
            report("!!!QorToolbar.set: received value type is not expected type String!!!");
            return ParamValueStatus::handled;
        }
        // The connection is read now, while the text is being delivered, so that the two describe
        // the same moment when the label is worked out.
        const auto connected =
            readEngineValue<BoolParamValue>(paramValueServer_.lock(), "systemState", "engineInterfaceConnectedToDevice");
        postConnectionText(*text, connected && connected->value);
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "currentPresetDirtyState") {
        {
            // The value is stored whatever its type; the lock covers only the assignment and is
            // released before the display is queued.
            std::lock_guard lock(dirtyLock_);
            dirtyStateValue_ = value;
        }
        post(&QorToolBarViewController::updateDirtyStateDisplay);
        return ParamValueStatus::handled;
    }
    if (paramID == "presetDidChange") {
        // Read before queueing, so the main thread does no engine read here. If the name is
        // unavailable, an open edit is still ended but the field's text is not replaced.
        const auto name = readEngineValue<StringParamValue>(paramValueServer_.lock(), "meta", "currentPresetName");
        kit::mainQueue().async([weak, name] {
            auto self = weak.lock();
            if (!self) return;
            // An edit of a field ends (the new preset's name replaces what was typed); a
            // focus on a button, a slot button the user pressed with Space, stays.
            if (kit::Window* main = kit::Application::shared().mainWindow();
                main != nullptr && dynamic_cast<kit::FieldEditor*>(main->firstResponder()) != nullptr)
                main->makeFirstResponder(nullptr);
            if (name) self->showPresetName(name->value);
        });
        return ParamValueStatus::handled;
    }
    // Accepted without any work, so that it does not fall through to the unsupported-parameter
    // report.
    if (paramID == "deviceSyncStarted") return ParamValueStatus::handled;
    if (paramID == "firmwareUpdateStarted") {
        // The update takes the vezurozer away without a disconnection being reported; it comes
        // back as a new connection, whose first pass offers the pre-update backup.
        postDeviceConnectionProcessingCompleted = false;
        post(&QorToolBarViewController::closeSystemWindow);
        return ParamValueStatus::handled;
    }
    if (paramID == "preUpdateDeviceDisconnectCompleted") {
        // The vezurozer shut down for its update. The engine reports no disconnection while an
        // update runs, so the strip says it here, as the System panel does, until the update's
        // own texts follow.
        kit::mainQueue().async([weak] {
            auto self = weak.lock();
            if (!self) return;
            // One state with the System panel: its stage moves to the shut-down and the label
            // follows in this task, whichever of the two heard of it first.
            self->engineTextWhileConnected_ = false;
            if (const auto panel = self->systemPanel())
                panel->showUpdateInstructions();
            else
                self->shutDownWithoutPanel_ = true;
            self->refreshConnectionLabel();
            // After a shut-down for an update the icons pulse as they do for a disconnection,
            // although `handleConnectionChange` was not called.
            self->startBLEIconPulsing();
            self->startUSBIconPulsing();
        });
        return ParamValueStatus::handled;
    }
    // False for either parameter stops the pulsing. True has an effect only for
    // "midiAssignModeActive"; mere availability changes nothing here.
    if (paramID == "midiAssignModeAvailable" || paramID == "midiAssignModeActive") {
        if (flag == nullptr)
            report("!!!QorToolbar.set: received value type is not expected type Bool!!!");
        else if (!flag->value)
            post(&QorToolBarViewController::stopMidiButtonPulsing);
        else if (paramID == "midiAssignModeActive")
            post(&QorToolBarViewController::showMidiAssignModeOn);
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "wirelessTransmitterNeedsUpdate") {
        routeTransmitterState(value);
        return ParamValueStatus::handled;
    }
    report("!!!QorToolbar.set received unsupported group ID: " + groupID + " and/or paramID: " + paramID + "!!!");
    return ParamValueStatus::noParam;
}

// Acts on a transmitter state only when the engine can be read and the connected firmware is at or
// above the model's minimum; otherwise the state is dropped without a report. It runs on the
// thread that called `set`, so alerts are posted rather than shown from here.
void QorToolBarViewController::routeTransmitterState(const ParamValue& value) {
    const auto registry = paramValueServer_.lock();
    if (!hasGetDelegate(registry)) return;
    const auto version = readEngineValue<IntegerParamValue>(registry, "systemState", "currentDeviceFlashFirmwareVersion");
    // The two models number their firmware separately, so each has its own minimum. A version
    // equal to the minimum is accepted.
    const int64_t minimum = isConnectedToQorAcoustic ? transmitterCheckMinimumVersionAcoustic : transmitterCheckMinimumVersion;
    if (!version || version->value < minimum) return;
    const auto* state = std::get_if<IntegerParamValue>(&value);
    if (state == nullptr) {
        report("!!!QorToolbar.set: wirelessTransmitterNeedsUpdate value type is not expected type Integer!!!");
        return;
    }
    // Reported before the switch, so states that the switch ignores are passed on as well.
    transmitterEpisodeReported(state->value);
    switch (state->value) {
    // A pending update record is reported first. Without one, the manual version check runs unless
    // update information was already transmitted since the last state 0.
    case 2:
        if (hasPendingW40TUpdateRecord())
            sendW40TUpdateReport();
        else if (!didTransmitUpdateInfoForLatestW40TUpdate)
            performManualW40TVersionCheck();
        break;
    case 1:
        post(&QorToolBarViewController::showCriticalW40TUpdateNotification);
        break;
    // Ends the episode by resetting what it remembered. For the sequence 2, 0, 2 with no pending
    // record, the second 2 runs the version check again even if the first had led to a
    // transmission.
    case 0:
        canShowW40TUpdateNotification = true;
        canTransmitW40DataToServer = true;
        didPerformManualW40TVersionCheck = false;
        didTransmitUpdateInfoForLatestW40TUpdate = false;
        setCachedWirelessAccessoryData(std::nullopt);
        break;
    default:
        break;
    }
}

// ---- windows ----

void QorToolBarViewController::systemButtonClicked(kit::Object*) { showSystemWindow(); }

// Makes the window on first use and only brings it forward afterwards. If the storyboard or the
// controller cannot be made, nothing is stored and the next click tries again.
void QorToolBarViewController::showSystemWindow() {
    makeToolbarFirstResponder();
    if (!systemWindowController_) {
        const auto storyboard = kit::Storyboard::named("System");
        if (!storyboard) return;
        auto controller = std::dynamic_pointer_cast<SystemWindowController>(storyboard->instantiateInitialController());
        if (!controller) return;
        systemWindowController_ = controller;
        // The panel is connected before its window is shown, so a stage change made while the
        // window is open reaches the label.
        if (const auto panel = systemPanel()) {
            panel->blastShieldDelegate = blastShieldDelegate;
            // The capture is weak because this controller owns the window controller that leads to
            // the panel; a strong one would keep both alive in a circle.
            panel->updateStageChanged = [weak = weakSelf<QorToolBarViewController>()] {
                if (auto self = weak.lock()) self->updateStageDidChange();
            };
        }
        kit::Window* window = controller->window();
        if (!window) return;
        window->makeKeyAndOrderFront();
        // The size is set and the window centred only when it is first made, so later showings do
        // not undo a move by the user. It starts from the main window's origin, then `center`
        // places it.
        if (kit::Window* main = kit::Application::shared().mainWindow(); main && main != window) {
            window->setFrame({main->frame().origin, {kSystemWindowWidth, kSystemWindowHeight}}, false);
            window->center();
        }
        return;
    }
    // A visible window is only brought to the front; one that was closed is shown again through
    // its controller, with the same panel and state.
    kit::Window* window = systemWindowController_->window();
    if (window && window->isVisible())
        window->orderFront();
    else
        systemWindowController_->showWindow(this);
}

void QorToolBarViewController::closeSystemWindow() {
    // A window that was never loaded has nothing to close, and this check comes before the window
    // is asked for.
    if (!systemWindowController_ || !systemWindowController_->isWindowLoaded()) return;
    if (kit::Window* window = systemWindowController_->window()) window->close();
}

void QorToolBarViewController::dismissFactoryPresetLoader() {
    // Dismissed only while something presents it, so the call is harmless when the loader exists
    // but is not on screen.
    if (factoryPresetLoader && factoryPresetLoader->presentingViewController()) factoryPresetLoader->dismissController(nullptr);
}

// Clears the way for the tuner. Each part is tested first, since the menu, the Bluetooth window
// and the loader may not have been opened yet.
void QorToolBarViewController::closeTransientWindows() {
    closeSystemWindow();
    if (loadSaveMenu) loadSaveMenu->cancelTracking();
    if (bluetoothController && bluetoothController->isWindowLoaded()) bluetoothController->close();
    dismissFactoryPresetLoader();
}

void QorToolBarViewController::showSuccessAlert(const std::string& message) {
    kit::Alert alert;
    alert.setMessageText("Success");
    alert.setInformativeText(message);
    // Good news: the information icon, not the warning triangle.
    alert.setAlertStyle(kit::AlertStyle::informational);
    alert.addButton("OK");
    (void)alert.runModal();
}

// ---- the transmitter agreement page ----

void QorToolBarViewController::removeAcceptancePage() {
    // The controller itself is kept; only its view and its place among the children are removed.
    // The view is asked for only if loaded, as asking would otherwise load it just to remove it.
    if (!w40TEulaViewController) return;
    if (w40TEulaViewController->isViewLoaded()) w40TEulaViewController->view()->removeFromSuperview();
    w40TEulaViewController->removeFromParentViewController();
}

// The page goes first so that it is not behind the alert. The alert is modal, so the update starts
// only after the user has closed the wall-power warning.
void QorToolBarViewController::didAccept() {
    removeAcceptancePage();
    kit::Alert alert;
    alert.setMessageText("WARNING");
    alert.setInformativeText(kChargingWarningText);
    alert.addButton("OK");
    (void)alert.runModal();
    startW40TUpdate();
}

// Declining starts no update from here; the flow goes to the charging warning instead.
void QorToolBarViewController::didDecline() {
    removeAcceptancePage();
    showW40TChargingWarning();
}

// ---- key monitors ----

void QorToolBarViewController::installKeyMonitors() {
    // A second call adds nothing; doubled monitors would run every shortcut twice.
    if (!keyMonitors_.empty()) return;
    kit::Application& application = kit::Application::shared();
    const auto weak = weakSelf<QorToolBarViewController>();
    // The key is recorded before the shortcuts are examined, so a combination is complete on the
    // press of its last key. Returning the event passes it on to the focused control.
    keyMonitors_.push_back(application.addLocalMonitor(kit::eventMaskOf(kit::EventType::keyDown), [weak](const kit::Event& event) {
        if (auto self = weak.lock()) {
            self->trackKey(event.keyCode(), true);
            self->processKeyShortcuts();
        }
        return &event;
    }));
    // A release only clears the held flag; shortcuts are looked at on key presses and modifier
    // changes.
    keyMonitors_.push_back(application.addLocalMonitor(kit::eventMaskOf(kit::EventType::keyUp), [weak](const kit::Event& event) {
        if (auto self = weak.lock()) self->trackKey(event.keyCode(), false);
        return &event;
    }));
    keyMonitors_.push_back(
        application.addLocalMonitor(kit::eventMaskOf(kit::EventType::flagsChanged), [weak](const kit::Event& event) {
            if (auto self = weak.lock()) {
                // An exact comparison: Command together with Shift counts as not held. The mask
                // first removes the device-dependent bits, which would otherwise make the
                // comparison fail.
                self->cmdModifierIsHeld =
                    (event.modifierFlags() & kit::EventModifierFlags::deviceIndependentMask) == kCommandOnly;
                self->processKeyShortcuts();
            }
            return &event;
        }));
}

void QorToolBarViewController::removeKeyMonitors() {
    if (keyMonitors_.empty()) return;
    kit::Application& application = kit::Application::shared();
    for (const std::uint64_t token : keyMonitors_) application.removeMonitor(token);
    // Emptying the list makes a repeated removal harmless and lets `installKeyMonitors` work
    // again.
    keyMonitors_.clear();
}

// Records only the keys that the shortcuts use, by key code and not by the character typed. Other
// codes return before the pointer is written through.
void QorToolBarViewController::trackKey(std::uint16_t keyCode, bool down) {
    bool* flag = nullptr;
    switch (keyCode) {
    case 1: flag = &sKeyIsHeld; break;
    case 11: flag = &bKeyIsHeld; break;
    case 15: flag = &rKeyIsHeld; break;
    case 18: flag = &oneKeyIsHeld; break;
    case 19: flag = &twoKeyIsHeld; break;
    case 20: flag = &threeKeyIsHeld; break;
    case 21: flag = &fourKeyIsHeld; break;
    case 23: flag = &fiveKeyIsHeld; break;
    case 31: flag = &oKeyIsHeld; break;
    case 35: flag = &pKeyIsHeld; break;
    default: return;
    }
    *flag = down;
}

// ---- operations other screens fill in ----

void QorToolBarViewController::recordOperation(std::string call) { operations_.record(std::move(call)); }
std::vector<std::string> QorToolBarViewController::operationLog() const { return operations_.calls(); }
void QorToolBarViewController::clearOperationLog() { operations_.clear(); }

// Records the action, then runs the method of the same name. The record is made first, so it is
// there even if the operation stops early; a name outside the list would be recorded and run
// nothing.
void QorToolBarViewController::performForceUpdate(std::string_view action) {
    recordOperation(std::string(action));
    if (action == "rescueQorAmp")
        rescueQorAmp();
    else if (action == "rescueQorAcousticAmp")
        rescueQorAcousticAmp();
    else if (action == "rescueAmpNormalMode")
        rescueAmpNormalMode();
    else if (action == "rescueW40Transmitter")
        rescueW40Transmitter();
    else if (action == "rescueW40IITransmitter")
        rescueW40IITransmitter();
    else if (action == "rescueW40TransmitterNormalMode")
        rescueW40TransmitterNormalMode();
    else if (action == "rescueW40IITransmitterNormalMode")
        rescueW40IITransmitterNormalMode();
}
