/*
 * Turns a click on a tab button into a mode change of the librarian panel. performAction maps the
 * action's name to a tag and passes other actions to the base view; selectTab stores the mode for
 * that tag, has the panel apply it, then dims the other two tabs.
 */
#include "LibrarianTabView.h"

#include "LibrarianViewController.h"

LibrarianTabView::LibrarianTabView() = default;

LibrarianTabView::LibrarianTabView(kit::FromInterfaceFile marker) : kit::View(marker) {}

void LibrarianTabView::selectTab(int64_t tag) {
    static constexpr LibrarianMode modes[] = {LibrarianMode::devicePreset, LibrarianMode::userCloudPreset,
                                              LibrarianMode::cloudSearchPreset};
    if (tag < 0 || tag > 2) return;
    // The mode must be stored before applyCurrentMode, which reads it. When the panel is gone, the
    // tabs are still redrawn.
    if (const auto panel = librarianViewController.lock()) {
        panel->currentMode = modes[tag];
        panel->applyCurrentMode();
    }
    const std::shared_ptr<kit::Button> tabs[] = {ampButton, myTonesButton, cloudButton};
    for (int64_t index = 0; index < 3; ++index) {
        if (tabs[index]) tabs[index]->animator().setAlpha(index == tag ? 1.0 : 0.4);
    }
}

bool LibrarianTabView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "ampButtonClicked:") {
        selectTab(0);
    } else if (action == "myTonesButtonClicked:") {
        selectTab(1);
    } else if (action == "cloudButtonClicked:") {
        selectTab(2);
    } else {
        return kit::View::performAction(action, sender);
    }
    return true;
}
