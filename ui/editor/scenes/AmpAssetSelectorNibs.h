#pragma once

namespace kit {
class UiRegistry;
}

// Registers the amp type selector's scenes "AmpAssetSelectorViewController" and
// "AmpAssetSelectorViewControllerAcousticHorizontal" of the storyboard "Editor" (every container
// outlet and `ampLabel`, the indicator containers placed around the knob at the angles of their
// positions) and the indicator nibs "PositionIndicatorButtonTextLeft",
// "PositionIndicatorButtonTextRight", "PositionIndicatorButtonNoImage" and
// "PositionIndicatorButtonNoImageAcousticHorizontal". Main thread.
void registerAmpAssetSelectorScenes(kit::UiRegistry& registry);
