#pragma once

#include <string>

// How an image view reports pointer input on itself to the control that owns it (the knob, the
// switch). Every call names the image view's child identifier, so one owner can serve several.
// Main thread.
class ChildInteractionDelegate {
public:
    virtual ~ChildInteractionDelegate() = default;

    // A left press with click count below 2, Control up.
    virtual void childMouseDown(const std::string& childIdentifier) = 0;
    // A drag with Control up: deltaX positive to the right, deltaY positive downwards, since
    // the last pointer point.
    virtual void childMouseDragged(double deltaX, double deltaY,
                                   const std::string& childIdentifier) = 0;
    // A left release with Control up.
    virtual void childMouseUp(const std::string& childIdentifier) = 0;
    // A left press with click count 2 or more, Control up.
    virtual void childDoubleClicked(const std::string& childIdentifier) = 0;
    // A right release, or a left release with Control down.
    virtual void childRightMouseUp(const std::string& childIdentifier) = 0;
};
