/*
 * Keeps one node of a view tree: its subviews, coordinates, constraints, look and input. Changes
 * only mark the root of the tree; the solve waits until a read such as frame(), convertPoint() or
 * hitTest() calls ensureLayout(), so many edits in a row cost one solve. Tree edits go through
 * attach() and detachFromSuperview(), while setWindowRecursively() carries the window pointer down
 * and runs the hooks. Shown values are kept apart from set ones: alpha_ takes its target at once,
 * and presentationAlpha() works out what shows meanwhile. The flags and file-level counters have
 * no lock, hence the main thread asserts.
 */
#include "View.h"

#include <algorithm>
#include <unordered_set>

#include "Kit.h"
#include "AnimationContext.h"
#include "ClipView.h"
#include "LayoutEngine.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

// std::clamp hands a NaN back unchanged, because both its comparisons are false, so alpha is
// checked here before it is clamped.
bool isFiniteNumber(double value) {
    return std::isfinite(value);
}

}  // namespace

View::View() = default;

// A refused frame leaves frame_ at its default, so the view still starts with a usable value.
View::View(Rect frame) {
    if (frame.isFinite()) {
        frame_ = frame;
    } else {
        debugLine("kit: View refused a frame that is not finite");
    }
}

View::View(FromInterfaceFile) {}

// Subviews and constraints are shared and may outlive this view, but they point back to it with
// raw pointers, so those are cleared here. superview_ goes first: the window hooks that run next
// then find no half-destroyed parent.
View::~View() {
    for (auto& subview : subviews_) {
        subview->superview_ = nullptr;
        subview->setWindowRecursively(nullptr);
    }
    for (auto& constraint : constraints_) {
        constraint->owner_ = nullptr;
        constraint->active_ = false;
    }
}

// Tree.

View* View::superview() const {
    KIT_ASSERT_MAIN_THREAD();
    return superview_;
}

Window* View::window() const {
    KIT_ASSERT_MAIN_THREAD();
    return window_;
}

// Answers the live list, not a copy. Adding or removing subviews invalidates iterators into it,
// which is why setSubviews() walks a copy.
const std::vector<std::shared_ptr<View>>& View::subviews() const {
    KIT_ASSERT_MAIN_THREAD();
    return subviews_;
}

// Layout marks are kept on the view found here. A view without a superview is its own root.
View* View::root() {
    View* view = this;
    while (view->superview_ != nullptr) {
        view = view->superview_;
    }
    return view;
}

const View* View::root() const {
    const View* view = this;
    while (view->superview_ != nullptr) {
        view = view->superview_;
    }
    return view;
}

// The walk starts at this view, so a view counts as its own descendant. addSubview() asks it the
// other way round to find out whether the newcomer is an ancestor.
bool View::isDescendantOf(const View& view) const {
    KIT_ASSERT_MAIN_THREAD();
    for (const View* v = this; v != nullptr; v = v->superview_) {
        if (v == &view) {
            return true;
        }
    }
    return false;
}

void View::setWindowRecursively(Window* window) {
    if (window_ == window) {
        // Subviews are visited even when this view's window stays the same, but no hook runs for a
        // view whose pointer does not change.
        for (auto& subview : subviews_) {
            subview->setWindowRecursively(window);
        }
        return;
    }
    // The hooks and controller calls below run outside code that may drop the last reference to
    // this view. The lock gives null, and holds nothing, when no shared_ptr owns the view, as
    // during its destruction.
    const auto keepAlive = weak_from_this().lock();
    auto controller = viewController_.lock();
    // Asked while window_ is still the old window. A move from one visible window to another
    // therefore gives the controller viewWillDisappear() here and viewDidAppear() at the end.
    if (controller && window_ != nullptr && window_->isVisible()) {
        controller->viewWillDisappear();
    }
    viewWillMoveToWindow(window);
    if (window_ != nullptr) {
        // The old window hears of it before window_ changes, while the view still points to it.
        window_->firstResponderLeavingTree(*this);
    }
    window_ = window;
    needsDisplay_ = true;
    for (auto& subview : subviews_) {
        subview->setWindowRecursively(window);
    }
    // Runs after the subviews have been updated, so the hook and viewDidAppear() see the whole
    // subtree in its new window.
    viewDidMoveToWindow();
    if (controller && window_ != nullptr && window_->isVisible()) {
        controller->viewDidAppear();
    }
}

