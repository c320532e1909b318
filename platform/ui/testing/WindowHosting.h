#pragma once

#include <optional>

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

}  // namespace kit
