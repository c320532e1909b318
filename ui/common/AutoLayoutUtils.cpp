/*
 * Small helpers for building views with constraints and for changing the order of subviews. A
 * child is added to its parent first, by addSubview or adopt, and then placed by pin and setSize,
 * whose constraints are stored on the owner view passed in.
 */
#include "AutoLayoutUtils.h"

#include <algorithm>

#include "LayoutConstraint.h"
#include "View.h"

void AutoLayoutUtils::addSubview(const std::shared_ptr<kit::View>& subview,
                                 const std::shared_ptr<kit::View>& container) {
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    // Constraints derived from the autoresizing mask would compete with the explicit ones. The
    // container's mask is switched off as well, so the container needs constraints of its own to
    // be placed.
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(subview);
    container->addConstraints({
        LayoutConstraint::make(subview, LayoutAttribute::left, container, LayoutAttribute::left, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::top, container, LayoutAttribute::top, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::right, container, LayoutAttribute::right, 1.0, 0.0),
        LayoutConstraint::make(subview, LayoutAttribute::bottom, container, LayoutAttribute::bottom, 1.0, 0.0),
    });
}

void AutoLayoutUtils::adopt(const std::shared_ptr<kit::View>& parent, const std::shared_ptr<kit::View>& child) {
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    parent->addSubview(child);
}

void AutoLayoutUtils::pin(const std::shared_ptr<kit::View>& owner, const std::shared_ptr<kit::View>& child,
                          kit::LayoutAttribute attribute, const std::shared_ptr<kit::View>& to,
                          kit::LayoutAttribute toAttribute, double constant) {
    // The multiplier is fixed at 1, so the constant is a plain offset: a right edge pinned to 700
    // with -20 lies at 680.
    owner->addConstraint(kit::LayoutConstraint::make(child, attribute, to, toAttribute, 1.0, constant));
}

void AutoLayoutUtils::setSize(const std::shared_ptr<kit::View>& owner, const std::shared_ptr<kit::View>& child,
                              double width, double height) {
    owner->addConstraints({kit::LayoutConstraint::make(child, kit::LayoutAttribute::width, width),
                           kit::LayoutConstraint::make(child, kit::LayoutAttribute::height, height)});
}

bool ViewUtils::bringSubviewToFront(const std::shared_ptr<kit::View>& subview, kit::View& superview) {
    // Works on a copy, so returning early leaves the superview as it was.
    auto subviews = superview.subviews();
    auto it = std::find(subviews.begin(), subviews.end(), subview);
    if (it == subviews.end()) return false;
    subviews.erase(it);
    subviews.push_back(subview);
    // The new order is handed over in one step: a, b, c with a brought forward becomes b, c, a.
    superview.setSubviews(std::move(subviews));
    return true;
}
