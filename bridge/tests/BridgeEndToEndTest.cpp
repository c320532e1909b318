#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "EditorLibrarian.h"
#include "IZqDeviceLib.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "SimulatedBridge.h"
#include "ZqArray.h"
#include "ZqTime.h"
#include "ZqVariant.h"

// The bridge over the real engine and device library against the simulated vezurozer, as the
// screens see it through the registry: start, connect, reads, knob changes both ways, unplug
// and replug, and the quit.

namespace {

using Frame = QorSimulator::Frame;
using DeviceValue = QorSimulator::DeviceValue;
constexpr uint32_t kDeviceId = 0x240002;
constexpr unsigned kEditor = QorSimulator::kEditorChannel;
constexpr unsigned kLibrarian = QorSimulator::kLibrarianChannel;
// Command numbers of the frames the host sends.
constexpr uint32_t kSetParamCommand = 10;
constexpr uint32_t kSetSystemSettingCommand = 14;
constexpr uint32_t kGetObjectNameCommand = 6;
constexpr uint32_t kReadObjectCommand = 12;
// The connection and list signals, in the order the screens rely on.
const std::vector<std::string> kConnectSignals = {
    "syncingDevicePresets", "deviceSyncCompleted", "deviceConnectionStateText",
    "engineInterfaceConnectedToDevice", "currentPresetDirtyState"};
const std::vector<std::string> kDetectionSignals = {"deviceConnectionStateText",
                                                    "deviceSyncStarted", "activeDeviceAvailable"};

uint32_t word(const std::vector<uint8_t>& payload, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < payload.size(); ++i) {
        value |= uint32_t{payload[offset + i]} << (8 * i);
    }
    return value;
}

std::string officialName() {
    IZqDeviceLib* lib = GetZqDeviceLib();
    if (lib == nullptr) {
        return {};
    }
    ZqArray<unsigned int> ids(8, 8);
    lib->GetDeviceIDs(ids);
    if (ids.count() == 0) {
        return {};
    }
    ZqVariant info;
    lib->GetDeviceInfo(ids[0], info);
    return ZqString(info.get("DeviceOfficialName"), false).text();
}

std::vector<std::string> connectSequence(const std::string& name) {
    return {"syncingDevicePresets=\"\"", "deviceSyncCompleted=\"\"",
            "deviceConnectionStateText=\"Connected to " + name + "\"",
            "engineInterfaceConnectedToDevice=true", "currentPresetDirtyState=false"};
}

class BridgeEndToEnd : public ::testing::Test {
protected:
    // Starts the bridge and waits for the harness's connect to complete; the position in the
    // screen log where the connect's signals end.
    size_t connect() {
        EXPECT_TRUE(rig.startConnected()) << rig.screens().describe();
        EXPECT_TRUE(rig.waitForConnectCommands(1));
        return rig.screens().size();
    }
    std::optional<ParamValue> read(const std::string& group, const std::string& param,
                                   const ParamValue& kind) {
        return rig.registry()->getParamValue(group, param, kind);
    }
    std::vector<Frame> sent(unsigned channel) {
        return rig.sim().frames(channel, Frame::Direction::FromHost);
    }

    SimulatedBridge rig;
};

