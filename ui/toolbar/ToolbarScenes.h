#pragma once

namespace kit {
class UiRegistry;
}

namespace toolbar {

// Registers the toolbar's scenes: "QorToolbar"/"QorToolbar" and "QorToolbar"/"QorToolbarAcoustic"
// (the toolbar, QorToolBarViewController, as the main container's ToolbarPage) and
// "QorToolbar"/"DevicePresetSelector" (the five preset slot buttons). Main thread.
void registerScenes(kit::UiRegistry& registry);

}  // namespace toolbar
