/*
 * Keeps pointer calls in memory: hide and unhide shift a counter that may go negative, and warps
 * are also kept as points.
 */
#include "FakeCursor.h"

#include <sstream>

namespace kit {

void FakeCursor::hide() {
    ++count_;
    calls_.emplace_back("hide");
}

void FakeCursor::unhide() {
    --count_;
    calls_.emplace_back("unhide");
}

void FakeCursor::warp(Point point) {
    std::ostringstream text;
    text << "warp " << point.x << ' ' << point.y;
    calls_.push_back(text.str());
    warps_.push_back(point);
}

}  // namespace kit
