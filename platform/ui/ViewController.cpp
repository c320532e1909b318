#include "ViewController.h"

#include <algorithm>

#include "Kit.h"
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
        const auto keepAlive = weak_from_this().lock();
        loadView();
        if (!view_) {
            setView(make<View>());
        }
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    KIT_ASSERT_MAIN_THREAD();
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
    child->removeFromParentViewController();
    child->parent_ = weakSelf<ViewController>();
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    KIT_ASSERT_MAIN_THREAD();
    auto parent = parent_.lock();
    parent_.reset();
    if (parent) {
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

Size ViewController::preferredContentSize() const { return preferredContentSize_; }
void ViewController::setPreferredContentSize(Size size) {
    KIT_ASSERT_MAIN_THREAD();
    if (size.isFinite()) {
        preferredContentSize_ = size;
    }
}
const std::string& ViewController::title() const { return title_; }
void ViewController::setTitle(std::string title) { title_ = std::move(title); }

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
