// The toolbar's part of the wireless transmitter's update: the check after a connection and the
// pushed need, the prompts (at most one a second), the agreement page, the rescue with its model
// choice, the manual version check, the update record in the user defaults and its report to the
// cloud service, and the transmitter's force-update items.
#include <cstdio>
#include <utility>

#include "AcceptanceViewController.h"
#include "Alert.h"
#include "Application.h"
#include "AutoLayoutUtils.h"
#include "CloudServiceHosts.h"
#include "DispatchQueue.h"
#include "EngineInterfaceUtils.h"
#include "EngineReads.h"
#include "Kit.h"
#include "MainQueue.h"
#include "PreUpdateBackup.h"
#include "QorSystemViewController.h"
#include "QorToolBarViewController.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "Window.h"
#include "Workspace.h"

namespace {

// Alert responses follow the order of the addButton calls, so moving a button in an alert also
// changes which of these its answer matches.
constexpr long kFirstButton = 1000;
constexpr long kSecondButton = 1001;
constexpr long kThirdButton = 1002;
// The transmitter's MIDI ID as the engine reports it in text: the W40T II.
constexpr const char* kW40TIIMidiID = "1638666";
// Versions are packed with one number per byte from the top, so 0x01050000 is 1.5.0. On that scale
// kNonCriticalLast is the end of 1.5.x and kW40TIIDueLast the end of 2.4.x.
constexpr int64_t kCriticalBelow = 0x01050000;
constexpr int64_t kNonCriticalLast = 0x0105FFFF;
constexpr int64_t kW40TIIDueLast = 0x0204FFFF;
// One less than kCriticalBelow, so "above" means 1.5.0 or later. The two must move together:
// records are written only for versions below kCriticalBelow.
constexpr int64_t kStaleRecordAbove = 0x0104FFFF;
constexpr double kPromptPause = 1.0;
constexpr const char* kUpdateAvailableTitle = "Skylo W40 Transmitter Update Available";
constexpr const char* kTransmitterCautionPage = "w40t-caution";

// The update record in the user defaults.
constexpr const char* kReceiverKey = "lastUpdateWirelessReceiverUniqueID";
constexpr const char* kTransmitterKey = "lastUpdateWirelessTransmitterUniqueID";
constexpr const char* kMidiIDKey = "lastUpdateWirelessTransmitterMidiID";
constexpr const char* kVersionKey = "lastUpdateWirelessTransmitterPreUpdateFirmwareVersion";
constexpr const char* kVersionIntKey = "lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt";
constexpr const char* kInstallDateKey = "wirelessTransmitterFirmwareInstallDate";

// Flushed at once, so the line is out even when stdout is buffered into a pipe or file.
void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool isW40TII(const WirelessTransmitterRecord& data) { return data.transmitterMidiID == kW40TIIMidiID; }

// An empty text counts as missing, so a record with a blank field is treated like one that was
// never completed.
std::optional<std::string> nonEmptyString(const std::string& key) {
    auto text = UserDefaults::standard().stringForKey(key);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The install date is left behind. With the other keys gone hasPendingW40TUpdateRecord finds no
// record, and the next recorded update overwrites the date.
void removeUpdateRecord() {
    UserDefaults& defaults = UserDefaults::standard();
    for (const char* key : {kReceiverKey, kTransmitterKey, kMidiIDKey, kVersionKey, kVersionIntKey})
        (void)defaults.removeObject(key);
}

}  // namespace

// ---- the check and its prompts ----

bool QorToolBarViewController::transmitterCheckApplies() {
    // If the engine gives no version the check does not apply, so an unknown firmware never leads
    // to a prompt. The minimum differs for the Qor Acoustic.
    const auto version = readEngineValue<IntegerParamValue>(paramValueServer_.lock(), "systemState",
                                                            "currentDeviceFlashFirmwareVersion");
    const int64_t minimum = isConnectedToQorAcoustic ? transmitterCheckMinimumVersionAcoustic : transmitterCheckMinimumVersion;
    return version && version->value >= minimum;
}

// Need 1 leads to the critical prompt and need 2 to either a report or a manual check. Other
// values, and a need that cannot be read, do nothing.
void QorToolBarViewController::checkWirelessTransmitter() {
    recordOperation("checkWirelessTransmitter");
    if (!transmitterCheckApplies()) return;
    const auto state = readEngineValue<IntegerParamValue>(paramValueServer_.lock(), "systemState",
                                                          "wirelessTransmitterNeedsUpdate");
    if (!state) return;
    if (state->value == 1) {
        showW40TUpdateNotification(true);
    } else if (state->value == 2) {
        // A stored record means an update was started earlier, so its result is reported before
        // anything new is offered. The test can itself delete a stale record, and then the manual
        // check gets its turn in the same pass.
        if (hasPendingW40TUpdateRecord())
            sendW40TUpdateReport();
        else if (!didTransmitUpdateInfoForLatestW40TUpdate && canShowW40TUpdateNotification)
            performManualW40TVersionCheck();
    }
}

void QorToolBarViewController::showW40TUpdateNotification(bool critical) {
    recordOperation(std::string("showW40TUpdateNotification(critical: ") + (critical ? "true" : "false") + ")");
    // The exchange tests and takes the permission in one step, so of two calls close together just
    // one shows a prompt. The permission stays taken while the alert is open and until the timer
    // below has fired.
    if (!canShowW40TUpdateNotification.exchange(false)) return;
    // Over Bluetooth LE the user is only told to connect a USB cable; neither alert that can start
    // an update is offered.
    if (EngineInterfaceUtils::isConnectedOverBluetoothLE())
        showInfoAlert(kUpdateAvailableTitle,
                      "Your Skylo W40 Transmitter can be updated. To update your Skylo W40 Transmitter, restart your "
                      "Qor amp and then attach it to your computer with a USB cable.");
    else if (critical)
        showCriticalW40TUpdateAlert();
    else
        showNonCriticalFirmwareUpdateAlertForW40T();
    // The pause starts when the prompt closed; the previous timer is replaced, not stopped.
    enableW40TNotificationTimer =
        kit::Timer::scheduledTimer(kPromptPause, false, [weak = weakSelf<QorToolBarViewController>()](kit::Timer&) {
            // The timer may fire after the toolbar is gone, so it holds a weak reference and then
            // does nothing.
            if (auto self = weak.lock()) self->enableW40TUpdateNotifications();
        });
}

void QorToolBarViewController::enableW40TUpdateNotifications() { canShowW40TUpdateNotification = true; }

void QorToolBarViewController::showCriticalW40TUpdateAlert() {
    // "More Info" opens the page and asks again, as often as the user presses it (a loop, so the
    // stack never grows with the presses).
    for (;;) {
        kit::Alert alert;
        alert.setMessageText(kUpdateAvailableTitle);
        alert.setInformativeText("Your Skylo W40 Transmitter can be updated. Would you like to update it now?");
        alert.addButton("Start Update");
        alert.addButton("No");
        alert.addButton("More Info");
        const long response = alert.runModal();
        // More Info stays in this loop; any other answer goes to the handler and ends it.
        if (response != kThirdButton) {
            handleW40TUpdateAlertAnswer(response);
            return;
        }
        (void)kit::Workspace::shared().openURL(transmitterCautionPageURL());
    }
}

// Start Update does not start anything by itself: it leads to the agreement page. The non-critical
// alert differs here, as it calls startW40TUpdate directly.
void QorToolBarViewController::handleW40TUpdateAlertAnswer(long response) {
    if (response == kSecondButton) {
        // Declining a critical update has a consequence for charging, so the user is told about it
        // before the prompt is over.
        showW40TChargingWarning();
        return;
    }
    if (response == kThirdButton) {
        (void)kit::Workspace::shared().openURL(transmitterCautionPageURL());
        showCriticalW40TUpdateAlert();
        return;
    }
    showW40TAgreement();
}

kit::Url QorToolBarViewController::transmitterCautionPageURL() {
    const std::string address = "https://" + CloudServiceHosts::hostAt(0) + "/" + kTransmitterCautionPage;
    // A host text that does not parse as a URL falls back to the file root, so callers get a valid
    // URL without a check of their own.
    return kit::Url::fromString(address).value_or(kit::Url::fileURL("/"));
}

void QorToolBarViewController::showW40TAgreement() {
    w40TEulaViewController = AcceptanceViewController::make(std::string(), std::string("w40tagreement"));
    // Shown over the main container that holds the toolbar, and only while that is the key
    // window's content.
    kit::Window* key = kit::Application::shared().keyWindow();
    // If one of these conditions fails, the new controller stays in the member but no page
    // appears, and nothing here tries again later.
    kit::ViewController* container = parent();
    if (!w40TEulaViewController || key == nullptr || container == nullptr || key->contentViewController() != container)
        return;
    container->addChildViewController(w40TEulaViewController);
    AutoLayoutUtils::addSubview(w40TEulaViewController->viewPointer(), container->viewPointer());
    // The delegate is a weak reference, so the page does not keep the toolbar that owns it alive.
    w40TEulaViewController->delegate = weakSelf<QorToolBarViewController>();
}

void QorToolBarViewController::showW40TChargingWarning() {
    recordOperation("showW40TChargingWarning");
    showInfoAlert("Warning",
                  "Qor will not charge your Skylo W40 Transmitter until the update is performed. To perform the "
                  "update, remove your Skylo W40 Transmitter from your Qor amp and then attach it again.");
}

void QorToolBarViewController::showNonCriticalFirmwareUpdateAlertForW40T() {
    // The alert needs the transmitter's model for its wording, so the data must be cached before
    // this prompt is asked for. readW40TVersionAndFlagUpdate and reportW40TUpdate both do that
    // first.
    const auto data = cachedWirelessAccessoryData();
    if (!data) {
        printLine("Logic Error in QorToolBarViewController.showNonCriticalFirmwareUpdateAlertForW40T: "
                  "self.cachedWirelessAccessoryData should be non-nil.");
        // No alert was shown, but the caller still starts its pause, so the next prompt waits as
        // usual.
        return;
    }
    const std::string name = isW40TII(*data) ? "W40 II" : "W40";
    kit::Alert alert;
    alert.setMessageText("Skylo " + name + " Transmitter Update Available");
    alert.setInformativeText("Your Skylo " + name + " Transmitter can be updated. Would you like to update it now?");
    alert.addButton("Start Update");
    alert.addButton("No");
    if (alert.runModal() != kFirstButton) return;
    didPerformNonCriticalUpdate = true;
    startW40TUpdate();
}

// ---- the rescue path ----

void QorToolBarViewController::showW40TInformationErrorAlert() {
    recordOperation("showW40TInformationErrorAlert");
    kit::Alert alert;
    alert.setMessageText("Skylo W40 Transmitter Error");
    alert.setInformativeText(
        "Qor Dozore was unable to gather information from your W40 Transmitter. To resolve this issue, Qor Dozore "
        "must update your W40 Transmitter\xE2\x80\x99s firmware. Would you like to proceed?");
    alert.addButton("Yes");
    alert.addButton("No");
    // The transmitter could not be read, so its MIDI ID is unknown and the user has to name the
    // model.
    if (alert.runModal() == kFirstButton) showW40TModelChoice();
}

void QorToolBarViewController::showW40TModelChoice() {
    kit::Alert alert;
    alert.setMessageText("Select Device Model");
    alert.setInformativeText("Please choose your W40 Transmitter Model");
    alert.addButton("W40T");
    alert.addButton("W40T II");
    alert.addButton("Cancel");
    handleW40TModelChoice(alert.runModal());
}

void QorToolBarViewController::handleW40TModelChoice(long response) {
    // Cancel, or any response that is not one of the two models, ends the rescue before a window
    // opens or a flag changes.
    if (response != kFirstButton && response != kSecondButton) return;
    showSystemWindow();
    didPerformNonCriticalUpdate = true;
    // The second button is the W40T II. The last argument is true for this rescue and false for
    // the ordinary update in startW40TUpdateInSystemPanel.
    if (const auto panel = systemPanel()) panel->updateWirelessTransmitter(response == kSecondButton, true);
}

// ---- the manual version check ----

bool QorToolBarViewController::restartDeviceCommunicationAutomatically() {
    // A transmitter that asks to be examined after every reconnection would otherwise restart
    // the vezurozer's connection for ever.
    if (automaticRestarts_.fetch_add(1) >= maximumAutomaticRestarts) {
        // fetch_add returns the count before this call. With a maximum of 3, calls that see 0, 1
        // and 2 restart the communication, and the one that sees 3 is the first refused.
        printLine("!!!QorToolbar.restartDeviceCommunication: " + std::to_string(maximumAutomaticRestarts) +
                  " automatic restarts of the device communication for this transmitter; no more!!!");
        // False tells the caller that no reconnection will follow, so a prompt it left to the
        // reconnection must be shown by the caller itself.
        return false;
    }
    // The need the engine reports first after the reconnection belongs to this episode.
    restartAwaitingNeed_ = true;
    // Sent only after the mark is set, because the reconnection may report its need on another
    // thread before this call returns.
    sendDeviceCommand("restartDeviceCommunication", "");
    return true;
}

void QorToolBarViewController::transmitterEpisodeReported(int64_t need) {
    // The first need after a restart of ours comes from the restart's own reconnection: a 0
    // there does not start a new episode, so a transmitter that reports 0 and then asks again
    // after each reconnection still meets the cap.
    const bool afterOwnRestart = restartAwaitingNeed_.exchange(false);
    // Example: a restart, then 0, then 2 leaves the count alone, since the 0 used up the mark. A
    // further 0 without a new restart clears it. A need other than 0 also uses up the mark but
    // never clears the count.
    if (need == 0 && !afterOwnRestart) automaticRestarts_ = 0;
}

void QorToolBarViewController::performManualW40TVersionCheck() {
    recordOperation("performManualW40TVersionCheck");
    // Tested before the flag below is taken, so a Bluetooth connection does not use up the check.
    if (EngineInterfaceUtils::isConnectedOverBluetoothLE()) return;
    // The exchange lets one caller through; later calls return here for as long as the flag stays
    // set.
    if (didPerformManualW40TVersionCheck.exchange(true)) return;
    // The transmitter read closes the device and waits: never on the main thread.
    commandQueue->async([weak = weakSelf<QorToolBarViewController>()] {
        if (auto self = weak.lock()) self->readW40TVersionAndFlagUpdate();
    });
}

// Runs on commandQueue. An unreadable transmitter leads to the rescue prompt; a readable one is
// cached and its version judged. Both ways then ask for a restart, whose reconnection is to show
// the prompt that was flagged.
void QorToolBarViewController::readW40TVersionAndFlagUpdate() {
    const auto data = EngineInterfaceUtils::wirelessTransmitterAndReceiverData();
    if (!data) {
        // The flag stands before the restart, whose reconnection shows the prompt it asks for.
        shouldPromptForW40TRescueUpdate = true;
        // When the restart is refused, the flag is taken back with an exchange, so the alert is
        // not shown a second time by other code that consumes the same flag.
        if (!restartDeviceCommunicationAutomatically() && shouldPromptForW40TRescueUpdate.exchange(false))
            post(&QorToolBarViewController::showW40TInformationErrorAlert);
        return;
    }
    // Cached before the prompt is flagged, because the non-critical alert takes the model from the
    // cache.
    setCachedWirelessAccessoryData(data);
    const int64_t version = data->transmitterVersionNumber;
    // A W40T II is due up to the end of 2.4.x. For the other model only 1.5.x is due: 0x01051000
    // >> 16 is 0x0105 and matches, while 0x01060000 gives 0x0106 and does not. Versions below
    // 1.5.0 are not due here, as they belong to the critical prompt.
    const bool due = isW40TII(*data) ? version <= kW40TIIDueLast : (version >> 16) == (kCriticalBelow >> 16);
    // Only the prompt depends on this. The restart below is the left operand of its condition, so
    // it is asked for even when no update is due.
    if (due) shouldPromptForNonCriticalUpdate = true;
    // Without a restart left no reconnection shows the prompt: it is shown now.
    if (!restartDeviceCommunicationAutomatically() && shouldPromptForNonCriticalUpdate.exchange(false)) {
        // This method runs on the command queue, while alerts belong to the main thread.
        kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>()] {
            if (auto self = weak.lock()) self->showW40TUpdateNotification(false);
        });
    }
}

