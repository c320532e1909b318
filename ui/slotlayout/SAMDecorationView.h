#pragma once

#include <memory>
#include <optional>

#include "LayoutConstraint.h"
#include "View.h"

// A passive view the slot manager places before its first or after its last slot. The owner sets
// the explicit size; the manager's decoration layout creates the constraints and keeps them here.
// Main thread.
class SAMDecorationView : public kit::View {
public:
    SAMDecorationView();
    explicit SAMDecorationView(kit::Rect frame);
    explicit SAMDecorationView(kit::FromInterfaceFile);

    std::optional<double> explicitWidth;
    std::optional<double> explicitHeight;
    std::shared_ptr<kit::LayoutConstraint> widthConstraint;
    std::shared_ptr<kit::LayoutConstraint> heightConstraint;
    std::shared_ptr<kit::LayoutConstraint> topConstraint;
    // In a row-flow arrangement the leading decoration's right edge and the trailing one's left
    // edge; in a column-flow arrangement the left edge of both.
    std::shared_ptr<kit::LayoutConstraint> leftOrRightConstraint;
    std::shared_ptr<kit::LayoutConstraint> centerXConstraint;
    std::shared_ptr<kit::LayoutConstraint> centerYConstraint;
};
