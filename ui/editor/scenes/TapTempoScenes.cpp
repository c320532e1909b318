#include "TapTempoScenes.h"

#include <memory>

#include "AttributedString.h"
#include "Button.h"
#include "TapTempoViewController.h"
#include "UiRegistry.h"

namespace {

constexpr double kWidth = 53;
constexpr double kButtonHeight = 23;
constexpr double kLauncherHeight = 18;
constexpr double kGap = 2;

void buildTapTempoView(TapTempoViewController& controller, kit::Color titleColor) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kWidth, kLauncherHeight + kGap + kButtonHeight});
    auto button = kit::make<kit::Button>("TAP", kit::ButtonType::momentaryPushIn);
    button->setAttributedTitle(
        kit::AttributedString("TAP", kit::Font::boldSystem(12), titleColor, kit::TextAlignment::center));
    button->setFrame({0, kLauncherHeight + kGap, kWidth, kButtonHeight});
    button->setTarget(controller.weakSelf<TapTempoViewController>());
    button->setAction("tapButtonPressed:");
    root->addSubview(button);
    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    container->setFrame({0, 0, kWidth, kLauncherHeight});
    root->addSubview(container);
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
