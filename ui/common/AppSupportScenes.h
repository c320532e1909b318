#pragma once

namespace kit {
class UiRegistry;
}

namespace appsupport {

// Registers the application support library's nibs: "BlastShield" (a BlastShield with its
// progressive and static parts), "AcceptanceViewController" (the agreement page's web container
// with Accept and Decline, wired to the owning controller) and the window nibs
// "PreferenceWindowController" and "AboutWindow" (wired to their window controllers).
void registerScenes(kit::UiRegistry& registry);

}  // namespace appsupport
