// The editor/librarian engine's notifications turned into values for the screens, and the
// integrator's view of the connected vezurozer and its current preset.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "Utf8Text.h"
#include "ZqEditorNotifications.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

using utf8text::bytes;

// Payload entries as the handlers read them; a missing key is the null variant.
bool flagOf(const ZqVariant& payload, const char* key) {
    // A missing "onDevice" entry therefore reads as false, and the change counts as one that was
    // not made on the device.
    const ZqVariant& entry = payload.get(key);
    return !entry.isNull() && entry.toBool();
}

// An entry that is missing or is not a string gives an empty text; a number is not turned into
// digits here.
ZqString textOf(const ZqVariant& payload, const char* key) {
    const ZqString* text = payload.get(key).string();
    return text != nullptr ? *text : ZqString();
}

// The -1 for a missing index matters to updateCurrentPreset, which then leaves the current slot's
// index alone.
int32_t indexOf(const ZqVariant& payload, const char* key) {
    const ZqVariant& entry = payload.get(key);
    return entry.isNull() ? -1 : entry.toInt32();
}

// The integer kinds are the tags below the float's.
bool isIntegerKind(const ZqVariant& value) {
    return value.type() <= kVarUInt64;
}

// The monotonic clock in nanoseconds, never 0 (0 stands for "no sync completed").
int64_t monotonicNanoseconds() {
    // The steady clock does not jump when the wall clock is set, so the difference of two readings
    // is real elapsed time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // connectAgainAfterAFailure compares the stored time with 0 to learn whether a sync has
    // completed since the last failure, hence the lower bound of 1.
    return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

// Sorts the engine's notifications by name and hands each to its handler; a name not listed here
// is ignored. A null payload is replaced by a null variant, so the handlers can look up entries
// without testing a pointer.
void APIV3EngineIntegrator::handleZeDorNotification(const ZqString& name, ZqVariant* payload) {
    // While a firmware or transmitter update runs the engine is not listened to; after a
    // stopped update process the next notification clears the state and passes.
    int32_t state = firmwareUpdateState_.load();
    // Only state 3 lets a notification through. The swap to 0 succeeds only if the state is still
    // 3: when another thread has meanwhile started an update, the failed swap loads the new state
    // and the next turn of the loop returns. The weak form may also fail without a change, which
    // the loop absorbs by trying again.
    while (state != 0) {
        if (state != 3) {
            return;
        }
        if (firmwareUpdateState_.compare_exchange_weak(state, 0)) {
            break;
        }
    }
    // This variant has to live as long as the reference below, which may be bound to it.
    const ZqVariant none;
    const ZqVariant& values = payload != nullptr ? *payload : none;
    if (name == kZeDor_Connect) {
        handleEngineConnect();
    } else if (name == kZeDor_ConnectRefused) {
        // The engine reports no outcome of a connection it refused: the screens, waiting for one,
        // are told why, then that the engine stays without the device (a start refused so ends
        // there; a vezurozer refused later leaves the editor offline).
        pushStringValue("systemState", "engineConnectionRefused", ZqString(values.get("reason"), false),
                        false);
        handleEngineConnect();
    } else if (name == kZeDor_LoadRefused) {
        // Asked for by the screen that asked for the load, once the load has answered.
        const std::lock_guard<std::mutex> guard(dataMutex_);
        presetLoadRefusal_ = bytes(textOf(values, "reason"));
    } else if (name == kZeDor_Disconnect) {
        // Here the payload itself is the reason number, not a dictionary with an entry for it.
        handleEngineDisconnect(values.toInt32());
    } else if (name == kZeDor_TaskProgress) {
        // The engine counts in percent and the screens in fractions: 45 becomes 0.45.
        const uint32_t percent = values.get("progress").toUInt32();
        pushFloatValue("systemState", "engineProgress", static_cast<float>(percent) / 100.0F,
                       false);
    } else if (name == kEditBuffer_RavoltTweakAssignChanged) {
        pushStringValue("systemState", "assetParamBindingChanged", "", false);
        publishCurrentPresetDirtyState();
    } else if (name == kEditBuffer_ParamChanged) {
        handleParamChanged(values);
    } else if (name == kEditBuffer_PropChanged) {
        handlePropChanged(values);
    } else if (name == kEditBuffer_RavoltFXReordered) {
        pushStringValue("systemState", "graphConfigurationChanged", "unused",
                        flagOf(values, "onDevice"));
    } else if (name == kEditBuffer_PresetContentsWillChange) {
        pushStringValue("systemState", "presetWillChange", "unused", flagOf(values, "onDevice"));
    } else if (name == kEditBuffer_PresetContentsDidChange) {
        const int32_t index = indexOf(values, "presetIndex");
        const bool fromDevice = flagOf(values, "onDevice");
        // A preset change made on the device means that one of its slots is now the current
        // preset. The source has to be 0 before updateCurrentPreset runs, since that method takes
        // the new index over only then.
        if (fromDevice) {
            presetSource_.store(0);
        }
        updateCurrentPreset(index);
        // Sent after the update, so that a screen which reads the current name or colours on
        // hearing it gets those of the new preset.
        pushStringValue("systemState", "presetDidChange", "unused", fromDevice);
        publishCurrentPresetDirtyState();
    } else if (name == kEditBuffer_PresetSavedToDevice) {
        handlePresetSaved(values);
    } else if (name == kDevice_SettingChanged) {
        handleSettingChanged(values);
    }
}

// Runs for a connection made and for one refused; IsConnected decides between the two. Connected,
// it copies the device's lists and then reports the sync as completed; otherwise it reports an
// offline sync, so that the screens are released in both cases.
void APIV3EngineIntegrator::handleEngineConnect() {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    const bool connected = engine != nullptr && engine->IsConnected();
    // Has to come before the lists are synced: syncDevicePresetList takes the current slot's
    // index, and the name and colours of an edited preset, from the members that this call fills.
    refreshDeviceState();
    std::string text;
    if (connected) {
        text = "Connected to " + bytes(currentDeviceName());
        setConnectionStateText(text);
        // A failed preset list skips the impulse responses altogether. The early return also
        // leaves syncUnderWay_ as it is, which handleEngineDisconnect needs to see if the device
        // goes away before a sync has ended.
        if (!syncDevicePresetList() || !syncImpulseResponseList()) {
            // The screens stay behind the sync's overlay until the connection made again ends it.
            letGoOfAConnectionThatDidNotSync();
            return;
        }
        presetSource_.store(0);
        // With unsaved edits, the current slot is marked to be read again at the next refresh.
        // syncDevicePresetList marks it only where name and colours are read separately; this
        // covers the devices that deliver them as one dictionary too.
        if (engine->GetDirtyState()) {
            pendingPresetEntryIndex_.store(currentDevicePresetIndex_.load());
        }
        syncUnderWay_.store(false);
        // The tries in a row are not over yet: a connection that fails again soon after this
        // sync still counts as one of them (connectAgainAfterAFailure).
        syncCompletedAt_.store(monotonicNanoseconds());
        pushStringValue("systemState", "deviceSyncCompleted", "", false);
        const std::shared_ptr<ICloudAssetManager> cloud = cloudAssetManager();
        if (utilities != nullptr && utilities->cloudFirmwareServiceEnabled() && cloud != nullptr) {
            tellCloudTheCurrentDevice(*cloud);
        }
    } else {
        text = bytes(noConnectionText());
        setConnectionStateText(text);
        syncUnderWay_.store(false);
        pushStringValue("systemState", "deviceOfflineSyncCompleted", "", false);
    }
    // The text and the connected flag go out after the sync's outcome, and not at all when the
    // sync failed.
    pushStringValue("systemState", "deviceConnectionStateText", ZqString(text.c_str()), false);
    pushBoolValue("systemState", "engineInterfaceConnectedToDevice", connected, false);
    publishCurrentPresetDirtyState();
}

// Passes on the product, the firmware version and the device's ID. Without an active device, or
// without a dictionary of information about it, the firmware is 0; without an active device the ID
// is -1 instead of 0.
void APIV3EngineIntegrator::tellCloudTheCurrentDevice(ICloudAssetManager& cloud) {
    const uint32_t active = activeDeviceID_.load();
    IZqDeviceLib* deviceLib = deviceLib_.load();
    uint32_t firmware = 0;
    if (deviceLib != nullptr && active != 0) {
        ZqVariant info;
        deviceLib->GetDeviceInfo(active, info);
        if (info.dictionary() != nullptr) {
            firmware = info.get("DeviceFirmwareVersion").toUInt32();
        }
    }
    cloud.setCurrentDevice(activeDeviceMidiId(), firmware,
                           active != 0 ? static_cast<int32_t>(active) : -1);
}

// Clears what was copied from the device, tells the screens, and then decides whether to connect
// again. The reconnection comes last because it publishes a connection text of its own, which
// would otherwise be overwritten by the one for no connection.
void APIV3EngineIntegrator::handleEngineDisconnect(int32_t reason) {
    // Reading the wireless accessory closes the device for a moment; that is no disconnection.
    if (accessoryInfoRetrieval_.load()) {
        return;
    }
    refreshDeviceState();
    {
        // Once the lists are empty, a late refreshDevicePresetEntry or refreshImpulseResponseEntry
        // finds its index outside them and stores nothing for the device that has gone.
        std::lock_guard<std::mutex> guard(dataMutex_);
        devicePresetNames_.clear();
        devicePresetColorIndices_.clear();
        devicePresetSecondColorIndices_.clear();
        impulseResponseNames_.clear();
        impulseResponseSlotIndices_.clear();
    }
    publishConnectionStateText(bytes(noConnectionText()));
    pushBoolValue("systemState", "engineInterfaceConnectedToDevice", false, false);
    // The device went before its first sync ended: the screens, still covered by the sync's
    // overlay, are told that the sync ended offline, so that the editor is usable without it.
    if (syncUnderWay_.exchange(false)) {
        pushStringValue("systemState", "deviceOfflineSyncCompleted", "", false);
    }
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (utilities != nullptr && utilities->selectsDeviceByTransport()) {
        selectDeviceByTransport();
    }
    // The editor's or the librarian's channel failed (reasons 1 and 2, a service aborting), or
    // the device did not answer the sync's reads, not the device's port: the device is still
    // there and is connected again.
    const bool syncFailed = firstSyncFailed_.exchange(false);
    if (reason == 1 || reason == 2 || syncFailed) {
        connectAgainAfterAFailure();
    }
}

// The first half of a retry: it only asks for the disconnection. The second half runs in
// handleEngineDisconnect when the engine reports it, and the flag carries the cause from one to
// the other.
void APIV3EngineIntegrator::letGoOfAConnectionThatDidNotSync() {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return;
    }
    // The engine lets go of the connection on its own thread and reports it; the report makes it
    // again (connectAgainAfterAFailure), once the old connection is gone.
    firstSyncFailed_.store(true);
    engine->DisconnectDevice();
}

