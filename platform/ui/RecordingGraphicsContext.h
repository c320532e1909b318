#pragma once

#include <string>
#include <vector>

#include "GraphicsContext.h"

namespace kit {

// One drawing call as the recording context saw it, with the view that made it and the colours
// and line width in force.
struct GraphicsCommand {
    enum class Kind { beginView, endView, saveState, restoreState, clip, stroke, fill, fillRect, drawText, drawImage };
    Kind kind = Kind::beginView;
    const View* view = nullptr;
    Rect rect;
    Path path;
    AttributedString text;
    Color strokeColor = Color::black();
    Color fillColor = Color::black();
    double lineWidth = 1;
    // drawImage: the image's name, whether it is a placeholder, and the alpha.
    std::string imageName;
    bool imagePlaceholder = false;
    double alpha = 1;
};

// Records the drawing calls so tests and benchmarks can read what was drawn, view by view.
class RecordingGraphicsContext final : public GraphicsContext {
public:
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

    const std::vector<GraphicsCommand>& commands() const { return commands_; }
    // The views that were drawn, in drawing order.
    std::vector<const View*> drawnViews() const;
    void clear();

private:
    struct State {
        Color strokeColor = Color::black();
        Color fillColor = Color::black();
        double lineWidth = 1;
    };
    GraphicsCommand make(GraphicsCommand::Kind kind) const;

    std::vector<GraphicsCommand> commands_;
    std::vector<State> saved_;
    State state_;
    const View* view_ = nullptr;
};

}  // namespace kit
