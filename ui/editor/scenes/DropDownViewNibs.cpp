/*
 * Builds the drop-down and its customizable variant in code and registers both as nibs. The plain
 * drop-down pins its parts to its own edges with constraints, while the variant wraps one and sets
 * its own children by frames. Buttons send their actions to the view that holds them, so neither
 * nib needs an owner. Subviews are added from back to front, and that order decides what is seen
 * and what gets the click.
 */
#include "DropDownViewNibs.h"

#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "CustomizableDropDownView.h"
#include "DropDownView.h"
#include "Layer.h"
#include "LayoutConstraint.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

constexpr double kWidth = 200;
constexpr double kHeight = 30;
constexpr double kStepWidth = 24;
constexpr double kCustomGap = 6;
// With the custom button the whole view is 200 + 6 + 64 = 270 points wide.
constexpr double kCustomWidth = 64;

using kit::LayoutAttribute;
using kit::LayoutConstraint;

// A plain coloured view; the two state containers differ just in colour and in which one starts
// hidden.
std::shared_ptr<kit::View> stateContainer(kit::Color color) {
    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    container->setFrame({0, 0, kWidth, kHeight});
    container->setWantsLayer(true);
    container->layer()->setBackgroundColor(color);
    return container;
}

// Makes a borderless button; a caller that wants a border turns it back on afterwards.
std::shared_ptr<kit::Button> button(std::string title, std::string action, const std::shared_ptr<kit::Responder>& target,
                                    kit::Rect frame) {
    auto made = kit::make<kit::Button>(std::move(title), kit::ButtonType::momentaryPushIn);
    made->setBordered(false);
    made->setFrame(frame);
    made->setTarget(target);
    made->setAction(std::move(action));
    return made;
}

// Pins `child` to the drop-down, so it keeps its place whatever size the screen gives the
// drop-down (the System panel's are 117 x 20, the nib's 200 x 30).
void pin(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& child,
         std::vector<std::shared_ptr<LayoutConstraint>> constraints) {
    // The child must already be a subview of the drop-down, because this function adds constraints
    // but not the child itself.
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->addConstraints(constraints);
}

// The child between `left` and `right` points from the drop-down's edges; the full height, or
// `height` centred.
void pinBetween(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& child, double left,
                double right, double height = 0) {
    std::vector<std::shared_ptr<LayoutConstraint>> constraints{
        LayoutConstraint::make(child, LayoutAttribute::left, view, LayoutAttribute::left, 1, left),
        LayoutConstraint::make(child, LayoutAttribute::right, view, LayoutAttribute::right, 1, -right)};
    // A height of 0, the default, means full height. The title passes 30 - 12 = 18, so in a
    // drop-down of 117 x 20 it is 117 - 48 = 69 wide and has 1 point free above and below.
    if (height > 0) {
        constraints.push_back(LayoutConstraint::make(child, LayoutAttribute::centerY, view, LayoutAttribute::centerY));
        constraints.push_back(LayoutConstraint::make(child, LayoutAttribute::height, height));
    } else {
        constraints.push_back(LayoutConstraint::make(child, LayoutAttribute::top, view, LayoutAttribute::top));
        constraints.push_back(LayoutConstraint::make(child, LayoutAttribute::bottom, view, LayoutAttribute::bottom));
    }
    pin(view, child, std::move(constraints));
}

// A step button of the full height at one side.
void pinStep(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& step, LayoutAttribute side) {
    // The same attribute is used on both views, so the step sits flush with the side passed in,
    // left or right.
    pin(view, step,
        {LayoutConstraint::make(step, side, view, side),
         LayoutConstraint::make(step, LayoutAttribute::width, kStepWidth),
         LayoutConstraint::make(step, LayoutAttribute::top, view, LayoutAttribute::top),
         LayoutConstraint::make(step, LayoutAttribute::bottom, view, LayoutAttribute::bottom)});
}

// Stacks the parts from back to front: state containers, title, toggle button, step buttons. Their
// frames are starting values for the nib's size; the constraints take over at other sizes.
std::shared_ptr<DropDownView> makeDropDown() {
    auto view = kit::make<DropDownView>(kit::FromInterfaceFile{});
    view->setFrame({0, 0, kWidth, kHeight});

    auto off = stateContainer(kit::Color::rgb255(70, 52, 36));
    auto on = stateContainer(kit::Color::rgb255(120, 86, 50));
    on->setHidden(true);
    // Both containers fill the same area, so showing the second one covers the first.
    for (const auto& container : {off, on}) {
        view->addSubview(container);
        pinBetween(view, container, 0, 0);
    }
    view->offStateContainerView = off;
    view->onStateContainerView = on;

    auto title = kit::TextField::labelWithString("");
    title->setFrame({kStepWidth, 6, kWidth - 2 * kStepWidth, kHeight - 12});
    title->setFont(kit::Font::system(13));
    title->setTextColor(kit::Color::white());
    title->setAlignment(kit::TextAlignment::center);
    view->addSubview(title);
    pinBetween(view, title, kStepWidth, kStepWidth, kHeight - 12);
    view->valueTitle = title;

    // An untitled, borderless button over the title, so a click on the text becomes
    // "buttonPressed:". It leaves 24 points free at each side for the steps.
    auto toggle = button("", "buttonPressed:", view, {kStepWidth, 0, kWidth - 2 * kStepWidth, kHeight});
    view->addSubview(toggle);
    pinBetween(view, toggle, kStepWidth, kStepWidth);
    view->stateToggleButton = toggle;

    auto decrement = button("<", "decrementPressed:", view, {0, 0, kStepWidth, kHeight});
    auto increment = button(">", "incrementPressed:", view, {kWidth - kStepWidth, 0, kStepWidth, kHeight});
    // The steps are pinned while hidden, so unhiding them needs no further layout.
    for (const auto& step : {decrement, increment}) {
        step->setHidden(true);
        view->addSubview(step);
    }
    pinStep(view, decrement, LayoutAttribute::left);
    pinStep(view, increment, LayoutAttribute::right);
    view->decrementButton = decrement;
    view->incrementButton = increment;
    return view;
}

// Puts a complete drop-down at the left and the custom button at 200 + 6 = 206. The text field
// takes the drop-down's place, 3 points in from top and bottom, and is added after it so that it
// lies on top once shown.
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

// Each load builds a fresh view, so instances share no subviews or constraints.
void registerDropDownNibs(kit::UiRegistry& registry) {
    registry.registerNib("DropDownView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeDropDown()};
    });
    registry.registerNib("CustomizableDropDownView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeCustomizableDropDown()};
    });
}