// Closes and reopens the active device, up to kConnectionRetries times in a row, and then asks the
// user to replug it. The count survives a completed sync and is reset here only if the connection
// then held for at least kSteadyConnectionMs.
void APIV3EngineIntegrator::connectAgainAfterAFailure() {
    IZqDeviceLib* deviceLib = deviceLib_.load();
    const uint32_t active = activeDeviceID_.load();
    // A device that has gone comes back with its plug.
    if (deviceLib == nullptr || active == 0 || !deviceLib->IsDeviceOpen(active)) {
        return;
    }
    // A connection that stood for a while after its sync failed for a reason of its own: the
    // tries start afresh. One that failed sooner is one more try of the same run, so a device
    // whose channel fails after every sync is not connected again (and synced whole) for ever.
    const int64_t synced = syncCompletedAt_.exchange(0);
    if (synced != 0 && monotonicNanoseconds() - synced >=
                           static_cast<int64_t>(ZqScaledNanoseconds(kSteadyConnectionMs))) {
        connectionRetries_.store(0);
    }
    const std::string name = bytes(currentDeviceName());
    // fetch_add returns the count before the increment. With a limit of 3, for example, the calls
    // that see 0, 1 and 2 connect again, and the one that sees 3 gives up.
    if (connectionRetries_.fetch_add(1) >= kConnectionRetries) {
        publishConnectionStateText("Could not connect to " + name +
                                   ": unplug it and plug it in again");
        return;
    }
    publishConnectionStateText("Connection to " + name + " lost, connecting again...");
    deviceLib->CloseDevice(active);
    deviceLib->OpenDevice(active);
}

