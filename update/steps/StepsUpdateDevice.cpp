// The device update's start and suspension, and the client's responses.
#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

#include "EngineIntegratorInterface.h"
#include "IStepsCloudClient.h"
#include "IZqDeviceLib.h"
#include "StepsUpdateEngine.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"

namespace {

// Used in both directions: as the group of the state pushed to the client and as the group of the
// client's retrieval bracket in setStringValue.
constexpr const char* kStepsSystemState = "stepsSystemState";
constexpr const char* kClientStep = "engineUpdateProcessClientStep";
constexpr const char* kClientResponse = "engineUpdateProcessClientResponse";

using Guard = std::unique_lock<ZqMutex>;

// Copies by length, so the result does not depend on a terminating zero.
std::string bytes(const ZqString& text) { return std::string(text.text(), text.length()); }

// Only a pointer is passed on, so text after an embedded zero byte would be lost.
ZqString asZq(const std::string& text) { return ZqString(text.c_str()); }

// The device library's resume: its apply operation with the flag 1.
void* const kResumeFlag = reinterpret_cast<void*>(uintptr_t{1});

// The text argument of a device start; the device classes do not read it.
void* startText() {
    // Static, so the pointer stays valid after the return, and a writable array because the caller
    // needs a plain void pointer.
    static char text[] = "nothing";
    return text;
}

// Writes the high half of each byte first, in lower case: 0x3F becomes "3f". recordDigest brings
// the expected text to the same form, so the two can be compared as strings.
std::string hexDigest(const unsigned char* digest, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// A record's digest: exactly 32 hexadecimal digits, in lower case; empty when it is not one.
std::string recordDigest(const ZqString& text) {
    std::string digest = bytes(text);
    // An MD5 digest has 16 bytes, hence 32 digits. Any other length, even one that differs only by
    // a surrounding space, yields the empty string, which matchesReleaseRecord treats as no match.
    if (digest.size() != 32) {
        return std::string();
    }
    for (char& c : digest) {
        // The cast is needed because the character functions are undefined for negative values,
        // which a plain char may hold for bytes above 127.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::string();
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digest;
}

}  // namespace

// ---- Product-ID rules ------------------------------------------------------------------------

bool StepsUpdateEngine::isLegacyDevice(uint32_t productID) {
    // For these IDs deviceHandleForDevice skips its bootloader rules and compares the product ID
    // directly, even when a bootloader ID is set.
    switch (productID) {
        case 0x140002:
        case 0x140003:
        case 0x140004:
        case 0x140005:
        case 0x140006:
        case 0x80009:
        case 0xC0000:
        case 0xC0001:
        case 0xC0002:
        case 0x70000:
        case 0x70001:
        case 0x70002:
        case 0x70004:
        case 0x70005:
        case 0x70006:
            return true;
        default:
            return false;
    }
}

int32_t StepsUpdateEngine::isAccessoryUpdatePath(uint32_t hostProductID,
                                                 uint32_t accessoryProductID) {
    const bool accessory = accessoryProductID == 0x190103 || accessoryProductID == 0x19010A;
    // The conditional applies to the whole conjunction: 1 when the host carries accessories and
    // the accessory is one of the two IDs, otherwise -1.
    return carriesAccessory(hostProductID) && accessory ? 1 : -1;
}

int32_t StepsUpdateEngine::updateTargetForDevice(uint32_t productID, uint32_t identificationState) {
    // These IDs have a target however the device was identified. The ones in the switch count only
    // after the user has said which product it is; for instance 0x210006 gives 2 when user-defined
    // and -1 otherwise.
    if (productID == 0x250000 || productID == 0x250004 || productID == 0x251002) {
        return 1;
    }
    if (identificationState != kUserDefined) {
        return -1;
    }
    switch (productID) {
        case 0x210005:
            return 1;
        case 0x210006:
            return 2;
        case 0x210007:
            return 4;
        case 0x210008:
            return 5;
        case 0x21000B:
            return 3;
        default:
            return -1;
    }
}

int32_t StepsUpdateEngine::deviceHandleForDevice(uint32_t productID) {
    // startDeviceUpdate calls this with the mutex already held, so deviceListMutex_ must let its
    // owner lock it again.
    Guard guard(deviceListMutex_);
    const DeviceEntity& device = currentDevice_;
    // In this branch the bootloader ID alone decides and productID is not compared with the
    // current device. Bootloader 0x211000 gives deviceHandle; 0x251000 gives
    // bootloaderDeviceHandle while the identification state is 0 and deviceHandle otherwise. Any
    // other bootloader ID gives -1, which callers read as "not found".
    if (device.bootloaderDeviceID != 0 && !isLegacyDevice(productID)) {
        switch (device.bootloaderDeviceID) {
            case 0x211000:
                return static_cast<int32_t>(device.deviceHandle);
            case 0x251000:
            case 0x251002:
                return static_cast<int32_t>(device.identificationState != 0
                                                ? device.deviceHandle
                                                : device.bootloaderDeviceHandle);
            default:
                return -1;
        }
    }
    return productID == device.deviceID ? static_cast<int32_t>(device.deviceHandle) : -1;
}

bool StepsUpdateEngine::isProgressStartFromVariant(uint32_t productID) {
    Guard guard(deviceListMutex_);
    // Holds in one direction only: the current device must be 0x210008 and the reported one
    // 0x210007, while the run waits for the start of progress.
    return nextStepSignal_ == "updateEngineProgressStarted" && currentDevice_.deviceID == 0x210008 &&
           productID == 0x210007;
}

// ---- Start -----------------------------------------------------------------------------------

bool StepsUpdateEngine::matchesReleaseRecord(const ZqBuffer& image) {
    // cloud_ is used without a check. The one call here comes after the path test in
    // startDeviceUpdate, and a cloud path is empty when there is no cloud client.
    const uint64_t size = cloud_->filesize();
    const std::string expected = recordDigest(cloud_->md5Checksum());
    // A release record without a size or with a malformed digest rejects the image instead of
    // skipping the check. Comparing lengths first also spares the hash for an image that was cut
    // short.
    if (size == 0 || expected.empty() || image.length() != size) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and sets length to 16 for MD5; hexDigest turns that into the
    // 32 digits compared below.
    if (EVP_Digest(image.data(), image.length(), digest, &length, EVP_md5(), nullptr) != 1) {
        return false;
    }
    return hexDigest(digest, length) == expected;
}

// Works through the path, the file, its size, the release record and the device handle, and hands
// the image to the device library only when all of them hold. The mutex stays locked throughout,
// so currentDevice_ is the same device at each step. Without an integrator or a current device it
// returns quietly; each later failure is logged and ends in stopUpdateProcess.
void StepsUpdateEngine::startDeviceUpdate() {
    Guard guard(deviceListMutex_);
    if (!integrator_ || currentDevice_.deviceID == 0) {
        return;
    }
    const std::string name = bytes(currentDevice_.deviceName);
    // An offline path set by the client takes precedence over the cloud. Such an image has no
    // release record, so the digest comparison below applies to cloud images only.
    const bool fromCloud = offlineImagePath_.length() == 0;
    ZqString path;
    if (fromCloud) {
        log(asZq("Getting path to firmware image for " + name + " from CloudAssetManager..."));
        // Without a cloud client the path stays empty, and the test below stops the update.
        if (cloud_) {
            path = cloud_->getFirmwareImagePath();
        }
    } else {
        log(asZq("Using path to firmware image for " + name + " that was passed by Client App..."));
        path = offlineImagePath_;
    }
    if (path.length() == 0) {
        log(asZq("The path to firmware image for " + name + " is empty. The update will fail..."));
        stopUpdateProcess();
        return;
    }
    const std::string where = bytes(path);
    log(asZq("The path to firmware image for " + name + " is " + where));
    if (!ZqFileSystem::fileExists(path)) {
        log(asZq("The firmware image file does not exist at path " + where +
               ". The update will fail..."));
        stopUpdateProcess();
        return;
    }
    ZqBuffer image;
    {
        // The image is outside input: its size is bounded before it is read. A file that cannot
        // be read whole goes on with what was read.
        ZqFile file(path);
        int32_t error = 0;
        const int64_t size = file.open(true, false, false) == 0 ? file.fileSize(&error) : 0;
        if (size > kMaxImageFileSize) {
            log(asZq("The firmware image file at path " + where + " is larger than " +
                   std::to_string(kMaxImageFileSize) + " bytes. The update will fail..."));
            stopUpdateProcess();
            return;
        }
        // The limit is passed to the read too, since the size was taken earlier and the file may
        // have changed in between. A cloud image that was read only in part fails the length
        // comparison in matchesReleaseRecord.
        file.readAll(image, static_cast<uint64_t>(kMaxImageFileSize));
    }
    // A downloaded image must be the release the cloud selected, byte for byte.
    if (fromCloud && !matchesReleaseRecord(image)) {
        log(asZq("The firmware image for " + name +
               " does not match its release record. The update will fail..."));
        stopUpdateProcess();
        return;
    }
    log("Signaling client to prepare for firmware update...");
    // Sent only after the image has passed its checks, so a missing or mismatched file never makes
    // the client show this state. The handle lookup below can still stop the update afterwards.
    integrator_->pushStringValue(kStepsSystemState, "firmwareUpdatePreparingForUpdate", "", false);

    int32_t handle = -1;
    // An accessory keeps this target of 1; for other devices it is replaced below.
    int32_t target = 1;
    if (!currentDevice_.isAccessory()) {
        log("Searching for device handle...");
        handle = deviceHandleForDevice(currentDevice_.deviceID);
        if (handle == -1) {
            log("Could not find the device handle. The update will fail...");
            stopUpdateProcess();
            return;
        }
        log("Found device handle. Instructing ZqDeviceLib to start the update...");
        target = updateTargetForDevice(currentDevice_.deviceID, currentDevice_.identificationState);
        // A device without a target of its own is started with 0. A user-defined 0x210007 gives 4,
        // while the same ID without the user's choice gives -1 and so 0.
        target = target == -1 ? 0 : target;
    } else {
        log("Target update device is an accessory device. Searching for accessory device "
            "handle...");
        if (isAccessoryUpdatePath(currentDevice_.parentID, currentDevice_.deviceID) != 1) {
            log("Could not find the accessory device handle. The update will fail...");
            stopUpdateProcess();
            return;
        }
        log("Found accessory device handle. Instructing ZqDeviceLib to start the update...");
        // An accessory is reached through its host, so the host's handle goes to the library.
        // isAccessory has already established that it is 1 or more.
        handle = currentDevice_.parentDeviceHandle;
    }
    // Neither branch lets a handle of -1 get this far, so the cast to unsigned cannot turn "not
    // found" into a huge handle. A negative return means the library did not start, and the run is
    // stopped.
    if (deviceLib_->StartDeviceUpdate(static_cast<uint32_t>(handle), image, startText(), nullptr,
                                      static_cast<uint32_t>(target)) < 0) {
        log("Failed to start the ZqDeviceLib update engine. The update will fail...");
        stopUpdateProcess();
    }
}

// ---- Suspension ------------------------------------------------------------------------------

void StepsUpdateEngine::handleUpdateSuspension(uint32_t reason, bool platformSpecific) {
    Guard guard(deviceListMutex_);
    if (!integrator_) {
        return;
    }
    const std::string name = bytes(currentDevice_.deviceName);
    // The log shows the code as it came, while the step name counts from zero: reason 3 looks up
    // updateSuspendedReason2, or updateSuspendedReason2_macOS when platform-specific. Codes
    // outside 1 to 10 share updateSuspendedReason0 with code 1.
    const std::string code = std::to_string(reason);
    std::string stepName = "updateSuspendedReason" +
                           std::to_string(reason >= 1 && reason <= 10 ? reason - 1 : 0);
    log(asZq("ZqDeviceLib has suspended the " + name + " update process with reason code " + code));
    if (platformSpecific) {
        stepName += "_macOS";
    }
    const UpdateStep* found = findStep(asZq(stepName));
    if (!found) {
        log(asZq("Script Error: the Steps data for " + name +
               " does not contain a Step for reason code " + code + ". The update will fail..."));
        stopUpdateProcess();
        return;
    }
    // A copy, so nothing below depends on how long the pointer from findStep stays valid.
    const UpdateStep step = *found;
    if (step.suspensionPostAction.length() == 0) {
        log(asZq("Script Error: A Step was found for suspension reason code " + code +
               " but no suspensionPostAction is specified. The update will fail..."));
        stopUpdateProcess();
        return;
    }
    if (step.suspensionPostAction == "resumeUpdate") {
        // The state tells resumeAfterSuspension what the client's resume response means: 1 resumes
        // the device directly, 2 runs the update process again from the step chosen below.
        suspensionState_ = 1;
    } else if (step.suspensionPostAction == "rewindUpdate") {
        if (step.suspensionRewindToStep.length() == 0) {
            log("Script Error: Step data did not contain a value for suspensionRewindToStep but "
                "suspensionPostAction was SUSPENSION_STEP_POST_ACTION_REWIND_UPDATE. The update "
                "will fail...");
            stopUpdateProcess();
            return;
        }
        suspensionState_ = 2;
        // Read by resumeFromOverride, which accepts no other value and stops the update if it
        // finds one.
        enginePostActionOverride_ = "resumeUpdate";
        const std::vector<ZqString>& process = activeProcess();
        size_t position = 0;
        // If a step name occurs more than once, the first occurrence is taken. Reaching the end
        // means the step is not part of the active process.
        while (position < process.size() && !(process[position] == step.suspensionRewindToStep)) {
            ++position;
        }
        if (position == process.size()) {
            log(asZq("Script Error: A Step was found for suspension reason code " + code +
                   ", but it directs us to rewind to a step that does not exist. The update will "
                   "fail..."));
            stopUpdateProcess();
            return;
        }
        // Only a position that was found is stored, so the index always names an existing step of
        // the process when the run goes on from here.
        currentStepIndex_ = static_cast<uint32_t>(position);
    }
    // The update goes on only when the client responds, so a step that asks nothing of the client
    // would leave it suspended for good.
    if (step.clientAction == "none") {
        log(asZq("Script Error: the Step for reason code " + code +
               " specifies a client action of none. The update will fail..."));
        stopUpdateProcess();
        return;
    }
    if (step.clientAction == "displayStaticInfoViewDismissibleResume") {
        log("Signaling client to display HTML data in StaticInfoViewResume...");
        // The HTML comes first and the CSS second. Without CSS the array has one element, not an
        // empty second one.
        std::vector<ZqString> page{step.HTML};
        if (step.CSS.length()) {
            page.push_back(step.CSS);
        }
        integrator_->pushStringArrayValue(
            kClientStep, "engineUpdateProcessClientStep_displayStaticInfoViewResume", page, false);
        return;
    }
    log(asZq("Script Error: the Step for reason code " + code +
           " specifies an unknown client action of " + bytes(step.clientAction) +
           ". The update will fail..."));
    stopUpdateProcess();
}

// Returns true only after the device was told to resume; on false the update process has already
// been stopped. It takes no lock before reading currentDevice_, so the caller has to hold
// deviceListMutex_.
bool StepsUpdateEngine::resumeFromOverride() {
    const std::string name = bytes(currentDevice_.deviceName);
    if (!(enginePostActionOverride_ == "resumeUpdate")) {
        log(asZq("A logic error was encountered while updating " + name +
               ": We're returning from an engine-driven update pause, but the "
               "enginePostActionOverrride value is unrecognized. The update will fail..."));
        stopUpdateProcess();
        return false;
    }
    const int32_t handle = deviceHandleForDevice(currentDevice_.deviceID);
    if (handle == -1) {
        log(asZq("An error was encountered while updating " + name +
               ". We're returning from an engine-driven update pause, but we can no longer find "
               "the device. The update will fail..."));
        stopUpdateProcess();
        return false;
    }
    log(asZq("Resuming update of " + name + " from engine-driven update pause..."));
    // Cleared before the library call: a new suspension reported during that call sets its own
    // state, which a later reset would wipe out.
    suspensionState_ = 0;
    deviceLib_->ApplyToDevices(static_cast<uint32_t>(handle), kResumeFlag);
    return true;
}

// ---- Client responses and sets ---------------------------------------------------------------

int32_t StepsUpdateEngine::setBoolValue(const ZqString&, const ZqString&, bool) { return 9; }

// Only strings can be set; 9 is also what setStringValue returns for a group it does not handle.
int32_t StepsUpdateEngine::setFloatValue(const ZqString&, const ZqString&, float) { return 9; }

int32_t StepsUpdateEngine::setStringValue(const ZqString& group, const ZqString& param,
                                          const ZqString& /*value*/) {
    // Client responses are tested first. The update request below goes by its parameter alone,
    // whatever the group, and the value is ignored throughout.
    if (group == kClientResponse) {
        return respond(param);
    }
    if (param == "updateDeviceFirmware") {
        Guard guard(deviceListMutex_);
        if (currentDevice_.deviceID == 0) {
            stopUpdateProcess();
            return 10;
        }
        // prepareForUpdate and the run share one lock, so the device that was prepared is the one
        // updated.
        if (!prepareForUpdate()) {
            return 10;
        }
        RunUpdateProcess();
        return 0;
    }
    if (group == kStepsSystemState) {
        if (param == "deviceListData_beginRetrieval") {
            return beginRetrieval();
        }
        if (param == "deviceListData_endRetrieval") {
            return endRetrieval();
        }
        // Other parameters of this group are accepted without effect, unlike an unknown group,
        // which gives 9.
        return 0;
    }
    return 9;
}

int32_t StepsUpdateEngine::respond(const ZqString& param) {
    enum Action { kRun, kCancel, kFinish };
    struct Row {
        const char* param;
        const char* signal;  // null: any
        Action action;
    };
    // A response counts only in combination with the signal the run is waiting for, which is why
    // "yes", "no" and "cancel" have two rows each. "no" cancels at the sound change warning but
    // continues at the preset question.
    static const Row kRows[] = {
        {"engineUpdateProcessClientResponse_transmissionAgreementAccepted",
         "clientAcceptedTransmissionAgreement", kRun},
        {"engineUpdateProcessClientResponse_eulaAccepted", "clientAcceptedEula", kRun},
        {"engineUpdateProcessClientResponse_transmissionAgreementRejected", nullptr, kCancel},
        {"engineUpdateProcessClientResponse_eulaRejected", nullptr, kCancel},
        {"engineUpdateProcessClientResponse_yes", "clientAcceptedSoundChangeWarning", kRun},
        {"engineUpdateProcessClientResponse_yes", "clientRespondedToKeepPresetOption", kRun},
        {"engineUpdateProcessClientResponse_no", "clientAcceptedSoundChangeWarning", kCancel},
        {"engineUpdateProcessClientResponse_no", "clientRespondedToKeepPresetOption", kRun},
        {"engineUpdateProcessClientResponse_cancel", "deviceArrivalPostPowerCycle", kFinish},
        {"engineUpdateProcessClientResponse_cancel", "clientChoseToProceed", kFinish},
        {"engineUpdateProcessClientResponse_proceed", "clientChoseToProceed", kRun},
        {"engineUpdateProcessClientResponse_general", "clientResponded", kRun},
    };
    // Held until the action is done, so nextStepSignal_ cannot change between the comparison and
    // the action it selects.
    Guard guard(deviceListMutex_);
    // Handled outside the table, because it depends on suspensionState_ and not on the awaited
    // signal.
    if (param == "engineUpdateProcessClientResponse_resume") {
        return resumeAfterSuspension();
    }
    bool known = false;
    for (const Row& row : kRows) {
        if (!(param == row.param)) {
            continue;
        }
        // Separates the two kinds of failure. A parameter found in no row returns 9 and leaves the
        // run alone; one that is in the table but comes at the wrong moment stops the run and
        // returns 10. For "no" at the preset question, the first row fails on its signal and the
        // next one matches.
        known = true;
        if (row.signal && !(nextStepSignal_ == row.signal)) {
            continue;
        }
        switch (row.action) {
            case kRun:
                RunUpdateProcess();
                break;
            case kCancel:
                cancelUpdateProcess();
                break;
            case kFinish:
                finishUpdateProcess();
                break;
        }
        return 0;
    }
    if (!known) {
        return 9;
    }
    // The response does not fit what the run waits for.
    stopUpdateProcess();
    return 10;
}

int32_t StepsUpdateEngine::resumeAfterSuspension() {
    // Nothing is suspended, so a resume response contradicts the state of the run and ends it.
    if (suspensionState_ == 0) {
        stopUpdateProcess();
        return 10;
    }
    // handleUpdateSuspension has already moved currentStepIndex_ to the rewind step. The state
    // stays 2 here; resumeFromOverride sets it back to 0 once the device is resumed.
    if (suspensionState_ == 2) {
        RunUpdateProcess();
        return 0;
    }
    if (suspensionState_ != 1) {
        return 9;
    }
    if (!integrator_) {
        return 7;
    }
    const int32_t handle = deviceHandleForDevice(currentDevice_.deviceID);
    if (handle == -1) {
        stopUpdateProcess();
        return 10;
    }
    // Reset before the push and the library call, so a suspension reported during either of them
    // is not overwritten.
    suspensionState_ = 0;
    integrator_->pushStringValue(kClientStep, "engineUpdateProcessClientStep_displayEngineProgress",
                                 "", false);
    deviceLib_->ApplyToDevices(static_cast<uint32_t>(handle), kResumeFlag);
    return 0;
}

// While the client holds the bracket the engine's other entries wait for it; a thread that
// holds nothing cannot release it.
int32_t StepsUpdateEngine::beginRetrieval() {
    // Does not wait: if another thread holds the mutex, the client gets 2 and can try again. On
    // success the mutex stays locked after the return, until the matching endRetrieval.
    if (!deviceListMutex_.tryLock()) {
        return 2;
    }
    const std::thread::id self = std::this_thread::get_id();
    // A thread may open the bracket again while it holds it. Each begin adds one lock and one
    // level, so two begins need two ends before other threads get in.
    if (bracketOwner_.load() == self) {
        ++bracketDepth_;
    } else {
        bracketOwner_.store(self);
        bracketDepth_ = 1;
    }
    return 0;
}

int32_t StepsUpdateEngine::endRetrieval() {
    // The owner is compared first, so bracketDepth_ is read only by the thread that holds the
    // bracket. An end without a begin returns 0 and unlocks nothing.
    if (bracketOwner_.load() != std::this_thread::get_id() || bracketDepth_ == 0) {
        return 0;
    }
    if (--bracketDepth_ == 0) {
        // The owner is cleared while the mutex is still held. After the unlock another thread
        // could already have stored its own ID, and this line would erase it.
        bracketOwner_.store(std::thread::id());
    }
    deviceListMutex_.unlock();
    return 0;
}