TEST_F(BridgeEndToEnd, creationUpdatesTheWaitingScreensThenReportsTheDeviceOnTheCreatingThread) {
    std::vector<std::optional<ParamValue>> beforeEngine;
    rig.screens().setUpdateReader([&] {
        beforeEngine = {read("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{}),
                        read("systemState", "currentPresetDirtyState", BoolParamValue{}),
                        read("systemState", "currentDeviceIndex", IntegerParamValue{}),
                        read("systemState", "deviceConnectionStateText", StringParamValue{})};
    });
    rig.setHarnessEnabled(false);
    rig.start();

    const std::vector<ScreenEntry> seen = rig.screens().entries();
    ASSERT_GE(seen.size(), 5u) << rig.screens().describe();
    EXPECT_EQ(seen[0].text(), "update");
    EXPECT_EQ(seen[1].text(), "didUpdate");
    EXPECT_EQ(beforeEngine, (std::vector<std::optional<ParamValue>>{
                                BoolParamValue{false}, BoolParamValue{false},
                                IntegerParamValue{0}, StringParamValue{""}}));
    EXPECT_EQ(rig.screens().sequence(kDetectionSignals),
              (std::vector<std::string>{"deviceConnectionStateText=\"Connecting to device...\"",
                                        "deviceSyncStarted=" + std::to_string(kDeviceId),
                                        "activeDeviceAvailable=" + std::to_string(kDeviceId)}))
        << rig.screens().describe();
    for (const ScreenEntry& entry : seen) {
        EXPECT_EQ(entry.thread, std::this_thread::get_id()) << entry.text();
    }
    EXPECT_EQ(rig.screens().sequence({"deviceSyncCompleted", "engineInterfaceConnectedToDevice"}),
              std::vector<std::string>{})
        << "nothing connects before the screens ask";
}

TEST_F(BridgeEndToEnd, theConnectCommandGivesTheListThenTheConnectionSignalsInOrder) {
    rig.start();
    ASSERT_TRUE(rig.waitForConnectCommands(1));
    EXPECT_EQ(rig.connectStatuses(), std::vector<int64_t>{0});
    const std::optional<size_t> detected =
        rig.screens().waitFor("systemState", "activeDeviceAvailable");
    ASSERT_TRUE(detected);
    ASSERT_TRUE(rig.screens().waitFor("systemState", "currentPresetDirtyState", std::nullopt,
                                      *detected))
        << rig.screens().describe();
    EXPECT_EQ(rig.screens().sequence(kConnectSignals, *detected), connectSequence(officialName()))
        << rig.screens().describe(*detected);
    EXPECT_FALSE(officialName().empty());

    // The engine's attach pull reads the edited object, then the list sync names slots 0 to 4.
    std::vector<uint32_t> names;
    bool pulled = false;
    for (const Frame& frame : sent(kLibrarian)) {
        pulled = pulled || frame.type == kReadObjectCommand;
        if (pulled && frame.type == kGetObjectNameCommand) {
            names.push_back(word(frame.payload, 0));
        }
    }
    EXPECT_EQ(names, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(BridgeEndToEnd, aScreenReadsTheConnectedDeviceAfterTheSync) {
    rig.sim().setFirmwareVersionText("1.3.1.0.j");
    connect();
    std::vector<std::string> expected = SimulatedBridge::slotNames();
    const auto presets = read("systemState", "devicePresetData", DictionaryParamValue{});
    ASSERT_TRUE(presets);
    const PlatformValue::Dictionary& data = std::get<DictionaryParamValue>(*presets).value;
    EXPECT_EQ(data.count("devicePresetData_colorIndicesKey"), 0u);
    std::vector<std::string> listed;
    if (const PlatformValue::Array* list =
            data.count("devicePresetData_namesListKey") != 0
                ? data.at("devicePresetData_namesListKey").arrayValue()
                : nullptr) {
        for (const PlatformValue& item : *list) {
            listed.push_back(item.stringValue().value_or("?"));
        }
    }
    EXPECT_EQ(listed, expected) << rig.screens().describe();

    const auto current = read("systemState", "currentPresetData", DictionaryParamValue{});
    ASSERT_TRUE(current);
    EXPECT_EQ(std::get<DictionaryParamValue>(*current).value.at("currentPresetData_sourceKey"),
              PlatformValue::integer(0));

    const struct {
        const char* param;
        ParamValue kind;
        ParamValue expected;
    } reads[] = {
        {"currentDevicePresetIndex", IntegerParamValue{},
         IntegerParamValue{int32_t{SimulatedBridge::kCurrentSlot}}},
        {"engineInterfaceConnectedToDevice", BoolParamValue{}, BoolParamValue{true}},
        {"currentDeviceFlashFirmwareVersionString", StringParamValue{},
         StringParamValue{"1.31.0j"}},
        {"lastConnectedDeviceID", IntegerParamValue{}, IntegerParamValue{2359298}},
    };
    for (const auto& row : reads) {
        EXPECT_EQ(read("systemState", row.param, row.kind), std::optional<ParamValue>(row.expected))
            << row.param;
    }
    // The last read comes from the file the engine wrote into the folder the bridge made.
    EXPECT_TRUE(std::filesystem::exists(rig.supportFolder() + "/deviceConnection.json"));
}

}  // namespace
