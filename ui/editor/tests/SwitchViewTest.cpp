/*
 * Drives SwitchView with injected mouse events and SwitchViewController with parameter values,
 * then compares positions, recorded calls, printed lines and engine writes. In the view half, a
 * switch loaded from a nib sits in the host window and reports to Owner, whose ordered list shows
 * which steps lie between begin and end. In the controller half, values come in through set or the
 * fake bridge, and the user's positions leave through indexChanged as writes. Animations and click
 * timing are stepped with advance and queued work is run with pump, so their place before a check
 * matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "MidiAssignViewLauncher.h"
#include "EventInjector.h"
#include "PlatformUtils.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "SwitchView.h"
#include "SwitchViewController.h"

namespace {

// Records what the switch tells its owner; answers beginUserEdit as told.
class Owner : public IndexDelegate {
public:
    // Answer given to beginUserEdit. When false, a press must lead to neither an index call nor
    // endUserEdit, because no edit was opened.
    bool grants = true;
    std::vector<std::string> calls;
    void indexChanged(int64_t index, const std::string& childID) override {
        // The child ID goes into the text too, so an entry such as "index 1 switch" pins both the
        // position and the name the view reports.
        calls.push_back("index " + std::to_string(index) + " " + childID);
    }
    bool beginUserEdit(const std::string&) override {
        calls.push_back("begin");
        return grants;
    }
    void endUserEdit() override { calls.push_back("end"); }
};

// Puts nib-loaded switches into the host window with one shared Owner. The call list therefore
// carries over from one gesture to the next until a test clears it.
class SwitchViewTest : public EditorScreenTest {
protected:
    // Returns a switch already in the window, at a fixed origin and with the size its nib gives
    // it. Positions are pairs of thumb place and value: the default puts the thumb 1 point from
    // the leading edge at index 0 and 30 points from it at index 1.
    std::shared_ptr<SwitchView> addSwitch(std::vector<SwitchPosition> positions = {{1, 0}, {30, 1}}) {
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib("SwitchViewHorizontal"));
        EXPECT_TRUE(view);
        view->positionData = std::move(positions);
        view->indexDelegate = owner;
        view->setFrame({40, 100, view->frame().size.width, view->frame().size.height});
        host->view()->addSubview(view);
        pump();
        return view;
    }

    // Gives window coordinates, the space the event injector takes. The result follows the current
    // layout, so it has to be asked for again once the thumb has moved.
    kit::Point thumbCentre(const SwitchView& view) const {
        auto thumb = view.thumb.lock();
        const kit::Rect frame = thumb->convertRectToView(thumb->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    // A press on the thumb, drags by the given horizontal travels, and the release.
    void dragThumb(SwitchView& view, const std::vector<double>& travels) {
        advance(1);  // never the second press of a double click
        kit::EventInjector input(*window);
        const kit::Point start = thumbCentre(view);
        input.mouseDown(start);
        // Travels are relative and x accumulates: {25, -25} goes 25 points right and returns to
        // the start. The release happens wherever the last drag ended.
        double x = start.x;
        for (double travel : travels) {
            x += travel;
            input.drag({x, start.y});
        }
        input.mouseUp({x, start.y});
        pump();
    }

    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

// The outlets are weak pointers, so an unconnected one shows up as a failed lock. Each nib has its
// own connections, hence the loop over both.
TEST_F(SwitchViewTest, NibsConnectEveryOutlet) {
    for (const char* nib : {"SwitchViewHorizontal", "SwitchViewHorizontalAcoustic"}) {
        SCOPED_TRACE(nib);
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(nib));
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->thumb.lock() && view->track.lock());
        EXPECT_TRUE(view->thumbLeadingConstraint.lock());
        EXPECT_TRUE(view->offLabel.lock() && view->onLabel.lock());
        EXPECT_FALSE(view->thumb.lock()->image()->isPlaceholder());
    }
}

// Each row makes one press, drag and release on a fresh switch. Together they fix the rules: 25
// points of travel in one direction make a step, one event makes at most one step, and with two
// positions a release that finds the index where the press found it toggles.
TEST_F(SwitchViewTest, ThumbGestures) {
    const std::vector<SwitchPosition> two{{1, 0}, {30, 1}};
    const std::vector<SwitchPosition> three{{1, 0}, {15, 1}, {30, 2}};
    const std::vector<SwitchPosition> rightToLeft{{30, 0}, {1, 1}};
    // Both places are 10, so place alone gives no direction. The falling values 1 and 0 decide it,
    // and 25 points to the left raise the index from 0 to 1.
    const std::vector<SwitchPosition> reversedValues{{10, 1}, {10, 0}};
    struct Row {
        const char* name;
        std::vector<SwitchPosition> positions;
        int64_t startIndex;
        std::vector<double> travels;
        int64_t index;
        std::vector<std::string> calls;
    };
    // In {40, -24, -1} from the last index, the 40 points right have nowhere to go and are not
    // saved up: after the turn the count starts anew, 24 points are too few and 1 more completes
    // 25, giving index 1. In {25, -25} the drag takes the index to 1 and back to 0, and the
    // release then toggles it to 1.
    const std::vector<Row> rows{
        {"press and release toggles once", two, 0, {}, 1, {"begin", "index 1 switch", "end"}},
        {"24 points do nothing but the release toggles", two, 0, {24}, 1, {"begin", "index 1 switch", "end"}},
        {"25 points move one position, the release does not toggle back", two, 0, {25}, 1,
         {"begin", "index 1 switch", "end"}},
        {"away and back toggles at the release", two, 0, {25, -25}, 1,
         {"begin", "index 1 switch", "index 0 switch", "index 1 switch", "end"}},
        {"60 points in one event move one position", three, 0, {60}, 1, {"begin", "index 1 switch", "end"}},
        {"past the last position nothing; 25 back after a reversal", three, 2, {40, -24, -1}, 1,
         {"begin", "index 1 switch", "end"}},
        {"three positions pressed without a step keep their place", three, 1, {}, 1, {"begin", "end"}},
        {"positions listed right to left: dragging right lowers the index", rightToLeft, 1, {25}, 0,
         {"begin", "index 0 switch", "end"}},
        {"equal places with falling values are reversed too", reversedValues, 0, {-25}, 1,
         {"begin", "index 1 switch", "end"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = addSwitch(row.positions);
        view->setPositionIndex(row.startIndex);
        pump();
        owner->calls.clear();
        dragThumb(*view, row.travels);
        EXPECT_EQ(view->currentPositionIndex, row.index);
        EXPECT_EQ(owner->calls, row.calls);
        // The press hides the pointer and the release shows it, so the count must be back at 0
        // whatever the drag did.
        EXPECT_EQ(cursor->count(), 0);
        // The next row's switch gets the same origin, so this one has to go or the two would
        // overlap under the pointer.
        view->removeFromSuperview();
    }
}

// A click off the thumb steps towards the side clicked, one position however far away: p = 58 lies
// beyond the last place, 30, yet gives index 1. These steps reach the owner without the begin and
// end of a thumb gesture.
TEST_F(SwitchViewTest, ClickBesideTheThumbStepsOnePosition) {
    auto view = addSwitch({{1, 0}, {15, 1}, {30, 2}});
    kit::EventInjector input(*window);
    const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
    // Below the track, on the switch itself: p is the distance from the leading edge.
    const auto clickAt = [&](double p) {
        advance(1);
        input.click({frame.minX() + p, frame.minY() + 2});
        pump();
    };
    clickAt(58);
    EXPECT_EQ(view->currentPositionIndex, 1) << "one position, never two";
    // The thumb now stands at place 15, so p = 15 is on neither side of it, while p = 3 further
    // down lies before it and steps back.
    clickAt(15);
    EXPECT_EQ(view->currentPositionIndex, 1) << "exactly at the thumb: nothing";
    clickAt(3);
    EXPECT_EQ(view->currentPositionIndex, 0);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"index 1 switch", "index 0 switch"}));
    EXPECT_TRUE(cursor->calls().empty()) << "a click neither hides nor shows the pointer";
}

// The loaded nib is horizontal, so the switch is turned by hand: the flag is cleared and a top
// constraint is supplied. Places then count downwards from the top edge.
TEST_F(SwitchViewTest, AVerticalSwitchMeasuresFromTheTop) {
    auto view = addSwitch({{0, 0}, {10, 1}});
    view->isHorizontal = false;
    auto top = kit::LayoutConstraint::make(view->thumb.lock(), kit::LayoutAttribute::top, view,
                                           kit::LayoutAttribute::top, 1, 0);
    view->thumbTopConstraint = top;
    view->track.lock()->removeFromSuperview();  // the click below lands on the switch itself
    // A downward drag of 25 points raises the index.
    advance(1);
    kit::EventInjector input(*window);
    const kit::Point start = thumbCentre(*view);
    input.mouseDown(start);
    // Window y grows upwards, so subtracting 25 moves the pointer down. That is just enough for
    // one step, and the constraint takes the place of index 1, which is 10.
    input.drag({start.x, start.y - 25});
    input.mouseUp({start.x, start.y - 25});
    EXPECT_EQ(view->currentPositionIndex, 1);
    EXPECT_EQ(top->constant(), 10);
    // A click 5 points below the top edge lies above the thumb's place: one position back.
    const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
    advance(1);
    input.click({frame.minX() + 50, frame.maxY() - 5});
    EXPECT_EQ(view->currentPositionIndex, 0);
}

// The press has opened an edit and hidden the pointer before the switch is disabled, so the
// release must still undo both. Only the toggle that a two-position switch would make is dropped.
TEST_F(SwitchViewTest, ASwitchDisabledWhileHeldEndsTheGesture) {
    auto view = addSwitch();
    kit::EventInjector input(*window);
    const kit::Point start = thumbCentre(*view);
    input.mouseDown(start);
    EXPECT_EQ(cursor->count(), 1);
    view->isEnabled = false;
    input.mouseUp(start);
    EXPECT_EQ(cursor->count(), 0);
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(view->currentPositionIndex, 0) << "no toggle while disabled";

    // A refused press: hidden and shown, no steps, no bracket to end.
    view->isEnabled = true;
    // A drag of 30 points would be enough for a step, so the unchanged index shows that a refusal
    // blocks the steps as well as the toggle at the release.
    owner->grants = false;
    owner->calls.clear();
    dragThumb(*view, {30});
    EXPECT_EQ(owner->calls, std::vector<std::string>{"begin"});
    EXPECT_EQ(view->currentPositionIndex, 0);
    EXPECT_EQ(cursor->count(), 0);
}

// The constraint's constant is the target and changes at once, as do the labels. Its presentation
// value is what is on screen and runs from 1 to 30 in 0.1 s.
TEST_F(SwitchViewTest, PositionsMoveTheThumbAndTheLabels) {
    auto view = addSwitch();
    auto leading = view->thumbLeadingConstraint.lock();
    view->setPositionIndex(1);
    EXPECT_EQ(leading->constant(), 30);
    EXPECT_TRUE(view->offLabel.lock()->isHidden());
    EXPECT_FALSE(view->onLabel.lock()->isHidden());
    // Half way through the movement, the strict bounds catch both a jump to the end and a movement
    // that has not begun.
    advance(0.05);
    EXPECT_GT(leading->presentationConstant(), 1);
    EXPECT_LT(leading->presentationConstant(), 30);
    advance(0.05);
    EXPECT_EQ(leading->presentationConstant(), 30);
    captureStandardOutput();
    // Two positions allow the indices 0 and 1, so 2 is refused with a printed line and the current
    // index stays.
    view->setPositionIndex(2);
    EXPECT_EQ(capturedStandardOutput(), "!!!SwitchView.setPositionIndex: index 2 is outside the positions!!!\n");
    EXPECT_EQ(view->currentPositionIndex, 1);
}

TEST_F(SwitchViewTest, SwitchPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    for (const char* nib : {"SwitchViewHorizontal", "SwitchViewHorizontalAcoustic"}) {
        auto view = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(nib));
        view->setFrame({40, 100, view->frame().size.width, view->frame().size.height});
        host->view()->addSubview(view);
        for (int64_t index : {0, 1}) {
            view->setPositionIndex(index);
            advance(0.2);
            kit::saveScreenshot(*window, std::string(nib) + "-" + std::to_string(index));
        }
        if (std::string(nib) == "SwitchViewHorizontal") {
            // At position 1 the thumb lies right of 30 points: its light colour is there.
            const auto image = kit::renderWindow(*window);
            const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
            // Image rows count from the top and window coordinates from the bottom, hence the
            // subtraction; adding 10 goes 10 points below the view's top edge. With a window 300
            // high and maxY at 130, the row is 180.
            const int y = static_cast<int>(window->frame().size.height - frame.maxY() + 10);
            EXPECT_TRUE(image.isNear(static_cast<int>(frame.minX()) + 44, y, kit::Color::rgb255(236, 214, 184), 24));
            // The loop ended at index 1, so 14 points from the left lies before a thumb that
            // begins at 30. The missing colour there rules out a thumb left at position 0.
            EXPECT_FALSE(image.isNear(static_cast<int>(frame.minX()) + 14, y, kit::Color::rgb255(236, 214, 184), 24));
        }
        view->removeFromSuperview();
    }
}

}  // namespace

// ---- the controller ----

namespace {

using IDs = EngineInterfaceParamIDs;

// Builds controllers from their scene and binds them to one parameter pair. Data may arrive before
// or after the view is loaded, so giving data and showing the view are separate helpers.
class SwitchControllerTest : public EditorScreenTest {
protected:
    std::shared_ptr<SwitchViewController> makeController() {
        auto controller = std::dynamic_pointer_cast<SwitchViewController>(
            kit::UiRegistry::shared().instantiateScene("Editor", "HighpassFilterEnableViewController"));
        EXPECT_TRUE(controller);
        return controller;
    }

    // isBool picks the type the binding accepts and writes. The nib can be changed so that a test
    // may name one that holds no switch. Each call loads a new launcher, so controllers do not
    // share one.
    SwitchViewControllerData data(bool isBool, std::string nib = "SwitchViewHorizontalAcoustic") {
        auto launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(
            PlatformUtils::loadViewFromNib("MidiAssignViewLauncher"));
        return {"QorGroupMic", "MicHPFEnable", isBool, std::move(nib), launcher, {{1, 0}, {30, 1}}};
    }

    // Shows the controller's view in the window.
    void show(SwitchViewController& controller) {
        // For a controller that already has its data, this is also the moment it configures
        // itself.
        host->view()->addSubview(controller.viewPointer());
        settle();
    }

    // How many times the registry holds the controller under the bound pair: removes it until
    // the registry reports that it is not there.
    int registrations(const SwitchViewController& controller) {
        // Counting is destructive: afterwards the pair is no longer registered for this
        // controller. The loop ends only at a line containing "Logic Error", so it depends on the
        // registry's wording.
        int count = 0;
        for (;; ++count) {
            captureStandardOutput();
            registry()->unregisterContainerInGroup("QorGroupMic", "MicHPFEnable", controller.uuid());
            if (capturedStandardOutput().find("Logic Error") != std::string::npos) return count;
        }
    }
};

TEST_F(SwitchControllerTest, DataConfiguresOnceTheViewIsLoaded) {
    bridge().setReadAnswer("QorGroupMic", "MicHPFEnable", PlatformValue::integer(2));
    auto before = makeController();
    before->setData(data(false));
    EXPECT_TRUE(before->isWaitingForConfiguration());
    EXPECT_FALSE(before->isRegistered());
    show(*before);
    EXPECT_FALSE(before->isWaitingForConfiguration());
    ASSERT_TRUE(before->switchView());
    EXPECT_EQ(before->switchView()->currentPositionIndex, 1) << "Int 2 shows position 1";
    EXPECT_EQ(before->paramDefs().size(), 3u);
    EXPECT_TRUE(before->assignViewLauncher());
    EXPECT_TRUE(before->midiAssignViewLauncherContainer.lock()->isHidden());

    // Loaded first, then given data: at once; configured again: still one registration.
    auto after = makeController();
    show(*after);
    after->setData(data(true));
    EXPECT_TRUE(after->isRegistered());
    captureStandardOutput();
    // A second configure must not add a second entry. Both the silence here and the count of 1
    // after it check that.
    after->configure();
    EXPECT_EQ(capturedStandardOutput(), "");
    EXPECT_EQ(registrations(*after), 1);

    // Unregistering leaves none of its pairs or its launcher's.
    before->unregisterAllParams();
    EXPECT_EQ(registrations(*before), 0);
    EXPECT_FALSE(before->assignViewLauncher()->isRegistered());
}

// The named nib holds a launcher instead of a SwitchView, so there is nothing to bind and no
// registration. The launcher from the data does not depend on the switch and still learns which
// controller presents for it.
TEST_F(SwitchControllerTest, ANibWithoutASwitchRegistersNothingButTakesTheLauncher) {
    auto controller = makeController();
    show(*controller);
    captureStandardOutput();
    controller->setData(data(true, "MidiAssignViewLauncher"));
    EXPECT_EQ(capturedStandardOutput(),
              "!!!SwitchViewController.configure: failed to create SwitchView from XIB file named "
              "MidiAssignViewLauncher\n");
    EXPECT_FALSE(controller->isRegistered());
    EXPECT_FALSE(controller->switchView());
    EXPECT_TRUE(controller->assignViewLauncher());
    EXPECT_EQ(controller->assignViewLauncher()->controllerForPresenting.lock(), controller);
}

// The rows share two controllers and run in order, so a refused value is checked against the
// position left by an earlier row: Bool true puts boolSwitch at 1, and the refused Int 0 after it
// must leave it there.
TEST_F(SwitchControllerTest, ValuesBothWays) {
    auto intSwitch = makeController();
    intSwitch->setData(data(false));
    show(*intSwitch);
    auto boolSwitch = makeController();
    boolSwitch->setData(data(true));
    show(*boolSwitch);
    const std::string hpf = "MicHPFEnable";
    struct Row {
        const char* name;
        std::shared_ptr<SwitchViewController> controller;
        std::string groupID, paramID;
        ParamValue value;
        int64_t status;
        std::string line;
        int64_t position;  // -1: not looked at
    };
    const std::vector<Row> rows{
        {"Int for an Int binding", intSwitch, "QorGroupMic", hpf, IntegerParamValue{3}, 0, "", 1},
        {"Int 0", intSwitch, "QorGroupMic", hpf, IntegerParamValue{0}, 0, "", 0},
        {"Bool for a Bool binding", boolSwitch, "QorGroupMic", hpf, BoolParamValue{true}, 0, "", 1},
        {"Int for a Bool binding", boolSwitch, "QorGroupMic", hpf, IntegerParamValue{0}, 5,
         "!!!SwitchViewController.set: logic error: expecting Bool but received Int. Skipping processing!!!\n", 1},
        {"Bool for an Int binding", intSwitch, "QorGroupMic", hpf, BoolParamValue{true}, 5,
         "!!!SwitchViewController.set: logic error: expecting Int but received Bool. Skipping processing!!!\n", 0},
        {"a Float", intSwitch, "QorGroupMic", hpf, FloatParamValue{1}, 5,
         "!!!SwitchViewController.set value type is unexpected!!!\n", 0},
        {"MIDI flag of another type", intSwitch, IDs::appSideExclusive(), IDs::midiAssignModeActive(),
         IntegerParamValue{1}, 5, "!!!SwitchViewController.set: value type is not expected type Bool!!!\n", -1},
        {"another pair", intSwitch, "QorGroupMic", "other", IntegerParamValue{1}, 9,
         "!!!SwitchViewController.set received unsupported group ID: QorGroupMic and/or paramID: other!!!\n", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        captureStandardOutput();
        // set takes the parameter ID before the group ID, the reverse of the row's fields. It
        // answers 0 for an accepted value, 5 for a wrong type and 9 for a pair it does not handle.
        EXPECT_EQ(row.controller->set(row.paramID, row.groupID, row.value, true), row.status);
        EXPECT_EQ(capturedStandardOutput(), row.line);
        pump();
        if (row.position >= 0) {
            EXPECT_EQ(row.controller->switchView()->currentPositionIndex, row.position);
        }
    }

    // A preset change re-reads the engine.
    bridge().setReadAnswer("QorGroupMic", hpf, PlatformValue::integer(1));
    // intSwitch stands at 0 after the table. The pushed true carries no position, so reaching 1
    // shows that the engine was read again.
    EXPECT_EQ(bridge().push("systemState", "presetDidChange", BoolParamValue{true}), 0);
    pump();
    EXPECT_EQ(intSwitch->switchView()->currentPositionIndex, 1);

    // The user's positions go out as Int and as Bool.
    bridge().clear();
    // Called directly, in the role of the view. The binding's type decides the operation: index 1
    // leaves as Int 1, index 0 as Bool false.
    intSwitch->indexChanged(1, "switch");
    boolSwitch->indexChanged(0, "switch");
    const auto writes = bridge().writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].operation, "setIntegerValue");
    EXPECT_EQ(writes[0].value, PlatformValue::integer(1));
    EXPECT_EQ(writes[1].operation, "setBoolValue");
    EXPECT_EQ(writes[1].value, PlatformValue::boolean(false));
    // User positions go out through the registry's set delegate, so without one the count stays at
    // the 2 writes already recorded.
    registry()->setParamValueSetDelegate(nullptr);
    boolSwitch->indexChanged(1, "switch");
    EXPECT_EQ(bridge().writes().size(), 2u) << "no set delegate: nothing sent";

    // The launcher follows learn mode with a 0.3 s fade.
    auto container = intSwitch->midiAssignViewLauncherContainer.lock();
    EXPECT_EQ(intSwitch->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), BoolParamValue{true}, true), 0);
    pump();
    // The container is unhidden as the fade in starts, or nothing of the fade would be seen. On
    // the way out it is expected to be hidden once the 0.3 s are over.
    EXPECT_FALSE(container->isHidden());
    advance(0.3);
    EXPECT_EQ(container->presentationAlpha(), 1.0);
    intSwitch->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), BoolParamValue{false}, true);
    pump();
    advance(0.3);
    EXPECT_TRUE(container->isHidden());
}

}  // namespace
