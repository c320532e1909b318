// The steps file, the step run and its three ends, and the offline update.
#include <mutex>
#include <string>

#include "EngineIntegratorInterface.h"
#include "IStepsCloudClient.h"
#include "StepsUpdateEngine.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"

namespace {

// Loads a steps file and carries out the update it describes, one named step at a time.
// prepareForUpdate() fills steps_ and a process list of step names; RunUpdateProcess() looks up
// each name, shows the client a page, performs the engine action and then either goes on or
// returns to wait for nextStepSignal_. A run ends through stop, cancel or finish, which tell the
// client and clear the shared run state. These methods lock deviceListMutex_ and call one another
// while holding it, so the mutex must let the same thread lock it again.
constexpr const char* kStepsSystemState = "stepsSystemState";
constexpr const char* kClientStep = "engineUpdateProcessClientStep";

using Guard = std::unique_lock<ZqMutex>;

// Uses the stored length, so embedded zero bytes are kept; asZq() goes through a C string and ends
// at the first one.
std::string bytes(const ZqString& text) { return std::string(text.text(), text.length()); }

ZqString asZq(const std::string& text) { return ZqString(text.c_str()); }

ZqString textOf(const ZqVariant& value) { return ZqString(value, false); }

// A value that is not an array gives an empty list, so an absent field and an empty one look the
// same to callers.
std::vector<ZqString> textsOf(const ZqVariant& list) {
    std::vector<ZqString> texts;
    if (const ZqVariant::Array* array = list.array()) {
        texts.reserve(array->count());
        for (uint32_t i = 0; i < array->count(); ++i) {
            texts.push_back(textOf((*array)[i]));
        }
    }
    return texts;
}

// Ties an action name from the steps file to the parameter pushed to the client and the message
// logged with it.
struct ClientActionRow {
    const char* action;
    const char* param;
    const char* logText;
};

// The parameter cannot be built from the action name: the file says "Dismissible" where the client
// says "Dismissable", and the last row's ending differs altogether. Both columns are matched as
// exact text outside this table, so keep each spelling as it is.
constexpr ClientActionRow kClientActions[] = {
    {"reportUpdateEngineProgress", "engineUpdateProcessClientStep_displayEngineProgress",
     "Signaling client to enter update progress mode..."},
    {"displayEula", "engineUpdateProcessClientStep_displayEula",
     "Signaling client to enter EULA mode..."},
    {"displayTransmissionAgreement", "engineUpdateProcessClientStep_displayTransmissionAgreement",
     "Signaling client to enter Update Transmission Agreement Mode..."},
    {"displayStaticInfoView", "engineUpdateProcessClientStep_displayStaticInfoView",
     "Signaling client to display HTML data in StaticInfoView..."},
    {"displayStaticInfoViewDismissibleOK",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOK",
     "Signaling client to display HTML data in StaticInfoViewDismissableOK..."},
    {"displayStaticInfoViewDismissibleCancel",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancel",
     "Signaling client to display HTML data in StaticInfoViewDismissableCancel..."},
    {"displayStaticInfoViewDismissibleCancelProceed",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancelProceed",
     "Signaling client to display HTML data in StaticInfoViewDismissableCancelProceed..."},
    {"displayYesNoView", "engineUpdateProcessClientStep_displayInfoViewYesNo",
     "Signaling client to display HTML data in InfoViewYesNo..."},
    {"displayStaticInfoViewDismissibleOKResponsive",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKResponsive",
     "Signaling client to display HTML data in StaticInfoViewDismissableOKResponsive..."},
    {"displayStaticInfoViewDismissibleOKResponsiveEndStepsUpdater",
     "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOKEndStepsProcess",
     "Signaling client to display HTML data in StaticInfoViewDismissableOKResponsive, where OK "
     "button will instruct engine to end Steps Updater process."},
};

// Null means that the action has nothing to show. Otherwise the pointer refers to the constant
// table and stays valid.
const ClientActionRow* clientActionRow(const ZqString& action) {
    for (const ClientActionRow& row : kClientActions) {
        if (action == ZqString(row.action)) {
            return &row;
        }
    }
    return nullptr;
}

constexpr const char* kPrepare = "StepsUpdateEngine::prepareForUpdate(): ";

}  // namespace

