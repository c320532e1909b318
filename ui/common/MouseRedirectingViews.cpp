/*
 * Answers every hit test with no view, so none of these becomes the target of a click.
 */
#include "MouseRedirectingViews.h"

kit::View* MouseRedirectingContainerView::hitTest(kit::Point) { return nullptr; }

kit::View* MouseRedirectingImageView::hitTest(kit::Point) { return nullptr; }

kit::View* MouseRedirectingTextField::hitTest(kit::Point) { return nullptr; }
