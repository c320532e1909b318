// The screens' boolean, integer, float and integer-list reads. Each read decides by a fixed
// sequence of name tests where its value comes from: the steps update engine, a field of the
// integrator or the family, the cloud client, the device library, the device-connection file,
// or one of the three engine reads. A read always answers a value; its status is written only on
// some paths, so callers set it to 0 first.
#include <iterator>
#include <mutex>
#include <optional>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "LastConnectedDevice.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqVariant.h"

namespace {

// Status that the four reads hand to readFromStepsEngine for a missing steps update engine. The
// value that goes with it depends on the type: false, -1.0, -1 or an empty list.
constexpr int32_t kNoStepsEngine = 7;
// Also the answer for a missing cloud client, a name that no list read knows and an empty value
// table, so callers cannot tell these apart by status alone.
constexpr auto kNoEngine = static_cast<int32_t>(EngineInterfaceError::NoEngine);

// The value tables of the group "firmwareTables", by their table number in the engine.
constexpr const char* kValueTables[] = {
    "ferrowValueTable_HiCut",
    "ferrowValueTable_LowCut",
    "ferrowValueTable_Level",
    "ferrowValueTable_SynthStringsRate",
    "ferrowValueTable_MarivelDelayTime",
    "ferrowValueTable_StandardDelayTime",
    "ferrowValueTable_TransDelayTime",
};

}  // namespace

// The position in kValueTables is the number written to the engine, so "ferrowValueTable_Level",
// third in the list, gives 2. Reordering the list or inserting a name in the middle would make
// later names read another table. An unknown name gives -1, which getIntArrayValue turns into an
// error status.
int32_t APIV3EngineIntegrator::valueTableNumber(const ZqString& paramID) {
    for (int32_t table = 0; table < static_cast<int32_t>(std::size(kValueTables)); ++table) {
        if (paramID == kValueTables[table]) {
            return table;
        }
    }
    return -1;
}

// Shared last step of the boolean, float and integer reads. It translates the screens' names to
// the engine's, makes the read that kind selects and writes status on both outcomes. An empty
// optional means the engine refused, and each caller then puts in its own fallback; a filled one
// still has to be converted by the family.
std::optional<ZqVariant> APIV3EngineIntegrator::engineRead(
    EngineRead kind, IZqEditorLibrarian& engine,
    const DeviceSpecificEngineIntegratorUtils& utilities, const ZqString& groupID,
    const ZqString& paramID, int32_t& status) {
    const ZqVariant key(utilities.uiParamToEngineParam(paramID));
    ZqVariant out;
    int32_t result = 0;
    // There is no default case and result starts at 0, so a new EngineRead kind needs its own case
    // here; without one it would pass as a successful read of an empty value.
    switch (kind) {
        case EngineRead::PresetProperty:
            result = engine.GetPresetProperty(key, &out);
            break;
        case EngineRead::Param:
            result = engine.GetParamValue(key, out);
            break;
        case EngineRead::GroupParam:
            // Only this read uses the group. For the other two kinds groupID has no effect on what
            // the engine is asked.
            result = engine.GetGroupParamValue(
                nullptr, ZqVariant(utilities.uiGroupToEngineGroup(groupID)), key, out);
            break;
    }
    if (result < 0) {
        // Whatever the engine's reason, the screens see "no engine".
        status = kNoEngine;
        return std::nullopt;
    }
    // Zero and positive results both count as answered; status is derived from the result and is
    // not simply set to 0.
    status = static_cast<int32_t>(engineInterfaceErrorFromResult(result));
    return out;
}

// Works in two steps: the slot's "@model" value names a model, and the engine is then asked for
// that model's definition. False means one of the two failed and definition is not to be used. No
// status is written, so callers have to signal the failure through their own return value.
bool APIV3EngineIntegrator::readSlotModel(IZqEditorLibrarian& engine, const ZqString& slot,
                                          ZqVariant& definition) {
    // The slot's name is an engine group as it stands.
    ZqVariant model;
    if (engine.GetGroupParamValue(nullptr, ZqVariant(slot), ZqVariant("@model"), model) < 0) {
        return false;
    }
    return engine.GetParamModel(model, definition) >= 0;
}

