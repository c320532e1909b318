/*
 * Shows the connected vezurozer's settings, sends the user's changes to the engine and runs the
 * firmware update with its preset backup. Values come in singly through set or all together
 * through updateValuesFromEngine; both may run off the main thread and hand view work to post. An
 * update is a chain: question, archive on commandQueue, filing on the main queue, then the
 * firmware command on commandQueue again. updateStarting stays up along that chain, blocking a
 * second start and full refreshes, so every way out of it has to lower the flag.
 * updatePanelChanges_ keeps a late "starting" panel from returning after the engine has already
 * moved on.
 */
#include "QorSystemViewController.h"

#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "Alert.h"
#include "AnimationContext.h"
#include "Application.h"
#include "AppSpecificUtils.h"
#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "Bundle.h"
#include "ConcurrentQueue.h"
#include "EngineFileArgument.h"
#include "SerialQueue.h"
#include "EngineInterfaceUtils.h"
#include "EngineReads.h"
#include "Image.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "PlatformUtils.h"
#include "PreUpdateBackup.h"
#include "Storyboard.h"
#include "UpdatePanelView.h"
#include "Timer.h"

namespace {

using DeviceType = QorSystemViewController::QorDeviceType;
using kit::LayoutAttribute;

// Flushes after the line, so the message is out at once even when stdout is buffered.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

constexpr const char* kIntTypeLine = "!!!SystemViewController.set: value type is not expected type Int!!!";
constexpr const char* kBoolTypeLine = "!!!SystemViewController.set: value type is not expected type Bool!!!";
constexpr double kDimmedAlpha = 0.4;
constexpr double kBatteryUnavailableAlpha = 0.2;
// How long the vezurozer is given to settle on a channel after Auto is shown, before the channel
// is read again.
constexpr double kChannelRereadSeconds = 2.0;
constexpr int64_t kBluetoothLETransport = 3;
// The first button of the update's questions: "Update", "Update Anyway".
constexpr long kUpdateButton = 1000;
constexpr double kDropDownWidth = 117;
constexpr double kDropDownHeight = 20;
constexpr double kChannelDropDownTop = 79;

// One row for each drop-down. The pointer to member says which field of the controller receives
// the view, so a single loop in makeDropDowns can build and store them all.
struct DropDownSpec {
    std::shared_ptr<DropDownView> QorSystemViewController::*field;
    const char* paramID;
    std::vector<std::string> items;
    const char* menuTitle;
    const char* initialText;
};

// Built on first use and kept. Each paramID is registered under "systemState", and the initial
// text stands in the title until the engine's value arrives.
const std::vector<DropDownSpec>& dropDownSpecs() {
    static const std::vector<DropDownSpec> specs{
        {&QorSystemViewController::wirelessChannelDropDownView, "wirelessChannel",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}, "Wireless Channel", "1"},
        {&QorSystemViewController::globalEQDropDownView, "deviceGlobalEQMode", {"Flat", "V Shaped", "Low Boost"},
         "Audio Streaming EQ", "Flat"},
        {&QorSystemViewController::cabinetTuningDropDownView, "cabinetTuning", {"Open", "Focus"}, "Cabinet Tuning",
         "Focus"},
        {&QorSystemViewController::guitarInputGainDropDownView, "deviceGuitarInputGain",
         {"0 dB", "+ 3 dB", "+ 6 dB", "+ 9 dB"}, "0 dB", "0 dB"},
    };
    return specs;
}

// Reads one "systemState" parameter on the calling thread. T must be the type the engine uses for
// it; callers treat an empty result as "unknown" and choose their own fallback.
template <class T>
std::optional<T> read(const std::shared_ptr<ParamValueServer>& registry, const std::string& param) {
    return readEngineValue<T>(registry, "systemState", param);
}

void setAlpha(const std::weak_ptr<kit::View>& weak, double alpha) {
    if (auto view = weak.lock()) view->setAlpha(alpha);
}

void setHidden(const std::weak_ptr<kit::View>& weak, bool hidden) {
    if (auto view = weak.lock()) view->setHidden(hidden);
}

}  // namespace

// Refreshes share one serial queue and so run one after another, while commands go to the
// concurrent global queue, where a long archive save does not hold the refreshes up.
QorSystemViewController::QorSystemViewController()
    : backgroundQueue(&sharedRefreshQueue()), commandQueue(&zq::dispatch::ConcurrentQueue::global()) {}

QorSystemViewController::QorSystemViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      backgroundQueue(&sharedRefreshQueue()),
      commandQueue(&zq::dispatch::ConcurrentQueue::global()) {}

zq::dispatch::SerialQueue& QorSystemViewController::sharedRefreshQueue() {
    // Kept for the life of the program: a panel released by its own queued work must not take
    // the queue it runs on down with it. The program stops it before its end.
    static zq::dispatch::SerialQueue& queue = zq::dispatch::SerialQueue::forProgram("QorSystemViewController.refresh");
    return queue;
}

// ---- the model ----

std::optional<DeviceType> QorSystemViewController::deviceTypeForID(int64_t deviceID) {
    // The ID decides the whole presentation: 0x240003 is the acoustic model. An ID not listed
    // gives none, so the caller can tell "unknown" from a real model.
    switch (deviceID) {
    case 0x240000: return DeviceType::qor10Zr;
    case 0x240001: return DeviceType::qor10ZrWireless;
    case 0x240002: return DeviceType::qor30ZrWireless;
    case 0x240003: return DeviceType::qor30ZrAcoustic;
    default: return std::nullopt;
    }
}

DeviceType QorSystemViewController::setConnectedDeviceType(int64_t deviceID) {
    // An unknown ID leaves the model as it was. With the acoustic model set, a call with -1 (ID
    // not readable) returns the acoustic model again instead of falling back to a default.
    if (const auto type = deviceTypeForID(deviceID)) connectedDeviceType = *type;
    return connectedDeviceType;
}

// ---- set-up ----

