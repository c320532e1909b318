/*
 * Places an image in the view's bounds according to the scaling mode and hands the resulting
 * rectangle to the context. The rectangle is worked out afresh at each call, so nothing has to be
 * updated when the bounds change.
 */
#include "ImageView.h"

#include <algorithm>

#include "Kit.h"

namespace kit {

void ImageView::setImage(std::shared_ptr<const Image> image) {
    KIT_ASSERT_MAIN_THREAD();
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setImageScaling(ImageScaling scaling) {
    KIT_ASSERT_MAIN_THREAD();
    scaling_ = scaling;
    setNeedsDisplay();
}

Rect ImageView::imageRect() const {
    KIT_ASSERT_MAIN_THREAD();
    if (!image_) {
        return {};
    }
    const Rect area = bounds();
    const Size size = image_->size();
    // Sides of zero are caught here, before the divisions below.
    if (image_->isPlaceholder() || size.width <= 0 || size.height <= 0 || scaling_ == ImageScaling::axesIndependently) {
        return area;
    }
    // A 50 x 50 image in bounds of 200 x 100 from the origin is scaled by min(4, 2) = 2 to 100 x
    // 100 at (50, 0) when it has to fit, and by max(4, 2) = 4 to 200 x 200 at (0, -50) when it has
    // to fill.
    double scale = 1;
    if (scaling_ == ImageScaling::proportionallyUpOrDown) {
        scale = std::min(area.size.width / size.width, area.size.height / size.height);
    } else if (scaling_ == ImageScaling::aspectFill) {
        scale = std::max(area.size.width / size.width, area.size.height / size.height);
    }
    const Size shown{size.width * scale, size.height * scale};
    return {area.midX() - shown.width / 2, area.midY() - shown.height / 2, shown.width, shown.height};
}

void ImageView::draw(GraphicsContext& context, Rect) {
    if (!image_) {
        return;
    }
    const Rect rect = imageRect();
    // Filling can reach past the bounds, hence the clip; restoring the state keeps the clip from
    // affecting later drawing.
    if (scaling_ == ImageScaling::aspectFill) {
        context.saveState();
        context.clipToRect(bounds());
        context.drawImage(*image_, rect, 1);
        context.restoreState();
        return;
    }
    context.drawImage(*image_, rect, 1);
}

}  // namespace kit