// Unlinks the view without touching window_ or calling hooks; both callers do that. Erasing may
// release the parent's owning pointer, so the caller must hold one of its own.
void View::detachFromSuperview() {
    View* parent = superview_;
    if (parent == nullptr) {
        return;
    }
    auto& siblings = parent->subviews_;
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [this](const std::shared_ptr<View>& v) { return v.get() == this; });
    if (it != siblings.end()) {
        siblings.erase(it);
    }
    superview_ = nullptr;
    // superview_ is already null, so a mark made on this view would no longer reach the old tree.
    // The parent is marked instead.
    parent->markLayoutStructure();
    parent->needsDisplay_ = true;
}

// The caller must have ruled out null, this view and its ancestors. The will-move hook runs before
// the detach and can still see the old superview. A view that is already a subview here is taken
// out and appended again, which brings it to the front.
void View::attach(std::shared_ptr<View> subview) {
    subview->viewWillMoveToSuperview(this);
    subview->detachFromSuperview();
    // The marks a root keeps mean nothing once it is a subtree; should it be a root again (its
    // superview gone), it solves afresh instead of reading views it may have lost meanwhile.
    subview->layoutStructureChanged_ = true;
    subview->changedConstants_.clear();
    subview->changedIntrinsic_.clear();
    subviews_.push_back(subview);
    // Set before the window is passed down, so the window hooks find the new superview in place.
    subview->superview_ = this;
    subview->setWindowRecursively(window_);
    subview->needsDisplay_ = true;
    markLayoutStructure();
    subview->viewDidMoveToSuperview();
}

void View::addSubview(std::shared_ptr<View> subview) {
    KIT_ASSERT_MAIN_THREAD();
    // Taking in an ancestor would close a ring, and the loops that follow superview_, such as
    // root(), would never end.
    if (!subview || subview.get() == this || isDescendantOf(*subview)) {
        debugLine("kit: View::addSubview refused a view that would not make a tree");
        return;
    }
    attach(std::move(subview));
}

void View::setSubviews(std::vector<std::shared_ptr<View>> subviews) {
    KIT_ASSERT_MAIN_THREAD();
    // The whole list is checked before anything changes, so a refusal leaves the tree as it was. A
    // second insert of the same view fails, which catches duplicates.
    std::unordered_set<const View*> wanted;
    for (const auto& subview : subviews) {
        if (!subview || subview.get() == this || isDescendantOf(*subview) || !wanted.insert(subview.get()).second) {
            debugLine("kit: View::setSubviews refused a list that would not make a tree");
            return;
        }
    }
    // removeFromSuperview() erases from subviews_, so the loop needs its own copy.
    const auto current = subviews_;
    for (const auto& subview : current) {
        if (wanted.count(subview.get()) == 0) {
            subview->removeFromSuperview();
        }
    }
    // Views that stay are not attached again and get no hooks. With [A, B, C] and a wanted [C, D,
    // A], B is removed, D is appended to give [A, C, D], and the assignment below then sets the
    // order [C, D, A].
    for (const auto& subview : subviews) {
        if (subview->superview_ != this) {
            attach(subview);
        }
    }
    subviews_ = std::move(subviews);
    needsDisplay_ = true;
    markLayoutStructure();
}

