// The screens' boolean, float and integer writes: their routes to the steps update engine and
// to the engine, the life of the steps update engine, and the commands of the integer path.
#include <algorithm>
#include <utility>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "ZqVariant.h"

namespace {

// Takes a value from the screens, lets the device family's utilities translate its names and its
// value, and hands it to the engine. The group "stepsSystemState" goes to the steps update engine
// instead, which switchStepsUpdateSystem creates and drops under dataMutex_. A write to the engine
// first copies the engine and family references and gives up if either is missing. Bool and float
// writes then go straight to writeEngineValue, while the integer write first picks out the
// commands for save targets, slots, colours, firmware releases and device release. The commands
// keep the integrator's preset source, current slot and cached lists in step with what the engine
// accepted.
constexpr int32_t kNoStepsEngine =
    static_cast<int32_t>(EngineInterfaceError::NoStepsEngineOrReceiver);
constexpr int32_t kNoEngine = static_cast<int32_t>(EngineInterfaceError::NoEngine);
constexpr int32_t kRefused = static_cast<int32_t>(EngineInterfaceError::RefusedForDevice);
constexpr int32_t kNotCarriedOut = static_cast<int32_t>(EngineInterfaceError::NotCarriedOut);

constexpr const char* kStepsGroup = "stepsSystemState";

// The vezurozer and its engine, copied once per write so that a tear-down on another thread
// cannot pull them away halfway.
struct EngineAndFamily {
    IZqEditorLibrarian* engine;
    std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities;
    // A write needs both: the family to translate names and values, the engine to take them.
    explicit operator bool() const { return engine != nullptr && utilities != nullptr; }
};

}  // namespace

// Final step of the plain writes of all value types, the string write included. The value arrives
// already converted; the parameter and group names are translated here. "meta" is tested first, so
// a parameter of that group is written as a preset property even if the family also lists its ID
// as a system setting.
int32_t APIV3EngineIntegrator::writeEngineValue(
    IZqEditorLibrarian& engine, const DeviceSpecificEngineIntegratorUtils& utilities,
    const ZqString& groupID, const ZqString& paramID, const ZqVariant& value) {
    const ZqVariant name(utilities.uiParamToEngineParam(paramID));
    int32_t result;
    if (groupID == "meta") {
        result = engine.SetPresetProperty(name, value);
    } else if (utilities.isSystemStateParam(paramID)) {
        result = engine.SetParamValue(name, value);
    } else {
        result = engine.SetGroupParamValue(
            nullptr, ZqVariant(utilities.uiGroupToEngineGroup(groupID)), name, value);
    }
    return statusFromResult(result);
}

int32_t APIV3EngineIntegrator::setBoolValue(const ZqString& groupID, const ZqString& paramID,
                                            bool value) {
    if (groupID == kStepsGroup) {
        // This switch is handled here and not forwarded, because it decides whether a steps update
        // engine exists at all. Other IDs of the group fail with kNoStepsEngine while it is off.
        if (paramID == "stepsUpdaterSystemActive") {
            switchStepsUpdateSystem(value);
            return 0;
        }
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        return steps != nullptr ? steps->setBoolValue(groupID, paramID, value) : kNoStepsEngine;
    }
    const EngineAndFamily target{engine_.load(), utils()};
    if (!target) {
        return kNoEngine;
    }
    return writeEngineValue(*target.engine, *target.utilities, groupID, paramID,
                            target.utilities->boolToEngineValue(value, groupID, paramID));
}

int32_t APIV3EngineIntegrator::setFloatValue(const ZqString& groupID, const ZqString& paramID,
                                             float value) {
    if (groupID == kStepsGroup) {
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        return steps != nullptr ? steps->setFloatValue(groupID, paramID, value) : kNoStepsEngine;
    }
    const EngineAndFamily target{engine_.load(), utils()};
    if (!target) {
        return kNoEngine;
    }
    return writeEngineValue(*target.engine, *target.utilities, groupID, paramID,
                            target.utilities->floatToEngineValue(value, groupID, paramID));
}

