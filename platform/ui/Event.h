#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Geometry.h"
#include "TrackingArea.h"

namespace kit {

class Object;
class Window;

// The platform's raw event type numbers.
enum class EventType : int {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    mouseEntered = 8,
    mouseExited = 9,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
};

using ModifierFlags = std::uint64_t;

struct EventModifierFlags {
    static constexpr ModifierFlags capsLock = 1u << 16;
    static constexpr ModifierFlags shift = 1u << 17;
    static constexpr ModifierFlags control = 1u << 18;
    static constexpr ModifierFlags option = 1u << 19;
    static constexpr ModifierFlags command = 1u << 20;
    static constexpr ModifierFlags numericPad = 1u << 21;
    static constexpr ModifierFlags function = 1u << 23;
    static constexpr ModifierFlags deviceIndependentMask = 0xFFFF0000u;
};

// Event masks for monitors: one bit per event type.
using EventMask = std::uint64_t;
constexpr EventMask eventMaskOf(EventType type) { return EventMask{1} << static_cast<int>(type); }

// One input event. Made by the backend or the test injector through the factories, which stamp
// it with the kit's clock and count clicks the kit's way. Main thread.
class Event {
public:
    // A press counts as a further click when it comes within the double-click interval and 5
    // points of the previous press, of the same button, in the same window, with no press of the
    // other button between. Ups and drags carry the count of their press.
    static Event mouseEvent(EventType type, Point locationInWindow, ModifierFlags flags, Window* window);
    static Event keyEvent(EventType type, std::uint16_t keyCode, std::string characters,
                          std::string charactersIgnoringModifiers, ModifierFlags flags, bool isARepeat,
                          Window* window);
    static Event scrollWheelEvent(Point locationInWindow, double deltaY, ModifierFlags flags, Window* window);
    static Event enterExitEvent(EventType type, Point locationInWindow,
                                std::shared_ptr<const TrackingArea> area, Window* window);

    EventType type() const { return type_; }
    Point locationInWindow() const { return location_; }
    int clickCount() const { return clickCount_; }
    double timestamp() const { return timestamp_; }
    ModifierFlags modifierFlags() const { return flags_; }
    std::uint16_t keyCode() const { return keyCode_; }
    const std::string& characters() const { return characters_; }
    const std::string& charactersIgnoringModifiers() const { return charactersIgnoringModifiers_; }
    bool isARepeat() const { return isARepeat_; }
    // Positive shows the content above.
    double scrollingDeltaY() const { return deltaY_; }
    const TrackingArea* trackingArea() const { return trackingArea_.get(); }
    Window* window() const;

    bool isMouseEvent() const;
    bool isKeyEvent() const;

    // The pointer in global coordinates (bottom-left origin) and the modifier flags, as of the
    // last event the application dispatched.
    static Point mouseLocation();
    static ModifierFlags currentModifierFlags();
    static void setDoubleClickInterval(double seconds);
    static double doubleClickInterval();
    // Forgets the previous press, so the next one counts 1.
    static void resetClickCounting();

private:
    friend class Application;
    static void noteDispatched(const Event& event);

    EventType type_ = EventType::mouseMoved;
    Point location_;
    int clickCount_ = 0;
    double timestamp_ = 0;
    ModifierFlags flags_ = 0;
    std::uint16_t keyCode_ = 0;
    std::string characters_;
    std::string charactersIgnoringModifiers_;
    bool isARepeat_ = false;
    double deltaY_ = 0;
    std::shared_ptr<const TrackingArea> trackingArea_;
    std::weak_ptr<Object> window_;
};

}  // namespace kit
