/*
 * Supplies the builders for the main window, its content and the main menu, and registers them
 * under the names by which the interface is loaded. The window's builder does not make its content
 * itself: it asks the storyboard "Main" for its initial controller, which registerScenes sets to
 * the main container. The menu is plain data, a bar of holder items with one submenu each, whose
 * action strings are what ties it to the code that performs them.
 */
#include "AppShellScenes.h"

#include <string>
#include <utility>
#include <vector>

#include "MainContainerViewController.h"
#include "MainWindowController.h"
#include "Menu.h"
#include "Storyboard.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"

namespace appshell {
namespace {

// The main container's size: the window takes its content's first size.
constexpr double mainWindowWidth = MainContainerViewController::contentWidth;
constexpr double mainWindowHeight = MainContainerViewController::initialHeight;

// With no storyboard "Main", or an initial controller that is not a ViewController, the window is
// still returned, with its title and size but no content.
std::shared_ptr<kit::Window> buildMainWindow(kit::FromInterfaceFile, kit::WindowController&) {
    auto window = kit::make<kit::Window>(kit::Rect{0, 0, mainWindowWidth, mainWindowHeight},
                                         kit::WindowStyleMask::titled | kit::WindowStyleMask::closable |
                                             kit::WindowStyleMask::miniaturizable | kit::WindowStyleMask::resizable);
    window->setTitle("Qor Dozore");
    if (const auto main = kit::Storyboard::named("Main")) {
        if (auto content = std::dynamic_pointer_cast<kit::ViewController>(main->instantiateInitialController())) {
            window->setContentViewController(std::move(content));
        }
    }
    return window;
}

std::shared_ptr<kit::Menu> submenu(const std::string& title, std::vector<std::shared_ptr<kit::MenuItem>> items) {
    auto menu = kit::make<kit::Menu>(title);
    for (auto& item : items) menu->addItem(std::move(item));
    return menu;
}

std::shared_ptr<kit::MenuItem> item(std::string title, std::string action, std::string key = {}) {
    return kit::make<kit::MenuItem>(std::move(title), std::move(action), std::move(key));
}

}  // namespace

std::shared_ptr<kit::Menu> makeMainMenu() {
    auto bar = kit::make<kit::Menu>("Main Menu");
    // The holder has an empty action and serves only to carry its submenu. It takes its title from
    // the menu, which must be read before the menu is moved into it.
    const auto add = [&](std::shared_ptr<kit::Menu> menu) {
        auto holder = kit::make<kit::MenuItem>(menu->title(), "");
        holder->setSubmenu(std::move(menu));
        bar->addItem(std::move(holder));
    };
    // No item carries "firmwareUpdate:": it does nothing, and a visible item that does nothing
    // would mislead.
    add(submenu("Qor Dozore", {item("About Qor Dozore", "about:"), kit::MenuItem::separatorItem(),
                               item("Preferences\u2026", "preference:", ","), kit::MenuItem::separatorItem(),
                               item("Quit Qor Dozore", "terminate:", "q")}));
    // The editing items act only on a text field being edited, and none is at the start: they
    // begin disabled, and the application enables them where they act (EventRoutingApplication).
    auto edit = submenu("Edit", {item("Undo", "undo:", "z"), kit::MenuItem::separatorItem(), item("Cut", "cut:", "x"),
                                 item("Copy", "copy:", "c"), item("Paste", "paste:", "v"),
                                 item("Select All", "selectAll:", "a")});
    // EventRoutingApplication::validateEditingItems finds these items by their action strings, one
    // level below the bar. An item whose action it does not list would stay disabled after this
    // loop. The loop has to run before edit is moved into the bar.
    for (const auto& editing : edit->items()) editing->setEnabled(false);
    add(std::move(edit));
    add(submenu("View", {item("Show Librarian", "toggleLibrarian:", "l")}));
    // No target: the main window's responder chain reaches the toolbar, directly or through the
    // main container.
    add(submenu("MIDI", {item("MIDI Assign Mode", MainContainerViewController::midiAssignModeAction),
                         item("Bluetooth LE MIDI Devices\u2026",
                              MainContainerViewController::bluetoothMIDIDevicesAction)}));
    return bar;
}

// The environment is moved into the scene's closure and stays there unchanged, so every main
// container the scene makes starts from the same one.
void registerScenes(kit::UiRegistry& registry, MainContainerEnvironment environment) {
    registry.registerWindowNib(MainWindowController::nibName, buildMainWindow);
    registry.registerScene(MainContainerViewController::storyboardName, MainContainerViewController::sceneIdentifier,
                           [environment = std::move(environment)](kit::FromInterfaceFile file) {
                               return kit::make<MainContainerViewController>(file, environment);
                           });
    // Names the same storyboard and identifier as the scene registered above; buildMainWindow gets
    // its content through this choice.
    registry.setInitialScene(MainContainerViewController::storyboardName, MainContainerViewController::sceneIdentifier);
    // Each load calls makeMainMenu again and so gets a menu of its own, with the editing items
    // disabled.
    registry.registerNib("MainMenu", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeMainMenu()};
    });
}

}  // namespace appshell
