#pragma once

#include <memory>
#include <string>

#include "ChildInteractionDelegate.h"
#include "ImageView.h"

// An image view that turns pointer gestures on itself into calls on the control that owns it
// (ChildInteractionDelegate), with its child identifier. Control held (the kit's Control flag)
// makes a click a right click and a drag nothing. Every press makes the view its window's first
// responder. Without a delegate nothing is reported. Main thread.
class DraggableImageView : public kit::ImageView {
public:
    DraggableImageView();
    explicit DraggableImageView(kit::Rect frame);
    explicit DraggableImageView(kit::FromInterfaceFile);

    std::weak_ptr<ChildInteractionDelegate> childInteractionDelegate;
    std::string childIdentifier;
    // Scales the images set from here on to fill the bounds, clipped, keeping their proportions.
    bool scalesAspectFill = false;
    // In window coordinates: set by a plain press and by each plain drag.
    kit::Point lastMousePoint;

    // With scalesAspectFill the image fills the bounds (aspect fill, clipped); without it the
    // scaling stays as it is.
    void setImage(std::shared_ptr<const kit::Image> image);

    void mouseDown(const kit::Event& event) override;
    void mouseDragged(const kit::Event& event) override;
    void mouseUp(const kit::Event& event) override;
    void rightMouseUp(const kit::Event& event) override;
};
