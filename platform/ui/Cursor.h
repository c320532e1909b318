#pragma once

#include <memory>

#include "CursorService.h"

namespace kit {

// The pointer, counted: every hide() needs an unhide(); an unhide() at count 0 is ignored, so a
// confirmation may show the pointer without knowing whether it was hidden. Main thread.
class Cursor {
public:
    static void hide();
    static void unhide();
    static void warp(Point globalTopLeftPoint);
    static int hiddenCount();
    // Installs the service (null: one that does nothing) and sets the count back to 0.
    static void setService(std::shared_ptr<CursorService> service);
};

}  // namespace kit
