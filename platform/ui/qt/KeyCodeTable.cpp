/*
 * Turns a Qt key event's scan code and Qt key into the kit's key code, and answers from such a
 * code which modifier, key-class flag and special characters belong to it. Lookup goes by physical
 * position first and by Qt key second, so the fallback tables matter just when the scan code gives
 * nothing. The three functions taking a key code depend on that result alone, and their case
 * numbers must stay in step with the tables. The tables are compile-time constants and the
 * functions keep no state, so there is no order of calls to respect.
 */
#include "KeyCodeTable.h"

#include <array>
#include <utility>

#include <Qt>

namespace kit::qt {
namespace {

// Zero cannot mark a missing key, because 0 is the code of the A key; this value lies above the
// codes used in the tables.
constexpr std::uint16_t none = 0xFFFF;
// X11 and Wayland hand out the evdev code plus this offset.
constexpr std::uint32_t scanCodeOffset = 8;

// evdev key code -> key code; none where the key has no counterpart.
constexpr std::array<std::uint16_t, 128> evdevTable = [] {
    // The braces zero the array, and a zero would read as A, so the fill must come before the
    // pairs are written. Slots without a pair, such as 70, then stay `none`.
    std::array<std::uint16_t, 128> table{};
    table.fill(none);
    // The first number is the evdev code without the offset of 8. It indexes a 128-entry table
    // that is built at compile time, so a number of 128 or more fails to compile. If an evdev code
    // is listed twice, the later pair wins.
    const std::pair<int, std::uint16_t> pairs[] = {
        {1, 53},    // Escape
        {2, 18}, {3, 19}, {4, 20}, {5, 21}, {6, 23}, {7, 22}, {8, 26}, {9, 28}, {10, 25}, {11, 29},
        {12, 27},   // minus
        {13, 24},   // equal
        {14, 51},   // backspace: Delete
        {15, 48},   // Tab
        {16, 12}, {17, 13}, {18, 14}, {19, 15}, {20, 17}, {21, 16}, {22, 32}, {23, 34}, {24, 31}, {25, 35},
        {26, 33}, {27, 30},  // brackets
        {28, 36},   // Return
        {29, KeyCodeTable::command},  // left Ctrl
        {30, 0}, {31, 1}, {32, 2}, {33, 3}, {34, 5}, {35, 4}, {36, 38}, {37, 40}, {38, 37},
        {39, 41}, {40, 39}, {41, 50},  // semicolon, apostrophe, grave
        {42, KeyCodeTable::shift},
        {43, 42},   // backslash
        {44, 6}, {45, 7}, {46, 8}, {47, 9}, {48, 11}, {49, 45}, {50, 46},
        {51, 43}, {52, 47}, {53, 44},  // comma, dot, slash
        {54, KeyCodeTable::rightShift},
        {55, 67},   // keypad *
        {56, KeyCodeTable::option},    // left Alt
        {57, 49},   // Space
        {58, KeyCodeTable::capsLock},
        {59, 122}, {60, 120}, {61, 99}, {62, 118}, {63, 96}, {64, 97}, {65, 98}, {66, 100}, {67, 101}, {68, 109},
        {69, 71},   // Num Lock: keypad Clear
        {71, 89}, {72, 91}, {73, 92}, {74, 78}, {75, 86}, {76, 87}, {77, 88}, {78, 69},
        {79, 83}, {80, 84}, {81, 85}, {82, 82}, {83, 65},
        {87, 103}, {88, 111},  // F11, F12
        {96, 76},   // keypad Enter
        {97, KeyCodeTable::rightCommand},  // right Ctrl
        {98, 75},   // keypad /
        {100, KeyCodeTable::rightOption},  // right Alt
        {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121},
        {110, 114},  // Insert: Help
        {111, 117},  // Delete: forward delete
        {117, 81},   // keypad =
        {125, KeyCodeTable::control},       // left Super
        {126, KeyCodeTable::rightControl},  // right Super
    };
    for (const auto& [evdev, code] : pairs) {
        table[static_cast<std::size_t>(evdev)] = code;
    }
    return table;
}();

// `key` is a plain int so that it compares directly with the `qtKey` argument of keyCode().
struct QtKeyCode {
    int key;
    std::uint16_t code;
};

// A shifted symbol shares the code of its key on a US layout: Key_1 and Key_Exclam both give 18.
// Qt's modifier keys do not tell left from right, so they map to the left-hand codes; the
// right-hand ones come from the scan code table.
constexpr QtKeyCode qtKeyTable[] = {
    {Qt::Key_A, 0}, {Qt::Key_S, 1}, {Qt::Key_D, 2}, {Qt::Key_F, 3}, {Qt::Key_H, 4}, {Qt::Key_G, 5},
    {Qt::Key_Z, 6}, {Qt::Key_X, 7}, {Qt::Key_C, 8}, {Qt::Key_V, 9}, {Qt::Key_B, 11}, {Qt::Key_Q, 12},
    {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15}, {Qt::Key_Y, 16}, {Qt::Key_T, 17},
    {Qt::Key_1, 18}, {Qt::Key_Exclam, 18}, {Qt::Key_2, 19}, {Qt::Key_At, 19}, {Qt::Key_3, 20},
    {Qt::Key_NumberSign, 20}, {Qt::Key_4, 21}, {Qt::Key_Dollar, 21}, {Qt::Key_6, 22},
    {Qt::Key_AsciiCircum, 22}, {Qt::Key_5, 23}, {Qt::Key_Percent, 23}, {Qt::Key_Equal, 24},
    {Qt::Key_Plus, 24}, {Qt::Key_9, 25}, {Qt::Key_ParenLeft, 25}, {Qt::Key_7, 26},
    {Qt::Key_Ampersand, 26}, {Qt::Key_Minus, 27}, {Qt::Key_Underscore, 27}, {Qt::Key_8, 28},
    {Qt::Key_Asterisk, 28}, {Qt::Key_0, 29}, {Qt::Key_ParenRight, 29}, {Qt::Key_BracketRight, 30},
    {Qt::Key_BraceRight, 30}, {Qt::Key_O, 31}, {Qt::Key_U, 32}, {Qt::Key_BracketLeft, 33},
    {Qt::Key_BraceLeft, 33}, {Qt::Key_I, 34}, {Qt::Key_P, 35}, {Qt::Key_Return, 36}, {Qt::Key_L, 37},
    {Qt::Key_J, 38}, {Qt::Key_Apostrophe, 39}, {Qt::Key_QuoteDbl, 39}, {Qt::Key_K, 40},
    {Qt::Key_Semicolon, 41}, {Qt::Key_Colon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Bar, 42},
    {Qt::Key_Comma, 43}, {Qt::Key_Less, 43}, {Qt::Key_Slash, 44}, {Qt::Key_Question, 44},
    {Qt::Key_N, 45}, {Qt::Key_M, 46}, {Qt::Key_Period, 47}, {Qt::Key_Greater, 47}, {Qt::Key_Tab, 48},
    {Qt::Key_Backtab, 48}, {Qt::Key_Space, 49}, {Qt::Key_QuoteLeft, 50}, {Qt::Key_AsciiTilde, 50},
    {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Control, KeyCodeTable::command},
    {Qt::Key_Shift, KeyCodeTable::shift}, {Qt::Key_CapsLock, KeyCodeTable::capsLock},
    {Qt::Key_Alt, KeyCodeTable::option}, {Qt::Key_Meta, KeyCodeTable::control},
    {Qt::Key_Enter, 76}, {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118},
    {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F8, 100}, {Qt::Key_F9, 101},
    {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111}, {Qt::Key_Insert, 114},
    {Qt::Key_Help, 114}, {Qt::Key_Home, 115}, {Qt::Key_PageUp, 116}, {Qt::Key_Delete, 117},
    {Qt::Key_End, 119}, {Qt::Key_PageDown, 121}, {Qt::Key_Left, 123}, {Qt::Key_Right, 124},
    {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
};

// Keypad keys by what they type, for events without a scan code.
constexpr QtKeyCode qtKeypadTable[] = {
    {Qt::Key_0, 82}, {Qt::Key_1, 83}, {Qt::Key_2, 84}, {Qt::Key_3, 85}, {Qt::Key_4, 86},
    {Qt::Key_5, 87}, {Qt::Key_6, 88}, {Qt::Key_7, 89}, {Qt::Key_8, 91}, {Qt::Key_9, 92},
    {Qt::Key_Period, 65}, {Qt::Key_Asterisk, 67}, {Qt::Key_Plus, 69}, {Qt::Key_Slash, 75},
    {Qt::Key_Minus, 78}, {Qt::Key_Equal, 81}, {Qt::Key_Enter, 76}, {Qt::Key_Clear, 71},
};

}  // namespace

// The scan code names a position, not a letter: scan code 24 is evdev 16 and gives 12 even if the
// layout makes Qt report Key_A there.
std::optional<std::uint16_t> KeyCodeTable::keyCode(std::uint32_t nativeScanCode, int qtKey, bool keypad) {
    // The lower bound is tested first so that the unsigned subtraction cannot wrap; scan codes 0
    // to 7 go straight to the Qt key.
    if (nativeScanCode >= scanCodeOffset && nativeScanCode - scanCodeOffset < evdevTable.size()) {
        const std::uint16_t code = evdevTable[nativeScanCode - scanCodeOffset];
        // A gap in the table does not end the search: scan code 78 is evdev 70, which has no pair,
        // so the Qt key decides.
        if (code != none) {
            return code;
        }
    }
    // The keypad table has to be searched first, since Key_1 is 83 on the keypad but 18 in the
    // main table. A keypad key missing here, such as Key_Home, falls through to the main table and
    // gives 115.
    if (keypad) {
        for (const QtKeyCode& entry : qtKeypadTable) {
            if (entry.key == qtKey) {
                return entry.code;
            }
        }
    }
    for (const QtKeyCode& entry : qtKeyTable) {
        if (entry.key == qtKey) {
            return entry.code;
        }
    }
    // Callers must test whether there is a value, not whether the code is non-zero, because 0 is
    // A.
    return std::nullopt;
}

// Left and right keys give the same flag, so the side can be told just from the key code. Left
// Ctrl, for example, arrives as 55 and yields the command flag.
ModifierFlags KeyCodeTable::modifierFlagOfKey(std::uint16_t keyCode) {
    switch (keyCode) {
        case command:
        case rightCommand: return EventModifierFlags::command;
        case shift:
        case rightShift: return EventModifierFlags::shift;
        case option:
        case rightOption: return EventModifierFlags::option;
        case control:
        case rightControl: return EventModifierFlags::control;
        case capsLock: return EventModifierFlags::capsLock;
        default: return 0;
    }
}

ModifierFlags KeyCodeTable::keyFlags(std::uint16_t keyCode) {
    switch (keyCode) {
        // Keypad Enter (76) counts as keypad while Return (36) gets no flag.
        case 65: case 67: case 69: case 71: case 75: case 76: case 78: case 81: case 82: case 83:
        case 84: case 85: case 86: case 87: case 88: case 89: case 91: case 92:
            return EventModifierFlags::numericPad;
        // This list and the private-use characters in functionCharacters() cover the same codes; a
        // key added to one belongs in the other.
        case 96: case 97: case 98: case 99: case 100: case 101: case 103: case 109: case 111:
        case 114: case 115: case 116: case 117: case 118: case 119: case 120: case 121: case 122:
        case 123: case 124: case 125: case 126:
            return EventModifierFlags::function;
        default: return 0;
    }
}

// The strings are UTF-8 literals with static lifetime, so the caller frees nothing, and an
// unlisted key gives an empty string rather than null. U+F700, for example, is the three bytes EF
// 9C 80.
const char* KeyCodeTable::functionCharacters(std::uint16_t keyCode) {
    switch (keyCode) {
        case 126: return "\xEF\x9C\x80";  // U+F700 up
        case 125: return "\xEF\x9C\x81";  // U+F701 down
        case 123: return "\xEF\x9C\x82";  // U+F702 left
        case 124: return "\xEF\x9C\x83";  // U+F703 right
        // F1 to F12 take consecutive characters, U+F704 to U+F70F, although their key codes follow
        // no order.
        case 122: return "\xEF\x9C\x84";  // F1 U+F704
        case 120: return "\xEF\x9C\x85";
        case 99: return "\xEF\x9C\x86";
        case 118: return "\xEF\x9C\x87";
        case 96: return "\xEF\x9C\x88";
        case 97: return "\xEF\x9C\x89";
        case 98: return "\xEF\x9C\x8A";
        case 100: return "\xEF\x9C\x8B";
        case 101: return "\xEF\x9C\x8C";
        case 109: return "\xEF\x9C\x8D";
        case 103: return "\xEF\x9C\x8E";
        case 111: return "\xEF\x9C\x8F";  // F12 U+F70F
        case 114: return "\xEF\x9D\x86";  // help U+F746
        case 115: return "\xEF\x9C\xA9";  // home U+F729
        case 119: return "\xEF\x9C\xAB";  // end U+F72B
        case 116: return "\xEF\x9C\xAC";  // page up U+F72C
        case 121: return "\xEF\x9C\xAD";  // page down U+F72D
        case 117: return "\xEF\x9C\xA8";  // forward delete U+F728
        // From here on the results are single ASCII control characters, and keyFlags() does not
        // mark these keys as function keys.
        case 51: return "\x7F";           // Delete
        case 36: return "\r";
        case 76: return "\x03";           // keypad Enter
        case 48: return "\t";
        case 53: return "\x1B";
        default: return "";
    }
}

}  // namespace kit::qt
