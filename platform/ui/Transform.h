#pragma once

#include <cmath>

#include "Geometry.h"

namespace kit {

// An affine transform (a b c d tx ty, as the platform writes it). Immutable; any thread.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Transform identity() { return {}; }
    // Counter-clockwise by `radians` in an unflipped space.
    static Transform rotation(double radians) {
        const double cosine = std::cos(radians);
        const double sine = std::sin(radians);
        return {cosine, sine, -sine, cosine, 0, 0};
    }

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    double rotationRadians() const { return std::atan2(b, a); }
    bool operator==(const Transform&) const = default;
};

}  // namespace kit