// Switching off drops the steps update engine and then tries to get a device open again for the
// engine. Switching on builds a steps update engine, stores it, and tells it which device is
// active. Switching on twice keeps the first one.
void APIV3EngineIntegrator::switchStepsUpdateSystem(bool on) {
    stepsUpdateSystemActive_.store(on);
    if (!on) {
        std::shared_ptr<IStepsUpdateEngine> steps;
        {
            std::lock_guard<std::mutex> guard(dataMutex_);
            // The move leaves stepsEngine_ null, so later writes find none. The object is released
            // after the lock has ended, so its destructor does not run with dataMutex_ held.
            steps = std::move(stepsEngine_);
        }
        // Deleted here unless a call already inside it holds it; then when that call ends.
        steps.reset();
        IZqEditorLibrarian* engine = engine_.load();
        // No device is opened again on a library the tear-down has taken.
        const DeviceLibUse use(*this);
        if (engine != nullptr && use.get() != nullptr && !engine->IsConnected()) {
            reopenVezurozer(*use.get());
        }
        return;
    }
    // Nothing to do if a steps update engine already exists or no factory for one was supplied.
    if (stepsUpdateEngine() != nullptr || !services_.stepsUpdateEngine) {
        return;
    }
    // Nor is a steps update engine made for it once the tear-down has begun.
    const DeviceLibUse use(*this);
    if (use.refused()) {
        return;
    }
    const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
    std::shared_ptr<IStepsUpdateEngine> made =
        services_.stepsUpdateEngine(static_cast<EngineIntegratorInterface*>(this), cloud.get(),
                                    use.get(), resourceFolder());
    if (made == nullptr) {
        return;
    }
    {
        // The factory ran without the lock, so the field is checked again before it is filled.
        // When another write was first, the guard is released before the surplus object in made is
        // destroyed, as locals go in reverse order.
        std::lock_guard<std::mutex> guard(dataMutex_);
        if (stepsEngine_ != nullptr) {
            // Another write of true got there first; the system keeps that one.
            return;
        }
        stepsEngine_ = made;
    }
    // The local reference keeps the object alive through these calls even if a switch-off on
    // another thread clears stepsEngine_ meanwhile.
    made->addDeviceLibDevices();
    const std::vector<uint32_t> ids = deviceIDs();
    const auto found = std::find(ids.begin(), ids.end(), activeDeviceID_.load());
    // The steps update engine is given a position in the device list, not an ID: with IDs 5, 9, 12
    // and 9 active it gets 1. If the active device is not listed, no index is sent.
    if (found != ids.end()) {
        made->setIntegerValue(kStepsGroup, "currentDeviceIndex",
                              static_cast<int32_t>(found - ids.begin()));
    }
}

// Opens at most one device from a freshly read list. The caller holds a DeviceLibUse for the whole
// call, so the library stays available while devices are queried and opened.
void APIV3EngineIntegrator::reopenVezurozer(IZqDeviceLib& deviceLib) {
    const std::vector<uint32_t> ids = refreshDeviceIDs(&deviceLib);
    if (ids.empty()) {
        // With no device present, the active ID is cleared and the steps system reported as off
        // only in update state 3; in other states everything stays as it was.
        if (firmwareUpdateState_.load() == 3) {
            activeDeviceID_.store(0);
            pushBoolValue(kStepsGroup, "stepsUpdaterSystemActive", false, false);
        }
        return;
    }
    const uint32_t connected = connectedProductID_.load();
    for (uint32_t id : ids) {
        ZqVariant info;
        deviceLib.GetDeviceInfo(id, info);
        // A device whose info is no dictionary counts as MIDI ID 0, so it can match only when no
        // connected product is known.
        const uint32_t midiId =
            info.dictionary() != nullptr ? info.get("DeviceMidiId").toUInt32() : 0;
        // With no known product the first device is taken; otherwise the first whose MIDI ID
        // matches. For devices 7 and 8 with MIDI IDs 16 and 32, a connected value of 32 opens 8,
        // and 0 opens 7. Without a match nothing is opened and the active ID is kept.
        if (connected == 0 || midiId == connected) {
            // Stored before the open, so that code reacting to the opened device already reads the
            // new active ID.
            activeDeviceID_.store(id);
            deviceLib.OpenDevice(id);
            return;
        }
    }
}

