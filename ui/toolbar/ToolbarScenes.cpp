#include "ToolbarScenes.h"

#include <memory>
#include <string>

#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "Button.h"
#include "ImageView.h"
#include "QorPresetSelectorViewController.h"
#include "QorToolBarViewController.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

using kit::LayoutAttribute;

// The strip's layout, top-down from its edges (the main container gives it 64 points of height).
constexpr double kSelectorLeft = 12;
constexpr double kSlotWidth = 40;
constexpr double kSlotGap = 4;
constexpr double kSelectorWidth = 5 * kSlotWidth + 4 * kSlotGap;
constexpr double kSelectorHeight = 60;
constexpr double kLauncherHeight = 18;
constexpr double kSlotButtonTop = 20;
constexpr double kSlotButtonHeight = 24;
constexpr double kSlotLabelTop = 46;
constexpr double kSlotLabelHeight = 14;
constexpr double kRowTop = 18;
constexpr double kRowHeight = 28;
constexpr double kNameWidth = 300;
constexpr double kLoadSaveWidth = 96;
constexpr double kStateLabelWidth = 220;
constexpr double kIconSize = 24;

const char* const kSlotActions[QorPresetSelectorViewController::slotCount] = {
    "preset1ButtonPressed:", "preset2ButtonPressed:", "preset3ButtonTouched:", "preset4ButtonTouched:",
    "preset5ButtonPressed:"};

void place(const std::shared_ptr<kit::View>& root, const std::shared_ptr<kit::View>& child, double left, double top,
           double width, double height) {
    AutoLayoutUtils::adopt(root, child);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::left, root, LayoutAttribute::left, left);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::top, root, LayoutAttribute::top, top);
    AutoLayoutUtils::setSize(root, child, width, height);
}

// Placed right of `after` (or, with a negative gap and no `after`, from the right edge).
void placeAfter(const std::shared_ptr<kit::View>& root, const std::shared_ptr<kit::View>& child,
                const std::shared_ptr<kit::View>& after, double gap, double top, double width, double height) {
    AutoLayoutUtils::adopt(root, child);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::left, after, LayoutAttribute::right, gap);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::top, root, LayoutAttribute::top, top);
    AutoLayoutUtils::setSize(root, child, width, height);
}

void placeFromRight(const std::shared_ptr<kit::View>& root, const std::shared_ptr<kit::View>& child,
                    const std::shared_ptr<kit::View>& rightOf, LayoutAttribute edge, double gap, double top,
                    double width, double height) {
    AutoLayoutUtils::adopt(root, child);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::right, rightOf, edge, -gap);
    AutoLayoutUtils::pin(root, child, LayoutAttribute::top, root, LayoutAttribute::top, top);
    AutoLayoutUtils::setSize(root, child, width, height);
}

std::shared_ptr<kit::Button> textButton(const std::string& title, const char* action,
                                        const std::weak_ptr<kit::Responder>& target, kit::Color color) {
    auto button = kit::make<kit::Button>(title, kit::ButtonType::momentaryPushIn);
    button->setAttributedTitle(kit::AttributedString(title, kit::Font::system(13), color, kit::TextAlignment::center));
    button->setTarget(target);
    button->setAction(action);
    return button;
}

void buildPresetSelectorView(QorPresetSelectorViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kSelectorWidth, kSelectorHeight});
    const auto target = controller.weakSelf<kit::Responder>();
    for (int slot = 0; slot < QorPresetSelectorViewController::slotCount; ++slot) {
        const double left = slot * (kSlotWidth + kSlotGap);
        auto container = kit::make<kit::View>();
        place(root, container, left, 0, kSlotWidth, kLauncherHeight);
        auto button = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
        button->setTarget(target);
        button->setAction(kSlotActions[slot]);
        place(root, button, left, kSlotButtonTop, kSlotWidth, kSlotButtonHeight);
        auto label = kit::TextField::labelWithString(std::to_string(slot + 1));
        label->setFont(kit::Font::boldSystem(11));
        label->setAlignment(kit::TextAlignment::center);
        label->setTextColor(controller.textColorOff);
        place(root, label, left, kSlotLabelTop, kSlotWidth, kSlotLabelHeight);
        controller.midiAssignViewLauncherContainers[slot] = container;
        controller.presetButtons[slot] = button;
        controller.presetLabels[slot] = label;
    }
    controller.setView(root);
}

