#pragma once

#include <algorithm>
#include <cmath>

// The kit's geometry values: points and sizes in doubles, never rounded. Immutable; any thread.
namespace kit {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
    bool isFinite() const { return std::isfinite(width) && std::isfinite(height); }
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    bool operator==(const Rect&) const = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    bool isFinite() const { return origin.isFinite() && size.isFinite(); }

    // Half-open containment as the pointer sees it: in a flipped space the top edge belongs to
    // the rect, in an unflipped one the bottom edge does not and the top edge does.
    bool containsPoint(Point p, bool flipped) const {
        if (p.x < minX() || p.x >= maxX()) {
            return false;
        }
        return flipped ? (p.y >= minY() && p.y < maxY()) : (p.y > minY() && p.y <= maxY());
    }

    Rect intersection(const Rect& other) const {
        const double x0 = std::max(minX(), other.minX());
        const double y0 = std::max(minY(), other.minY());
        const double x1 = std::min(maxX(), other.maxX());
        const double y1 = std::min(maxY(), other.maxY());
        if (x1 <= x0 || y1 <= y0) {
            return {};
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

}  // namespace kit
