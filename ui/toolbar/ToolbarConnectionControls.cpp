// The toolbar's connection icons with their pulses, the MIDI assign button and the Bluetooth LE
// MIDI pairing window.
#include <cstdio>

#include "Alert.h"
#include "AnimationContext.h"
#include "Application.h"
#include "Image.h"
#include "Kit.h"
#include "Menu.h"
#include "MidiControlManager.h"
#include "QorToolBarViewController.h"
#include "ToolbarQuestions.h"
#include "Window.h"

namespace {

constexpr double kPulseLowAlpha = 0.4;
constexpr long kSecondButton = 1001;

// The length of each half of a pulse cycle: the Bluetooth LE icon, the USB icon, the MIDI button.
double halfCycleSeconds(int pulse) {
    static constexpr double seconds[] = {0.7, 0.75, 1.0};
    return seconds[pulse];
}

void setImage(const std::weak_ptr<kit::ImageView>& view, const std::string& name) {
    if (auto shown = view.lock()) shown->setImage(kit::Image::named(name));
}

}  // namespace

// ---- connection icons ----

void QorToolBarViewController::updateConnectionIcons(bool connected) {
    if (!connected) {
        startBLEIconPulsing();
        startUSBIconPulsing();
        return;
    }
    bLEIconIsPulsing = false;
    uSBIconIsPulsing = false;
    // Every transport but Bluetooth LE counts as USB, an unreadable one (5) too.
    if (EngineInterfaceUtils::isConnectedOverBluetoothLE()) {
        setImage(connectionIconBLE, bLEIconOnImageName);
        setImage(connectionIconUSB, uSBIconOffImageName);
        return;
    }
    setImage(connectionIconBLE, bLEIconOffImageName);
    setImage(connectionIconUSB, uSBIconOnImageName);
    if (auto usb = connectionIconUSB.lock()) usb->setHidden(false);
}

void QorToolBarViewController::startBLEIconPulsing() {
    setImage(connectionIconBLE, bLEIconOnImageName);
    if (auto icon = connectionIconBLE.lock()) icon->setHidden(false);
    bLEIconIsPulsing = true;
    pulseBLEIcon();
}

void QorToolBarViewController::startUSBIconPulsing() {
    setImage(connectionIconUSB, uSBIconOnImageName);
    if (auto icon = connectionIconUSB.lock()) icon->setHidden(false);
    uSBIconIsPulsing = true;
    pulseUSBIcon();
}

// ---- pulses ----

void QorToolBarViewController::pulseBLEIcon() { startPulse(Pulse::bLEIcon); }
void QorToolBarViewController::pulseUSBIcon() { startPulse(Pulse::uSBIcon); }
void QorToolBarViewController::pulseMidiButton() { startPulse(Pulse::midiButton); }

std::shared_ptr<kit::View> QorToolBarViewController::pulseView(Pulse pulse) const {
    switch (pulse) {
    case Pulse::bLEIcon: return connectionIconBLE.lock();
    case Pulse::uSBIcon: return connectionIconUSB.lock();
    case Pulse::midiButton: return midiButton.lock();
    }
    return nullptr;
}

bool& QorToolBarViewController::pulseFlag(Pulse pulse) {
    switch (pulse) {
    case Pulse::bLEIcon: return bLEIconIsPulsing;
    case Pulse::uSBIcon: return uSBIconIsPulsing;
    case Pulse::midiButton: break;
    }
    return midiButtonIsPulsing;
}

// Each half of a cycle is one animation group; the next half and the next cycle start from the
// group's posted completion, so a pulse never calls itself. A cycle started anew (a restart
// while the last one ran) makes the older cycle's completions do nothing.
void QorToolBarViewController::startPulse(Pulse pulse) {
    const auto view = pulseView(pulse);
    if (!view) return;
    const auto index = static_cast<int>(pulse);
    const std::uint64_t cycle = ++pulseCycles_[index];
    view->setHidden(false);
    view->setAlpha(1.0);
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(halfCycleSeconds(index));
            view->animator().setAlpha(kPulseLowAlpha);
        },
        [weak = weakSelf<QorToolBarViewController>(), pulse, cycle] {
            if (auto self = weak.lock()) self->finishPulseHalf(pulse, cycle);
        });
}

void QorToolBarViewController::finishPulseHalf(Pulse pulse, std::uint64_t cycle) {
    const auto index = static_cast<int>(pulse);
    if (cycle != pulseCycles_[index]) return;
    const auto view = pulseView(pulse);
    if (!view) return;
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(halfCycleSeconds(index));
            view->animator().setAlpha(1.0);
        },
        [weak = weakSelf<QorToolBarViewController>(), pulse, cycle] {
            if (auto self = weak.lock()) self->finishPulseCycle(pulse, cycle);
        });
}

