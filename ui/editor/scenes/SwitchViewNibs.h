#pragma once

namespace kit {
class UiRegistry;
}

// Registers the slide switch nibs "SwitchViewHorizontal" and "SwitchViewHorizontalAcoustic": a
// SwitchView with its track and thumb (DraggableImageViews), the thumb's leading constraint and
// the off and on labels (MouseRedirectingTextFields); the amp type selector's three-position
// switches "SwitchViewAmpAssetSelector" (192 points) and
// "SwitchViewAmpAssetSelectorAcousticHorizontal" (158 points), without labels; and the scene
// "HighpassFilterEnableViewController" of the storyboard "Editor", a SwitchViewController whose
// view holds `switchContainerView` and `midiAssignViewLauncherContainer`. Main thread.
void registerSwitchNibs(kit::UiRegistry& registry);
