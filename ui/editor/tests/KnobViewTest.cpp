/*
 * Exercises a single knob from nib loading to drawn pixels, with a fake engine bridge on one side
 * and injected mouse events on the other. Values arrive by a push through the bridge or by a read,
 * are stored on the knob, and reach angle, label and arc once the main queue is pumped. Drags go
 * the other way: they turn the knob directly and are recorded as writes on the bridge, or as index
 * calls on an owner for a stepped knob. A press opens an edit bracket that shuts out engine values
 * until the release. Time stands still unless a test advances it, so animations can be examined
 * partway.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "AnimationContext.h"
#include "Cursor.h"
#include "EditorTestSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "Event.h"
#include "EventInjector.h"
#include "FakeCursor.h"
#include "KnobView.h"
#include "Layer.h"
#include "MidiControlManager.h"
#include "MidiLearnScenes.h"
#include "PlatformUtils.h"
#include "RenderedImage.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "UiRegistry.h"
#include "Window.h"

namespace {

using IDs = EngineInterfaceParamIDs;

const std::string kGroup = "QorGroupAmp";
// Used both to configure the arc and to recognise its pixels in rendered pictures, so the two
// cannot drift apart.
const kit::Color kArcColor = kit::Color::rgb255(135, 109, 73);

// Records what a stepped knob tells its owner; answers beginUserEdit as told.
class IndexRecorder : public IndexDelegate {
public:
    // Set to false to have the knob's request for an edit refused at the press.
    bool grants = true;
    // One list for the three callbacks, so a comparison checks their order as well as their
    // arguments.
    std::vector<std::string> calls;
    void indexChanged(int64_t index, const std::string& childID) override {
        calls.push_back("index " + std::to_string(index) + " " + childID);
    }
    bool beginUserEdit(const std::string& childID) override {
        calls.push_back("begin " + childID);
        return grants;
    }
    void endUserEdit() override { calls.push_back("end"); }
};

// The limits are taken as given: a minimum above the maximum makes a reversed range, and equal
// limits make a parameter the knob refuses. The display name is the same for all, whatever the ID.
std::shared_ptr<AssetParam> makeParam(const std::string& engineID, float minimum, float maximum) {
    auto param = std::make_shared<AssetParam>();
    param->engineID = engineID;
    param->displayName = "Gain";
    param->minEngineValue = minimum;
    param->maxEngineValue = maximum;
    return param;
}

// Supplies configured knobs, mouse travel and the recorded writes to the tests below.
class KnobViewTest : public EditorScreenTest {
protected:
    void SetUp() override {
        EditorScreenTest::SetUp();
        // Must be in place before a knob is configured, because registration reads the value at
        // once; it is why a new gain knob starts at 135 degrees.
        bridge().setReadAnswer(kGroup, "gain", PlatformValue::real(0.5));
    }

    // A knob from its nib, placed in the host's view and configured as the knob grid does.
    std::shared_ptr<KnobView> addKnob(std::shared_ptr<const AssetParam> param,
                                      kit::Point origin = {20, 20},
                                      const std::string& nib = "KnobView") {
        auto knob = std::dynamic_pointer_cast<KnobView>(PlatformUtils::loadViewFromNib(nib));
        EXPECT_TRUE(knob);
        knob->setFrame({origin.x, origin.y, knob->frame().size.width, knob->frame().size.height});
        host->view()->addSubview(knob);
        KnobConfiguration configuration;
        // The arc starts at 222 degrees and runs clockwise to 314, which is the same direction as
        // -46, so the full sweep is 222 + 46 = 268 degrees.
        configuration.valueIndicatorData = KnobValueIndicatorData{222, 314, 5, kArcColor};
        configuration.paramNameColor = kit::Color::rgb255(104, 76, 56);
        configuration.paramValueColor = kit::Color::rgb255(122, 97, 66);
        configuration.presentingController = host;
        // Without a parameter the knob gets no engine binding and no launcher.
        if (param) configuration.paramData = KnobParamData{"MidiAssignViewLauncher", kGroup, param};
        configuration.imageWidth = configuration.imageHeight = 80;
        knob->configureKnob(configuration);
        settle();
        // Lets the rotation caused by the first value end, so that a test begins with a still
        // knob.
        advance(0.2);
        return knob;
    }

    // A knob that reports positions to its owner instead of a value to the engine: it is given no
    // parameter data. The four positions are 90 degrees apart, so index times 90 is the expected
    // angle.
    std::shared_ptr<KnobView> steppedKnob(const std::shared_ptr<IndexRecorder>& owner) {
        auto knob = std::dynamic_pointer_cast<KnobView>(
            PlatformUtils::loadViewFromNib("KnobViewAmpTypeSelector"));
        knob->setFrame({20, 20, knob->frame().size.width, knob->frame().size.height});
        host->view()->addSubview(knob);
        knob->indexDelegate = owner;
        knob->childID = "ampType";
        KnobConfiguration configuration;
        configuration.stepPositions = std::vector<double>{0, 90, 180, 270};
        configuration.imageWidth = configuration.imageHeight = 120;
        knob->configureKnob(configuration);
        settle();
        return knob;
    }

    // The middle of the knob image, in window coordinates.
    static kit::Point imageCentre(const KnobView& knob) {
        auto image = knob.knobImageView.lock();
        const kit::Rect frame = image->convertRectToView(image->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    // A press, one drag event per travel (points upwards), and optionally the release.
    void dragUp(KnobView& knob, const std::vector<double>& travels, bool release = true) {
        advance(1);  // never the second press of a double click
        kit::EventInjector input(*window);
        const kit::Point start = imageCentre(knob);
        input.mouseDown(start);
        double y = start.y;
        for (double travel : travels) {
            y += travel;
            input.drag({start.x, y});
        }
        // The release happens where the last drag ended, so it adds no travel of its own.
        if (release) input.mouseUp({start.x, y});
        pump();
    }

    // Hands over the writes recorded since the last call and empties the record. Tests also call
    // it just to discard what set-up produced.
    std::vector<FakeEngineBridge::Call> sends() {
        auto result = bridge().writes();
        bridge().clear();
        return result;
    }

    // The recorded arc: start and end angles.
    static std::pair<double, double> arc(const KnobView& knob) {
        const auto& commands = knob.bezierView->bezierPath.commands();
        // Anything but exactly one arc command yields NaN, which equals no number, so the caller's
        // comparison fails instead of reading a missing command.
        if (commands.size() != 1) return {NAN, NAN};
        return {commands[0].startDegrees, commands[0].endDegrees};
    }

    std::shared_ptr<AssetParam> gain = makeParam("gain", 0.0f, 1.0f);
};

// ---- outlets and configuration ----

TEST_F(KnobViewTest, EveryKnobNibConnectsEveryOutlet) {
    // The four nibs share one view class, so each has to connect the same outlets; a missing one
    // would show up only when the knob is used.
    for (const char* nib :
         {"KnobView", "KnobViewAcoustic", "KnobViewAmpTypeSelector", "KnobViewAmpTypeSelectorAcoustic"}) {
        SCOPED_TRACE(nib);
        auto knob = std::dynamic_pointer_cast<KnobView>(PlatformUtils::loadViewFromNib(nib));
        ASSERT_TRUE(knob);
        EXPECT_TRUE(knob->knobImageViewContainer.lock());
        EXPECT_TRUE(knob->knobImageView.lock());
        EXPECT_TRUE(knob->paramName.lock());
        EXPECT_TRUE(knob->paramValueLabel.lock());
        EXPECT_TRUE(knob->imageContainerViewWidthConstraint.lock());
        EXPECT_TRUE(knob->imageContainerViewHeightConstraint.lock());
        EXPECT_TRUE(knob->midiAssignViewLauncherContainer.lock());
        // A placeholder would mean that the image named in the nib could not be found.
        EXPECT_FALSE(knob->knobImageView.lock()->image()->isPlaceholder());
    }
}

TEST_F(KnobViewTest, ConfigurationBindsRegistersAndAddsTheLauncher) {
    auto knob = addKnob(gain);
    EXPECT_TRUE(knob->interactsWithEngine);
    EXPECT_TRUE(knob->isRegistered());
    // The order matters: the knob's own pair comes first and the learn-mode flag second, and the
    // grid's tests read entry 0 as the knob's parameter.
    EXPECT_EQ(knob->paramDefs(),
              (std::vector<ParamValueContainerDelegate::ParamDef>{
                  {kGroup, "gain"}, {IDs::appSideExclusive(), IDs::midiAssignModeActive()}}));
    EXPECT_EQ(knob->paramName.lock()->stringValue(), "Gain");
    EXPECT_EQ(knob->paramName.lock()->textColor(), kit::Color::rgb255(104, 76, 56));
    EXPECT_EQ(knob->imageContainerViewWidthConstraint.lock()->constant(), 80);
    ASSERT_TRUE(knob->midiAssignViewLauncher);
    const auto& target = knob->midiAssignViewLauncher->dataAssignModeAssetParam;
    ASSERT_TRUE(target);
    EXPECT_EQ(target->targetTitle, "Gain Knob");
    // Compares pointers: the launcher refers to the very parameter object the knob was given.
    EXPECT_EQ(target->assetParam, gain);
    EXPECT_EQ(knob->midiAssignViewLauncher->mode, MidiAssignViewMode::assignModeAssetParam);
    EXPECT_EQ(knob->midiAssignViewLauncher->controllerForPresenting.lock(), host);
    // Registration pulled the engine's value at once.
    EXPECT_EQ(knob->currentValue.load(), 0.5f);
    // Half of the default sweep from 0 to 270 degrees.
    EXPECT_DOUBLE_EQ(knob->currentDegrees, 135.0);

    // Refused configurations bind nothing.
    struct Row {
        const char* name;
        double minRotation, maxRotation;
        std::shared_ptr<AssetParam> param;
        const char* line;
    };
    // Each case breaks one precondition: a sweep from 90 to 90 has no extent, one from -270 to 0
    // ends at 0, and limits of 2 and 2 leave no range to divide by.
    const std::vector<Row> rows{
        {"empty sweep", 90, 90, gain, "!!!KnobView.configureKnob: the rotation sweep is empty or ends at 0!!!\n"},
        {"sweep ending at 0", -270, 0, gain, "!!!KnobView.configureKnob: the rotation sweep is empty or ends at 0!!!\n"},
        {"equal engine limits", 0, 270, makeParam("flat", 2, 2), "!!!KnobView.configureKnob: the parameter has no engine range!!!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Loaded by hand, since addKnob would apply a valid configuration and run the queue.
        auto refused = std::dynamic_pointer_cast<KnobView>(PlatformUtils::loadViewFromNib("KnobView"));
        host->view()->addSubview(refused);
        KnobConfiguration configuration;
        configuration.minRotationDegrees = row.minRotation;
        configuration.maxRotationDegrees = row.maxRotation;
        configuration.paramData = KnobParamData{std::nullopt, kGroup, row.param};
        // Each refusal has to log exactly one line, so capture begins after the nib has been
        // loaded.
        captureStandardOutput();
        refused->configureKnob(configuration);
        EXPECT_EQ(capturedStandardOutput(), row.line);
        EXPECT_FALSE(refused->isRegistered());
        EXPECT_FALSE(refused->interactsWithEngine);
        EXPECT_TRUE(refused->paramDefs().empty());
    }

    // Unregistering takes out the knob's pairs and its launcher's.
    captureStandardOutput();
    // Taking out a pair that is not registered logs an error, so the empty output below also shows
    // that nothing was removed twice.
    knob->unregisterFromParamValueServer();
    EXPECT_FALSE(knob->isRegistered());
    EXPECT_FALSE(knob->midiAssignViewLauncher->isRegistered());
    EXPECT_EQ(capturedStandardOutput(), "");
    // A push that finds no container left is still answered with 0.
    EXPECT_EQ(bridge().push(kGroup, "gain", FloatParamValue{0.1f}), 0);
}

// ---- values ----

TEST_F(KnobViewTest, EngineValuesMapToAngleLabelAndArc) {
    // With limits 1 and 0, the value 0.25 lies at (0.25 - 1) / (0 - 1) = 0.75 of the way, which
    // gives 202.5 degrees and the label 75.
    auto reversed = makeParam("rev", 1.0f, 0.0f);
    struct Row {
        const char* name;
        std::string paramID;
        float value;
        double degrees;
        std::string label;
        double arcEnd;
    };
    // A value becomes a fraction of the range, clamped to 0 to 1, then fraction * 270 degrees and
    // an arc end of 222 - fraction * 268. For 0.333 that is 89.91 degrees and 132.76, while the
    // label drops the fraction of 33.3. At 0 start and end coincide, so the arc is empty. The last
    // gain case also supplies the value for the checks after the loop.
    const std::vector<Row> rows{
        {"half", "gain", 0.5f, 135, "50", 88},
        {"zero: an empty arc", "gain", 0.0f, 0, "0", 222},
        {"one", "gain", 1.0f, 270, "100", -46},
        {"below the range", "gain", -0.2f, 0, "0", 222},
        {"above the range", "gain", 1.7f, 270, "100", -46},
        {"a reversed range", "rev", 0.25f, 202.5, "75", 222 - 0.75 * 268},
        {"the label truncates, the arc does not", "gain", 0.333f, 89.91, "33", 222 - 33.3 * 2.68},
    };
    auto knob = addKnob(gain, {20, 20});
    auto reversedKnob = addKnob(reversed, {160, 20});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& target = row.paramID == "gain" ? knob : reversedKnob;
        EXPECT_EQ(bridge().push(kGroup, row.paramID, FloatParamValue{row.value}), 0);
        // The push only stores the value and queues the redraw; angle, label and arc follow when
        // the queue runs.
        pump();
        EXPECT_NEAR(target->currentDegrees, row.degrees, 1e-3);
        EXPECT_EQ(target->paramValueLabel.lock()->stringValue(), row.label);
        const auto [start, end] = arc(*target);
        EXPECT_EQ(start, 222);
        EXPECT_NEAR(end, row.arcEnd, 1e-2);
    }
    // The arc is centred on the knob image with the container's half width less its own.
    const auto& command = knob->bezierView->bezierPath.commands()[0];
    EXPECT_TRUE(command.clockwise);
    // Half of the 80-point container, less the line width of 5.
    EXPECT_EQ(command.radius, 40 - 5);
    EXPECT_EQ(knob->bezierView->bezierPath.lineWidth(), 5);
    EXPECT_EQ(command.center, (kit::Point{40, 40}));
    // Layer rotation counts counterclockwise as positive, so a clockwise turn of 89.91 degrees
    // appears as a negative angle.
    EXPECT_NEAR(knob->knobImageView.lock()->layer()->affineTransform().rotationRadians(),
                -89.91 * std::numbers::pi / 180, 1e-4);

    captureStandardOutput();
    // NaN and infinity are refused with status 3 before they can reach the angle calculation,
    // where clamping would not catch a NaN.
    EXPECT_EQ(knob->set("gain", kGroup, FloatParamValue{std::numeric_limits<float>::quiet_NaN()}, true), 3);
    EXPECT_EQ(knob->set("gain", kGroup, FloatParamValue{std::numeric_limits<float>::infinity()}, true), 3);
    EXPECT_EQ(capturedStandardOutput(), "!!!KnobView.set: value is not a finite number!!!\n"
                                        "!!!KnobView.set: value is not a finite number!!!\n");
    bridge().setReadAnswer(kGroup, "gain", PlatformValue::real(NAN));
    knob->updateValuesFromEngine();
    pump();
    // A NaN answer to a read is dropped as well, and the knob keeps the last good value.
    EXPECT_NEAR(knob->currentValue.load(), 0.333f, 1e-6);
}

TEST_F(KnobViewTest, SetAnswersByPairAndType) {
    auto knob = addKnob(gain);
    struct Row {
        const char* name;
        std::string groupID, paramID;
        ParamValue value;
        int64_t status;
        std::string line;
    };
    // The status depends on the pair first and the type second. A wrong type for the learn-mode
    // flag gives 5 and a foreign pair gives 4, but a string for the knob's own pair is logged and
    // still answered with 0. An integer is accepted and converted to a float. The order counts:
    // the last case leaves the 0.75 checked after the loop.
    const std::vector<Row> rows{
        {"MIDI flag as Bool", IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{true}, 0, ""},
        {"MIDI flag as Int", IDs::appSideExclusive(), IDs::midiAssignModeActive(), IntegerParamValue{1}, 5,
         "!!!KnobView.set: value type is not expected type Bool!!!\n"},
        {"another pair", kGroup, "bass", FloatParamValue{0.2f}, 4,
         "!!!KnobView.set: Logic Error: invalid group and/or paramID received!!!\n"},
        {"its own pair as String", kGroup, "gain", StringParamValue{"x"}, 0,
         "!!!KnobView.set: value type is not expected type Float!!!\n"},
        {"its own pair as Integer", kGroup, "gain", IntegerParamValue{1}, 0, ""},
        {"its own pair as Float", kGroup, "gain", FloatParamValue{0.75f}, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        captureStandardOutput();
        // Here the parameter ID comes before the group, the reverse of the bridge's push and of
        // ParamDef.
        EXPECT_EQ(knob->set(row.paramID, row.groupID, row.value, true), row.status);
        EXPECT_EQ(capturedStandardOutput(), row.line);
        // The group test leaves out the integer sent to the learn-mode flag, which must not change
        // the value.
        if (row.groupID == kGroup && std::holds_alternative<IntegerParamValue>(row.value)) {
            EXPECT_EQ(knob->currentValue.load(), 1.0f);
        }
    }
    EXPECT_EQ(knob->currentValue.load(), 0.75f);
}

// ---- gestures ----

TEST_F(KnobViewTest, DraggingUpTurnsClockwiseAndSendsEveryEvent) {
    auto knob = addKnob(gain);
    // Starts at the lower end, so the distance from the press gives the expected value directly.
    bridge().push(kGroup, "gain", FloatParamValue{0.0f});
    pump();
    advance(0.2);
    // Drops writes from set-up, because the count below must cover this gesture alone.
    sends();
    auto layer = knob->knobImageView.lock()->layer();

    kit::EventInjector input(*window);
    const kit::Point start = imageCentre(*knob);
    input.mouseDown(start);
    std::vector<float> expected;
    double y = start.y;
    // One point of travel is one degree. The sums 100, 270 and 300 give 0.37, 1 and 1.11, and the
    // last is clamped to 1.
    for (double travel : {100.0, 170.0, 30.0}) {
        y += travel;
        input.drag({start.x, y});
        pump();
        EXPECT_TRUE(layer->animationKeys().empty()) << "a drag turns the layer directly";
        expected.push_back(std::min(1.0f, static_cast<float>((y - start.y) / 270.0)));
    }
    EXPECT_DOUBLE_EQ(knob->currentDegrees, 270.0);
    input.mouseUp({start.x, y});
    // The release sends the final value again, so three drags make four writes.
    expected.push_back(1.0f);
    const auto calls = sends();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, "setFloatValue");
        EXPECT_EQ(calls[i].paramID, "gain");
        EXPECT_FALSE(calls[i].onDevice);
        EXPECT_NEAR(calls[i].value.doubleValue(), expected[i], 1e-6);
    }
    // Downward travel turns it back; an engine value afterwards animates.
    dragUp(*knob, {-135});
    EXPECT_DOUBLE_EQ(knob->currentDegrees, 135.0);
    bridge().push(kGroup, "gain", FloatParamValue{0.25f});
    pump();
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"rotation"});
    // The turn towards an engine value is over within a tenth of a second.
    advance(0.1);
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(KnobViewTest, EditBracketRefusesEngineValuesWhileHeld) {
    auto knob = addKnob(gain);
    sends();
    kit::EventInjector input(*window);
    const kit::Point start = imageCentre(*knob);
    input.mouseDown(start);
    EXPECT_EQ(knob->paramValueEditState.load(), ParamValueEditState::underUIControl);
    // Status 2 tells the pusher that the user is holding the knob and that the value was not
    // taken.
    EXPECT_EQ(bridge().push(kGroup, "gain", FloatParamValue{0.9f}), 2);
    // The MIDI flag is looked at before the edit state.
    EXPECT_EQ(bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{false}), 0);
    input.drag({start.x, start.y + 10});
    input.mouseUp({start.x, start.y + 10});
    EXPECT_EQ(knob->paramValueEditState.load(), ParamValueEditState::underEngineControl);
    const auto calls = sends();
    // One write for the drag and one for the release.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].value, calls[1].value) << "the release sends the value once more";
    EXPECT_EQ(bridge().push(kGroup, "gain", FloatParamValue{0.9f}), 0);

    // With no one to pass the value to, the drag and the release each fail and log their own
    // message, hence the two identical lines below.
    registry()->setParamValueSetDelegate(nullptr);
    captureStandardOutput();
    dragUp(*knob, {5});
    EXPECT_EQ(capturedStandardOutput(),
              "!!!ParamValueContainerDelegate failed to set paramValue on engine for groupID "
              "QorGroupAmp and paramID gain!!!\n"
              "!!!ParamValueContainerDelegate failed to set paramValue on engine for groupID "
              "QorGroupAmp and paramID gain!!!\n");
}

TEST_F(KnobViewTest, SteppedKnobTakesOneStepPerThirtyThreePoints) {
    auto owner = std::make_shared<IndexRecorder>();
    auto knob = steppedKnob(owner);
    struct Row {
        const char* name;
        std::vector<double> travels;
        int64_t index;
        std::vector<std::string> calls;
    };
    // The cases share one knob, and each starts at the index the previous one left: 0, 1, 2, 1, 0,
    // 0. A step takes 33 points, and one event makes no more than one step. After a change of
    // direction the distance counts from the turning point: 20 up and then 33 down steps back
    // although the pointer is only 13 below the press. At index 0 a downward drag opens and closes
    // the bracket without reporting an index.
    const std::vector<Row> rows{
        {"32 points do nothing, the 33rd steps", {32, 1}, 1, {"begin ampType", "index 1 ampType", "end"}},
        {"66 points in one event make one step", {66}, 2, {"begin ampType", "index 2 ampType", "end"}},
        {"a reversal needs 33 points back", {20, -32, -1}, 1, {"begin ampType", "index 1 ampType", "end"}},
        {"back to 0", {-33}, 0, {"begin ampType", "index 0 ampType", "end"}},
        {"never below 0", {-40, -40}, 0, {"begin ampType", "end"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        owner->calls.clear();
        dragUp(*knob, row.travels);
        EXPECT_EQ(knob->currentPositionIndex, row.index);
        EXPECT_EQ(knob->currentDegrees, 90.0 * static_cast<double>(row.index));
        EXPECT_EQ(owner->calls, row.calls);
    }
    EXPECT_TRUE(sends().empty()) << "a stepped knob sends nothing itself";

    // Refused: the drags are ignored and the release ends no bracket.
    owner->grants = false;
    owner->calls.clear();
    dragUp(*knob, {40, 40});
    EXPECT_EQ(knob->currentPositionIndex, 0);
    EXPECT_EQ(owner->calls, std::vector<std::string>{"begin ampType"});
}

TEST_F(KnobViewTest, PointerIsHiddenOnceAndComesBackWhereThePressBegan) {
    constexpr kit::ModifierFlags control = kit::EventModifierFlags::control;
    struct Row {
        const char* name;
        // Receives the knob too, because two cases disable it before or during the press.
        std::function<void(kit::EventInjector&, KnobView&, kit::Point)> input;
        size_t warps;
        size_t sendCount;
    };
    // Each accepted press ends in one warp, and a plain click still sends once, on release. A
    // double click therefore counts two of both, and a drag adds its own write. A control-click or
    // a disabled knob does neither. Disabling the knob while it is held suppresses the warp and
    // the write, yet the pointer must be visible again and the edit state released.
    const std::vector<Row> rows{
        {"click", [](auto& in, auto&, kit::Point p) { in.click(p); }, 1, 1},
        {"drag",
         [](auto& in, auto&, kit::Point p) {
             in.mouseDown(p);
             in.drag({p.x, p.y + 20});
             in.mouseUp({p.x, p.y + 20});
         },
         1, 2},
        {"double click", [](auto& in, auto&, kit::Point p) { in.doubleClick(p); }, 2, 2},
        {"control-click", [](auto& in, auto&, kit::Point p) { in.click(p, control); }, 0, 0},
        {"disabled",
         [](auto& in, auto& knob, kit::Point p) {
             knob.isEnabled = false;
             in.mouseDown(p);
             in.drag({p.x, p.y + 20});
             in.mouseUp({p.x, p.y + 20});
         },
         0, 0},
        {"disabled while held",
         [](auto& in, auto& knob, kit::Point p) {
             in.mouseDown(p);
             knob.isEnabled = false;
             in.mouseUp(p);
         },
         0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh knob for each case, since some cases leave theirs disabled.
        auto knob = addKnob(gain);
        sends();
        advance(1);  // no double click with the last row's clicks
        resetCursor();
        const kit::Point press = imageCentre(*knob);
        kit::EventInjector input(*window);
        row.input(input, *knob, press);
        // Hiding and showing move this count in opposite directions, so 0 after the gesture means
        // the pointer is visible again.
        EXPECT_EQ(cursor->count(), 0) << "balanced";
        EXPECT_EQ(knob->paramValueEditState.load(), ParamValueEditState::underEngineControl);
        ASSERT_EQ(cursor->warps().size(), row.warps);
        // Window coordinates become global ones by adding the window's origin. Warp positions
        // count y from the top, so the expected point is flipped against 1080.
        const kit::Point global = {kWindowFrame.origin.x + press.x, kWindowFrame.origin.y + press.y};
        for (const auto& warp : cursor->warps())
            EXPECT_EQ(warp, (kit::Point{global.x, 1080 - global.y}));
        EXPECT_EQ(sends().size(), row.sendCount);
        // Leaves the next case's knob as the only one listening to this parameter.
        knob->unregisterFromParamValueServer();
        knob->removeFromSuperview();
    }
}

// ---- the launcher ----

TEST_F(KnobViewTest, LauncherFadesWithLearnMode) {
    auto knob = addKnob(gain);
    auto container = knob->midiAssignViewLauncherContainer.lock();
    EXPECT_TRUE(container->isHidden());
    EXPECT_EQ(container->alpha(), 0.0);

    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{true});
    pump();
    EXPECT_FALSE(container->isHidden());
    // The model alpha takes its final value at once, while the presented alpha follows over 0.3
    // seconds: halfway, at 0.15, it is 0.5.
    EXPECT_EQ(container->alpha(), 1.0);
    advance(0.15);
    EXPECT_NEAR(container->presentationAlpha(), 0.5, 0.01);
    advance(0.15);
    EXPECT_NEAR(container->presentationAlpha(), 1.0, 1e-9);

    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{false});
    pump();
    EXPECT_FALSE(container->isHidden()) << "hidden when the fade completes";
    advance(0.3);
    EXPECT_TRUE(container->isHidden());

    // Shown again before a fade-out completes: it stays shown.
    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{true});
    pump();
    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{false});
    pump();
    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{true});
    pump();
    // Long enough for the interrupted fade-out to complete; its completion must not hide a
    // container that has been shown again since.
    advance(0.3);
    EXPECT_FALSE(container->isHidden());

    // A sync finds the manager in learn mode, or not.
    midiManager().isInMidiAssignmentMode = false;
    knob->updateValuesFromEngine();
    pump();
    advance(0.3);
    EXPECT_TRUE(container->isHidden());
    midiManager().isInMidiAssignmentMode = true;
    knob->updateValuesFromEngine();
    pump();
    EXPECT_FALSE(container->isHidden());
}

// ---- threads ----

TEST_F(KnobViewTest, EnginePushesFromAWorkerWhileTheUserDrags) {
    auto knob = addKnob(gain);
    // Tells the worker that the mouse button is up, so that its last push cannot fall inside the
    // edit bracket.
    std::atomic<bool> released{false};
    std::thread worker([&] {
        // Some of these pushes land while the knob is held and are refused; the result is ignored,
        // because only the absence of races and the final value matter.
        for (int i = 0; i < 10000; ++i) bridge().push(kGroup, "gain", FloatParamValue{(i % 100) / 100.0f});
        while (!released) std::this_thread::yield();
        // Sent after the release, so it is accepted and decides the end state: 0.8 * 270 = 216
        // degrees.
        bridge().push(kGroup, "gain", FloatParamValue{0.8f});
    });
    kit::EventInjector input(*window);
    const kit::Point start = imageCentre(*knob);
    input.mouseDown(start);
    for (int step = 1; step <= 50; ++step) {
        // Alternates between 10 points below and above the press, which keeps changing the value
        // without running away to an end of the range.
        input.drag({start.x, start.y + (step % 2 == 0 ? 10.0 : -10.0)});
        pump();
    }
    input.mouseUp(start);
    released = true;
    // Joined before the pump, so the turn queued by the last push is certain to be run.
    worker.join();
    pump();
    EXPECT_EQ(knob->currentValue.load(), 0.8f);
    EXPECT_NEAR(knob->currentDegrees, 216.0, 1e-3);
}

// ---- pictures ----

// A frame of an idle knob asks for no further frame: the draw turns the pointer only when the
// value moved since it was last shown. Turning it anew on every draw started a rotation
// animation each frame, so the window repainted at 60 Hz for as long as the editor was open.
TEST_F(KnobViewTest, AFrameOfAnIdleKnobStartsNoAnimation) {
    SKIP_RENDERING_UNDER_TSAN();
    auto knob = addKnob(gain);
    const auto image = knob->knobImageView.lock();
    // Draws one frame and tells whether the draw itself started an animation on the knob image.
    const auto animatingAfterAFrame = [&] {
        advance(1);  // a rotation started earlier has ended
        (void)kit::renderWindow(*window);
        return !image->layer()->animationKeys().empty();
    };
    EXPECT_FALSE(animatingAfterAFrame());
    // Asked twice, because the first frame could settle something left over from set-up while a
    // repeating animation would show in the second.
    EXPECT_FALSE(animatingAfterAFrame());
    // A value stored without its queued turn is still caught up by the next draw, once.
    knob->currentValue = 1.0f;
    EXPECT_TRUE(animatingAfterAFrame());
    EXPECT_NEAR(knob->currentDegrees, 270, 1e-3);
    EXPECT_EQ(knob->paramValueLabel.lock()->stringValue(), "100");
    // The caught-up value now counts as shown, so the following frame is idle again.
    EXPECT_FALSE(animatingAfterAFrame());
}

TEST_F(KnobViewTest, ArcPixelsAndPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    auto knob = addKnob(gain);
    // Samples the point of the arc at the given angle and compares it with the arc's undimmed
    // colour.
    const auto near = [&](const kit::RenderedImage& image, double degrees) {
        const auto [x, y] = arcPixel(*knob, *window, degrees);
        return image.isNear(x, y, kArcColor);
    };
    // Brings the knob to rest at a value before drawing it; otherwise the picture could catch it
    // while turning.
    const auto show = [&](float value, const std::string& name) {
        bridge().push(kGroup, "gain", FloatParamValue{value});
        pump();
        advance(0.2);
        kit::saveScreenshot(*window, name);
        return kit::renderWindow(*window);
    };
    show(0.0f, "knob-0");
    const auto half = show(0.5f, "knob-50");
    // At 0.5 the arc runs from 222 down to 88 degrees, so 135 and 180 lie on it, while 45 and 270
    // do not. At 1 it runs on to -46 and takes in 0.
    EXPECT_TRUE(near(half, 135));
    EXPECT_TRUE(near(half, 180));
    EXPECT_FALSE(near(half, 45));
    EXPECT_FALSE(near(half, 270));
    const auto full = show(1.0f, "knob-100");
    EXPECT_TRUE(near(full, 0));

    // Back to half, so that the angle of 180 sampled below is on the arc and only the dimming can
    // change its colour.
    show(0.5f, "knob-50-again");
    knob->isEnabled = false;
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) { knob->showDisabledAppearance(context); });
    advance(0.3);
    kit::saveScreenshot(*window, "disabled");
    const auto dimmed = kit::renderWindow(*window);
    const auto [x, y] = arcPixel(*knob, *window, 180);
    EXPECT_FALSE(dimmed.isNear(x, y, kArcColor));
    const kit::Color blend = dimmed.pixel(x, y);
    // A corner pixel clear of the knob, which is placed 20 points in from the edges.
    const kit::Color background = dimmed.pixel(2, 2);
    // The dimmed arc must be a blend: distinctly redder than the background, so still visible, and
    // distinctly less red than the full colour. The margin of 0.05 keeps rounding from deciding
    // the result.
    EXPECT_GT(blend.red, background.red + 0.05);
    EXPECT_LT(blend.red, kArcColor.red - 0.05);

    knob->isEnabled = true;
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) { knob->showEnabledAppearance(context); });
    bridge().push(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{true});
    pump();
    // Covers both the return to full brightness and the launcher's fade-in, so the last picture
    // shows them finished.
    advance(0.3);
    kit::saveScreenshot(*window, "launcher-shown");
}

}  // namespace
