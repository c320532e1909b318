#pragma once

namespace kit {
class UiRegistry;
}

// The editor page's scene "EditorViewController", the initial scene of the storyboard "Editor":
// an empty page of 1000 x 484 points (the main window's editor area), sized by its container.
void registerEditorPageScene(kit::UiRegistry& registry);