void QorSystemViewController::loadView() {
    // A builder set by the scene replaces the interface file completely; the base class loads the
    // view only when there is none.
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void QorSystemViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    kit::View* root = view();
    // The layer has to be asked for before the next line colours it through layer().
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(kit::Color::rgb255(242, 242, 242));
    // Both update panels start hidden, matching the stage "none"; the show functions below bring
    // up one and hide the other.
    for (const auto& weak : {updateInstructionContainerView, waitingForShutdownContainerView}) {
        auto panel = weak.lock();
        if (!panel) continue;
        panel->setHidden(true);
        panel->setWantsLayer(true);
        panel->layer()->setBackgroundColor(kit::Color::rgb255(248, 227, 199));
    }
    // cabinetTuningLabel is held strongly while the others are weak, so it is wrapped to give the
    // list a single element type. The same is done where these labels are dimmed.
    for (const auto& weak : {guitarModeLabel, guitarWirelessChannelLabel, batteryLabel, audioStreamingEQLabel,
                             std::weak_ptr<kit::TextField>(cabinetTuningLabel), inputGainLabel, firmwareVersionLabel,
                             W40TFirmwareVersionLabel})
        if (auto label = weak.lock()) label->setTextColor(kit::Color::black());
    if (auto button = updateButton.lock()) button->cell().highlightsBy = 1;
    makeDropDowns();
    // The input gain belongs to the acoustic model alone. It stays hidden until
    // applyModelPresentation knows the model, so it does not flash up on the others.
    if (guitarInputGainDropDownView) guitarInputGainDropDownView->setHidden(true);
    setHidden(inputGainLabel, true);
    makeOutputKnobs();
    const auto title = [](const std::weak_ptr<kit::Button>& weak, const char* text) {
        if (auto button = weak.lock())
            button->setAttributedTitle(
                kit::AttributedString(text, kit::Font::system(13), kit::Color::black(), kit::TextAlignment::left));
    };
    title(guitarDIModeButton, "Record Dry");
    title(wirelessModeManualButton, "Manual");
    title(wirelessModeAutoButton, "Auto");
    // Has to follow makeDropDowns: the drop-downs are added straight to the root view and would
    // otherwise lie above the update panels.
    for (const auto& weak : {waitingForShutdownContainerView, updateInstructionContainerView})
        if (auto panel = weak.lock()) ViewUtils::bringSubviewToFront(panel, *root);
    // Registration comes last, so values delivered from then on find the drop-downs and knobs in
    // place.
    if (const auto registry = paramValueServer_.lock()) {
        isRegistered_ = true;
        registry->registerContainer(sharedSelf<QorSystemViewController>());
    }
}

void QorSystemViewController::makeDropDowns() {
    const auto root = viewPointer();
    for (const DropDownSpec& spec : dropDownSpecs()) {
        auto dropDown = std::dynamic_pointer_cast<DropDownView>(PlatformUtils::loadViewFromNib("DropDownView"));
        // A nib that cannot be loaded leaves the field null. The pins below skip a null view, and
        // later users test for it.
        if (!dropDown) continue;
        this->*spec.field = dropDown;
        dropDown->setMenuItemNames(spec.items);
        dropDown->menuTitleString = spec.menuTitle;
        dropDown->setIntParamValueType(true);
        dropDown->setEngineIDs({"systemState", spec.paramID});
        if (auto title = dropDown->valueTitle.lock()) {
            title->setStringValue(spec.initialText);
            title->setTextColor(kit::Color::white());
        }
        dropDown->setDropDownEnabled(true);
        // The view joins the root before its size and the pins are set, since those constraints
        // are added to the root and may only refer to views inside it.
        AutoLayoutUtils::adopt(root, dropDown);
        AutoLayoutUtils::setSize(root, dropDown, kDropDownWidth, kDropDownHeight);
    }
    // Does nothing when either end is missing, so an absent label or drop-down costs only its own
    // constraints.
    const auto pin = [&root](const std::shared_ptr<DropDownView>& dropDown, LayoutAttribute attribute,
                             const std::shared_ptr<kit::View>& to, LayoutAttribute toAttribute, double constant = 0) {
        if (dropDown && to) AutoLayoutUtils::pin(root, dropDown, attribute, to, toAttribute, constant);
    };
    const auto eqLabel = audioStreamingEQLabel.lock();
    pin(wirelessChannelDropDownView, LayoutAttribute::top, root, LayoutAttribute::top, kChannelDropDownTop);
    pin(wirelessChannelDropDownView, LayoutAttribute::left, wirelessModeAutoButton.lock(), LayoutAttribute::left);
    pin(globalEQDropDownView, LayoutAttribute::top, eqLabel, LayoutAttribute::bottom);
    pin(globalEQDropDownView, LayoutAttribute::left, eqLabel, LayoutAttribute::left);
    // Each drop-down hangs under its label, and the left edges follow the EQ column. The gain
    // drop-down shares its top with the channel drop-down and its left with the EQ one.
    pin(cabinetTuningDropDownView, LayoutAttribute::top, cabinetTuningLabel, LayoutAttribute::bottom);
    pin(cabinetTuningDropDownView, LayoutAttribute::left, globalEQDropDownView, LayoutAttribute::left);
    pin(guitarInputGainDropDownView, LayoutAttribute::top, wirelessChannelDropDownView, LayoutAttribute::top);
    pin(guitarInputGainDropDownView, LayoutAttribute::left, globalEQDropDownView, LayoutAttribute::left);
}

void QorSystemViewController::makeOutputKnobs() {
    const auto storyboard = kit::Storyboard::named("Editor");
    // Without the storyboard or its controller the panel works on without output knobs; the
    // pointer stays null and its users check it.
    if (!storyboard) return;
    auto editor = storyboard->instantiateController<KnobAssetParamEditorViewController>("KnobAssetParamEditorViewController");
    if (!editor) return;
    // Made a child controller as well as a subview, so that the editor belongs to this
    // controller's hierarchy and not only to the container's.
    addChildViewController(editor);
    systemOutputsKnobAssetParamEditor = editor;
    if (auto container = systemOutputsEditorContainerView.lock()) AutoLayoutUtils::addSubview(editor->viewPointer(), container);
    KnobGridConfiguration configuration;
    configuration.knobXIBName = "KnobView";
    configuration.knobWidth = 72;
    configuration.knobHeight = 110;
    configuration.availableWidth = 1000;
    configuration.availableHeight = 1000;
    configuration.topPadding = 0;
    configuration.multiRowLayoutType = MultiRowLayoutType::topWeighted;
    editor->uIConfigurationData = configuration;
    editor->groupID = "systemState";
    // Called last, once the grid sizes and the parameter group are set on the editor.
    editor->syncToAsset("systemAudioOutputs");
}

