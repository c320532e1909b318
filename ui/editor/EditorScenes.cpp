#include "EditorScenes.h"

#include "KnobViewNibs.h"

namespace editor {

void registerScenes(kit::UiRegistry& registry) { registerKnobNibs(registry); }

}  // namespace editor
