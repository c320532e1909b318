// The wireless transmitter's update: the prompt throttle, the manual version check with its
// bounded restarts, and the update record, against the real registry and the fake bridge.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ToolbarTestSupport.h"
#include "UserDefaults.h"

namespace {

using Ops = std::vector<std::string>;

class TransmitterUpdate : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        registerSystemStandIn();
        answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x1440061));
        answer("systemState", "deviceConnectionTransportType", PlatformValue::integer(1));
    }
    // The five values the engine reports for the transmitter and its receiver.
    void transmitter(const std::string& midiID, int64_t version) {
        const std::string prefix = "wirelessTransmitterAndReceiverData_";
        answer("deviceCommand", "wirelessTransmitterAndReceiverData",
               PlatformValue::dictionary({{prefix + "ReceiverUniqueID", PlatformValue::string("R-1")},
                                          {prefix + "TransmitterUniqueID", PlatformValue::string("T-1")},
                                          {prefix + "TransmitterMidiID", PlatformValue::string(midiID)},
                                          {prefix + "TransmitterVersion", PlatformValue::string("v" + std::to_string(version))},
                                          {prefix + "TransmitterVersionInt", PlatformValue::integer(version)}}));
    }
    int restarts() {
        int count = 0;
        for (const auto& call : bridge().writes())
            if (call.paramID == "restartDeviceCommunication") ++count;
        return count;
    }
    void finish() {
        for (int round = 0; round < 3; ++round) {
            drainGlobalQueue();
            settle();
        }
    }
};

TEST_F(TransmitterUpdate, OnePromptASecond) {
    auto bar = showToolbar();
    // Two notices half a second apart, the second while the first prompt is up: one prompt.
    expectAlert("Skylo W40 Transmitter Update Available").answer(1001).whileShown([&] {
        bridge().push("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    });
    expectAlert("Warning");
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    advance(0.5);
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
    advance(0.49);
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
    // A second after the prompt closed: the next notice prompts again.
    advance(0.6);
    expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
    expectAlert("Warning");
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
}

TEST_F(TransmitterUpdate, ManualCheckFlagsTheDueTransmittersOffTheMainThread) {
    struct Row {
        std::string midiID;
        int64_t version;
        bool due;
    };
    const Row rows[] = {
        {"1638666", 0x0204FFFF, true},  {"1638666", 0x02050000, false}, {"1638659", 0x01050000, true},
        {"1638659", 0x0105FFFF, true},  {"1638659", 0x01060000, false}, {"1638659", 0x0104FFFF, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.midiID + " " + std::to_string(row.version));
        auto bar = showToolbar();
        transmitter(row.midiID, row.version);
        bridge().clear();
        bar->performManualW40TVersionCheck();
        finish();
        EXPECT_EQ(bar->shouldPromptForNonCriticalUpdate, row.due);
        EXPECT_FALSE(bar->shouldPromptForW40TRescueUpdate);
        EXPECT_EQ(restarts(), 1);
        for (const auto& call : bridge().calls()) {
            if (call.paramID == "wirelessTransmitterAndReceiverData") {
                EXPECT_NE(call.thread, std::this_thread::get_id());
            }
        }
        // Once per episode.
        bar->performManualW40TVersionCheck();
        finish();
        EXPECT_EQ(restarts(), 1);
        removeToolbar(bar);
    }
}

TEST_F(TransmitterUpdate, AutomaticRestartsStopAfterThree) {
    auto bar = showToolbar();
    answer("deviceCommand", "wirelessTransmitterAndReceiverData", PlatformValue());
    captureStandardOutput();
    for (int episode = 0; episode < 5; ++episode) {
        // The engine's 0 starts a new episode; its 2 asks for the check again.
        pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{0});
        pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{2});
        finish();
    }
    const std::string lines = capturedStandardOutput();
    EXPECT_EQ(restarts(), 3);
    EXPECT_NE(lines.find("!!!QorToolbar.restartDeviceCommunication"), std::string::npos) << lines;
    EXPECT_TRUE(bar->shouldPromptForW40TRescueUpdate);
}

TEST_F(TransmitterUpdate, AnUpdateOfAnOldTransmitterIsRecorded) {
    struct Row {
        int64_t version;
        bool recorded;
    };
    for (const Row& row : {Row{0x0104FFFF, true}, Row{0x01050000, false}}) {
        SCOPED_TRACE(row.version);
        for (const char* key : {"lastUpdateWirelessReceiverUniqueID", "lastUpdateWirelessTransmitterUniqueID",
                                "lastUpdateWirelessTransmitterMidiID",
                                "lastUpdateWirelessTransmitterPreUpdateFirmwareVersion",
                                "lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt",
                                "wirelessTransmitterFirmwareInstallDate"})
            (void)defaults().removeObject(key);
        auto bar = showToolbar();
        bar->installClock = [] { return std::time_t{1741944413}; };
        bar->setCachedWirelessAccessoryData(WirelessTransmitterRecord{"R-1", "T-1", "1638659", "1.4", row.version});
        writeResource("W40Tx_1_6.wuf", "image");
        bridge().clear();
        bar->startW40TUpdate();
        finish();
        EXPECT_EQ(defaults().stringForKey("lastUpdateWirelessReceiverUniqueID").has_value(), row.recorded);
        EXPECT_EQ(defaults().stringForKey("wirelessTransmitterFirmwareInstallDate"),
                  row.recorded ? std::optional<std::string>("2025-03-14 09:26:53") : std::nullopt);
        EXPECT_EQ(defaults().integerForKey("lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt"),
                  row.recorded ? row.version : 0);
        EXPECT_EQ(bar->cachedWirelessAccessoryData().has_value(), !row.recorded);
        EXPECT_EQ(bar->QorToolBarViewController::hasPendingW40TUpdateRecord(), row.recorded);
        removeToolbar(bar);
    }
}

}  // namespace
