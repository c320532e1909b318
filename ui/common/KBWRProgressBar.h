#pragma once

#include "Color.h"
#include "View.h"

// A horizontal line progress bar: a track line and a bar line of the same thickness through the
// middle of the view, with butt ends, the track from h to width - h (h = half the thickness) and
// the bar from h over (width - thickness) x progress / 100. Setting the progress clamps it to
// [0, 100] and marks the view for redisplay; a progress that is not a number is kept as it is and
// drawn as no bar. Setting a colour or the thickness only stores it. Main thread.
class KBWRProgressBar : public kit::View {
public:
    using View::View;

    const kit::Color& barColor() const { return barColor_; }
    void setBarColor(kit::Color color) { barColor_ = color; }
    const kit::Color& trackColor() const { return trackColor_; }
    void setTrackColor(kit::Color color) { trackColor_ = color; }
    double barThickness() const { return barThickness_; }
    void setBarThickness(double thickness) { barThickness_ = thickness; }
    double progressValue() const { return progressValue_; }
    void setProgressValue(double percent);

    void draw(kit::GraphicsContext& context, kit::Rect dirtyRect) override;

private:
    kit::Color barColor_ = kit::Color::label();
    kit::Color trackColor_ = kit::Color::secondaryLabel();
    double barThickness_ = 10.0;
    double progressValue_ = 0.0;
};
