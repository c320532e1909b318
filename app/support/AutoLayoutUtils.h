#pragma once

#include <memory>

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
};

class ViewUtils {
public:
    ViewUtils() = delete;

    // Moves the subview to the end of the superview's subviews (the front); false and no change
    // when it is not among them.
    static bool bringSubviewToFront(const std::shared_ptr<kit::View>& subview, kit::View& superview);
};
