#pragma once

#include "Color.h"
#include "Path.h"
#include "View.h"

// A passive, layer-backed view that strokes one path in one colour and lets every click through
// to the views beneath it. Owners (the slot manager's connector line, the knob's value arc)
// replace the path and the colour and ask for a redraw. Main thread.
class SAMBezierView : public kit::View {
public:
    SAMBezierView();
    explicit SAMBezierView(kit::Rect frame);
    explicit SAMBezierView(kit::FromInterfaceFile);

    kit::Path bezierPath;
    kit::Color lineColor = kit::Color::black();

    // Strokes the path in the line colour with the path's own width; an empty path strokes
    // nothing.
    void draw(kit::GraphicsContext& context, kit::Rect dirtyRect) override;
    // Never a view: clicks reach what lies underneath.
    kit::View* hitTest(kit::Point point) override;
};
