// The main container's system-state values, its two overlays, its alerts and the preset files.

#include <cstdio>
#include <utility>

#include "Alert.h"
#include "AnimationContext.h"
#include "Application.h"
#include "Button.h"
#include "ChosenFileCheck.h"
#include "CountdownText.h"
#include "DispatchQueue.h"
#include "EngineFileArgument.h"
#include "FilePanels.h"
#include "Kit.h"
#include "MainContainerViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "ProgressIndicator.h"
#include "TextField.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "View.h"
#include "WriteFailureText.h"

namespace {

constexpr const char* systemStateGroup = "systemState";
constexpr const char* deviceCommandGroup = "deviceCommand";

constexpr const char* syncingToDeviceMessage = "Syncing to device...";
constexpr const char* syncingPresetsMessage = "Syncing Device Presets...";
constexpr const char* tunerModeMessage = "The app is not available when the amp is in tuner mode";
constexpr const char* retrievingAccessoryMessage =
    "Retrieving Skylo W40 Transmitter Data. Do not remove your Skylo W40 Transmitter from your Qor amp.";
constexpr const char* updatingFirmwareMessage = "Updating Firmware...";
constexpr const char* saveSucceededMessage = "Preset Save Succeeded";
// Suggested when there is no engine to ask. An engine that has no name for the preset gives an
// empty suggestion instead.
constexpr const char* fallbackPresetName = "Marlok V Tone";
constexpr const char* cannotStartMessage = "Qor Dozore cannot start.";

// True means that the question is asked; ticking the box in the alert stores false.
constexpr const char* unsavedChangesKey = "WarnOfUnsavedChanges";
// What runModal() returns for the button added second. In the unsaved-changes question that is
// "Yes", so the order of the addButton() calls there must stay.
constexpr long secondButton = 1001;

// The order is that of the names in printWrongType(), which uses the enumerator as an index.
enum class Expected { integer, floating, boolean, string };

// The line and its end go out in one fputs() so that messages from the engine's thread and the
// main thread do not split each other; the flush makes them appear at once when the output is a
// pipe or a file.
void printLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printWrongType(Expected expected) {
    static constexpr const char* names[] = {"Int", "Float", "Bool", "String"};
    printLine(std::string("!!!MainContainerViewController value type is not expected type ") +
              names[static_cast<int>(expected)] + "!!!");
}

// Matches the exact alternative and converts nothing: an integer does not pass where a float is
// expected. The std::get calls in handleSystemState() rely on this.
bool holds(const ParamValue& value, Expected expected) {
    switch (expected) {
        case Expected::integer: return std::holds_alternative<IntegerParamValue>(value);
        case Expected::floating: return std::holds_alternative<FloatParamValue>(value);
        case Expected::boolean: return std::holds_alternative<BoolParamValue>(value);
        case Expected::string: return std::holds_alternative<StringParamValue>(value);
    }
    return false;
}

// The type each parameter's value must have, by its position in paramDefs, and whether it is
// checked on the engine's thread before anything is scheduled (else inside the scheduled action).
struct Rule {
    Expected expected;
    // True: a wrong value is reported on the caller's thread and nothing is queued. False: it is
    // queued and reported on the main thread, or dropped silently there once the start was
    // refused. set() returns the same status either way.
    bool checkedBeforeScheduling;
};
// set() finds the index in paramDefs_ and uses it here unchecked, so both tables need the same
// length and order. For example tunerModeActiveState is row 9, boolean and checked early; a row
// inserted above it in one table alone would check it against its neighbour's type, and the
// std::get in its case could then throw.
constexpr Rule rules[] = {
    {Expected::integer, true},    // activeDeviceAvailable
    {Expected::floating, false},  // engineProgress
    {Expected::string, false},    // deviceSyncStarted (an integer is taken too)
    {Expected::string, true},     // deviceSyncCompleted
    {Expected::string, true},     // deviceOfflineSyncCompleted
    {Expected::string, false},    // syncingDevicePresets
    {Expected::string, false},    // firmwareUpdateStarted
    {Expected::string, true},     // firmwareUpdateFailed
    {Expected::string, true},     // firmwareUpdateCompleted
    {Expected::boolean, true},    // tunerModeActiveState
    {Expected::boolean, true},    // engineInterfaceConnectedToDevice
    {Expected::string, true},     // firmwareUpdateWirelessTransmitterUpdateCompleted
    {Expected::string, false},    // retrievingDeviceAccessoryInfo
    {Expected::string, false},    // deviceAccessoryInfoRetrieved
    {Expected::string, true},     // engineConnectionRefused
};

// Called once for each value that gets this far, from set() or from handleSystemState() as the
// rule says. An integer for deviceSyncStarted passes although its row says string; the same
// integer for syncingDevicePresets is refused.
bool acceptable(int index, const ParamValue& value) {
    // The bridge publishes the start of a synchronisation with the device's ID; the content is
    // not used, so an integer shows the overlay as a string would.
    if (index == MainContainerViewController::deviceSyncStartedParamIndex &&
        std::holds_alternative<IntegerParamValue>(value))
        return true;
    return holds(value, rules[index].expected);
}

// Null while the application has no window; showSheetAlert() hands that on as it is.
kit::Window* firstWindow() {
    const auto windows = kit::Application::shared().windows();
    return windows.empty() ? nullptr : windows.front();
}

}  // namespace

