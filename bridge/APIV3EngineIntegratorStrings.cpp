// The string write: plain string values of the preset, the system settings and the signal-chain
// groups, and the bridge's commands, which the screens send as a parameter ID with an argument
// (a path, a preset ID) or an empty value.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "FileLook.h"
#include "IZqEditorLibrarian.h"
#include "PresetFileStatus.h"
#include "RestoreStatus.h"
#include "WriteStatus.h"
#include "Utf8Text.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"

namespace {

constexpr int32_t kNoStepsEngine =
    static_cast<int32_t>(EngineInterfaceError::NoStepsEngineOrReceiver);
constexpr int32_t kNoEngine = static_cast<int32_t>(EngineInterfaceError::NoEngine);
constexpr int32_t kNotCarriedOut = static_cast<int32_t>(EngineInterfaceError::NotCarriedOut);
constexpr int32_t kRestoreNotReadBack =
    static_cast<int32_t>(EngineInterfaceError::RestoreNotReadBack);
// The screens tell a restore that could not be checked apart by this status.
static_assert(kRestoreNotReadBack == ParamValueStatus::restoreNotReadBack);
// A write that found the disk full by this one.
static_assert(static_cast<int64_t>(EngineInterfaceError::EngineVolumeFull) == ParamValueStatus::volumeFull);
// And a cloud preset that can never be loaded by these.
constexpr int32_t kPresetOfTheOtherFamily =
    static_cast<int32_t>(EngineInterfaceError::PresetOfTheOtherFamily);
constexpr int32_t kNotAPreset = static_cast<int32_t>(EngineInterfaceError::NotAPreset);
constexpr int32_t kDamagedPreset = static_cast<int32_t>(EngineInterfaceError::DamagedPreset);
static_assert(kPresetOfTheOtherFamily == ParamValueStatus::presetOfTheOtherFamily);
static_assert(kNotAPreset == ParamValueStatus::notAPreset);
static_assert(kDamagedPreset == ParamValueStatus::damagedPreset);

// Buffers handed to the engine and the device library grow in blocks of this size.
constexpr uint64_t kBufferBlockSize = 256;

// The transmitter identities that the rescue commands choose for the device library.
constexpr uint32_t kRescueTransmitter = 0x190103;
constexpr uint32_t kRescueTransmitter2 = 0x19010a;

// The most bytes read from a firmware image file: the bound of the cloud client's download.
constexpr uint64_t kFirmwareImageFileMaxBytes = UxWeb::kFirmwareImageMaxBytes;

// The device library does not read the name it is given with an update image.
char kUnusedUpdateName[] = "nothing";

int32_t status(int32_t engineResult) {
    return APIV3EngineIntegrator::statusFromResult(engineResult);
}

bool isEmpty(const ZqString& text) {
    return text.length() == 0;
}

ZqString fileURL(const ZqString& path) {
    return APIV3EngineIntegrator::fileURLForPath(isEmpty(path) ? "" : path.text());
}

// What an image upload updates, and the transmitter identity it chooses first, if any.
struct ImageUpload {
    bool transmitter;
    std::optional<uint32_t> rescueIdentity;
};

std::optional<ImageUpload> imageUploadFor(const ZqString& paramID) {
    if (paramID == "updateDeviceFirmware") {
        return ImageUpload{false, std::nullopt};
    }
    if (paramID == "updateConnectedWirelessTransmitter") {
        return ImageUpload{true, std::nullopt};
    }
    if (paramID == "rescueW40Transmitter") {
        return ImageUpload{true, kRescueTransmitter};
    }
    if (paramID == "rescueW40Transmitter2") {
        return ImageUpload{true, kRescueTransmitter2};
    }
    return std::nullopt;
}

}  // namespace

// The commands of the string write. They work on the integrator's fields; the engine, the
// family constants and the cloud client are the references that the write took when it
// started, so that a tear-down on another thread cannot take them away mid-command.
class StringWriteCommands {
public:
    using Utilities = DeviceSpecificEngineIntegratorUtils;

    StringWriteCommands(APIV3EngineIntegrator& integrator, IZqEditorLibrarian& engine,
                        std::shared_ptr<Utilities> utilities)
        : integrator_(integrator), engine_(engine), utilities_(std::move(utilities)) {}