// The order of the tests matters: save target and cloud commands by group, then "meta", then
// system settings, then commands recognised by parameter ID alone, then "deviceCommand". Save
// target and cloud IDs that match no command fall through to the later tests.
int32_t APIV3EngineIntegrator::setIntegerValue(const ZqString& groupID, const ZqString& paramID,
                                               int32_t value) {
    if (groupID == kStepsGroup) {
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        return steps != nullptr ? steps->setIntegerValue(groupID, paramID, value) : kNoStepsEngine;
    }
    const EngineAndFamily target{engine_.load(), utils()};
    if (!target) {
        return kNoEngine;
    }
    IZqEditorLibrarian& engine = *target.engine;
    DeviceSpecificEngineIntegratorUtils& utilities = *target.utilities;

    // Bank and index are only handed to the family's utilities; nothing reaches the engine until
    // the save command, so the screens must send the target first.
    if (groupID == "devicePresetSaveTarget") {
        if (paramID == "targetDevicePresetBank") {
            utilities.setTargetPresetBank(value);
            return 0;
        }
        if (paramID == "targetDevicePresetIndex") {
            utilities.setTargetPresetIndex(value);
            return 0;
        }
        if (paramID == "saveDevicePresetToCurrentTarget") {
            return saveToCurrentTarget(engine, utilities);
        }
    } else if (groupID == "cloud") {
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (cloud == nullptr) {
            return kNoEngine;
        }
        if (paramID == "serverIndex") {
            return cloud->setServerIndex(value);
        }
        if (paramID == "currentDevice_FirmwareImageIndex") {
            return chooseFirmwareRelease(*cloud, value);
        }
    }

    const ZqVariant engineValue = utilities.integerToEngineValue(value, groupID, paramID);
    if (groupID == "meta") {
        return writeEngineValue(engine, utilities, groupID, paramID, engineValue);
    }
    if (utilities.isSystemStateParam(paramID)) {
        // Without a connection the family may deal with the setting itself, which ends the write
        // as a success. If it declines, the write continues as it would with a device.
        if (!engine.IsConnected() &&
            utilities.handleOfflineSystemStateInteger(value, groupID, paramID)) {
            return 0;
        }
        // Starts as not supported, so a family that takes over the write without setting a result
        // does not pass for a success.
        int32_t status = IZqEditorLibrarian::kNotSupported;
        if (utilities.interceptSystemStateInteger(status, groupID, paramID, engineValue)) {
            return statusFromResult(status);
        }
        return writeEngineValue(engine, utilities, groupID, paramID, engineValue);
    }
    if (paramID == "currentDevicePresetIndex") {
        return showDevicePresetSlot(engine, value);
    }
    if (paramID == "currentPresetColorIndex" || paramID == "currentPresetColorIndex_2") {
        return setPresetColor(engine, utilities, groupID, paramID, value);
    }
    if (paramID == "currentDeviceIndex") {
        return releaseDevice(engine, value);
    }
    if (groupID == "deviceCommand") {
        return paramID == "saveCurrentPresetToDeviceAtIndex" ? saveToDevicePresetSlot(engine, value)
                                                             : kNoEngine;
    }
    return writeEngineValue(engine, utilities, groupID, paramID, engineValue);
}

// A negative target ends the command before the engine is asked and without a result event.
// Otherwise the screens get exactly one event, succeeded or failed.
int32_t APIV3EngineIntegrator::saveToCurrentTarget(
    IZqEditorLibrarian& engine, const DeviceSpecificEngineIntegratorUtils& utilities) {
    const int32_t target = utilities.getDevicePresetSaveTarget();
    if (target < 0) {
        return kNoEngine;
    }
    const int32_t result = engine.SetParamValue(
        ZqVariant(utilities.uiParamToEngineParam("saveDevicePresetToCurrentTarget")),
        ZqVariant(target));
    // Any value but 0 is a failure here, positive ones included, unlike the preset loads and
    // saves, where only negative results fail.
    if (result != 0) {
        pushStringValue("devicePresetSaveTarget", "saveDevicePresetToCurrentTargetFailed", "",
                        false);
        return kNoEngine;
    }
    pushStringValue("devicePresetSaveTarget", "saveDevicePresetToCurrentTargetSucceeded", "",
                    false);
    engine.SetDirtyState(false);
    publishCurrentPresetDirtyState();
    return 0;
}

