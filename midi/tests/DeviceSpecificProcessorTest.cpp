/*
 * Checks which parameter writes a processor makes when MIDI controller values reach it. The
 * fixture's start() loads a fake engine bridge with answers, creates the processor and drains its
 * queue; press() then feeds in one controller value and returns the resulting writes as text. The
 * processor keeps its asset list and position between presses, so the cases in a table build on
 * each other and their order matters. Clock and main queue are virtual, so a test advances time
 * and runs queued work itself.
 */
#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "QorDeviceSpecificMidiProcessor.h"
#include "VirtualDispatchClock.h"

using namespace miditest;
using namespace std::chrono_literals;

namespace {

// Each name carries its list's letter and its position, so an expected "b2" tells both the list
// and the entry. Eight electric entries against five acoustic ones give the knob different band
// widths.
QorDeviceSpecificMidiProcessor::AssetLists madeUpLists() {
    QorDeviceSpecificMidiProcessor::AssetLists lists;
    for (int i = 0; i < 8; ++i) {
        lists.modern.push_back("m" + std::to_string(i));
        lists.boutique.push_back("b" + std::to_string(i));
        lists.classic.push_back("c" + std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) lists.acoustic.push_back("a" + std::to_string(i));
    return lists;
}

// A processor on a registry with the fake bridge attached, answering for a connected device of
// the given ID whose vezurozer slot holds the given asset.
struct Processor : ::testing::Test {
    // Members are destroyed in reverse order, so the processor goes before the queue and clock it
    // was created with. Keep it last.
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<FakeEngineBridge> bridge = std::make_shared<FakeEngineBridge>();
    std::shared_ptr<RecordingContainer> tapRecorder = std::make_shared<RecordingContainer>(
        "taps", std::vector<ParamValueContainerDelegate::ParamDef>{
                    {"appSideExclusive", "tapTempoPressMidiTriggered"}});
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue mainQueue{clock};
    std::shared_ptr<QorDeviceSpecificMidiProcessor> processor;

    // The answers must be in place before the queue runs, because the first asset lookup is queued
    // and reads them. Without runPending() the processor would still have no list or index. The
    // final clear() keeps start-up calls out of a test's writes.
    void start(int32_t deviceID, const std::string& asset, int32_t imagerType = 0) {
        registry->setParamValueSetDelegate(bridge);
        registry->setParamValueGetDelegate(bridge);
        registry->registerContainer(tapRecorder);
        answerDevice(deviceID, asset);
        bridge->setReadAnswer("QorGroupStereoImagerAcoustic", "StereoImagerType",
                              PlatformValue::integer(imagerType));
        processor = QorDeviceSpecificMidiProcessor::create(registry, madeUpLists(), mainQueue, clock);
        mainQueue.runPending();
        bridge->clear();
    }
    void answerDevice(int32_t deviceID, const std::string& asset) {
        bridge->setReadAnswer("systemState", "engineInterfaceConnectedToDevice",
                              PlatformValue::boolean(true));
        bridge->setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(deviceID));
        bridge->setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string(asset));
    }

    // The writes that one controller value causes, as "operation group param value".
    std::vector<std::string> press(int64_t value, const std::string& groupID,
                                   const std::string& paramID) {
        // Read answers outlast clear(): the toggle test sets one before press() and expects a
        // write based on it. The queue isn't run here, so a write has to happen during the call to
        // be seen.
        bridge->clear();
        processor->processDeviceSpecificControlChange(value, groupID, paramID);
        std::vector<std::string> result;
        for (const auto& call : bridge->writes()) {
            std::string text = call.operation + " " + call.groupID + " " + call.paramID + " ";
            // Anything but a string is printed as an integer, so a boolean false ends in "0".
            if (auto s = call.value.stringValue())
                text += *s;
            else
                text += std::to_string(call.value.integerValue());
            result.push_back(text);
        }
        return result;
    }

    static std::vector<std::string> none() { return {}; }
};

constexpr int32_t kElectric = 0x240000;
constexpr int32_t kAcoustic = 0x240003;

std::vector<std::string> amp(const std::string& asset) {
    return {"setStringValue QorGroupAmp graphSlot_AssetEngineID " + asset};
}

