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

// Turns one window's Qt input into kit events: key codes from the physical key, Ctrl as Command
// and Super as Control, flagsChanged for modifier keys with the flags after the change (worked
// out from the key, not from Qt's modifiers, which describe the state before), auto-repeat
// releases dropped, double clicks as plain presses (the kit counts clicks), wheel deltas in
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

    ModifierFlags held_ = 0;
    bool capsLock_ = false;
    double contentTop_ = 0;
};

}  // namespace kit::qt
