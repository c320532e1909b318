/*
 * Places a popover's window beside an anchor rectangle, tracks which popovers are up, and takes
 * them down again. show builds the window, links it back to the popover and enters the popover in
 * a shared list of weak references; close undoes this and drops the presenting controller's owning
 * reference. closeTransientPopoversOutside reads that list to choose what a press dismisses, and
 * posts the closes to the main queue. An installed presenter is told of each show and close, and
 * without one the same state is still kept.
 */
#include "Popover.h"

#include <algorithm>

#include "Application.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Screen.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

std::shared_ptr<PopoverPresenter>& installedPresenter() {
    static std::shared_ptr<PopoverPresenter> presenter;
    return presenter;
}

std::vector<std::weak_ptr<Popover>>& shownList() {
    static std::vector<std::weak_ptr<Popover>> popovers;
    return popovers;
}

RectEdge opposite(RectEdge edge) {
    switch (edge) {
        case RectEdge::minX: return RectEdge::maxX;
        case RectEdge::maxX: return RectEdge::minX;
        case RectEdge::minY: return RectEdge::maxY;
        case RectEdge::maxY: return RectEdge::minY;
    }
    return edge;
}

// The popover's frame on `edge` of the anchor (screen coordinates, y up).
Rect placed(Rect anchor, Size size, RectEdge edge) {
    // The popover is centred on the anchor along the other axis: an anchor from x 100 to 140 with
    // a width of 200 gives x = 120 - 100 = 20 on minY or maxY.
    switch (edge) {
        case RectEdge::minX: return {anchor.minX() - size.width, anchor.midY() - size.height / 2, size.width, size.height};
        case RectEdge::maxX: return {anchor.maxX(), anchor.midY() - size.height / 2, size.width, size.height};
        case RectEdge::minY: return {anchor.midX() - size.width / 2, anchor.minY() - size.height, size.width, size.height};
        case RectEdge::maxY: return {anchor.midX() - size.width / 2, anchor.maxY(), size.width, size.height};
    }
    return {};
}

// Tests only the axis on which the popover leaves the anchor, since switching to the opposite edge
// cannot help on the other one; keptOn deals with that.
bool fitsAlongEdge(const Rect& frame, const Rect& screen, RectEdge edge) {
    if (edge == RectEdge::minX || edge == RectEdge::maxX) {
        return frame.minX() >= screen.minX() && frame.maxX() <= screen.maxX();
    }
    return frame.minY() >= screen.minY() && frame.maxY() <= screen.maxY();
}

// The outer max makes the left and bottom edges win when the frame is larger than the screen. On a
// screen from 0 to 1000, a width of 300 at x 850 moves to 700, and a width of 1200 starts at 0.
Rect keptOn(Rect frame, const Rect& screen) {
    frame.origin.x = std::max(screen.minX(), std::min(frame.origin.x, screen.maxX() - frame.size.width));
    frame.origin.y = std::max(screen.minY(), std::min(frame.origin.y, screen.maxY() - frame.size.height));
    return frame;
}

}  // namespace

PopoverPresenter* PopoverPresenter::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installedPresenter().get();
}

void PopoverPresenter::setShared(std::shared_ptr<PopoverPresenter> presenter) {
    KIT_ASSERT_MAIN_THREAD();
    installedPresenter() = std::move(presenter);
}

Popover::Popover(std::shared_ptr<ViewController> controller, std::weak_ptr<ViewController> presenting,
                 PopoverBehavior behavior, RectEdge preferredEdge)
    : controller_(std::move(controller)),
      presenting_(std::move(presenting)),
      behavior_(behavior),
      preferredEdge_(preferredEdge),
      edge_(preferredEdge) {}

Popover::~Popover() {
    // Its presenting controller went away while it was shown.
    if (shown_) {
        // weakSelf is already empty during destruction, so close() could not hold the object alive
        // here; only the presenter is told.
        if (PopoverPresenter* presenter = installedPresenter().get()) {
            presenter->close(*this);
        }
    }
}

ViewController* Popover::presentingViewController() const {
    return presenting_.lock().get();
}

