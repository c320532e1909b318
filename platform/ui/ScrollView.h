#pragma once

#include <memory>

#include "ClipView.h"
#include "Color.h"

namespace kit {

// A clip view filling the scroll view and the document inside it. Scrollers are always overlay
// and take no space (setting the style is ignored). The wheel scrolls the innermost scroll view
// under the pointer. Main thread.
class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(Rect frame);

    ClipView* contentView() const;
    // The catalogue installs a flipped clip view.
    void setContentView(std::shared_ptr<ClipView> clip);
    View* documentView() const;
    void setDocumentView(std::shared_ptr<View> document);
    Rect documentVisibleRect() const;

    bool hasVerticalScroller() const { return verticalScroller_; }
    void setHasVerticalScroller(bool has) { verticalScroller_ = has; }
    bool hasHorizontalScroller() const { return horizontalScroller_; }
    void setHasHorizontalScroller(bool has) { horizontalScroller_ = has; }
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    // Always the overlay style; setting it is ignored.
    int scrollerStyle() const { return overlayScrollerStyle; }
    void setScrollerStyle(int) {}

    void draw(GraphicsContext& context, Rect dirtyRect) override;
    void scrollWheel(const Event& event) override;

    static constexpr int overlayScrollerStyle = 1;

private:
    std::shared_ptr<ClipView> clip_;
    bool verticalScroller_ = true;
    bool horizontalScroller_ = false;
    Color backgroundColor_ = Color::clear();
    bool drawsBackground_ = true;
};

}  // namespace kit