// ---- the update ----

void QorToolBarViewController::startW40TUpdate() {
    // Recording may have to read the transmitter, which blocks, so it is moved off the main
    // thread.
    recordOperation("startW40TUpdate");
    commandQueue->async([weak = weakSelf<QorToolBarViewController>()] {
        if (auto self = weak.lock()) self->recordW40TUpdateAndStart();
    });
}

void QorToolBarViewController::recordW40TUpdateAndStart() {
    auto data = cachedWirelessAccessoryData();
    // The cached data is preferred, since a fresh read closes the device. If there is none and the
    // read fails too, the update ends here without a message.
    if (!data) {
        data = EngineInterfaceUtils::wirelessTransmitterAndReceiverData();
        if (!data) return;
        setCachedWirelessAccessoryData(data);
    }
    // Taken from the local data now, so the main-thread step needs only this flag and not the
    // cache, which may be cleared below.
    const bool secondModel = isW40TII(*data);
    // Only updates from below 1.5.0 leave a record and are reported later. From 1.5.16, or on a
    // W40T II at 2.4.0, the update starts without one.
    if (data->transmitterVersionNumber < kCriticalBelow) {
        UserDefaults& defaults = UserDefaults::standard();
        (void)defaults.setString(kReceiverKey, data->receiverUniqueID);
        (void)defaults.setString(kTransmitterKey, data->transmitterUniqueID);
        (void)defaults.setString(kMidiIDKey, data->transmitterMidiID);
        (void)defaults.setString(kVersionKey, data->transmitterVersion);
        (void)defaults.setInteger(kVersionIntKey, data->transmitterVersionNumber);
        // The cache still holds the old version. If it stayed, reportW40TUpdate would compare the
        // old version with the record, find them equal and conclude that the update had not
        // happened.
        setCachedWirelessAccessoryData(std::nullopt);
        (void)defaults.setString(kInstallDateKey, PreUpdateBackup::utcDateText(installClock()));
    }
    // Queued after the record is complete, so the update cannot begin before its starting version
    // is stored. The window work needs the main thread.
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), secondModel] {
        if (auto self = weak.lock()) self->startW40TUpdateInSystemPanel(secondModel);
    });
}