bool Popover::show(Rect anchorInScreen, Size size) {
    const Rect screen = Screen::main().visibleFrame();
    anchor_ = anchorInScreen;
    edge_ = preferredEdge_;
    Rect frame = placed(anchor_, size, edge_);
    // With a screen ending at x 1000, an anchor from 900 to 950 and a width of 200, maxX would
    // reach 1150, so minX is taken, from 700 to 900. If neither side fits, the preferred edge
    // stays and keptOn may push the frame over the anchor.
    if (!fitsAlongEdge(frame, screen, edge_)) {
        const Rect other = placed(anchor_, size, opposite(edge_));
        if (fitsAlongEdge(other, screen, opposite(edge_))) {
            edge_ = opposite(edge_);
            frame = other;
        }
    }
    frame = keptOn(frame, screen);
    window_ = make<Window>(frame, 0u);
    window_->popover_ = weakSelf<Popover>();
    window_->setContentViewController(controller_);
    // Read before the new window becomes key, or the popover would remember its own window as the
    // one to return to.
    if (Window* key = Application::shared().keyWindow()) {
        previousKeyWindow_ = key->weakSelf<Window>();
    }
    shown_ = true;
    shownList().push_back(weakSelf<Popover>());
    window_->makeKeyAndOrderFront();
    if (PopoverPresenter* presenter = PopoverPresenter::shared()) {
        presenter->show(*this);
    }
    return true;
}

void Popover::close() {
    KIT_ASSERT_MAIN_THREAD();
    if (!shown_) {
        return;
    }
    // Erasing the entry in presented_ below may drop the last owner, while controller_ is still
    // used after it.
    const auto keepAlive = sharedSelf<Popover>();
    // Cleared before any outside call, so a nested close() returns at the check above.
    shown_ = false;
    std::erase_if(shownList(), [this](const std::weak_ptr<Popover>& p) {
        auto held = p.lock();
        return !held || held.get() == this;
    });
    // Popovers this one's controller presented go first.
    for (const auto& other : shownPopovers()) {
        if (other->presenting_.lock() == controller_) {
            other->close();
        }
    }
    const auto window = window_;
    window->orderOut();
    window->setContentViewController(nullptr);
    window->setContentView(make<View>());
    if (PopoverPresenter* presenter = PopoverPresenter::shared()) {
        presenter->close(*this);
    }
    if (auto previous = previousKeyWindow_.lock(); previous && previous->isVisible()) {
        previous->makeKeyWindow();
    }
    if (auto presenting = presenting_.lock()) {
        std::erase_if(presenting->presented_, [this](const std::shared_ptr<Popover>& p) { return p.get() == this; });
    }
    controller_->presentingViewController_.reset();
    controller_->popover_.reset();
}

std::vector<std::shared_ptr<Popover>> Popover::shownPopovers() {
    std::vector<std::shared_ptr<Popover>> popovers;
    for (const auto& weak : shownList()) {
        if (auto popover = weak.lock()) {
            popovers.push_back(std::move(popover));
        }
    }
    return popovers;
}

bool Popover::closeTransientPopoversOutside(const Window* window) {
    KIT_ASSERT_MAIN_THREAD();
    bool consumed = false;
    const auto popovers = shownPopovers();
    // The popover hosting the clicked window and those presenting it, through other popovers,
    // stay open.
    std::vector<const Popover*> keep;
    // If A's controller presents B, a press in B keeps both, a press in A keeps only A, and a null
    // window keeps none.
    for (const Popover* inside = window != nullptr ? window->popover_.lock().get() : nullptr; inside != nullptr;) {
        keep.push_back(inside);
        const auto presenting = inside->presenting_.lock();
        const auto hosting = presenting ? presenting->popover_.lock() : nullptr;
        inside = hosting.get();
    }
    for (const auto& popover : popovers) {
        if (popover->behavior_ == PopoverBehavior::applicationDefined ||
            std::find(keep.begin(), keep.end(), popover.get()) != keep.end()) {
            continue;
        }
        consumed = consumed || popover->behavior_ == PopoverBehavior::transient;
        // A popover gone or closed before the task runs is left alone, so posting twice does no
        // harm.
        mainQueue().async([weak = popover->weakSelf<Popover>()] {
            if (auto held = weak.lock()) {
                held->close();
            }
        });
    }
    return consumed;
}

}  // namespace kit
