/*
 * Pins a subview to its container's edges with four constraints, and moves one child to the end of
 * its superview's list.
 */
#include "AutoLayoutUtils.h"

#include <algorithm>

#include "LayoutConstraint.h"
#include "View.h"

void AutoLayoutUtils::addSubview(const std::shared_ptr<kit::View>& subview,
                                 const std::shared_ptr<kit::View>& container) {
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(subview);
    // Factor 1.0 and offset 0.0 make each edge equal to the container's, so there is no inset.
    container->addConstraints({
        LayoutConstraint::make(subview, LayoutAttribute::left, container, LayoutAttribute::left, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::top, container, LayoutAttribute::top, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::right, container, LayoutAttribute::right, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::bottom, container, LayoutAttribute::bottom, 1.0, 0.0),
    });
}

bool ViewUtils::bringSubviewToFront(const std::shared_ptr<kit::View>& subview, kit::View& superview) {
    // The list is edited as a local copy and given back whole: moving b in [a, b, c] hands [a, c,
    // b] to setSubviews.
    auto subviews = superview.subviews();
    auto it = std::find(subviews.begin(), subviews.end(), subview);
    if (it == subviews.end()) return false;
    subviews.erase(it);
    subviews.push_back(subview);
    superview.setSubviews(std::move(subviews));
    return true;
}
