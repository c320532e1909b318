#pragma once

#include <memory>

class BlastShieldDelegate;
class PresetManagementDelegate;
class SystemWindowController;

// What the main window's container needs of the toolbar, so that the shell never links the
// toolbar's library: the toolbar is the scene "QorToolbar" or "QorToolbarAcoustic" of the
// storyboard "QorToolbar" and implements this beside being a view controller. Main thread.
class ToolbarPage {
public:
    virtual ~ToolbarPage() = default;

    // The overlay the toolbar shows its progress on (kept weak).
    virtual void setBlastShieldDelegate(std::weak_ptr<BlastShieldDelegate> delegate) = 0;
    // Who saves and loads preset files for the toolbar's menu items (kept weak).
    virtual void setPresetManagementDelegate(std::weak_ptr<PresetManagementDelegate> delegate) = 0;
    // The System window's controller, once the toolbar made one; null before.
    virtual std::shared_ptr<SystemWindowController> systemWindowController() const = 0;
    // Sends the edited preset name to the engine when the name field was edited.
    virtual void sendPresetNameToEngine() = 0;
    // Unregisters every container of the toolbar from the registry (a family switch removes the
    // toolbar).
    virtual void unregisterFromParamValueServer() = 0;
};
