// The edit buffer's side of the device's own changes: the five delegate slots that the editor
// firmware service calls on the editor channel's receive thread, and the jobs they queue on the
// buffer's worker.
//
// The receive thread takes no edit-buffer lock: it only asks the utilities, tests the throttled
// store (throttleLock, taken alone), reports the tuner and posts a job. Everything that touches
// the preset, the services or the engine runs on the worker, one report at a time and in the
// order the reports came. A thread that holds serviceLock or presetLock while it waits for an
// editor-channel reply can therefore never wait for the receive thread that has to read it.

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "LibrarianFirmwareService.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineReach.h"

namespace {

constexpr const char* kGlobalGroup = "global";
constexpr const char* kTunerParam = "TunerEnable";
// Tuner states: 0 not reported since the last attach, then on or off.
constexpr uint32_t kTunerOn = 1;
constexpr uint32_t kTunerOff = 2;

// A payload member as text: a missing member reads as the empty text, numbers in decimal.
std::string memberText(ZqVariant* payload, const char* key) {
    const ZqString text((*payload)[key], false);
    return text.text() != nullptr ? text.text() : "";
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

const char* textOf(const ZqString& text) { return text.text() != nullptr ? text.text() : ""; }

// The tuner's name, or a leading part of it: the comparison runs over the reported name's own
// length. The empty name names nothing, the tuner least of all.
bool isTunerName(const char* name) {
    return *name != '\0' && std::strncmp(name, kTunerParam, std::strlen(name)) == 0;
}

ZqVariant deviceParamPayload(const ZqString& groupId, const ZqString& paramId,
                             const ZqVariant& value) {
    ZqVariant payload(kVarDictionary);
    payload["onDevice"] = ZqVariant(true);
    payload["groupID"] = ZqVariant(groupId);
    payload["paramID"] = ZqVariant(paramId);
    payload["value"] = value;
    return payload;
}

// A report of a numbered value as the utilities are offered it first.
ZqVariant numberedReport(const char* indexKey, uint32_t index, const ZqVariant* value) {
    ZqVariant report(kVarDictionary);
    report[indexKey] = ZqVariant(index);
    report["value"] = value != nullptr ? *value : ZqVariant();
    return report;
}

}  // namespace

// ---- On the editor channel's receive thread ----

void EditBufferContext::devicePresetChanged(int32_t presetIndex, bool saved) {
    ZqVariant payload(kVarDictionary);
    payload["onDevice"] = ZqVariant(true);
    payload["presetIndex"] = ZqVariant(static_cast<uint32_t>(presetIndex));
    queue_.post(saved ? &EditBufferContext::notifyPresetSavedToDevice
                      : &EditBufferContext::notifyDevicePresetChanged,
                &payload, 0, this);
}

void EditBufferContext::assetChanged(const char* asset, const char* block) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return;
    }
    const ZqString group = utilities->getGroupForSlotName(ZqString(orEmpty(block)));
    // The user's own asset change for the group is still to be sent: it wins.
    if (isThrottledParamPending(textOf(group), kThrottledAsset)) {
        return;
    }
    ZqVariant payload(kVarDictionary);
    payload["asset"] = ZqVariant(utilities->toEditorAssetName(ZqString(orEmpty(asset))));
    payload["groupID"] = ZqVariant(group);
    queue_.post(&EditBufferContext::handleAssetChange, &payload, 0, this);
}

void EditBufferContext::paramChanged(const char* param, const char* block,
                                     const ZqVariant* value) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return;
    }
    const ZqString name(orEmpty(param));
    const ZqString blockName(orEmpty(block));
    const ZqVariant reported = value != nullptr ? *value : ZqVariant();
    if (utilities->isHiddenParam(name, blockName)) {
        return;
    }
    if (isTunerName(orEmpty(param))) {
        reportTuner(reported);
        return;
    }
    ZqString groupId;
    ZqString paramId;
    if (utilities->isFlowSlot(blockName)) {
        groupId = utilities->getStateParamGroup(name);
        paramId = utilities->getParamForStateParam(name);
    } else if (!utilities->isVolumeParam(blockName, name)) {
        groupId = utilities->getGroupForSlotName(blockName);
        paramId = utilities->getParamForStateParam(name);
    } else {
        groupId = utilities->getVolumeGroup(name);
        paramId = name;
    }
    const ZqVariant payload = deviceParamPayload(groupId, paramId, reported);
    // A device volume reported without a block is no part of the preset.
    queue_.post(utilities->isGroupedParam(name, blockName)
                    ? &EditBufferContext::applyDeviceParamChange
                    : &EditBufferContext::handleParamChange,
                &payload, 0, this);
}

