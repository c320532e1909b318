/*
 * Pins down how EngineInterfaceUtils turns loosely typed answers from the bridge into checked
 * values. Each test plants answers by group and name on the harness's fake bridge, calls the
 * static readers and compares. Between them the tests cover values in and out of range, records
 * with a field missing or of the wrong kind, and a bridge that is detached. An unusable answer
 * must come out as the reader's own absent value: no value for texts, IDs and records, 0 for the
 * login status and 5 for the transport type.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineInterfaceUtils.h"
#include "ScreenHarness.h"

namespace {

class EngineInterfaceUtilsTest : public ScreenHarness {};

// A complete record that the reader accepts. The MIDI ID is a string although it holds digits,
// while VersionInt is a real integer; the cases below break one field of a copy at a time.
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
        std::optional<int64_t> id;
    };
    // One sign may lead, and the rest must be digits to the end, with no blank before them. The
    // largest 64-bit value still parses, while 25 digits overflow and give no value instead of a
    // clipped one. A number is refused even when it would fit, because the ID is expected as text.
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
        bridge().setReadAnswer("systemState", "wirelessAccessoryMidiID", k.text);
        // The integer case has no string to print, so a failure there is labelled "(number)".
        EXPECT_EQ(EngineInterfaceUtils::wirelessAccessoryMidiID(), k.id)
            << k.text.stringValue().value_or("(number)");
    }

    // 0 to 2 pass through and anything outside becomes 0, so a stored 3 reads the same as not
    // logged in at all.
    for (const auto& [stored, expected] : std::vector<std::pair<int64_t, int64_t>>{
             {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}}) {
        bridge().setReadAnswer("cloud", "loginStatus", PlatformValue::integer(stored));
        EXPECT_EQ(EngineInterfaceUtils::loginStatus(), expected) << stored;
    }
    // Here the fallback is the top value: -1 and 9 both become 5, while 0 is a valid answer of its
    // own and must not be taken for a missing one.
    for (const auto& [stored, expected] : std::vector<std::pair<int64_t, int64_t>>{
             {-1, 5}, {0, 0}, {3, 3}, {4, 4}, {5, 5}, {9, 5}}) {
        bridge().setReadAnswer("systemState", "deviceConnectionTransportType",
                               PlatformValue::integer(stored));
        EXPECT_EQ(EngineInterfaceUtils::deviceConnectionTransportType(), expected) << stored;
    }

    // An empty name counts as no user, so callers need only test for a value.
    bridge().setReadAnswer("cloud", "loggedInUserName", PlatformValue::string(""));
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), std::nullopt);
    bridge().setReadAnswer("cloud", "loggedInUserName", PlatformValue::string("ada"));
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), "ada");
    bridge().setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string("amp7"));
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp"), "amp7");
    // The answer was planted for QorGroupAmp only; the reader must ask the group it is given and
    // find nothing for this one.
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupCab"), std::nullopt);
}

TEST_F(EngineInterfaceUtilsTest, TransmitterRecordNeedsEveryFieldWithItsKind) {
    // Takes the dictionary by value, so moving it into the bridge leaves the caller's copy intact.
    // Each call replaces the whole record.
    auto set = [&](PlatformValue::Dictionary d) {
        bridge().setReadAnswer("deviceCommand", "wirelessTransmitterAndReceiverData",
                               PlatformValue::dictionary(std::move(d)));
    };
    set(transmitter());
    EXPECT_EQ(EngineInterfaceUtils::wirelessTransmitterAndReceiverData(),
              (WirelessTransmitterRecord{"R1", "T1", "77", "1.2", 102}));

    // Four copies with one defect each: an empty text, a missing key, a number where a text
    // belongs and the reverse. One bad field must void the record as a whole, so no half-filled
    // one gets through.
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
    // The text "1" would pass as a MIDI ID and as a user name. Planting it before the detach means
    // that the absent answers below cannot be put down to an unusable value.
    bridge().setReadAnswer(PlatformValue::string("1"));
    bridge().detach();
    EXPECT_EQ(EngineInterfaceUtils::deviceConnectionTransportType(), 5);
    EXPECT_EQ(EngineInterfaceUtils::wirelessAccessoryMidiID(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::loginStatus(), 0);
    EXPECT_EQ(EngineInterfaceUtils::wirelessTransmitterAndReceiverData(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::loggedInUserName(), std::nullopt);
    EXPECT_EQ(EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp"), std::nullopt);
}

}  // namespace
