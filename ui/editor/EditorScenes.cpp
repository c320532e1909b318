#include "EditorScenes.h"

#include "KnobViewNibs.h"
#include "SwitchViewNibs.h"

namespace editor {

void registerScenes(kit::UiRegistry& registry) {
    registerKnobNibs(registry);
    registerSwitchNibs(registry);
}

}  // namespace editor
