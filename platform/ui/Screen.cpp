/*
 * Keeps the main screen's two frames in function-local statics; main() hands out a copy, so a
 * Screen taken earlier does not follow later changes.
 */
#include "Screen.h"

#include "Kit.h"

namespace kit {
namespace {

Rect& mainFrame() {
    static Rect frame{0, 0, 1920, 1080};
    return frame;
}

Rect& mainVisibleFrame() {
    static Rect visible{0, 0, 1920, 1080};
    return visible;
}

}  // namespace

Screen Screen::main() {
    KIT_ASSERT_MAIN_THREAD();
    return Screen(mainFrame(), mainVisibleFrame());
}

void Screen::setMainFrame(Rect frame) {
    KIT_ASSERT_MAIN_THREAD();
    if (frame.isFinite()) {
        mainFrame() = frame;
        mainVisibleFrame() = frame;
    }
}

// Call it after setMainFrame, which overwrites the visible frame.
void Screen::setMainVisibleFrame(Rect visible) {
    KIT_ASSERT_MAIN_THREAD();
    const Rect kept = visible.isFinite() ? visible.intersection(mainFrame()) : Rect{};
    mainVisibleFrame() = kept.isEmpty() ? mainFrame() : kept;
}

}  // namespace kit
