#pragma once

#include <string>

#include <QImage>

namespace kit {
class Window;
}

namespace kit::qt {

// Renders a kit window at the kit's current time: through its host where it has one (native
// children included), else straight from the tree. Main thread.
class ScreenshotRenderer {
public:
    static QImage render(Window& window);
    // Writes the rendering as a PNG, making the folders on the way; answers whether it worked.
    static bool save(Window& window, const std::string& path);
};

}  // namespace kit::qt
