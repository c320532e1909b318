#pragma once

#include <memory>

#include "LayoutConstraint.h"
#include "View.h"

namespace editornibs {

// Adds `view` to `container` at a distance from its left and top edges with a fixed size, all by
// constraints; a given leading constraint stands in for the left one (a switch thumb's, which
// the switch moves).
inline void place(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& container, double left,
                  double top, double width, double height,
                  std::shared_ptr<kit::LayoutConstraint> leading = nullptr) {
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    if (!leading) leading = LayoutConstraint::make(view, LayoutAttribute::left, container, LayoutAttribute::left, 1, left);
    container->addConstraints({leading, LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1, top),
                               LayoutConstraint::make(view, LayoutAttribute::width, width),
                               LayoutConstraint::make(view, LayoutAttribute::height, height)});
}

}  // namespace editornibs