// A parameter change passes through stages, each of which may end it: the logical colour index,
// the device's own handling, and the slot swap reports. What is left is translated to the screens'
// names, converted by type and pushed. Without the utilities there is no translation, and the
// change is dropped.
void APIV3EngineIntegrator::handleParamChanged(const ZqVariant& values) {
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (utilities == nullptr) {
        return;
    }
    const bool onDevice = flagOf(values, "onDevice");
    const ZqString engineGroup = textOf(values, "groupID");
    const ZqString engineParam = textOf(values, "paramID");
    const ZqVariant& value = values.get("value");
    const int32_t current = currentDevicePresetIndex_.load();
    const int32_t colorCount = utilities->presetColorIndexCount(activeDeviceMidiId());

    // Compared under the engine's own name, before any translation. The slot is read again first,
    // because publishColorsOfSlot takes the colours from the copied list and not from this
    // notification's value.
    if (engineParam == "currentPresetLogicalColorIndex") {
        refreshDevicePresetEntry(current);
        pendingPresetEntryIndex_.store(current);
        publishColorsOfSlot("systemState", current, colorCount == 2, onDevice);
        return;
    }
    // True means that the utilities have dealt with the change themselves; only the dirty state
    // remains to be published.
    if (utilities->handleEngineParamChange(engineGroup, engineParam, value, onDevice)) {
        publishCurrentPresetDirtyState();
        return;
    }
    const ZqString group = utilities->engineGroupToUIGroup(engineGroup);
    const ZqString param = utilities->engineParamToUIParam(engineGroup, engineParam);
    if (group == "customIRProcessing") {
        if (param == "manualIRSlotSwapCompleted") {
            // Only the two swapped slots are read again, not the whole list. Both have to be up to
            // date before the list is announced, or a screen reading it at once would still show
            // the old order.
            const int32_t first = values.get("slot1Index").toInt32();
            const int32_t second = values.get("slot2Index").toInt32();
            refreshImpulseResponseEntry(first);
            refreshImpulseResponseEntry(second);
            publishImpulseResponseListChanged();
            pushStringValue("systemState", "deviceSyncCompleted", "", false);
            return;
        }
        if (param == "slotSwapInterrupted") {
            pushStringValue("systemState", "iRIndexChangeFailed", "", false);
            return;
        }
        if (param == "preparingDevice") {
            pushStringValue("systemState", "preparingDevice", "", false);
            return;
        }
    }
    // The variant's type selects the conversion and the kind of value pushed. A value of a type
    // not handled below is not pushed, though the dirty state may still be published.
    if (isIntegerKind(value)) {
        const int32_t number = value.toInt32();
        const bool first =
            engineParam == utilities->uiParamToEngineParam("currentPresetColorIndex");
        // Tested only if the first name did not match, so a device that gives both screen names
        // the same engine parameter has the change counted as the first colour.
        const bool second =
            !first && engineParam == utilities->uiParamToEngineParam("currentPresetColorIndex_2");
        if (first || second) {
            // Receives the engine's own number. The converted one is only for the screens; the
            // copied colour lists hold unconverted numbers.
            noteColorChange(*utilities, group, first, number, current, colorCount, onDevice);
        }
        pushIntegerValue(group, param,
                         utilities->convertIntegerValue(number, engineGroup, engineParam),
                         onDevice);
    } else if (value.type() == kVarBool) {
        pushBoolValue(group, param,
                      utilities->convertBoolValue(value.toBool(), engineGroup, engineParam),
                      onDevice);
    } else if (value.type() == kVarString) {
        pushStringValue(
            group, param,
            utilities->convertStringValue(textOf(values, "value"), engineGroup, engineParam),
            onDevice);
    } else if (value.type() == kVarFloat) {
        pushFloatValue(group, param,
                       utilities->convertFloatValue(value.floatValue(), engineGroup, engineParam),
                       onDevice);
    }
    // A change in the debug group says nothing about the preset, so it does not cause the dirty
    // state to be published again.
    if (group != "debugDataGroup") {
        publishCurrentPresetDirtyState();
    }
}

