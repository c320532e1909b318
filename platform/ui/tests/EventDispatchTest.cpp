/*
 * Injects mouse, wheel and key events into a window and checks who receives them and with which
 * type, place, click count and modifier flags. The recording view copies these values out of the
 * events its handlers get, and the tests compare the list afterwards. The fixture puts one such
 * view at (10, 10) with a size of 50 by 50, and the tests press inside it or move beyond it. Click
 * counts and current modifier flags are read or reset through static functions of Event, so they
 * are state that outlasts a single view or window.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

// Holds copies of the values, so the list doesn't depend on an event outliving its handler.
struct Seen {
    EventType type;
    Point location;
    int clickCount;
    ModifierFlags flags;
};

class RecordingView : public View {
public:
    using View::View;
    std::vector<Seen> events;
    bool removeOnDown = false;
    void record(const Event& e) { events.push_back({e.type(), e.locationInWindow(), e.clickCount(), e.modifierFlags()}); }
    void mouseDown(const Event& e) override {
        // Recording comes before the removal, because the superview may hold the last reference to
        // this view; after it no member may be touched.
        record(e);
        if (removeOnDown) {
            removeFromSuperview();
        }
    }
    void mouseDragged(const Event& e) override { record(e); }
    void mouseUp(const Event& e) override { record(e); }
    void rightMouseDown(const Event& e) override { record(e); }
    void rightMouseUp(const Event& e) override { record(e); }
    void mouseEntered(const Event& e) override { record(e); }
    void mouseExited(const Event& e) override { record(e); }
    void scrollWheel(const Event& e) override { record(e); }
};

class EventDispatchTest : public KitFixture {
protected:
    EventDispatchTest() {
        window->contentView()->addSubview(pressed);
    }
    // Declared before input, which binds to *window. Members are initialized in this order, and
    // the constructor's body adds the view after that.
    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 300, 200});
    std::shared_ptr<RecordingView> pressed = make<RecordingView>(Rect{10, 10, 50, 50});
    EventInjector input{*window};
};

TEST_F(EventDispatchTest, thePressedViewKeepsTheDragAndTheRelease) {
    input.mouseDown({20, 20});
    // This point and the release lie outside the view, which ends at 60 on both axes. A new hit
    // test would not find it, so the events arrive because the press captured them.
    input.drag({150, 150});
    input.mouseUp({250, 180});
    ASSERT_EQ(pressed->events.size(), 3u);
    EXPECT_EQ(pressed->events[1].type, EventType::leftMouseDragged);
    EXPECT_EQ(pressed->events[1].location, (Point{150, 150}));
    EXPECT_EQ(pressed->events[2].type, EventType::leftMouseUp);
    EXPECT_EQ(pressed->events[2].clickCount, 1);
}

TEST_F(EventDispatchTest, clickCountsAreTheKits) {
    struct Case {
        const char* name;
        double pause;
        double distance;
        bool otherButtonBetween;
        int secondCount;
    };
    // The pairs bracket the limits: a second click counts on after 0.49 s or 4.9 points and starts
    // over after 0.51 s or 5.1 points. A press of the other button starts over as well, even at
    // the same place and in time.
    const Case cases[] = {
        {"0.49 s", 0.49, 0, false, 2},
        {"0.51 s", 0.51, 0, false, 1},
        {"4.9 points", 0.1, 4.9, false, 2},
        {"5.1 points", 0.1, 5.1, false, 1},
        {"other button between", 0.1, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counting goes on across views and rounds, so without a reset the last click of one
        // case could be continued by the first of the next.
        Event::resetClickCounting();
        pressed->events.clear();
        input.click({20, 20});
        if (c.otherButtonBetween) {
            input.rightMouseDown({20, 20});
            input.rightMouseUp({20, 20});
        }
        advance(c.pause);
        input.click({20 + c.distance, 20});
        ASSERT_GE(pressed->events.size(), 4u);
        EXPECT_EQ(pressed->events.front().clickCount, 1);
        // The last two entries are the press and release of the second click. Counting from the
        // back matters, since the right button's two events make six entries instead of four.
        EXPECT_EQ(pressed->events[pressed->events.size() - 2].clickCount, c.secondCount);
        EXPECT_EQ(pressed->events.back().clickCount, c.secondCount);
    }
    Event::resetClickCounting();
    pressed->events.clear();
    input.doubleClick({20, 20});
    input.click({20, 20});
    EXPECT_EQ(pressed->events.back().clickCount, 3);
}

TEST_F(EventDispatchTest, rightButtonAndControlClicksArriveAsTyped) {
    input.rightMouseDown({20, 20});
    input.rightMouseUp({20, 20});
    // Control doesn't turn the press into a right one: it arrives with type 1, not 3, and carries
    // the flag for the view to judge.
    input.mouseDown({20, 20}, EventModifierFlags::control);
    ASSERT_EQ(pressed->events.size(), 3u);
    EXPECT_EQ(static_cast<int>(pressed->events[0].type), 3);
    EXPECT_EQ(static_cast<int>(pressed->events[1].type), 4);
    EXPECT_EQ(static_cast<int>(pressed->events[2].type), 1);
    EXPECT_EQ(pressed->events[2].flags, EventModifierFlags::control);
    EXPECT_EQ(Event::currentModifierFlags(), EventModifierFlags::control);
}

// A modifier released while something else had the keyboard (a panel took the release of Ctrl
// from Ctrl+S) is caught up with by the next key or press: a flagsChanged with its flags comes
// first, so monitors following the flags never keep a modifier that is up.
TEST_F(EventDispatchTest, aKeyOrPressWithOtherFlagsThanTheHeldOnesBringsAFlagsChangedFirst) {
    struct Heard {
        EventType type;
        std::uint16_t keyCode;
        ModifierFlags flags;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard;
    // Mouse events are left out of the mask, so the monitor's list holds keys and flags while the
    // presses are found in the view's list.
    const EventMask keys = eventMaskOf(EventType::keyDown) | eventMaskOf(EventType::keyUp) |
                           eventMaskOf(EventType::flagsChanged);
    const auto token = Application::shared().addLocalMonitor(keys, [&](const Event& event) {
        heard.push_back({event.type(), event.keyCode(), event.modifierFlags()});
        return &event;
    });
    constexpr ModifierFlags command = EventModifierFlags::command;
    constexpr ModifierFlags shift = EventModifierFlags::shift;
    input.flagsChanged(55, command);
    input.keyDown(1, "s", command);
    input.moveMouse({5, 5});  // Ctrl and S went up elsewhere; the pointer moves on
    // Command still counts as held from the earlier key. This key carries no flags, so a
    // flagsChanged for key code 55 with flags 0 comes first; the mouse move before it brought
    // none.
    input.keyDown(31, "o");
    input.keyUp(31, "o");
    input.mouseDown({20, 20}, shift);  // Shift went down elsewhere
    input.mouseUp({20, 20}, shift);
    // Shift is already known to be held, and caps lock being new brings no flagsChanged, so the
    // key is expected alone.
    input.keyDown(0, "A", shift | EventModifierFlags::capsLock);
    const std::vector<Heard> expected = {
        {EventType::flagsChanged, 55, command}, {EventType::keyDown, 1, command},
        {EventType::flagsChanged, 55, 0},       {EventType::keyDown, 31, 0},
        {EventType::keyUp, 31, 0},              {EventType::flagsChanged, 56, shift},
        {EventType::keyDown, 0, shift | EventModifierFlags::capsLock},
    };
    EXPECT_EQ(heard, expected);
    ASSERT_EQ(pressed->events.size(), 2u);
    EXPECT_EQ(pressed->events[0].flags, shift);
    EXPECT_EQ(Event::currentModifierFlags() & shift, shift);
    Application::shared().removeMonitor(token);
}

TEST_F(EventDispatchTest, aHandlerMayRemoveItsOwnViewAndTheCaptureEnds) {
    pressed->removeOnDown = true;
    std::weak_ptr<RecordingView> watch = pressed;
    pressed.reset();  // the window's tree holds the only reference
    input.mouseDown({20, 20});
    // The view is gone as soon as the press has been handled, so dispatch may not keep an owning
    // reference to it. The drag and release that follow must cope with a captured view that no
    // longer exists.
    EXPECT_TRUE(watch.expired());
    input.drag({30, 30});
    input.mouseUp({30, 30});

    auto kept = make<RecordingView>(Rect{100, 100, 20, 20});
    window->contentView()->addSubview(kept);
    input.mouseDown({105, 105});
    kept->removeFromSuperview();
    input.drag({110, 110});
    // The view is back in the window before the release, yet its list still holds just the press:
    // returning doesn't restore the capture.
    window->contentView()->addSubview(kept);
    input.mouseUp({110, 110});
    ASSERT_EQ(kept->events.size(), 1u);  // the capture ended when the view left the window
}

TEST_F(EventDispatchTest, trackingAreasAndTheWheelReachTheirViews) {
    TrackingArea area;
    // The area is in the view's coordinates and covers 10 to 60 in the window. So (5, 5) is
    // outside, (20, 20) enters, (25, 25) moves within and reports nothing, and (200, 20) exits.
    area.rect = {0, 0, 50, 50};
    area.owner = pressed;
    area.userInfo["index"] = 4;
    pressed->addTrackingArea(area);
    input.moveMouse({5, 5});
    input.moveMouse({20, 20});
    input.moveMouse({25, 25});
    input.moveMouse({200, 20});
    input.scrollWheel({30, 30}, 3);
    ASSERT_EQ(pressed->events.size(), 3u);
    EXPECT_EQ(pressed->events[0].type, EventType::mouseEntered);
    EXPECT_EQ(pressed->events[1].type, EventType::mouseExited);
    EXPECT_EQ(pressed->events[2].type, EventType::scrollWheel);
    // With the window's origin at zero, the injected point can be compared directly with
    // mouseLocation below, which follows the wheel event as well as moves.
    EXPECT_EQ(window->frame().origin, (Point{0, 0}));
    EXPECT_EQ(Event::mouseLocation(), (Point{30, 30}));
}

}  // namespace
}  // namespace kit