int32_t APIV3EngineIntegrator::lastConnectedDeviceID(
    const DeviceSpecificEngineIntegratorUtils& utilities) {
    // Written by the engine at each connection; read anew every time, as the engine reads it.
    return readLastConnectedDeviceID(utilities.deviceConnectionFilePath(),
                                     utilities.defaultProductId());
}

// The steps update engine is tried first, so its groups are answered even while no preset engine
// is set. An empty answer means the group is not one of its own, and the name tests go on. The
// order of these tests matters, since some look at the group and others only at the parameter.
bool APIV3EngineIntegrator::getBoolValue(const ZqString& groupID, const ZqString& paramID,
                                         int32_t& status) {
    if (auto answer = readFromStepsEngine<bool>(
            groupID, status, kNoStepsEngine, false, [&](IStepsUpdateEngine& steps) {
                return steps.getBoolValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    IZqEditorLibrarian* engine = engine_.load();
    // Both pointers are taken once, so the null check and all later uses concern the same objects.
    // The shared pointer also keeps the family's object alive until the read returns, even if the
    // integrator changes to another.
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        status = kNoEngine;
        return false;
    }
    if (groupID == "logicalDisable") {
        status = 0;
        return utilities->isLogicallyDisabled(paramID);
    }
    if (groupID == "cloudSearchPresetDownloadStatus" ||
        paramID == "offlineUserCloudPresetsAvailable") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            status = kNoEngine;
            return false;
        }
        // The group is decisive here: inside the download-status group paramID is passed on as the
        // item asked about, whatever its text.
        return groupID == "cloudSearchPresetDownloadStatus"
                   ? cloud->getCloudSearchPresetDownloadStatus(paramID)
                   : cloud->offlineUserCloudPresetsAvailable();
    }
    if (paramID == "currentPresetDirtyState") {
        status = 0;
        return engine->GetDirtyState();
    }
    if (paramID == "engineInterfaceConnectedToDevice") {
        status = 0;
        return engine->IsConnected();
    }
    // "meta" is tested first, so a name in that group is read as a preset property even if the
    // family also lists it as system state. The tuner flag answers only for a family that does not
    // list the tuner state as system state; otherwise the engine is asked.
    EngineRead kind = EngineRead::GroupParam;
    if (groupID == "meta") {
        kind = EngineRead::PresetProperty;
    } else if (utilities->isSystemStateParam(paramID)) {
        kind = EngineRead::Param;
    } else if (paramID == "tunerModeActiveState") {
        return tunerActive_.load();
    }
    const std::optional<ZqVariant> value =
        engineRead(kind, *engine, *utilities, groupID, paramID, status);
    // The && keeps an empty optional from being dereferenced; a refused read answers false.
    return value && utilities->engineValueToBool(*value, groupID, paramID);
}