// ---- the registry ----

void MainContainerViewController::updateValuesFromEngine() {
    // Just counts the calls. The values themselves arrive one at a time through set().
    ++engineSyncCount_;
}

// Runs on the engine's thread: finds the parameter, makes the early checks and leaves the rest to
// handleSystemState() on the main thread. "Handled" therefore means that the parameter is known,
// not that the value was usable or that the screen has changed yet.
int64_t MainContainerViewController::set(const std::string& paramID, const std::string& groupID,
                                         const ParamValue& value, bool) {
    int index = -1;
    for (std::size_t i = 0; i < paramDefs_.size(); ++i) {
        // Both IDs must match; a known parameter under another group counts as unknown.
        if (paramDefs_[i].groupID == groupID && paramDefs_[i].paramID == paramID) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        printLine("!!!MainContainerViewController received unsupported group ID: " + groupID +
                  " and/or paramID: " + paramID + "!!!");
        return ParamValueStatus::noParam;
    }
    // The bar follows the engine only while the progressive overlay is up.
    if (index == engineProgressParamIndex && !isInEngineProgressiveMode_.load()) return 1;
    // The rows checked here cost the main queue nothing when the type is wrong. The other rows are
    // checked at the start of handleSystemState().
    if (rules[index].checkedBeforeScheduling && !acceptable(index, value)) {
        printWrongType(rules[index].expected);
        return ParamValueStatus::handled;
    }
    // The value is copied because the caller's reference may be gone by the time the action runs.
    // The weak pointer lets the controller be destroyed meanwhile; the value is then dropped.
    kit::mainQueue().async([weak = weakSelf<MainContainerViewController>(), index, value] {
        if (const auto self = weak.lock()) self->handleSystemState(index, value);
    });
    return ParamValueStatus::handled;
}

