#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "GraphicsContext.h"
#include "Layer.h"
#include "LayoutConstraint.h"
#include "Responder.h"
#include "TrackingArea.h"

namespace kit {

class ViewController;
class Window;
namespace detail {
class AxisSolver;
class LayoutEngine;
struct LayoutCache;
// Counts changes that may move presentation frames (layout marks, constant animations).
void notePresentationChange();
}

// A rectangle of a window's tree. The superview owns its subviews (last drawn in front); a
// frame is in the superview's coordinates, which start at the bottom left with y up unless the
// superview isFlipped(). Reading a frame, bounds or visible rect first brings the tree's layout
// up to date (inside a layout pass reads answer the frames being computed). Main thread.
class View : public Responder {
public:
    View();
    explicit View(Rect frame);
    explicit View(FromInterfaceFile);
    ~View() override;

    // Tree.
    View* superview() const;
    Window* window() const;
    const std::vector<std::shared_ptr<View>>& subviews() const;
    void setSubviews(std::vector<std::shared_ptr<View>> subviews);
    void addSubview(std::shared_ptr<View> subview);
    void removeFromSuperview();
    bool isDescendantOf(const View& view) const;
    View* viewWithTag(std::int64_t tag);
    std::int64_t tag() const;
    void setTag(std::int64_t tag);
    const std::string& identifier() const;
    void setIdentifier(std::string identifier);
    virtual void viewWillMoveToSuperview(View* newSuperview);
    virtual void viewDidMoveToSuperview();
    virtual void viewWillMoveToWindow(Window* newWindow);
    virtual void viewDidMoveToWindow();

    // Geometry.
    Rect frame() const;
    // A frame that is not finite keeps the old one (and says so in one line).
    void setFrame(Rect frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    Rect bounds() const;
    void setBoundsOrigin(Point origin);
    virtual bool isFlipped() const;
    // From `view`'s coordinates (null: the window's) into this view's, and back.
    Point convertPoint(Point point, const View* fromView) const;
    Point convertPointToView(Point point, const View* toView) const;
    Rect convertRect(Rect rect, const View* fromView) const;
    Rect convertRectToView(Rect rect, const View* toView) const;
    // The part of the bounds that the superviews do not clip away.
    Rect visibleRect() const;
    bool translatesAutoresizingMaskIntoConstraints() const;
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);