    // Commands recognised by parameter ID in any group; none when the ID names no such command.
    std::optional<int32_t> runDeviceLibCommand(const ZqString& paramID, const ZqString& value);
    // Commands of the group "cloud"; none when the ID names no such command.
    std::optional<int32_t> runCloudCommand(ICloudAssetManager& cloud, const ZqString& paramID,
                                           const ZqString& value);
    // Commands of the group "deviceCommand"; 10 for an unknown ID.
    int32_t runDeviceCommand(const ZqString& paramID, const ZqString& value);

private:
    int32_t uploadImage(IZqDeviceLib& deviceLib, const ImageUpload& upload,
                        const ZqString& value);
    int32_t loadCloudPreset(const ZqString& path, int32_t source);
    int32_t saveToUserCloud(ICloudAssetManager& cloud, bool asNewPreset);
    int32_t stepDevicePreset(bool upwards);
    int32_t stepUpwards(const ZqString&) { return stepDevicePreset(true); }
    int32_t stepDownwards(const ZqString&) { return stepDevicePreset(false); }
    int32_t savePresetToPath(const ZqString& path);
    int32_t loadPresetFromPath(const ZqString& path);
    int32_t saveDeviceArchive(const ZqString& path);
    int32_t restoreDeviceArchive(const ZqString& path);
    int32_t exportBinaryDevicePresets(const ZqString& prefix);

    int32_t devicePresetCount() const {
        return utilities_->devicePresetCount(integrator_.activeDeviceMidiId());
    }
    ZqString archiveURL() const {
        ZqString url;
        url.format("zqdevice://0x%08x:/preset/0", integrator_.connectedProductID());
        return url;
    }
    ZqString presetBinaryURL(int32_t slot) const {
        ZqString url;
        url.format("zqdevice://0x%08x:/presetBinary/0/%d", integrator_.connectedProductID(), slot);
        return url;
    }
    void publishSource(int32_t source) {
        integrator_.pushIntegerValue("cloud", "currentPresetData_sourceKey", source, false);
    }

    APIV3EngineIntegrator& integrator_;
    IZqEditorLibrarian& engine_;
    const std::shared_ptr<Utilities> utilities_;
};

int32_t APIV3EngineIntegrator::setStringValue(const ZqString& groupID, const ZqString& paramID,
                                              const ZqString& value) {
    if (groupID == "stepsSystemState" || groupID == "engineUpdateProcessClientResponse") {
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        if (steps == nullptr) {
            return kNoStepsEngine;
        }
        return steps->setStringValue(ZqString(groupID), ZqString(paramID), ZqString(value));
    }
    // One reading of each reference for the whole write: a tear-down on another thread clears
    // them, and the objects this write already holds stay valid until it ends.
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        return kNoEngine;
    }
    StringWriteCommands commands(*this, *engine, utilities);
    if (const std::optional<int32_t> done = commands.runDeviceLibCommand(paramID, value)) {
        return *done;
    }
    if (groupID == "cloud") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            return kNoEngine;
        }
        if (const std::optional<int32_t> done = commands.runCloudCommand(*cloud, paramID, value)) {
            return *done;
        }
    }
    // A system setting is a value in every group but "meta", "deviceCommand"'s included.
    if (groupID == "deviceCommand" && !utilities->isSystemStateParam(paramID)) {
        return commands.runDeviceCommand(paramID, value);
    }
    if (groupID == "meta" && paramID == "currentPresetName" && presetSource() == 0) {
        // The renamed slot's list entry is read again once the name has reached the device.
        setPendingPresetEntryIndex(currentDevicePresetIndex());
    }
    return writeEngineValue(*engine, *utilities, groupID, paramID,
                            utilities->stringToEngineValue(value, groupID, paramID));
}

int32_t APIV3EngineIntegrator::tearDownEngine() {
    // Taking the device library's reference is what makes one tear-down the only one: a second
    // finds none and releases nothing. A command still using the library ends first; one
    // arriving from now on finds none.
    IZqDeviceLib* deviceLib = closeDeviceLibUses();
    if (deviceLib == nullptr) {
        return kNoEngine;
    }
    releaseEverything(deviceLib);
    return 0;
}

int32_t APIV3EngineIntegrator::restartDeviceCommunication() {
    // A restart racing the quit either ends before the tear-down releases the library, or does
    // nothing: it never starts the device scan again after the tear-down.
    const DeviceLibUse use(*this);
    IZqDeviceLib* deviceLib = use.get();
    if (deviceLib == nullptr) {
        return kNoEngine;
    }
    deviceLib->CloseAllDevices();
    deviceLib->SetNotificationDelegate(nullptr, nullptr);
    deviceLib->Terminate();
    deviceLib->SetNotificationDelegate(static_cast<IZqDeviceLibNotificationDelegate*>(this),
                                       nullptr);
    deviceLib->Initialize(nullptr, &APIV3EngineIntegrator::isSupportedDevice, true);
    return 0;
}

