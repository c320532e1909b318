/*
 * Sets up the System window and remembers its content controller if that is the settings screen.
 * Both ways of construction end in windowDidLoad, which does the work.
 */
#include "SystemWindowController.h"

#include "ViewController.h"
#include "Window.h"

SystemWindowController::SystemWindowController(std::string windowNibName)
    : WindowController(std::move(windowNibName)) {}

SystemWindowController::SystemWindowController(std::shared_ptr<kit::Window> window)
    : WindowController(std::move(window)) {
    // A ready window brings no nib load to trigger this, so the constructor calls it.
    windowDidLoad();
}

void SystemWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    kit::Window* shown = window();
    if (!shown) return;
    shown->setTitle("System");
    shown->setStyleMask(shown->styleMask() & ~kit::WindowStyleMask::resizable);
    kit::ViewController* content = shown->contentViewController();
    // Cleared first, so that a repeated call with other content does not keep the earlier screen.
    systemViewController_.reset();
    if (content && dynamic_cast<SystemSettingsScreen*>(content)) {
        systemViewController_ = content->sharedSelf<kit::ViewController>();
    }
}

bool SystemWindowController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "cancelOperation:") {
        close();
        return true;
    }
    return WindowController::performAction(action, sender);
}
