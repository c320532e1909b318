/*
 * Scrolls a document by moving the clip's bounds origin while the document itself stays at (0, 0).
 * Both scrolling methods pass their offset through constrainScrollPoint before storing it. The
 * document is held weakly here, so each use locks it first and copes with its being gone.
 */
#include "ClipView.h"

#include <algorithm>

#include "Kit.h"

namespace kit {
namespace {

// The inner max keeps the upper limit from falling below zero, which std::clamp does not allow.
// With 100 visible, offset 250 becomes 200 in a document of 300 and 0 in one of 80.
double clampOffset(double offset, double document, double visible) {
    return std::clamp(offset, 0.0, std::max(0.0, document - visible));
}

}  // namespace

ClipView::ClipView() {
    placesSubviewsAtOrigin_ = true;
}

ClipView::ClipView(Rect frame) : View(frame) {
    placesSubviewsAtOrigin_ = true;
}

View* ClipView::documentView() const {
    KIT_ASSERT_MAIN_THREAD();
    return document_.lock().get();
}

void ClipView::setDocumentView(std::shared_ptr<View> document) {
    KIT_ASSERT_MAIN_THREAD();
    if (auto old = document_.lock(); old && old != document) {
        old->removeFromSuperview();
    }
    document_ = document;
    if (document) {
        document->setFrameOrigin({0, 0});
        addSubview(document);
    }
    setBoundsOrigin({0, 0});
}

Rect ClipView::documentRect() const {
    KIT_ASSERT_MAIN_THREAD();
    const auto document = document_.lock();
    return document ? document->frame() : Rect{};
}

Point ClipView::constrainScrollPoint(Point point) const {
    KIT_ASSERT_MAIN_THREAD();
    const Rect document = documentRect();
    const Size visible = bounds().size;
    return {clampOffset(point.x, document.width(), visible.width),
            clampOffset(point.y, document.height(), visible.height)};
}

void ClipView::scrollToPoint(Point point) {
    KIT_ASSERT_MAIN_THREAD();
    // NaN compares false with both limits, so clamping would let it through.
    if (!point.isFinite()) {
        debugLine("kit: ClipView::scrollToPoint refused a point that is not finite");
        return;
    }
    setBoundsOrigin(constrainScrollPoint(point));
}

Rect ClipView::documentVisibleRect() const {
    KIT_ASSERT_MAIN_THREAD();
    return bounds().intersection(documentRect());
}

bool ClipView::scrollToShow(Rect rect) {
    KIT_ASSERT_MAIN_THREAD();
    const Rect visible = bounds();
    Point offset = visible.origin;
    if (rect.width() > visible.width()) {
        offset.x = rect.minX();
    } else if (rect.minX() < visible.minX()) {
        offset.x = rect.minX();
    } else if (rect.maxX() > visible.maxX()) {
        offset.x = rect.maxX() - visible.width();
    }
    if (rect.height() > visible.height()) {
        // The top edge is minY when flipped and maxY otherwise: unflipped, a rect from 0 to 300
        // with 100 visible gives offset 200.
        offset.y = isFlipped() ? rect.minY() : rect.maxY() - visible.height();
    } else if (rect.minY() < visible.minY()) {
        offset.y = rect.minY();
    } else if (rect.maxY() > visible.maxY()) {
        offset.y = rect.maxY() - visible.height();
    }
    const Point constrained = constrainScrollPoint(offset);
    // Compared after clamping, so a rect past the document's end answers false when the clip is
    // already at its limit.
    if (constrained == visible.origin) {
        return false;
    }
    setBoundsOrigin(constrained);
    return true;
}

}  // namespace kit