    // Constraints.
    void addConstraint(std::shared_ptr<LayoutConstraint> constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    void removeConstraint(const LayoutConstraint& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const;
    // The size the view's content asks for when constraints leave it open (text of labels and
    // buttons); none by default.
    virtual std::optional<Size> intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();
    void setNeedsLayout();
    bool needsLayout() const;
    // Lays out the tree this view belongs to when anything changed.
    void layoutSubtreeIfNeeded();

    // Look.
    bool isHidden() const;
    void setHidden(bool hidden);
    // True when this view or a superview is hidden.
    bool isHiddenOrHasHiddenAncestor() const;
    double alpha() const;
    // Animates when the current animation context allows implicit animation.
    void setAlpha(double alpha);
    // Animates alpha with the current context's duration, in a group or not.
    class Animator {
    public:
        explicit Animator(View& view) : view_(view) {}
        void setAlpha(double alpha);

    private:
        View& view_;
    };
    Animator animator();
    // The alpha and frame being shown while animations run (eased on the kit's clock).
    double presentationAlpha() const;
    Rect presentationFrame() const;
    // Holds one moment for a whole frame's render: every presentationFrame read while it lives is
    // taken at the kit's time when it began, so one solve of a moving layout serves the frame
    // instead of one solve per view as the clock moves on. Main thread; nests.
    class PresentationMoment {
    public:
        PresentationMoment();
        ~PresentationMoment();
        PresentationMoment(const PresentationMoment&) = delete;
        PresentationMoment& operator=(const PresentationMoment&) = delete;
    };
    bool wantsLayer() const;
    void setWantsLayer(bool wants);
    Layer* layer() const;
    virtual void draw(GraphicsContext& context, Rect dirtyRect);
    void setNeedsDisplay();
    // Marks the whole view.
    void setNeedsDisplayInRect(Rect rect);
    void setNeedsDisplay(bool needs);
    bool needsDisplay() const;

    // Input. `point` is in the superview's coordinates.
    virtual View* hitTest(Point point);
    void addTrackingArea(TrackingArea area);
    void removeAllTrackingAreas();
    const std::vector<std::shared_ptr<const TrackingArea>>& trackingAreas() const;
    View* nextKeyView() const;
    void setNextKeyView(const std::shared_ptr<View>& view);
    View* previousKeyView() const;
    // The next view of the key-view loop that can become key: in a window, not hidden, accepting
    // first responder. Null when there is none.
    View* nextValidKeyView() const;
    View* previousValidKeyView() const;
    bool canBecomeKeyView() const;

    // Scrolls the closest enclosing clip view the least distance that shows `rect` (in this
    // view's coordinates). Answers whether anything moved.
    bool scrollRectToVisible(Rect rect);

    // The controller whose view this is, if any.
    ViewController* viewController() const;

    // Responder chain: the view's controller, else the superview, else the window.
    Responder* nextResponder() const override;

private:
    friend class ClipView;
    friend class ScrollView;
    friend class Window;
    friend class ViewController;
    friend class LayoutConstraint;
    friend class detail::AxisSolver;
    friend class detail::LayoutEngine;

    View* root();
    const View* root() const;
    void ensureLayout() const;
    // Marks the tree for a full solve (anything but a constraint's constant changed).
    void markLayoutStructure();
    // Marks the tree for layout after `constraint`'s constant changed.
    void markConstantChanged(const LayoutConstraint& constraint);
    void setWindowRecursively(Window* window);
    void attach(std::shared_ptr<View> subview);
    void detachFromSuperview();
    Point toWindow(Point point) const;
    Point fromWindow(Point point) const;

    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::int64_t tag_ = -1;
    std::string identifier_;
    Rect frame_;
    Point boundsOrigin_;
    bool translatesAutoresizingMask_ = true;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    bool hidden_ = false;
    double alpha_ = 1;
    struct Fade {
        double from, to, start, duration;
    };
    std::optional<Fade> fade_;
    void animateAlpha(double alpha, double duration);
    Rect presentationFrame_;
    // On a root: the clock time and change count its presentation frames were solved for.
    mutable bool presentationKnown_ = false;
    mutable bool presentationMoving_ = false;
    mutable double presentationTime_ = 0;
    mutable std::uint64_t presentationChanges_ = 0;
    std::unique_ptr<Layer> layer_;
    bool needsDisplay_ = true;
    std::vector<std::shared_ptr<const TrackingArea>> trackingAreas_;
    std::weak_ptr<View> nextKeyView_;
    std::weak_ptr<View> previousKeyView_;
    std::weak_ptr<ViewController> viewController_;

    // A clip view keeps its document at (0, 0); a scroll view's clip fills it.
    bool placesSubviewsAtOrigin_ = false;
    bool fillsSuperview_ = false;

    // Layout state: the flags live on a tree's root; the index is scratch of the running pass.
    bool needsLayout_ = true;
    bool inLayout_ = false;
    // Since the last solve of this tree (kept on its root): whether more than constants changed,
    // which constraints' constants did and which views' intrinsic sizes were invalidated; the last
    // full solve, for re-solving only the part of the equations a changed constant reaches.
    bool layoutStructureChanged_ = true;
    std::vector<const LayoutConstraint*> changedConstants_;
    std::vector<const View*> changedIntrinsic_;
    std::shared_ptr<detail::LayoutCache> layoutCache_;
    std::uint32_t layoutIndex_ = 0;
    std::uint64_t layoutGeneration_ = 0;
};

}  // namespace kit
