/*
 * Paints the icon in layers, each over the last: rounded square, full arc track, value part of the
 * arc, knob, pointer. Lengths are proportions of the view's shorter side, so the picture scales
 * with it. Value arc and pointer share one angle, so the pointer aims at the arc's end.
 */
#include "AppIconView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "GraphicsContext.h"
#include "Path.h"

namespace {

// Proportions of the icon's side.
constexpr double cornerRadius = 0.2;
constexpr double arcRadius = 0.38;
constexpr double arcWidth = 0.07;
constexpr double knobRadius = 0.27;
constexpr double pointerWidth = 0.06;
// The arc runs clockwise from the lower left to the lower right, open at the bottom; the value
// shown is at 70 % of it.
constexpr double arcStart = 225;
constexpr double arcEnd = -45;
constexpr double shownValue = 0.7;

// Degrees count from the positive x axis; 225 makes cosine and sine negative, the lower left when
// y grows upwards.
kit::Point along(kit::Point centre, double radius, double degrees) {
    const double radians = degrees * std::numbers::pi / 180;
    return {centre.x + radius * std::cos(radians), centre.y + radius * std::sin(radians)};
}

}  // namespace

void AppIconView::draw(kit::GraphicsContext& context, kit::Rect) {
    const double side = std::min(bounds().size.width, bounds().size.height);
    const kit::Point centre{side / 2, side / 2};

    kit::Path square;
    // Starting in the middle of an edge leaves all four corners to be rounded the same way.
    square.moveTo({side / 2, 0});
    square.appendArcFromPoint({side, 0}, {side, side}, side * cornerRadius);
    square.appendArcFromPoint({side, side}, {0, side}, side * cornerRadius);
    square.appendArcFromPoint({0, side}, {0, 0}, side * cornerRadius);
    square.appendArcFromPoint({0, 0}, {side, 0}, side * cornerRadius);
    square.closePath();
    context.setFillColor(backgroundColor());
    context.fill(square);

    const auto arc = [&](double endDegrees, kit::Color color) {
        kit::Path path;
        path.appendArcWithCenter(centre, side * arcRadius, arcStart, endDegrees, true);
        path.setLineWidth(side * arcWidth);
        context.setLineWidth(side * arcWidth);
        context.setStrokeColor(color);
        context.stroke(path);
    };
    arc(arcEnd, trackColor());
    // 225 - 0.7 * (225 + 45) = 36 degrees.
    const double valueDegrees = arcStart - shownValue * (arcStart - arcEnd);
    arc(valueDegrees, arcColor());

    kit::Path knob;
    knob.appendArcWithCenter(centre, side * knobRadius, 0, 360, false);
    knob.closePath();
    context.setFillColor(knobColor());
    context.fill(knob);

    // The pointer runs from halfway out to near the rim, so the knob's centre stays cream.
    kit::Path pointer;
    pointer.moveTo(along(centre, side * knobRadius * 0.45, valueDegrees));
    pointer.lineTo(along(centre, side * knobRadius * 0.88, valueDegrees));
    // At side 16 the proportion gives only 0.96, so the width is held at 1.
    pointer.setLineWidth(std::max(1.0, side * pointerWidth));
    context.setLineWidth(std::max(1.0, side * pointerWidth));
    context.setStrokeColor(backgroundColor());
    context.stroke(pointer);
}