// Returns just the drop-downs that were loaded, so callers can loop without null checks.
std::vector<std::shared_ptr<DropDownView>> QorSystemViewController::dropDowns() const {
    std::vector<std::shared_ptr<DropDownView>> present;
    for (const auto& dropDown :
         {globalEQDropDownView, wirelessChannelDropDownView, cabinetTuningDropDownView, guitarInputGainDropDownView})
        if (dropDown) present.push_back(dropDown);
    return present;
}

bool QorSystemViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "wirelessModeManualButtonClicked:") {
        wirelessModeManualButtonClicked(sender);
    } else if (action == "wirelessModeAutomaticButtonClicked:") {
        wirelessModeAutomaticButtonClicked(sender);
    } else if (action == "guitarDIModeButtonClicked:") {
        guitarDIModeButtonClicked(sender);
    } else if (action == "ecoRechargeButtonPressed:") {
        ecoRechargeButtonPressed(sender);
    } else if (action == "frontLEDButtonPressed:") {
        frontLEDButtonPressed(sender);
    } else if (action == "updateButtonClicked:") {
        updateButtonClicked(sender);
    } else {
        // An unknown action gets the base class's answer; the branches above fall through to true.
        return kit::ViewController::performAction(action, sender);
    }
    return true;
}

void QorSystemViewController::unregisterFromParamValueServer() {
    // Registration was per parameter, so it is undone for each entry under this controller's
    // uuid_.
    if (const auto registry = paramValueServer_.lock(); registry && isRegistered_)
        for (const auto& def : paramDefs_) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
    isRegistered_ = false;
    // The drop-downs and knobs have registrations of their own and would go on receiving values if
    // only the controller were taken out.
    for (const auto& dropDown : dropDowns()) dropDown->unregisterFromParamValueServer();
    if (systemOutputsKnobAssetParamEditor) systemOutputsKnobAssetParamEditor->unregisterKnobs();
}

// ---- actions ----

void QorSystemViewController::wirelessModeManualButtonClicked(kit::Object*) {
    // Mode 1 is Manual and 0 is Auto. The display changes at once and does not wait for the
    // engine's answer, whose status is dropped.
    if (const auto registry = paramValueServer_.lock()) (void)registry->setParamValue("systemState", "wirelessMode", IntegerParamValue{1});
    updateWirelessModeDisplay(1, true);
}

void QorSystemViewController::wirelessModeAutomaticButtonClicked(kit::Object*) {
    if (const auto registry = paramValueServer_.lock()) (void)registry->setParamValue("systemState", "wirelessMode", IntegerParamValue{0});
    // Showing Auto also starts the delayed reread of the channel, because the channel shown is
    // still the manual one.
    updateWirelessModeDisplay(0, true);
}

void QorSystemViewController::guitarDIModeButtonClicked(kit::Object*) {
    // The click flips the remembered value, not the button's state, so guitarDIModeValue has to
    // follow the engine: set and the full refresh both write it.
    guitarDIModeValue = !guitarDIModeValue;
    if (const auto registry = paramValueServer_.lock())
        if (const auto engine = registry->paramValueSetDelegate())
            (void)engine->setBoolValue(guitarDIModeValue, "systemState", "dIModeActive", false);
    // Drawn from the remembered value even when no engine took the change, so button and value
    // stay in step with each other.
    updateGuitarDIModeButton(guitarDIModeValue, true);
}

void QorSystemViewController::ecoRechargeButtonPressed(kit::Object*) {
    ecoRechargeEnabled = !ecoRechargeEnabled;
    if (const auto registry = paramValueServer_.lock())
        (void)registry->setParamValue("systemState", "ecoRecharge", IntegerParamValue{ecoRechargeEnabled ? 1 : 0});
    updateEcoRechargeButton(ecoRechargeEnabled, true);
}

void QorSystemViewController::frontLEDButtonPressed(kit::Object*) {
    frontLightEnabled = !frontLightEnabled;
    if (const auto registry = paramValueServer_.lock())
        (void)registry->setParamValue("systemState", "deviceFrontLight", IntegerParamValue{frontLightEnabled ? 127 : 0});
    if (frontLEDButton) {
        frontLEDButton->setState(frontLightEnabled ? 1 : 0);
        frontLEDButton->setEnabled(true);
    }
}

void QorSystemViewController::updateButtonClicked(kit::Object*) { showPresetBackupWarningAndUpdate(); }

// ---- the vezurozer update ----

bool QorSystemViewController::versionNeedsUpdate(int64_t version, bool acoustic) {
    const int64_t first = acoustic ? updateWindowFirstAcoustic : updateWindowFirst;
    const int64_t last = acoustic ? updateWindowLastAcoustic : updateWindowLast;
    // Both ends belong to the window: a version equal to the first or the last still needs the
    // update, and one above the last does not, so a newer version is never offered the image. The
    // acoustic model has a window of its own.
    return version >= first && version <= last;
}

std::optional<std::string> QorSystemViewController::firmwareImagePath(bool acoustic) {
    // Gives none when the bundle lacks the image; startFirmwareUpdate then ends the attempt
    // without sending a command.
    return Bundle::main().pathForResource(acoustic ? firmwareImageNameAcoustic : firmwareImageName, firmwareImageType);
}

std::optional<std::string> QorSystemViewController::transmitterImagePath(bool isW40TII) {
    return Bundle::main().pathForResource(isW40TII ? "K2V_TX_2.05.0" : "W40Tx_1_6", "wuf");
}

void QorSystemViewController::updateWirelessTransmitter(bool isW40TII, bool rescue) {
    // Only a rescue names the transmitter in the command; an ordinary update uses one command for
    // both kinds and differs in the image. With rescue and isW40TII both true it is
    // "rescueW40Transmitter2" with the "K2V_TX_2.05.0" image.
    const std::string command = !rescue    ? "updateConnectedWirelessTransmitter"
                                : isW40TII ? "rescueW40Transmitter2"
                                           : "rescueW40Transmitter";
    const auto image = transmitterImagePath(isW40TII);
    if (!image) return;
    // The count of panel changes is taken now, on queueing, so that a report from the engine
    // during the command can be noticed afterwards.
    commandQueue->async([weak = weakSelf<QorSystemViewController>(), command, image = *image,
                         changes = updatePanelChanges_] {
        if (auto self = weak.lock()) self->sendTransmitterCommand(command, image, changes);
    });
}

