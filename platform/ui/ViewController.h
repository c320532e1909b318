#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Popover.h"
#include "Responder.h"

namespace kit {

class View;

// Owns a view, loaded on first use (loadView, then viewDidLoad), and child controllers. In the
// responder chain it follows its view; what it leaves goes to the view's superview. Main thread.
class ViewController : public Responder {
public:
    ViewController();
    explicit ViewController(FromInterfaceFile);
    ~ViewController() override;

    View* view();
    std::shared_ptr<View> viewPointer();
    void setView(std::shared_ptr<View> view);
    bool isViewLoaded() const;

    // Makes a plain empty view; subclasses build their own.
    virtual void loadView();
    virtual void viewDidLoad();
    // As the view enters or leaves a visible window.
    virtual void viewDidAppear();
    virtual void viewWillDisappear();
    // After a layout pass over the tree that holds the view.
    virtual void viewDidLayout();

    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();
    const std::vector<std::shared_ptr<ViewController>>& children() const;
    ViewController* parent() const;

    // Shows `controller` as a popover beside `rect` (in `view`'s coordinates) on the preferred
    // edge; a view without a window shows nothing (one diagnostic line). This controller keeps
    // the popover until it closes.
    void presentViewControllerAsPopover(std::shared_ptr<ViewController> controller, Rect rect, View& view,
                                        RectEdge preferredEdge, PopoverBehavior behavior);
    // The controller that presented this one, while it is shown.
    ViewController* presentingViewController() const;
    // The popover showing this controller, while it is shown.
    Popover* popover() const;
    // Popovers this controller shows.
    const std::vector<std::shared_ptr<Popover>>& presentedPopovers() const { return presented_; }
    // Closes the popover showing this controller.
    void dismissController(Object* sender);
    // Closes the popover showing `controller`, when this controller presented it.
    void dismissViewController(ViewController& controller);

    Size preferredContentSize() const;
    void setPreferredContentSize(Size size);
    const std::string& title() const;
    void setTitle(std::string title);

    Responder* nextResponder() const override;

private:
    friend class Popover;
    std::shared_ptr<View> view_;
    std::vector<std::shared_ptr<Popover>> presented_;
    std::weak_ptr<ViewController> presentingViewController_;
    std::weak_ptr<Popover> popover_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;
    Size preferredContentSize_;
    std::string title_;
};

}  // namespace kit
