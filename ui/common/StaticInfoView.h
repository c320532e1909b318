#pragma once

#include <memory>

#include "LayoutConstraint.h"
#include "View.h"
#include "WebView.h"

// Hosts a short information page in a web view and sizes the web view to the loaded document
// (at least `minHeight`, plus `scrollViewHeightPadding`); the page fades in once measured. The
// page is inert: clicks, scrolling and pointer moves over it stop here. Made only from an
// interface file, whose owner loads the page into `webView`. Main thread.
class StaticInfoView : public kit::View, public kit::NavigationDelegate {
public:
    static constexpr double fadeInDelay = 0.1;
    static constexpr double fadeInDuration = 0.2;

    explicit StaticInfoView(kit::FromInterfaceFile);

    std::weak_ptr<kit::WebView> webView;
    std::weak_ptr<kit::LayoutConstraint> webViewHeightConstraint;
    double minHeight = 50.0;
    double scrollViewHeightPadding = 40.0;

    // Moved into a superview: the page starts transparent and this view hears its loads.
    void viewDidMoveToSuperview() override;
    // Measures the document, sizes the web view to it, then fades the page in.
    void didFinishNavigation(kit::WebView& view) override;
    // Timer target: a 0.2 s fade of the page to opaque.
    void animateWebViewAlpha();

    // Every point inside answers this view, so the page never receives the pointer.
    kit::View* hitTest(kit::Point point) override;
    void mouseDown(const kit::Event& event) override;
    void scrollWheel(const kit::Event& event) override;
    void mouseEntered(const kit::Event& event) override;
    void mouseMoved(const kit::Event& event) override;
    void mouseDragged(const kit::Event& event) override;
};
