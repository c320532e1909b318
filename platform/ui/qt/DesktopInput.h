#pragma once

#include <optional>
#include <string>

namespace kit {
class Window;
}

namespace kit::qt {

// Input made as the desktop hands it to a window's host, for tests and tools that use the program
// as a user does where no window system sends events (offscreen): the events go to the widgets
// the desktop would give them to, and from there along the backend's own roads. Qt-free, so code
// outside the backend may call it. Main thread.
namespace desktop_input {

// The main menu as the host's menu bar shows it: a click on the menu's title opens it (filled
// from the kit's items as it opens), a click on the item chooses it. With `byKeys` the item is
// reached from the opened menu with the Down key and chosen with Return instead. Answers false,
// with the menu closed again, when the window has no menu bar, the menu or the item is missing,
// or the item is disabled.
bool chooseFromMenuBar(Window& window, const std::string& menu, const std::string& item, bool byKeys);
// Opens the main menu's `menu` with a click on its title and closes it again with Escape, choosing
// nothing. Answers false when the window has no menu bar or the menu is missing or stays open.
bool dismissMenuFromMenuBar(Window& window, const std::string& menu);
// Presses and releases a key combination written as the desktop's key-sequence text ("Ctrl+C",
// "Space", "Shift+Tab") where the desktop delivers it: to the widget of the window's host that
// has the focus (the field editor's line edit while a field is edited), else to the host.
void pressKeys(Window& window, const std::string& keys);
// The desktop clipboard's text (none while it holds no text); setting it as another program does.
std::optional<std::string> clipboardText();
void setClipboardText(const std::string& text);

}  // namespace desktop_input
}  // namespace kit::qt
