#pragma once

#include <optional>
#include <vector>

#include "Geometry.h"

namespace kit {

// One element of a path, as it was appended.
struct PathCommand {
    enum class Kind { moveTo, lineTo, arc, closePath };
    Kind kind = Kind::moveTo;
    Point point;          // moveTo, lineTo
    Point center;         // arc
    double radius = 0;    // arc
    double startDegrees = 0;
    double endDegrees = 0;
    bool clockwise = false;
    bool operator==(const PathCommand&) const = default;
};

// A vector path in a view's own coordinates. Arcs are in degrees, counter-clockwise positive, so
// "clockwise" in an unflipped view is clockwise on screen; angles are kept as given. Value type.
class Path {
public:
    void moveTo(Point p);
    void lineTo(Point p);
    void closePath();
    // Without a current point the arc starts a new subpath at its start; with one, the painter
    // joins the current point to the arc's start with a straight line.
    void appendArcWithCenter(Point center, double radius, double startDegrees, double endDegrees,
                             bool clockwise);
    // The corner arc of the given radius that is tangent to the line from the current point to
    // `p1` and to the line from `p1` to `p2`, appended as a line to the first tangent point and a
    // centre-radius arc. Collinear points or a radius of 0 append a line to `p1`; without a
    // current point nothing is appended.
    void appendArcFromPoint(Point p1, Point p2, double radius);

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }

    const std::vector<PathCommand>& commands() const { return commands_; }
    std::optional<Point> currentPoint() const { return current_; }
    bool isEmpty() const { return commands_.empty(); }

private:
    std::vector<PathCommand> commands_;
    std::optional<Point> current_;
    std::optional<Point> subpathStart_;
    double lineWidth_ = 1;
};

}  // namespace kit
