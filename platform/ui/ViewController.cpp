/*
 * Loads a controller's view on first use, keeps a tree of child controllers and shows other
 * controllers in popovers. viewPointer is where loading happens: it calls loadView, falls back to
 * a plain view, then reports viewDidLoad. Ownership runs downwards through shared pointers to the
 * view, the children and the presented popovers, while the links back up (parent, presenter, a
 * controller's own popover, a view's controller) are weak, so the two directions form no cycle.
 */
#include "ViewController.h"

#include <algorithm>

#include "Kit.h"
#include "Popover.h"
#include "View.h"
#include "Window.h"

namespace kit {

ViewController::ViewController() = default;
ViewController::ViewController(FromInterfaceFile) {}
ViewController::~ViewController() = default;

View* ViewController::view() {
    return viewPointer().get();
}

std::shared_ptr<View> ViewController::viewPointer() {
    KIT_ASSERT_MAIN_THREAD();
    if (!view_) {
        // Holds this controller while the overridable loadView and viewDidLoad run, in case one of
        // them drops the last other owner.
        const auto keepAlive = weak_from_this().lock();
        loadView();
        // An override may return without setting a view; a plain one then stands in, so
        // viewDidLoad and the caller still find a view.
        if (!view_) {
            setView(make<View>());
        }
        // view_ is set by now, so a call to view() from inside viewDidLoad returns at once. Inside
        // loadView, before setView, the same call would start the load again.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    KIT_ASSERT_MAIN_THREAD();
    // The old view's back link is cleared only while it still names this controller; a view since
    // given to another controller keeps the newer link.
    if (view_ && view_->viewController_.lock().get() == this) {
        view_->viewController_.reset();
    }
    view_ = std::move(view);
    if (view_) {
        view_->viewController_ = weakSelf<ViewController>();
    }
}

bool ViewController::isViewLoaded() const {
    return view_ != nullptr;
}

void ViewController::loadView() {
    setView(make<View>());
}

void ViewController::viewDidLoad() {}
void ViewController::viewDidAppear() {}
void ViewController::viewWillDisappear() {}
void ViewController::viewDidLayout() {}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    KIT_ASSERT_MAIN_THREAD();
    if (!child || child.get() == this) {
        return;
    }
    // Leaving the old parent first keeps the child in one children_ list at a time; adding it
    // again to the same parent moves it to the end. The by-value parameter keeps it alive in
    // between.
    child->removeFromParentViewController();
    child->parent_ = weakSelf<ViewController>();
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    KIT_ASSERT_MAIN_THREAD();
    auto parent = parent_.lock();
    parent_.reset();
    if (parent) {
        // The parent's list may hold the last reference, so this object can be gone after the
        // erase; no member is touched afterwards.
        std::erase_if(parent->children_, [this](const std::shared_ptr<ViewController>& c) { return c.get() == this; });
    }
}

const std::vector<std::shared_ptr<ViewController>>& ViewController::children() const {
    KIT_ASSERT_MAIN_THREAD();
    return children_;
}

ViewController* ViewController::parent() const {
    KIT_ASSERT_MAIN_THREAD();
    return parent_.lock().get();
}

void ViewController::presentViewControllerAsPopover(std::shared_ptr<ViewController> controller, Rect rect,
                                                    View& view, RectEdge preferredEdge, PopoverBehavior behavior) {
    KIT_ASSERT_MAIN_THREAD();
    // popover_ is weak, so a controller is refused for as long as its earlier popover object
    // lives.
    if (!controller || controller.get() == this || controller->popover_.lock()) {
        debugLine("kit: presentViewControllerAsPopover needs a controller that is not shown already");
        return;
    }
    Window* window = view.window();
    if (window == nullptr) {
        debugLine("kit: a popover was not shown: its anchor view is in no window");
        return;
    }
    if (!rect.isFinite()) {
        debugLine("kit: a popover was not shown: its anchor rectangle is not finite");
        return;
    }
    const auto keepAlive = weak_from_this().lock();
    // The anchor is the part of the rectangle the view shows.
    Rect anchor = rect;
    // A rectangle from x 50, 100 wide, in bounds 0 to 80 is cut to the 30 from 50 to 80. One
    // wholly outside the bounds is kept as given.
    if (const Rect visible = rect.intersection(view.bounds()); !visible.isEmpty()) {
        anchor = visible;
    }
    Rect inWindow = view.convertRectToView(anchor, nullptr);
    if (view.isFlipped()) {
        // The view's minY and maxY edges are its top and bottom on screen.
        if (preferredEdge == RectEdge::minY) {
            preferredEdge = RectEdge::maxY;
        } else if (preferredEdge == RectEdge::maxY) {
            preferredEdge = RectEdge::minY;
        }
    }
    // The converted rectangle is in window coordinates; adding the window's origin makes it a
    // screen position. An anchor at x 20 in a window at x 300 lands at 320.
    const Rect windowFrame = window->frame();
    inWindow.origin.x += windowFrame.origin.x;
    inWindow.origin.y += windowFrame.origin.y;
    // The view is loaded before the preferred size is read, because viewDidLoad may set that size.
    View* shownView = controller->view();
    Size size = controller->preferredContentSize();
    // The view's own size stands in only when neither side is positive: 0 by 0 takes the view's
    // frame size, 200 by 0 is passed on as it is.
    if (size.width <= 0 && size.height <= 0) {
        size = shownView->frame().size;
    }
    auto popover = make<Popover>(controller, weakSelf<ViewController>(), behavior, preferredEdge);
    // The weak links and the owning entry in presented_ are in place before show, so code that
    // runs while the popover appears already finds it and its presenter.
    controller->presentingViewController_ = weakSelf<ViewController>();
    controller->popover_ = popover;
    presented_.push_back(popover);
    popover->show(inWindow, size);
}

ViewController* ViewController::presentingViewController() const {
    KIT_ASSERT_MAIN_THREAD();
    return presentingViewController_.lock().get();
}

Popover* ViewController::popover() const {
    KIT_ASSERT_MAIN_THREAD();
    return popover_.lock().get();
}

void ViewController::dismissController(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    // The local pointer keeps the popover alive through close, even when closing drops the
    // presenter's entry.
    if (auto popover = popover_.lock()) {
        popover->close();
    }
}

void ViewController::dismissViewController(ViewController& controller) {
    KIT_ASSERT_MAIN_THREAD();
    auto popover = controller.popover_.lock();
    // A popover that another controller presented stays open.
    if (popover && popover->presenting_.lock().get() == this) {
        popover->close();
    }
}

Size ViewController::preferredContentSize() const { return preferredContentSize_; }
void ViewController::setPreferredContentSize(Size size) {
    KIT_ASSERT_MAIN_THREAD();
    // A size that is not finite is ignored and the earlier one stays.
    if (size.isFinite()) {
        preferredContentSize_ = size;
    }
}
const std::string& ViewController::title() const { return title_; }
void ViewController::setTitle(std::string title) { title_ = std::move(title); }

// Reads view_ directly, so walking the chain does not load a view. The window follows only for its
// content view; without a superview or such a window the base class answers.
Responder* ViewController::nextResponder() const {
    if (view_) {
        if (View* parent = view_->superview()) {
            return parent;
        }
        if (Window* window = view_->window(); window != nullptr && window->contentView() == view_.get()) {
            return window;
        }
    }
    return Responder::nextResponder();
}

}  // namespace kit