// The main-thread half of set(). Each std::get below depends on the type having passed
// acceptable(), here or before the scheduling, so a new case needs a matching row in the rules.
void MainContainerViewController::handleSystemState(int index, const ParamValue& value) {
    KIT_ASSERT_MAIN_THREAD();
    // A refused start is over: nothing the engine says later builds or uncovers the screens.
    if (startRefused_) return;
    if (!rules[index].checkedBeforeScheduling && !acceptable(index, value)) {
        printWrongType(rules[index].expected);
        return;
    }
    switch (index) {
        case activeDeviceAvailableParamIndex:
            deviceBecameAvailable(std::get<IntegerParamValue>(value).value);
            break;
        case engineProgressParamIndex:
            progressIndicator->setDoubleValue(std::get<FloatParamValue>(value).value);
            break;
        case deviceSyncStartedParamIndex:
            showBlastShield(syncingToDeviceMessage, false);
            break;
        case syncingDevicePresetsParamIndex:
            // A countdown, not the engine, drives the bar here, although the overlay is the one
            // the firmware update uses.
            showCountdownBlastShield(syncingPresetsMessage, syncingPresetsCountdown);
            break;
        case deviceSyncCompletedParamIndex: {
            // The screens are built before the overlay is decided on, so hiding it uncovers them
            // finished. With no engine to ask, or no value from it, the amp counts as not in tuner
            // mode.
            createUserInterface();
            const auto engine = ParamValueServer::sharedInstance()->paramValueGetDelegate();
            // The tuner overlay shown here is not marked: a disconnect leaves it up.
            if (engine && engine->getBoolValueForGroupID(systemStateGroup, "tunerModeActiveState").value_or(false))
                showBlastShield(tunerModeMessage, false);
            else
                hideBlastShield();
            break;
        }
        case deviceOfflineSyncCompletedParamIndex:
            createUserInterface();
            hideBlastShield();
            break;
        case retrievingDeviceAccessoryInfoParamIndex:
            showBlastShield(retrievingAccessoryMessage, false);
            break;
        case deviceAccessoryInfoRetrievedParamIndex:
            hideBlastShield();
            break;
        case engineConnectionRefusedParamIndex:
            engineConnectionRefused(std::get<StringParamValue>(value).value);
            break;
        case tunerModeActiveStateParamIndex:
            if (std::get<BoolParamValue>(value).value) {
                showBlastShield(tunerModeMessage, false);
                // Remembered so that a lost connection can take this overlay down, as no "tuner
                // off" need follow then.
                tunerModeBlastShieldIsShowing_ = true;
            } else {
                hideBlastShield();
                tunerModeBlastShieldIsShowing_ = false;
            }
            break;
        case engineInterfaceConnectedToDeviceParamIndex:
            // A new connection changes nothing here. A lost one hides the overlay when the tuner's
            // mark is set; without the mark, an overlay such as the synchronisation's stays up.
            if (!std::get<BoolParamValue>(value).value && tunerModeBlastShieldIsShowing_) {
                hideBlastShield();
                tunerModeBlastShieldIsShowing_ = false;
            }
            break;
        case firmwareUpdateStartedParamIndex:
            // The progressive mode is what lets engineProgress values through set() to the bar.
            showBlastShield(updatingFirmwareMessage, true);
            break;
        case firmwareUpdateFailedParamIndex:
            // The progressive overlay stays up behind the alert.
            showSheetAlert("Update Failure", "Firmware update failed. Please power-cycle your Qor and try again.");
            break;
        case firmwareUpdateCompletedParamIndex:
            showSheetAlert("Success",
                           "The firmware was successfully transferred to your Qor amp and Qor is now reprogramming "
                           "itself. Qor will turn off automatically when the update is complete, at which time you may "
                           "turn it back on.",
                           kit::AlertStyle::informational);
            hideBlastShield();
            break;
        case wirelessTransmitterFirmwareUpdateCompletedParamIndex:
            showSheetAlert("Do Not Remove your Skylo W40 Transmitter",
                           "Qor is now reprogramming your Skylo W40 Transmitter. When the update is complete, your Qor "
                           "amp will automatically power off, at which time, please power it on again. Do not remove "
                           "your Skylo W40 Transmitter from your Qor amp until Qor Dozore instructs you to do so.");
            hideBlastShield();
            break;
        default:
            break;
    }
}