void QorSystemViewController::sendTransmitterCommand(const std::string& command, const std::string& imagePath,
                                                     std::optional<uint64_t> panelChangesWhenQueued) {
    // Runs on the command queue, where the call may take its time; the panel is then brought up
    // through the main queue.
    if (const auto registry = paramValueServer_.lock(); registry && registry->paramValueSetDelegate())
        (void)registry->setParamValue("deviceCommand", command, StringParamValue{imagePath});
    post([panelChangesWhenQueued](QorSystemViewController& self) { self.showWaitingAfterCommand(panelChangesWhenQueued); });
}

void QorSystemViewController::showWaitingAfterCommand(std::optional<uint64_t> panelChangesWhenQueued) {
    // The engine may report the start, a failure or the disconnect before the command returns. If
    // the count was 4 on queueing and such a report made it 5, the waiting panel would cover newer
    // news and is not shown. Without a count it is shown in any case.
    if (panelChangesWhenQueued && *panelChangesWhenQueued != updatePanelChanges_) return;
    showWaitingForShutdown();
}

void QorSystemViewController::showPresetBackupWarningAndUpdate() {
    // One start at a time: a second click while the backup runs would save over it.
    if (updateStarting.exchange(true)) return;
    kit::Alert alert;
    alert.setMessageText(presetBackupTitle);
    // The plain model gets the message without battery advice; it is also the one whose battery
    // display stays unavailable.
    alert.setInformativeText(connectedDeviceType == DeviceType::qor10Zr ? presetBackupMessageNoBattery
                                                                        : presetBackupMessage);
    alert.addButton("Update");
    // The close box, Escape and a quit answer "Cancel": only "Update" erases the presets.
    alert.addButton("Cancel");
    if (alert.runModal() != kUpdateButton || kit::Application::isTerminating()) {
        // Lowered on every refusal; left up, it would block later clicks and keep
        // updateValuesFromEngine from refreshing the panel.
        updateStarting = false;
        return;
    }
    backUpPresetsAndStartFirmwareUpdate();
}

void QorSystemViewController::backUpPresetsAndStartFirmwareUpdate() {
    // Already up when coming from the question; set here too, so that the steps below are covered
    // when this is called directly.
    updateStarting = true;
    const auto registry = paramValueServer_.lock();
    const QorDeviceType type = connectedDeviceType;
    // The backup is named by the vezurozer connected now, as the offer at the next connection
    // names it; before an ID could be read, by the model the panel knows.
    const auto id = read<IntegerParamValue>(registry, "currentDeviceID");
    // Reads as a chain: the ID from the engine if there is one, else the acoustic ID when the
    // panel knows that model, else -1. The ID also picks the archive's extension, so a wrong
    // family here would give the file the wrong one.
    const int64_t deviceID = id ? id->value : type == DeviceType::qor30ZrAcoustic ? AppSpecificUtils::acousticDeviceID : -1;
    // Checked before the overlay and the panel appear, so this early failure has no overlay to
    // take down.
    if (!PlatformUtils::createAppSupportFolder(PreUpdateBackup::folderName) || !registry ||
        !registry->paramValueSetDelegate()) {
        backupFailed(deviceID);
        return;
    }
    const auto name = read<StringParamValue>(registry, "currentDeviceName");
    // An empty name counts as missing. The same text goes into the overlay and into the backup's
    // record.
    const std::string deviceName = name && !name->value.empty() ? name->value : "device";
    std::error_code ignored;
    // Clears what an interrupted attempt left behind, so an old archive cannot pass for the new
    // one. An error, such as no file being there, does not matter.
    std::filesystem::remove(PreUpdateBackup::temporaryBackupFile(deviceID), ignored);
    if (auto shield = blastShieldDelegate.lock())
        shield->showCountdownBlastShield("Backing up " + deviceName, EngineInterfaceUtils::archiveBackupCountdownSeconds());
    // The System window, in front of the overlay, says so too: the backup is the first part of
    // preparing the vezurozer for its update.
    showBackingUp();
    // The archive is written while the main thread goes on; the rest follows on the main queue.
    commandQueue->async([weak = weakSelf<QorSystemViewController>(), registry = paramValueServer_, deviceID, deviceName,
                         argument = engineFileURLString(PreUpdateBackup::temporaryBackupFile(deviceID).string())] {
        // A registry that has gone by now gives noReceiver, which finishPreUpdateBackup treats
        // like any other failed save.
        const auto server = registry.lock();
        const int64_t status = server ? server->setParamValue("deviceCommand", "saveDeviceArchiveToPath", StringParamValue{argument})
                                      : ParamValueStatus::noReceiver;
        // Filing the archive, the alerts and the panels are main-queue work. If the controller is
        // gone by then, the update simply does not go on.
        kit::mainQueue().async([weak, status, deviceID, deviceName] {
            if (auto self = weak.lock()) self->finishPreUpdateBackup(status, deviceID, deviceName);
        });
    });
}

void QorSystemViewController::finishPreUpdateBackup(int64_t status, int64_t deviceID, const std::string& deviceName) {
    // Taken down first, whatever the outcome, so that an alert about a failure is not shown behind
    // the overlay.
    if (auto shield = blastShieldDelegate.lock()) shield->hideBlastShield();
    const auto temporary = PreUpdateBackup::temporaryBackupFile(deviceID);
    // Only handled means the archive was written. Anything else may have left part of a file,
    // which is removed before the failure is told.
    if (status != ParamValueStatus::handled) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        backupFailed(deviceID);
        return;
    }
    // Beside every backup already kept, under a name of its own: none is ever replaced.
    if (!PreUpdateBackup::keepNewBackup(temporary, deviceID, deviceName, backupClock())) {
        backupFailed(deviceID);
        return;
    }
    // Reached only with a new backup in place; the other way to the update is the user's "Update
    // Anyway" in backupFailed.
    startFirmwareUpdate();
}

