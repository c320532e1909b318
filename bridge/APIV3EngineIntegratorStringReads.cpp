// The screens' string and string-list reads, and the read of the wireless transmitter's identity,
// which closes the vezurozer and waits for its receiver to settle. Texts the integrator or the
// cloud client keep are copied under their owner's lock, never while calling out.
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

constexpr int32_t kNoStepsEngine = 7;
constexpr int32_t kRefusedForDevice = 4;
constexpr auto kNoEngine = static_cast<int32_t>(EngineInterfaceError::NoEngine);
constexpr int32_t kUserCloud = 1;
constexpr int32_t kCloudSearch = 2;

std::vector<ZqString> byteStrings(const std::vector<std::string>& list) {
    std::vector<ZqString> out;
    out.reserve(list.size());
    for (const std::string& item : list) {
        out.emplace_back(item.c_str());
    }
    return out;
}

// The foot controller a group names: 0 and 1 the foot switches, 2 and 3 the expression pedals.
std::optional<uint32_t> footController(const ZqString& groupID) {
    constexpr const char* kControllers[] = {"footswitch1", "footswitch2", "expressionPedal1",
                                            "expressionPedal2"};
    for (uint32_t index = 0; index < std::size(kControllers); ++index) {
        if (groupID == kControllers[index]) {
            return index;
        }
    }
    return std::nullopt;
}

// The device's count of version replies, from the transmitter's entry of its component list;
// none when the list is not the vezurozer's two entries or the device keeps no count.
std::optional<uint32_t> versionReplyCount(ZqVariant& components) {
    if (components.type() != kVarArray || components.count() != 2) {
        return std::nullopt;
    }
    const ZqVariant& count = components[1U].get("DeviceVersionReplyCount");
    if (count.type() != kVarUInt32) {
        return std::nullopt;
    }
    return count.toUInt32();
}

}  // namespace

ZqString APIV3EngineIntegrator::readPresetPostedDate(IZqEditorLibrarian& engine, int32_t& status) {
    const int32_t source = presetSource_.load();
    const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
    if ((source != kUserCloud && source != kCloudSearch) || cloud == nullptr) {
        status = 0;
        return "N/A";
    }
    // The cloud preset's ID, asked under the engine's own name.
    ZqVariant id;
    const int32_t result = engine.GetPresetProperty(ZqVariant("tnid"), &id);
    status = static_cast<int32_t>(engineInterfaceErrorFromResult(result));
    if (result < 0) {
        return "N/A";
    }
    const ZqString presetID(id, false);
    return source == kUserCloud ? cloud->getUserCloudPresetField(presetID)
                                : cloud->getCloudSearchPresetField(presetID);
}

ZqString APIV3EngineIntegrator::getStringValue(const ZqString& groupID, const ZqString& paramID,
                                               int32_t& status) {
    if (auto answer = readFromStepsEngine<ZqString>(
            groupID, status, kNoStepsEngine, ZqString(), [&](IStepsUpdateEngine& steps) {
                return steps.getStringValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        status = kNoEngine;
        return ZqString();
    }
    if (groupID == "cloud") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            return ZqString();
        }
        if (paramID == "loggedInUserName") {
            return cloud->loggedInUserName();
        }
        if (paramID == "cloudSearchResultsPresetData_currentCloudSearchStringKey") {
            return cloud->lastCloudSearchText();
        }
        if (paramID == "gDPRHTML") {
            // A request to the service on every read.
            return cloud->getPrivacyPolicyHTML();
        }
        if (paramID == "lastAccountCreateError") {
            return cloud->lastAccountCreationErrorText();
        }
        if (paramID == "loginFailed") {
            return cloud->lastLoginErrorText();
        }
        if (paramID == "lastResetPasswordError") {
            return cloud->lastPasswordResetErrorText();
        }
        status = kNoEngine;
        return ZqString();
    }
    if (groupID == "meta") {
        if (paramID == "currentPresetName") {
            status = 0;
            return currentPresetName();
        }
        if (paramID == "currentPresetPostedDate") {
            return readPresetPostedDate(*engine, status);
        }
        const std::optional<ZqVariant> value =
            engineRead(EngineRead::PresetProperty, *engine, *utilities, groupID, paramID, status);
        return value ? utilities->engineValueToString(*value, groupID, paramID) : ZqString();
    }
    if (paramID == "currentDeviceName") {
        status = 0;
        return currentDeviceName();
    }
    if (paramID == "presetLoadRefusal") {
        // Why the engine refused the last preset file it was asked to load; empty after a load
        // it took.
        status = 0;
        std::lock_guard<std::mutex> guard(dataMutex_);
        return ZqString(presetLoadRefusal_.c_str());
    }
    if (paramID == "deviceConnectionStateText") {
        status = 0;
        return connectionStateText();
    }
    if (paramID == "graphSlotAsset_FriendlyName") {
        ZqVariant definition;
        if (!readSlotModel(*engine, groupID, definition)) {
            return ZqString();
        }
        const ZqString* name = definition.get("name").string();
        return name != nullptr ? *name : ZqString();
    }
    if (paramID == "wirelessAccessoryMidiID" || paramID == "wirelessAccessoryVersionString") {
        std::lock_guard<std::mutex> guard(dataMutex_);
        return ZqString(paramID == "wirelessAccessoryMidiID"
                            ? wirelessAccessoryMidiIdText_.c_str()
                            : wirelessAccessoryVersionText_.c_str());
    }
    if (paramID == "currentDeviceFlashFirmwareVersionString") {
        return flashFirmwareVersionText();
    }
    if (paramID == "graphSlot_AssetEngineID" && utilities->isMasterVolumeGroup(groupID)) {
        // The master-volume slots are the screens' own; the engine is not asked.
        return utilities->masterVolumeControlsID(groupID);
    }
    // "speakerSimulatorAsset" and "micSimulatorAsset" come here as well.
    const std::optional<ZqVariant> value =
        engineRead(EngineRead::GroupParam, *engine, *utilities, groupID, paramID, status);
    return value ? utilities->engineValueToString(*value, groupID, paramID) : ZqString();
}

