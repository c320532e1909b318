#include "MainWindowController.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "AppDelegate.h"
#include "Application.h"
#include "Button.h"
#include "Color.h"
#include "FrameStore.h"
#include "Screen.h"
#include "Window.h"

namespace {

// "x y width height" as the window keeps its frame; none for anything else.
std::optional<kit::Rect> savedFrame(const std::string& name) {
    const auto text = kit::FrameStore::shared().read("NSWindow Frame " + name);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    in.imbue(std::locale::classic());
    double values[4];
    for (double& value : values) {
        if (!(in >> value) || !std::isfinite(value)) return std::nullopt;
    }
    return kit::Rect{values[0], values[1], values[2], values[3]};
}

}  // namespace

MainWindowController::MainWindowController() : WindowController(std::string(nibName)) {}

void MainWindowController::windowDidLoad() {
    WindowController::windowDidLoad();
    kit::Window* main = window();
    main->setStyleMask(main->styleMask() & ~kit::WindowStyleMask::resizable);

    // Only the saved place comes back; a place that no longer meets the main screen (a display
    // that is gone) gives a centred window. A place partly off the screen's visible area (a
    // smaller screen than last time) is moved onto it as far as it must.
    const kit::Size size = main->contentSize();
    const auto saved = savedFrame(frameAutosaveName);
    if (saved && saved->size.width > 0 && saved->size.height > 0 &&
        !saved->intersection(kit::Screen::main().frame()).isEmpty()) {
        const kit::Rect area = kit::Screen::main().visibleFrame();
        const double x = std::max(std::min(saved->origin.x, area.maxX() - size.width), area.minX());
        const double y = std::max(std::min(saved->origin.y, area.maxY() - size.height), area.minY());
        main->setFrame({x, y, size.width, size.height}, true);
    } else {
        main->center();
    }
    // The window takes a stored frame as it gets its name: store the chosen one first.
    main->saveFrameUsingName(frameAutosaveName);
    setWindowFrameAutosaveName(frameAutosaveName);

    main->setTitlebarAppearsTransparent(true);
    main->setBackgroundColor(kit::Color::rgb255(47, 34, 25));
    main->setAppearanceName(appearanceName);
    main->setAcceptsMouseMovedEvents(true);
    if (kit::Button* close = main->closeButton()) {
        close->setTarget(weakSelf<kit::Responder>());
        close->setAction("performClose:");
    }
}

bool MainWindowController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "performClose:") {
        if (auto* delegate = dynamic_cast<AppDelegate*>(kit::Application::shared().delegate().get())) {
            delegate->closeAuxiliaryWindows();
        }
        if (kit::Window* main = window()) main->performClose(sender);
        return true;
    }
    return WindowController::performAction(action, sender);
}
