/*
 * Builds input events through four factories and keeps the little state that has to outlive each
 * event. A press made by mouseEvent() is compared with the press before it, held in a
 * function-local tracker, so the click count depends on events being made in the order they
 * happen. Later, noteDispatched() records the flags and the pointer position that mouseLocation(),
 * currentModifierFlags() and enterExitEvent() read back. An event that is made but not dispatched
 * therefore affects click counting and not those recorded values.
 */
#include "Event.h"

#include <cmath>

#include "Kit.h"
#include "Window.h"

namespace kit {
namespace {

// The latest press of either button. Both buttons share one record, so a right press between two
// left presses overwrites it and the second left press counts 1. The window pointer is only
// compared, not dereferenced.
struct ClickTracker {
    bool hasPress = false;
    EventType button = EventType::leftMouseDown;
    double time = 0;
    Point location;
    const Window* window = nullptr;
    int count = 0;
};

ClickTracker& tracker() {
    static ClickTracker state;
    return state;
}

double& interval() {
    static double seconds = 0.5;
    return seconds;
}

Point& lastMouseLocation() {
    static Point point;
    return point;
}

ModifierFlags& lastFlags() {
    static ModifierFlags flags = 0;
    return flags;
}

// Drags and releases belong to the press of their button.
std::optional<EventType> pressOf(EventType type) {
    switch (type) {
        case EventType::leftMouseDown:
        case EventType::leftMouseUp:
        case EventType::leftMouseDragged: return EventType::leftMouseDown;
        case EventType::rightMouseDown:
        case EventType::rightMouseUp:
        case EventType::rightMouseDragged: return EventType::rightMouseDown;
        // A plain move belongs to no press: it keeps a count of 0 and leaves the tracker alone, so
        // moving between two presses does not by itself end a double click.
        default: return std::nullopt;
    }
}

constexpr double clickDistance = 5.0;

}  // namespace

Event Event::mouseEvent(EventType type, Point locationInWindow, ModifierFlags flags, Window* window) {
    KIT_ASSERT_MAIN_THREAD();
    Event event;
    event.type_ = type;
    event.location_ = locationInWindow;
    event.flags_ = flags;
    event.timestamp_ = mediaTime();
    if (window != nullptr) {
        event.window_ = window->weak_from_this();
    }
    auto& state = tracker();
    if (const auto press = pressOf(type)) {
        if (type == *press) {
            // Time and distance run from the previous press, not the first of the series, and both
            // limits are inclusive. With the 0.5 second default, presses at 1.0 and 1.3 seconds
            // that lie 3 and 4 points apart on the axes (distance 5) count 1 and 2; another at 1.9
            // is 0.6 seconds late and counts 1.
            const bool continues = state.hasPress && state.button == *press && state.window == window &&
                                   event.timestamp_ - state.time <= interval() &&
                                   std::hypot(locationInWindow.x - state.location.x,
                                              locationInWindow.y - state.location.y) <= clickDistance;
            state.count = continues ? state.count + 1 : 1;
            state.hasPress = true;
            state.button = *press;
            state.time = event.timestamp_;
            state.location = locationInWindow;
            state.window = window;
            event.clickCount_ = state.count;
        } else {
            // A release or drag whose button is not the one pressed last gets 0, as does one after
            // resetClickCounting().
            event.clickCount_ = state.hasPress && state.button == *press ? state.count : 0;
        }
    }
    return event;
}

Event Event::keyEvent(EventType type, std::uint16_t keyCode, std::string characters,
                      std::string charactersIgnoringModifiers, ModifierFlags flags, bool isARepeat, Window* window) {
    KIT_ASSERT_MAIN_THREAD();
    Event event;
    event.type_ = type;
    event.keyCode_ = keyCode;
    event.characters_ = std::move(characters);
    event.charactersIgnoringModifiers_ = std::move(charactersIgnoringModifiers);
    event.flags_ = flags;
    event.isARepeat_ = isARepeat;
    event.timestamp_ = mediaTime();
    if (window != nullptr) {
        event.window_ = window->weak_from_this();
    }
    return event;
}

Event Event::scrollWheelEvent(Point locationInWindow, double deltaY, ModifierFlags flags, Window* window) {
    KIT_ASSERT_MAIN_THREAD();
    Event event;
    event.type_ = EventType::scrollWheel;
    event.location_ = locationInWindow;
    event.deltaY_ = deltaY;
    event.flags_ = flags;
    event.timestamp_ = mediaTime();
    if (window != nullptr) {
        event.window_ = window->weak_from_this();
    }
    return event;
}

Event Event::enterExitEvent(EventType type, Point locationInWindow, std::shared_ptr<const TrackingArea> area,
                            Window* window) {
    KIT_ASSERT_MAIN_THREAD();
    Event event;
    event.type_ = type;
    event.location_ = locationInWindow;
    event.trackingArea_ = std::move(area);
    event.timestamp_ = mediaTime();
    // The caller passes no flags here, so the event takes those of the last dispatched event.
    event.flags_ = lastFlags();
    if (window != nullptr) {
        event.window_ = window->weak_from_this();
    }
    return event;
}

// The temporary lock ends with this statement: the result is null once the window is gone, and
// otherwise does not keep it alive.
Window* Event::window() const {
    return static_cast<Window*>(window_.lock().get());
}

bool Event::isMouseEvent() const {
    switch (type_) {
        case EventType::leftMouseDown:
        case EventType::leftMouseUp:
        case EventType::rightMouseDown:
        case EventType::rightMouseUp:
        case EventType::mouseMoved:
        case EventType::leftMouseDragged:
        case EventType::rightMouseDragged:
        case EventType::mouseEntered:
        case EventType::mouseExited:
        case EventType::scrollWheel: return true;
        default: return false;
    }
}

bool Event::isKeyEvent() const {
    return type_ == EventType::keyDown || type_ == EventType::keyUp || type_ == EventType::flagsChanged;
}

Point Event::mouseLocation() {
    KIT_ASSERT_MAIN_THREAD();
    return lastMouseLocation();
}

ModifierFlags Event::currentModifierFlags() {
    KIT_ASSERT_MAIN_THREAD();
    return lastFlags();
}

void Event::setDoubleClickInterval(double seconds) {
    KIT_ASSERT_MAIN_THREAD();
    // NaN, infinite and negative values are ignored and the old interval stays.
    if (std::isfinite(seconds) && seconds >= 0) {
        interval() = seconds;
    }
}

double Event::doubleClickInterval() {
    return interval();
}

void Event::resetClickCounting() {
    KIT_ASSERT_MAIN_THREAD();
    tracker() = {};
}

void Event::noteDispatched(const Event& event) {
    lastFlags() = event.flags_;
    // Key events update the flags alone. A window with its frame origin at (100, 200) and an event
    // at (10, 20) give (110, 220); without a living window the old position stays.
    if (event.isMouseEvent()) {
        if (const Window* window = event.window()) {
            const Rect frame = window->frame();
            lastMouseLocation() = {frame.origin.x + event.location_.x, frame.origin.y + event.location_.y};
        }
    }
}

}  // namespace kit