// Brings the stored colours in line with a colour edited in the current preset. The flag "first"
// selects which of the two colours, and with it which member and which list, is meant.
void APIV3EngineIntegrator::noteColorChange(const DeviceSpecificEngineIntegratorUtils& utilities,
                                            const ZqString& group, bool first, int32_t number,
                                            int32_t current, int32_t colorCount, bool onDevice) {
    (first ? currentPresetColorIndex_ : currentPresetSecondColorIndex_).store(number);
    // The list may now show an unsaved colour. Marking the slot has its stored values read again
    // by the next flushPendingPresetRefresh, for instance when another preset is loaded and the
    // edit is dropped.
    pendingPresetEntryIndex_.store(current);
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr || !engine->IsConnected() || current < 0) {
        return;
    }
    const auto at = static_cast<size_t>(current);
    if (utilities.usesLibrarianDataDictionary()) {
        {
            // The lock is confined to this block: refreshDevicePresetEntry locks dataMutex_
            // itself, and a std::mutex locked twice by the same thread would hang.
            std::lock_guard<std::mutex> guard(dataMutex_);
            const auto& list = first ? devicePresetColorIndices_ : devicePresetSecondColorIndices_;
            if (at >= list.size()) {
                return;
            }
        }
        refreshDevicePresetEntry(current);
        // A change of the second colour always publishes both; a change of the first adds the
        // second only on devices with two colours.
        publishColorsOfSlot(group, current, !first || colorCount == 2, onDevice);
        return;
    }
    // Without the dictionary the number is written straight into the list; handleParamChanged
    // pushes the value itself afterwards.
    std::lock_guard<std::mutex> guard(dataMutex_);
    auto& list = first ? devicePresetColorIndices_ : devicePresetSecondColorIndices_;
    if (at < list.size()) {
        list[at] = number;
    }
}