void View::removeFromSuperview() {
    KIT_ASSERT_MAIN_THREAD();
    if (superview_ == nullptr) {
        return;
    }
    // The superview's list may hold the last reference, and the steps after the detach still use
    // this view.
    const auto keepAlive = weak_from_this().lock();
    viewWillMoveToSuperview(nullptr);
    detachFromSuperview();
    setWindowRecursively(nullptr);
    // The view is now the root of its own tree and needs a full solve there; detachFromSuperview()
    // marked only the old one.
    markLayoutStructure();
    viewDidMoveToSuperview();
}

// Searches depth first, this view before its subviews, in list order. Tags start at -1, so asking
// for -1 finds the first view whose tag was never set.
View* View::viewWithTag(std::int64_t tag) {
    KIT_ASSERT_MAIN_THREAD();
    if (tag_ == tag) {
        return this;
    }
    for (auto& subview : subviews_) {
        if (View* found = subview->viewWithTag(tag)) {
            return found;
        }
    }
    return nullptr;
}

std::int64_t View::tag() const {
    return tag_;
}

void View::setTag(std::int64_t tag) {
    KIT_ASSERT_MAIN_THREAD();
    tag_ = tag;
}

const std::string& View::identifier() const {
    return identifier_;
}

void View::setIdentifier(std::string identifier) {
    KIT_ASSERT_MAIN_THREAD();
    identifier_ = std::move(identifier);
}

void View::viewWillMoveToSuperview(View*) {}
void View::viewDidMoveToSuperview() {}
void View::viewWillMoveToWindow(Window*) {}
void View::viewDidMoveToWindow() {}

// Geometry.

void View::ensureLayout() const {
    const View* top = root();
    // inLayout_ keeps a read made during a pass from starting another pass inside it. The cast
    // lets const readers such as frame() trigger the solve.
    if (top->needsLayout_ && !top->inLayout_) {
        detail::LayoutEngine::layout(const_cast<View&>(*top));
    }
}

Rect View::frame() const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    return frame_;
}

void View::setFrame(Rect frame) {
    KIT_ASSERT_MAIN_THREAD();
    if (!frame.isFinite()) {
        debugLine("kit: View::setFrame refused a frame that is not finite");
        return;
    }
    // An equal frame returns before any mark, so setting the same value repeatedly causes no
    // solve.
    if (frame == frame_) {
        return;
    }
    if (frame.size != frame_.size) {
        needsDisplay_ = true;
    }
    // A view that moves leaves its old place to its superview, which paints both places again.
    if (frame.origin != frame_.origin && superview_ != nullptr) {
        superview_->needsDisplay_ = true;
    }
    frame_ = frame;
    markLayoutStructure();
}

// Reads frame() rather than frame_, so a pending layout settles first and the size kept is the
// current one.
void View::setFrameOrigin(Point origin) {
    setFrame({origin, frame().size});
}

void View::setFrameSize(Size size) {
    setFrame({frame().origin, size});
}

Rect View::bounds() const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    return {boundsOrigin_, frame_.size};
}

void View::setBoundsOrigin(Point origin) {
    KIT_ASSERT_MAIN_THREAD();
    if (!origin.isFinite()) {
        debugLine("kit: View::setBoundsOrigin refused a point that is not finite");
        return;
    }
    // No layout mark is needed: subview frames are stored in these bounds coordinates and stay the
    // same, and the conversions apply the origin each time.
    boundsOrigin_ = origin;
    needsDisplay_ = true;
}

bool View::isFlipped() const {
    return false;
}

