#pragma once

#include "AttributedString.h"
#include "Color.h"
#include "Geometry.h"
#include "Path.h"

namespace kit {

class Image;
class View;

// Where views draw. The display cycle brackets each view's drawing with beginView and endView;
// between them coordinates are the view's own. Implemented by the Qt backend, by
// RecordingGraphicsContext (tests, benchmarks) and by DiscardingGraphicsContext. Main thread.
class GraphicsContext {
public:
    virtual ~GraphicsContext() = default;

    // `frameInWindow` is the view's frame in window coordinates (bottom-left origin).
    virtual void beginView(const View& view, const Rect& frameInWindow, bool flipped) = 0;
    virtual void endView(const View& view) = 0;

    virtual void saveState() = 0;
    virtual void restoreState() = 0;
    virtual void clipToRect(const Rect& rect) = 0;
    virtual void setStrokeColor(const Color& color) = 0;
    virtual void setFillColor(const Color& color) = 0;
    virtual void setLineWidth(double width) = 0;
    virtual void stroke(const Path& path) = 0;
    virtual void fill(const Path& path) = 0;
    virtual void fillRect(const Rect& rect) = 0;
    virtual void drawText(const AttributedString& text, const Rect& rect) = 0;
    // The picture scaled into `rect`; a placeholder draws as a box labelled with its name.
    virtual void drawImage(const Image& image, const Rect& rect, double alpha) = 0;
};

}  // namespace kit
