/*
 * Checks what becomes of a value written through the integrator's bool, float and integer setters:
 * an engine call under a translated name, a call to the cloud client or the steps update engine,
 * or just a status. The tests script answers on the fakes, write to a group and parameter, then
 * compare the returned status with the recorded calls, the delegate's pushes and the integrator's
 * state. Services take effect when an integrator is made, so a test that swaps one must call
 * startConnected() afterwards. Table-driven tests reuse one set of fakes, so rows script their
 * answers afresh and clear old records before writing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ServicedIntegrator.h"
#include "ZqVariant.h"

namespace {

using Names = std::vector<std::string>;

// Builds the dictionary that lib.setDevice() lists a device with. The MIDI id is what the
// integrator later reports as the connected product, for example 0x240002. Transport 5 is the one
// the integrator picks; the test that lists a device with transport 1 expects it to be passed
// over.
ZqVariant deviceInfo(uint32_t midiId, uint32_t transport = 5) {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = midiId;
    info["TransportType"] = transport;
    return info;
}

// Lets one table hold writes of all three types. The alternative is chosen by the literal's type,
// so real numbers need the F suffix: a plain double does not convert to this variant.
class ScalarWritesTest : public ServicedIntegratorTest {
protected:
    using Value = std::variant<bool, float, int32_t>;

    // Calls exactly one setter, picked by the type the variant holds, and hands its status back
    // untouched. The number itself plays no part in the choice: int32_t{1} goes to setIntegerValue
    // and true to setBoolValue.
    int32_t write(const std::string& group, const std::string& param, Value value) {
        const ZqString g(group.c_str());
        const ZqString p(param.c_str());
        if (const bool* flag = std::get_if<bool>(&value)) {
            return integrator->setBoolValue(g, p, *flag);
        }
        if (const float* real = std::get_if<float>(&value)) {
            return integrator->setFloatValue(g, p, *real);
        }
        return integrator->setIntegerValue(g, p, std::get<int32_t>(value));
    }
    // Turns the steps update system on or off. This switch is answered even while no steps engine
    // exists, when other writes to the same group return 7.
    int32_t activate(bool on) {
        return integrator->setBoolValue("stepsSystemState", "stepsUpdaterSystemActive", on);
    }
};

TEST_F(ScalarWritesTest, writesReachTheEngineUnderTheirTranslatedNames) {
    struct Case {
        Value value;
        const char* group;
        const char* param;
        int32_t engineResult;
        const char* call;  // null: no engine call
        ZqVariantType kind;
        int32_t status;
    };
    // A negative engine result comes back as a positive status: -4 becomes 4. Rows with a null
    // call expect a status that the integrator decides without the engine, and their kind is not
    // compared.
    const Case cases[] = {
        {true, "systemState", "dIModeActive", 0, "SetParamValue(QorSystemParamGuitarDIMode, true)",
         kVarBool, 0},
        {false, "QorGroupAmp", "graphSlot_EnabledState", 0,
         "SetGroupParamValue(null, QorGroupAmp, @enabled, false)", kVarBool, 0},
        {120.5F, "meta", "tempo", 0, "SetPresetProperty(QorPresetParamTempo, 120.500000)",
         kVarFloat, 0},
        {0.25F, "systemState", "reverbMix", 0,
         "SetGroupParamValue(null, global, reverbMix, 0.250000)", kVarFloat, 0},
        // A system-state parameter goes to the global parameters whatever the group.
        {0.5F, "QorGroupCab", "cabinetTuning", 0,
         "SetParamValue(QorSystemParamCabinetTuning, 0.500000)", kVarFloat, 0},
        // The screens count these modes from 0, the engine from 1.
        {int32_t{0}, "systemState", "wirelessChannel", 0,
         "SetParamValue(QorSystemParamWirelessChannel, 1)", kVarInt32, 0},
        {int32_t{2}, "systemState", "deviceGlobalEQMode", 0,
         "SetParamValue(QorSystemParamGlobalEQMode, 3)", kVarInt32, 0},
        {int32_t{2}, "systemState", "lineOutAudioMix", 0,
         "SetParamValue(QorSystemParamLineOutAudioMix, 2)", kVarInt32, 0},
        {int32_t{4}, "meta", "currentPresetRating", 0, "SetPresetProperty(rating, 4)", kVarInt32,
         0},
        {int32_t{7}, "QorGroupFX2Effect", "graphSlot_AssetEngineID", 0,
         "SetGroupParamValue(null, QorGroupFX2Effect, @asset, 7)", kVarInt32, 0},
        // An unknown name goes to the engine unchanged, whose answer decides: the engine
        // refuses a parameter the preset lacks and takes any preset property.
        {true, "QorGroupGate", "noSuchSwitch", -4,
         "SetGroupParamValue(null, QorGroupGate, noSuchSwitch, true)", kVarBool, 4},
        {1.0F, "meta", "noSuchProperty", 0, "SetPresetProperty(noSuchProperty, 1.000000)",
         kVarFloat, 0},
        // "deviceCommand" claims only its own integer command.
        {int32_t{1}, "deviceCommand", "noSuchCommand", 0, nullptr, kVarPointer, 10},
        // Without a steps update engine.
        {1.0F, "stepsSystemState", "anything", 0, nullptr, kVarPointer, 7},
        {int32_t{1}, "stepsSystemState", "currentDeviceIndex", 0, nullptr, kVarPointer, 7},
        {true, "stepsSystemState", "anything", 0, nullptr, kVarPointer, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.param);
        // A row does not say which operation it will reach, so all three get its result. Scripting
        // them again for every row also keeps the -4 of one row from leaking into the next.
        for (const char* operation : {"SetParamValue", "SetGroupParamValue", "SetPresetProperty"}) {
            engine.script(operation, c.engineResult);
        }
        engine.clearCalls();
        EXPECT_EQ(write(c.group, c.param, c.value), c.status);
        Names calls;
        for (const std::string& call : engine.calls()) {
            if (call != "IsConnected()") {  // asked before an integer system-state write
                calls.push_back(call);
            }
        }
        // The whole list is compared, so an extra engine call fails the row just as a missing one
        // does.
        EXPECT_EQ(calls, c.call != nullptr ? Names{c.call} : Names{});
        if (c.call != nullptr) {
            const std::string call = c.call;
            // The recorded text does not show the type that was sent, so it is checked apart.
            // Cutting the text at the first parenthesis gives the operation to look up:
            // "SetPresetProperty(rating, 4)" yields "SetPresetProperty".
            EXPECT_EQ(engine.lastValue(call.substr(0, call.find('('))).type(), c.kind);
        }
    }
    // The loop never clears the delegate, so this covers every row, refused writes included.
    EXPECT_TRUE(delegate.pushes().empty());
}

TEST_F(ScalarWritesTest, withoutAnEngineEveryWriteAnswersTen) {
    // The fixture's constructor has already started an integrator with an engine; the restart
    // below replaces it with one whose engine factory returns null.
    services.engine = [] { return nullptr; };
    startConnected();
    for (const Value& value : {Value(true), Value(1.0F), Value(int32_t{3})}) {
        EXPECT_EQ(write("QorGroupAmp", "gain", value), 10);
        EXPECT_EQ(write("meta", "tempo", value), 10);
        EXPECT_EQ(write("cloud", "serverIndex", value), 10);
    }
    // With an engine that is merely not connected the same write answers 0, so 10 here comes from
    // the missing engine.
    EXPECT_EQ(write("systemState", "currentDeviceIndex", int32_t{-1}), 10);
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ScalarWritesTest, theStepsUpdateSystemSwitchMakesOneStepsEngineAtTheActiveDevicesPlace) {
    // Two vezurozers, the one on the passed-over transport listed first: the second is chosen.
    lib.setDevice(1, deviceInfo(0x240002, 1), ZqVariant(), &editorPort, &librarianPort);
    lib.setDevice(5, deviceInfo(0x240000), ZqVariant(), &editorPort, &librarianPort);
    engine.script("IsConnected", 0);
    startConnected();
    // Device 5 stands second in the list, so its place, 1, differs from its id. The index handed
    // to the steps engine below can therefore only match if it is the place.
    ASSERT_EQ(integrator->activeDeviceID(), 5U);

    // Switching on twice must leave a single engine that was set up once: one entry in
    // stepsEngines, and each setup call recorded a single time.
    EXPECT_EQ(activate(true), 0);
    EXPECT_EQ(activate(true), 0);
    ASSERT_EQ(stepsEngines.size(), 1U);
    EXPECT_TRUE(integrator->stepsUpdateSystemActive());
    EXPECT_EQ(steps()->calls(),
              (Names{"addDeviceLibDevices()",
                     "setIntegerValue(stepsSystemState, currentDeviceIndex, 1)"}));

    // The update screens' writes now reach it, and its answers come back unchanged.
    steps()->script("setIntegerValue", 3);
    // The 3 is the answer scripted just above. The float and bool writes get 9 from the fake,
    // where the same group answers 7 without a steps engine.
    EXPECT_EQ(write("stepsSystemState", "currentDeviceIndex", int32_t{4}), 3);
    EXPECT_EQ(write("stepsSystemState", "progress", 0.5F), 9);
    EXPECT_EQ(write("stepsSystemState", "other", true), 9);
    EXPECT_EQ(steps()->calls().back(), "setBoolValue(stepsSystemState, other, true)");

    // Switched off, it is gone, and so is its group.
    EXPECT_EQ(activate(false), 0);
    // The fixture keeps only weak pointers, so this proves that the integrator let go of its
    // engine. Holding the result of steps() in a local variable of this test would keep the engine
    // alive and make the check fail.
    EXPECT_TRUE(stepsEngines.front().expired());
    EXPECT_FALSE(integrator->stepsUpdateSystemActive());
    EXPECT_EQ(write("stepsSystemState", "progress", 0.5F), 7);
}

TEST_F(ScalarWritesTest, withoutAStepsEngineFactoryTheSwitchStillAnswersZero) {
    // Here there is no factory at all, rather than one that returns null. The switch still reports
    // 0, so only the null engine and the 7 from later writes show that nothing was made.
    services.stepsUpdateEngine = nullptr;
    startConnected();
    EXPECT_EQ(activate(true), 0);
    EXPECT_EQ(integrator->stepsUpdateEngine(), nullptr);
    EXPECT_EQ(write("stepsSystemState", "currentDeviceIndex", int32_t{0}), 7);
    EXPECT_EQ(write("stepsSystemState", "other", true), 7);
}

TEST_F(ScalarWritesTest, switchingOffWhileDisconnectedReopensTheVezurozerOfTheConnectedProduct) {
    struct Case {
        bool online;        // the engine connected to the vezurozer through its ports
        bool disconnected;  // the engine reports no device when the switch goes off
        uint32_t opened;    // 0: none
    };
    const Case cases[] = {
        {true, true, 2},   // connected product 0x240002: the second listed
        {false, true, 1},  // connected product 0: the first listed
        {true, false, 0},  // still connected: no search
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        // Takes away the second device that the previous row listed, so each start sees device 1
        // alone.
        lib.removeDevice(2);
        lib.setDevice(1, deviceInfo(0x240002), ZqVariant(), c.online ? &editorPort : nullptr,
                      c.online ? &librarianPort : nullptr);
        // The engine claims a connection in every row, yet the offline row expects product 0:
        // without ports on the listed device no product is taken over.
        engine.script("IsConnected", 1);
        startConnected();
        EXPECT_EQ(integrator->connectedProductID(), c.online ? 0x240002U : 0U);
        // The list changes after the start. The product remembered from then, 0x240002, now
        // belongs to device 2, while device 1 carries another id. A search by product therefore
        // opens 2, and a search with product 0 falls back to the first listed, 1.
        lib.setDevice(1, deviceInfo(0x240000));
        lib.setDevice(2, deviceInfo(0x240002));
        engine.script("IsConnected", c.disconnected ? 0 : 1);
        // The library's calls are not cleared but counted, and only those recorded after this
        // point are compared.
        const size_t before = lib.calls().size();

        // No steps update engine was ever made: the search runs all the same.
        EXPECT_EQ(activate(false), 0);
        const Names calls = lib.calls();
        const Names opened(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
        EXPECT_EQ(opened,
                  c.opened != 0 ? Names{"OpenDevice " + std::to_string(c.opened)} : Names{});
        // A reopened device must also become the active one. Where no search runs, the active
        // device is left unchecked.
        if (c.opened != 0) {
            EXPECT_EQ(integrator->activeDeviceID(), c.opened);
        }
    }
}

TEST_F(ScalarWritesTest, switchingOffWithNoDeviceListedPushesTheSwitchBackOnlyAfterAFailedUpdate) {
    for (int32_t state : {3, 0}) {
        SCOPED_TRACE(state);
        startConnected();
        // With the only device gone the search finds nothing to open, which leaves the firmware
        // update state to decide the outcome.
        lib.removeDevice(1);
        engine.script("IsConnected", 0);
        integrator->setFirmwareUpdateState(state);
        // Drops whatever the setup pushed, so only the pushes of the switch count.
        delegate.clear();
        EXPECT_EQ(activate(false), 0);
        // State 3 pushes the switch back as false and resets the active device to 0. State 0
        // pushes nothing and keeps device 1 active, although it is no longer listed.
        if (state == 3) {
            EXPECT_EQ(pushed(), Names{"stepsSystemState/stepsUpdaterSystemActive=false"});
            EXPECT_EQ(integrator->activeDeviceID(), 0U);
        } else {
            EXPECT_TRUE(pushed().empty());
            EXPECT_EQ(integrator->activeDeviceID(), 1U);
        }
        // Lists the device again, because the next round's startConnected() needs it.
        lib.setDevice(1, deviceInfo(0x240002), ZqVariant(), &editorPort, &librarianPort);
    }
}

TEST_F(ScalarWritesTest, showingADevicePresetSlotRollsThePresetSourceBackOnARefusal) {
    struct Case {
        int32_t engineResult;
        int32_t status;
        int32_t index;
        int32_t source;
        Names pushes;
    };
    // A refusal leaves index 1 and source 3 and pushes nothing. A success moves to index 3 and
    // source 0 and pushes the new source.
    const Case cases[] = {
        {-4, 4, 1, 3, {}},
        {0, 0, 3, 0, {"cloud/currentPresetData_sourceKey=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineResult);
        // The starting values differ from those after a success, so a kept value and a changed one
        // can be told apart.
        integrator->setCurrentDevicePresetIndex(1);
        integrator->setPresetSource(3);
        engine.script("LoadPreset", c.engineResult);
        engine.clearCalls();
        delegate.clear();
        EXPECT_EQ(write("systemState", "currentDevicePresetIndex", int32_t{3}), c.status);
        // Both rows expect the same single request, built from the product id and the slot
        // written, here 3.
        EXPECT_EQ(engine.calls(), Names{"LoadPreset(zqdevice://0x00240002:/preset/0/3)"});
        EXPECT_EQ(integrator->currentDevicePresetIndex(), c.index);
        EXPECT_EQ(integrator->presetSource(), c.source);
        EXPECT_EQ(pushed(), c.pushes);
    }
}

TEST_F(ScalarWritesTest, presetColoursAreRefusedOnThisFamilyWithThePendingEntrySet) {
    for (const char* param : {"currentPresetColorIndex", "currentPresetColorIndex_2"}) {
        integrator->setCurrentDevicePresetIndex(2);
        // Reset for each parameter, so the second cannot pass on the entry the first one set. The
        // write is refused with 4, yet the pending entry still becomes the current slot, 2.
        integrator->setPendingPresetEntryIndex(-1);
        EXPECT_EQ(write("systemState", param, int32_t{5}), 4);
        EXPECT_EQ(integrator->pendingPresetEntryIndex(), 2);
    }
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ScalarWritesTest, aFamilyWithColoursStoresTheColourOfTheCurrentSlotAndWritesIt) {
    family.colorCount = 1;
    // The preset list is synced after the colour count changes, and the calls are cleared after
    // that, so only the colour write is compared.
    integrator->syncDevicePresetList();
    integrator->setCurrentDevicePresetIndex(2);
    engine.clearCalls();
    EXPECT_EQ(write("systemState", "currentPresetColorIndex", int32_t{5}), 0);
    // Slot 2 is the third entry, so 5 lands there and the others stay 0. The engine gets the same
    // 5, without the shift by one that some modes need.
    EXPECT_EQ(integrator->devicePresetColorIndices(), (std::vector<int32_t>{0, 0, 5, 0, 0}));
    EXPECT_EQ(engine.calls(),
              Names{"SetGroupParamValue(null, global, currentPresetColorIndex, 5)"});
    // The second colour needs a family with two.
    EXPECT_EQ(write("systemState", "currentPresetColorIndex_2", int32_t{5}), 4);
}

TEST_F(ScalarWritesTest, releasingTheDeviceDisconnectsOnlyAConnectedEngine) {
    struct Case {
        int32_t value;
        int32_t connected;
        int32_t disconnectAnswer;
        int32_t status;
        Names calls;
    };
    // The value -1 asks for the release. An engine that is not connected counts as released and
    // answers 0 without a disconnect. The disconnect answer is turned round: 1 from the engine
    // gives status 0, and 0 gives status 1. Any device index such as 0 is refused with 10 before
    // the engine is asked.
    const Case cases[] = {
        {-1, 0, 1, 0, {"IsConnected()"}},
        {-1, 1, 1, 0, {"IsConnected()", "DisconnectDevice()"}},
        {-1, 1, 0, 1, {"IsConnected()", "DisconnectDevice()"}},
        {0, 1, 1, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        engine.script("IsConnected", c.connected);
        engine.script("DisconnectDevice", c.disconnectAnswer);
        engine.clearCalls();
        EXPECT_EQ(write("systemState", "currentDeviceIndex", c.value), c.status);
        EXPECT_EQ(engine.calls(), c.calls);
    }
}

TEST_F(ScalarWritesTest, savingIntoADeviceSlotClearsTheDirtyStateOnSuccess) {
    struct Case {
        int32_t engineResult;
        int32_t status;
        Names calls;
        Names pushes;
    };
    // After a successful save the dirty state is cleared and then read back, and both pushes
    // follow. A refusal stops after SavePreset, so the dirty state stays as it was and nobody is
    // told of a change.
    const Case cases[] = {
        {0,
         0,
         {"SavePreset(zqdevice://0x00240002:/preset/0/4)", "SetDirtyState(false)",
          "GetDirtyState()"},
         // The list hears at once that the slot holds the saved preset under its name.
         {"systemState/currentPresetDirtyState=false", "systemState/presetListChanged="}},
        {-4, 4, {"SavePreset(zqdevice://0x00240002:/preset/0/4)"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engineResult);
        engine.script("SavePreset", c.engineResult);
        engine.clearCalls();
        delegate.clear();
        EXPECT_EQ(write("deviceCommand", "saveCurrentPresetToDeviceAtIndex", int32_t{4}), c.status);
        EXPECT_EQ(engine.calls(), c.calls);
        EXPECT_EQ(pushed(), c.pushes);
    }
}

TEST_F(ScalarWritesTest, theSaveTargetIsKeptButThisFamilyHasNoneToSaveTo) {
    EXPECT_EQ(write("devicePresetSaveTarget", "targetDevicePresetBank", int32_t{2}), 0);
    EXPECT_EQ(write("devicePresetSaveTarget", "targetDevicePresetIndex", int32_t{3}), 0);
    EXPECT_EQ(write("devicePresetSaveTarget", "saveDevicePresetToCurrentTarget", int32_t{0}), 10);
    // Bank and index are only stored in the utilities. Neither storing them nor the refused save
    // reaches the engine or the delegate.
    EXPECT_EQ(integrator->utils()->targetPresetBank(), 2);
    EXPECT_EQ(integrator->utils()->targetPresetIndex(), 3);
    EXPECT_TRUE(engine.calls().empty());
    EXPECT_TRUE(delegate.pushes().empty());
}

// A family whose vezurozer keeps a save target of its own.
class SaveTargetFamily : public StubFamily {
public:
    using StubFamily::StubFamily;
    // This number is what the save sends to the engine: the test writes 0 and expects
    // SetParamValue to carry 7.
    int32_t getDevicePresetSaveTarget() const override { return 7; }
};

TEST_F(ScalarWritesTest, aFamilyWithASaveTargetSavesThereAndReportsTheOutcome) {
    // The utilities are made together with the integrator, so the factory has to be replaced
    // before the restart. The new family still reads the fixture's family settings.
    services.utilities = [this](QPAEngineClientBridge* eventDelegate) {
        return std::make_shared<SaveTargetFamily>(eventDelegate, &family);
    };
    startConnected();
    struct Case {
        int32_t engineResult;
        int32_t status;
        Names pushes;
    };
    // The outcome is pushed either way. Success also pushes the cleared dirty state, after the
    // outcome; an engine result of 1 becomes status 10 and leaves the dirty state alone.
    const Case cases[] = {
        {0,
         0,
         {"devicePresetSaveTarget/saveDevicePresetToCurrentTargetSucceeded=",
          "systemState/currentPresetDirtyState=false"}},
        {1, 10, {"devicePresetSaveTarget/saveDevicePresetToCurrentTargetFailed="}},
    };
    for (const Case& c : cases) {
        engine.script("SetParamValue", c.engineResult);
        engine.clearCalls();
        delegate.clear();
        EXPECT_EQ(write("devicePresetSaveTarget", "saveDevicePresetToCurrentTarget", int32_t{0}),
                  c.status);
        // Only the first call is compared; calls that follow a successful save are left open.
        EXPECT_EQ(engine.calls().front(), "SetParamValue(saveDevicePresetToCurrentTarget, 7)");
        EXPECT_EQ(pushed(), c.pushes);
    }
}

TEST_F(ScalarWritesTest, choosingAFirmwareReleasePushesItsDetailsInOrder) {
    cloud->script("getFirmwareImageReleaseNotes", "Fixes");
    cloud->script("getFirmwareImageReleaseDate", "2026-11-02");
    cloud->script("getFirmwareImageVideoURL", "https://example.invalid/v");
    cloud->script("getFirmwareImageDownloadState", 2);
    // The details are already scripted, so the missing pushes show that a refused index stops
    // before any are sent. The client's 3 is returned unchanged.
    cloud->script("setFirmwareImageIndex", 3);
    EXPECT_EQ(write("cloud", "currentDevice_FirmwareImageIndex", int32_t{9}), 3);
    EXPECT_TRUE(delegate.pushes().empty());

    // The answer is scripted as a double here, and the write still returns the integer 0. The four
    // details are then pushed in a fixed order: notes, date, video, download state.
    cloud->script("setFirmwareImageIndex", 0.0);
    EXPECT_EQ(write("cloud", "currentDevice_FirmwareImageIndex", int32_t{1}), 0);
    EXPECT_EQ(pushed(), (Names{"cloud/currentDevice_FirmwareImageIndex_ReleaseNotes=Fixes",
                               "cloud/currentDevice_FirmwareImageIndex_ReleaseDate=2026-11-02",
                               "cloud/currentDevice_FirmwareImageIndex_VideoURL="
                               "https://example.invalid/v",
                               "cloud/currentDevice_FirmwareImageIndex_DownloadState=2"}));

    cloud->script("setServerIndex", 11);
    EXPECT_EQ(write("cloud", "serverIndex", int32_t{1}), 11);
    // Other integers of the group go to the engine like any other.
    EXPECT_EQ(write("cloud", "somethingElse", int32_t{1}), 0);
    // This one call is all the engine saw in the whole test so far, so the writes the cloud client
    // answered never reached it.
    EXPECT_EQ(engine.calls(), Names{"SetGroupParamValue(null, cloud, somethingElse, 1)"});

    // The factory reads this flag when the integrator is made, hence the restart. Without a client
    // the whole group answers 10, even the name that went to the engine a moment ago.
    withCloud = false;
    startConnected();
    EXPECT_EQ(write("cloud", "serverIndex", int32_t{1}), 10);
    EXPECT_EQ(write("cloud", "somethingElse", int32_t{1}), 10);
}

}  // namespace
