#include "Screen.h"

#include "Kit.h"

namespace kit {
namespace {

Rect& mainFrame() {
    static Rect frame{0, 0, 1920, 1080};
    return frame;
}

}  // namespace

Screen Screen::main() {
    KIT_ASSERT_MAIN_THREAD();
    return Screen(mainFrame());
}

void Screen::setMainFrame(Rect frame) {
    KIT_ASSERT_MAIN_THREAD();
    if (frame.isFinite()) {
        mainFrame() = frame;
    }
}

}  // namespace kit
