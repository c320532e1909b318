#pragma once

#include "Color.h"
#include "View.h"

// The application's icon, drawn at the size of the view: a cream knob with a pointer and a value
// arc on a dark brown rounded square, clear outside the rounding. Main thread.
class AppIconView : public kit::View {
public:
    static constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
    // The square, the knob and the arc's colours.
    static kit::Color backgroundColor() { return kit::Color::rgb255(47, 34, 25); }
    static kit::Color knobColor() { return kit::Color::rgb255(238, 225, 196); }
    static kit::Color arcColor() { return kit::Color::rgb255(232, 146, 58); }
    static kit::Color trackColor() { return kit::Color::rgb255(95, 80, 64); }

    using View::View;
    void draw(kit::GraphicsContext& context, kit::Rect dirty) override;
};