std::optional<int32_t> StringWriteCommands::runDeviceLibCommand(const ZqString& paramID,
                                                                const ZqString& value) {
    const std::optional<ImageUpload> upload = imageUploadFor(paramID);
    const bool known = upload || paramID == "restartDeviceCommunication" ||
                       paramID == "connectEngineInterfaceToActiveDevice" ||
                       paramID == "tearDownEngine";
    if (!known) {
        return std::nullopt;
    }
    // Every one of these commands works on the device library.
    if (integrator_.deviceLib() == nullptr) {
        return kNoEngine;
    }
    if (upload) {
        // The update is started under a use of the library, so that it cannot start on a
        // library the tear-down is terminating.
        const APIV3EngineIntegrator::DeviceLibUse use(integrator_);
        if (use.get() == nullptr) {
            return kNoEngine;
        }
        return uploadImage(*use.get(), *upload, value);
    }
    if (paramID == "restartDeviceCommunication") {
        return integrator_.restartDeviceCommunication();
    }
    if (paramID == "connectEngineInterfaceToActiveDevice") {
        integrator_.connectEngineInterfaceToActiveDevice();
        return 0;
    }
    return integrator_.tearDownEngine();
}

int32_t StringWriteCommands::uploadImage(IZqDeviceLib& deviceLib, const ImageUpload& upload,
                                         const ZqString& value) {
    const uint32_t device = integrator_.activeDeviceID();
    if (device == 0) {
        return kNoEngine;
    }
    // The device must be free of the engine before it can take an update.
    if (engine_.IsConnected()) {
        engine_.DisconnectDevice();
    }
    ZqString image = value;
    if (isEmpty(image)) {
        if (upload.transmitter) {
            return kNoEngine;
        }
        // The image that the cloud client downloaded for the selected release.
        const std::shared_ptr<ICloudAssetManager> cloud = integrator_.cloudAssetManager();
        if (cloud != nullptr) {
            image = cloud->getFirmwareImagePath();
        }
        if (isEmpty(image)) {
            return kNotCarriedOut;
        }
    }
    if (!ZqFileSystem::fileExists(image)) {
        return kNoEngine;
    }
    if (upload.rescueIdentity) {
        ZqSelectedAccessoryMidiId.store(*upload.rescueIdentity);
    }
    ZqBuffer bytes(kZqBufferGrowDoubling, kBufferBlockSize);
    // A file that exists but cannot be read (no regular file, or larger than any image the
    // cloud client would download) is refused like a missing one, before the update state
    // changes.
    if (ZqFile::readFile(image, kFirmwareImageFileMaxBytes, bytes) < 0) {
        return kNoEngine;
    }
    const int32_t state = upload.transmitter ? 2 : 1;
    integrator_.firmwareUpdateState_.store(state);
    integrator_.updateInProgress_.store(true);
    const uint32_t component = upload.transmitter ? utilities_->wirelessTransmitterComponent() : 0;
    const int32_t started =
        deviceLib.StartDeviceUpdate(device, bytes, kUnusedUpdateName, nullptr, component);
    if (started < 0) {
        // The device library refused the image and will report nothing more: leave no state
        // that would silence the engine or misread the next unplug, and report the failure as
        // a failed update is reported.
        integrator_.firmwareUpdateState_.store(0);
        integrator_.updateInProgress_.store(false);
        integrator_.publishConnectionStateText(utf8text::bytes(integrator_.noConnectionText()));
        integrator_.pushStringValue("systemState", "firmwareUpdateFailed", "", false);
        return status(started);
    }
    return 0;
}

