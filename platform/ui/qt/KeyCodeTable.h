#pragma once

#include <cstdint>
#include <optional>

#include "Event.h"

namespace kit::qt {

// The physical key of a Qt key event as the kit's (macOS ANSI) key code. The scan code (the
// evdev code + 8 on xcb and Wayland) names the key; where it is 0 (offscreen, synthesized
// events) or unknown, the Qt key is mapped instead. Any thread.
class KeyCodeTable {
public:
    static constexpr std::uint16_t command = 55;
    static constexpr std::uint16_t rightCommand = 54;
    static constexpr std::uint16_t shift = 56;
    static constexpr std::uint16_t rightShift = 60;
    static constexpr std::uint16_t capsLock = 57;
    static constexpr std::uint16_t option = 58;
    static constexpr std::uint16_t rightOption = 61;
    static constexpr std::uint16_t control = 59;
    static constexpr std::uint16_t rightControl = 62;

    // The key code of the key with `nativeScanCode`, else of `qtKey` (with the keypad modifier
    // `keypad`); none for a key the table does not know.
    static std::optional<std::uint16_t> keyCode(std::uint32_t nativeScanCode, int qtKey, bool keypad);
    // The modifier flag a modifier key sets (0 for other keys).
    static ModifierFlags modifierFlagOfKey(std::uint16_t keyCode);
    // NumericPad for keypad keys, Function for arrows, F-keys, Home, End, the page keys, help
    // and forward delete.
    static ModifierFlags keyFlags(std::uint16_t keyCode);
    // What the key types on its own where it is not a printing character: the platform's
    // private-use characters of the function keys, DEL for Delete. Empty for other keys.
    static const char* functionCharacters(std::uint16_t keyCode);
};

}  // namespace kit::qt
