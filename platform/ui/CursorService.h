#pragma once

#include "Geometry.h"

namespace kit {

// Shows, hides and moves the pointer; the Qt backend installs the real one, tests a fake. The
// kit's Cursor keeps the hide count and calls the service for every counted change. Main thread.
class CursorService {
public:
    virtual ~CursorService() = default;
    virtual void hide() = 0;
    virtual void unhide() = 0;
    // `globalTopLeftPoint` is in global coordinates with the origin at the top left, as given.
    virtual void warp(Point globalTopLeftPoint) = 0;
};

}  // namespace kit
