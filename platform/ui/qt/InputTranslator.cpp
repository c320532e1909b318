/*
 * Translates Qt key, mouse and wheel events into kit events, answering none where the kit has
 * nothing to take. Keys carry state from one event to the next: each one passes the repeat
 * detector, then either changes the tracked modifiers or becomes a key event that also refreshes
 * them from Qt's own modifiers. Mouse and wheel events change no state, but they read the caps
 * lock that the key path tracked and the content top set from outside. Keys must therefore arrive
 * in order, and each only once.
 */
#include "InputTranslator.h"

#include <cctype>
#include <string>

#include "KeyCodeTable.h"
#include "Window.h"

namespace kit::qt {
namespace {

// The X11 Lock bit of the native modifiers, where the platform reports them.
constexpr quint32 x11LockMask = 0x2;

// Caps lock and the keypad flag stay out: the lock is tracked by itself and added when flags are
// reported, so a copy kept among the held flags would outlast its switching off.
constexpr ModifierFlags heldKeyFlags = EventModifierFlags::command | EventModifierFlags::shift |
                                       EventModifierFlags::option | EventModifierFlags::control;


// What a key types without the Command and Control modifiers, which make Qt hand out control
// characters: letters as themselves (upper case with Shift), other printing keys as their Qt key.
std::string plainCharacters(const QKeyEvent& event, ModifierFlags flags) {
    const int key = event.key();
    // Built from the key, so Ctrl+Shift+C gives 'a' + 2 = 'c', then "C". Caps lock plays no part
    // here.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char letter = static_cast<char>('a' + (key - Qt::Key_A));
        return std::string(1, (flags & EventModifierFlags::shift) != 0 ? static_cast<char>(std::toupper(letter)) : letter);
    }
    const std::string text = event.text().toStdString();
    // The cast matters: UTF-8 bytes from 0x80 up would be negative in a signed char and fail the
    // test, so accented text would count as unprintable.
    const bool printable = !text.empty() && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F;
    if (!printable && key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        return std::string(1, static_cast<char>(key));
    }
    return text;
}

}  // namespace

bool KeyRepeatDetector::isRepeat(const QKeyEvent& event) {
    if (event.type() == QEvent::KeyRelease) {
        released_ = event.timestamp() != 0;
        releasedKey_ = event.key();
        releasedAt_ = event.timestamp();
        return event.isAutoRepeat();
    }
    // Asked before the release is forgotten. A release pairs with one press at most, and a press
    // of another key in between also ends the pairing.
    const bool repeat = wouldBeRepeat(event);
    released_ = false;
    return repeat;
}

bool KeyRepeatDetector::wouldBeRepeat(const QKeyEvent& press) const {
    // With Space released at 5000, a press of Space at 5000 is a repeat and one at 5001 is new.
    const bool pairedWithRelease = released_ && releasedKey_ == press.key() && releasedAt_ == press.timestamp();
    return press.isAutoRepeat() || pairedWithRelease;
}

ModifierFlags InputTranslator::flagsOf(Qt::KeyboardModifiers modifiers, quint32 nativeModifiers) const {
    ModifierFlags flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= EventModifierFlags::command;
    if (modifiers & Qt::MetaModifier) flags |= EventModifierFlags::control;
    if (modifiers & Qt::AltModifier) flags |= EventModifierFlags::option;
    if (modifiers & Qt::ShiftModifier) flags |= EventModifierFlags::shift;
    if (modifiers & Qt::KeypadModifier) flags |= EventModifierFlags::numericPad;
    if (capsLock_ || (nativeModifiers & x11LockMask) != 0) flags |= EventModifierFlags::capsLock;
    return flags;
}