void APIV3EngineIntegrator::publishColorsOfSlot(const ZqString& group, int32_t slot,
                                                bool withSecond, bool onDevice) {
    // A slot outside a colour list has no colour to publish.
    std::optional<int32_t> color;
    std::optional<int32_t> secondColor;
    {
        // The colours are copied under the lock and pushed after it is released, so a receiver
        // that asks for the lists while handling the push does not wait for a lock held by its own
        // thread.
        std::lock_guard<std::mutex> guard(dataMutex_);
        if (slot >= 0 && static_cast<size_t>(slot) < devicePresetColorIndices_.size()) {
            color = devicePresetColorIndices_[static_cast<size_t>(slot)];
        }
        if (withSecond && slot >= 0 &&
            static_cast<size_t>(slot) < devicePresetSecondColorIndices_.size()) {
            secondColor = devicePresetSecondColorIndices_[static_cast<size_t>(slot)];
        }
    }
    if (color) {
        pushIntegerValue(group, "currentPresetLogicalColorIndex", *color, onDevice);
    }
    if (secondColor) {
        pushIntegerValue(group, "currentPresetLogicalColorIndex_2", *secondColor, onDevice);
    }
}

// Only a change of the name needs more than the dirty state, which is published for every
// property.
void APIV3EngineIntegrator::handlePropChanged(const ZqVariant& values) {
    const bool onDevice = flagOf(values, "onDevice");
    if (textOf(values, "tagID") == "name") {
        const ZqString name(values.get("value"), false);
        const int32_t current = currentDevicePresetIndex_.load();
        {
            std::lock_guard<std::mutex> guard(dataMutex_);
            currentPresetName_ = bytes(name);
            // The list follows the edited name only while the current preset comes from a device
            // slot. With another source, the slot at that index holds a different preset and must
            // keep its own name.
            if (presetSource_.load() == 0 && current >= 0 &&
                static_cast<size_t>(current) < devicePresetNames_.size()) {
                devicePresetNames_[static_cast<size_t>(current)] = bytes(name);
            }
        }
        pushStringValue("meta", "currentPresetName", name, onDevice);
        publishPresetListChanged();
    }
    publishCurrentPresetDirtyState();
}

