/*
 * Ties an attribute of one view to a constant or to an attribute of a second view, and lets the
 * constant move over time. constant_ is the model value and changes at once; move_ describes how
 * the shown value travels there, and presentationConstant() computes it from the clock. Moving
 * constraints are also entered in one static list, from which anyMovingIn() tells whether a view
 * tree is still in motion. setActive() picks the view that is to own the constraint, and later
 * changes of the constant are reported to that owner.
 */
#include "LayoutConstraint.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "AnimationContext.h"
#include "Kit.h"
#include "View.h"

namespace kit {
namespace {

const char* attributeName(LayoutAttribute attribute) {
    switch (attribute) {
        case LayoutAttribute::notAnAttribute: return "none";
        case LayoutAttribute::left: return "left";
        case LayoutAttribute::right: return "right";
        case LayoutAttribute::top: return "top";
        case LayoutAttribute::bottom: return "bottom";
        case LayoutAttribute::leading: return "leading";
        case LayoutAttribute::trailing: return "trailing";
        case LayoutAttribute::width: return "width";
        case LayoutAttribute::height: return "height";
        case LayoutAttribute::centerX: return "centerX";
        case LayoutAttribute::centerY: return "centerY";
    }
    return "?";
}

std::string viewName(const View* view) {
    if (view == nullptr) {
        return "(gone)";
    }
    if (!view->identifier().empty()) {
        return view->identifier();
    }
    std::ostringstream out;
    out << "view@" << static_cast<const void*>(view);
    return out.str();
}

// The constraints whose presentation is still moving.
std::vector<std::weak_ptr<LayoutConstraint>>& movingConstraints() {
    // Weak entries, so being listed does not keep a constraint alive; sweepMoving() drops the
    // expired ones.
    static std::vector<std::weak_ptr<LayoutConstraint>> constraints;
    return constraints;
}

}  // namespace

// hasSecond_ is recorded so that setActive() can tell a constraint made without a second view from
// one whose second view has gone. Without a second view its attribute is ignored.
LayoutConstraint::LayoutConstraint(std::shared_ptr<View> first, LayoutAttribute firstAttribute,
                                   std::shared_ptr<View> second, LayoutAttribute secondAttribute, double multiplier,
                                   double constant)
    : first_(first),
      second_(second),
      hasSecond_(second != nullptr),
      firstAttribute_(firstAttribute),
      secondAttribute_(second ? secondAttribute : LayoutAttribute::notAnAttribute) {
    if (std::isfinite(multiplier)) {
        multiplier_ = multiplier;
    } else {
        debugLine("kit: LayoutConstraint refused a multiplier that is not finite; it stays 1");
    }
    if (std::isfinite(constant)) {
        constant_ = constant;
    } else {
        debugLine("kit: LayoutConstraint refused a constant that is not finite; it stays 0");
    }
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first,
                                                         LayoutAttribute firstAttribute,
                                                         const std::shared_ptr<View>& second,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
    return kit::make<LayoutConstraint>(first, firstAttribute, second, secondAttribute, multiplier, constant);
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first,
                                                         LayoutAttribute attribute, double constant) {
    return kit::make<LayoutConstraint>(first, attribute, nullptr, LayoutAttribute::notAnAttribute, 1.0, constant);
}

void LayoutConstraint::markLayout() const {
    // Without an owner there is no view to tell.
    if (owner_ != nullptr) {
        owner_->markConstantChanged(*this);
    }
}

bool LayoutConstraint::acceptConstant(double constant) const {
    if (std::isfinite(constant)) {
        return true;
    }
    debugLine("kit: LayoutConstraint::setConstant refused a value that is not finite: " + description());
    return false;
}

void LayoutConstraint::setConstant(double constant) {
    KIT_ASSERT_MAIN_THREAD();
    if (!acceptConstant(constant)) {
        return;
    }
    if (AnimationContext::implicitAnimationAllowed()) {
        animateConstant(constant, AnimationContext::current().duration());
        return;
    }
    // The model may already equal the new constant while the shown value is still on its way:
    // during a move from 0 to 100, setConstant(100) shows 100 at once. No layout is marked in that
    // case, so the change is noted here.
    if (move_) {
        detail::notePresentationChange();
    }
    move_.reset();
    if (constant == constant_) {
        return;
    }
    constant_ = constant;
    markLayout();
}

void LayoutConstraint::Animator::setConstant(double constant) {
    KIT_ASSERT_MAIN_THREAD();
    // Animates even where implicit animation is not allowed, unlike setting the constant directly.
    if (constraint_.acceptConstant(constant)) {
        constraint_.animateConstant(constant, AnimationContext::current().duration());
    }
}

LayoutConstraint::Animator LayoutConstraint::animator() {
    KIT_ASSERT_MAIN_THREAD();
    return Animator(*this);
}

void LayoutConstraint::animateConstant(double constant, double duration) {
    // Read before constant_ changes, since without a move it is the old constant_. During a move
    // it is the value being shown: a move to 100 interrupted at 40 goes on from 40, without a
    // jump.
    const double from = presentationConstant();
    const bool changed = constant != constant_;
    constant_ = constant;
    if (changed) {
        markLayout();
    }
    // With no time or no distance to travel, an earlier move ends and the new constant shows at
    // once.
    if (duration <= 0 || from == constant) {
        if (move_) {
            detail::notePresentationChange();
        }
        move_.reset();
        return;
    }
    const double now = mediaTime();
    move_ = Move{from, constant, now, duration};
    detail::notePresentationChange();
    // Listed once however often it is moved again before a frame sweeps the list; and when no
    // frame comes, the entries that went are swept here before the list's storage would grow.
    // A constraint that nothing owns yet has no entry to list (its move is seen once it is listed
    // by a later move).
    std::weak_ptr<LayoutConstraint> self = weakSelf<LayoutConstraint>();
    if (!listedAsMoving_ && !self.expired()) {
        auto& moving = movingConstraints();
        if (moving.size() == moving.capacity()) {
            sweepMoving(nullptr);
        }
        moving.push_back(std::move(self));
        listedAsMoving_ = true;
    }
    AnimationContext::current().noteAnimationEnding(now + duration);
}

double LayoutConstraint::presentationConstant() const {
    if (!move_) {
        return constant_;
    }
    const double elapsed = mediaTime() - move_->start;
    // A move that has run out counts as finished even while move_ is still set, and constant_ is
    // its target. Before that, 0.1 s into a move of 0.4 s, easeInOut is given 0.25.
    if (elapsed >= move_->duration) {
        return constant_;
    }
    return move_->from + (move_->to - move_->from) * easeInOut(elapsed / move_->duration);
}

bool LayoutConstraint::anyMovingIn(const View& root) {
    // Asking also cleans the list of ended and expired entries.
    return sweepMoving(&root);
}

std::size_t LayoutConstraint::movingListLength() {
    // May still count moves that have ended since the last sweep.
    return movingConstraints().size();
}

bool LayoutConstraint::sweepMoving(const View* root) {
    auto& moving = movingConstraints();
    const double now = mediaTime();
    bool found = false;
    // The pass goes on after a match, because it also removes what has ended. With a null root it
    // only cleans, and the result is false.
    std::erase_if(moving, [&](const std::weak_ptr<LayoutConstraint>& weak) {
        auto c = weak.lock();
        if (!c) {
            return true;
        }
        // move_ is empty when a later change ended the move early. The flag is cleared along with
        // the entry; otherwise the next move would not be listed.
        if (!c->move_ || now - c->move_->start >= c->move_->duration) {
            c->listedAsMoving_ = false;
            return true;
        }
        // A constraint without an owner stays listed while it moves but counts for no view tree.
        if (root != nullptr && c->owner_ != nullptr && c->owner_->isDescendantOf(*root)) {
            found = true;
        }
        return false;
    });
    return found;
}

void LayoutConstraint::setActive(bool active) {
    KIT_ASSERT_MAIN_THREAD();
    if (active == active_) {
        return;
    }
    if (!active) {
        if (owner_ != nullptr) {
            owner_->removeConstraint(*this);
        }
        active_ = false;
        return;
    }
    View* first = firstItem();
    View* second = secondItem();
    // A refused activation leaves the constraint inactive and only writes a diagnostic line.
    if (first == nullptr || (hasSecond_ && second == nullptr)) {
        debugLine("kit: LayoutConstraint::setActive without its views: " + description());
        return;
    }
    // With one view, that view is the owner. With two, the walk goes up from the first and stops
    // at the closest view that has the second below it: for siblings a and b in c, a does not
    // contain b but c does, so c becomes the owner.
    View* owner = first;
    if (second != nullptr) {
        owner = nullptr;
        for (View* v = first; v != nullptr && owner == nullptr; v = v->superview()) {
            if (second->isDescendantOf(*v)) {
                owner = v;
            }
        }
        if (owner == nullptr) {
            debugLine("kit: LayoutConstraint::setActive for views without a common ancestor: " + description());
            return;
        }
    }
    owner->addConstraint(sharedSelf<LayoutConstraint>());
}

std::string LayoutConstraint::description() const {
    if (!identifier_.empty()) {
        return identifier_;
    }
    // With views identified as a and b this reads "a.width = 2 x b.width + 8". A multiplier of 1
    // is left out, and without a second view the text is "a.width = 8".
    std::ostringstream out;
    out << viewName(firstItem()) << '.' << attributeName(firstAttribute_) << " = ";
    if (hasSecond_) {
        if (multiplier_ != 1) {
            out << multiplier_ << " x ";
        }
        out << viewName(secondItem()) << '.' << attributeName(secondAttribute_) << " + ";
    }
    out << constant_;
    return out.str();
}

}  // namespace kit
