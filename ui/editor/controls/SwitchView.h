#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildInteractionDelegate.h"
#include "DraggableImageView.h"
#include "Event.h"
#include "IndexDelegate.h"
#include "LayoutConstraint.h"
#include "MouseRedirectingViews.h"
#include "View.h"

// One position of a slide switch: the thumb constraint's constant there (points from the leading
// edge, or from the top of a vertical switch) and a value of the owner's.
struct SwitchPosition {
    double thumbPosition = 0.0;
    float value = 0.0f;
};

// A slide switch: a thumb at one of a few fixed positions along a track, stepped by 25-point
// drags of the thumb, toggled by a press and release of a two-position thumb, and stepped by one
// position by a click beside the thumb. Each move the user makes is reported to the IndexDelegate;
// setPositionIndex shows a position without reporting it. Main thread.
class SwitchView : public kit::View, public ChildInteractionDelegate {
public:
    using View::View;

    // Outlets, filled by the nib.
    std::weak_ptr<DraggableImageView> thumb;
    std::weak_ptr<DraggableImageView> track;
    std::weak_ptr<kit::LayoutConstraint> thumbLeadingConstraint;
    std::weak_ptr<kit::LayoutConstraint> thumbTopConstraint;
    std::weak_ptr<MouseRedirectingTextField> offLabel;
    std::weak_ptr<MouseRedirectingTextField> onLabel;

    std::string childID = "switch";
    bool isHorizontal = true;
    bool usesOffOnLabels = true;
    std::vector<SwitchPosition> positionData{{1.0, 0.0f}, {30.0, 1.0f}};
    int64_t currentPositionIndex = 0;
    int64_t positionIndexAtInteractionStart = 0;
    double currentDragIncrementCount = 0.0;
    double currentDragDecrementCount = 0.0;
    double incDecThresholdPoints = 25.0;
    bool isReversed = false;
    std::weak_ptr<IndexDelegate> indexDelegate;
    bool delegateIsCaptured = false;
    bool isEnabled = true;

    // Shows a position (labels, and the thumb moved in a 0.1 s animation) without reporting it.
    // An index outside the positions is refused with a line.
    void setPositionIndex(int64_t index);
    // The same with the thumb put there at once, for the state a connection brings.
    void showPositionIndexAtOnce(int64_t index);

    // kit::View
    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    // A click on the switch beside the thumb.
    void mouseUp(const kit::Event& event) override;

    // ChildInteractionDelegate: the thumb's gestures.
    void childMouseDown(const std::string& childIdentifier) override;
    void childMouseDragged(double deltaX, double deltaY, const std::string& childIdentifier) override;
    void childMouseUp(const std::string& childIdentifier) override;
    void childDoubleClicked(const std::string&) override {}
    void childRightMouseUp(const std::string&) override {}

private:
    void moveTo(int64_t index);
    void showPosition(int64_t index, bool animated);
    bool hidPointer_ = false;
};