// What a refusal means depends on whether screens were ever built. If they were, the user is told
// and the editor stays open. If not, there is nothing to fall back on and the start ends.
void MainContainerViewController::engineConnectionRefused(const std::string& reason) {
    KIT_ASSERT_MAIN_THREAD();
    if (screensBuiltOnce_) {
        // The engine goes on offline (its outcome follows and builds the screens again where a
        // vezurozer of the other family took them down).
        std::fprintf(stderr, "Qor Dozore: the vezurozer cannot be edited: %s.\n", reason.c_str());
        std::fflush(stderr);
        hideBlastShield();
        showSheetAlert("The Vezurozer Cannot Be Edited",
                       "Qor Dozore cannot connect to it, because " + reason + ". The editor goes on without it.");
        return;
    }
    if (startRefused_) return;
    // Set before the rest, so that values already queued behind this one find the start over in
    // handleSystemState() and a second refusal does not end it twice.
    startRefused_ = true;
    (void)view();
    // An earlier countdown or fade-out must not change the overlay under the final message.
    cancelOverlayTimers();
    staticProgressLabel->setStringValue(cannotStartMessage);
    staticProgressIndicator->stopAnimation(this);
    staticProgressIndicator->setHidden(true);
    // Comes last because the application's own version quits. One that returns, as a test's may,
    // leaves startRefused_ set and the message in place.
    environment_.endRefusedStart(reason);
}

// ---- the overlays ----

// A request to show or hide the overlay stops whatever an earlier one left running: a countdown
// would go on writing the bar under the next message, and a fade-out would hide an overlay shown
// after it began (the tuner's, or a librarian job's).
void MainContainerViewController::cancelOverlayTimers() {
    // Marks a fade already under way as outdated, since its completion cannot be cancelled like a
    // timer. A fade that began under request 4 finds 5 here after the next show or hide and leaves
    // the overlay alone.
    ++overlayRequest_;
    if (countdownTimer_) countdownTimer_->invalidate();
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
    fadeOutTimer_.reset();
    // A fade cut short may have left the overlay partly transparent, and the next message would
    // show that way.
    staticBlastShield->setAlpha(1.0);
    progressiveBlastShield->setAlpha(1.0);
}

// Shows one of the two overlays and hides the other. view() is asked for first and its result
// dropped, because the controls used below belong to the view.
void MainContainerViewController::showBlastShield(const std::string& message, bool progressive) {
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    cancelOverlayTimers();
    // Read by set() on the engine's thread, which drops progress values while this is false.
    isInEngineProgressiveMode_ = progressive;
    // The countdown shares the progressive overlay, so its text would otherwise stand beside a
    // firmware update's bar.
    if (auto countdown = countdownLabel.lock()) countdown->setHidden(true);
    if (progressive) {
        // Starts from empty, so the last value of an earlier update or countdown does not show
        // until the first progress arrives.
        progressIndicator->setDoubleValue(0.0);
        progressiveBlastShield->setHidden(false);
        staticBlastShield->setHidden(true);
        progressLabel->setStringValue(message);
        return;
    }
    progressiveBlastShield->setHidden(true);
    staticBlastShield->setHidden(false);
    staticProgressLabel->setStringValue(message);
    // A fade-out hid the spinner: a static overlay always shows it again.
    staticProgressIndicator->setHidden(false);
    staticProgressIndicator->startAnimation(this);
}

// Shows the progressive overlay with a bar and a text that follow the clock instead of the engine.
// The interval is in the same unit as kit::mediaTime().
void MainContainerViewController::showCountdownBlastShield(const std::string& message, double interval) {
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    cancelOverlayTimers();
    // False although the progressive overlay is up: set() then drops the engine's progress values,
    // and the countdown alone writes the bar.
    isInEngineProgressiveMode_ = false;
    progressIndicator->setDoubleValue(0.0);
    progressiveBlastShield->setHidden(false);
    staticBlastShield->setHidden(true);
    progressLabel->setStringValue(message);
    if (auto countdown = countdownLabel.lock()) {
        // Emptied so that the text of an earlier countdown is not seen before the first tick.
        countdown->setStringValue("");
        countdown->setHidden(false);
    }
    countdownInterval_ = interval;
    // The moment the countdown began; the ticks do not move it. Each tick works from the whole
    // time elapsed, so late or missed ticks do not add up to an error.
    lastTimeStamp_ = kit::mediaTime();
    // The timer repeats and holds the controller weakly, so it does not keep it alive. Once the
    // controller is gone the timer has to stop itself, as nobody else is left to do it.
    countdownTimer_ = kit::Timer::scheduledTimer(
        countdownTick, true, [weak = weakSelf<MainContainerViewController>()](kit::Timer& timer) {
            if (const auto self = weak.lock())
                self->updateTimeRemaining();
            else
                timer.invalidate();
        });
}