void QorSystemViewController::backupFailed(int64_t deviceID) {
    // The "backing up" panel may be showing; it goes before an alert opens.
    hideUpdatePanels();
    const auto kept = PreUpdateBackup::backupsOf(deviceID);
    // Nothing is kept for this model, so going on could lose the presets for good: the update ends
    // here and the flag is lowered.
    if (kept.empty()) {
        showBackupFailure();
        updateStarting = false;
        return;
    }
    // A backup of this model is kept (a vezurozer an unfinished update left empty cannot be
    // backed up again): the update may go on once the user knows which backup will be offered.
    const PreUpdateBackup::Record& newest = kept.front().record;
    // The list is newest first, so the front one is named. A date "2026-03-14 09:26:53" with the
    // name "Stage" gives "2026-03-14 09:26:53 UTC from Stage"; without a date it reads "an earlier
    // update from Stage".
    std::string taken = newest.date.empty() ? "an earlier update" : newest.date + " UTC";
    if (!newest.deviceName.empty()) taken += " from " + newest.deviceName;
    kit::Alert alert;
    alert.setMessageText("Device Backup Failed");
    alert.setInformativeText("Failed to back up your Qor amp presets. The backup taken on " + taken +
                             " is kept and will be offered after the update. Would you like to update anyway?");
    alert.addButton("Update Anyway");
    alert.addButton("Cancel");
    // Cancel, the close box or a quit ends the attempt, and the kept backup stays untouched.
    if (alert.runModal() != kUpdateButton || kit::Application::isTerminating()) {
        updateStarting = false;
        return;
    }
    startFirmwareUpdate();
}

void QorSystemViewController::startFirmwareUpdate() {
    const auto image = firmwareImagePath(connectedDeviceType == DeviceType::qor30ZrAcoustic);
    if (!image) {
        // Without an image there is nothing to send: the panels go and the flag is lowered. A
        // backup made just before remains kept.
        hideUpdatePanels();
        updateStarting = false;
        return;
    }
    // The backup is done: the panel says the update starts before the command goes.
    showWaitingForShutdown();
    // The count is taken after the panel is shown and before the command runs, so only changes
    // during the command make it differ.
    commandQueue->async([weak = weakSelf<QorSystemViewController>(), image = *image, changes = updatePanelChanges_] {
        if (auto self = weak.lock()) self->sendFirmwareUpdateCommand(image, changes);
    });
}

void QorSystemViewController::sendFirmwareUpdateCommand(const std::string& imagePath,
                                                        std::optional<uint64_t> panelChangesWhenQueued) {
    // A plain path, sent as it stands: decoding escapes would damage a name holding "%41".
    if (const auto registry = paramValueServer_.lock(); registry && registry->paramValueSetDelegate())
        (void)registry->setParamValue("deviceCommand", "updateDeviceFirmware", StringParamValue{imagePath});
    // Lowered once the command has returned, on the command queue; refreshes are then held back by
    // the engine's own firmwareUpdateState instead.
    updateStarting = false;
    post([panelChangesWhenQueued](QorSystemViewController& self) { self.showWaitingAfterCommand(panelChangesWhenQueued); });
}

void QorSystemViewController::showBackupFailure() {
    kit::Alert alert;
    alert.setMessageText("Device Backup Failed");
    alert.setInformativeText("Failed to back up your Qor amp presets. Please try again.");
    alert.addButton("OK");
    (void)alert.runModal();
}

// ---- displays ----

void QorSystemViewController::updateWirelessModeDisplay(int64_t mode, bool enabled) {
    auto manual = wirelessModeManualButton.lock();
    auto automatic = wirelessModeAutoButton.lock();
    // Anything other than 1 is shown as Auto. The two buttons act as a pair, with exactly one of
    // them on.
    const bool isManual = mode == 1;
    if (manual) manual->setState(isManual ? 1 : 0);
    if (automatic) automatic->setState(isManual ? 0 : 1);
    if (wirelessChannelDropDownView) {
        // The channel can be chosen only in Manual. This follows the mode alone and not `enabled`,
        // which governs the buttons and labels below.
        wirelessChannelDropDownView->isEnabled = isManual;
        wirelessChannelDropDownView->setAlpha(isManual ? 1.0 : kDimmedAlpha);
        if (isManual) {
            wirelessChannelDropDownView->updateIncDecButtonStates(false);
            // The drop-down may still show a channel from before the switch, so it reads the
            // engine's current one.
            wirelessChannelDropDownView->updateValuesFromEngine();
        }
    }
    if (!isManual) {
        // The vezurozer picks a channel itself in Auto: show it once it had the time to.
        kit::Timer::scheduledTimer(kChannelRereadSeconds, false, [weak = weakSelf<QorSystemViewController>()](kit::Timer&) {
            if (auto self = weak.lock()) self->refreshWirelessChannel();
        });
    }
    const double alpha = enabled ? 1.0 : kDimmedAlpha;
    for (const auto& button : {manual, automatic})
        if (button) {
            button->setEnabled(enabled);
            button->setAlpha(alpha);
        }
    // The labels beside the wireless buttons are dimmed here too, so one call marks the whole
    // group as usable or not.
    for (const auto& weak : {guitarWirelessChannelLabel, guitarModeLabel, audioStreamingEQLabel,
                             std::weak_ptr<kit::TextField>(cabinetTuningLabel), inputGainLabel})
        if (auto label = weak.lock()) label->setAlpha(alpha);
}

void QorSystemViewController::refreshWirelessChannel() {
    if (wirelessChannelDropDownView) wirelessChannelDropDownView->updateValuesFromEngine();
}

void QorSystemViewController::updateGuitarDIModeButton(bool isOn, bool enabled) {
    if (auto button = guitarDIModeButton.lock()) {
        button->setState(isOn ? 1 : 0);
        button->setEnabled(enabled);
    }
}

void QorSystemViewController::updateEcoRechargeButton(bool isOn, bool enabled) {
    // The button may be missing from the scene; then only the remembered value changes.
    if (!ecoRechargeButton) return;
    ecoRechargeButton->setState(isOn ? 1 : 0);
    ecoRechargeButton->setEnabled(enabled);
    ecoRechargeButton->setAlpha(1.0);
}

void QorSystemViewController::showBatteryLevel(int64_t level) {
    setAlpha(batteryImage, 1.0);
    setAlpha(batteryLabel, 1.0);
    // Levels run from 0 to 3. Another value still lifts the dimming but leaves the bars as they
    // last were.
    if (level < 0 || level > 3) return;
    // Level 0 still shows one bar: with level 2, bars 0, 1 and 2 are shown and bar 3 is hidden.
    for (int64_t bar = 0; bar < 4; ++bar) setHidden(batterySegments[bar], bar > level);
}