std::optional<int32_t> StringWriteCommands::runCloudCommand(ICloudAssetManager& cloud,
                                                            const ZqString& paramID,
                                                            const ZqString& value) {
    if (paramID == "performLogout") {
        return cloud.performLogout(true);
    }
    if (paramID == "performAutoLogin") {
        return cloud.performAutoLogin();
    }
    if (paramID == "internetAccessTerminated") {
        return cloud.internetAccessTerminated();
    }
    if (paramID == "loadUserCloudPreset") {
        return loadCloudPreset(cloud.loadUserCloudPreset(value), 1);
    }
    if (paramID == "loadCloudSearchPreset") {
        return loadCloudPreset(cloud.loadCloudSearchPreset(value), 2);
    }
    if (paramID == "saveUserCloudPreset") {
        return saveToUserCloud(cloud, false);
    }
    if (paramID == "saveCurrentPresetToUserCloud") {
        return saveToUserCloud(cloud, true);
    }
    if (paramID == "deleteUserCloudPreset") {
        return cloud.deleteUserCloudPreset(value);
    }
    if (paramID == "performUserCloudSync") {
        cloud.performUserCloudSync();
        return 0;
    }
    if (paramID == "unrateCloudSearchPreset") {
        cloud.unrateCloudSearchPreset(value);
        return 0;
    }
    if (paramID == "publishPresetWithID") {
        // Only a preset of the user's own cloud library can be published.
        if (integrator_.presetSource() != 1) {
            return kNoEngine;
        }
        return cloud.publishPresetWithID(value);
    }
    if (paramID == "currentDevice_FirmwareImageIndex_PerformDownload") {
        return cloud.performFirmwareImageDownload(0);
    }
    return std::nullopt;
}

int32_t StringWriteCommands::loadCloudPreset(const ZqString& path, int32_t source) {
    // A download that can never be loaded says why; the edit buffer and the preset's source
    // stay as they were. A file that could not be read at all (a failed download) is left to
    // the engine, whose failure a later try may mend.
    if (!isEmpty(path)) {
        const FileLook look = lookIntoFile(path, false);
        if (look.result == FileLookResult::notOfTheKind || look.result == FileLookResult::otherKind) {
            return kNotAPreset;
        }
        if (look.result == FileLookResult::damaged) {
            return kDamagedPreset;
        }
        if (look.result == FileLookResult::ofTheKind &&
            isOfTheOtherQorFamily(look.device, integrator_.connectedProductID())) {
            return kPresetOfTheOtherFamily;
        }
    }
    // The source is set before the load, so that the engine's notifications of the new preset
    // are translated with it.
    const int32_t previous = integrator_.presetSource();
    integrator_.setPresetSource(source);
    const int32_t result = engine_.LoadPreset(fileURL(path));
    if (result < 0) {
        integrator_.setPresetSource(previous);
    }
    return status(result);
}

int32_t StringWriteCommands::saveToUserCloud(ICloudAssetManager& cloud, bool asNewPreset) {
    ZqBuffer data(kZqBufferGrowDoubling, kBufferBlockSize);
    const int32_t read = engine_.GetPresetData(&data, 0);
    if (read < 0) {
        return status(read);
    }
    const ZqString answer =
        asNewPreset ? cloud.saveCurrentPresetToUserCloud(data) : cloud.saveUserCloudPreset(data);
    if (isEmpty(answer)) {
        return kNoEngine;
    }
    if (!asNewPreset) {
        engine_.SetDirtyState(false);
        integrator_.publishCurrentPresetDirtyState();
        return 0;
    }
    if (!utilities_->reloadsPresetAfterCloudSave()) {
        return 0;
    }
    // The edit buffer now shows the new cloud preset: its cached copy is loaded.
    integrator_.setPresetSource(1);
    publishSource(1);
    return status(engine_.LoadPreset(fileURL(answer)));
}

int32_t StringWriteCommands::runDeviceCommand(const ZqString& paramID, const ZqString& value) {
    struct DeviceCommand {
        const char* paramID;
        int32_t (StringWriteCommands::*run)(const ZqString& value);
    };
    static constexpr DeviceCommand kDeviceCommands[] = {
        {"incrementDevicePresetIndex", &StringWriteCommands::stepUpwards},
        {"decrementDevicePresetIndex", &StringWriteCommands::stepDownwards},
        {"savePresetToPath", &StringWriteCommands::savePresetToPath},
        {"loadPresetFromPath", &StringWriteCommands::loadPresetFromPath},
        {"exportBinaryDevicePresetsToPath", &StringWriteCommands::exportBinaryDevicePresets},
        {"saveDeviceArchiveToPath", &StringWriteCommands::saveDeviceArchive},
        {"restoreDeviceWithArchiveFromPath", &StringWriteCommands::restoreDeviceArchive},
    };
    for (const DeviceCommand& command : kDeviceCommands) {
        if (paramID == command.paramID) {
            return (this->*command.run)(value);
        }
    }
    return kNoEngine;
}