void QorToolBarViewController::startW40TUpdateInSystemPanel(bool isW40TII) {
    // The window is shown before the panel is asked for. If there is still no panel, no update
    // starts.
    showSystemWindow();
    if (const auto panel = systemPanel()) panel->updateWirelessTransmitter(isW40TII, false);
}

// ---- the record and its report ----

bool QorToolBarViewController::hasPendingW40TUpdateRecord() {
    recordOperation("hasPendingW40TUpdateRecord");
    // All five texts must be present, so a partly written record is not pending. The numeric
    // version is not required: if it is missing or not an integer, the record still counts.
    for (const char* key : {kReceiverKey, kTransmitterKey, kMidiIDKey, kVersionKey, kInstallDateKey})
        if (!nonEmptyString(key)) return false;
    const auto version = UserDefaults::standard().objectForKey(kVersionIntKey);
    // A stored 0x01050000 is above 0x0104FFFF, so that record is dropped as stale; 0x01041000 is
    // kept and reported.
    if (version && version->kind() == PlatformValue::Kind::Integer && version->integerValue() > kStaleRecordAbove) {
        removeUpdateRecord();
        return false;
    }
    return true;
}

void QorToolBarViewController::sendW40TUpdateReport() {
    recordOperation("sendW40TUpdateReport");
    W40TUpdateRecord record;
    // Each key is paired with the field it fills, so one loop can both read the texts and check
    // that they are there.
    const std::pair<const char*, std::string*> fields[] = {{kReceiverKey, &record.receiverUniqueID},
                                                          {kTransmitterKey, &record.transmitterUniqueID},
                                                          {kMidiIDKey, &record.transmitterMidiID},
                                                          {kVersionKey, &record.preUpdateVersion},
                                                          {kInstallDateKey, &record.installDate}};
    for (const auto& [key, field] : fields) {
        const auto text = nonEmptyString(key);
        // Returns before the permission below is taken, so an incomplete record does not use it
        // up.
        if (!text) return;
        *field = *text;
    }
    if (!canTransmitW40DataToServer.exchange(false)) return;
    // The record travels as a copy, so the report works on the texts checked here even if the
    // defaults change before the queue gets to it.
    commandQueue->async([weak = weakSelf<QorToolBarViewController>(), record] {
        if (auto self = weak.lock()) self->transmitW40TUpdateReport(record);
    });
}

