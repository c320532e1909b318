/*
 * Turns calls such as a click or a typed string into kit events aimed at window_ and hands each to
 * the shared application, which must be set beforehand. Larger gestures are built from smaller
 * ones: a double click is two clicks, a click is a press and a release. Nothing is remembered
 * between calls, so a caller who sends a lone press must also send its release.
 */
#include "EventInjector.h"

#include <cctype>

#include "Application.h"
#include "Window.h"

namespace kit {

void EventInjector::send(const Event& event) {
    Application::shared().sendEvent(event);
}

void EventInjector::mouseDown(Point point, ModifierFlags flags) {
    send(Event::mouseEvent(EventType::leftMouseDown, point, flags, &window_));
}

void EventInjector::drag(Point point, ModifierFlags flags) {
    send(Event::mouseEvent(EventType::leftMouseDragged, point, flags, &window_));
}

void EventInjector::mouseUp(Point point, ModifierFlags flags) {
    send(Event::mouseEvent(EventType::leftMouseUp, point, flags, &window_));
}

void EventInjector::rightMouseDown(Point point, ModifierFlags flags) {
    send(Event::mouseEvent(EventType::rightMouseDown, point, flags, &window_));
}

void EventInjector::rightMouseUp(Point point, ModifierFlags flags) {
    send(Event::mouseEvent(EventType::rightMouseUp, point, flags, &window_));
}

void EventInjector::click(Point point, ModifierFlags flags) {
    mouseDown(point, flags);
    mouseUp(point, flags);
}

void EventInjector::doubleClick(Point point, ModifierFlags flags) {
    click(point, flags);
    click(point, flags);
}

void EventInjector::moveMouse(Point point) {
    send(Event::mouseEvent(EventType::mouseMoved, point, 0, &window_));
}

void EventInjector::scrollWheel(Point point, double deltaY) {
    send(Event::scrollWheelEvent(point, deltaY, 0, &window_));
}

void EventInjector::keyDown(std::uint16_t keyCode, std::string characters, ModifierFlags flags, bool isARepeat,
                            std::string charactersIgnoringModifiers) {
    // An empty argument means the same as characters, so a truly empty one cannot be sent from
    // here. The copy has to come before characters is moved from below.
    if (charactersIgnoringModifiers.empty()) {
        charactersIgnoringModifiers = characters;
    }
    send(Event::keyEvent(EventType::keyDown, keyCode, std::move(characters), std::move(charactersIgnoringModifiers),
                         flags, isARepeat, &window_));
}

void EventInjector::keyUp(std::uint16_t keyCode, std::string characters, ModifierFlags flags) {
    // Copied first because call arguments are evaluated in no fixed order, so a copy made beside
    // the move could read an emptied string.
    auto ignoring = characters;
    send(Event::keyEvent(EventType::keyUp, keyCode, std::move(characters), std::move(ignoring), flags, false,
                         &window_));
}

void EventInjector::flagsChanged(std::uint16_t keyCode, ModifierFlags flags) {
    send(Event::keyEvent(EventType::flagsChanged, keyCode, {}, {}, flags, false, &window_));
}

void EventInjector::type(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // One key per character: a lead byte and its continuation bytes.
        std::size_t end = i + 1;
        // The bound is tested first, so a sequence cut off by the end of the text is sent as it
        // stands. For "é" (C3 A9), A9 masks to 80, end becomes 2 and both bytes form one key.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
        const std::string character(text.substr(i, end - i));
        i = end;
        const char c = character[0];
        const std::uint16_t code = character.size() == 1 ? keyCodeOf(c) : 0xFFFF;
        // Only a capital adds shift: "A" goes out as code 0 with shift, while "!" is not in the
        // table and goes out as 0xFFFF without it.
        const ModifierFlags flags = std::isupper(static_cast<unsigned char>(c)) != 0 ? EventModifierFlags::shift : 0;
        keyDown(code, character, flags);
        keyUp(code, character, flags);
    }
}

std::uint16_t EventInjector::keyCodeOf(char character) {
    // The index is the key code, so the order is fixed and the empty entries hold their places:
    // "b" is 11 because "" fills 10.
    static constexpr std::string_view codes[] = {
        "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "", "b", "q", "w", "e", "r", "y", "t", "1", "2",
        "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o", "u", "[", "i", "p", "\r", "l", "j", "'",
        "k", ";", "\\", ",", "/", "n", "m", ".", "\t", " ", "`", "\x7f", "", "\x1b"};
    const char lowered = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    for (std::uint16_t code = 0; code < std::size(codes); ++code) {
        if (codes[code].size() == 1 && codes[code][0] == lowered) {
            return code;
        }
    }
    // A newline counts as Return: 36 is the index of "\r" above.
    if (character == '\n') {
        return 36;
    }
    return 0xFFFF;
}

}  // namespace kit
