#include "Layer.h"

#include "Kit.h"
#include "View.h"

namespace kit {

void Layer::setBackgroundColor(std::optional<Color> color) {
    KIT_ASSERT_MAIN_THREAD();
    backgroundColor_ = color;
    view_.setNeedsDisplay();
}

Rect Layer::frame() const {
    return view_.frame();
}

void Layer::setAffineTransform(const Transform& transform) {
    KIT_ASSERT_MAIN_THREAD();
    transform_ = transform;
    view_.setNeedsDisplay();
}

}  // namespace kit
