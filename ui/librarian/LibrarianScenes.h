#pragma once

#include <memory>

class BlastShieldDelegate;

namespace kit {
class UiRegistry;
class ViewController;
}

namespace librarian {

// Registers the librarian's nibs and scenes: the nibs "SAMListViewItemView" (a list row),
// "PresetRatingView" (five stars with a button each), "ListViewItemGrouper" and
// "ListViewHighlightGrouper" (the shades over groups of rows), "LibrarianTabView" (the tab
// strip) and "ListItemTitleEditorView" (a row's title editor), and the scene "Main"/"ListView"
// (the list in its scroll view); then the account screens' and the information panel's scenes
// (registerCloudScenes) and the factory preset grid's (registerFactoryPresetLoaderScenes). Main
// thread.
void registerScenes(kit::UiRegistry& registry);

// The librarian panel with its view's builder, its tab strip (linked both ways) and the overlay,
// ready for its view to load in the main window's librarian place. Main thread.
std::shared_ptr<kit::ViewController> makeLibrarianPanel(BlastShieldDelegate& overlay);

}  // namespace librarian