// ---- Steps file ------------------------------------------------------------------------------

UpdateStep StepsUpdateEngine::updateStepFromVariant(const ZqVariant& key, const ZqVariant& object) {
    // The step's name is its key in the updateData table, not a field of the object.
    UpdateStep step;
    step.name = textOf(key);
    step.clientAction = textOf(object.get("clientAction"));
    step.HTML = textOf(object.get("HTML"));
    step.CSS = textOf(object.get("CSS"));
    step.nextStepSignal = textOf(object.get("nextStepSignal"));
    step.enginePostAction = textOf(object.get("enginePostAction"));
    step.suspensionPostAction = textOf(object.get("suspensionPostAction"));
    step.suspensionRewindToStep = textOf(object.get("suspensionRewindToStep"));
    step.stepStatusData = textsOf(object.get("stepStatusData"));
    if (const ZqVariant::Array* matches = object.get("performIfDeviceIDMatches").array()) {
        for (uint32_t i = 0; i < matches->count(); ++i) {
            // Read as signed and cast, which keeps the bit pattern: -1 in the file becomes
            // 4294967295.
            step.performIfDeviceIDMatches.push_back(
                static_cast<uint32_t>((*matches)[i].toInt32()));
        }
    }
    const ZqVariant& userDefined = object.get("performIfDeviceIDStateUserDefined");
    // Only a real boolean replaces the default set by UpdateStep; an absent field or a number
    // leaves it alone.
    if (userDefined.type() == kVarBool) {
        step.performIfDeviceIDStateUserDefined = userDefined.toBool();
    }
    const ZqVariant& autoDefined = object.get("performIfDeviceIDStateAutoDefined");
    if (autoDefined.type() == kVarBool) {
        step.performIfDeviceIDStateAutoDefined = autoDefined.toBool();
    }
    if (const ZqVariant::Dictionary* swaps = object.get("targetDeviceIDSwaps").dictionary()) {
        for (auto it = swaps->begin(); !it.atEnd(); ++it) {
            // Keys stay text and are later looked up with std::to_string(), so they must be plain
            // decimal: device 100 finds "100" but not "0x64" or "0100".
            step.targetDeviceIDSwaps[bytes(textOf(it.key()))] =
                static_cast<uint32_t>(it.value().toInt32());
        }
    }
    return step;
}

// Ends the run before logging, and returns false in every case so that callers can fail in one
// statement. The message must outlive the reset done by stopUpdateProcess(), so it may not point
// into the loaded steps.
bool StepsUpdateEngine::failPreparation(const char* message) {
    stopUpdateProcess();
    if (integrator_ && message) {
        log(message);
    }
    return false;
}

