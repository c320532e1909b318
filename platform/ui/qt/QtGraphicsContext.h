#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QTransform>

#include "GraphicsContext.h"

class QPainter;

namespace kit::qt {

// Draws the kit's calls with a QPainter. The painter's transform places the current view's box
// (its bounds with the origin at the top left and y down, in points); this context maps the
// view's own coordinates into that box: an unflipped view's through y' = h - y, so paths keep
// their on-screen direction, while text and images are drawn upright into converted rects.
// Main thread.
class QtGraphicsContext final : public GraphicsContext {
public:
    // `contentHeight` places views that beginView announces with a window frame.
    explicit QtGraphicsContext(QPainter& painter, double contentHeight = 0);

    // The mapping from a view's own coordinates into its box (the painter places the box).
    static QTransform viewToBox(const Rect& bounds, bool flipped);
    // Makes `view` current with the painter already placing its box.
    void enterView(const Rect& bounds, bool flipped);
    // Restores what the view saved and did not restore, and the clip it narrowed outside a saved
    // state. The painter is otherwise as the view found it, but for its pen and font (every call
    // sets its own).
    void leaveView();

    void beginView(const View& view, const Rect& frameInWindow, bool flipped) override;
    void endView(const View& view) override;
    void saveState() override;
    void restoreState() override;
    void clipToRect(const Rect& rect) override;
    void setStrokeColor(const Color& color) override { state_.strokeColor = color; }
    void setFillColor(const Color& color) override { state_.fillColor = color; }
    void setLineWidth(double width) override { state_.lineWidth = width; }
    void stroke(const Path& path) override;
    void fill(const Path& path) override;
    void fillRect(const Rect& rect) override;
    void drawText(const AttributedString& text, const Rect& rect) override;
    void drawImage(const Image& image, const Rect& rect, double alpha) override;

    // The kit path as a Qt path in the same (kit) coordinates.
    static QPainterPath toQPainterPath(const Path& path);

private:
    struct State {
        Color strokeColor = Color::black();
        Color fillColor = Color::black();
        double lineWidth = 1;
    };
    QRectF boxRect(const Rect& rect) const { return map_.mapRect(QRectF(rect.minX(), rect.minY(), rect.width(), rect.height())); }

    QPainter& painter_;
    double contentHeight_;
    QTransform map_;
    State state_;
    std::vector<State> saved_;
    bool clipSaved_ = false;  // the painter saved before a clip outside any saved state
    std::map<std::pair<double, bool>, std::optional<QFont>> fonts_;
};

}  // namespace kit::qt
