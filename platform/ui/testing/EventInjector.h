#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Event.h"
#include "Geometry.h"

namespace kit {

class Window;

// Sends input to one window the way the backend does: events made by the kit's factories (so
// stamped by the clock and click-counted by the kit) through Application::sendEvent. Points are
// in window coordinates (bottom-left origin).
class EventInjector {
public:
    explicit EventInjector(Window& window) : window_(window) {}

    void mouseDown(Point point, ModifierFlags flags = 0);
    void drag(Point point, ModifierFlags flags = 0);
    void mouseUp(Point point, ModifierFlags flags = 0);
    void rightMouseDown(Point point, ModifierFlags flags = 0);
    void rightMouseUp(Point point, ModifierFlags flags = 0);
    void click(Point point, ModifierFlags flags = 0);
    void doubleClick(Point point, ModifierFlags flags = 0);
    void moveMouse(Point point);
    void scrollWheel(Point point, double deltaY);
    // `charactersIgnoringModifiers` defaults to `characters`.
    void keyDown(std::uint16_t keyCode, std::string characters, ModifierFlags flags = 0, bool isARepeat = false,
                 std::string charactersIgnoringModifiers = {});
    void keyUp(std::uint16_t keyCode, std::string characters, ModifierFlags flags = 0);
    void flagsChanged(std::uint16_t keyCode, ModifierFlags flags);
    // A key-down and key-up per character (a UTF-8 sequence is one character), with the
    // character's key code where it has one.
    void type(std::string_view text);

    // The macOS key code of a character on the ANSI layout (0xFFFF when it has none).
    static std::uint16_t keyCodeOf(char character);

private:
    void send(const Event& event);
    Window& window_;
};

}  // namespace kit
