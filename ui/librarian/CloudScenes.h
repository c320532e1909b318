#pragma once

namespace kit {
class UiRegistry;
}

namespace librarian {

// Registers the account screens and the preset information panel: the scenes
// "Cloud"/"CloudAccountController", "Cloud"/"GDPRTermsViewController" and
// "PresetInfo"/"PresetInfoViewController". The panel's category drop-downs come from the nib
// "CustomizableDropDownView", which the editor's registration provides. Main thread.
void registerCloudScenes(kit::UiRegistry& registry);

}  // namespace librarian
