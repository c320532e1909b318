#pragma once

#include <memory>

#include "Image.h"
#include "View.h"

namespace kit {

enum class ImageScaling {
    proportionallyUpOrDown,  // as large as fits, keeping the proportions, centred
    axesIndependently,       // stretched to the bounds
    none,                    // its own size, centred
    aspectFill,              // covering the bounds, keeping the proportions, centred and clipped
};

// Shows an image in its bounds. A placeholder fills the bounds. Main thread.
class ImageView : public View {
public:
    using View::View;

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image);
    ImageScaling imageScaling() const { return scaling_; }
    void setImageScaling(ImageScaling scaling);

    // Where the image is drawn, in the view's coordinates; empty without an image.
    Rect imageRect() const;

    void draw(GraphicsContext& context, Rect dirtyRect) override;

private:
    std::shared_ptr<const Image> image_;
    ImageScaling scaling_ = ImageScaling::proportionallyUpOrDown;
};

}  // namespace kit
