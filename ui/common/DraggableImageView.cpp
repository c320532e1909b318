/*
 * Turns mouse events into delegate calls that carry this view's child identifier. A plain press
 * stores the pointer position, and each plain drag reports the movement since that position and
 * then moves it on, so the reported steps add up to the whole path. The delegate is held weakly
 * and locked anew for each event, so an owner that has gone away is simply not called.
 */
#include "DraggableImageView.h"

#include "Window.h"

namespace {

bool controlHeld(const kit::Event& event) {
    return (event.modifierFlags() & kit::EventModifierFlags::control) != 0;
}

}  // namespace

DraggableImageView::DraggableImageView() { setWantsLayer(true); }

DraggableImageView::DraggableImageView(kit::Rect frame) : ImageView(frame) { setWantsLayer(true); }

DraggableImageView::DraggableImageView(kit::FromInterfaceFile file) : ImageView(file) {
    setWantsLayer(true);
}

// A null image leaves the scaling mode as it was, so clearing the view changes nothing but the
// picture.
void DraggableImageView::setImage(std::shared_ptr<const kit::Image> image) {
    if (image && scalesAspectFill) {
        setImageScaling(kit::ImageScaling::aspectFill);
        setWantsLayer(true);
    }
    ImageView::setImage(std::move(image));
}

void DraggableImageView::mouseDown(const kit::Event& event) {
    // Done before the checks below, so a press with Control held moves the keyboard focus too.
    if (kit::Window* w = window()) w->makeFirstResponder(this);
    if (controlHeld(event) || event.type() != kit::EventType::leftMouseDown) return;
    auto delegate = childInteractionDelegate.lock();
    if (event.clickCount() < 2) {
        if (delegate) delegate->childMouseDown(childIdentifier);
        lastMousePoint = event.locationInWindow();
    } else if (delegate) {
        delegate->childDoubleClicked(childIdentifier);
    }
}

void DraggableImageView::mouseDragged(const kit::Event& event) {
    if (controlHeld(event)) return;
    const kit::Point location = event.locationInWindow();
    const double dx = location.x - lastMousePoint.x;
    // Reversed against dx, so downward movement counts as positive when window y grows upwards:
    // from (10, 20) to (13, 26) gives dx 3 and dy -6.
    const double dy = lastMousePoint.y - location.y;
    lastMousePoint = location;
    if (auto delegate = childInteractionDelegate.lock())
        delegate->childMouseDragged(dx, dy, childIdentifier);
}

void DraggableImageView::mouseUp(const kit::Event& event) {
    auto delegate = childInteractionDelegate.lock();
    if (!delegate) return;
    if (controlHeld(event))
        delegate->childRightMouseUp(childIdentifier);
    else
        delegate->childMouseUp(childIdentifier);
}

void DraggableImageView::rightMouseUp(const kit::Event&) {
    if (auto delegate = childInteractionDelegate.lock()) delegate->childRightMouseUp(childIdentifier);
}
