#pragma once

#include "WindowController.h"

namespace kit {

// Stands in for the system's Bluetooth MIDI pairing window, which this platform does not have:
// a small window saying so, with OK. Main thread.
class BluetoothMidiWindowController : public WindowController {
public:
    static constexpr const char* message = "Bluetooth LE MIDI pairing is not available on this system.";

    BluetoothMidiWindowController();
    bool isVisible();
    void orderFrontRegardless();
    bool performAction(std::string_view action, Object* sender) override;
};

}  // namespace kit
