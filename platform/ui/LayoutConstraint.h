#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Object.h"

namespace kit {

class View;
namespace detail {
class AxisSolver;
class LayoutEngine;
}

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
    // A constant that is not finite keeps the old one (and says so in one line). Animates when
    // the current animation context allows implicit animation.
    void setConstant(double constant);
    // Animates the constant with the current context's duration, in a group or not: the model
    // constant changes at once, the presentation eases there on the kit's clock.
    class Animator {
    public:
        explicit Animator(LayoutConstraint& constraint) : constraint_(constraint) {}
        void setConstant(double constant);

    private:
        LayoutConstraint& constraint_;
    };
    Animator animator();
    double presentationConstant() const;
    // Whether a constraint of the tree under `root` is still moving.
    static bool anyMovingIn(const View& root);
    // Entries of the list of moving constraints that frames walk: each constraint at most once,
    // and those that went or stopped are dropped before the list's storage grows.
    static std::size_t movingListLength();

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
    friend class detail::AxisSolver;
    friend class detail::LayoutEngine;
    void markLayout() const;
    bool acceptConstant(double constant) const;
    void animateConstant(double constant, double duration);

    struct Move {
        double from, to, start, duration;
    };
    std::optional<Move> move_;
    // Whether the constraint is on the list of moving constraints.
    bool listedAsMoving_ = false;
    // Drops from that list the constraints that went or stopped moving; answers whether one that
    // is left moves in the tree under `root` (none when null).
    static bool sweepMoving(const View* root);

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
    // Where the last full solve of its tree put the constraint: that solve's stamp and the
    // equation on each axis.
    mutable std::uint64_t solveStamp_ = 0;
    mutable std::uint32_t equationIndex_[2] = {0, 0};
};

}  // namespace kit
