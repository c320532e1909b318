#pragma once

#include <memory>

#include "LayoutConstraint.h"
#include "View.h"

// A drop marker: a layer-backed bar in a gap between two slots (or before the first, after the
// last). The owner creates the markers and their constraints; the slot manager writes only the
// constraints' constants. Main thread.
class SAMDropLocationView : public kit::View {
public:
    SAMDropLocationView();
    explicit SAMDropLocationView(kit::Rect frame);

    double topOrLeftExtension = 0;
    double bottomOrRightExtension = 0;
    double widthOrHeight = 0;
    double firstSlotGap = 0;
    double lastSlotGap = 0;
    double hideShowAnimationDuration = 0;
    std::shared_ptr<kit::LayoutConstraint> centerXConstraint;
    std::shared_ptr<kit::LayoutConstraint> centerYConstraint;
    std::shared_ptr<kit::LayoutConstraint> widthConstraint;
    std::shared_ptr<kit::LayoutConstraint> heightConstraint;
    std::shared_ptr<kit::LayoutConstraint> topOrLeftConstraint;
    std::shared_ptr<kit::LayoutConstraint> bottomOrRightConstraint;
    bool isVisible = false;
};