int32_t StringWriteCommands::stepDevicePreset(bool upwards) {
    const int32_t count = devicePresetCount();
    if (count <= 0) {
        return kNoEngine;
    }
    const int32_t current = integrator_.currentDevicePresetIndex();
    int32_t next;
    if (upwards) {
        next = current + 1 >= count ? 0 : current + 1;
    } else {
        next = current < 1 ? count - 1 : current - 1;
    }
    // Kept even when the load fails: the next step goes on from here.
    integrator_.setCurrentDevicePresetIndex(next);
    const int32_t result = engine_.LoadPreset(integrator_.presetURL(next));
    if (result >= 0) {
        integrator_.setPresetSource(0);
    }
    return status(result);
}

int32_t StringWriteCommands::savePresetToPath(const ZqString& path) {
    const int32_t result = engine_.SavePreset(fileURL(path));
    if (result >= 0) {
        engine_.SetDirtyState(false);
        integrator_.pushBoolValue("systemState", "currentPresetDirtyState", false, false);
    }
    return status(result);
}

int32_t StringWriteCommands::loadPresetFromPath(const ZqString& path) {
    {
        const std::lock_guard<std::mutex> guard(integrator_.dataMutex_);
        integrator_.presetLoadRefusal_.clear();
    }
    // A refusal is reported ("ZeDor_LoadRefused") before LoadPreset answers.
    const int32_t result = engine_.LoadPreset(fileURL(path));
    if (result < 0) {
        return status(result);
    }
    const bool dirty = utilities_->dirtyStateAfterPresetLoad();
    engine_.SetDirtyState(dirty);
    if (engine_.IsConnected()) {
        // The file's preset now stands in the current slot's list entry until the slot is read
        // again.
        const int32_t index = integrator_.currentDevicePresetIndex();
        integrator_.setPendingPresetEntryIndex(index);
        const std::string name = utf8text::bytes(integrator_.readCurrentPresetName());
        std::lock_guard<std::mutex> guard(integrator_.dataMutex_);
        std::vector<std::string>& names = integrator_.devicePresetNames_;
        if (index >= 0 && static_cast<size_t>(index) < names.size()) {
            names[static_cast<size_t>(index)] = name;
        }
    }
    integrator_.publishPresetListChanged();
    integrator_.setPresetSource(3);
    engine_.SetDirtyState(dirty);
    integrator_.pushBoolValue("systemState", "currentPresetDirtyState", dirty, false);
    publishSource(3);
    return 0;
}

int32_t StringWriteCommands::saveDeviceArchive(const ZqString& path) {
    utilities_->prepareDeviceArchiveTransfer();
    return status(engine_.CopyObject(archiveURL(), fileURL(path)));
}

int32_t StringWriteCommands::restoreDeviceArchive(const ZqString& path) {
    utilities_->prepareDeviceArchiveTransfer();
    const int32_t copied = engine_.CopyObject(fileURL(path), archiveURL());
    if (copied < 0) {
        return status(copied);
    }
    if (utilities_->refreshAfterArchiveRestore()) {
        if (!integrator_.syncDevicePresetList()) {
            // The restored slots could not be read: the connection made again reads them. Until
            // then nobody knows what the device holds, so the restore is not reported as done
            // (the screens keep the backup it came from).
            integrator_.letGoOfAConnectionThatDidNotSync();
            return kRestoreNotReadBack;
        }
        integrator_.pushStringValue("systemState", "deviceSyncCompleted", "", false);
        integrator_.publishPresetListChanged();
        const int32_t loaded =
            engine_.LoadPreset(integrator_.presetURL(integrator_.currentDevicePresetIndex()));
        if (loaded >= 0) {
            integrator_.setPresetSource(0);
        }
    }
    return status(copied);
}

int32_t StringWriteCommands::exportBinaryDevicePresets(const ZqString& prefix) {
    const int32_t count = devicePresetCount();
    for (int32_t slot = 0; slot < count; ++slot) {
        ZqString path = prefix;
        ZqString suffix;
        suffix.format("%03d.%s", slot, DeviceSpecificEngineIntegratorUtils::kBinaryPresetFileExtension);
        path.append(suffix);
        const int32_t result = engine_.CopyObject(presetBinaryURL(slot), fileURL(path));
        if (result < 0) {
            return status(result);
        }
    }
    return 0;
}
