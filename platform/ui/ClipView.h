#pragma once

#include <memory>

#include "View.h"

namespace kit {

// The visible part of a scroll view's document. Its bounds origin is the content offset, and
// its one subview, the document, sits at (0, 0) with the size its constraints give it, so in an
// unflipped clip a short document sits at the bottom. Main thread.
class ClipView : public View {
public:
    ClipView();
    explicit ClipView(Rect frame);

    View* documentView() const;
    void setDocumentView(std::shared_ptr<View> document);
    // Moves the content offset, clamped to [0, document - visible] on each axis.
    void scrollToPoint(Point point);
    Point constrainScrollPoint(Point point) const;
    // The document's frame in the clip's coordinates.
    Rect documentRect() const;
    // The clip's bounds in the document's coordinates, cut to the document.
    Rect documentVisibleRect() const;
    // Scrolls the least distance per axis to show `rect` (in the clip's coordinates); a rect
    // larger than the visible area is aligned at its top (and left). Answers whether it moved.
    bool scrollToShow(Rect rect);

private:
    std::weak_ptr<View> document_;
};

}  // namespace kit