// On false, message is set and steps_ may be partly filled; the caller clears it through
// failPreparation(). Since steps are read before the process lists, a file with a bad list can
// still supply its own updateFailed page.
bool StepsUpdateEngine::loadSteps(const ZqVariant& root, const char*& message) {
    // These strings are static because message hands out their c_str() pointers, which are read
    // after this method has returned.
    static const std::string kUpdateDataNotObject = std::string(kPrepare) +
        "updateData was not of expected type kVarDictionary. Update will not proceed.";
    static const std::string kStepNotObject = std::string(kPrepare) +
        "updateData step was not of expected type kVarDictionary. Update will not proceed.";
    static const std::string kAccessoryNotArray = std::string(kPrepare) +
        "accessoryProcesses was not of expected type kVarArray. Update will not proceed.";
    static const std::string kAccessoryElement = std::string(kPrepare) +
        "found element in accessoryProcesses that was not of expected type kVarDictionary. "
        "Update will not proceed.";
    static const std::string kAccessoryProcess = std::string(kPrepare) +
        "while processing accessoryProcesses, found an updateProcess that was not of type "
        "kVarArray. Update will not proceed.";
    static const std::string kAccessoryNone = std::string(kPrepare) +
        "failed to get update process for accessory device from JSON data. Update will not "
        "proceed.";
    static const std::string kProcessNotArray = std::string(kPrepare) +
        "updateProcess was not of expected type kVarArray. Update will not proceed.";

    const ZqVariant::Dictionary* table = root.get("updateData").dictionary();
    if (!table) {
        message = kUpdateDataNotObject.c_str();
        return false;
    }
    for (auto it = table->begin(); !it.atEnd(); ++it) {
        if (it.value().type() != kVarDictionary) {
            message = kStepNotObject.c_str();
            return false;
        }
        // The order here does not matter: the process lists set the sequence, and findStep()
        // searches by name.
        steps_.push_back(updateStepFromVariant(it.key(), it.value()));
    }
    if (currentDevice_.isAccessory()) {
        const ZqVariant::Array* entries = root.get("accessoryProcesses").array();
        if (!entries) {
            message = kAccessoryNotArray.c_str();
            return false;
        }
        for (uint32_t i = 0; i < entries->count(); ++i) {
            const ZqVariant& entry = (*entries)[i];
            if (entry.type() != kVarDictionary) {
                message = kAccessoryElement.c_str();
                return false;
            }
            // Skipped before its updateProcess is looked at, so a malformed list for another
            // accessory does not fail this one.
            if (entry.get("accessoryID").toUInt32() != currentDevice_.deviceID) {
                continue;
            }
            const ZqVariant& names = entry.get("updateProcess");
            if (names.type() != kVarArray) {
                message = kAccessoryProcess.c_str();
                return false;
            }
            for (ZqString& name : textsOf(names)) {
                // Appends, so several entries for the same accessory are joined in file order.
                accessoryUpdateProcess_.push_back(std::move(name));
            }
        }
        // Covers both an accessory with no entry and one whose lists are all empty.
        if (accessoryUpdateProcess_.empty()) {
            message = kAccessoryNone.c_str();
            return false;
        }
        return true;
    }
    const ZqVariant& names =
        root.get(usbFirmwareTargetSelected_ ? "updateProcessUSB" : "updateProcess");
    if (names.type() != kVarArray) {
        message = kProcessNotArray.c_str();
        return false;
    }
    // An empty array passes here and is caught by RunUpdateProcess(), which stops the run when the
    // process list is empty.
    updateProcess_ = textsOf(names);
    return true;
}

bool StepsUpdateEngine::prepareForUpdate() {
    Guard guard(deviceListMutex_);
    // An offline path takes precedence; the cloud client is asked only when none is set. An
    // accessory uses the steps file of its parent, while other devices ask with 0.
    ZqString path = offlineStepsPath_;
    if (path.length() == 0 && cloud_) {
        path = cloud_->getFirmwareStepsDataPath(currentDevice_.isAccessory() ? currentDevice_.parentID
                                                                             : 0);
    }
    if (path.length() == 0 || !ZqFileSystem::fileExists(path)) {
        return failPreparation(
            "StepsUpdateEngine::prepareForUpdate(): the updateProcess file is not present. "
            "Update will not proceed");
    }
    // loadSteps() appends to steps_ and the accessory list, so leftovers of an earlier load have
    // to go first.
    resetUpdateProcess();

    static const char* const kUnreadable =
        "StepsUpdateEngine::prepareForUpdate(): failed to get contents of updateProcess file. "
        "Update will not proceed.";
    ZqBuffer text;
    {
        // The file is outside input: its size is bounded before it is read.
        ZqFile file(path);
        if (file.open(true, false, false) != 0) {
            return failPreparation(kUnreadable);
        }
        int32_t error = 0;
        const int64_t size = file.fileSize(&error);
        // The size test comes first, so an oversized file is never read; a file of exactly
        // kMaxStepsFileSize is accepted. The read gets the same limit again because the file could
        // grow after it was measured.
        if (size < 0 || size > kMaxStepsFileSize ||
            file.readAll(text, static_cast<uint64_t>(kMaxStepsFileSize)) < 0) {
            return failPreparation(kUnreadable);
        }
    }
    ZqVariant root;
    if (!ZqVariant::fromJSON(text, root)) {
        return failPreparation(
            "StepsUpdateEngine::prepareForUpdate(): failed to read JSON data from updateProcess "
            "file. Update will not proceed.");
    }
    const char* message = nullptr;
    if (!loadSteps(root, message)) {
        return failPreparation(message);
    }
    // Set only once everything has loaded. From here on, connect and disconnect events are judged
    // against the target instead of simply changing the device list.
    updateProcessActive_ = true;
    if (integrator_) {
        // The run reports 2 for an accessory and 1 for other devices; stopping reports 3, and
        // finishing or cancelling reports 0.
        integrator_->setFirmwareUpdateState(currentDevice_.isAccessory() ? 2 : 1);
    }
    return true;
}

