#include "DropDownViewNibs.h"

#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "CustomizableDropDownView.h"
#include "DropDownView.h"
#include "Layer.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

constexpr double kWidth = 200;
constexpr double kHeight = 30;
constexpr double kStepWidth = 24;
constexpr double kCustomGap = 6;
constexpr double kCustomWidth = 64;

std::shared_ptr<kit::View> stateContainer(kit::Color color) {
    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    container->setFrame({0, 0, kWidth, kHeight});
    container->setWantsLayer(true);
    container->layer()->setBackgroundColor(color);
    return container;
}

std::shared_ptr<kit::Button> button(std::string title, std::string action, const std::shared_ptr<kit::Responder>& target,
                                    kit::Rect frame) {
    auto made = kit::make<kit::Button>(std::move(title), kit::ButtonType::momentaryPushIn);
    made->setBordered(false);
    made->setFrame(frame);
    made->setTarget(target);
    made->setAction(std::move(action));
    return made;
}

std::shared_ptr<DropDownView> makeDropDown() {
    auto view = kit::make<DropDownView>(kit::FromInterfaceFile{});
    view->setFrame({0, 0, kWidth, kHeight});

    auto off = stateContainer(kit::Color::rgb255(70, 52, 36));
    auto on = stateContainer(kit::Color::rgb255(120, 86, 50));
    on->setHidden(true);
    view->addSubview(off);
    view->addSubview(on);
    view->offStateContainerView = off;
    view->onStateContainerView = on;

    auto title = kit::TextField::labelWithString("");
    title->setFrame({kStepWidth, 6, kWidth - 2 * kStepWidth, kHeight - 12});
    title->setFont(kit::Font::system(13));
    title->setTextColor(kit::Color::white());
    title->setAlignment(kit::TextAlignment::center);
    view->addSubview(title);
    view->valueTitle = title;

    auto toggle = button("", "buttonPressed:", view, {kStepWidth, 0, kWidth - 2 * kStepWidth, kHeight});
    view->addSubview(toggle);
    view->stateToggleButton = toggle;

    auto decrement = button("<", "decrementPressed:", view, {0, 0, kStepWidth, kHeight});
    auto increment = button(">", "incrementPressed:", view, {kWidth - kStepWidth, 0, kStepWidth, kHeight});
    for (const auto& step : {decrement, increment}) {
        step->setHidden(true);
        view->addSubview(step);
    }
    view->decrementButton = decrement;
    view->incrementButton = increment;
    return view;
}

std::shared_ptr<CustomizableDropDownView> makeCustomizableDropDown() {
    auto view = kit::make<CustomizableDropDownView>(kit::FromInterfaceFile{});
    view->setFrame({0, 0, kWidth + kCustomGap + kCustomWidth, kHeight});
    auto dropDown = makeDropDown();
    view->addSubview(dropDown);
    view->dropDownView = dropDown;

    auto field = kit::make<kit::TextField>(kit::FromInterfaceFile{});
    field->setFrame({0, 3, kWidth, kHeight - 6});
    field->setHidden(true);
    view->addSubview(field);
    view->textField = field;

    auto custom = button("Custom", "customButtonClicked:", view, {kWidth + kCustomGap, 3, kCustomWidth, kHeight - 6});
    custom->setBordered(true);
    view->addSubview(custom);
    view->customButton = custom;
    return view;
}

}  // namespace

void registerDropDownNibs(kit::UiRegistry& registry) {
    registry.registerNib("DropDownView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeDropDown()};
    });
    registry.registerNib("CustomizableDropDownView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeCustomizableDropDown()};
    });
}
