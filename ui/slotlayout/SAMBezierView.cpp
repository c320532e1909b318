/*
 * Draws whatever path its owner has stored and takes no part in hit testing; all three
 * constructors ask for a layer.
 */
#include "SAMBezierView.h"

SAMBezierView::SAMBezierView() { setWantsLayer(true); }

SAMBezierView::SAMBezierView(kit::Rect frame) : kit::View(frame) { setWantsLayer(true); }

SAMBezierView::SAMBezierView(kit::FromInterfaceFile tag) : kit::View(tag) { setWantsLayer(true); }

void SAMBezierView::draw(kit::GraphicsContext& context, kit::Rect dirtyRect) {
    kit::View::draw(context, dirtyRect);
    if (bezierPath.isEmpty()) return;
    context.setStrokeColor(lineColor);
    // The width belongs to the path, so replacing bezierPath replaces it too.
    context.setLineWidth(bezierPath.lineWidth());
    context.stroke(bezierPath);
}

kit::View* SAMBezierView::hitTest(kit::Point) { return nullptr; }