// Has two fallbacks: 0.0 when the engine or the family is absent, -1.0 when the engine refuses the
// read or the steps update engine is missing. A caller needs status to tell the first from a real
// 0.0.
float APIV3EngineIntegrator::getFloatValue(const ZqString& groupID, const ZqString& paramID,
                                           int32_t& status) {
    if (auto answer = readFromStepsEngine<float>(
            groupID, status, kNoStepsEngine, -1.0F, [&](IStepsUpdateEngine& steps) {
                return steps.getFloatValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        status = kNoEngine;
        return 0.0F;
    }
    const EngineRead kind = groupID == "meta"                        ? EngineRead::PresetProperty
                            : utilities->isSystemStateParam(paramID) ? EngineRead::Param
                                                                     : EngineRead::GroupParam;
    const std::optional<ZqVariant> value =
        engineRead(kind, *engine, *utilities, groupID, paramID, status);
    return value ? utilities->engineValueToFloat(*value, groupID, paramID) : -1.0F;
}

// Most names are settled by the tests before the engine read, and the first match wins, so a new
// test must be placed with the earlier ones in mind. Without an engine or family the answer is 0;
// the other failures that set an error status answer -1.
int32_t APIV3EngineIntegrator::getIntegerValue(const ZqString& groupID, const ZqString& paramID,
                                               int32_t& status) {
    if (auto answer = readFromStepsEngine<int32_t>(
            groupID, status, kNoStepsEngine, -1, [&](IStepsUpdateEngine& steps) {
                return steps.getIntegerValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (engine == nullptr || utilities == nullptr) {
        status = kNoEngine;
        return 0;
    }
    // The group is closed: a parameter other than these two is refused here and does not fall
    // through to the engine read.
    if (groupID == "devicePresetSaveTarget") {
        if (paramID == "targetDevicePresetBank" || paramID == "targetDevicePresetIndex") {
            status = 0;
            return paramID == "targetDevicePresetBank" ? utilities->targetPresetBank()
                                                       : utilities->targetPresetIndex();
        }
        status = kNoEngine;
        return -1;
    }
    const bool communityRating = groupID == "cloudSearchPresetCommunityRating";
    const bool userRating = groupID == "cloudSearchPresetUserRating";
    const bool loginStatus = paramID == "loginStatus";
    // All four cloud values share one client check. The rating groups must be told apart before
    // any parameter name is looked at, because their paramID is data and not a name.
    if (communityRating || userRating || loginStatus ||
        paramID == "currentDevice_FirmwareImageIndex") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            status = kNoEngine;
            return -1;
        }
        status = 0;
        // For the two rating groups the parameter is a preset ID.
        if (communityRating) {
            return static_cast<int32_t>(cloud->getCloudSearchPresetCommunityRating(paramID));
        }
        if (userRating) {
            return static_cast<int32_t>(cloud->getCloudSearchPresetUserRating(paramID));
        }
        // Only two names can get this far, so whatever is not the login status is the firmware
        // image index.
        return loginStatus ? cloud->loginState() : cloud->selectedFirmwareImageIndex();
    }
    if (paramID == "currentPresetData_sourceKey") {
        status = 0;
        return presetSource_.load();
    }
    if (paramID == "firmwareUpdateState") {
        status = 0;
        return firmwareUpdateState_.load();
    }
    if (paramID == "currentDeviceFlashFirmwareVersion") {
        return static_cast<int32_t>(flashFirmwareVersion_.load());
    }
    if (paramID == "currentDevicePresetIndex") {
        status = 0;
        return currentDevicePresetIndex_.load();
    }
    if (paramID == "currentDeviceID") {
        status = 0;
        return static_cast<int32_t>(activeDeviceMidiId());
    }
    if (paramID == "lastConnectedDeviceID") {
        status = 0;
        return lastConnectedDeviceID(*utilities);
    }
    if (paramID == "currentPresetColorIndex" || paramID == "currentPresetColorIndex_2") {
        // The family keeps no colours with its presets.
        if (utilities->presetColorIndexCount(activeDeviceMidiId()) == 0) {
            return -1;
        }
        return paramID == "currentPresetColorIndex" ? currentPresetColorIndex_.load()
                                                    : currentPresetSecondColorIndex_.load();
    }
    if (paramID == "deviceConnectionTransportType") {
        // No device library, like no device, answers 0.
        status = 0;
        IZqDeviceLib* deviceLib = deviceLib_.load();
        if (deviceLib == nullptr) {
            return 0;
        }
        ZqVariant info;
        deviceLib->GetDeviceInfo(activeDeviceID_.load(), info);
        return info.get("TransportType").toInt32();
    }
    if (paramID == "currentDevicePresetCount") {
        status = 0;
        return utilities->devicePresetCount(activeDeviceMidiId());
    }
    EngineRead kind = EngineRead::GroupParam;
    if (groupID == "meta") {
        kind = EngineRead::PresetProperty;
    } else if (utilities->isSystemStateParam(paramID)) {
        kind = EngineRead::Param;
        // The cached footswitch state comes before the offline lookup, so a family that uses it
        // gets the cached value whether or not the device is connected.
        if (paramID == "footswitchConnectionState" &&
            utilities->usesCachedFootswitchState(activeDeviceMidiId())) {
            status = 0;
            return footswitchConnectionState_.load();
        }
        int32_t offline = 0;
        if (!engine->IsConnected() &&
            utilities->getOfflineSystemStateValue(offline, groupID, paramID)) {
            status = 0;
            return offline;
        }
    } else if (paramID == "graphSlot_AssetCategoryIndex") {
        ZqVariant definition;
        // Status stays as the caller set it even when the slot's model cannot be read, so -1 is
        // the only sign of that.
        return readSlotModel(*engine, groupID, definition) ? definition.get("category").toInt32()
                                                           : -1;
    } else if (paramID == "currentDevice_LatestAvailableFlashFirmwareVersion") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            status = kNoEngine;
            return -1;
        }
        // May wait for the service when no release list of the product is cached.
        return static_cast<int32_t>(cloud->getLatestFlashFirmwareVersion(activeDeviceMidiId()));
    }
    const std::optional<ZqVariant> value =
        engineRead(kind, *engine, *utilities, groupID, paramID, status);
    return value ? utilities->engineValueToInteger(*value, groupID, paramID) : -1;
}

// The engine exposes a table through a cursor: select the table, read its size, then for each
// entry select the index and read the value. For table 2 with size 3 that is one selection, one
// size read and three index and value pairs. The lock spans the whole sequence, since another
// table read in between would move the cursor and mix the two tables.
std::vector<int32_t> APIV3EngineIntegrator::readValueTable(int32_t table, int32_t& status) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        status = kNoEngine;
        return {};
    }
    // The engine keeps the selected table and entry between requests.
    std::lock_guard<std::mutex> guard(tableReadMutex_);
    // Has to come before the size read, because the size is that of the table currently selected.
    engine->SetParamValue(ZqVariant("FerrowSystemParamCurrentTable"), ZqVariant(table));
    ZqVariant size;
    engine->GetParamValue(ZqVariant("FerrowSystemParamCurrentTableSize"), size);
    const int32_t count = size.toInt32();
    // Also catches a failed size read, which leaves a null value and so 0. A negative count must
    // not get past this point, as the cast to size_t below would make it a huge reservation.
    if (count < 1) {
        status = kNoEngine;
        return {};
    }
    std::vector<int32_t> values;
    values.reserve(static_cast<size_t>(count));
    for (int32_t index = 0; index < count; ++index) {
        engine->SetParamValue(ZqVariant("FerrowSystemParamIndexInCurrentTable"), ZqVariant(index));
        // A failed read leaves the null value, which counts as 0.
        ZqVariant value;
        engine->GetParamValue(ZqVariant("FerrowSystemParamValueForCurrentTableIndex"), value);
        // An entry is added for every index, failed or not, so the position in the list remains
        // the index in the table.
        values.push_back(value.toInt32());
    }
    status = 0;
    return values;
}