// The report is a separate method so that each of its early returns still reaches the restart.
// That restart counts towards the same cap as the manual check's.
void QorToolBarViewController::transmitW40TUpdateReport(const W40TUpdateRecord& record) {
    reportW40TUpdate(record);
    // Every report ends with a new connection, whatever it found.
    restartDeviceCommunicationAutomatically();
}

void QorToolBarViewController::reportW40TUpdate(const W40TUpdateRecord& record) {
    // Recording the update cleared the cache, so this usually leads to a fresh read that shows the
    // version after the update.
    auto data = cachedWirelessAccessoryData();
    if (!data) {
        data = EngineInterfaceUtils::wirelessTransmitterAndReceiverData();
        if (!data) {
            postTransmissionFailedAlert(
                "Qor Dozore was unable to gather update info for your Skylo W40 Transmitter. Please unplug your Skylo "
                "W40 Transmitter and then plug it into your Qor amp again. If this failure repeats, please quit Qor "
                "Dozore, power-cycle your Qor amp, and then launch Qor Dozore again.");
            return;
        }
        setCachedWirelessAccessoryData(data);
    }
    const auto registry = paramValueServer_.lock();
    const auto deviceID = readEngineValue<IntegerParamValue>(registry, "systemState", "currentDeviceID");
    // Without a device ID of at least 1 the report would be incomplete. The record stays, so a
    // later check can try again.
    if (!deviceID || deviceID->value < 1) return;
    // Another transmitter or receiver than the recorded one: nothing to report, the record stays.
    if (data->receiverUniqueID != record.receiverUniqueID || data->transmitterUniqueID != record.transmitterUniqueID ||
        data->transmitterMidiID != record.transmitterMidiID)
        return;
    const int64_t version = data->transmitterVersionNumber;
    // Example: recorded "1.4.0" and still "1.4.0" now. The record goes, and since the version is
    // below 1.5.0 the critical prompt comes back.
    if (data->transmitterVersion == record.preUpdateVersion) {
        // The update did not happen: ask again.
        removeUpdateRecord();
        // From 1.6.0 on there is nothing to offer, so the record is removed without a new prompt.
        if (version <= kNonCriticalLast)
            kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), critical = version < kCriticalBelow] {
                if (auto self = weak.lock()) self->showW40TUpdateNotification(critical);
            });
        return;
    }
    // True from 1.6.0 on, which stops checkWirelessTransmitter from starting further manual
    // checks. After an update to 1.5.16 it stays false, so the non-critical update can still be
    // offered.
    didTransmitUpdateInfoForLatestW40TUpdate = version > kNonCriticalLast;
    const std::string prefix = "sendWirelessDeviceUpdateDataToServer_";
    PlatformValue::Dictionary report{
        {prefix + "date", PlatformValue::string(record.installDate)},
        {prefix + "receiverUniqueID", PlatformValue::string(record.receiverUniqueID)},
        {prefix + "transmitterUniqueID", PlatformValue::string(record.transmitterUniqueID)},
        {prefix + "transmitterMidiID", PlatformValue::string(record.transmitterMidiID)},
        {prefix + "transmitterPreUpdateVersion", PlatformValue::string(record.preUpdateVersion)},
        {prefix + "transmitterPostUpdateVersion", PlatformValue::string(data->transmitterVersion)},
        {prefix + "mainDeviceMidiID", PlatformValue::string(std::to_string(deviceID->value))},
    };
    // A registry that is gone, or has no delegate to take the value, counts as noReceiver and ends
    // in the same failure alert as a refused transmission.
    const int64_t status = registry && registry->paramValueSetDelegate()
                               ? registry->setParamValue("cloud", "sendWirelessDeviceUpdateDataToServer",
                                                         DictionaryParamValue{std::move(report)})
                               : ParamValueStatus::noReceiver;
    // The record is kept on failure, which is what lets the user retry by plugging the transmitter
    // in again, as the alert says.
    if (status != ParamValueStatus::handled) {
        postTransmissionFailedAlert(
            "Qor Dozore was unable to transmit update info for your Skylo W40 Transmitter. Please check your internet "
            "connection. To try again, unplug your Skylo W40 Transmitter, and then plug it into your Qor amp again.");
        return;
    }
    // Removed only once the report was handled; otherwise the next check with need 2 would send it
    // again.
    removeUpdateRecord();
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>()] {
        if (auto self = weak.lock())
            self->showSuccessAlert("Update info for your Skylo W40 Transmitter was successfully transferred to Velmarin. "
                                   "It is now safe to unplug your Skylo W40 Transmitter from your Qor amp.");
    });
}

