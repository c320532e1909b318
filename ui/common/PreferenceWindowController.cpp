/*
 * Keeps two check boxes in step with two Booleans in the user defaults. A click on a box writes
 * its key, and the store's observer then queues updateUIFromPreferences, which reads both keys
 * back. That is why Reset writes only the defaults and leaves the boxes alone. Button and key
 * actions arrive by name in performAction.
 */
#include "PreferenceWindowController.h"

#include "Button.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Window.h"

PreferenceWindowController::PreferenceWindowController()
    : WindowController(std::string(nibName)), defaults(UserDefaults::standard()) {}

PreferenceWindowController::~PreferenceWindowController() {
    // Zero means windowDidLoad never ran, so no observer was registered.
    if (observer_ != 0) defaults.removeObserver(observer_);
}

void PreferenceWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    // Observers run on the writing thread; the boxes change on the main queue.
    observer_ = defaults.addObserver([weak = weakSelf<PreferenceWindowController>()](const std::string&) {
        // The controller is captured weakly and locked only on the main queue, so an update still
        // queued when the controller goes finds nothing to change.
        kit::mainQueue().async([weak] {
            if (auto controller = weak.lock()) controller->updateUIFromPreferences();
        });
    });
    kit::Window* shown = window();
    shown->setTitle("Preferences");
    shown->setStyleMask(shown->styleMask() & ~kit::WindowStyleMask::resizable);
    // The first read comes after the observer is registered; a change made between the two steps
    // still reaches the boxes.
    updateUIFromPreferences();
    if (kit::Button* close = shown->closeButton()) {
        // The close button takes the same path as "cancelOperation:", through performAction to
        // windowClosing.
        close->setTarget(weakSelf<kit::Responder>());
        close->setAction("windowClosing:");
    }
    shown->center();
}

void PreferenceWindowController::updateUIFromPreferences() {
    if (auto box = dirtyToneWarningButton.lock()) box->setState(defaults.boolForKey(unsavedChangesAlertKey) ? 1 : 0);
    if (auto box = deviceToneOverwriteWarningButton.lock())
        box->setState(defaults.boolForKey(deviceToneOverwriteAlertKey) ? 1 : 0);
}

void PreferenceWindowController::warningStateChanged(kit::Object*) {
    // Only state 1 counts as on; another state is stored as false.
    if (auto box = dirtyToneWarningButton.lock()) defaults.setBool(unsavedChangesAlertKey, box->state() == 1);
}

void PreferenceWindowController::deviceToneOverwriteWarningStateChanged(kit::Object*) {
    if (auto box = deviceToneOverwriteWarningButton.lock())
        defaults.setBool(deviceToneOverwriteAlertKey, box->state() == 1);
}

void PreferenceWindowController::resetButtonClicked(kit::Object*) {
    defaults.setBool(unsavedChangesAlertKey, true);
    defaults.setBool(deviceToneOverwriteAlertKey, true);
}

void PreferenceWindowController::windowClosing(kit::Object*) {
    if (window()) window()->close();
}

bool PreferenceWindowController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "warningStateChanged:") {
        warningStateChanged(sender);
    } else if (action == "deviceToneOverwriteWarningStateChanged:") {
        deviceToneOverwriteWarningStateChanged(sender);
    } else if (action == "resetButtonClicked:") {
        resetButtonClicked(sender);
    } else if (action == "windowClosing:" || action == "cancelOperation:") {
        windowClosing(sender);
    } else {
        return WindowController::performAction(action, sender);
    }
    return true;
}