// ---- The run ---------------------------------------------------------------------------------

void StepsUpdateEngine::log(const ZqString& text) {
    if (integrator_) {
        integrator_->reportMessage(text, 1);
    }
}

// The first step of that name wins. The pointer leads into steps_ and dangles after
// resetUpdateProcess(), so use it before the run can end, or copy the step.
const UpdateStep* StepsUpdateEngine::findStep(const ZqString& name) const {
    for (const UpdateStep& step : steps_) {
        if (step.name == name) {
            return &step;
        }
    }
    return nullptr;
}

ZqString StepsUpdateEngine::clientStepParamForAction(const ZqString& clientAction) {
    const ClientActionRow* row = clientActionRow(clientAction);
    return row ? ZqString(row->param) : ZqString();
}

// Applies the ID list first, then the flag for how the device was identified. Take a list of 100
// and 101 and an auto-defined device: 102 is skipped, while 100 goes on to the auto-defined flag,
// which decides.
bool StepsUpdateEngine::skipsStep(const UpdateStep& step) const {
    const uint32_t state = currentDevice_.identificationState;
    if (!step.performIfDeviceIDMatches.empty()) {
        bool listed = false;
        for (uint32_t id : step.performIfDeviceIDMatches) {
            listed = listed || id == currentDevice_.deviceID;
        }
        // A user-defined identity never satisfies an ID list, even when its ID is on it.
        if (!listed || state == kUserDefined) {
            return true;
        }
    }
    if (state == kAutoDefined) {
        return !step.performIfDeviceIDStateAutoDefined;
    }
    if (state == kUserDefined) {
        return !step.performIfDeviceIDStateUserDefined;
    }
    // In any other identification state the two flags have no say, and the step is performed.
    return false;
}

// Uses integrator_ without testing it; RunUpdateProcess() has done so before calling.
void StepsUpdateEngine::performClientAction(const UpdateStep& step) {
    const ClientActionRow* row = clientActionRow(step.clientAction);
    if (!row) {
        return;  // "none" and unknown actions show nothing
    }
    log(row->logText);
    std::vector<ZqString> page;
    if (step.clientAction == "reportUpdateEngineProgress") {
        page = step.stepStatusData;
    } else if (step.clientAction == "displayEula") {
        const ZqString agreement = cloud_ ? cloud_->getEulaText() : ZqString();
        // The agreement from the cloud client is preferred, and the step's own HTML stands in when
        // there is none.
        page.push_back(agreement.length() ? agreement : step.HTML);
    } else {
        page.push_back(step.HTML);
        // CSS is added only when present, so the client gets an array of one or two texts.
        if (step.CSS.length()) {
            page.push_back(step.CSS);
        }
    }
    integrator_->pushStringArrayValue(kClientStep, row->param, page, false);
}

// Returns false when the action has ended the run and the caller must not go on. A pending
// enginePostActionOverride_ replaces the step's own action altogether and is handed to
// resumeFromOverride().
bool StepsUpdateEngine::performEngineAction(const UpdateStep& step) {
    const std::string stepName = bytes(step.name);
    if (enginePostActionOverride_.length() == 0) {
        if (step.enginePostAction == "startUpdateEngine") {
            // Other entity kinds start nothing here, yet the step still counts as performed and
            // its signal is awaited.
            if (currentDevice_.entityKind == 0) {
                startDeviceUpdate();
            }
        } else if (step.enginePostAction == "performTargetDeviceIDSwap") {
            if (step.targetDeviceIDSwaps.empty()) {
                log(asZq("Script Error: The Step " + stepName +
                       " contains no targetDeviceIDSwaps entries. The update will fail..."));
                stopUpdateProcess();
                return false;
            }
            const std::string id = std::to_string(currentDevice_.deviceID);
            auto found = step.targetDeviceIDSwaps.find(id);
            if (found == step.targetDeviceIDSwaps.end()) {
                log(asZq("Script Error: The Step " + stepName +
                       " contains targetDeviceIDSwaps entries, but not one for device " + id +
                       ". The update will fail..."));
                stopUpdateProcess();
                return false;
            }
            // With an entry "100": 101, device 100 becomes 101 here. Later steps, ID lists and
            // arrival events then compare against 101.
            currentDevice_.deviceID = found->second;
            publish();
        }
        // Actions not named above, including an empty one, need no engine work and succeed.
        return true;
    }
    return resumeFromOverride();
}

