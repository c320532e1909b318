#pragma once

namespace kit {
class UiRegistry;
}

namespace toolbar {

// Registers the toolbar's scenes: "QorToolbar"/"QorToolbar" and "QorToolbar"/"QorToolbarAcoustic"
// (the toolbar, QorToolBarViewController, as the main container's ToolbarPage) and
// "QorToolbar"/"DevicePresetSelector" (the five preset slot buttons), and the storyboard "System",
// whose initial controller is the System window's SystemWindowController with the System panel
// QorSystemViewController as its content (its drop-downs and knob grid come from the editor's
// registration). Main thread.
void registerScenes(kit::UiRegistry& registry);

}  // namespace toolbar
