/*
 * Fades in an information page once its height is known. Joining a superview hides the page and
 * makes this view its navigation delegate; a finished load then leads to a height measurement, a
 * new constraint constant, a short timer and the fade. The callbacks hold the view weakly, so the
 * chain stops if it goes.
 */
#include "StaticInfoView.h"

#include <cmath>

#include "AnimationContext.h"
#include "Timer.h"

StaticInfoView::StaticInfoView(kit::FromInterfaceFile file) : View(file) {
    setWantsLayer(true);
}

void StaticInfoView::viewDidMoveToSuperview() {
    View::viewDidMoveToSuperview();
    // This also runs on removal, when there is no superview and nothing to prepare.
    if (!superview()) return;
    if (auto page = webView.lock()) {
        page->setAlpha(0.0);
        page->setNavigationDelegate(weakSelf<StaticInfoView>());
    }
}

void StaticInfoView::didFinishNavigation(kit::WebView& view) {
    if (view.isLoading()) return;
    view.documentHeight([weak = weakSelf<StaticInfoView>()](double height) {
        auto self = weak.lock();
        if (!self) return;
        // A height that is negative or not finite is no answer: the height stays.
        if (std::isfinite(height) && height >= 0) {
            if (auto constraint = self->webViewHeightConstraint.lock()) {
                // With the default 50 and 40, a document of 30 gives 50 + 40 = 90 and one of 500
                // gives 540.
                constraint->setConstant(height < self->minHeight ? self->minHeight + self->scrollViewHeightPadding
                                                                 : height + self->scrollViewHeightPadding);
            }
        }
        kit::Timer::scheduledTimer(fadeInDelay, false, [weak](kit::Timer&) {
            if (auto info = weak.lock()) info->animateWebViewAlpha();
        });
    });
}

void StaticInfoView::animateWebViewAlpha() {
    auto& context = kit::AnimationContext::current();
    context.setAllowsImplicitAnimation(true);
    context.setDuration(fadeInDuration);
    if (auto page = webView.lock()) page->setAlpha(1.0);
}

kit::View* StaticInfoView::hitTest(kit::Point point) {
    // The base decides whether the point hits; any subview it finds is replaced by this view.
    return View::hitTest(point) ? this : nullptr;
}

// These handlers do not call the base, so the events are not passed on.
void StaticInfoView::mouseDown(const kit::Event&) {}
void StaticInfoView::scrollWheel(const kit::Event&) {}
void StaticInfoView::mouseEntered(const kit::Event&) {}
void StaticInfoView::mouseMoved(const kit::Event&) {}
void StaticInfoView::mouseDragged(const kit::Event&) {}