void StepsUpdateEngine::RunUpdateProcess() {
    Guard guard(deviceListMutex_);
    if (!integrator_) {
        return;
    }
    // Each pass performs one step. A skipped step or an "auto" signal goes round again, where
    // the run as specified calls itself: a downloaded file's long chain must not grow the stack.
    for (;;) {
        const std::string deviceName = bytes(currentDevice_.deviceName);
        // A reference to the live list, which the ends of a run clear; each path that ends the run
        // returns without using it again.
        std::vector<ZqString>& process = activeProcess();
        if (process.empty() || steps_.empty()) {
            log(asZq("RunUpdateProcess for " + deviceName +
                   ": Associated update steps data is corrupt. Update will fail..."));
            stopUpdateProcess();
            return;
        }
        // currentStepIndex_ is the next step to perform. In a list of three, 0 to 2 are performed,
        // 3 is the normal end and 4 or more is an error.
        if (currentStepIndex_ > process.size()) {
            log(asZq("RunUpdateProcess for " + deviceName +
                   ": logic error was encountered (invalid index in update steps). Update will "
                   "fail..."));
            stopUpdateProcess();
            return;
        }
        if (currentStepIndex_ == process.size()) {
            log(asZq("RunUpdateProcess for " + deviceName +
                   " has executed all steps. Signaling client that the update process has "
                   "stopped..."));
            finishUpdateProcess();
            return;
        }
        if (currentStepIndex_ == 0) {
            log(asZq("RunUpdateProcess for " + deviceName +
                   " is starting. Signaling client that the update process has begun..."));
            integrator_->pushStringValue(kStepsSystemState, "engineUpdateProcessStarted", "",
                                         false);
        }
        const ZqString stepName = process[currentStepIndex_];
        const UpdateStep* found = findStep(stepName);
        if (!found) {
            log(asZq("While performing the " + deviceName +
                   " update process, a logic error was encountered (could not find step data for "
                   "step named " +
                   bytes(stepName) + "." + " Update will fail..."));
            stopUpdateProcess();
            return;
        }
        // Copied because the engine action can end the run, which clears steps_ and would leave
        // found dangling.
        const UpdateStep step = *found;
        log(asZq("Performing Step " + bytes(stepName) + " for " + deviceName));
        // Index and signal are advanced before the actions, so an action that ends the run has the
        // last word: its reset is not overwritten afterwards.
        ++currentStepIndex_;
        nextStepSignal_ = step.nextStepSignal;
        if (skipsStep(step)) {
            // The skipped step's signal is not waited for; the next pass replaces it, or finishes
            // the run if that was the last step.
            continue;
        }
        performClientAction(step);
        if (!performEngineAction(step)) {
            return;
        }
        // A start that failed has ended the run and emptied the signal.
        if (nextStepSignal_ == "auto") {
            log("Auto-running update process due to NEXT_STEP_SIGNAL_AUTO specifier...");
            continue;
        }
        // Ends the run even if more steps are listed. With any other signal the method returns,
        // and the run stays parked until the matching event calls it again.
        if (nextStepSignal_ == "none") {
            log(asZq("The " + bytes(currentDevice_.deviceName) + " update process has completed."));
            finishUpdateProcess();
        }
        return;
    }
}

// ---- Ends of a run ---------------------------------------------------------------------------

void StepsUpdateEngine::resetUpdateProcess() {
    Guard guard(deviceListMutex_);
    // Clears only what was loaded and the position in it. The offline paths must survive, because
    // prepareForUpdate() calls this after doOfflineFirmwareUpdate() has set them.
    steps_.clear();
    updateProcess_.clear();
    accessoryUpdateProcess_.clear();
    currentStepIndex_ = 0;
    nextStepSignal_ = ZqString();
}

