#pragma once

namespace kit {
class UiRegistry;
}

namespace librarian {

// Registers the librarian's nibs and scenes: the nibs "SAMListViewItemView" (a list row) and
// "PresetRatingView" (five stars with a button each) and the scene "Main"/"ListView" (the list
// in its scroll view). Main thread.
void registerScenes(kit::UiRegistry& registry);

}  // namespace librarian
