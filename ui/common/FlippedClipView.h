#pragma once

#include "ClipView.h"

// A clip view whose coordinates run from the top down, so a document shorter than the clip sits
// at its top. Main thread.
class FlippedClipView : public kit::ClipView {
public:
    using ClipView::ClipView;
    bool isFlipped() const override { return true; }
};