// The failing end of a run: it reports state 3 and shows a failure page. Without an integrator it
// returns early and leaves the run state as it was.
void StepsUpdateEngine::stopUpdateProcess() {
    Guard guard(deviceListMutex_);
    if (!integrator_) {
        return;
    }
    integrator_->setFirmwareUpdateState(3);
    stopped_ = true;
    integrator_->pushStringValue(kStepsSystemState, "engineUpdateProcessStopped", "", false);
    // Looked up while steps_ is still filled, since the reset at the end discards it. A file
    // without an updateFailed step gets the plain firmwareUpdateFailed notice instead.
    if (const UpdateStep* failed = findStep("updateFailed")) {
        integrator_->pushStringArrayValue(kClientStep,
                                          clientStepParamForAction(failed->clientAction),
                                          {failed->HTML, failed->CSS}, false);
    } else {
        integrator_->pushStringValue(kStepsSystemState, "firmwareUpdateFailed", "", false);
    }
    updateProcessActive_ = false;
    suspensionState_ = 0;
    enginePostActionOverride_ = ZqString();
    // Cleared so that the next update does not pick up this run's offline files in place of the
    // cloud's.
    offlineStepsPath_ = ZqString();
    offlineImagePath_ = ZqString();
    resetUpdateProcess();
}

// Unlike a stop, this returns to state 0 and shows no failure page; unlike a finish, it does not
// report completion.
void StepsUpdateEngine::cancelUpdateProcess() {
    Guard guard(deviceListMutex_);
    if (!integrator_) {
        return;
    }
    integrator_->setFirmwareUpdateState(0);
    updateProcessActive_ = false;
    suspensionState_ = 0;
    enginePostActionOverride_ = ZqString();
    offlineStepsPath_ = ZqString();
    offlineImagePath_ = ZqString();
    log("The update process was cancelled. Signaling client that the update process has "
        "stopped.");
    integrator_->pushStringValue(kStepsSystemState, "engineUpdateProcessStopped", "", false);
    resetUpdateProcess();
}

void StepsUpdateEngine::finishUpdateProcess() {
    Guard guard(deviceListMutex_);
    if (!integrator_) {
        return;
    }
    integrator_->setFirmwareUpdateState(0);
    updateProcessActive_ = false;
    suspensionState_ = 0;
    enginePostActionOverride_ = ZqString();
    offlineStepsPath_ = ZqString();
    offlineImagePath_ = ZqString();
    // Needs the last step's signal, so it has to come before resetUpdateProcess() empties it.
    if (nextStepSignal_ == "deviceArrivalPostPowerCycle") {
        log("Signaling client that the post-updated device has re-arrived.");
        integrator_->pushStringValue(kStepsSystemState,
                                     "engineUpdateProcessPostUpdateDeviceArrived", "", false);
    }
    log("Signaling client that the update process has stopped.");
    integrator_->pushStringValue(kStepsSystemState, "engineUpdateProcessStopped", "", false);
    // Follows the stopped notice, which all three ends send; this one alone tells the client that
    // the run reached its end.
    integrator_->pushStringValue(kStepsSystemState, "engineUpdateProcessCompleted", "", false);
    resetUpdateProcess();
}

// ---- Offline update --------------------------------------------------------------------------

int32_t StepsUpdateEngine::doOfflineFirmwareUpdate(const ZqString& imagePath,
                                                   const ZqString& stepsPath) {
    Guard guard(deviceListMutex_);
    if (currentDevice_.deviceID == 0) {
        log("StepsUpdateEngine::doOfflineFirmwareUpdate: Logic Error: there is no target "
            "productID.");
        stopUpdateProcess();
        return 10;
    }
    // Set before prepareForUpdate(), which reads the path from this member. An empty argument
    // falls back to the steps file found for the current device.
    offlineStepsPath_ = stepsPath.length() ? stepsPath : stepsFileForCurrentDevice();
    offlineImagePath_ = imagePath;
    if (!prepareForUpdate()) {
        // prepareForUpdate() has already stopped the run and told the client, so only the code is
        // left to return.
        return 10;
    }
    RunUpdateProcess();
    // Zero means that the steps were loaded and the run was entered. The outcome reaches the
    // client through the integrator, even when the first step fails.
    return 0;
}