// The getters below take no release index, so the choice must be made before they are read. A
// refused choice returns the cloud client's own result and pushes nothing.
int32_t APIV3EngineIntegrator::chooseFirmwareRelease(ICloudAssetManager& cloud, int32_t index) {
    const int32_t result = cloud.setFirmwareImageIndex(index);
    if (result != 0) {
        return result;
    }
    pushStringValue("cloud", "currentDevice_FirmwareImageIndex_ReleaseNotes",
                    cloud.getFirmwareImageReleaseNotes(), false);
    pushStringValue("cloud", "currentDevice_FirmwareImageIndex_ReleaseDate",
                    cloud.getFirmwareImageReleaseDate(), false);
    pushStringValue("cloud", "currentDevice_FirmwareImageIndex_VideoURL",
                    cloud.getFirmwareImageVideoURL(), false);
    pushIntegerValue("cloud", "currentDevice_FirmwareImageIndex_DownloadState",
                     cloud.getFirmwareImageDownloadState(0), false);
    return 0;
}

int32_t APIV3EngineIntegrator::showDevicePresetSlot(IZqEditorLibrarian& engine, int32_t slot) {
    // The source becomes 0, a device slot, before the load, so that notifications arriving during
    // it are translated accordingly. The old value is kept to be put back if the load fails.
    const int32_t before = presetSource_.exchange(0);
    const int32_t result = engine.LoadPreset(presetURL(slot));
    if (result < 0) {
        presetSource_.store(before);
        return statusFromResult(result);
    }
    // The current slot moves only after a successful load, whereas stepDevicePreset keeps its new
    // index even after a failure.
    currentDevicePresetIndex_.store(slot);
    pushIntegerValue("cloud", "currentPresetData_sourceKey", 0, false);
    return statusFromResult(result);
}

int32_t APIV3EngineIntegrator::setPresetColor(IZqEditorLibrarian& engine,
                                              const DeviceSpecificEngineIntegratorUtils& utilities,
                                              const ZqString& groupID, const ZqString& paramID,
                                              int32_t value) {
    const int32_t current = currentDevicePresetIndex_.load();
    // Marks the current slot's list entry as pending, as a rename through the string write does.
    pendingPresetEntryIndex_.store(current);
    const bool second = paramID == "currentPresetColorIndex_2";
    const int32_t count = utilities.presetColorIndexCount(activeDeviceMidiId());
    // The second colour needs a device with exactly two, the first at least one. With a count of
    // 1, "currentPresetColorIndex" passes and "currentPresetColorIndex_2" is refused; with 0 both
    // are refused.
    if (second ? count != 2 : count < 1) {
        return kRefused;
    }
    // Only families that do not use the librarian's data dictionary have their cached colour lists
    // updated here. A negative slot must be ruled out before the cast to size_t, which would turn
    // it into a huge index.
    if (!utilities.usesLibrarianDataDictionary() && current >= 0) {
        std::lock_guard<std::mutex> guard(dataMutex_);
        std::vector<int32_t>& colors =
            second ? devicePresetSecondColorIndices_ : devicePresetColorIndices_;
        if (static_cast<size_t>(current) < colors.size()) {
            colors[static_cast<size_t>(current)] = value;
        }
    }
    return statusFromResult(
        engine.SetGroupParamValue(nullptr, ZqVariant(utilities.uiGroupToEngineGroup(groupID)),
                                  ZqVariant(utilities.uiParamToEngineParam(paramID)),
                                  utilities.integerToEngineValue(value, groupID, paramID)));
}

int32_t APIV3EngineIntegrator::releaseDevice(IZqEditorLibrarian& engine, int32_t value) {
    // The only device index accepted here is -1, which means letting the device go; choosing
    // another device is refused. Releasing when nothing is connected counts as done.
    if (value != -1) {
        return kNoEngine;
    }
    if (!engine.IsConnected()) {
        return 0;
    }
    // The engine answers whether it let the device go; any answer but 0 counts as done.
    return engine.DisconnectDevice() != 0 ? 0 : kNotCarriedOut;
}

int32_t APIV3EngineIntegrator::saveToDevicePresetSlot(IZqEditorLibrarian& engine, int32_t slot) {
    const int32_t result = engine.SavePreset(presetURL(slot));
    // After a failed save the edit buffer stays marked as changed and the list is not touched.
    if (result >= 0) {
        engine.SetDirtyState(false);
        publishCurrentPresetDirtyState();
        // The slot now holds the edit buffer under its name: the list says so at once.
        refreshDevicePresetEntry(slot);
        // Published after the entry was refreshed, so that whoever reads the list on this notice
        // finds the slot's new content.
        publishPresetListChanged();
    }
    return statusFromResult(result);
}
