#pragma once

#include <memory>

#include "MainContainerEnvironment.h"

namespace kit {
class Menu;
class UiRegistry;
}  // namespace kit

namespace appshell {

// Registers the main interface: the window nib "MainWindow" (its content is the initial
// controller of the storyboard "Main" when one is registered), the storyboard "Main" (its initial
// controller the main container, working with the given environment; empty fields stand for the
// application's own) and the nib "MainMenu" (the application menu, Edit and View).
void registerScenes(kit::UiRegistry& registry, MainContainerEnvironment environment = {});

// The main menu the nib "MainMenu" holds: "Qor Dozore" (About, Preferences… Ctrl+, and Quit
// Ctrl+Q), "Edit" (Undo, Cut, Copy, Paste, Select All, to the first responder) and "View" (Show
// Librarian Ctrl+L).
std::shared_ptr<kit::Menu> makeMainMenu();

}  // namespace appshell
