#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Object.h"

namespace kit {

class View;

enum class LayoutAttribute { notAnAttribute, left, right, top, bottom, leading, trailing, width, height, centerX, centerY };

// first.attribute = multiplier x second.attribute + constant, or first.attribute = constant; an
// equality at required priority. Owned by the view it is added to (the owners of outlets keep
// weak_ptr); the items are weak. Vertical constants count downwards (top = container.top + 10 is
// 10 below the top), whatever the views' flipping. Main thread.
class LayoutConstraint : public Object {
public:
    LayoutConstraint(std::shared_ptr<View> first, LayoutAttribute firstAttribute, std::shared_ptr<View> second,
                     LayoutAttribute secondAttribute, double multiplier, double constant);

    // first.attribute = multiplier x second.attribute + constant
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                  const std::shared_ptr<View>& second, LayoutAttribute secondAttribute,
                                                  double multiplier = 1, double constant = 0);
    // first.attribute = constant (a width or height; a position is taken from the superview's edge)
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute attribute,
                                                  double constant);

    View* firstItem() const { return first_.lock().get(); }
    View* secondItem() const { return second_.lock().get(); }
    bool hasSecondItem() const { return hasSecond_; }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    // A constant that is not finite keeps the old one (and says so in one line).
    void setConstant(double constant);

    // Activating adds the constraint to the closest common ancestor of its items.
    bool isActive() const { return active_; }
    void setActive(bool active);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    std::string description() const;

    // Order of addition: on a conflict the later constraint wins.
    std::uint64_t serial() const { return serial_; }
    View* owner() const { return owner_; }

private:
    friend class View;
    void markLayout() const;

    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    bool hasSecond_ = false;
    LayoutAttribute firstAttribute_;
    LayoutAttribute secondAttribute_;
    double multiplier_ = 1;
    double constant_ = 0;
    bool active_ = false;
    std::string identifier_;
    std::uint64_t serial_ = 0;
    View* owner_ = nullptr;
};

}  // namespace kit
