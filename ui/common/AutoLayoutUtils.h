#pragma once

#include <memory>

#include "LayoutConstraint.h"

namespace kit {
class View;
}

class AutoLayoutUtils {
public:
    AutoLayoutUtils() = delete;

    // Adds the subview to the container pinned to its four edges (left, top, right, bottom, in
    // this order, on the container); neither view translates its autoresizing mask afterwards.
    static void addSubview(const std::shared_ptr<kit::View>& subview,
                           const std::shared_ptr<kit::View>& container);
    // Adds the child to the parent for constraints: it stops translating its autoresizing mask.
    static void adopt(const std::shared_ptr<kit::View>& parent, const std::shared_ptr<kit::View>& child);
    // owner gets child.attribute = to.toAttribute + constant.
    static void pin(const std::shared_ptr<kit::View>& owner, const std::shared_ptr<kit::View>& child,
                    kit::LayoutAttribute attribute, const std::shared_ptr<kit::View>& to,
                    kit::LayoutAttribute toAttribute, double constant = 0);
    // owner gets a constant width and height of the child.
    static void setSize(const std::shared_ptr<kit::View>& owner, const std::shared_ptr<kit::View>& child,
                        double width, double height);
};

class ViewUtils {
public:
    ViewUtils() = delete;

    // Moves the subview to the end of the superview's subviews (the front); false and no change
    // when it is not among them.
    static bool bringSubviewToFront(const std::shared_ptr<kit::View>& subview, kit::View& superview);
};
