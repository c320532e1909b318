#pragma once

#include <optional>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "Event.h"

namespace kit {
class Window;
}

namespace kit::qt {

// Tells a held key's repeats from new presses. The X server repeats a held key as a release and a
// press at one time; Qt marks the pair as a repeat only when it reads both at once, and a pair
// split between two reads arrives unmarked (seen with Space held as the licence came: every few
// repeats one pair looked like a new press). A press of the key just released, at the time of
// that release, is a repeat all the same. Events made without a time (tests) are taken as marked.
class KeyRepeatDetector {
public:
    // Whether the event is a repeat; a release is remembered for the press that may follow it.
    bool isRepeat(const QKeyEvent& event);
    // Whether a press would be taken as a repeat, the detector left as it is (for the shortcut
    // check Qt makes before it delivers the press itself).
    bool wouldBeRepeat(const QKeyEvent& press) const;

private:
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
    bool released_ = false;
};

// Turns one window's Qt input into kit events: key codes from the physical key, Ctrl as Command
// and Super as Control, flagsChanged for modifier keys with the flags after the change (worked
// out from the key, not from Qt's modifiers, which describe the state before), auto-repeat
// releases dropped (presses marked as repeats, by Qt or by the KeyRepeatDetector), double clicks as plain presses (the kit counts clicks), wheel deltas in
// points, and y turned bottom-up against the content height. Main thread.
class InputTranslator {
public:
    // The kit event of a Qt event; none for one the kit does not take (an auto-repeat release,
    // a key the tables do not know, a button other than left and right).
    std::optional<Event> translateKey(const QKeyEvent& event, Window& window);
    std::optional<Event> translateMouse(const QMouseEvent& event, Window& window);
    std::optional<Event> translateWheel(const QWheelEvent& event, Window& window);

    // The modifier flags held now, as the translator has followed them.
    ModifierFlags heldFlags() const { return held_; }
    // Where the content starts in the widget (below a menu bar).
    void setContentTop(double top) { contentTop_ = top; }

private:
    Point windowPoint(const QPointF& position, const Window& window) const;
    ModifierFlags flagsOf(Qt::KeyboardModifiers modifiers, quint32 nativeModifiers) const;

    KeyRepeatDetector repeats_;
    ModifierFlags held_ = 0;
    bool capsLock_ = false;
    double contentTop_ = 0;
};

}  // namespace kit::qt
