#pragma once

#include <memory>
#include <vector>

#include "Geometry.h"
#include "Object.h"

namespace kit {

class Popover;
class ViewController;
class Window;

enum class PopoverBehavior {
    applicationDefined,  // closes only when the application closes it
    transient,           // also closes on a click outside it, which it consumes, or Escape
    semitransient,       // closes on a click in another of the application's windows, which
                         // goes on to that window, or Escape; not on clicks in other programs
};

// Shows and hides popovers on screen; the Qt backend installs one (a popup hosting the
// popover's window), headless none is needed: the kit keeps the popover's state itself. Main
// thread.
class PopoverPresenter {
public:
    virtual ~PopoverPresenter() = default;
    virtual void show(Popover& popover) = 0;
    virtual void close(Popover& popover) = 0;

    // The installed presenter; null when none is (headless).
    static PopoverPresenter* shared();
    static void setShared(std::shared_ptr<PopoverPresenter> presenter);
};

// A view controller shown beside a rectangle of a view, in a borderless window of its own. Made
// by ViewController::presentViewControllerAsPopover; owned by the presenting controller while it
// is shown. Sized by the controller's preferred content size, or by its view's frame while that
// is zero; placed on the preferred edge of the anchor, on the opposite edge when the screen has
// no room there, and kept on the main screen's visible frame. Closing tells the controller
// viewWillDisappear and takes its view out of the window. Main thread.
class Popover : public Object {
public:
    Popover(std::shared_ptr<ViewController> controller, std::weak_ptr<ViewController> presenting,
            PopoverBehavior behavior, RectEdge preferredEdge);
    ~Popover() override;

    ViewController* contentViewController() const { return controller_.get(); }
    ViewController* presentingViewController() const;
    PopoverBehavior behavior() const { return behavior_; }
    RectEdge preferredEdge() const { return preferredEdge_; }
    // The edge of the anchor it is shown on.
    RectEdge edge() const { return edge_; }
    // The anchor rectangle in screen coordinates (bottom-left origin).
    Rect anchorRect() const { return anchor_; }
    // The window hosting the controller's view; its frame is the popover's place on screen.
    Window* window() const { return window_.get(); }
    bool isShown() const { return shown_; }
    void close();

    // Every popover on screen, oldest first.
    static std::vector<std::shared_ptr<Popover>> shownPopovers();
    // Closes, at the next pump, each transient or semi-transient popover that neither hosts
    // `window` nor presents (through other popovers) the one that does. The application calls it
    // for every press; it answers whether a transient one closes, in which case the press is
    // spent on closing it and goes no further (a semi-transient one lets the press through).
    static bool closeTransientPopoversOutside(const Window* window);

private:
    friend class ViewController;
    bool show(Rect anchorInScreen, Size size);

    std::shared_ptr<ViewController> controller_;
    std::weak_ptr<ViewController> presenting_;
    PopoverBehavior behavior_;
    RectEdge preferredEdge_;
    RectEdge edge_;
    Rect anchor_;
    std::shared_ptr<Window> window_;
    std::weak_ptr<Window> previousKeyWindow_;
    bool shown_ = false;
};

}  // namespace kit
