/*
 * Checks how the static readers of EngineInterfaceUtils turn raw parameter values into typed
 * answers. A fake bridge stands in as the get delegate of the shared ParamValueServer, so a test
 * plants a value under a group and a parameter and then calls the reader. The cases cover range
 * limits, wrong value kinds, incomplete records and a server with no delegate. Since the server is
 * shared by the process, the fixture puts the earlier delegate back after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineInterfaceUtils.h"
#include "FakeEngineBridge.h"
#include "ParamValueServer.h"

namespace {

class EngineInterfaceUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old delegate must be read before the bridge replaces it, or TearDown would have
        // nothing to restore.
        before_ = ParamValueServer::sharedInstance()->paramValueGetDelegate();
        ParamValueServer::sharedInstance()->setParamValueGetDelegate(bridge_);
    }
    void TearDown() override { ParamValueServer::sharedInstance()->setParamValueGetDelegate(before_); }

    // GoogleTest builds a new fixture for each test, so answers planted in one test do not carry
    // over to the next.
    std::shared_ptr<FakeEngineBridge> bridge_ = std::make_shared<FakeEngineBridge>();
    std::shared_ptr<ParamValueGetInterposerDelegate> before_;
};

// A complete record that the reader accepts; the failing cases start from it. The MIDI ID is a
// string here, while the integer version is a number.
PlatformValue::Dictionary transmitter() {
    return {{"wirelessTransmitterAndReceiverData_ReceiverUniqueID", PlatformValue::string("R1")},
            {"wirelessTransmitterAndReceiverData_TransmitterUniqueID", PlatformValue::string("T1")},
            {"wirelessTransmitterAndReceiverData_TransmitterMidiID", PlatformValue::string("77")},
            {"wirelessTransmitterAndReceiverData_TransmitterVersion", PlatformValue::string("1.2")},
            {"wirelessTransmitterAndReceiverData_TransmitterVersionInt", PlatformValue::integer(102)}};
}

TEST_F(EngineInterfaceUtilsTest, ScalarReadersKeepToTheirRanges) {
    struct MidiCase {
        PlatformValue text;
        // An empty optional means that the reader must refuse the text.
        std::optional<int64_t> id;
    };
    // One leading sign is accepted, but the rest must be digits to the end: "+12" gives 12, while
    // " 12", "12a" and "+-1" give nothing. The largest 64-bit value still passes, and a 25-digit
    // number is refused rather than clamped. The integer 12 is refused because the reader wants a
    // string.
    for (const auto& k : std::vector<MidiCase>{
             {PlatformValue::string("+12"), 12},
             {PlatformValue::string("-12"), -12},
             {PlatformValue::string(" 12"), std::nullopt},
             {PlatformValue::string("12a"), std::nullopt},
             {PlatformValue::string("+"), std::nullopt},
             {PlatformValue::string("+-1"), std::nullopt},
             {PlatformValue::string(""), std::nullopt},
             {PlatformValue::string("9223372036854775807"), INT64_MAX},
             {PlatformValue::string("1234567890123456789012345"), std::nullopt},
             {PlatformValue::integer(12), std::nullopt},
         }) {
        bridge_->setReadAnswer("systemState", "wirelessAccessoryMidiID", k.text);
        // The integer case has no string to print, so the failure message falls back to a fixed
        // word.
        EXPECT_EQ(EngineInterfaceUtils::wirelessAccessoryMidiID(), k.id)
            << k.text.stringValue().value_or("(number)");
    }

    // Only 1 and 2 come through unchanged; the values on either side, such as -1 and 3, read as 0.
    for (const auto& [stored, expected] : std::vector<std::pair<int64_t, int64_t>>{
             {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}}) {
        bridge_->setReadAnswer("cloud", "loginStatus", PlatformValue::integer(stored));
        EXPECT_EQ(EngineInterfaceUtils::loginStatus(), expected) << stored;
    }
    // Here the fallback is 5 instead of 0: -1 and 9 both become 5, while 0, 3, 4 and 5 are kept.
    for (const auto& [stored, expected] : std::vector<std::pair<int64_t, int64_t>>{
             {-1, 5}, {0, 0}, {3, 3}, {4, 4}, {5, 5}, {9, 5}}) {
        bridge_->setReadAnswer("systemState", "deviceConnectionTransportType",
                               PlatformValue::integer(stored));
        EXPECT_EQ(EngineInterfaceUtils::deviceConnectionTransportType(), expected) << stored;
    }

    // An empty name counts as no name, so a caller need not test for both.
    bridge_->setReadAnswer("cloud", "loggedInUserName", PlatformValue::string(""));
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), std::nullopt);
    bridge_->setReadAnswer("cloud", "loggedInUserName", PlatformValue::string("ada"));
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), "ada");
    // The group is an argument of this reader. Only the first group has a planted answer, so the
    // second shows that the value is not shared between groups.
    bridge_->setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string("amp7"));
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp"), "amp7");
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupCab"), std::nullopt);
}

TEST_F(EngineInterfaceUtilsTest, TransmitterRecordNeedsEveryFieldWithItsKind) {
    auto set = [&](PlatformValue::Dictionary d) {
        bridge_->setReadAnswer("deviceCommand", "wirelessTransmitterAndReceiverData",
                               PlatformValue::dictionary(std::move(d)));
    };
    set(transmitter());
    EXPECT_EQ(EngineInterfaceUtils::wirelessTransmitterAndReceiverData(),
              (WirelessTransmitterRecord{"R1", "T1", "77", "1.2", 102}));

    // Each variant differs from the accepted record in one field, so a refusal can be traced to
    // that change: an empty string, a missing key, a number for a string and a string for a
    // number.
    auto emptyVersion = transmitter();
    emptyVersion["wirelessTransmitterAndReceiverData_TransmitterVersion"] = PlatformValue::string("");
    auto missing = transmitter();
    missing.erase("wirelessTransmitterAndReceiverData_ReceiverUniqueID");
    auto numberForString = transmitter();
    numberForString["wirelessTransmitterAndReceiverData_TransmitterMidiID"] = PlatformValue::integer(77);
    auto stringForNumber = transmitter();
    stringForNumber["wirelessTransmitterAndReceiverData_TransmitterVersionInt"] = PlatformValue::string("102");
    for (const auto& d : {emptyVersion, missing, numberForString, stringForNumber}) {
        set(d);
        EXPECT_EQ(EngineInterfaceUtils::wirelessTransmitterAndReceiverData(), std::nullopt);
    }
}

TEST_F(EngineInterfaceUtilsTest, WithoutGetDelegateEachReaderGivesItsAbsentAnswer) {
    // The bridge gets an answer before it is detached, so the absent answers below come from the
    // missing delegate and not from an empty bridge. They match the fallbacks used for values out
    // of range: 5 for the transport and 0 for the login.
    bridge_->setReadAnswer(PlatformValue::string("1"));
    ParamValueServer::sharedInstance()->setParamValueGetDelegate(nullptr);
    EXPECT_EQ(EngineInterfaceUtils::deviceConnectionTransportType(), 5);
    EXPECT_EQ(EngineInterfaceUtils::wirelessAccessoryMidiID(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::loginStatus(), 0);
    EXPECT_EQ(EngineInterfaceUtils::wirelessTransmitterAndReceiverData(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp"), std::nullopt);
}

}  // namespace
