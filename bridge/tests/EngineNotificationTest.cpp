/*
 * Feeds engine notifications to the integrator and checks what follows from them: the pushes to
 * its delegate and their order, its own getters, and the calls it makes to the engine and the
 * device library. A test scripts the engine's answers, raises a notification and compares pushed()
 * with lines of the form group/param=value, ending in " (device)" for a change marked as the
 * device's own. The delegate's log is cleared between steps, but the integrator, its lists and the
 * scripts live on, so later steps and table rows build on earlier ones. Reconnection tests add a
 * time scale and count device reopens in the library's call log. The last test raises
 * notifications from several threads while other code reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "AppDataModel.h"
#include "ConnectedIntegrator.h"
#include "FakeCloudAssetManager.h"
#include "ParamValueServer.h"
#include "RecordingContainer.h"
#include "ScopedTimeScale.h"
#include "ZqEditorNotifications.h"

namespace {

using Names = std::vector<std::string>;

// Builds a dictionary variant from key and value pairs. An empty list still gives a dictionary,
// just without keys, which is how a notification with nothing to say is raised.
ZqVariant payload(std::initializer_list<std::pair<const char*, ZqVariant>> entries) {
    ZqVariant values(kVarDictionary);
    for (const auto& [key, value] : entries) {
        values[key] = value;
    }
    return values;
}

// Carries the keys of a kEditBuffer_ParamChanged notification. onDevice defaults to false, so a
// row that passes true is one that expects " (device)" at the end of its push.
ZqVariant paramChange(const char* group, const char* param, const ZqVariant& value,
                      bool onDevice = false) {
    return payload(
        {{"groupID", group}, {"paramID", param}, {"value", value}, {"onDevice", onDevice}});
}

class EngineNotificationTest : public ConnectedIntegratorTest {
protected:
    EngineNotificationTest() {
        // The result 0 makes the call succeed. Without it the scripted index below would come with
        // an error code.
        engine.script("GetCurrentIndices", 0);
        // The operation has two out arguments, so the key names the one meant. The uint64_t picks
        // the scriptOut overload that serves integer out arguments, and slot 2 becomes the
        // engine's current preset for the tests here.
        engine.scriptOut("GetCurrentIndices.presetIndex", uint64_t{2});
    }
};

TEST_F(EngineNotificationTest, aConnectionReadsTheListsThenAnnouncesItselfInOrder) {
    engine.script("GetDirtyState", 1);
    // Neither a slot nor -1, the value for no pending slot, so a probe that did not run cannot
    // pass for a real reading.
    int32_t pendingAtSyncEnd = -2;
    // Reads the integrator in the middle of the push sequence. The getters called after notify()
    // show only the end state, not that the pending slot was already set when the sync was
    // announced as complete.
    delegate.probe = [&](const std::string& param) {
        if (param == "deviceSyncCompleted") {
            pendingAtSyncEnd = integrator->pendingPresetEntryIndex();
        }
    };
    // A source other than 0, so that the 0 expected below proves the connection changed it.
    integrator->setPresetSource(3);
    notify(kZeDor_Connect);
    // The probe refers to a local of this test by reference, and the delegate outlives the test
    // body, so the probe is removed as soon as it has served.
    delegate.probe = nullptr;
    // The order is part of the check: the sync starts and completes before the connection is
    // announced, and the dirty state, true because GetDirtyState is scripted as 1, comes last.
    EXPECT_EQ(pushed(),
              (Names{"systemState/syncingDevicePresets=", "systemState/deviceSyncCompleted=",
                     "systemState/deviceConnectionStateText=Connected to Qor 30Zr Wireless",
                     "systemState/engineInterfaceConnectedToDevice=true",
                     "systemState/currentPresetDirtyState=true"}));
    EXPECT_EQ(pendingAtSyncEnd, 2);
    EXPECT_EQ(integrator->presetSource(), 0);
    EXPECT_EQ(integrator->currentDevicePresetIndex(), 2);
    EXPECT_EQ(integrator->currentDeviceName(), "Qor 30Zr Wireless");
    // Slot 2 is the current one and shows the name of the preset being edited, "Edited", in place
    // of its stored name. Once the pending slot is read again, the entry goes back to "Slot 2".
    EXPECT_EQ(integrator->devicePresetNames(),
              (Names{"Slot 0", "Slot 1", "Edited", "Slot 3", "Slot 4"}));

    // Offline: the engine gave up on the device. The slot left pending is read again first.
    delegate.clear();
    // The notification below is the same kZeDor_Connect as before. What sends it down the offline
    // path is that IsConnected now answers false.
    engine.script("IsConnected", 0);
    engine.script("GetDirtyState", 0);
    notify(kZeDor_Connect);
    // -1 means that no slot waits to be read again.
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), -1);
    EXPECT_EQ(integrator->devicePresetNames()[2], "Slot 2");
    EXPECT_EQ(pushed(),
              (Names{"systemState/presetListChanged=", "systemState/deviceOfflineSyncCompleted=",
                     "systemState/deviceConnectionStateText=No Device Connection",
                     "systemState/engineInterfaceConnectedToDevice=false",
                     "systemState/currentPresetDirtyState=false"}));
    EXPECT_EQ(integrator->connectionStateText(), "No Device Connection");
}

// Goes through two disconnections: one that has to be ignored because accessory information is
// being read, and a real one that clears the lists and opens the device anew.
TEST_F(EngineNotificationTest, aDisconnectionEmptiesTheListsAndChoosesADeviceAgain) {
    // Fills the list first, so that both keeping it and emptying it can be seen.
    integrator->syncDevicePresetList();
    integrator->setAccessoryInfoRetrieval(true);
    delegate.clear();
    notify(kZeDor_Disconnect);
    EXPECT_TRUE(pushed().empty()) << "reading the wireless accessory is no disconnection";
    EXPECT_EQ(integrator->devicePresetNames().size(), 5U);

    integrator->setAccessoryInfoRetrieval(false);
    // Set only for the real disconnection, so that the integrator finds the engine without a
    // device when it announces its state.
    engine.script("IsConnected", 0);
    notify(kZeDor_Disconnect);
    EXPECT_TRUE(integrator->devicePresetNames().empty());
    // The device's sync had started and not ended: it ends offline. The device choice opens
    // the one device again, which announces itself.
    EXPECT_EQ(pushed(), (Names{"systemState/deviceConnectionStateText=No Device Connection",
                               "systemState/engineInterfaceConnectedToDevice=false",
                               "systemState/deviceOfflineSyncCompleted=",
                               "systemState/deviceConnectionStateText=Connecting to device...",
                               "systemState/deviceSyncStarted=2359298",
                               "systemState/activeDeviceAvailable=2359298"}));
    // Choosing the device ends in the library call that opens it, here device 1. The 2359298 in
    // the pushes above is 0x00240002, the number that also stands in the device's preset URLs.
    EXPECT_EQ(lib.calls().back(), "OpenDevice 1");
}

// Runs the same parameter change under four update states. States 1 and 2 swallow it and stay as
// they are; state 3 lets it pass and falls back to 0.
TEST_F(EngineNotificationTest, anUpdateSilencesTheEngineAndAStoppedOneLetsTheNextPass) {
    const struct {
        int32_t state;
        bool passes;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.state);
        // Sets the state anew for each row, because a row that passes leaves 0 behind.
        integrator->setFirmwareUpdateState(row.state);
        delegate.clear();
        notify(kEditBuffer_ParamChanged,
               paramChange("global", "QorSystemParamCabinetTuning", int32_t{3}));
        const Names passed{"systemState/cabinetTuning=3",
                           "systemState/currentPresetDirtyState=false"};
        EXPECT_EQ(pushed(), row.passes ? passed : Names());
        // For state 3 this checks the fall back to 0; for 1 and 2, that a swallowed notification
        // does not end the update.
        EXPECT_EQ(integrator->firmwareUpdateState(), row.passes ? 0 : row.state);
    }
}

TEST_F(EngineNotificationTest, parameterChangesReachTheScreensUnderTheirNames) {
    // No list has been read in this test, so slot 7 lies beyond its end. The colour rows depend on
    // that.
    integrator->setCurrentDevicePresetIndex(7);
    // The dirty state follows a parameter change as a second push. The debug, swap and preparing
    // rows and the logical colour row leave it out.
    const std::string clean = "systemState/currentPresetDirtyState=false";
    // A completed swap names its two slots next to the usual keys, so they are added to the
    // ordinary payload.
    ZqVariant swap = paramChange("customIRProcessing", "manualIRSlotSwapCompleted", int32_t{1});
    swap["slot1Index"] = int32_t{0};
    swap["slot2Index"] = int32_t{1};
    // The rows show how a value is translated on its way. The wireless and EQ modes go up by one,
    // 0 to 1 and 2 to 3, while the stereo imager's 2 stays 2. A cabinet number turns into a name,
    // and 17 into an empty one. A slot switch takes a float or a boolean; text, and a dictionary
    // or array given as a plain value, push nothing of their own but still bring the dirty state.
    const struct {
        const char* name;
        ZqVariant values;
        Names expected;
    } cases[] = {
        {"global is systemState",
         paramChange("global", "QorSystemParamCabinetTuning", uint8_t{3}),
         {"systemState/cabinetTuning=3", clean}},
        {"slot switch from a float",
         paramChange("QorGroupGate", "@enabled", ZqVariant(0.7F), true),
         {"QorGroupGate/graphSlot_EnabledState=true (device)", clean}},
        {"slot switch from a boolean",
         paramChange("QorGroupFX2Effect", "@enabled", false),
         {"QorGroupFX2Effect/graphSlot_EnabledState=false", clean}},
        {"slot switch from text", paramChange("QorGroupGate", "@enabled", "on"), {clean}},
        {"modes count from 1",
         paramChange("global", "QorSystemParamWirelessMode", int32_t{0}),
         {"systemState/wirelessMode=1", clean}},
        {"EQ mode",
         paramChange("global", "QorSystemParamGlobalEQMode", uint32_t{2}),
         {"systemState/deviceGlobalEQMode=3", clean}},
        {"stereo imager untranslated",
         paramChange("QorGroupStereoImagerAcoustic", "StereoImagerType", int32_t{2}),
         {"QorGroupStereoImagerAcoustic/StereoImagerType=2", clean}},
        {"cabinet by name",
         paramChange("QorGroupAmp", "SpkSimType", int32_t{1}),
         {"QorGroupAmp/speakerSimulatorAsset=American4x12", clean}},
        {"cabinet out of range",
         paramChange("QorGroupAmp", "SpkSimType", int32_t{17}),
         {"QorGroupAmp/speakerSimulatorAsset=", clean}},
        {"DI mode",
         paramChange("global", "QorSystemParamGuitarDIMode", uint8_t{1}),
         {"systemState/dIModeActive=true", clean}},
        {"float",
         paramChange("QorGroupAmp", "gain", ZqVariant(0.25F), true),
         {"QorGroupAmp/gain=0.25 (device)", clean}},
        {"text", paramChange("QorGroupAmp", "label", "Lead"), {"QorGroupAmp/label=Lead", clean}},
        {"dictionary", paramChange("QorGroupAmp", "gain", ZqVariant(kVarDictionary)), {clean}},
        {"array", paramChange("QorGroupAmp", "gain", ZqVariant(kVarArray)), {clean}},
        {"debug data", paramChange("debugDataGroup", "cpu", int32_t{5}), {"debugDataGroup/cpu=5"}},
        {"slots swapped",
         swap,
         {"systemState/impulseResponseListChanged=", "systemState/deviceSyncCompleted="}},
        {"swap interrupted",
         paramChange("customIRProcessing", "slotSwapInterrupted", int32_t{1}),
         {"systemState/iRIndexChangeFailed="}},
        {"preparing",
         paramChange("customIRProcessing", "preparingDevice", int32_t{1}),
         {"systemState/preparingDevice="}},
        {"other processing value",
         paramChange("customIRProcessing", "mix", int32_t{1}),
         {"customIRProcessing/mix=1", clean}},
        {"colour of a slot beyond the list",
         paramChange("global", "currentPresetColorIndex", int32_t{4}),
         {"systemState/currentPresetColorIndex=4", clean}},
        {"logical colour without a list",
         paramChange("global", "currentPresetLogicalColorIndex", int32_t{1}),
         {}},
    };
    // Only the delegate's log is cleared between rows. The integrator keeps what the rows did to
    // it, and the checks after the loop read that.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        delegate.clear();
        notify(kEditBuffer_ParamChanged, row.values);
        EXPECT_EQ(pushed(), row.expected);
    }
    // The colour was kept as the current one although slot 7 has no list entry to patch.
    EXPECT_EQ(integrator->currentPresetColorIndex(), 4);
    // The current slot is left pending, to be read again later.
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), 7);
}

TEST_F(EngineNotificationTest, colourChangesPatchTheListsOfAFamilyWithColours) {
    // With two colours for a preset, the second is stored under the same key with "_2" added.
    family.colorCount = 2;
    for (int slot = 0; slot < 5; ++slot) {
        // Slot n gets the colours n and n + 5, so a value tells both its slot and which of the two
        // colours it is: slot 1 has 1 and 6.
        engine.setInfo(slotURL(slot), "currentPresetColorIndex", ZqVariant(int32_t{slot}));
        engine.setInfo(slotURL(slot), "currentPresetColorIndex_2", ZqVariant(int32_t{slot + 5}));
    }
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(1);
    delegate.clear();
    notify(kEditBuffer_ParamChanged, paramChange("global", "currentPresetColorIndex", int32_t{9}));
    // Only the entry of the current slot, 1, takes the new colour 9. The others keep what the sync
    // read.
    EXPECT_EQ(integrator->devicePresetColorIndices(), (std::vector<int32_t>{0, 9, 2, 3, 4}));
    notify(kEditBuffer_ParamChanged,
           paramChange("global", "currentPresetLogicalColorIndex", int32_t{0}, true));
    // The logical change carries 0, yet 1 and 6 are pushed. Those are the colours scripted for
    // slot 1, not the payload's value and not the 9 patched in before.
    EXPECT_EQ(pushed(), (Names{"systemState/currentPresetColorIndex=9",
                               "systemState/currentPresetDirtyState=false",
                               "systemState/currentPresetLogicalColorIndex=1 (device)",
                               "systemState/currentPresetLogicalColorIndex_2=6 (device)"}));
}

TEST_F(EngineNotificationTest, presetChangesKeepTheCurrentPresetAndTheListInStep) {
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(1);
    const std::string clean = "systemState/currentPresetDirtyState=false";

    // A new name shows in the list only while the preset comes from the device.
    for (int32_t source : {1, 0}) {
        SCOPED_TRACE(source);
        // Source 1 goes first, while the list entry still has its original name. The pass with
        // source 0 then changes that entry.
        integrator->setPresetSource(source);
        delegate.clear();
        notify(kEditBuffer_PropChanged,
               payload({{"tagID", "name"}, {"value", "Renamed"}, {"onDevice", true}}));
        EXPECT_EQ(pushed(), (Names{"meta/currentPresetName=Renamed (device)",
                                   "systemState/presetListChanged=", clean}));
        EXPECT_EQ(integrator->currentPresetName(), "Renamed");
        // The push and the current name are the same in both passes; the list entry is what tells
        // the two sources apart.
        EXPECT_EQ(integrator->devicePresetNames()[1], source == 0 ? "Renamed" : "Slot 1");
    }
    delegate.clear();
    // A tag other than the name gets no push of its own. Only the dirty state follows.
    notify(kEditBuffer_PropChanged, payload({{"tagID", "author"}, {"value", "me"}}));
    EXPECT_EQ(pushed(), Names{clean});

    // A new preset in the edit buffer.
    integrator->setPresetSource(3);
    delegate.clear();
    // Without a presetIndex the current slot stays 1, but the name is taken afresh, so "Renamed"
    // gives way to "Edited".
    notify(kEditBuffer_PresetContentsDidChange, payload({{"onDevice", false}}));
    EXPECT_EQ(integrator->currentDevicePresetIndex(), 1) << "no index given";
    EXPECT_EQ(integrator->currentPresetName(), "Edited");
    // This payload does carry an index, so the current slot moves to 4.
    notify(kEditBuffer_PresetContentsDidChange,
           payload({{"presetIndex", int32_t{4}}, {"onDevice", true}}));
    EXPECT_EQ(integrator->presetSource(), 0);
    EXPECT_EQ(integrator->currentDevicePresetIndex(), 4);
    notify(kEditBuffer_PresetContentsWillChange, payload({{"onDevice", true}}));
    // The log was not cleared between the three notifications, so their pushes stand here in a
    // row. The announcement of a coming change, the last one, brings no dirty state.
    EXPECT_EQ(pushed(), (Names{"systemState/presetDidChange=unused", clean,
                               "systemState/presetDidChange=unused (device)", clean,
                               "systemState/presetWillChange=unused (device)"}));
}

TEST_F(EngineNotificationTest, aSavedPresetIsReadAgainAndTheCurrentOneReloaded) {
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(3);
    // The names change after the sync, so the list holds the old ones until a save report makes
    // the integrator read a slot again.
    engine.setName(slotURL(3), "Saved");
    engine.setName(slotURL(1), "Other");
    // The current slot is 3. A save made here to another slot only refreshes the list. A save to
    // the current slot, or one made by the device, also loads the saved preset, and success sets
    // the source to 0. A failed load pushes nothing and leaves the source at 2, as does a payload
    // without onDevice. The failed row needs slot 3 to be still current after the row before has
    // loaded slot 1.
    const struct {
        const char* name;
        ZqVariant values;
        int32_t loadResult;
        std::vector<std::string> loads;
        Names expected;
        int32_t sourceAfter;
    } cases[] = {
        {"another slot from here",
         payload({{"presetIndex", int32_t{1}}, {"onDevice", false}}),
         0,
         {},
         {"systemState/presetListChanged=", "systemState/currentPresetDirtyState=false"},
         2},
        {"the current slot",
         payload({{"presetIndex", int32_t{3}}, {"onDevice", false}}),
         0,
         {"LoadPreset(zqdevice://0x00240002:/preset/0/3)"},
         {"systemState/presetListChanged="},
         0},
        {"saved by the device",
         payload({{"presetIndex", int32_t{1}}, {"onDevice", true}}),
         0,
         {"LoadPreset(zqdevice://0x00240002:/preset/0/1)"},
         {"systemState/presetListChanged="},
         0},
        {"a failed reload",
         payload({{"presetIndex", int32_t{3}}, {"onDevice", false}}),
         -5,
         {"LoadPreset(zqdevice://0x00240002:/preset/0/3)"},
         {},
         2},
        {"keys missing", payload({{"presetIndex", int32_t{3}}}), 0, {}, {}, 2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts from a source that no load sets, so that 0 afterwards can only come from this
        // row.
        integrator->setPresetSource(2);
        engine.script("LoadPreset", row.loadResult);
        // Empties the engine's call log, so that the loads compared below belong to this row.
        engine.clearCalls();
        delegate.clear();
        notify(kEditBuffer_PresetSavedToDevice, row.values);
        EXPECT_EQ(engineCalls("LoadPreset"), row.loads);
        EXPECT_EQ(pushed(), row.expected);
        EXPECT_EQ(integrator->presetSource(), row.sourceAfter);
    }
    // Slots 1 and 3, which were reported as saved, show their new names.
    EXPECT_EQ(integrator->devicePresetNames(),
              (Names{"Slot 0", "Other", "Slot 2", "Saved", "Slot 4"}));
}

TEST_F(EngineNotificationTest, deviceSettingsAndSmallReports) {
    // The engine reports unsaved changes throughout, so a row that expects false gets it from the
    // notification or from the forced state.
    engine.script("GetDirtyState", 1);
    const std::string dirty = "systemState/currentPresetDirtyState=true";
    // The order of the rows matters. Once SystemParamForceDirtyState is on, the dirty state is
    // pushed as false although the engine still answers true, and the tweak row further down
    // relies on that. The progress row divides by 100: 37 becomes 0.37. The footswitch row gets no
    // push of its own, so its value is checked after the loop.
    const struct {
        const char* notification;
        ZqVariant values;
        Names expected;
    } cases[] = {
        {kDevice_SettingChanged,
         payload({{"setting", "QorSystemParamDirtyState"}, {"value", false}}),
         {"systemState/currentPresetDirtyState=false (device)", dirty}},
        {kDevice_SettingChanged,
         payload({{"setting", "QorSystemParamW40TNeedsUpdate"}, {"value", uint8_t{1}}}),
         {"systemState/wirelessTransmitterNeedsUpdate=1 (device)", dirty}},
        {kDevice_SettingChanged,
         payload({{"setting", "footswitchConnectionState"}, {"value", int32_t{2}}}),
         {dirty}},
        {kDevice_SettingChanged,
         payload({{"setting", "SystemParamForceDirtyState"}, {"value", true}}),
         {"systemState/currentPresetDirtyState=false"}},
        {kZeDor_TaskProgress,
         payload({{"progress", uint32_t{37}}}),
         {"systemState/engineProgress=0.37"}},
        {kEditBuffer_RavoltTweakAssignChanged,
         payload({}),
         {"systemState/assetParamBindingChanged=", "systemState/currentPresetDirtyState=false"}},
        {kEditBuffer_RavoltFXReordered,
         payload({{"onDevice", true}}),
         {"systemState/graphConfigurationChanged=unused (device)"}},
        {kUndoBuffer_Changed, payload({}), {}},
        {kEditBuffer_PresetChanged, payload({}), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.notification);
        delegate.clear();
        notify(row.notification, row.values);
        EXPECT_EQ(pushed(), row.expected);
    }
    EXPECT_EQ(integrator->footswitchConnectionState(), 2);
    EXPECT_TRUE(integrator->forceDirtyState());
}

// Switches the family's traits one after another and checks the path each opens or closes. The
// traits stay set for the rest of the test.
TEST_F(EngineNotificationTest, otherFamiliesTakeTheirOwnPaths) {
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(3);

    // A save to another slot from the device takes the short path.
    family.acceptsDevicePresetChange = false;
    // The same report makes a family that accepts the device's preset change load slot 1.
    notify(kEditBuffer_PresetSavedToDevice,
           payload({{"presetIndex", int32_t{1}}, {"onDevice", true}}));
    EXPECT_TRUE(engineCalls("LoadPreset").empty());

    // The tuner and the footswitch state come from the engine on a refresh.
    family.tunerState = true;
    family.cachedFootswitchState = true;
    engine.script("IsTunerEnabled", 1);
    // The call needs both halves: result 0 for success, and the value 1 that it writes out.
    engine.script("GetParamValue", 0);
    engine.scriptOut("GetParamValue", ZqVariant(int32_t{1}));
    integrator->refreshDeviceState();
    EXPECT_TRUE(integrator->tunerActive());
    EXPECT_EQ(integrator->footswitchConnectionState(), 1);
    EXPECT_EQ(engineCalls("GetParamValue"),
              Names{"GetParamValue(footswitchConnectionState, out)"});

    // No device choice after a disconnection.
    family.selectsByTransport = false;
    engine.script("IsConnected", 0);
    // The log is compared by length. For a family that chooses by transport, a disconnection ends
    // in a call to open the device, which would make it longer.
    const size_t libCalls = lib.calls().size();
    notify(kZeDor_Disconnect);
    EXPECT_EQ(lib.calls().size(), libCalls);
}

// Needs an integrator of its own, because the cloud factory and the family's trait are put in
// place before it is built.
TEST_F(EngineNotificationTest, aFamilyWithCloudFirmwareTellsTheCloudClientTheDevice) {
    auto cloud = std::make_shared<FakeCloudAssetManager>(nullptr, nullptr);
    // Hands out the one fake made above whatever the arguments are, so the test can read the calls
    // made on it.
    services.cloudAssetManager = [&](ICloudAssetManagerNotificationDelegate*,
                                     EngineIntegratorInterface*,
                                     const CloudAssetManagerSettings&) { return cloud; };
    family.cloudFirmwareService = true;
    APIV3EngineIntegrator withCloud(&delegate, services);
    withCloud.integrate("/res", "", "1.0");
    withCloud.start();
    // Called on the integrator directly, so it is this one that receives the notification and not
    // the fixture's.
    withCloud.handleZeDorNotification(ZqString(kZeDor_Connect), nullptr);
    EXPECT_EQ(cloud->calls(), Names{"setCurrentDevice(2359298, 16974080, 1)"});
}

// The reopens of the vezurozer (device 1) since the lib call at `from`, and the connection texts
// pushed since the delegate was cleared.
class ReconnectTest : public EngineNotificationTest {
protected:
    // The library has to report the device as still open. One that has gone is not connected
    // again, and there would be no reopens to count.
    ReconnectTest() { lib.deviceOpen = true; }

    // Counts a close directly followed by an open. The log Close, Open, Close, Open gives 2, since
    // the Open, Close in its middle does not count. Comparing i + 1 with the size keeps the
    // look-ahead inside the log, also when the log is empty or shorter than from.
    size_t reopensSince(size_t from) const {
        const Names calls = lib.calls();
        size_t count = 0;
        for (size_t i = from; i + 1 < calls.size(); ++i) {
            count += calls[i] == "CloseDevice 1" && calls[i + 1] == "OpenDevice 1" ? 1 : 0;
        }
        return count;
    }
    // Keeps the pushes that begin with the prefix, in their order, and cuts the prefix off. rfind
    // with position 0 tries the start of the text and nowhere else.
    Names connectionTexts() const {
        Names texts;
        for (const std::string& push : pushed()) {
            const std::string prefix = "systemState/deviceConnectionStateText=";
            if (push.rfind(prefix, 0) == 0) {
                texts.push_back(push.substr(prefix.size()));
            }
        }
        return texts;
    }
    // A sync that completes, then the engine's report of the connection's end.
    void syncThenLose(int32_t reason) {
        notify(kZeDor_Connect);
        // The reason travels as a bare integer variant, not inside a dictionary.
        notify(kZeDor_Disconnect, ZqVariant(reason));
    }

    // These are the whole texts the integrator pushes, device name included, since the tests
    // compare them for equality.
    static constexpr const char* kAgain = "Connection to Qor 30Zr Wireless lost, connecting again...";
    static constexpr const char* kAdvice =
        "Could not connect to Qor 30Zr Wireless: unplug it and plug it in again";
};

// A channel that fails (reasons 1 and 2: the editor's or the librarian's service aborting) right
// after each sync that completed: the still plugged vezurozer is connected again twice in a row,
// then left with the advice; the next failure adds nothing. A channel that closes (3 and 4) and
// the bridge's own disconnection (0) are never answered with a new connection.
TEST_F(ReconnectTest, aFailingChannelIsConnectedAgainTwiceInARowAndAClosingOneNever) {
    // The connections below fail well within the time a steady one stands.
    zqtest::ScopedTimeScale slow{100.0};
    const struct {
        int32_t reason;
        bool retries;
    } rows[] = {{1, true}, {2, true}, {3, false}, {4, false}, {0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        // Begins each row with a new connection, because the second retrying row expects the full
        // number of tries again.
        startConnected();
        // The library's log is not cleared, so its present length marks where this row begins.
        const size_t from = lib.calls().size();
        // Two failures more than there are tries. With two tries the row brings: again, again,
        // advice, advice.
        for (int failure = 0; failure < APIV3EngineIntegrator::kConnectionRetries + 2; ++failure) {
            syncThenLose(row.reason);
        }
        const Names again(APIV3EngineIntegrator::kConnectionRetries, kAgain);
        Names expected;
        if (row.retries) {
            expected = again;
            expected.push_back(kAdvice);
            expected.push_back(kAdvice);
        }
        // Drops the other connection texts, such as the ones for connected and for no device,
        // which come in between.
        Names seen;
        for (const std::string& text : connectionTexts()) {
            if (text == kAgain || text == kAdvice) {
                seen.push_back(text);
            }
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(reopensSince(from),
                  row.retries ? static_cast<size_t>(APIV3EngineIntegrator::kConnectionRetries) : 0U);
        if (row.retries) {
            EXPECT_EQ(connectionTexts().back(), kAdvice);
        }
    }
}

// What ends a run of tries: a connection that stood longer than a failing one does (under a time
// scale of 0 every connection has), or a new plug. Failures without a sync between them (a first
// sync that could not read the device) always count.
TEST_F(ReconnectTest, aSteadyConnectionOrANewPlugStartsTheTriesAfresh) {
    {
        // Each connection counts as steady here, so each failure begins a new run: five failures
        // give five reopens, more than one run allows, and no advice.
        zqtest::ScopedTimeScale steady{0.0};
        const size_t from = lib.calls().size();
        for (int failure = 0; failure < 5; ++failure) {
            syncThenLose(1);
        }
        EXPECT_EQ(reopensSince(from), 5U);
        const Names texts = connectionTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), kAdvice), 0);

        // Failures before any sync completed are tries in a row, however long they took.
        delegate.clear();
        // The last failure above began a run and used its first try. Of the three failures without
        // a sync, the first therefore uses the second try, and the other two end in the advice.
        // That makes one reopen.
        const size_t unsynced = lib.calls().size();
        for (int failure = 0; failure < 3; ++failure) {
            notify(kZeDor_Disconnect, ZqVariant(int32_t{2}));
        }
        EXPECT_EQ(reopensSince(unsynced), 1U) << "one try was left of the run";
        EXPECT_EQ(connectionTexts().back(), kAdvice);
    }
    // Unplugged and plugged in again: the device library's arrival starts a new run.
    zqtest::ScopedTimeScale slow{100.0};
    // The run before is used up, and under the slow scale no connection becomes steady, so only
    // this arrival can explain the new tries.
    lib.post(1, kDeviceConnect, ZqVariant());
    const size_t plugged = lib.calls().size();
    for (int failure = 0; failure < APIV3EngineIntegrator::kConnectionRetries + 1; ++failure) {
        syncThenLose(1);
    }
    EXPECT_EQ(reopensSince(plugged), static_cast<size_t>(APIV3EngineIntegrator::kConnectionRetries));
    EXPECT_EQ(connectionTexts().back(), kAdvice);

    // A device that went away is not connected again: its plug brings it back.
    lib.deviceOpen = false;
    // Starts a new run first. The missing reopen is then due to the closed device and not to tries
    // that were used up.
    lib.post(1, kDeviceConnect, ZqVariant());
    const size_t gone = lib.calls().size();
    syncThenLose(1);
    EXPECT_EQ(reopensSince(gone), 0U);
}

// Engine notifications on three threads while the main thread reads the lists and a screen
// object reads the bridge from inside its own update.
TEST_F(EngineNotificationTest, notificationsFromSeveralThreadsWhileTheScreensRead) {
    auto registry = std::make_shared<ParamValueServer>();
    AppDataModel catalogue;
    // Builds the bridge with an integrator of its own; the reference below is valid as long as the
    // bridge lives.
    auto bridge = APIV3Engine::create(registry, catalogue, services, "/res", "", "1.0");
    APIV3EngineIntegrator& shared = *bridge->engineIntegrator();
    auto screen = std::make_shared<RecordingContainer>(
        "screen",
        std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "presetListChanged"},
                                                           {"meta", "currentPresetName"},
                                                           {"systemState", "deviceSyncCompleted"}});
    // Atomic because the hook runs on whichever thread raised the notification.
    std::atomic<size_t> seen{0};
    // Reads the integrator and the bridge from inside a push. If the bridge held a plain lock
    // while pushing, this would hang.
    screen->setHook([&](const std::string&, const std::string&) {
        seen += shared.devicePresetNames().size() + shared.currentPresetName().length();
        bridge->getStringValueForGroupID("systemState", "currentDeviceName");
    });
    // Registered after the hook is set and before the threads start, so no update reaches the
    // screen without its hook.
    registry->registerContainer(screen);

    // Each thread counts itself out when done, and the reading loop below runs until none is left.
    std::atomic<int> running{3};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            // Delivered on the calling thread, so the integrator is entered from all three threads
            // at once.
            engine.notify(kZeDor_Connect, payload({}));
        }
        --running;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            // The two names differ in length and letters, so a name caught half changed would
            // match neither.
            engine.notify(kEditBuffer_PropChanged,
                          payload({{"tagID", "name"}, {"value", i % 2 == 0 ? "A" : "Bee"}}));
        }
        --running;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            // i % 5 goes round the five slots. The disconnection that follows empties the list, so
            // readers meet it both empty and full.
            engine.notify(kEditBuffer_PresetSavedToDevice,
                          payload({{"presetIndex", int32_t{i % 5}}, {"onDevice", false}}));
            engine.notify(kZeDor_Disconnect, payload({}));
        }
        --running;
    });
    while (running.load() > 0) {
        // A reader sees a whole list, never one half rebuilt.
        const auto names = shared.devicePresetNames();
        EXPECT_TRUE(names.empty() || names.size() == 5U) << names.size();
        const ZqString name = shared.currentPresetName();
        // Names that may be seen are the two raised above, the edited preset's own and the empty
        // one.
        EXPECT_TRUE(name == "" || name == "A" || name == "Bee" || name == "Edited") << name.text();
        std::this_thread::yield();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read after the joins, when no push is under way any more. Together the two checks show that
    // the screen was updated and that its hook really read something.
    EXPECT_GT(screen->setCount(), 0U);
    EXPECT_GT(seen.load(), 0U);
}

}  // namespace
