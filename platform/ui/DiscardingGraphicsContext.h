#pragma once

#include "GraphicsContext.h"

namespace kit {

// Accepts every drawing call and keeps nothing, so drawing code runs headless (and under the
// sanitizers) without a painter.
class DiscardingGraphicsContext final : public GraphicsContext {
public:
    void beginView(const View&, const Rect&, bool) override {}
    void endView(const View&) override {}
    void saveState() override {}
    void restoreState() override {}
    void clipToRect(const Rect&) override {}
    void setStrokeColor(const Color&) override {}
    void setFillColor(const Color&) override {}
    void setLineWidth(double) override {}
    void stroke(const Path&) override {}
    void fill(const Path&) override {}
    void fillRect(const Rect&) override {}
    void drawText(const AttributedString&, const Rect&) override {}
    void drawImage(const Image&, const Rect&, double) override {}
};

}  // namespace kit
