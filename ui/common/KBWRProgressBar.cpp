/*
 * Stores a percentage and strokes it as two lines, the track first so that the bar lies on top of
 * it.
 */
#include "KBWRProgressBar.h"

#include <algorithm>
#include <cmath>

void KBWRProgressBar::setProgressValue(double percent) {
    progressValue_ = std::isnan(percent) ? percent : std::clamp(percent, 0.0, 100.0);
    setNeedsDisplay();
}

void KBWRProgressBar::draw(kit::GraphicsContext& context, kit::Rect dirtyRect) {
    View::draw(context, dirtyRect);
    const kit::Rect area = bounds();
    const double h = barThickness_ / 2;
    const double y = area.height() / 2;
    context.setLineWidth(barThickness_);

    kit::Path track;
    track.moveTo({h, y});
    track.lineTo({area.width() - h, y});
    context.setStrokeColor(trackColor_);
    context.stroke(track);

    if (std::isnan(progressValue_)) return;
    kit::Path bar;
    bar.moveTo({h, y});
    // For width 210, thickness 10 and progress 50, h is 5 and the bar runs from 5 to 105; at 100
    // it ends at 205, exactly where the track does.
    bar.lineTo({h + (area.width() - barThickness_) * progressValue_ / 100, y});
    context.setStrokeColor(barColor_);
    context.stroke(bar);
}
