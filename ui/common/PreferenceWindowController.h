#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "UserDefaults.h"
#include "WindowController.h"

namespace kit {
class Button;
}

// The Preferences window: one check box per warning default ("WarnOfUnsavedChanges",
// "WarnOfDeviceToneOverwrite") and Reset, which turns both on. The boxes follow every change of
// the standard store, from any screen, while this controller lives: a change made off the main
// thread reaches them through the main queue, and the observer goes with the controller. Window
// from the nib "PreferenceWindowController" (registerScenes). Main thread.
class PreferenceWindowController : public kit::WindowController {
public:
    static constexpr const char* nibName = "PreferenceWindowController";

    PreferenceWindowController();
    ~PreferenceWindowController() override;

    UserDefaults& defaults;
    const std::string unsavedChangesAlertKey = "WarnOfUnsavedChanges";
    const std::string deviceToneOverwriteAlertKey = "WarnOfDeviceToneOverwrite";
    std::weak_ptr<kit::Button> dirtyToneWarningButton;
    std::weak_ptr<kit::Button> deviceToneOverwriteWarningButton;

    void windowDidLoad() override;
    // Each box on when its key's Boolean is true.
    void updateUIFromPreferences();
    void warningStateChanged(kit::Object* sender);
    void deviceToneOverwriteWarningStateChanged(kit::Object* sender);
    void resetButtonClicked(kit::Object* sender);
    void windowClosing(kit::Object* sender);
    bool performAction(std::string_view action, kit::Object* sender) override;

private:
    UserDefaults::ObserverId observer_ = 0;
};