// Callable from the command queue: the text is moved into the closure, so it outlives the caller
// until the main thread shows it.
void QorToolBarViewController::postTransmissionFailedAlert(std::string message) {
    kit::mainQueue().async([weak = weakSelf<QorToolBarViewController>(), message = std::move(message)] {
        if (auto self = weak.lock()) self->showTransmissionFailedAlert(message);
    });
}

void QorToolBarViewController::showTransmissionFailedAlert(const std::string& message) {
    showInfoAlert("Transmission Failed", message);
}

// ---- the force-update items ----

void QorToolBarViewController::rescueTransmitter(bool isW40TII) {
    // The path is looked up before anything is queued; without an image no command is sent.
    const auto image = QorSystemViewController::transmitterImagePath(isW40TII);
    if (!image) return;
    commandQueue->async([weak = weakSelf<QorToolBarViewController>(), image = *image, isW40TII] {
        // The command name and the image are chosen by the same flag and must agree, or one model
        // would be sent the other's firmware.
        if (auto self = weak.lock())
            self->sendDeviceCommand(isW40TII ? "rescueW40Transmitter2" : "rescueW40Transmitter", image);
    });
}

void QorToolBarViewController::rescueW40Transmitter() { rescueTransmitter(false); }

void QorToolBarViewController::rescueW40IITransmitter() { rescueTransmitter(true); }
