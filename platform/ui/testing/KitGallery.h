#pragma once

#include <memory>

#include "Color.h"
#include "Geometry.h"

namespace kit {

class Window;

// One window with every control of the kit in its states, built with kit calls only: push,
// toggle, switch and radio buttons on and off and disabled; labels, editable, secure and
// disabled text fields; determinate bars at 0, 50 and 100 per cent, an indeterminate bar and a
// spinner; an image placeholder; a scroll view with a long document; layer backgrounds, a
// translucent group and a rotated view; a stroked arc. For review (screenshots, kit_gallery)
// and for tests that read a few of its colours. Main thread.
class KitGallery {
public:
    KitGallery();
    Window& window() const { return *window_; }

    // Colours the gallery paints where a test can find them (window coordinates, bottom-left).
    static Color backgroundColor() { return Color::rgb255(47, 34, 25); }
    static Color swatchColor() { return Color::rgb255(255, 159, 10); }
    static Point swatchPoint() { return {30, 30}; }
    static Point emptyPoint() { return {790, 10}; }

private:
    std::shared_ptr<Window> window_;
};

}  // namespace kit