void EditBufferContext::reportTuner(const ZqVariant& value) {
    const float level = value.type() == kVarFloat ? value.floatValue() : 0.0f;
    const uint32_t state = level != 0.0f ? kTunerOn : kTunerOff;
    if (tunerState_.exchange(state) == state) {
        return;
    }
    if (EditorLibrarian* engine = EditorLibrarian::shared()) {
        engine->reportTuner(level != 0.0f);
    }
}

void EditBufferContext::globalParamChanged(uint32_t globalIndex, const ZqVariant* value) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return;
    }
    const ZqVariant event = numberedReport("globalIndex", globalIndex, value);
    if (utilities->handlesGlobalChange(event)) {
        return;
    }
    const ZqVariant& reported = event.get("value");
    const ZqString paramId = utilities->getPresetParamName(static_cast<int32_t>(globalIndex));
    if (utilities->isTrackedGlobal(globalIndex)) {
        // The index addresses a group: its asset, or one of its parameters.
        const ZqString groupId = utilities->getGlobalGroupName(globalIndex);
        if (utilities->globalChangeFlagA(globalIndex)) {
            ZqVariant payload(kVarDictionary);
            payload["asset"] = ZqVariant(utilities->getGlobalValueKey(globalIndex, reported));
            payload["groupID"] = ZqVariant(groupId);
            queue_.post(&EditBufferContext::handleAssetChange, &payload, 0, this);
        } else if (utilities->globalChangeFlagB(globalIndex)) {
            const ZqVariant payload = deviceParamPayload(groupId, paramId, reported);
            queue_.post(&EditBufferContext::handleParamChange, &payload, 0, this);
        }
        return;
    }
    if (isThrottledParamPending(kGlobalGroup, textOf(paramId))) {
        return;
    }
    const ZqVariant payload = deviceParamPayload(ZqString(kGlobalGroup), paramId, reported);
    queue_.post(&EditBufferContext::handleGlobalParamChange, &payload, 0, this);
}

void EditBufferContext::systemSettingChanged(uint32_t settingIndex, const ZqVariant* value) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return;
    }
    ZqVariant payload = numberedReport("systemSettingIndex", settingIndex, value);
    if (utilities->handlesSettingChange(payload)) {
        return;
    }
    const ZqString setting = utilities->getSystemParamName(static_cast<int32_t>(settingIndex));
    if (isThrottledParamPending(kGlobalGroup, textOf(setting))) {
        return;
    }
    payload["paramID"] = ZqVariant(setting);
    queue_.post(&EditBufferContext::applySystemSetting, &payload, 0, this);
}

// ---- On the buffer's worker ----

void EditBufferContext::recordDevicePreset(uint32_t presetIndex) {
    presetLock_.lock();
    const uint32_t deviceId = preset_.getDeviceId();
    presetLock_.unlock();
    char url[64];
    std::snprintf(url, sizeof url, "zqdevice://0x%08x:/preset//%d", deviceId,
                  static_cast<int32_t>(presetIndex));
    setCurrentPresetUrl(ZqString(url));
    currentPresetIndex_.store(static_cast<int32_t>(presetIndex));
}