void MainContainerViewController::updateTimeRemaining() {
    KIT_ASSERT_MAIN_THREAD();
    // Begun at 100.0 and called at 102.5, this asks for the state 2.5 into the interval.
    const auto tick = CountdownText::at(countdownInterval_, kit::mediaTime() - lastTimeStamp_);
    // No state for this time ends the countdown. The overlay stays up with its last bar and text
    // until another request shows or hides something.
    if (!tick) {
        if (countdownTimer_) countdownTimer_->invalidate();
        return;
    }
    progressIndicator->setDoubleValue(tick->barValue);
    if (auto countdown = countdownLabel.lock()) countdown->setStringValue(tick->text);
}

// Takes both overlays down at once, without a fade, whichever is up; calling it with none showing
// is fine.
void MainContainerViewController::hideBlastShield() {
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    cancelOverlayTimers();
    // The progressive mode stays.
    progressiveBlastShield->setHidden(true);
    staticBlastShield->setHidden(true);
    staticProgressIndicator->stopAnimation(this);
    if (auto countdown = countdownLabel.lock()) countdown->setHidden(true);
    // Told after both overlays are hidden, so that what follows sees the screens uncovered.
    screensChanged();
}

// Shows a closing message without the spinner, waits fadeOutDelay, then fades for fadeOutDuration.
// The screens count as uncovered when the fade has ended, not when the message appears, so
// screensChanged() comes from the animation's completion.
void MainContainerViewController::fadeOutBlastShield(const std::string& message) {
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    cancelOverlayTimers();
    progressiveBlastShield->setHidden(true);
    staticBlastShield->setHidden(false);
    staticProgressLabel->setStringValue(message);
    staticProgressIndicator->setHidden(true);
    fadeOutTimer_ = kit::Timer::scheduledTimer(fadeOutDelay, false,
                                               [weak = weakSelf<MainContainerViewController>()](kit::Timer&) {
                                                   if (const auto self = weak.lock()) self->fadeOutTimerMethod();
                                               });
}

void MainContainerViewController::fadeOutTimerMethod() {
    KIT_ASSERT_MAIN_THREAD();
    // The timer has fired and there is nothing left to invalidate. From here on the request number
    // alone tells whether the fade is still wanted.
    fadeOutTimer_.reset();
    kit::AnimationContext::runAnimationGroup(
        [this](kit::AnimationContext& context) {
            context.setDuration(fadeOutDuration);
            staticBlastShield->animator().setAlpha(0.0);
        },
        [weak = weakSelf<MainContainerViewController>(), request = overlayRequest_] {
            const auto self = weak.lock();
            // A show or hide since the fade began owns the overlay now.
            if (!self || self->overlayRequest_ != request) return;
            self->staticBlastShield->setHidden(true);
            // Made opaque again after it is hidden; the other way round the message could flash up
            // once more at the end of the fade.
            self->staticBlastShield->setAlpha(1.0);
            self->screensChanged();
        });
}

// ---- alerts ----

void MainContainerViewController::showSheetAlert(const std::string& title, const std::string& text,
                                                 kit::AlertStyle style) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->setAlertStyle(style);
    alert->addButton("OK");
    alert->beginSheetModal(firstWindow(), {});
}

// Unlike showSheetAlert(), this returns after the user has answered.
void MainContainerViewController::showModalAlert(const std::string& title, const std::string& text) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(text);
    alert->addButton("OK");
    (void)alert->runModal();
}