// GoogleTest allows one stdout capture at a time, so these calls must not be nested.
std::string captured(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// The expected values fit bands of 128 divided by the list length, rounded down. With eight
// entries the width is 16: 15 is band 0, 16 is band 1, 112 is band 7. With five it is 25: 99 falls
// in band 3 and 100 in band 4, while 127 / 25 = 5 lies past the list and has to count as band 4. A
// value within the current band sends nothing.
TEST_F(Processor, knobBandsOnBothModels) {
    struct Case {
        int64_t value;
        std::vector<std::string> sent;
    };
    const std::vector<std::pair<int32_t, std::vector<Case>>> models{
        {kElectric,
         {{15, none()}, {16, amp("m1")}, {31, none()}, {111, amp("m6")}, {112, amp("m7")},
          {127, none()}, {0, amp("m0")}}},
        {kAcoustic,
         {{24, none()}, {25, amp("a1")}, {99, amp("a3")}, {100, amp("a4")}, {127, none()}}},
    };
    for (const auto& [device, cases] : models) {
        SCOPED_TRACE(device);
        start(device, device == kAcoustic ? "a0" : "m0");
        for (const auto& c : cases)
            EXPECT_EQ(press(c.value, "AmpAssetSelectorView", "knobAmpAssetSelector"), c.sent)
                << "value " << c.value;
    }
}

// Three positions split the range at 42 and 84 (128 / 3 = 42). On an electric model the switch
// changes the list and keeps the index: from "b2", 0 gives "m2" and 84 gives "c2". 60 is silent
// because it means position 1, where "b2" already is.
TEST_F(Processor, switchChoosesTheListOrTheStereoImager) {
    start(kElectric, "b2");
    EXPECT_EQ(processor->currentSwitchIndex(), 1);
    const std::vector<std::pair<int64_t, std::vector<std::string>>> cases{
        {60, none()}, {0, amp("m2")}, {41, none()}, {42, amp("b2")}, {84, amp("c2")}, {127, none()}};
    for (const auto& [value, sent] : cases)
        EXPECT_EQ(press(value, "AmpAssetSelectorView", "switchAmpAssetSelector"), sent)
            << "value " << value;

    // On an acoustic model the same control writes the imager type, 90 / 42 = 2, and must leave
    // the asset list and index alone.
    start(kAcoustic, "a3");
    EXPECT_EQ(press(90, "AmpAssetSelectorView", "switchAmpAssetSelector"),
              (std::vector<std::string>{
                  "setIntegerValue QorGroupStereoImagerAcoustic StereoImagerType 2"}));
    EXPECT_EQ(processor->currentAssetArray(), madeUpLists().acoustic);
    EXPECT_EQ(processor->currentAmpIndex(), 3);
}

// 64 counts as a press and 63 as a release. A press writes the opposite of the state read from the
// engine, so the bridge's answer of true leads to a write of 0.
TEST_F(Processor, togglesActOnPressesOnly) {
    start(kElectric, "m0");
    bridge->setReadAnswer("QorGroupFx2", "graphSlot_EnabledState", PlatformValue::boolean(true));
    EXPECT_EQ(press(63, "QorGroupFx2", "graphSlot_EnabledState"), none());
    EXPECT_EQ(press(127, "QorGroupFx2", "graphSlot_EnabledState"),
              (std::vector<std::string>{"setBoolValue QorGroupFx2 graphSlot_EnabledState 0"}));
    EXPECT_EQ(press(0, "QorGroupFx2", "graphSlot_EnabledState"), none());

    // The write goes to QorGroupMic although the control names another group. Changing the answer
    // between presses shows that the state is read afresh, not remembered.
    for (const auto& [current, next] : std::vector<std::pair<int, int>>{{1, 0}, {0, 1}}) {
        bridge->setReadAnswer("QorGroupMic", "MicHPFEnable", PlatformValue::integer(current));
        EXPECT_EQ(press(64, "AnyGroup", "MicHPFEnable"),
                  (std::vector<std::string>{"setIntegerValue QorGroupMic MicHPFEnable " +
                                            std::to_string(next)}));
    }
    EXPECT_EQ(press(63, "AnyGroup", "MicHPFEnable"), none());
    EXPECT_EQ(press(127, "AmpAssetSelectorView", "tempo"), none());
    EXPECT_EQ(press(127, "AnyGroup", "somethingElse"), none());
}

// A tap sends the milliseconds since the previous tap, without averaging, held within limits: 50
// becomes 110 and 1500 becomes 1000. The tap after 2500 ms sends nothing but still restarts the
// measurement, since the next one, 500 ms later, gives 500 and not a gap of 3000.
TEST_F(Processor, tapTempo) {
    start(kElectric, "m0");
    // Right after creation the first tap already measures from the start.
    clock.advance(700ms);
    EXPECT_EQ(press(127, "g", "tempo"), (std::vector<std::string>{"setIntegerValue systemState tempo 700"}));
    const std::vector<std::pair<std::chrono::milliseconds, std::vector<std::string>>> taps{
        {500ms, {"setIntegerValue systemState tempo 500"}},
        {50ms, {"setIntegerValue systemState tempo 110"}},
        {1500ms, {"setIntegerValue systemState tempo 1000"}},
        {2500ms, none()},
        {500ms, {"setIntegerValue systemState tempo 500"}},
    };
    for (const auto& [gap, sent] : taps) {
        clock.advance(gap);
        EXPECT_EQ(press(127, "g", "tempo"), sent) << gap.count() << " ms";
    }
    // The release announces nothing either: the five announcements are the 700 ms tap and the four
    // table taps that sent a tempo.
    clock.advance(500ms);
    EXPECT_EQ(press(63, "g", "tempo"), none());
    EXPECT_EQ(tapRecorder->setCount(), 5u) << "one announcement per tempo sent";
}

// With no list matched, the array stays empty and the knob has nothing to choose from. The report
// is printed during start(), which is why that call is captured.
TEST_F(Processor, theKnobWaitsForARecognisedAsset) {
    std::string printed = captured([&] { start(kElectric, "unknown"); });
    EXPECT_NE(printed.find("!!!QorDeviceSpecificMidiProcessor.configureUIForAssetIdentifier: "
                           "unrecognized Asset Identifier!!!"),
              std::string::npos);
    EXPECT_EQ(press(127, "AmpAssetSelectorView", "knobAmpAssetSelector"), none());
    EXPECT_TRUE(processor->currentAssetArray().empty());
}

// Made while the catalogue may still be read elsewhere: the lists are read once, when the queued
// asset report first needs them, and serve the knob as lists given at once do.
TEST_F(Processor, listsReadLaterAreReadOnceWhenFirstNeeded) {
    registry->setParamValueSetDelegate(bridge);
    registry->setParamValueGetDelegate(bridge);
    answerDevice(kElectric, "c3");
    int reads = 0;
    processor = QorDeviceSpecificMidiProcessor::createReadingAssetsLater(
        registry,
        [&] {
            ++reads;
            return madeUpLists();
        },
        mainQueue, clock);
    EXPECT_EQ(reads, 0);
    mainQueue.runPending();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(processor->currentAmpIndex(), 3);
    EXPECT_EQ(press(127, "AmpAssetSelectorView", "knobAmpAssetSelector"), amp("c7"));
    EXPECT_EQ(press(0, "AmpAssetSelectorView", "switchAmpAssetSelector"), amp("m7"));
    EXPECT_EQ(reads, 1);
}

// After the change the device is electric, but the acoustic list and index 1 remain. Bands are now
// 16 wide, so 127 means band 7, past the five entries, and must be dropped without moving the
// index. 40 / 16 = 2 gives "a2"; at the acoustic width of 25 it would be band 1, the current one,
// and send nothing.
TEST_F(Processor, aBandBeyondTheAcousticListAfterAChangeToAnElectricModel) {
    start(kAcoustic, "a1");
    answerDevice(kElectric, "a1");  // the electric lists do not hold the acoustic asset
    captured([&] {
        // set() takes the parameter before the group, the reverse of press() and understands().
        processor->set("engineInterfaceConnectedToDevice", "systemState", BoolParamValue{true}, false);
        mainQueue.runPending();
    });
    EXPECT_FALSE(processor->isConnectedToQorAcoustic());
    EXPECT_EQ(press(127, "AmpAssetSelectorView", "knobAmpAssetSelector"), none());
    EXPECT_EQ(processor->currentAmpIndex(), 1);
    EXPECT_EQ(press(40, "AmpAssetSelectorView", "knobAmpAssetSelector"), amp("a2"));
}

TEST_F(Processor, setAnswersAndReports) {
    start(kAcoustic, "a0", 1);
    EXPECT_EQ(processor->currentSwitchIndex(), 1);
    const std::string wrongType =
        "!!!QorDeviceSpecificMidiProcessor.set received incorrect param type for group ID: ";
    struct Case {
        std::string group, param;
        ParamValue value;
        int64_t status;
        std::string printed;
        int64_t switchIndex;
    };
    // All cases run on one processor, so each index follows from the cases before it. Refused
    // values and wrong types are printed yet return 0, while the unsupported target returns 9. The
    // last case falls back to 1 because presetDidChange makes the processor read the engine again,
    // where the bridge still answers with the type given to start().
    const std::vector<Case> cases{
        {"QorGroupStereoImagerAcoustic", "StereoImagerType", IntegerParamValue{2}, 0, "", 2},
        {"QorGroupStereoImagerAcoustic", "StereoImagerType", IntegerParamValue{3}, 0,
         "!!!QorDeviceSpecificMidiProcessor.set: received out of range value for paramID "
         "StereoImagerType!!!\n",
         2},
        {"QorGroupStereoImagerAcoustic", "StereoImagerType", FloatParamValue{1.0f}, 0,
         wrongType + "QorGroupStereoImagerAcoustic and paramID: StereoImagerType!!!\n", 2},
        {"QorGroupAmp", "graphSlot_AssetEngineID", IntegerParamValue{1}, 0,
         wrongType + "QorGroupAmp and paramID: graphSlot_AssetEngineID!!!\n", 2},
        {"QorGroupAmp", "other", IntegerParamValue{1}, 9,
         "!!!QorDeviceSpecificMidiProcessor.set received unsupported group ID: QorGroupAmp "
         "and/or paramID: other!!!\n",
         2},
        {"systemState", "presetDidChange", BoolParamValue{false}, 0, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group + " " + c.param);
        int64_t status = -1;
        EXPECT_EQ(captured([&] { status = processor->set(c.param, c.group, c.value, false); }),
                  c.printed);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(processor->currentSwitchIndex(), c.switchIndex);
    }
    // An asset pushed by the engine is looked up on the main queue.
    processor->set("graphSlot_AssetEngineID", "QorGroupAmp", StringParamValue{"a4"}, false);
    EXPECT_EQ(processor->currentAmpIndex(), 0);
    mainQueue.runPending();
    EXPECT_EQ(processor->currentAmpIndex(), 4);

    // Unlike an unknown asset at start-up, one that arrives later leaves a working list and index
    // in place.
    const std::string printed = captured([&] {
        processor->set("graphSlot_AssetEngineID", "QorGroupAmp", StringParamValue{"zzz"}, false);
        mainQueue.runPending();
    });
    EXPECT_NE(printed.find("unrecognized Asset Identifier"), std::string::npos);
    EXPECT_EQ(processor->currentAmpIndex(), 4);
    EXPECT_EQ(processor->currentAssetArray(), madeUpLists().acoustic);

    bridge->setReadAnswer("QorGroupStereoImagerAcoustic", "StereoImagerType", PlatformValue::integer(5));
    EXPECT_NE(captured([&] { processor->updateValuesFromEngine(); })
                  .find("!!!QorDeviceSpecificMidiProcessor.updateValuesFromEngine: received out of "
                        "range value for paramID StereoImagerType!!!"),
              std::string::npos);
    EXPECT_EQ(processor->currentSwitchIndex(), 1);
}

// The selector controls need both group and parameter to match. The other three parameters are
// accepted under an unfamiliar group, though the selector view refuses "tempo".
TEST(DeviceSpecificTargets, whatTheProcessorUnderstands) {
    EXPECT_TRUE(QorDeviceSpecificMidiProcessor::understands("AmpAssetSelectorView", "knobAmpAssetSelector"));
    EXPECT_TRUE(QorDeviceSpecificMidiProcessor::understands("AmpAssetSelectorView", "switchAmpAssetSelector"));
    EXPECT_FALSE(QorDeviceSpecificMidiProcessor::understands("AmpAssetSelectorView", "tempo"));
    EXPECT_FALSE(QorDeviceSpecificMidiProcessor::understands("QorGroupAmp", "knobAmpAssetSelector"));
    for (const char* param : {"graphSlot_EnabledState", "MicHPFEnable", "tempo"})
        EXPECT_TRUE(QorDeviceSpecificMidiProcessor::understands("AnyGroup", param)) << param;
    EXPECT_FALSE(QorDeviceSpecificMidiProcessor::understands("AnyGroup", "gain"));
}
