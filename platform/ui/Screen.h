#pragma once

#include "Geometry.h"

namespace kit {

// The main screen's frame in global coordinates (bottom-left origin). The backend or a test
// fixture sets it. Main thread.
class Screen {
public:
    static Screen main();
    static void setMainFrame(Rect frame);
    Rect frame() const { return frame_; }

private:
    explicit Screen(Rect frame) : frame_(frame) {}
    Rect frame_;
};

}  // namespace kit