// A view's own coordinates map into its superview's through the frame: x moves by the frame's
// origin; y does too when the two agree on flipping, and is mirrored inside the frame when they
// do not. The window's coordinates are unflipped.
Point View::toWindow(Point point) const {
    // Reads frame_ directly, so the caller must have laid out the tree. Example with zero bounds
    // origins: an unflipped view at (10, 20), 100 by 50, sits in a flipped root at (0, 0), 200 by
    // 200. Point (5, 5) becomes (15, 20 + 50 - 5 = 65) in the root, then (15, 200 - 65 = 135) in
    // the window.
    Point p = point;
    for (const View* v = this; v != nullptr; v = v->superview_) {
        const bool outerFlipped = v->superview_ != nullptr && v->superview_->isFlipped();
        const double localY = p.y - v->boundsOrigin_.y;
        p.x = v->frame_.origin.x + (p.x - v->boundsOrigin_.x);
        p.y = v->isFlipped() == outerFlipped ? v->frame_.origin.y + localY
                                             : v->frame_.origin.y + v->frame_.size.height - localY;
    }
    return p;
}

Point View::fromWindow(Point point) const {
    // The steps of toWindow() must be undone in reverse, root first, but the links only lead
    // upwards, so the path is collected before it is walked. In the example there, (15, 135)
    // becomes (15, 65) in the root and (5, 5) in the view.
    std::vector<const View*> chain;
    for (const View* v = this; v != nullptr; v = v->superview_) {
        chain.push_back(v);
    }
    Point p = point;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const View* v = *it;
        const bool outerFlipped = v->superview_ != nullptr && v->superview_->isFlipped();
        p.x = p.x - v->frame_.origin.x + v->boundsOrigin_.x;
        p.y = v->isFlipped() == outerFlipped ? p.y - v->frame_.origin.y + v->boundsOrigin_.y
                                             : v->frame_.origin.y + v->frame_.size.height - p.y + v->boundsOrigin_.y;
    }
    return p;
}

Point View::convertPoint(Point point, const View* fromView) const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    if (fromView != nullptr) {
        // The two views may belong to different trees, each with its own root to lay out.
        fromView->ensureLayout();
    }
    return fromWindow(fromView != nullptr ? fromView->toWindow(point) : point);
}

Point View::convertPointToView(Point point, const View* toView) const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    if (toView != nullptr) {
        toView->ensureLayout();
    }
    const Point inWindow = toWindow(point);
    return toView != nullptr ? toView->fromWindow(inWindow) : inWindow;
}

namespace {

// Between views that differ in flipping, the corners swap their vertical order, so the rectangle
// is rebuilt from both. Corners (0, 50) and (10, 40) give origin (0, 40) and size 10 by 10.
Rect spanning(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

}  // namespace

Rect View::convertRect(Rect rect, const View* fromView) const {
    const Point a = convertPoint(rect.origin, fromView);
    const Point b = convertPoint({rect.maxX(), rect.maxY()}, fromView);
    return spanning(a, b);
}

Rect View::convertRectToView(Rect rect, const View* toView) const {
    const Point a = convertPointToView(rect.origin, toView);
    const Point b = convertPointToView({rect.maxX(), rect.maxY()}, toView);
    return spanning(a, b);
}

Rect View::visibleRect() const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    // The clipping is done in window coordinates, where the bounds of all superviews can be
    // intersected directly. The result is converted back at the end.
    Rect visible = convertRectToView(bounds(), nullptr);
    for (const View* v = superview_; v != nullptr; v = v->superview_) {
        visible = visible.intersection(v->convertRectToView(v->bounds(), nullptr));
    }
    if (visible.isEmpty()) {
        return {};
    }
    return convertRect(visible, nullptr);
}

bool View::translatesAutoresizingMaskIntoConstraints() const {
    return translatesAutoresizingMask_;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    KIT_ASSERT_MAIN_THREAD();
    if (translatesAutoresizingMask_ != translates) {
        translatesAutoresizingMask_ = translates;
        markLayoutStructure();
    }
}

// Constraints.

namespace {
// Shared by all views. A constraint gets a new, higher number each time it is added, even when it
// returns to the same view.
std::uint64_t nextConstraintSerial = 1;
}

