#include "TapTempoScenes.h"

#include <memory>

#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "Button.h"
#include "TapTempoViewController.h"
#include "UiRegistry.h"

namespace {

// The page gives the button a cell of 53 x 23; the scene fills whatever cell it gets.
constexpr double kWidth = 53;
constexpr double kHeight = 23;

// The button fills the scene, pinned to its four edges. The MIDI-assign launcher's container is
// pinned over it: it shows only in assign mode, when a click is meant to learn a controller.
void buildTapTempoView(TapTempoViewController& controller, kit::Color titleColor) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kWidth, kHeight});
    auto button = kit::make<kit::Button>("TAP", kit::ButtonType::momentaryPushIn);
    button->setAttributedTitle(
        kit::AttributedString("TAP", kit::Font::boldSystem(12), titleColor, kit::TextAlignment::center));
    button->setTarget(controller.weakSelf<TapTempoViewController>());
    button->setAction("tapButtonPressed:");
    AutoLayoutUtils::addSubview(button, root);
    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    AutoLayoutUtils::addSubview(container, root);
    controller.setView(root);
    controller.tapButton = button;
    controller.midiAssignLauncherContainer = container;
}

void registerScene(kit::UiRegistry& registry, const char* identifier, kit::Color titleColor) {
    registry.registerScene("Editor", identifier, [titleColor](kit::FromInterfaceFile tag) {
        auto controller = kit::make<TapTempoViewController>(tag);
        controller->viewBuilder = [titleColor](TapTempoViewController& built) { buildTapTempoView(built, titleColor); };
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace

void registerTapTempoScenes(kit::UiRegistry& registry) {
    registerScene(registry, "TapTempoViewController", kit::Color::label());
    registerScene(registry, "TapTempoViewControllerAcoustic", kit::Color::rgb255(245, 188, 134));
}