void buildToolbarView(QorToolBarViewController& controller, bool acoustic) {
    const kit::Color titleColor = acoustic ? kit::Color::rgb255(245, 188, 134) : kit::Color::rgb255(248, 227, 199);
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 1000, 64});
    const auto target = controller.weakSelf<kit::Responder>();

    auto selector = kit::make<kit::View>();
    place(root, selector, kSelectorLeft, 2, kSelectorWidth, kSelectorHeight);
    auto name = kit::make<kit::TextField>("");
    name->setFont(kit::Font::boldSystem(16));
    name->setBezeled(false);
    name->setDrawsBackground(false);
    placeAfter(root, name, selector, 16, kRowTop, kNameWidth, kRowHeight);
    auto loadSave = textButton("Load/Save", "loadSaveButtonClicked:", target, titleColor);
    placeAfter(root, loadSave, name, 8, kRowTop, kLoadSaveWidth, kRowHeight);
    auto state = kit::TextField::labelWithString("");
    state->setFont(kit::Font::system(12));
    placeAfter(root, state, loadSave, 12, kRowTop + 4, kStateLabelWidth, 20);

    auto system = textButton("System", "systemButtonClicked:", target, titleColor);
    placeFromRight(root, system, root, LayoutAttribute::right, 12, kRowTop, 72, kRowHeight);
    auto midi = textButton("MIDI", "midiButtonClicked:", target, titleColor);
    placeFromRight(root, midi, system, LayoutAttribute::left, 8, kRowTop, 56, kRowHeight);
    auto bluetooth = textButton("BLE MIDI", "blueToothButtonPressed:", target, titleColor);
    placeFromRight(root, bluetooth, midi, LayoutAttribute::left, 8, kRowTop, 80, kRowHeight);
    auto usbIcon = kit::make<kit::ImageView>();
    placeFromRight(root, usbIcon, bluetooth, LayoutAttribute::left, 12, kRowTop + 2, kIconSize, kIconSize);
    auto bleIcon = kit::make<kit::ImageView>();
    placeFromRight(root, bleIcon, usbIcon, LayoutAttribute::left, 6, kRowTop + 2, kIconSize, kIconSize);

    controller.setView(root);
    controller.devicePresetSelectorContainer = selector;
    controller.presetNameTextField = name;
    controller.loadSaveButton = loadSave;
    controller.deviceConnectionStateLabel = state;
    controller.systemButton = system;
    controller.midiButton = midi;
    controller.connectionIconBLE = bleIcon;
    controller.connectionIconUSB = usbIcon;
    controller.bluetoothConnectionsButton = bluetooth;
}

void registerToolbar(kit::UiRegistry& registry, const char* identifier, bool acoustic) {
    registry.registerScene("QorToolbar", identifier, [acoustic](kit::FromInterfaceFile tag) {
        auto controller = kit::make<QorToolBarViewController>(tag);
        controller->viewBuilder = [acoustic](QorToolBarViewController& built) { buildToolbarView(built, acoustic); };
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace

namespace toolbar {

void registerScenes(kit::UiRegistry& registry) {
    registerToolbar(registry, "QorToolbar", false);
    registerToolbar(registry, "QorToolbarAcoustic", true);
    registry.registerScene("QorToolbar", "DevicePresetSelector", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<QorPresetSelectorViewController>(tag);
        controller->viewBuilder = buildPresetSelectorView;
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace toolbar