void View::addConstraint(std::shared_ptr<LayoutConstraint> constraint) {
    KIT_ASSERT_MAIN_THREAD();
    if (!constraint) {
        return;
    }
    if (constraint->owner_ != nullptr) {
        // Leaving the old owner first keeps a constraint in one list at a time. Adding it again to
        // the same view moves it to the end.
        constraint->owner_->removeConstraint(*constraint);
    }
    // A constraint whose view has gone is never solved again, yet it stays in its owner's list,
    // and its weak reference keeps the gone view's whole block (made with its reference count)
    // allocated: a page that replaces its subviews again and again, pinning each to itself, kept
    // every one. The list drops such constraints each time it reaches a power of two (from 16
    // on), so it stays within twice the constraints of live views at O(1) amortised per addition.
    if (const std::size_t count = constraints_.size(); count >= 16 && (count & (count - 1)) == 0) {
        // Holds the dropped constraints until the end of this block, so they are still alive when
        // their fields are cleared and when markLayoutStructure() empties the root's list of raw
        // constraint pointers. Moving them out leaves nulls, which std::erase takes away.
        std::vector<std::shared_ptr<LayoutConstraint>> dropped;
        for (auto& held : constraints_) {
            if (held->first_.expired() || (held->hasSecond_ && held->second_.expired())) {
                dropped.push_back(std::move(held));
            }
        }
        if (!dropped.empty()) {
            std::erase(constraints_, nullptr);
            for (const auto& gone : dropped) {
                gone->owner_ = nullptr;
                gone->active_ = false;
            }
            // The last solve's cache names the dropped constraints: the next layout solves afresh.
            markLayoutStructure();
        }
    }
    constraint->owner_ = this;
    constraint->active_ = true;
    constraint->serial_ = nextConstraintSerial++;
    constraints_.push_back(std::move(constraint));
    markLayoutStructure();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        addConstraint(constraint);
    }
}

void View::removeConstraint(const LayoutConstraint& constraint) {
    KIT_ASSERT_MAIN_THREAD();
    const auto it = std::find_if(constraints_.begin(), constraints_.end(),
                                 [&](const std::shared_ptr<LayoutConstraint>& c) { return c.get() == &constraint; });
    if (it == constraints_.end()) {
        return;
    }
    // The list may own the last reference, and the argument may refer to that same object, so it
    // is held until the marks are done.
    const auto keepAlive = *it;
    constraints_.erase(it);
    keepAlive->owner_ = nullptr;
    keepAlive->active_ = false;
    markLayoutStructure();
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        if (constraint) {
            removeConstraint(*constraint);
        }
    }
}

const std::vector<std::shared_ptr<LayoutConstraint>>& View::constraints() const {
    KIT_ASSERT_MAIN_THREAD();
    return constraints_;
}

std::optional<Size> View::intrinsicContentSize() const {
    return std::nullopt;
}

void View::invalidateIntrinsicContentSize() {
    KIT_ASSERT_MAIN_THREAD();
    // The next pass measures the view again and solves the tree afresh only where the last
    // solve used the old size (a label whose size its constraints decide keeps every frame).
    View* top = root();
    // Past one entry per view (a text set again and again) a full solve costs no more.
    if (top->layoutStructureChanged_ ||
        top->changedIntrinsic_.size() >= detail::LayoutEngine::solvedViewCount(*top)) {
        markLayoutStructure();
        return;
    }
    detail::notePresentationChange();
    top->needsLayout_ = true;
    // The list may name a view more than once, and its pointers are raw. Taking a view out of the
    // tree marks the structure, which empties the list. If solvedViewCount() answers 3, the fourth
    // call without a solve between switches to a full solve.
    top->changedIntrinsic_.push_back(this);
}

// A full solve covers the partial changes, so their lists are emptied. This also drops raw
// pointers to constraints and views that may be about to go, so removals must keep calling it.
void View::markLayoutStructure() {
    detail::notePresentationChange();
    View* top = root();
    top->needsLayout_ = true;
    top->layoutStructureChanged_ = true;
    top->changedConstants_.clear();
    top->changedIntrinsic_.clear();
}

