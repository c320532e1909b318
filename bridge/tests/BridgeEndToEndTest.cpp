#include <gtest/gtest.h>

#include <atomic>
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
#include "VirtualMidiService.h"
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

// Waits, for a bounded time under the process-wide time scale, until the condition holds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the entries hold the expected texts in this order (others may come between).
bool inOrder(const std::vector<ScreenEntry>& entries, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const ScreenEntry& entry : entries) {
        if (next < expected.size() && entry.text() == expected[next]) {
            ++next;
        }
    }
    return next == expected.size();
}

size_t countOf(const std::vector<ScreenEntry>& entries, const std::string& text) {
    size_t count = 0;
    for (const ScreenEntry& entry : entries) {
        count += entry.text() == text ? 1 : 0;
    }
    return count;
}

std::vector<std::string> connectSequence(const std::string& name) {
    return {"syncingDevicePresets=\"\"", "deviceSyncCompleted=\"\"",
            "deviceConnectionStateText=\"Connected to " + name + "\"",
            "engineInterfaceConnectedToDevice=true", "currentPresetDirtyState=false"};
}

// The names of the preset list as a screen reads it ("devicePresetData", which holds no names
// while the list is empty); none when the read answers nothing.
std::optional<std::vector<std::string>> presetNames(ParamValueServer& registry) {
    const auto presets =
        registry.getParamValue("systemState", "devicePresetData", DictionaryParamValue{});
    if (!presets) {
        return std::nullopt;
    }
    const PlatformValue::Dictionary& data = std::get<DictionaryParamValue>(*presets).value;
    const auto names = data.find("devicePresetData_namesListKey");
    std::vector<std::string> listed;
    if (names == data.end() || names->second.arrayValue() == nullptr) {
        return listed;
    }
    for (const PlatformValue& item : *names->second.arrayValue()) {
        listed.push_back(item.stringValue().value_or("?"));
    }
    return listed;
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

TEST_F(BridgeEndToEnd, creationUpdatesTheWaitingScreensAndLeavesTheDeviceToTheDetectionThread) {
    std::vector<std::optional<ParamValue>> beforeEngine;
    rig.screens().setUpdateReader([&] {
        beforeEngine = {read("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{}),
                        read("systemState", "currentPresetDirtyState", BoolParamValue{}),
                        read("systemState", "currentDeviceIndex", IntegerParamValue{}),
                        read("systemState", "deviceConnectionStateText", StringParamValue{})};
    });
    rig.setHarnessEnabled(false);
    // The vezurozer's first request stays in flight until the test lets it go: were the device
    // identified on the creating thread (the screens' main thread), start() could not return
    // before it.
    const MIDIEndpointRef toDevice = rig.sim().destination();
    rig.service().setSysexCompletion(toDevice, VirtualMidiService::SysexCompletion::Never);
    rig.start();

    const std::vector<ScreenEntry> seen = rig.screens().entries();
    ASSERT_GE(seen.size(), 2u) << rig.screens().describe();
    EXPECT_EQ(seen[0].text(), "update");
    EXPECT_EQ(seen[1].text(), "didUpdate");
    EXPECT_EQ(countOf(seen, "update"), 1u);
    EXPECT_EQ(countOf(seen, "didUpdate"), 1u);
    EXPECT_EQ(beforeEngine, (std::vector<std::optional<ParamValue>>{
                                BoolParamValue{false}, BoolParamValue{false},
                                IntegerParamValue{0}, StringParamValue{""}}));
    for (const ScreenEntry& entry : seen) {
        EXPECT_EQ(entry.thread, std::this_thread::get_id()) << entry.text();
    }

    // The identity request reaches the device while start() has long returned.
    bool requested = false;
    for (int i = 0; i < 1000 && !requested; ++i) {
        requested = !rig.service().sentTo(toDevice).empty();
        if (!requested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(requested) << "the detection thread never asked the device";
    // Until then the screens hear what a start without a device gives them.
    const std::vector<std::string> noDevice = {
        "deviceConnectionStateText=\"No Device Connection\""};
    EXPECT_EQ(rig.screens().sequence(kDetectionSignals), noDevice)
        << "nothing of the device is announced before it is identified";
    rig.service().setSysexCompletion(toDevice, VirtualMidiService::SysexCompletion::Immediate);
    rig.service().completeHeldSysex(toDevice);

    ASSERT_TRUE(rig.screens().waitFor("systemState", "activeDeviceAvailable"))
        << rig.screens().describe();
    EXPECT_EQ(rig.screens().sequence(kDetectionSignals),
              (std::vector<std::string>{noDevice[0],
                                        "deviceConnectionStateText=\"Connecting to device...\"",
                                        "deviceSyncStarted=" + std::to_string(kDeviceId),
                                        "activeDeviceAvailable=" + std::to_string(kDeviceId)}))
        << rig.screens().describe();
    for (const ScreenEntry& entry : rig.screens().entries()) {
        if (entry.text().rfind("activeDeviceAvailable", 0) == 0) {
            EXPECT_NE(entry.thread, std::this_thread::get_id()) << "announced by detection";
        }
    }
    EXPECT_EQ(rig.screens().sequence({"deviceSyncCompleted", "engineInterfaceConnectedToDevice"}),
              std::vector<std::string>{"engineInterfaceConnectedToDevice=false"})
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
    const auto presets = read("systemState", "devicePresetData", DictionaryParamValue{});
    ASSERT_TRUE(presets);
    const PlatformValue::Dictionary& data = std::get<DictionaryParamValue>(*presets).value;
    EXPECT_EQ(data.count("devicePresetData_colorIndicesKey"), 0u);
    EXPECT_EQ(presetNames(*rig.registry()), SimulatedBridge::slotNames())
        << rig.screens().describe();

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

TEST_F(BridgeEndToEnd, knobWritesReachTheDeviceAndComeBackToTheScreens) {
    connect();
    const std::string knob = rig.knobParam();
    ASSERT_FALSE(knob.empty()) << "the amp model has no float parameter";
    const float knobValue = 7.5F;
    uint32_t knobBits = 0;
    std::memcpy(&knobBits, &knobValue, sizeof knobBits);
    const struct {
        const char* name;
        std::string group;
        std::string param;
        ParamValue value;
        // What the screens see afterwards, in order.
        std::vector<std::string> seen;
        std::function<bool()> onDevice;
        ParamValue readKind;
        ParamValue readBack;
    } rows[] = {
        {"amp knob", "QorGroupAmp", knob, FloatParamValue{knobValue},
         {knob + "=7.5", "currentPresetDirtyState=true"},
         [&] {
             const auto value = rig.sim().param(rig.ampBlock(), knob);
             return value && *value == DeviceValue::ofFloat(knobValue);
         },
         FloatParamValue{}, FloatParamValue{knobValue}},
        {"cabinet", "QorGroupCab", "speakerSimulatorAsset", StringParamValue{"Taloran2x12"},
         {"speakerSimulatorAsset=\"Taloran2x12\""},
         [&] {
             const auto value = rig.sim().param("GuitarProc", "SpkSimType");
             return value && *value == DeviceValue::ofInt(11);
         },
         StringParamValue{}, StringParamValue{"Taloran2x12"}},
        {"wireless channel", "systemState", "wirelessChannel", IntegerParamValue{0},
         {},
         [&] { return rig.sim().systemSetting(4) == DeviceValue::ofInt(1); },
         IntegerParamValue{}, IntegerParamValue{0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t from = rig.screens().size();
        EXPECT_EQ(rig.registry()->setParamValue(row.group, row.param, row.value), 0);
        EXPECT_TRUE(eventually(row.onDevice)) << "the device did not take the value";
        EXPECT_TRUE(eventually([&] { return inOrder(rig.screens().entries(from), row.seen); }))
            << rig.screens().describe(from);
        for (const ScreenEntry& entry : rig.screens().entries(from)) {
            EXPECT_FALSE(entry.onDevice) << entry.text();
        }
        EXPECT_EQ(read(row.group, row.param, row.readKind),
                  std::optional<ParamValue>(row.readBack));
    }
    // The knob went out as one parameter write carrying the value.
    bool written = false;
    for (const Frame& frame : sent(kEditor)) {
        written = written || (frame.type == kSetParamCommand &&
                              word(frame.payload, 0) == rig.sim().symbolIndex(rig.ampBlock()) &&
                              word(frame.payload, 4) == rig.sim().symbolIndex(knob) &&
                              word(frame.payload, 12) == knobBits);
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(rig.sim().systemSetting(4), DeviceValue::ofInt(1));
    bool settingWritten = false;
    for (const Frame& frame : sent(kEditor)) {
        settingWritten = settingWritten || (frame.type == kSetSystemSettingCommand &&
                                            word(frame.payload, 0) == 4 &&
                                            word(frame.payload, 8) == 1);
    }
    EXPECT_TRUE(settingWritten);
}

TEST_F(BridgeEndToEnd, aKnobTurnedOnTheDeviceReachesTheScreensAsTheDevicesChange) {
    connect();
    const size_t from = rig.screens().size();
    ASSERT_TRUE(rig.sim().turnKnobOnDevice(rig.ampBlock(), rig.knobParam(),
                                           DeviceValue::ofFloat(3.0F)));
    const auto turned =
        rig.screens().waitFor(rig.knobGroup(), rig.knobParam(), FloatParamValue{3.0F}, from);
    ASSERT_TRUE(turned) << rig.screens().describe(from);
    EXPECT_TRUE(rig.screens().entries(*turned).front().onDevice);
    EXPECT_TRUE(rig.screens().waitFor("systemState", "currentPresetDirtyState", std::nullopt,
                                      *turned))
        << rig.screens().describe(from);
}

TEST_F(BridgeEndToEnd, unplugDisconnectsOnceAndReplugConnectsTheSameEditBufferAgain) {
    connect();
    auto* engine = EditorLibrarian::shared();
    ASSERT_NE(engine, nullptr);
    EditBufferContext* const editBuffer = engine->activeEditBuffer();

    const size_t unplugged = rig.screens().size();
    rig.sim().unplug();
    ASSERT_TRUE(rig.screens().waitFor("systemState", "engineInterfaceConnectedToDevice",
                                      BoolParamValue{false}, unplugged))
        << rig.screens().describe(unplugged);
    EXPECT_EQ(presetNames(*rig.registry()), std::vector<std::string>{});
    // Between the unplug and here: one label, one disconnection, nothing after them.
    const std::vector<ScreenEntry> gone = rig.screens().entries(unplugged);
    EXPECT_EQ(countOf(gone, "deviceConnectionStateText=\"No Device Connection\""), 1u)
        << rig.screens().describe(unplugged);
    EXPECT_EQ(countOf(gone, "engineInterfaceConnectedToDevice=false"), 1u);
    EXPECT_EQ(gone.back().text(), "engineInterfaceConnectedToDevice=false")
        << rig.screens().describe(unplugged);
    EXPECT_EQ(rig.screens().sequence({"preUpdateDeviceDisconnectCompleted"}, unplugged),
              std::vector<std::string>{});

    // A knob write now goes to the engine alone and answers what the engine answers.
    rig.sim().clearFrames();
    const int64_t status =
        rig.registry()->setParamValue(rig.knobGroup(), rig.knobParam(), FloatParamValue{2.0F});
    const int32_t engineResult = engine->SetGroupParamValue(
        nullptr, ZqVariant(rig.knobGroup().c_str()), ZqVariant(rig.knobParam().c_str()),
        ZqVariant(2.0F));
    EXPECT_EQ(status == 0, engineResult >= 0) << status << " " << engineResult;

    const size_t replugged = rig.screens().size();
    rig.sim().plug();
    const auto connecting =
        rig.screens().waitFor("systemState", "deviceConnectionStateText",
                              StringParamValue{"Connecting to device..."}, replugged);
    ASSERT_TRUE(connecting) << rig.screens().describe(unplugged);

    // The detection thread reports the device again, and the harness connects it.
    const auto available = rig.screens().waitFor("systemState", "activeDeviceAvailable",
                                                 std::nullopt, *connecting);
    ASSERT_TRUE(available);
    const std::vector<ScreenEntry> detected = rig.screens().entries(*connecting);
    EXPECT_NE(detected.front().thread, std::this_thread::get_id());
    EXPECT_EQ(rig.screens().sequence(kDetectionSignals, *connecting),
              (std::vector<std::string>{"deviceConnectionStateText=\"Connecting to device...\"",
                                        "deviceSyncStarted=" + std::to_string(kDeviceId),
                                        "activeDeviceAvailable=" + std::to_string(kDeviceId)}));
    ASSERT_TRUE(rig.waitForConnectCommands(2));
    const auto synced =
        rig.screens().waitFor("systemState", "deviceSyncCompleted", std::nullopt, *connecting);
    ASSERT_TRUE(synced);
    ASSERT_TRUE(rig.screens().waitFor("systemState", "currentPresetDirtyState", std::nullopt,
                                      *synced));
    EXPECT_EQ(rig.screens().sequence(kConnectSignals, *available + 1),
              connectSequence(officialName()))
        << rig.screens().describe(*connecting);
    EXPECT_EQ(engine->activeEditBuffer(), editBuffer);
    EXPECT_EQ(rig.connectStatuses(), (std::vector<int64_t>{0, 0}));

    // The knob written while unplugged never reached the device, not even once it was back:
    // the connection pulls the device's preset.
    const float unpluggedValue = 2.0F;
    uint32_t unpluggedBits = 0;
    std::memcpy(&unpluggedBits, &unpluggedValue, sizeof unpluggedBits);
    for (const Frame& frame : sent(kEditor)) {
        EXPECT_FALSE(frame.type == kSetParamCommand &&
                     word(frame.payload, 4) == rig.sim().symbolIndex(rig.knobParam()) &&
                     word(frame.payload, 12) == unpluggedBits)
            << "the knob reached the device";
    }
}

// Pulled out and plugged in again at once, once connected and while the connection is being
// made: the screens see the device go and come back once, end on "Connected to", and the device
// answers again (the list is read from it and a knob written on the screens reaches it). While
// connecting, the failed connection and the disconnection may each say "not connected": the
// screens show the same state twice, never a connection in between.
TEST(BridgeReplug, anInstantReplugDisconnectsOnceConnectsOnceAndTheDeviceAnswers) {
    for (const bool whileConnecting : {false, true}) {
        SCOPED_TRACE(whileConnecting ? "while connecting" : "connected");
        SimulatedBridge rig;
        size_t from = 0;
        if (whileConnecting) {
            rig.start();
            const auto started = rig.screens().waitFor("systemState", "deviceSyncStarted");
            ASSERT_TRUE(started) << rig.screens().describe();
            from = *started;
        } else {
            ASSERT_TRUE(rig.startConnected()) << rig.screens().describe();
            ASSERT_TRUE(rig.waitForConnectCommands(1));
            from = rig.screens().size();
        }
        rig.sim().unplug();
        rig.sim().plug();

        const auto gone = rig.screens().waitFor("systemState", "engineInterfaceConnectedToDevice",
                                                BoolParamValue{false}, from);
        ASSERT_TRUE(gone) << rig.screens().describe(from);
        const auto back = rig.screens().waitFor("systemState", "engineInterfaceConnectedToDevice",
                                                BoolParamValue{true}, *gone);
        ASSERT_TRUE(back) << rig.screens().describe(from);
        ASSERT_TRUE(rig.screens().waitFor("systemState", "currentPresetDirtyState", std::nullopt,
                                          *back));
        // A pass of the detection thread later nothing more has come.
        ZqSleep(2000);
        const std::vector<ScreenEntry> seen = rig.screens().entries(from);
        std::vector<bool> states;
        std::string lastText;
        for (const ScreenEntry& entry : seen) {
            if (entry.paramID == "engineInterfaceConnectedToDevice") {
                const bool connected = std::get<BoolParamValue>(entry.value).value;
                if (states.empty() || states.back() != connected) {
                    states.push_back(connected);
                }
            } else if (entry.paramID == "deviceConnectionStateText") {
                lastText = entry.text();
            }
        }
        EXPECT_EQ(states, (std::vector<bool>{false, true})) << rig.screens().describe(from);
        const size_t offline = countOf(seen, "engineInterfaceConnectedToDevice=false");
        EXPECT_TRUE(whileConnecting ? offline <= 2 : offline == 1) << rig.screens().describe(from);
        EXPECT_EQ(lastText, "deviceConnectionStateText=\"Connected to Qor 30Zr Wireless\"");
        EXPECT_EQ(rig.connectStatuses().back(), 0);
        EXPECT_EQ(presetNames(*rig.registry()), SimulatedBridge::slotNames());

        const float knobValue = 6.5F;
        EXPECT_EQ(rig.registry()->setParamValue(rig.knobGroup(), rig.knobParam(),
                                                FloatParamValue{knobValue}),
                  0);
        EXPECT_TRUE(eventually([&] {
            const auto value = rig.sim().param(rig.ampBlock(), rig.knobParam());
            return value && *value == DeviceValue::ofFloat(knobValue);
        })) << "the knob did not reach the device";
        rig.quit();
    }
}

// Unplugged during its first connection: the screens, covered by the sync's overlay since
// "deviceSyncStarted", hear that the sync ended offline and stay usable without a device.
TEST(BridgeFirstConnection, anUnplugBeforeTheSyncEndsStillEndsItOffline) {
    using Kind = QorSimulator::Faults::ReplyFault::Kind;
    struct Row {
        const char* name;
        unsigned channel;
        uint32_t command;
    };
    const Row rows[] = {
        {"editor version", kEditor, 1},
        {"librarian slots", kLibrarian, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedBridge rig;
        QorSimulator::Faults faults = rig.sim().faults();
        faults.replyFaults.push_back({row.channel, row.command, Kind::UnplugMidReply});
        rig.sim().setFaults(faults);
        rig.start();
        const auto started = rig.screens().waitFor("systemState", "deviceSyncStarted");
        ASSERT_TRUE(started) << rig.screens().describe();
        const auto ended = rig.screens().waitFor("systemState", "deviceOfflineSyncCompleted",
                                                 std::nullopt, *started);
        ASSERT_TRUE(ended) << rig.screens().describe(*started);
        EXPECT_EQ(countOf(rig.screens().entries(*started), "deviceSyncCompleted=\"\""), 0u);
        rig.quit();
    }
}

TEST_F(BridgeEndToEnd, quitReleasesTheDeviceThenTearsTheEngineDownEvenWithAConnectRacingIt) {
    connect();
    auto* engine = EditorLibrarian::shared();
    ASSERT_NE(engine, nullptr);
    // The main container's connect command, once more, on its background thread.
    std::thread racer([&] {
        for (int i = 0; i < 3; ++i) {
            if (const auto delegate = rig.registry()->paramValueSetDelegate()) {
                delegate->setStringValue("", "deviceCommand",
                                         "connectEngineInterfaceToActiveDevice", false);
            }
        }
    });
    EXPECT_EQ(rig.quit(), (std::pair<int64_t, int64_t>{0, 0}));
    racer.join();

    EXPECT_TRUE(eventually([&] {
        return engine->editorService() == nullptr && engine->librarianService() == nullptr;
    })) << "an engine service still runs";
    EXPECT_FALSE(engine->IsConnected());
    ZqArray<unsigned int> ids(8, 8);
    GetZqDeviceLib()->GetDeviceIDs(ids);
    EXPECT_EQ(ids.count(), 0u) << "the device library still lists a device";
    // Late requests find no engine.
    EXPECT_EQ(rig.registry()->setParamValue(rig.knobGroup(), rig.knobParam(),
                                            FloatParamValue{1.0F}),
              10);
    EXPECT_EQ(read(rig.knobGroup(), rig.knobParam(), FloatParamValue{}),
              std::optional<ParamValue>(FloatParamValue{0.0F}));
}

// The toolbar's restart of the device communication, sent again and again from another thread
// while the quit runs: a restart either ends before the tear-down releases the device library or
// does nothing, so after the quit no device is listed, the detection does not come back and the
// screens hear nothing more from the device library.
TEST_F(BridgeEndToEnd, aRestartRacingTheQuitNeverStartsTheDeviceLibraryAgain) {
    connect();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::thread racer([&] {
        while (!stop.load()) {
            const int64_t status = rig.registry()->setParamValue(
                "deviceCommand", "restartDeviceCommunication", StringParamValue{""});
            refused += status == 10 ? 1 : 0;
            ++sent;
        }
    });
    ASSERT_TRUE(eventually([&] { return sent.load() >= 1; }));
    EXPECT_EQ(rig.quit(), (std::pair<int64_t, int64_t>{0, 0}));
    const size_t afterQuit = rig.screens().size();
    // Restarts that arrive after the tear-down are refused.
    EXPECT_TRUE(eventually([&] { return refused.load() >= 3; }));
    stop = true;
    racer.join();

    ZqArray<unsigned int> ids(8, 8);
    GetZqDeviceLib()->GetDeviceIDs(ids);
    EXPECT_EQ(ids.count(), 0u) << "a restart started the device scan after the tear-down";
    ASSERT_TRUE(rig.service().waitUntilIdle());
    for (const ScreenEntry& entry : rig.screens().entries(afterQuit)) {
        ADD_FAILURE() << "after the quit the screens heard " << entry.text();
    }
}

}  // namespace