void QorToolBarViewController::finishPulseCycle(Pulse pulse, std::uint64_t cycle) {
    if (cycle != pulseCycles_[static_cast<int>(pulse)]) return;
    if (pulseFlag(pulse)) startPulse(pulse);
}

// ---- MIDI assign mode ----

void QorToolBarViewController::stopMidiButtonPulsing() {
    if (auto button = midiButton.lock())
        button->setImage(kit::Image::named(isConnectedToQorAcoustic ? "ButtonMIDIOffAcoustic" : "ButtonMIDIOff"));
    midiButtonIsPulsing = false;
    tickMidiAssignModeMenuItem(false);
}

// Assign mode came on, from the button, the menu item or anyone else: the button lights and
// pulses (a pulse already running goes on undisturbed) and the menu item is ticked.
void QorToolBarViewController::showMidiAssignModeOn() {
    if (!midiButtonIsPulsing) {
        if (auto button = midiButton.lock()) button->setImage(kit::Image::named("ButtonMIDIOn"));
        midiButtonIsPulsing = true;
        pulseMidiButton();
    }
    tickMidiAssignModeMenuItem(true);
}

void QorToolBarViewController::tickMidiAssignModeMenuItem(bool on) {
    kit::Menu* menu = kit::Application::shared().mainMenu();
    if (menu == nullptr) return;
    for (const auto& holder : menu->items()) {
        if (!holder->submenu()) continue;
        for (const auto& item : holder->submenu()->items())
            if (item->action() == midiAssignModeMenuAction) item->setState(on ? 1 : 0);
    }
}

void QorToolBarViewController::midiButtonClicked(kit::Object*) { toggleMidiAssignMode(); }

void QorToolBarViewController::toggleMidiAssignMode() {
    makeToolbarFirstResponder();
    MidiControlManager& manager = MidiControlManager::shared();
    const auto registry = paramValueServer_.lock();
    if (manager.isInMidiAssignmentMode) {
        manager.setLastMidiProgramChangeReceived(std::nullopt);
        manager.setLastMidiControllerReceived(std::nullopt);
        manager.isInMidiAssignmentMode = false;
        if (registry) (void)registry->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{false}, false);
        stopMidiButtonPulsing();
        return;
    }
    if (manager.isListeningToBTLEMidiPort) {
        manager.isInMidiAssignmentMode = true;
        if (registry) (void)registry->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{true}, false);
        showMidiAssignModeOn();
        return;
    }
    const long answer = askToolbarQuestion({"No MIDI Controller",
                                            "To enter MIDI assign mode, you must first select a Bluetooth LE MIDI "
                                            "device for input. Would you like to select one now?",
                                            false,
                                            std::nullopt,
                                            {},
                                            {"No", "Yes"}});
    if (answer == kSecondButton) showBluetoothMIDIWindow();
}

void QorToolBarViewController::midiAssignModeMenuItemClicked() {
    MidiControlManager& manager = MidiControlManager::shared();
    const bool wasOn = manager.isInMidiAssignmentMode;
    if (wasOn) {
        manager.setLastMidiProgramChangeReceived(std::nullopt);
        manager.setLastMidiControllerReceived(std::nullopt);
    }
    manager.isInMidiAssignmentMode = !wasOn;
    // The toolbar's own set hears the dispatched value and shows it on the button and the menu
    // item, as for the button's own changes: one mode, shown alike wherever it was changed.
    if (const auto registry = paramValueServer_.lock())
        (void)registry->dispatchParamValue("appSideExclusive", "midiAssignModeActive", BoolParamValue{!wasOn}, false);
}

// ---- the Bluetooth LE MIDI window ----

std::shared_ptr<kit::WindowController> QorToolBarViewController::makeBluetoothController() {
    return kit::make<kit::BluetoothMidiWindowController>();
}

void QorToolBarViewController::blueToothButtonPressed(kit::Object*) {
    makeToolbarFirstResponder();
    showBluetoothMIDIWindow();
}

void QorToolBarViewController::showBluetoothMIDIWindow() {
    kit::Window* window = bluetoothController ? bluetoothController->window() : nullptr;
    if (window == nullptr) {
        std::printf("!!!QorToolbar.showBluetoothMIDIWindow: the Bluetooth LE MIDI window controller has no window!!!\n");
        std::fflush(stdout);
        return;
    }
    if (window->isVisible()) {
        window->orderFrontRegardless();
        return;
    }
    // A closed window is never shown again: a fresh controller takes its place.
    bluetoothController = makeBluetoothController();
    if (bluetoothController) bluetoothController->showWindow(this);
}
