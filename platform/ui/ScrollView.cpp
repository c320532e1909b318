/*
 * Shows a document through a clip view and scrolls by moving the origin of the clip's bounds. The
 * document is held by the clip, so the document methods forward there. The constructor installs a
 * clip and setContentView ignores null, so clip_ is set from then on and the other methods use it
 * unchecked.
 */
#include "ScrollView.h"

#include "Kit.h"

namespace kit {

ScrollView::ScrollView() : ScrollView(Rect{}) {}

ScrollView::ScrollView(Rect frame) : View(frame) {
    setContentView(make<ClipView>());
}

ClipView* ScrollView::contentView() const {
    KIT_ASSERT_MAIN_THREAD();
    return clip_.get();
}

void ScrollView::setContentView(std::shared_ptr<ClipView> clip) {
    KIT_ASSERT_MAIN_THREAD();
    if (!clip || clip == clip_) {
        return;
    }
    std::shared_ptr<View> document;
    if (clip_) {
        if (View* old = clip_->documentView()) {
            // Takes a share in the document before the old clip goes, so that it lives on to be
            // moved into the new clip.
            document = old->sharedSelf<View>();
        }
        clip_->removeFromSuperview();
    }
    clip_ = std::move(clip);
    clip_->fillsSuperview_ = true;
    addSubview(clip_);
    if (document) {
        clip_->setDocumentView(document);
    }
    setNeedsLayout();
}

View* ScrollView::documentView() const {
    KIT_ASSERT_MAIN_THREAD();
    return clip_->documentView();
}

void ScrollView::setDocumentView(std::shared_ptr<View> document) {
    KIT_ASSERT_MAIN_THREAD();
    clip_->setDocumentView(std::move(document));
}

Rect ScrollView::documentVisibleRect() const {
    KIT_ASSERT_MAIN_THREAD();
    return clip_->documentVisibleRect();
}

void ScrollView::setBackgroundColor(Color color) {
    KIT_ASSERT_MAIN_THREAD();
    backgroundColor_ = color;
    setNeedsDisplay();
}

void ScrollView::setDrawsBackground(bool draws) {
    KIT_ASSERT_MAIN_THREAD();
    drawsBackground_ = draws;
    setNeedsDisplay();
}

void ScrollView::draw(GraphicsContext& context, Rect) {
    if (drawsBackground_) {
        context.setFillColor(backgroundColor_);
        context.fillRect(bounds());
    }
}

// With the origin at y = 100, a delta of 10 moves it to 110 in an unflipped clip and to 90 in a
// flipped one. The event is not passed on, so an enclosing scroll view does not move as well.
void ScrollView::scrollWheel(const Event& event) {
    KIT_ASSERT_MAIN_THREAD();
    // A positive delta shows the content above: up the y axis in an unflipped clip, down it in a
    // flipped one.
    const double delta = event.scrollingDeltaY();
    Point offset = clip_->bounds().origin;
    offset.y += clip_->isFlipped() ? -delta : delta;
    clip_->scrollToPoint(offset);
}

}  // namespace kit
