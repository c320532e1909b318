#pragma once

#include "CursorService.h"

namespace kit::qt {

// The pointer through Qt: every hide pushes a blank override cursor and every unhide pops one,
// so the kit's count and Qt's stack stay balanced. Warping is a no-op where the platform cannot
// move the pointer (Wayland, offscreen), said once per run. Main thread.
class QtCursorService final : public CursorService {
public:
    void hide() override;
    void unhide() override;
    void warp(Point globalTopLeftPoint) override;

    // Override cursors this service has pushed and not popped.
    int pushed() const { return pushed_; }

private:
    int pushed_ = 0;
    bool warpRefusalSaid_ = false;
};

}  // namespace kit::qt
