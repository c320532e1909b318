#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Geometry.h"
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

    Size preferredContentSize() const;
    void setPreferredContentSize(Size size);
    const std::string& title() const;
    void setTitle(std::string title);

    Responder* nextResponder() const override;

private:
    std::shared_ptr<View> view_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;
    Size preferredContentSize_;
    std::string title_;
};

}  // namespace kit