// ---- preset files ----

void MainContainerViewController::savePresetToFile() {
    KIT_ASSERT_MAIN_THREAD();
    const auto registry = ParamValueServer::sharedInstance();
    std::string suggestedName = fallbackPresetName;
    if (const auto engine = registry->paramValueGetDelegate())
        suggestedName = engine->getStringValueForGroupID("meta", "currentPresetName").value_or("");
    const auto chosen = FilePanels::chooseToneFileToSave(suggestedName);
    if (!chosen) return;
    // Stays -1 when no engine is there to save, so that case ends in the failure alert too.
    int64_t status = -1;
    if (const auto engine = registry->paramValueSetDelegate()) {
        // The engine takes the path as a file URL in a string parameter, and its answer is the
        // result of the save: 0 is success.
        status = engine->setStringValue(engineFileURLString(chosen->path()), deviceCommandGroup, "savePresetToPath",
                                        false);
        if (status == 0) {
            fadeOutBlastShield(saveSucceededMessage);
            return;
        }
    }
    showModalAlert("Save Failure", writeFailureText(status, "The tone could not be saved",
                                                    "An error occurred while saving the tone. Please try again."));
}

// The order matters: the file is chosen and checked, then the unsaved changes are asked about, and
// the engine is told last. Until that last step each way out leaves the current preset as it was.
void MainContainerViewController::loadPresetFromFile() {
    KIT_ASSERT_MAIN_THREAD();
    const auto registry = ParamValueServer::sharedInstance();
    const auto chosen = FilePanels::chooseToneFileToLoad();
    if (!chosen) return;
    // A file that can never be loaded is refused with its cause before the unsaved changes are
    // asked about: nothing is given up for a load that cannot happen.
    if (const std::optional<std::string> refusal =
            chosenfile::refusalText({chosen->path()}, chosenfile::Use::load)) {
        showModalAlert("Load Failure", *refusal);
        return;
    }
    bool dirty = false;
    // With no engine, or no answer from it, the preset counts as unchanged and nothing is asked.
    if (const auto engine = registry->paramValueGetDelegate())
        dirty = engine->getBoolValueForGroupID(systemStateGroup, "currentPresetDirtyState").value_or(false);
    UserDefaults& defaults = UserDefaults::standard();
    if (dirty && defaults.boolForKey(unsavedChangesKey)) {
        auto alert = kit::make<kit::Alert>();
        alert->setMessageText("Unsaved Changes");
        alert->setInformativeText(
            "The active preset contains unsaved changes. Would you like to discard these changes, and continue "
            "loading?");
        alert->setShowsSuppressionButton(true);
        alert->addButton("No");
        alert->addButton("Yes");
        const long response = alert->runModal();
        // A ticked box turns the warning off whatever the answer.
        if (alert->suppressionButton() && alert->suppressionButton()->state() != 0)
            defaults.setBool(unsavedChangesKey, false);
        // An answer other than "Yes" keeps the changes and gives up the load.
        if (response != secondButton) return;
    }
    // The load runs off the main thread so that the window stays responsive. The path is copied,
    // since `chosen` ends with this method, and the controller is held weakly, so a long load does
    // not keep it alive.
    environment_.backgroundQueue->async([registry, path = chosen->path(),
                                         weak = weakSelf<MainContainerViewController>()] {
        const auto engine = registry->paramValueSetDelegate();
        const int64_t status =
            engine ? engine->setStringValue(engineFileURLString(path), deviceCommandGroup, "loadPresetFromPath", false)
                   : ParamValueStatus::noReceiver;
        // Success needs no message from here. A failure is not reported once the controller is
        // gone.
        if (status == 0 || weak.expired()) return;
        // Alerts belong on the main thread. The controller is looked up again there, because it
        // may have been destroyed while the action waited.
        kit::mainQueue().async([weak] {
            if (weak.lock()) showModalAlert("Load Failure", "Failed to load the preset. Please try again.");
        });
    });
}