void View::markConstantChanged(const LayoutConstraint& constraint) {
    // Past a few constants a full solve costs no more than the partial ones.
    constexpr std::size_t partialLimit = 64;
    detail::notePresentationChange();
    View* top = root();
    top->needsLayout_ = true;
    // A full solve is already due and will read the new constant anyway.
    if (top->layoutStructureChanged_) {
        return;
    }
    // The list holds at most 64 entries, repeats included; the 65th change turns to a full solve
    // and empties it.
    if (top->changedConstants_.size() == partialLimit) {
        top->markLayoutStructure();
        return;
    }
    top->changedConstants_.push_back(&constraint);
}

void View::setNeedsLayout() {
    KIT_ASSERT_MAIN_THREAD();
    markLayoutStructure();
}

bool View::needsLayout() const {
    KIT_ASSERT_MAIN_THREAD();
    // The flag is the root's, so the answer is for the whole tree, not just this view.
    return root()->needsLayout_;
}

void View::layoutSubtreeIfNeeded() {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
}

// Look.

bool View::isHidden() const {
    KIT_ASSERT_MAIN_THREAD();
    return hidden_;
}

void View::setHidden(bool hidden) {
    KIT_ASSERT_MAIN_THREAD();
    if (hidden_ == hidden) {
        return;
    }
    hidden_ = hidden;
    needsDisplay_ = true;
    // Hiding does not change window_, so the window has to be told here. No layout is marked: a
    // hidden view keeps its frame and constraints.
    if (hidden && window_ != nullptr) {
        window_->firstResponderLeavingTree(*this);
    }
}

bool View::isHiddenOrHasHiddenAncestor() const {
    KIT_ASSERT_MAIN_THREAD();
    for (const View* v = this; v != nullptr; v = v->superview_) {
        if (v->hidden_) {
            return true;
        }
    }
    return false;
}

double View::alpha() const {
    KIT_ASSERT_MAIN_THREAD();
    return alpha_;
}

void View::setAlpha(double alpha) {
    KIT_ASSERT_MAIN_THREAD();
    if (!isFiniteNumber(alpha)) {
        debugLine("kit: View::setAlpha refused a value that is not finite");
        return;
    }
    if (AnimationContext::implicitAnimationAllowed()) {
        animateAlpha(alpha, AnimationContext::current().duration());
        return;
    }
    // A fade still running would go on deciding presentationAlpha(), so an unanimated change ends
    // it.
    fade_.reset();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    needsDisplay_ = true;
}

// Skips the implicit animation test that View::setAlpha() makes. The Animator holds a plain
// reference, so the view must outlive it.
void View::Animator::setAlpha(double alpha) {
    KIT_ASSERT_MAIN_THREAD();
    if (!isFiniteNumber(alpha)) {
        debugLine("kit: View::setAlpha refused a value that is not finite");
        return;
    }
    view_.animateAlpha(alpha, AnimationContext::current().duration());
}

View::Animator View::animator() {
    KIT_ASSERT_MAIN_THREAD();
    return Animator(*this);
}

void View::animateAlpha(double alpha, double duration) {
    // Must be read before alpha_ changes, because without a fade it answers alpha_ itself. A new
    // fade starts from what is shown: if a fade from 1 to 0 has reached 0.4 and alpha is set to 1,
    // it runs from 0.4 to 1.
    const double from = presentationAlpha();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    needsDisplay_ = true;
    // Also keeps a zero duration out of fade_, since presentationAlpha() divides by it.
    if (duration <= 0 || from == alpha_) {
        fade_.reset();
        return;
    }
    const double now = mediaTime();
    fade_ = Fade{from, alpha_, now, duration};
    AnimationContext::current().noteAnimationEnding(now + duration);
}

