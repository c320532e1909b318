#pragma once

#include "Geometry.h"

// The owner that tells an auto-mutating manager the frame of its own scroll view.
class ResizeParentRequestDelegate {
public:
    virtual ~ResizeParentRequestDelegate() = default;
    virtual kit::Rect parentScrollViewFrame() = 0;
};
