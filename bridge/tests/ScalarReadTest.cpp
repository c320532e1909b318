/*
 * Checks what the integrator's boolean, integer and float reads return, which status they leave
 * and which engine calls they cause. The three routing tests are tables: check builds a new
 * integrator for each row, runs the row's setup, empties the engine's call log, reads once and
 * compares. The remaining tests cover reads handed to the steps engine, the conversion of engine
 * values by kind and parameter name, the last device kept in a file, and the two reads that go
 * through a slot's model definition. Engine answers live in the fixture's engine and outlast a
 * row, while the integrator and the cloud client do not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ReadingIntegrator.h"
#include "ZqVariant.h"

namespace {

using Calls = std::vector<std::string>;

// What a row needs besides the reading engine: no engine at all, no cloud client, or an engine
// without a device library.
enum class World { Full, NoEngine, NoCloud, NoDeviceLib };

// One read with its expected outcome. Value is the getter's return type, so a table holds rows for
// one getter only.
template <typename Value>
struct Row {
    const char* name;
    World world;
    const char* group;
    const char* param;
    // Run after the row's integrator is built, because building replaces the integrator and the
    // cloud client; the lambdas look both up when they run, not when the table is written. Null
    // when the row needs no preparation.
    std::function<void()> setup;
    Value value;
    // kKept here means that the read must leave the caller's status as it was.
    int32_t status;
    // The engine's calls made by the read.
    Calls calls;
};

class ScalarReadTest : public ReadingIntegratorTest {
protected:
    // Builds the integrator a row asks for. Each case goes through make, so state held by an
    // earlier row's integrator or cloud client is gone.
    void enter(World world) {
        switch (world) {
            case World::Full:
                make();
                break;
            // Nothing is integrated, started or connected, so the integrator has not been given
            // its engine.
            case World::NoEngine:
                make(false);
                break;
            case World::NoCloud:
                make(true, false);
                break;
            // Integrates without starting or connecting. The transport row relies on this and
            // expects 0 instead of the 5 in the fixture's device info.
            case World::NoDeviceLib:
                make(false);
                integrator->integrate("/res", "", "1.0");
                break;
        }
    }

    // Runs the rows in order against one shared engine. An answer set by an earlier row is still
    // there for later ones, so a row that expects the engine to know nothing needs a key that no
    // row before it has answered, and a row that reuses a key must set its own answer.
    template <typename Value, typename Read>
    void check(const std::vector<Row<Value>>& rows, Read read) {
        for (const Row<Value>& row : rows) {
            SCOPED_TRACE(row.name);
            enter(row.world);
            if (row.setup) {
                row.setup();
            }
            // Building the integrator and running the setup can reach the engine too; their calls
            // are dropped here so that the comparison below sees those of the read alone.
            takeEngineCalls();
            int32_t status = kKept;
            // The comparison is exact for floats as well, so float rows should use values that
            // binary holds exactly, such as 120.5 or 0.75.
            EXPECT_EQ(read(row.group, row.param, status), row.value);
            EXPECT_EQ(status, row.status);
            EXPECT_EQ(takeEngineCalls(), row.calls);
        }
    }
    // Keeps the setup lambdas in the tables short. The key is the operation and its arguments
    // parted by spaces, without the null device of a group read.
    void answer(const std::string& key, int32_t result, const ZqVariant& value = ZqVariant()) {
        engine.answer(key, result, value);
    }
};

// The group "stepsSystemState" decides the route before anything else. Without a steps engine the
// reads give false, -1 and -1.0 with status 7, which differs from the 10 of a missing engine or
// cloud client.
TEST_F(ScalarReadTest, everyStepsReadGoesToTheStepsEngineAndWithoutOneFails) {
    make();
    int32_t status = kKept;
    EXPECT_FALSE(integrator->getBoolValue("stepsSystemState", "k", status));
    EXPECT_EQ(status, 7);
    status = kKept;
    EXPECT_EQ(integrator->getIntegerValue("stepsSystemState", "k", status), -1);
    EXPECT_EQ(status, 7);
    status = kKept;
    EXPECT_EQ(integrator->getFloatValue("stepsSystemState", "k", status), -1.0F);
    EXPECT_EQ(status, 7);

    // Without an engine as well: the steps engine alone answers these.
    make(false);
    // Has to follow make: the steps engine is put into the current integrator, and make would
    // replace that one.
    auto steps = addStepsEngine();
    steps->scriptValue("getBoolValue", ZqVariant(true));
    steps->scriptValue("getIntegerValue", ZqVariant(int32_t{12}));
    steps->scriptFloat("getFloatValue", 0.25F);
    for (const char* operation : {"getBoolValue", "getIntegerValue", "getFloatValue"}) {
        // 3 is a status the integrator gives in none of the other reads here, so seeing it proves
        // that the steps engine's own status is passed through.
        steps->script(operation, 3);
    }
    status = kKept;
    // The parameter names below also exist in the group "systemState", where the integrator
    // answers them by other routes. Here they must reach the steps engine unchanged.
    EXPECT_TRUE(
        integrator->getBoolValue("stepsSystemState", "engineInterfaceConnectedToDevice", status));
    EXPECT_EQ(status, 3);
    status = kKept;
    EXPECT_EQ(integrator->getIntegerValue("stepsSystemState", "currentDeviceID", status), 12);
    EXPECT_EQ(status, 3);
    status = kKept;
    EXPECT_EQ(integrator->getFloatValue("stepsSystemState", "x", status), 0.25F);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(steps->calls(),
              (Calls{"getBoolValue(stepsSystemState, engineInterfaceConnectedToDevice)",
                     "getIntegerValue(stepsSystemState, currentDeviceID)",
                     "getFloatValue(stepsSystemState, x)"}));
}

// clang-format off
TEST_F(ScalarReadTest, booleanReadsRouteByTheirNames) {
    // Some reads are routed by group and some by parameter. "dIModeActive" goes to a system
    // parameter although its group is QorGroupGate, while "@enabled" in the same group is passed
    // on under its own name. An engine result other than 0, such as -1101 or -3, gives false with
    // status 10 even if a value came with it. A value of the wrong kind, such as the text "true",
    // gives false with status 0. The cloud and tuner reads that succeed leave the status alone.
    const std::vector<Row<bool>> rows = {
        {"no engine", World::NoEngine, "logicalDisable", "x", nullptr, false, 10, {}},
        {"logically disabled", World::Full, "logicalDisable", "x", nullptr, false, 0, {}},
        {"download status", World::Full, "cloudSearchPresetDownloadStatus", "p7",
         [&] { cloud->script("getCloudSearchPresetDownloadStatus", 1); }, true, kKept, {}},
        {"download status without client", World::NoCloud, "cloudSearchPresetDownloadStatus",
         "p7", nullptr, false, 10, {}},
        {"offline presets", World::Full, "cloud", "offlineUserCloudPresetsAvailable",
         [&] { cloud->script("offlineUserCloudPresetsAvailable", 1); }, true, kKept, {}},
        {"offline presets without client", World::NoCloud, "cloud",
         "offlineUserCloudPresetsAvailable", nullptr, false, 10, {}},
        {"dirty state", World::Full, "systemState", "currentPresetDirtyState",
         [&] { engine.script("GetDirtyState", 1); }, true, 0, {"GetDirtyState()"}},
        {"connected", World::Full, "systemState", "engineInterfaceConnectedToDevice",
         [&] { engine.script("IsConnected", 1); }, true, 0, {"IsConnected()"}},
        {"preset property", World::Full, "meta", "currentPresetRating",
         [&] { answer("GetPresetProperty rating", 0, int32_t{1}); }, true, 0,
         {"GetPresetProperty(rating, out)"}},
        {"preset property refused", World::Full, "meta", "currentPresetRating",
         [&] { answer("GetPresetProperty rating", -1101, int32_t{1}); }, false, 10,
         {"GetPresetProperty(rating, out)"}},
        {"system-state parameter", World::Full, "QorGroupGate", "dIModeActive",
         [&] { answer("GetParamValue QorSystemParamGuitarDIMode", 0, true); }, true, 0,
         {"GetParamValue(QorSystemParamGuitarDIMode, out)"}},
        {"tuner", World::Full, "systemState", "tunerModeActiveState",
         [&] { integrator->handleTunerChange(true); }, true, kKept, {}},
        {"group parameter", World::Full, "QorGroupGate", "@enabled",
         [&] { answer("GetGroupParamValue QorGroupGate @enabled", 0, uint8_t{1}); }, true, 0,
         {"GetGroupParamValue(null, QorGroupGate, @enabled, out)"}},
        {"system state is the engine's global group", World::Full, "systemState", "tempo",
         [&] { answer("GetGroupParamValue global QorPresetParamTempo", 0, int32_t{120}); },
         true, 0, {"GetGroupParamValue(null, global, QorPresetParamTempo, out)"}},
        {"a string is no boolean", World::Full, "QorGroupGate", "@enabled",
         [&] { answer("GetGroupParamValue QorGroupGate @enabled", 0, "true"); }, false, 0,
         {"GetGroupParamValue(null, QorGroupGate, @enabled, out)"}},
        {"unknown to the engine", World::Full, "nowhere", "nothing", nullptr, false, 10,
         {"GetGroupParamValue(null, nowhere, nothing, out)"}},
    };
    // The lambda uses the fixture's integrator at the time of the call, which is the one enter has
    // just built for the row.
    check(rows, [&](const char* group, const char* param, int32_t& status) {
        return integrator->getBoolValue(group, param, status);
    });
}

TEST_F(ScalarReadTest, integerReadsRouteByTheirNames) {
    // A failed read gives -1 with status 10, but a missing engine gives 0 with status 10. The
    // wireless channel is counted from 1 in the engine and from 0 here, so 1 reads as 0 and an
    // engine value of 0 reads as -1. Cabinet tuning comes out as 0 or 1, so 7 reads as 1. The
    // integer reads of system parameters ask IsConnected first, and the order of the two calls is
    // part of what is checked. The device ID, transport and flash firmware version come from the
    // device info set up by the fixture.
    const std::vector<Row<int32_t>> rows = {
        {"no engine", World::NoEngine, "systemState", "currentDevicePresetCount", nullptr, 0, 10,
         {}},
        {"target bank", World::Full, "devicePresetSaveTarget", "targetDevicePresetBank",
         [&] { integrator->utils()->setTargetPresetBank(3); }, 3, 0, {}},
        {"target index", World::Full, "devicePresetSaveTarget", "targetDevicePresetIndex",
         [&] { integrator->utils()->setTargetPresetIndex(4); }, 4, 0, {}},
        {"other save target", World::Full, "devicePresetSaveTarget", "currentDeviceID", nullptr,
         -1, 10, {}},
        {"community rating", World::Full, "cloudSearchPresetCommunityRating", "p7",
         [&] { cloud->script("getCloudSearchPresetCommunityRating", 4); }, 4, 0, {}},
        {"community rating without client", World::NoCloud, "cloudSearchPresetCommunityRating",
         "p7", nullptr, -1, 10, {}},
        {"user rating", World::Full, "cloudSearchPresetUserRating", "p7",
         [&] { cloud->script("getCloudSearchPresetUserRating", 2); }, 2, 0, {}},
        {"user rating without client", World::NoCloud, "cloudSearchPresetUserRating", "p7",
         nullptr, -1, 10, {}},
        {"login state", World::Full, "cloud", "loginStatus",
         [&] { cloud->script("loginState", 2); }, 2, 0, {}},
        {"login state without client", World::NoCloud, "cloud", "loginStatus", nullptr, -1, 10,
         {}},
        {"firmware image", World::Full, "cloud", "currentDevice_FirmwareImageIndex",
         [&] { cloud->script("selectedFirmwareImageIndex", 1); }, 1, 0, {}},
        {"firmware image without client", World::NoCloud, "cloud",
         "currentDevice_FirmwareImageIndex", nullptr, -1, 10, {}},
        {"preset source", World::Full, "systemState", "currentPresetData_sourceKey",
         [&] { integrator->setPresetSource(2); }, 2, 0, {}},
        {"update state", World::Full, "systemState", "firmwareUpdateState",
         [&] { integrator->setFirmwareUpdateState(2); }, 2, 0, {}},
        {"flash firmware version", World::Full, "systemState",
         "currentDeviceFlashFirmwareVersion", nullptr, 0x01030100, kKept, {}},
        {"device preset index", World::Full, "systemState", "currentDevicePresetIndex",
         [&] { integrator->setCurrentDevicePresetIndex(3); }, 3, 0, {}},
        {"device", World::Full, "systemState", "currentDeviceID", nullptr, 0x240002, 0, {}},
        {"preset colour", World::Full, "systemState", "currentPresetColorIndex", nullptr, -1,
         kKept, {}},
        {"second preset colour", World::Full, "systemState", "currentPresetColorIndex_2",
         nullptr, -1, kKept, {}},
        {"transport", World::Full, "systemState", "deviceConnectionTransportType", nullptr, 5, 0,
         {}},
        {"transport without device library", World::NoDeviceLib, "systemState",
         "deviceConnectionTransportType", nullptr, 0, 0, {}},
        {"preset count", World::Full, "systemState", "currentDevicePresetCount", nullptr, 5, 0,
         {}},
        {"preset property", World::Full, "meta", "currentPresetRating",
         [&] { answer("GetPresetProperty rating", 0, "4"); }, 4, 0,
         {"GetPresetProperty(rating, out)"}},
        {"channel from 1", World::Full, "systemState", "wirelessChannel",
         [&] { answer("GetParamValue QorSystemParamWirelessChannel", 0, uint8_t{1}); }, 0, 0,
         {"IsConnected()", "GetParamValue(QorSystemParamWirelessChannel, out)"}},
        {"channel 0 is not clamped", World::Full, "systemState", "wirelessChannel",
         [&] { answer("GetParamValue QorSystemParamWirelessChannel", 0, uint8_t{0}); }, -1, 0,
         {"IsConnected()", "GetParamValue(QorSystemParamWirelessChannel, out)"}},
        {"cabinet tuning", World::Full, "systemState", "cabinetTuning",
         [&] { answer("GetParamValue QorSystemParamCabinetTuning", 0, int32_t{7}); }, 1, 0,
         {"IsConnected()", "GetParamValue(QorSystemParamCabinetTuning, out)"}},
        {"system-state parameter refused", World::Full, "systemState", "deviceBatteryLevel",
         [&] { answer("GetParamValue QorSystemParamDeviceBatteryLevel", -3); }, -1, 10,
         {"IsConnected()", "GetParamValue(QorSystemParamDeviceBatteryLevel, out)"}},
        {"latest firmware", World::Full, "cloud",
         "currentDevice_LatestAvailableFlashFirmwareVersion",
         [&] { cloud->script("getLatestFlashFirmwareVersion", 0x01040000); }, 0x01040000, kKept,
         {}},
        {"latest firmware without client", World::NoCloud, "cloud",
         "currentDevice_LatestAvailableFlashFirmwareVersion", nullptr, -1, 10, {}},
        {"group parameter", World::Full, "QorGroupGate", "threshold",
         [&] { answer("GetGroupParamValue QorGroupGate threshold", 0, int64_t{-30}); }, -30, 0,
         {"GetGroupParamValue(null, QorGroupGate, threshold, out)"}},
        {"not supported is still 10", World::Full, "QorGroupGate", "threshold",
         [&] { answer("GetGroupParamValue QorGroupGate threshold", -3, int32_t{5}); }, -1, 10,
         {"GetGroupParamValue(null, QorGroupGate, threshold, out)"}},
    };
    check(rows, [&](const char* group, const char* param, int32_t& status) {
        return integrator->getIntegerValue(group, param, status);
    });
    // The ratings and the latest firmware asked for the preset and the device the read named.
    make();
    int32_t status = 0;
    integrator->getIntegerValue("cloudSearchPresetUserRating", "p9", status);
    integrator->getIntegerValue("cloud", "currentDevice_LatestAvailableFlashFirmwareVersion",
                                status);
    // 2359298 is 0x240002, the connected device. The client is the one created by the make above,
    // so calls from the table's rows are not in its list.
    EXPECT_EQ(cloud->calls(), (Calls{"getCloudSearchPresetUserRating(p9)",
                                     "getLatestFlashFirmwareVersion(2359298)"}));
}

TEST_F(ScalarReadTest, floatReadsRouteByTheirNames) {
    // A refused read gives -1.0 and a missing engine 0.0, both with status 10. "tempo" under
    // "meta" is read as a preset property, whereas the boolean table reads it under "systemState"
    // as a parameter of the global group.
    const std::vector<Row<float>> rows = {
        {"no engine", World::NoEngine, "QorGroupGate", "threshold", nullptr, 0.0F, 10, {}},
        {"preset property", World::Full, "meta", "tempo",
         [&] { answer("GetPresetProperty QorPresetParamTempo", 0, 120.5F); }, 120.5F, 0,
         {"GetPresetProperty(QorPresetParamTempo, out)"}},
        {"system-state parameter", World::Full, "systemState", "deviceGuitarInputGain",
         [&] { answer("GetParamValue QorSystemParamGuitarInputGain", 0, 0.75F); }, 0.75F, 0,
         {"GetParamValue(QorSystemParamGuitarInputGain, out)"}},
        {"group parameter", World::Full, "QorGroupGate", "threshold",
         [&] { answer("GetGroupParamValue QorGroupGate threshold", 0, -20.0F); }, -20.0F, 0,
         {"GetGroupParamValue(null, QorGroupGate, threshold, out)"}},
        {"an integer reads as its number", World::Full, "QorGroupGate", "threshold",
         [&] { answer("GetGroupParamValue QorGroupGate threshold", 0, int32_t{3}); }, 3.0F, 0,
         {"GetGroupParamValue(null, QorGroupGate, threshold, out)"}},
        {"refused", World::Full, "QorGroupGate", "threshold",
         [&] { answer("GetGroupParamValue QorGroupGate threshold", -1, 2.0F); }, -1.0F, 10,
         {"GetGroupParamValue(null, QorGroupGate, threshold, out)"}},
    };
    check(rows, [&](const char* group, const char* param, int32_t& status) {
        return integrator->getFloatValue(group, param, status);
    });
}
// clang-format on

TEST_F(ScalarReadTest, engineValuesConvertByKindAndParameter) {
    ZqVariant list(kVarArray);
    list.array()->append(ZqVariant(int32_t{1}));
    ZqVariant dictionary(kVarDictionary);
    dictionary["a"] = int32_t{1};
    // The last two columns are integer conversions that depend on the parameter. mode is the plain
    // integer less one, so uint8 200 gives 199 and null gives -1. cabinet is not derived from the
    // plain integer: 1.5F and the text "true" convert to 0 there and still give 1, while integer
    // zero, null, arrays and dictionaries give 0. Numbers that do not fit a signed 32-bit integer,
    // such as 2^31, convert to 0 instead of wrapping. The text "12" becomes 12 as an integer but
    // 0.0 as a float.
    const struct {
        const char* name;
        ZqVariant value;
        bool toBool;
        float toFloat;
        int32_t toInteger;
        int32_t mode;
        int32_t cabinet;
    } rows[] = {
        {"int8", ZqVariant(int8_t{-3}), true, -3.0F, -3, -4, 1},
        {"uint8", ZqVariant(uint8_t{200}), true, 200.0F, 200, 199, 1},
        {"int32 zero", ZqVariant(int32_t{0}), false, 0.0F, 0, -1, 0},
        {"uint32 of 2^31", ZqVariant(uint32_t{0x80000000}), true, 2147483648.0F, 0, -1, 1},
        {"int64 beyond 32 bits", ZqVariant(int64_t{5000000000}), true, 5000000000.0F, 0, -1, 1},
        {"uint64", ZqVariant(uint64_t{9}), true, 9.0F, 9, 8, 1},
        {"float", ZqVariant(1.5F), false, 1.5F, 0, -1, 1},
        {"bool", ZqVariant(true), true, 0.0F, 1, 0, 1},
        {"string true", ZqVariant("true"), false, 0.0F, 0, -1, 1},
        {"string number", ZqVariant("12"), false, 0.0F, 12, 11, 1},
        {"null", ZqVariant(), false, 0.0F, 0, -1, 0},
        {"array", list, false, 0.0F, 0, -1, 0},
        {"dictionary", dictionary, false, 0.0F, 0, -1, 0},
    };
    // Constructed from a null pointer, so the results below can depend only on the value and the
    // two names.
    const DeviceSpecificEngineIntegratorUtils utils(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // "g" and "p" match no parameter with a conversion of its own, so these three calls show
        // the plain conversions.
        EXPECT_EQ(utils.engineValueToBool(row.value, "g", "p"), row.toBool);
        EXPECT_EQ(utils.engineValueToFloat(row.value, "g", "p"), row.toFloat);
        EXPECT_EQ(utils.engineValueToInteger(row.value, "g", "p"), row.toInteger);
        for (const char* mode : {"deviceGlobalEQMode", "wirelessMode", "wirelessChannel"}) {
            EXPECT_EQ(utils.engineValueToInteger(row.value, "systemState", mode), row.mode);
        }
        EXPECT_EQ(utils.engineValueToInteger(row.value, "systemState", "cabinetTuning"),
                  row.cabinet);
    }
}

// One integrator serves all the rows while the file changes beneath it, so a value remembered from
// an earlier read would fail the next row.
TEST_F(ScalarReadTest, lastConnectedDeviceIsReadFromTheConnectionFileEachTime) {
    make();
    const std::filesystem::path file(integrator->utils()->deviceConnectionFilePath().text());
    // An output stream creates a file but not its directories. Directories that already exist are
    // no error.
    std::filesystem::create_directories(file.parent_path());
    // With no file, or one that is not JSON, the read gives 2359298, the connected device. A
    // readable file without a usable number gives 0 instead, and so do -5 and 4294967296, which
    // lie outside the unsigned 32-bit range. Numbers from 2^31 up keep their bits and turn
    // negative: 4294967295 becomes -1, and 3000000000 becomes 3000000000 - 4294967296 =
    // -1294967296.
    const struct {
        const char* name;
        const char* content;  // null: no file
        int32_t value;
    } rows[] = {
        {"no file", nullptr, 2359298},
        {"a device", R"({"lastDeviceID": 2359296})", 2359296},
        {"no device in it", "{}", 0},
        {"not JSON", "lastDeviceID=2359296", 2359298},
        // As the engine reads it: an unsigned 32-bit number, handed out as its 32 bits.
        {"the largest device", R"({"lastDeviceID": 4294967295})", -1},
        {"past 31 bits", R"({"lastDeviceID": 3000000000})", static_cast<int32_t>(3000000000u)},
        {"past 31 bits as text", R"({"lastDeviceID": "2147483648"})", INT32_MIN},
        {"negative", R"({"lastDeviceID": -5})", 0},
        {"past 32 bits", R"({"lastDeviceID": 4294967296})", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a file, which is all the "no file" row needs; removing a file
        // that does not exist is no error.
        std::filesystem::remove(file);
        if (row.content != nullptr) {
            // The temporary stream is closed at the end of this statement, so the content is in
            // the file before the read opens it.
            std::ofstream(file) << row.content;
        }
        int32_t status = kKept;
        EXPECT_EQ(integrator->getIntegerValue("systemState", "lastConnectedDeviceID", status),
                  row.value);
        EXPECT_EQ(status, 0);
    }
    // Keeps the last row's file from being found by a later test that uses the same path.
    std::filesystem::remove(file);
}

TEST_F(ScalarReadTest, slotModelReadsAskTheSlotsModelDefinition) {
    ZqVariant definition(kVarDictionary);
    definition["category"] = int32_t{3};
    definition["name"] = "Plate Reverb";
    // Has no category and a name of the wrong kind, to tell a definition with unusable entries
    // from one that could not be read: the category is then 0, not -1.
    ZqVariant bare(kVarDictionary);
    bare["name"] = int32_t{5};
    // The two results are those of reading the slot's model and then that model's definition. If
    // the first fails, the second call must not be made. The failing rows still supply model 17
    // and a complete definition, so they also show that a value delivered with a failing result is
    // ignored.
    const struct {
        const char* name;
        int32_t modelResult;
        int32_t definitionResult;
        ZqVariant definition;
        int32_t category;
        const char* friendlyName;
        Calls calls;
    } rows[] = {
        {"both read",
         0,
         0,
         definition,
         3,
         "Plate Reverb",
         {"GetGroupParamValue(null, QorGroupFX4EffectReverb, @model, out)",
          "GetParamModel(17, out)"}},
        {"no model",
         -3,
         0,
         definition,
         -1,
         "",
         {"GetGroupParamValue(null, QorGroupFX4EffectReverb, @model, out)"}},
        {"no definition",
         0,
         -1101,
         definition,
         -1,
         "",
         {"GetGroupParamValue(null, QorGroupFX4EffectReverb, @model, out)",
          "GetParamModel(17, out)"}},
        {"no category, a name that is no text",
         0,
         0,
         bare,
         0,
         "",
         {"GetGroupParamValue(null, QorGroupFX4EffectReverb, @model, out)",
          "GetParamModel(17, out)"}},
    };
    make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the answers of the row before, as both keys are the same in every row. The 17
        // given here is the model that GetParamModel is then asked for.
        engine.answer("GetGroupParamValue QorGroupFX4EffectReverb @model", row.modelResult,
                      int32_t{17});
        engine.answer("GetParamModel 17", row.definitionResult, row.definition);
        takeEngineCalls();
        int32_t status = kKept;
        EXPECT_EQ(integrator->getIntegerValue("QorGroupFX4EffectReverb",
                                              "graphSlot_AssetCategoryIndex", status),
                  row.category);
        // The status stays untouched on failure too, so a caller can recognise a failed read only
        // by the -1 or, for the name, the empty text.
        EXPECT_EQ(status, kKept);
        EXPECT_EQ(takeEngineCalls(), row.calls);
        const ZqString name = integrator->getStringValue("QorGroupFX4EffectReverb",
                                                         "graphSlotAsset_FriendlyName", status);
        EXPECT_EQ(std::string(name.text()), row.friendlyName);
        EXPECT_EQ(status, kKept);
        // The same calls are expected a second time: the name read asks the engine again and takes
        // nothing from the category read before it.
        EXPECT_EQ(takeEngineCalls(), row.calls);
    }
}

}  // namespace