// A save either only updates one list entry or also loads the slot, depending on where it was made
// and on whether it hit the current slot. A notification lacking its index or its origin is
// ignored, since neither case could be chosen.
void APIV3EngineIntegrator::handlePresetSaved(const ZqVariant& values) {
    if (values.get("presetIndex").isNull() || values.get("onDevice").isNull()) {
        return;
    }
    const int32_t index = values.get("presetIndex").toInt32();
    const bool fromDevice = values.get("onDevice").toBool();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    const bool acceptsChange = utilities == nullptr || utilities->acceptsDevicePresetChange();
    // With slot 5 current, a save to slot 7 made from the editor only reads entry 7 again. The
    // same save made on the device goes on to load slot 7, provided that the utilities accept such
    // a change.
    if (index != currentDevicePresetIndex_.load() && (!fromDevice || !acceptsChange)) {
        refreshDevicePresetEntry(index);
        publishPresetListChanged();
        publishCurrentPresetDirtyState();
        return;
    }
    // The current slot was written, or the vezurozer saved by itself: load the slot again.
    refreshDevicePresetEntry(index);
    // Set before the load, so that a contents notification caused by it finds source 0 and takes
    // the slot's index over. If the load is refused, or there is no engine, the former source is
    // put back.
    const int32_t saved = presetSource_.exchange(0);
    IZqEditorLibrarian* engine = engine_.load();
    const int32_t result = engine != nullptr ? engine->LoadPreset(presetURL(index)) : -1;
    if (result < 0) {
        presetSource_.store(saved);
    } else {
        publishPresetListChanged();
    }
}

void APIV3EngineIntegrator::handleSettingChanged(const ZqVariant& values) {
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    const bool onDevice = flagOf(values, "onDevice");
    const ZqString setting = textOf(values, "setting");
    const ZqVariant& value = values.get("value");
    // The footswitch state is only recorded here; the setting still goes on to the utilities
    // below, like the others.
    if (utilities != nullptr &&
        utilities->engineParamToUIParam("systemState", setting) == "footswitchConnectionState") {
        footswitchConnectionState_.store(value.toInt32());
    }
    if (setting == "SystemParamForceDirtyState") {
        forceDirtyState_.store(value.toBool());
    } else if (utilities != nullptr) {
        utilities->handleDeviceSettingChange(setting, value, onDevice);
    }
    publishCurrentPresetDirtyState();
}

