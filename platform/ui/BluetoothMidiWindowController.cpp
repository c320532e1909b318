/*
 * Builds a fixed-size notice window with one label and one OK button, and hands it to the base
 * controller. The button's action and the cancel action both end in performAction, which closes
 * the window.
 */
#include "BluetoothMidiWindowController.h"

#include "Button.h"
#include "Kit.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

std::shared_ptr<Window> makeWindow() {
    auto window = make<Window>(Rect{0, 0, 420, 110});
    window->setTitle("Bluetooth MIDI");
    auto label = TextField::labelWithString(BluetoothMidiWindowController::message);
    label->setFrame({20, 60, 380, 30});
    window->contentView()->addSubview(label);
    auto ok = make<Button>("OK", ButtonType::momentaryPushIn);
    ok->setFrame({320, 15, 80, 30});
    // No target is set, so the action goes up the responder chain, and this string must match the
    // one performAction compares.
    ok->setAction("dismissPairing:");
    // Return and Escape both close the notice, as its one button does.
    ok->setKeyEquivalent("\r");
    window->contentView()->addSubview(ok);
    window->center();
    return window;
}

}  // namespace

// A free function builds the window, as the base constructor needs it before this object's own
// part exists.
BluetoothMidiWindowController::BluetoothMidiWindowController() : WindowController(makeWindow()) {}

bool BluetoothMidiWindowController::isVisible() {
    KIT_ASSERT_MAIN_THREAD();
    Window* w = window();
    return w != nullptr && w->isVisible();
}

void BluetoothMidiWindowController::orderFrontRegardless() {
    KIT_ASSERT_MAIN_THREAD();
    if (Window* w = window()) {
        w->orderFrontRegardless();
    }
}

bool BluetoothMidiWindowController::performAction(std::string_view action, Object* sender) {
    if (action == "dismissPairing:" || action == "cancelOperation:") {  // OK, or Escape
        close();
        return true;
    }
    return WindowController::performAction(action, sender);
}

}  // namespace kit
