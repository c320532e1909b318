/*
 * Registers the editor page's controller with a function that gives it an empty view, and makes
 * that scene the storyboard's initial one.
 */
#include "EditorPageScene.h"

#include <memory>

#include "EditorViewController.h"
#include "UiRegistry.h"

namespace {

constexpr double kPageWidth = 1000;
constexpr double kPageHeight = 484;

}  // namespace

void registerEditorPageScene(kit::UiRegistry& registry) {
    registry.registerScene("Editor", "EditorViewController", [](kit::FromInterfaceFile tag) {
        auto page = kit::make<EditorViewController>(tag);
        // Stored, not run here: the view comes into being when this function is called.
        page->viewBuilder = [](EditorViewController& controller) {
            controller.setView(kit::make<kit::View>(kit::Rect{0, 0, kPageWidth, kPageHeight}));
        };
        return std::static_pointer_cast<kit::Object>(page);
    });
    registry.setInitialScene("Editor", "EditorViewController");
}