// Reads index, names, colours, tuner and footswitch state anew, both after a connection and after
// a disconnection. The engine and the device library are asked outside the lock, which covers only
// the storing of the results.
void APIV3EngineIntegrator::refreshDeviceState() {
    IZqEditorLibrarian* engine = engine_.load();
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    const uint32_t product = activeDeviceMidiId();
    if (engine != nullptr) {
        // If the engine leaves these untouched, the preset index 0xFFFFFFFF becomes -1 in the
        // signed member, which the other methods take as no current slot.
        uint32_t first = 0xFFFFFFFF;
        uint32_t presetIndex = 0xFFFFFFFF;
        engine->GetCurrentIndices(&first, &presetIndex);
        currentDevicePresetIndex_.store(static_cast<int32_t>(presetIndex));
    }
    const std::string deviceName = bytes(getActiveDeviceOfficialName());
    const std::string presetName = bytes(readCurrentPresetName());
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        currentDeviceName_ = deviceName;
        currentPresetName_ = presetName;
    }
    if (utilities != nullptr) {
        readCurrentPresetColors(*utilities, product);
    }
    flushPendingPresetRefresh();
    // Stays false unless the product has a tuner state and the engine is connected, so a
    // disconnection also clears a tuner that was on.
    bool tuner = false;
    if (utilities != nullptr && utilities->hasTunerState(product) && engine != nullptr &&
        engine->IsConnected()) {
        tuner = engine->IsTunerEnabled();
    }
    tunerActive_.store(tuner);
    if (utilities != nullptr && utilities->usesCachedFootswitchState(product) &&
        engine != nullptr && engine->IsConnected() && activeDeviceID_.load() != 0) {
        ZqVariant state;
        engine->GetParamValue(
            ZqVariant(utilities->uiParamToEngineParam("footswitchConnectionState")), state);
        footswitchConnectionState_.store(state.toInt32());
    }
}

// A colour that the product does not have leaves its member unchanged. One that cannot be read is
// stored as -1.
void APIV3EngineIntegrator::readCurrentPresetColors(
    const DeviceSpecificEngineIntegratorUtils& utilities, uint32_t product) {
    const int32_t colorCount = utilities.presetColorIndexCount(product);
    if (colorCount >= 1) {
        currentPresetColorIndex_.store(readCurrentPresetColorIndex(1));
    }
    if (colorCount >= 2) {
        currentPresetSecondColorIndex_.store(readCurrentPresetColorIndex(2));
    }
}

// The name and colours are read again in each case, but the index is taken over only for a preset
// from a device slot; a preset from another source leaves the last slot's index standing.
void APIV3EngineIntegrator::updateCurrentPreset(int32_t index) {
    if (index >= 0 && presetSource_.load() == 0) {
        currentDevicePresetIndex_.store(index);
    }
    const std::string presetName = bytes(readCurrentPresetName());
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        currentPresetName_ = presetName;
    }
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (utilities != nullptr) {
        readCurrentPresetColors(*utilities, activeDeviceMidiId());
    }
    // Done last, for the slot left behind: if a colour was edited in slot 4 and slot 5 was then
    // loaded, entry 4 is read again here and gets its stored colour back.
    flushPendingPresetRefresh();
}

ZqString APIV3EngineIntegrator::getActiveDeviceOfficialName() {
    const uint32_t active = activeDeviceID_.load();
    IZqDeviceLib* deviceLib = deviceLib_.load();
    if (active == 0 || deviceLib == nullptr) {
        return ZqString();
    }
    ZqVariant info;
    deviceLib->GetDeviceInfo(active, info);
    // Without a dictionary, or without a text under this key, the name is empty. The pointer leads
    // into info, so the name is copied out before info is destroyed.
    const ZqString* name =
        info.dictionary() != nullptr ? info.get("DeviceOfficialName").string() : nullptr;
    return name != nullptr ? *name : ZqString();
}
