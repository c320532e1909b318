/*
 * Makes a controller's window on demand, with at most one load from the nib, and links the window
 * back to its controller weakly. Loading happens in window(), which showWindow goes through; close
 * and setWindowFrameAutosaveName look at window_ directly and so don't trigger a load. A frame
 * name set before the load waits in frameAutosaveName_.
 */
#include "WindowController.h"

#include "Kit.h"
#include "UiRegistry.h"
#include "Window.h"

namespace kit {

WindowController::WindowController(std::string windowNibName) : windowNibName_(std::move(windowNibName)) {}

// Counts as already tried, so a null window stays null instead of sending window() to the registry
// with an empty nib name.
WindowController::WindowController(std::shared_ptr<Window> window) : window_(std::move(window)), triedLoading_(true) {}

WindowController::~WindowController() = default;

void WindowController::adopt(std::shared_ptr<Window> window) {
    window_ = std::move(window);
}

Window* WindowController::window() {
    KIT_ASSERT_MAIN_THREAD();
    if (!window_ && !triedLoading_) {
        // Set before the load, so a nested call to window() doesn't start a second load, and a
        // failed one isn't repeated.
        triedLoading_ = true;
        const auto keepAlive = weak_from_this().lock();
        if (auto loaded = UiRegistry::shared().loadWindowNib(windowNibName_, *this)) {
            adopt(std::move(loaded));
            window_->windowController_ = weakSelf<WindowController>();
            if (!frameAutosaveName_.empty()) {
                window_->setFrameAutosaveName(frameAutosaveName_);
            }
            windowDidLoad();
        }
    }
    // A window given to the constructor gets its back link here, as no shared_ptr owns the
    // controller yet while its constructor runs.
    if (window_ && window_->windowController_.expired()) {
        window_->windowController_ = weakSelf<WindowController>();
    }
    return window_.get();
}

bool WindowController::isWindowLoaded() const {
    return window_ != nullptr;
}

const std::string& WindowController::windowNibName() const {
    return windowNibName_;
}

void WindowController::windowDidLoad() {}

void WindowController::showWindow(Object*) {
    if (Window* w = window()) {
        w->makeKeyAndOrderFront();
    }
}

void WindowController::close() {
    KIT_ASSERT_MAIN_THREAD();
    if (window_) {
        window_->close();
    }
}

void WindowController::setWindowFrameAutosaveName(std::string name) {
    KIT_ASSERT_MAIN_THREAD();
    frameAutosaveName_ = std::move(name);
    if (window_) {
        window_->setFrameAutosaveName(frameAutosaveName_);
    }
}

const std::string& WindowController::windowFrameAutosaveName() const {
    return frameAutosaveName_;
}

}  // namespace kit
