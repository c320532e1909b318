#pragma once

#include <string>
#include <vector>

#include "CursorService.h"

namespace kit {

// Records every pointer call in order ("hide", "unhide", "warp 10 20") and keeps the count the
// screen would see.
class FakeCursor final : public CursorService {
public:
    void hide() override;
    void unhide() override;
    void warp(Point globalTopLeftPoint) override;

    int count() const { return count_; }
    const std::vector<std::string>& calls() const { return calls_; }
    const std::vector<Point>& warps() const { return warps_; }

private:
    int count_ = 0;
    std::vector<std::string> calls_;
    std::vector<Point> warps_;
};

}  // namespace kit