// Does not check for the engine up front: the preset colours and impulse response slots come from
// what the integrator holds, and only readValueTable needs the engine and checks for it. There is
// no general engine read at the end, so an unknown name is refused.
std::vector<int32_t> APIV3EngineIntegrator::getIntArrayValue(const ZqString& groupID,
                                                             const ZqString& paramID,
                                                             int32_t& status) {
    if (auto answer = readFromStepsEngine<std::vector<int32_t>>(
            groupID, status, kNoStepsEngine, std::vector<int32_t>(),
            [&](IStepsUpdateEngine& steps) {
                return steps.getIntArrayValue(groupID, paramID, status);
            })) {
        return *answer;
    }
    if (paramID == "devicePresetData_colorIndicesKey") {
        const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
        // Asked before the lock is taken, so the family is not called with dataMutex_ held. A
        // missing family counts as no colours and gives an empty list with status 0.
        const int32_t colorCount =
            utilities != nullptr ? utilities->presetColorIndexCount(activeDeviceMidiId()) : 0;
        status = 0;
        std::lock_guard<std::mutex> guard(dataMutex_);
        if (colorCount == 1) {
            // The copy for the caller is made before the guard is released, so the list cannot
            // change halfway through it.
            return devicePresetColorIndices_;
        }
        if (colorCount == 2) {
            // All first colours, then all second colours.
            std::vector<int32_t> both = devicePresetColorIndices_;
            // With first colours 1, 2, 3 and second colours 4, 5, 6 the answer is 1, 2, 3, 4, 5,
            // 6. The preset at index 1 then has its colours at positions 1 and 4, the offset being
            // the length of the first list.
            both.insert(both.end(), devicePresetSecondColorIndices_.begin(),
                        devicePresetSecondColorIndices_.end());
            return both;
        }
        return {};
    }
    if (groupID == "firmwareTables") {
        const int32_t table = valueTableNumber(paramID);
        if (table < 0) {
            status = kNoEngine;
            return {};
        }
        return readValueTable(table, status);
    }
    if (paramID == "impulseResponseOriginalSlotIndicesList") {
        std::vector<int32_t> slots = impulseResponseSlotIndices();
        // Unlike the colour list, an empty list is reported as an error here.
        status = slots.empty() ? kNoEngine : 0;
        return slots;
    }
    status = kNoEngine;
    return {};
}