int32_t EditBufferContext::notifyPresetSavedToDevice(uint32_t, ZqVariant* payload, ZqVariant*) {
    const uint32_t index = (*payload)["presetIndex"].toUInt32();
    // The device stored its edit buffer into the slot being edited: the slot's name may have
    // changed. The read holds serviceLock so that no detach takes the service away under it;
    // the name is set after it is released, since setting it posts to observers.
    bool named = false;
    ZqString name;
    serviceLock_.lock();
    if (static_cast<int32_t>(index) == currentPresetIndex_.load() &&
        librarianService_ != nullptr) {
        librarianService_->invalidatePresetInfo(index);
        named = librarianService_->getPresetName(&name, index) >= 0;
    }
    serviceLock_.unlock();
    if (named) {
        const ZqVariant value(name);
        setPresetProperty("name", &value, false);
    }
    setDirtyState(false);
    recordDevicePreset(index);
    post(kEditBuffer_PresetSavedToDevice, *payload);
    return 0;
}

int32_t EditBufferContext::notifyDevicePresetChanged(uint32_t, ZqVariant* payload, ZqVariant*) {
    recordDevicePreset((*payload)["presetIndex"].toUInt32());
    post(kEditBuffer_DevicePresetChanged, *payload);
    return 0;
}

int32_t EditBufferContext::applyDeviceParamChange(uint32_t, ZqVariant* payload, ZqVariant*) {
    const std::string groupId = memberText(payload, "groupID");
    const std::string paramId = memberText(payload, "paramID");
    // Tested here rather than on the receive thread, so that a value the user queued after the
    // report was posted still wins.
    if (isThrottledParamPending(groupId, paramId)) {
        return 0;
    }
    applyingDeviceChange_.store(true);
    applyParamValue(groupId.c_str(), paramId.c_str(), (*payload)["value"], false, false, true);
    applyingDeviceChange_.store(false);
    return 0;
}

int32_t EditBufferContext::handleAssetChange(uint32_t, ZqVariant* payload, ZqVariant*) {
    checkForceDirtyState();
    setAsset(memberText(payload, "groupID").c_str(), memberText(payload, "asset").c_str(), false);
    return 0;
}

int32_t EditBufferContext::handleParamChange(uint32_t, ZqVariant* payload, ZqVariant*) {
    applyingDeviceChange_.store(true);
    checkForceDirtyState();
    applyParamValue(memberText(payload, "groupID").c_str(), memberText(payload, "paramID").c_str(),
                    (*payload)["value"], false, false, true);
    applyingDeviceChange_.store(false);
    return 0;
}

int32_t EditBufferContext::handleGlobalParamChange(uint32_t, ZqVariant* payload, ZqVariant*) {
    checkForceDirtyState();
    post(kEditBuffer_ParamChanged, *payload);
    applyingDeviceChange_.store(true);
    const std::string paramId = memberText(payload, "paramID");
    applyParamValue(memberText(payload, "groupID").c_str(), paramId.c_str(), (*payload)["value"],
                    false, false, true);
    applyingDeviceChange_.store(false);
    if (DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities()) {
        utilities->paramChangeHook(paramId.c_str(), true, this);
    }
    return 0;
}

int32_t EditBufferContext::applySystemSetting(uint32_t, ZqVariant* payload, ZqVariant*) {
    const uint32_t index = (*payload)["systemSettingIndex"].toUInt32();
    const ZqVariant value = (*payload)["value"];
    const ZqVariant setting = (*payload)["paramID"];
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    EditorLibrarian* engine = EditorLibrarian::shared();
    if (utilities != nullptr && engine != nullptr) {
        const int32_t dirtyIndex = utilities->getDirtyStateSettingId();
        if (dirtyIndex >= 0 && index == static_cast<uint32_t>(dirtyIndex)) {
            engine->SetDirtyState(value.toBool());
        } else {
            const ZqString* text = setting.string();
            if (utilities->clearsDirtyState(text != nullptr ? *text : ZqString(""))) {
                // SetDirtyState takes editBufferLock, which comes before serviceLock: the
                // service is only looked at under serviceLock, never held across the call.
                serviceLock_.lock();
                const bool attached = editorService_ != nullptr;
                serviceLock_.unlock();
                if (attached) {
                    engine->SetDirtyState(false);
                }
            }
        }
    }
    ZqVariant announcement(kVarDictionary);
    announcement["onDevice"] = ZqVariant(true);
    announcement["setting"] = setting;
    announcement["value"] = value;
    post(kDevice_SettingChanged, announcement);
    return 0;
}
