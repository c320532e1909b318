#pragma once

#include "ImageView.h"
#include "TextField.h"
#include "View.h"

// Views that let every click fall through to what lies beneath them: hitTest answers none for
// every point, for the view and its subviews alike. Main thread.
class MouseRedirectingContainerView : public kit::View {
public:
    using View::View;
    kit::View* hitTest(kit::Point point) override;
};

class MouseRedirectingImageView : public kit::ImageView {
public:
    using ImageView::ImageView;
    kit::View* hitTest(kit::Point point) override;
};

class MouseRedirectingTextField : public kit::TextField {
public:
    using TextField::TextField;
    kit::View* hitTest(kit::Point point) override;
};
