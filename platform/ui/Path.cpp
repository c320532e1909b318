#include "Path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Kit.h"

namespace kit {
namespace {

constexpr double degreesPerRadian = 180.0 / std::numbers::pi;
// Below this cross product of the two unit directions the corner is taken as a straight line.
constexpr double collinearLimit = 1e-9;

Point pointOnCircle(Point center, double radius, double degrees) {
    const double radians = degrees / degreesPerRadian;
    return {center.x + radius * std::cos(radians), center.y + radius * std::sin(radians)};
}

}  // namespace

void Path::moveTo(Point p) {
    PathCommand command;
    command.kind = PathCommand::Kind::moveTo;
    command.point = p;
    commands_.push_back(command);
    current_ = p;
    subpathStart_ = p;
}

void Path::lineTo(Point p) {
    if (!current_) {
        moveTo(p);
        return;
    }
    PathCommand command;
    command.kind = PathCommand::Kind::lineTo;
    command.point = p;
    commands_.push_back(command);
    current_ = p;
}

void Path::closePath() {
    if (!current_) {
        return;
    }
    PathCommand command;
    command.kind = PathCommand::Kind::closePath;
    commands_.push_back(command);
    current_ = subpathStart_;
}

void Path::appendArcWithCenter(Point center, double radius, double startDegrees, double endDegrees,
                               bool clockwise) {
    PathCommand command;
    command.kind = PathCommand::Kind::arc;
    command.center = center;
    command.radius = radius;
    command.startDegrees = startDegrees;
    command.endDegrees = endDegrees;
    command.clockwise = clockwise;
    commands_.push_back(command);
    if (!current_) {
        subpathStart_ = pointOnCircle(center, radius, startDegrees);
    }
    current_ = pointOnCircle(center, radius, endDegrees);
}

void Path::appendArcFromPoint(Point p1, Point p2, double radius) {
    if (!current_) {
        debugLine("kit: Path::appendArcFromPoint without a current point appends nothing");
        return;
    }
    const Point p0 = *current_;
    const double inX = p0.x - p1.x, inY = p0.y - p1.y;    // from the corner back to the start
    const double outX = p2.x - p1.x, outY = p2.y - p1.y;  // from the corner on to the end
    const double inLength = std::hypot(inX, inY);
    const double outLength = std::hypot(outX, outY);
    if (!(radius > 0) || inLength == 0 || outLength == 0) {
        lineTo(p1);
        return;
    }
    const double ux = inX / inLength, uy = inY / inLength;
    const double vx = outX / outLength, vy = outY / outLength;
    const double cross = ux * vy - uy * vx;
    if (std::abs(cross) < collinearLimit) {
        lineTo(p1);
        return;
    }
    // The angle between the two legs at the corner; the tangent points lie radius / tan(half)
    // from the corner along each leg, the centre radius / sin(half) along the bisector.
    const double cosine = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
    const double half = std::acos(cosine) / 2;
    const double along = radius / std::tan(half);
    const Point start{p1.x + ux * along, p1.y + uy * along};
    const Point end{p1.x + vx * along, p1.y + vy * along};
    const double bisectorX = ux + vx, bisectorY = uy + vy;
    const double bisectorLength = std::hypot(bisectorX, bisectorY);
    const double toCenter = radius / std::sin(half);
    const Point center{p1.x + bisectorX / bisectorLength * toCenter, p1.y + bisectorY / bisectorLength * toCenter};
    // Travelling along p0 -> p1 -> p2, a right turn (negative cross of the travel directions)
    // bends clockwise.
    const double travelCross = (-ux) * vy - (-uy) * vx;
    const bool clockwise = travelCross < 0;
    lineTo(start);
    appendArcWithCenter(center, radius, std::atan2(start.y - center.y, start.x - center.x) * degreesPerRadian,
                        std::atan2(end.y - center.y, end.x - center.x) * degreesPerRadian, clockwise);
}

}  // namespace kit