double View::presentationAlpha() const {
    KIT_ASSERT_MAIN_THREAD();
    if (!fade_) {
        return alpha_;
    }
    const double elapsed = mediaTime() - fade_->start;
    // A finished fade is not cleared, as this method is const; from here on the answer is simply
    // alpha_. Before that, with a duration of 2 and 0.5 elapsed, easing gets 0.25.
    if (elapsed >= fade_->duration) {
        return alpha_;
    }
    return fade_->from + (fade_->to - fade_->from) * easeInOut(elapsed / fade_->duration);
}

namespace {
// One count for all trees, so a change in one makes the others check their presentation frames
// again too.
std::uint64_t presentationChanges = 0;
}

void detail::notePresentationChange() {
    ++presentationChanges;
}

namespace {

// The moment held by the outermost PresentationMoment, while one lives.
int heldMomentDepth = 0;
// Has meaning only while heldMomentDepth is above 0; the destructor leaves the old value behind.
double heldMoment = 0;

}  // namespace

View::PresentationMoment::PresentationMoment() {
    KIT_ASSERT_MAIN_THREAD();
    // Only the step from 0 to 1 reads the clock, so nested holders share the outer moment.
    if (heldMomentDepth++ == 0) {
        heldMoment = mediaTime();
    }
}

View::PresentationMoment::~PresentationMoment() {
    --heldMomentDepth;
}

Rect View::presentationFrame() const {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    const View* top = root();
    const double now = heldMomentDepth > 0 ? heldMoment : mediaTime();
    // One solve serves every read of a tree at one moment (a frame reads each view's).
    if (!top->presentationKnown_ || top->presentationTime_ != now || top->presentationChanges_ != presentationChanges) {
        top->presentationMoving_ = LayoutConstraint::anyMovingIn(*top);
        if (top->presentationMoving_) {
            detail::LayoutEngine::solvePresentation(const_cast<View&>(*top));
        }
        top->presentationKnown_ = true;
        top->presentationTime_ = now;
        top->presentationChanges_ = presentationChanges;
    }
    // The moving flag is the root's but the frame is this view's own. When nothing moves, no
    // presentation solve ran and frame_ is the answer.
    return top->presentationMoving_ ? presentationFrame_ : frame_;
}

bool View::wantsLayer() const {
    return layer_ != nullptr;
}

void View::setWantsLayer(bool wants) {
    KIT_ASSERT_MAIN_THREAD();
    // Asking again keeps the existing layer. Turning it off destroys the layer, so pointers taken
    // from layer() end there.
    if (wants && !layer_) {
        layer_ = std::make_unique<Layer>(*this);
    } else if (!wants) {
        layer_.reset();
    }
    needsDisplay_ = true;
}

Layer* View::layer() const {
    KIT_ASSERT_MAIN_THREAD();
    return layer_.get();
}

void View::draw(GraphicsContext&, Rect) {}

void View::setNeedsDisplay() {
    KIT_ASSERT_MAIN_THREAD();
    needsDisplay_ = true;
}

void View::setNeedsDisplayInRect(Rect) {
    setNeedsDisplay();
}

void View::setNeedsDisplay(bool needs) {
    KIT_ASSERT_MAIN_THREAD();
    needsDisplay_ = needs;
}

bool View::needsDisplay() const {
    KIT_ASSERT_MAIN_THREAD();
    return needsDisplay_;
}

// Input.

