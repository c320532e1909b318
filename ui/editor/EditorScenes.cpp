/*
 * Fills the UI registry with the nibs and scenes of the editor page and its modules. Module
 * registration functions run one after another on the same registry, and the knob grid
 * controller's scene is added here directly, by a factory that builds it from the interface-file
 * tag.
 */
#include "EditorScenes.h"

#include "AmpAssetSelectorNibs.h"
#include "AssetCatalogScenes.h"
#include "KnobAssetParamEditorViewController.h"
#include "KnobViewNibs.h"
#include "SwitchViewNibs.h"
#include "DropDownViewNibs.h"
#include "EditorPageScene.h"
#include "GraphSlotEditorScenes.h"
#include "TapTempoScenes.h"
#include "UiRegistry.h"

namespace editor {

void registerScenes(kit::UiRegistry& registry) {
    registerKnobNibs(registry);
    registerSwitchNibs(registry);
    registerAmpAssetSelectorScenes(registry);
    registerAssetCatalogScenes(registry);
    registry.registerScene("Editor", "KnobAssetParamEditorViewController", [](kit::FromInterfaceFile tag) {
        return std::static_pointer_cast<kit::Object>(kit::make<KnobAssetParamEditorViewController>(tag));
    });
    registerDropDownNibs(registry);
    registerTapTempoScenes(registry);
    registerGraphSlotEditorScenes(registry);
    registerEditorPageScene(registry);
}

}  // namespace editor