std::vector<ZqString> APIV3EngineIntegrator::readTransmitterAndReceiverData(int32_t& status) {
    const uint32_t device = activeDeviceID_.load();
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    // The device library is used twice under a use of its own, with the settling wait between
    // them outside any: the quit's tear-down never waits for the wait, and a read it overtook
    // touches the library no more.
    std::optional<DeviceLibUse> closing(std::in_place, *this);
    if (device == 0 || engine == nullptr || closing->get() == nullptr || utilities == nullptr) {
        status = kNoEngine;
        return {};
    }
    // The device learns of the transmitter only from the version replies of its polling, which
    // runs while the device is closed: what it knew before the close may be from before the
    // transmitter changed (before an update of it, for instance).
    ZqVariant components;
    closing->get()->GetDeviceComponentInfo(device, components);
    const std::optional<uint32_t> repliesBeforeClose = versionReplyCount(components);
    // The engine's disconnect is ignored while the flag is set; the device stays closed after.
    accessoryInfoRetrieval_.store(true);
    pushStringValue("systemState", "retrievingDeviceAccessoryInfo", "", false);
    engine->DisconnectDevice();
    closing->get()->CloseDevice(device);
    closing.reset();
    ZqSleep(utilities->accessorySettleDelayMs());
    // Then the answer is taken once the device has had a version reply since the close; a busy
    // or loaded machine's polling may need more than the settling pause. A device that takes
    // none within the wait gives no answer rather than an old one.
    for (uint32_t waited = 0;; waited += utilities->accessoryAnswerCheckMs()) {
        components = ZqVariant();
        {
            const DeviceLibUse reading(*this);
            if (reading.get() == nullptr) {
                break;
            }
            reading.get()->GetDeviceComponentInfo(device, components);
        }
        const std::optional<uint32_t> replies = versionReplyCount(components);
        if (!repliesBeforeClose || !replies || *replies != *repliesBeforeClose) {
            break;
        }
        if (waited >= utilities->accessoryAnswerWaitMs()) {
            components = ZqVariant();
            break;
        }
        ZqSleep(utilities->accessoryAnswerCheckMs());
    }
    if (components.type() != kVarArray || components.count() != 2) {
        accessoryInfoRetrieval_.store(false);
        status = kNoEngine;
        return {};
    }
    // The receiver first, then the transmitter.
    const ZqVariant& receiver = components[0U];
    const ZqVariant& transmitter = components[1U];
    const ZqString receiverID(receiver.get("DeviceUniqueIdString"), false);
    if (receiverID.length() == 0) {
        accessoryInfoRetrieval_.store(false);
        status = kNoEngine;
        return {};
    }
    const ZqString transmitterID(transmitter.get("DeviceUniqueIdString"), false);
    const ZqString midiID(transmitter.get("DeviceMidiId"), false);
    const ZqString version(transmitter.get("DeviceFirmwareVersionString"), false);
    char versionWord[16];
    std::snprintf(versionWord, sizeof versionWord, "%u",
                  transmitter.get("DeviceFirmwareVersion").toUInt32());
    status = 0;
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        wirelessAccessoryVersionText_.assign(version.text(), version.length());
        wirelessAccessoryMidiIdText_.assign(midiID.text(), midiID.length());
    }
    ZqSelectedAccessoryMidiId.store(transmitter.get("DeviceMidiId").toUInt32());
    std::vector<ZqString> answer{receiverID, transmitterID, midiID, version, ZqString(versionWord)};
    accessoryInfoRetrieval_.store(false);
    pushStringValue("systemState", "deviceAccessoryInfoRetrieved", "", false);
    return answer;
}

std::vector<ZqString> APIV3EngineIntegrator::getStringArrayValue(const ZqString& groupID,
                                                                 const ZqString& paramID,
                                                                 int32_t& status) {
    // Without a steps update engine 10, unlike the other reads.
    if (auto answer = readFromStepsEngine<std::vector<ZqString>>(
            groupID, status, kNoEngine, std::vector<ZqString>(), [&](IStepsUpdateEngine& steps) {
                return steps.getStringArrayValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    if (paramID == "footControlTargetNames") {
        const std::optional<uint32_t> controller = footController(groupID);
        const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
        if (!controller || utilities == nullptr) {
            status = kRefusedForDevice;
            return {};
        }
        status = 0;
        return utilities->footControlTargetNames(*controller);
    }
    if (paramID == "devicePresetData_namesListKey") {
        status = 0;
        return byteStrings(devicePresetNames());
    }
    if (paramID == "impulseResponseData_NamesListKey" || paramID == "impulseResponseNamesList") {
        status = 0;
        return byteStrings(impulseResponseNames());
    }
    if (groupID == "cloud") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            status = kNoEngine;
            return {};
        }
        if (paramID == "userCloudPresetData") {
            return cloud->getUserCloudPresetData();
        }
        if (paramID == "cloudSearchResultsPresetData") {
            return cloud->getCloudSearchResultsPresetData();
        }
        if (paramID == "currentDevice_flashFirmwareUpdatesData") {
            return cloud->getFlashFirmwareUpdatesData(activeDeviceMidiId());
        }
        status = kNoEngine;
        return {};
    }
    if (paramID == "wirelessTransmitterAndReceiverData") {
        return readTransmitterAndReceiverData(status);
    }
    status = kNoEngine;
    return {};
}