std::optional<Event> InputTranslator::translateKey(const QKeyEvent& event, Window& window) {
    const bool press = event.type() == QEvent::KeyPress;
    // Must run exactly once for each key event, ahead of the early returns, since it updates the
    // detector even for keys that yield no event.
    const bool repeat = repeats_.isRepeat(event);
    const bool keypad = (event.modifiers() & Qt::KeypadModifier) != 0;
    const auto code = KeyCodeTable::keyCode(event.nativeScanCode(), event.key(), keypad);
    if (!code) {
        return std::nullopt;
    }
    // A set bit corrects the tracked lock before the toggle below: if the lock was on before any
    // key came here, pressing it gives true, then false. A clear bit proves nothing, as the
    // platform may not report it.
    if ((event.nativeModifiers() & x11LockMask) != 0) {
        capsLock_ = true;
    }
    if (const ModifierFlags flag = KeyCodeTable::modifierFlagOfKey(*code); flag != 0) {
        if (event.isAutoRepeat()) {
            return std::nullopt;
        }
        if (flag == EventModifierFlags::capsLock) {
            if (!press) {
                return std::nullopt;  // the lock toggles on the press
            }
            capsLock_ = !capsLock_;
        } else if (press) {
            held_ |= flag;
        } else {
            held_ &= ~flag;
        }
        const ModifierFlags flags = held_ | (capsLock_ ? EventModifierFlags::capsLock : 0);
        return Event::keyEvent(EventType::flagsChanged, *code, {}, {}, flags, false, &window);
    }
    if (!press && event.isAutoRepeat()) {
        return std::nullopt;  // held keys stay down until the real release
    }
    const ModifierFlags flags = flagsOf(event.modifiers(), event.nativeModifiers()) | KeyCodeTable::keyFlags(*code);
    // Resynchronizes with Qt, so a modifier whose release never came here is dropped at the next
    // ordinary key.
    held_ = flags & heldKeyFlags;
    std::string characters = KeyCodeTable::functionCharacters(*code);
    std::string ignoringModifiers = characters;
    if (characters.empty()) {
        ignoringModifiers = plainCharacters(event, flags);
        // Ctrl+C thus carries "c" in both strings instead of the control character.
        characters = (flags & (EventModifierFlags::command | EventModifierFlags::control)) != 0
                         ? ignoringModifiers
                         : event.text().toStdString();
    }
    return Event::keyEvent(press ? EventType::keyDown : EventType::keyUp, *code, std::move(characters),
                           std::move(ignoringModifiers), flags, press && repeat, &window);
}

Point InputTranslator::windowPoint(const QPointF& position, const Window& window) const {
    // With a content height of 300 and a top of 20, y = 50 becomes 300 - 30 = 270.
    return {position.x(), window.contentSize().height - (position.y() - contentTop_)};
}

std::optional<Event> InputTranslator::translateMouse(const QMouseEvent& event, Window& window) {
    const ModifierFlags flags = flagsOf(event.modifiers(), 0);
    const Point location = windowPoint(event.position(), window);
    EventType type;
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (event.button() == Qt::LeftButton) {
                type = EventType::leftMouseDown;
            } else if (event.button() == Qt::RightButton) {
                type = EventType::rightMouseDown;
            } else {
                return std::nullopt;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (event.button() == Qt::LeftButton) {
                type = EventType::leftMouseUp;
            } else if (event.button() == Qt::RightButton) {
                type = EventType::rightMouseUp;
            } else {
                return std::nullopt;
            }
            break;
        case QEvent::MouseMove:
            // A move has no button of its own, so the held ones decide; left wins when both are
            // down.
            if (event.buttons() & Qt::LeftButton) {
                type = EventType::leftMouseDragged;
            } else if (event.buttons() & Qt::RightButton) {
                type = EventType::rightMouseDragged;
            } else {
                type = EventType::mouseMoved;
            }
            break;
        default: return std::nullopt;
    }
    return Event::mouseEvent(type, location, flags, &window);
}

std::optional<Event> InputTranslator::translateWheel(const QWheelEvent& event, Window& window) {
    // Angle deltas count eighths of a degree, so a usual notch of 120 gives 15. Purely horizontal
    // scrolling comes to 0 and yields no event.
    const double delta = !event.pixelDelta().isNull() ? event.pixelDelta().y() : event.angleDelta().y() / 8.0;
    if (delta == 0) {
        return std::nullopt;
    }
    return Event::scrollWheelEvent(windowPoint(event.position(), window), delta, flagsOf(event.modifiers(), 0), &window);
}

}  // namespace kit::qt
