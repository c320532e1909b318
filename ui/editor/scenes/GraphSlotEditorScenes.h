#pragma once

namespace kit {
class UiRegistry;
}

// The scenes of the storyboard "Editor" for the slot editors ("KnobGraphSlotEditorViewController"
// and its "Acoustic", "NoSelector" and "NoSelectorAcoustic" forms) and for the cabinet selector
// ("CabinetAssetSelectorViewController").
void registerGraphSlotEditorScenes(kit::UiRegistry& registry);