void QorSystemViewController::showBatteryUnavailable() {
    setAlpha(batteryImage, kBatteryUnavailableAlpha);
    setAlpha(batteryLabel, kBatteryUnavailableAlpha);
    // The bars are hidden as well as the outline dimmed, so an old charge is not taken for the
    // present one.
    for (const auto& bar : batterySegments) setHidden(bar, true);
}

void QorSystemViewController::applyModelPresentation(QorDeviceType type) {
    const bool acoustic = type == DeviceType::qor30ZrAcoustic;
    if (auto picture = heroShot.lock())
        picture->setImage(kit::Image::named(acoustic ? "HeroShotAcousticSmall" : "HeroShotQor30Small"));
    // Cabinet tuning and input gain exclude each other: the acoustic model shows the gain, the
    // others the tuning. Both halves are set each time, because the model can change while the
    // panel is open.
    if (cabinetTuningLabel) cabinetTuningLabel->setHidden(acoustic);
    if (cabinetTuningDropDownView) cabinetTuningDropDownView->setHidden(acoustic);
    setHidden(inputGainLabel, !acoustic);
    if (guitarInputGainDropDownView) guitarInputGainDropDownView->setHidden(!acoustic);
    if (frontLEDButtonBottomConstraint)
        frontLEDButtonBottomConstraint->setConstant(acoustic ? frontLEDBottomConstantAcoustic : frontLEDBottomConstant);
}

void QorSystemViewController::setDropDownsEnabled(bool enabled) {
    for (const auto& dropDown : dropDowns()) {
        dropDown->isEnabled = enabled;
        dropDown->setAlpha(enabled ? 1.0 : kDimmedAlpha);
        // Refreshed only on enabling, when the step buttons have to match the present item again.
        if (enabled) dropDown->updateIncDecButtonStates(false);
    }
}

// Brings back what showNoDeviceState dimmed, apart from the values: those follow from
// refreshDeviceSettingsFromEngine. Whether the update button is visible is decided separately;
// here it only becomes usable.
void QorSystemViewController::showConnectedState(QorDeviceType type) {
    auto update = updateButton.lock();
    if (update) update->setEnabled(true);
    if (const auto& editor = systemOutputsKnobAssetParamEditor) {
        editor->isEnabled = true;
        for (const auto& knob : editor->knobs()) {
            knob->isEnabled = true;
            kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) { knob->showEnabledAppearance(context); });
        }
    }
    // Enables the channel drop-down along with the rest, even in Auto; the wireless mode shown
    // afterwards by the settings refresh corrects that.
    setDropDownsEnabled(true);
    for (const auto& view : {std::weak_ptr<kit::View>(heroShot), std::weak_ptr<kit::View>(updateButton),
                             std::weak_ptr<kit::View>(guitarDIModeButton)})
        setAlpha(view, 1.0);
    applyModelPresentation(type);
}

void QorSystemViewController::showNoDeviceState(QorDeviceType type) {
    // The type is that of the last connected vezurozer, so the dimmed panel keeps the picture and
    // controls the user knows.
    applyModelPresentation(type);
    // In place: a hide queued from here could land after the show of a later connection.
    setHidden(updateButton, true);
    // Mode 0 is only a neutral display here; nothing is sent to the engine.
    updateWirelessModeDisplay(0, false);
    updateGuitarDIModeButton(false, false);
    if (frontLEDButton) frontLEDButton->setEnabled(false);
    if (ecoRechargeButton) ecoRechargeButton->setEnabled(false);
    if (auto label = firmwareVersionLabel.lock()) label->setStringValue("No Device");
    setHidden(W40TFirmwareVersionLabel, true);
    if (const auto& editor = systemOutputsKnobAssetParamEditor) {
        editor->isEnabled = false;
        for (const auto& knob : editor->knobs()) {
            knob->isEnabled = false;
            kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) { knob->showDisabledAppearance(context); });
        }
    }
    showBatteryUnavailable();
    // Dims the drop-downs after the mode display, so the disabled look has the last word on the
    // channel too.
    setDropDownsEnabled(false);
    if (auto update = updateButton.lock()) update->setEnabled(false);
    for (const auto& view : {std::weak_ptr<kit::View>(heroShot), std::weak_ptr<kit::View>(updateButton),
                             std::weak_ptr<kit::View>(guitarDIModeButton)})
        setAlpha(view, kDimmedAlpha);
}

void QorSystemViewController::updateAmpVersionLabel(const std::string& version) {
    if (auto label = firmwareVersionLabel.lock()) label->setStringValue("Amp Version " + version);
}

void QorSystemViewController::updateTransmitterVersionLabel(int64_t transmitterState) {
    auto label = W40TFirmwareVersionLabel.lock();
    if (!label) return;
    const auto registry = paramValueServer_.lock();
    const auto midiID = EngineInterfaceUtils::wirelessAccessoryMidiID();
    // State 0 or an accessory ID that cannot be read means there is no transmitter to name, and
    // the label is hidden instead of keeping an old version.
    if (transmitterState == 0 || !midiID || !registry || !registry->paramValueGetDelegate()) {
        label->setHidden(true);
        return;
    }
    std::string prefix;
    if (*midiID == w40TMidiID)
        prefix = "W40T Version";
    else if (*midiID == w40T2MidiID)
        prefix = "W40TII Version";
    else {
        // An accessory that is neither of the two known transmitters gets no label, since no
        // fitting name is available for its version.
        label->setHidden(true);
        return;
    }
    const auto version = read<StringParamValue>(registry, "wirelessAccessoryVersionString");
    // A version that cannot be read leaves just the name, as in "W40T Version ", followed by
    // nothing.
    label->setStringValue(prefix + " " + (version ? version->value : std::string()));
    label->setHidden(false);
}

void QorSystemViewController::setUpdateStage(UpdateStage stage) {
    // The callback fires on a real change only, so showing the same panel twice, as before and
    // after the firmware command, tells the listener once.
    if (stage == updateStage_) return;
    updateStage_ = stage;
    if (updateStageChanged) updateStageChanged();
}

