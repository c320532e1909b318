#pragma once

#include <string_view>

#include "WindowController.h"

// The controller of the one main window (nib "MainWindow"): not resizable, its origin kept under
// "Main Application Window" (the size follows the screens; a saved place off the main screen
// gives a centred window), the dark brown background, a transparent title bar, the dark look and
// mouse-moved events. Closing the window closes the About and Preferences windows first, so that
// the main window is the last one and its closing quits. Main thread.
class MainWindowController : public kit::WindowController {
public:
    static constexpr const char* nibName = "MainWindow";
    static constexpr const char* frameAutosaveName = "Main Application Window";
    static constexpr const char* appearanceName = "NSAppearanceNameVibrantDark";

    MainWindowController();

    void windowDidLoad() override;
    // The close box's action: the small windows close, then the main window.
    bool performAction(std::string_view action, kit::Object* sender) override;
};
