#pragma once

#include "Geometry.h"

namespace kit {

// The main screen's frame in global coordinates (bottom-left origin), and its visible frame: the
// part windows may use, without the desktop's panels and docks. The backend or a test fixture
// sets them. Main thread.
class Screen {
public:
    static Screen main();
    // Also makes the visible frame the whole frame.
    static void setMainFrame(Rect frame);
    // Kept within the frame; an empty or outside rectangle leaves the whole frame.
    static void setMainVisibleFrame(Rect visible);
    Rect frame() const { return frame_; }
    Rect visibleFrame() const { return visible_; }

private:
    Screen(Rect frame, Rect visible) : frame_(frame), visible_(visible) {}
    Rect frame_;
    Rect visible_;
};

}  // namespace kit