void QorSystemViewController::hideUpdatePanels() {
    // Counts as a change even when the panels were hidden already: what matters is that a
    // "starting" panel queued earlier is now out of date.
    ++updatePanelChanges_;
    setHidden(waitingForShutdownContainerView, true);
    setHidden(updateInstructionContainerView, true);
    setUpdateStage(UpdateStage::none);
}

namespace {

void showPanel(const std::weak_ptr<kit::View>& weak, const std::string& message) {
    const auto panel = weak.lock();
    if (!panel) return;
    // The message is set before the panel is shown, so an old text does not appear first. A panel
    // of another view class is shown with whatever it holds.
    if (auto text = std::dynamic_pointer_cast<UpdatePanelView>(panel); text && text->message() != message)
        text->setMessage(message);
    panel->setHidden(false);
}

}  // namespace

void QorSystemViewController::showUpdateInstructions() {
    // Counted as a change, so the command's own follow-up cannot put the "starting" panel back
    // over the instruction to shut down.
    ++updatePanelChanges_;
    setHidden(waitingForShutdownContainerView, true);
    showPanel(updateInstructionContainerView, shutDownMessage);
    setUpdateStage(UpdateStage::shutDown);
}

void QorSystemViewController::showWaitingForShutdown() {
    // Not counted in updatePanelChanges_: this panel comes from the start sequence itself, and the
    // count is for the events that overtake it.
    setHidden(updateInstructionContainerView, true);
    showPanel(waitingForShutdownContainerView, startingUpdateMessage);
    setUpdateStage(UpdateStage::starting);
}

void QorSystemViewController::showBackingUp() {
    setHidden(updateInstructionContainerView, true);
    // Uses the same container as the "starting" panel, so moving on from the backup to the update
    // only swaps the text.
    showPanel(waitingForShutdownContainerView, backingUpMessage);
    setUpdateStage(UpdateStage::backingUp);
}

void QorSystemViewController::updateFirmwareUpdateButtonVisibility(QorDeviceType type) {
    const auto registry = paramValueServer_.lock();
    bool visible = false;
    // Over Bluetooth LE the button stays hidden whatever the version is, and the version is not
    // even read.
    if (EngineInterfaceUtils::deviceConnectionTransportType() != kBluetoothLETransport) {
        // Over USB only inside the update window: the image the update sends would take a newer
        // vezurozer back.
        const auto version = read<IntegerParamValue>(registry, "currentDeviceFlashFirmwareVersion");
        // An unreadable version hides the button too: the update is offered only when it is known
        // to apply.
        visible = version && versionNeedsUpdate(version->value, type == DeviceType::qor30ZrAcoustic);
    }
    // The engine was read on the calling thread; only the finished answer crosses to the main
    // queue.
    post([visible](QorSystemViewController& self) { setHidden(self.updateButton, !visible); });
}

void QorSystemViewController::wirelessTransmitterNeedsUpdateChanged(int64_t state) {
    post([state](QorSystemViewController& self) { self.updateTransmitterVersionLabel(state); });
}

