#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "WindowController.h"

namespace kit {
class ViewController;
}

// What the System window's content controller is: the vezurozer's settings screen derives from
// it, so this library can recognise it without linking the screen's library.
class SystemSettingsScreen {
public:
    virtual ~SystemSettingsScreen() = default;
};

// The System window, the initial window controller of the storyboard "System" (which the system
// screen's library registers): titled "System", not resizable, keeping its content controller
// when that is the settings screen. Main thread.
class SystemWindowController : public kit::WindowController {
public:
    // With the window nib the storyboard's builder registers.
    explicit SystemWindowController(std::string windowNibName);
    // With the window already made: it counts as loaded at once.
    explicit SystemWindowController(std::shared_ptr<kit::Window> window);

    // The settings screen shown in the window, or null.
    const std::shared_ptr<kit::ViewController>& systemViewController() const { return systemViewController_; }

    void windowDidLoad() override;
    // Escape ("cancelOperation:") closes the window, as the desktop's small windows close.
    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    std::shared_ptr<kit::ViewController> systemViewController_;
};
