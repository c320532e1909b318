#pragma once

#include <optional>
#include <string>

#include "Geometry.h"

namespace kit {

class Window;

// Where the Qt backend shows a window: its content, and the content with the desktop's frame
// round it (title bar and borders, as Qt reports them), both in the kit's screen coordinates
// (bottom-left origin, the main screen's height).
struct HostedPlace {
    Rect content;
    Rect outer;
};

// Brings the Qt backend's window hosts up to date as the program does after each input (a host
// for every visible window, each placed and sized from its window's frame), lets Qt deliver what
// that caused (moves and resizes come back to the kit as the desktop's do), and tells where
// `window` shows; none while it has no host. Makes the binary's QApplication first, as
// saveScreenshot does.
std::optional<HostedPlace> syncWindowHosts(Window& window);

// Closes every host (call it before the fixture's windows go).
void closeWindowHosts();

// The desktop's input to the hosts, as a user gives it (the backend's desktop input): the main
// menu's item chosen on the menu bar with the pointer or, with `byKeys`, with the opened menu's
// Down and Return (false, the menu closed again, for a missing or disabled item); a key
// combination in the desktop's key-sequence text ("Ctrl+C", "Space", "Shift+Tab") pressed where
// the desktop delivers it (the host's widget with the focus: the edited field's line edit, else
// the host); the desktop clipboard's
// text, read and set as another program does (the empty text leaves it empty). Each makes the
// binary's QApplication first, as syncWindowHosts does.
bool chooseFromMenuBar(Window& window, const std::string& menu, const std::string& item, bool byKeys = false);
// The main menu's `menu` opened with the pointer and closed with Escape, nothing chosen (false when
// it is missing or stays open).
bool dismissMenuFromMenuBar(Window& window, const std::string& menu);
void pressKeysInHost(Window& window, const std::string& keys);
std::optional<std::string> desktopClipboardText();
void setDesktopClipboardText(const std::string& text);

}  // namespace kit