void QorSystemViewController::post(std::function<void(QorSystemViewController&)> work) {
    // The work gets a reference that is valid only while it runs: the strong pointer is held for
    // just that time. It must not be stored, and work for a controller already gone is dropped.
    kit::mainQueue().async([weak = weakSelf<QorSystemViewController>(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// ---- engine exchange ----

void QorSystemViewController::updateValuesFromEngine() {
    // An update being started owns the vezurozer: the panel changes nothing meanwhile.
    if (updateStarting) return;
    const auto registry = paramValueServer_.lock();
    bool connected = false;
    // Starts from the model known so far, which stands until an ID has been read.
    QorDeviceType type = connectedDeviceType;
    std::string version;
    {
        // One refresh at a time makes this group of reads. The lock ends with the block, before
        // work is posted or queued below.
        std::lock_guard lock(engineLock);
        const auto state = read<IntegerParamValue>(registry, "firmwareUpdateState");
        // From state 1 up an update is running: the panel stays as it is, so the drop of the
        // connection that goes with it does not turn the display to "No Device".
        if (state && state->value >= 1) return;
        const auto flag = read<BoolParamValue>(registry, "engineInterfaceConnectedToDevice");
        connected = flag && flag->value;
        if (connected) {
            const auto id = read<IntegerParamValue>(registry, "currentDeviceID");
            // An ID that cannot be read is passed as -1, which matches no model and so keeps the
            // one already known.
            type = setConnectedDeviceType(id ? id->value : -1);
            const auto text = read<StringParamValue>(registry, "currentDeviceFlashFirmwareVersionString");
            version = text ? text->value : std::string();
        }
    }
    if (!connected) {
        // With nothing connected, the last vezurozer's ID picks the presentation, so the panel
        // looks right for it even straight after launch.
        const auto id = read<IntegerParamValue>(registry, "lastConnectedDeviceID");
        type = setConnectedDeviceType(id ? id->value : -1);
        post([type](QorSystemViewController& self) { self.showNoDeviceState(type); });
        return;
    }
    // The knobs read the engine too, so they do it on the refresh queue and not on the calling
    // thread.
    backgroundQueue->async([weak = weakSelf<QorSystemViewController>()] {
        if (auto self = weak.lock()) self->refreshSystemOutputKnobs();
    });
    updateFirmwareUpdateButtonVisibility(type);
    // Posted before the settings refresh is queued below, so the general enabling comes first and
    // the specific states, such as a dimmed channel in Auto, are laid over it.
    post([type](QorSystemViewController& self) { self.showConnectedState(type); });
    if (type != DeviceType::qor30ZrWireless && type != DeviceType::qor30ZrAcoustic) {
        // Has to be posted after showConnectedState, which enables every knob: the other way
        // round, the line-out knob would come back on models other than the two 30-type ones.
        post([](QorSystemViewController& self) {
            if (self.systemOutputsKnobAssetParamEditor) self.systemOutputsKnobAssetParamEditor->disableKnob("lineOutAudioMix");
        });
    }
    backgroundQueue->async([weak = weakSelf<QorSystemViewController>(), type] {
        if (auto self = weak.lock()) self->refreshDeviceSettingsFromEngine(type);
    });
    post([version](QorSystemViewController& self) { self.updateAmpVersionLabel(version); });
}

void QorSystemViewController::refreshSystemOutputKnobs() {
    if (!systemOutputsKnobAssetParamEditor) return;
    // Runs on the refresh queue, so it walks a snapshot of the knobs and not the editor's own
    // list.
    for (const auto& knob : *systemOutputsKnobAssetParamEditor->knobsSnapshot()) knob->updateValuesFromEngine();
}

void QorSystemViewController::refreshDeviceSettingsFromEngine(QorDeviceType type) {
    const auto registry = paramValueServer_.lock();
    // The plain model has no wireless mode, battery or eco switch to read: those get a fixed
    // disabled display. For the other models a value that cannot be read leaves its display as it
    // was.
    const bool plain = type == DeviceType::qor10Zr;
    if (plain) {
        post([](QorSystemViewController& self) { self.updateWirelessModeDisplay(0, false); });
    } else if (const auto mode = read<IntegerParamValue>(registry, "wirelessMode")) {
        post([mode = mode->value](QorSystemViewController& self) { self.updateWirelessModeDisplay(mode, true); });
    }
    if (plain) {
        post([](QorSystemViewController& self) { self.showBatteryUnavailable(); });
    } else if (const auto level = read<IntegerParamValue>(registry, "deviceBatteryLevel")) {
        post([level = level->value](QorSystemViewController& self) { self.showBatteryLevel(level); });
    }
    if (const auto dI = read<BoolParamValue>(registry, "dIModeActive")) {
        post([on = dI->value](QorSystemViewController& self) {
            // The remembered value is written together with the button on the main queue, so the
            // next click flips what the user sees.
            self.guitarDIModeValue = on;
            self.updateGuitarDIModeButton(on, true);
        });
    }
    if (plain) {
        post([](QorSystemViewController& self) {
            if (!self.ecoRechargeButton) return;
            // Off and disabled but at full opacity, as updateEcoRechargeButton leaves it too.
            self.ecoRechargeButton->setState(0);
            self.ecoRechargeButton->setEnabled(false);
            self.ecoRechargeButton->setAlpha(1.0);
        });
    } else if (const auto eco = read<IntegerParamValue>(registry, "ecoRecharge")) {
        post([on = eco->value == 1](QorSystemViewController& self) {
            self.ecoRechargeEnabled = on;
            self.updateEcoRechargeButton(on, true);
        });
    }
    if (const auto transmitter = read<IntegerParamValue>(registry, "wirelessTransmitterNeedsUpdate"))
        wirelessTransmitterNeedsUpdateChanged(transmitter->value);
    if (const auto light = read<IntegerParamValue>(registry, "deviceFrontLight")) {
        // Any level from 1 up counts as on, so 127 and a dim 1 both light the button.
        post([on = light->value >= 1](QorSystemViewController& self) {
            self.frontLightEnabled = on;
            if (!self.frontLEDButton) return;
            self.frontLEDButton->setState(on ? 1 : 0);
            self.frontLEDButton->setEnabled(true);
        });
    }
}

int64_t QorSystemViewController::set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                                     bool) {
    // Matches group and parameter against one entry of paramDefs_. The index constants are
    // positions in that list, so both must change together.
    const auto is = [&](std::size_t index) {
        return groupID == paramDefs_[index].groupID && paramID == paramDefs_[index].paramID;
    };
    // Null when the value is not an integer; the branches that need one check it before use.
    const auto* integer = std::get_if<IntegerParamValue>(&value);
    if (is(deviceBatteryLevelParamIndex)) {
        if (integer == nullptr) {
            post([](QorSystemViewController&) { report(kIntTypeLine); });
        } else if (connectedDeviceType != DeviceType::qor10Zr) {
            post([level = integer->value](QorSystemViewController& self) { self.showBatteryLevel(level); });
        }
    } else if (is(dIModeActiveParamIndex)) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            post([](QorSystemViewController&) { report(kBoolTypeLine); });
        } else {
            post([on = flag->value](QorSystemViewController& self) {
                self.guitarDIModeValue = on;
                self.updateGuitarDIModeButton(on, true);
            });
        }
    } else if (is(engineInterfaceConnectedToDeviceParamIndex)) {
        // Not in place: this thread holds the registry's lock, and the refresh reads the engine.
        backgroundQueue->async([weak = weakSelf<QorSystemViewController>()] {
            if (auto self = weak.lock()) self->updateValuesFromEngine();
        });
    } else if (is(firmwareUpdateStartedParamIndex) || is(firmwareUpdateFailedParamIndex)) {
        // Started and failed both end the waiting, and the change they count stops a "starting"
        // panel still to come from the command's return.
        post([](QorSystemViewController& self) { self.hideUpdatePanels(); });
    } else if (is(preUpdateDeviceDisconnectCompletedParamIndex)) {
        // The vezurozer has let go of the connection for the update, so the waiting panel gives
        // way to the instruction to shut it down.
        post([](QorSystemViewController& self) { self.showUpdateInstructions(); });
    } else if (is(ecoRechargeParamIndex) || is(deviceFrontLightParamIndex)) {
        if (integer == nullptr) {
            post([](QorSystemViewController&) { report(kIntTypeLine); });
        } else {
            // Decided here, on the delivering thread, because the lambda outlives the references
            // to the names that the check uses.
            const bool eco = is(ecoRechargeParamIndex);
            // Any value other than 0 shows as on, which fits both the 1 of the eco switch and the
            // 127 of the front light.
            post([eco, on = integer->value != 0](QorSystemViewController& self) {
                const auto& button = eco ? self.ecoRechargeButton : self.frontLEDButton;
                if (!button) return;
                button->setState(on ? 1 : 0);
                button->setEnabled(true);
                if (eco) button->setAlpha(1.0);
            });
        }
    } else if (is(wirelessTransmitterNeedsUpdateParamIndex)) {
        // A value of another type is passed over without a message, and the version label stays as
        // it is.
        if (integer != nullptr) wirelessTransmitterNeedsUpdateChanged(integer->value);
    } else {
        report("!!!SystemViewController received unsupported group ID: " + groupID + " and/or paramID: " + paramID + "!!!");
        return ParamValueStatus::noParam;
    }
    // Known parameters are answered as handled even when the value had the wrong type; only an
    // unknown one gives noParam. The display may change later than this return, as the work is
    // posted.
    return ParamValueStatus::handled;
}