View* View::hitTest(Point point) {
    KIT_ASSERT_MAIN_THREAD();
    ensureLayout();
    if (hidden_) {
        return nullptr;
    }
    const bool outerFlipped = superview_ != nullptr && superview_->isFlipped();
    // A point outside the frame stops the search here, so parts of subviews that stick out of it
    // receive no hits.
    if (!frame_.containsPoint(point, outerFlipped)) {
        return nullptr;
    }
    // The same step as in fromWindow(), for one level: from the superview's coordinates to this
    // view's, which the subviews expect.
    Point local;
    local.x = point.x - frame_.origin.x + boundsOrigin_.x;
    local.y = isFlipped() == outerFlipped ? point.y - frame_.origin.y + boundsOrigin_.y
                                          : frame_.origin.y + frame_.size.height - point.y + boundsOrigin_.y;
    // Runs from the last subview, which is in front, to the first. The test comes before the
    // decrement takes effect, so three subviews give 2, 1, 0 and an empty list gives no pass.
    for (auto i = subviews_.size(); i-- > 0;) {
        if (View* hit = subviews_[i]->hitTest(local)) {
            return hit;
        }
    }
    return this;
}

void View::addTrackingArea(TrackingArea area) {
    KIT_ASSERT_MAIN_THREAD();
    // Each area is shared and const, so someone who copied the list keeps its areas after
    // removeAllTrackingAreas().
    trackingAreas_.push_back(std::make_shared<const TrackingArea>(std::move(area)));
}

void View::removeAllTrackingAreas() {
    KIT_ASSERT_MAIN_THREAD();
    trackingAreas_.clear();
}

const std::vector<std::shared_ptr<const TrackingArea>>& View::trackingAreas() const {
    KIT_ASSERT_MAIN_THREAD();
    return trackingAreas_;
}

View* View::nextKeyView() const {
    KIT_ASSERT_MAIN_THREAD();
    return nextKeyView_.lock().get();
}

void View::setNextKeyView(const std::shared_ptr<View>& view) {
    KIT_ASSERT_MAIN_THREAD();
    // Links both ways with weak pointers, so a ring of key views keeps none of its members alive.
    nextKeyView_ = view;
    if (view) {
        view->previousKeyView_ = weakSelf<View>();
    }
}

View* View::previousKeyView() const {
    KIT_ASSERT_MAIN_THREAD();
    return previousKeyView_.lock().get();
}

bool View::canBecomeKeyView() const {
    KIT_ASSERT_MAIN_THREAD();
    return window_ != nullptr && !isHiddenOrHasHiddenAncestor() && acceptsFirstResponder();
}

namespace {

// Follows step until a view can become key. The seen set ends the walk on a ring, even one that
// does not lead back to start, and start itself is never the answer. With A, B, C in a ring and B
// hidden, A leads to C if C can become key; if C cannot either, the answer is null.
template <class Step>
View* firstValid(const View& start, Step step) {
    std::unordered_set<const View*> seen{&start};
    for (View* v = step(start); v != nullptr && seen.insert(v).second; v = step(*v)) {
        if (v->canBecomeKeyView()) {
            return v;
        }
    }
    return nullptr;
}

}  // namespace

View* View::nextValidKeyView() const {
    KIT_ASSERT_MAIN_THREAD();
    return firstValid(*this, [](const View& v) { return v.nextKeyView(); });
}

View* View::previousValidKeyView() const {
    KIT_ASSERT_MAIN_THREAD();
    return firstValid(*this, [](const View& v) { return v.previousKeyView(); });
}

bool View::scrollRectToVisible(Rect rect) {
    KIT_ASSERT_MAIN_THREAD();
    for (View* v = superview_; v != nullptr; v = v->superview_) {
        if (auto* clip = dynamic_cast<ClipView*>(v)) {
            // Only the nearest clip view is asked; those further out stay where they are. The
            // rectangle is converted first, because the clip works in its own coordinates.
            return clip->scrollToShow(clip->convertRect(rect, this));
        }
    }
    return false;
}

ViewController* View::viewController() const {
    return viewController_.lock().get();
}

// A view in a tree reaches the window from here only when it has neither a controller nor a
// superview.
Responder* View::nextResponder() const {
    if (auto controller = viewController_.lock()) {
        return controller.get();
    }
    if (superview_ != nullptr) {
        return superview_;
    }
    if (window_ != nullptr) {
        return window_;
    }
    return Responder::nextResponder();
}

}  // namespace kit
