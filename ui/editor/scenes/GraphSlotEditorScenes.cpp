#include "GraphSlotEditorScenes.h"

#include <memory>
#include <string>

#include "Button.h"
#include "CabinetAssetSelectorViewController.h"
#include "Font.h"
#include "ImageView.h"
#include "KnobGraphSlotEditorViewController.h"
#include "LayoutConstraint.h"
#include "NibPlacement.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

using editornibs::place;
using kit::LayoutAttribute;
using kit::LayoutConstraint;
using ViewRef = std::shared_ptr<kit::View>;

// A slot editor: a header row over the knob container. The page sizes the editor (211 to 550
// points wide, 119 high); the header's left part holds the title, the switch and its launcher,
// its right part the model's picture and name under the catalogue button, with the model
// launcher on their left.
constexpr double kSlotWidth = 400;
constexpr double kSlotHeight = 119;
constexpr double kHeaderHeight = 21;
constexpr double kTitleGap = 6;
constexpr double kSwitchWidth = 60;
constexpr double kSwitchHeight = 20;
constexpr double kLauncherWidth = 56;
constexpr double kLauncherHeight = 18;
constexpr double kPictureSide = 20;
constexpr double kNameWidth = 116;
// Between the header's controls and a cell the page gives another control.
constexpr double kCellGap = 4;
// The catalogue button left of such a cell, between it and the switch's launcher.
constexpr double kNarrowCatalogWidth = 112;

// The cabinet selector, 100 x 120: title, picture under the button, name, launcher.
constexpr double kCabinetWidth = 100;
constexpr double kCabinetHeight = 120;
constexpr double kCabinetPictureSide = 64;

// Text on the page: orange on the acoustic page's brown, the captions' brown on the cream page.
const kit::Color kAcousticTextColor = kit::Color::rgb255(245, 188, 134);
const kit::Color kStandardTextColor = kit::Color::rgb255(123, 97, 67);

// A view placed at a distance from the container's right edge.
void placeFromRight(const ViewRef& view, const ViewRef& container, double right, double top, double width,
                    double height) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    container->addConstraints({LayoutConstraint::make(view, LayoutAttribute::right, container, LayoutAttribute::right, 1, -right),
                               LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1, top),
                               LayoutConstraint::make(view, LayoutAttribute::width, width),
                               LayoutConstraint::make(view, LayoutAttribute::height, height)});
}

ViewRef emptyView() { return kit::make<kit::View>(kit::FromInterfaceFile{}); }

// A launcher's place holder: hidden and transparent until MIDI-assign mode shows it.
ViewRef launcherContainer() {
    auto view = emptyView();
    view->setAlpha(0.0);
    view->setHidden(true);
    return view;
}

std::shared_ptr<kit::TextField> label(const kit::Font& font, kit::TextAlignment alignment, kit::Color colour) {
    auto field = kit::TextField::labelWithString("");
    field->setFont(font);
    field->setAlignment(alignment);
    field->setTextColor(colour);
    return field;
}

// A borderless button without a title, sending `action` to `target`.
std::shared_ptr<kit::Button> invisibleButton(const std::shared_ptr<kit::Responder>& target, const char* action) {
    auto button = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
    button->setBordered(false);
    button->setTarget(target);
    button->setAction(action);
    return button;
}

// A view placed right of `after` at a gap, at a distance from the container's top.
void placeAfter(const ViewRef& view, const ViewRef& container, const ViewRef& after, double gap, double top,
                double width, double height) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    container->addConstraints({LayoutConstraint::make(view, LayoutAttribute::left, after, LayoutAttribute::right, 1, gap),
                               LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1, top),
                               LayoutConstraint::make(view, LayoutAttribute::width, width),
                               LayoutConstraint::make(view, LayoutAttribute::height, height)});
}

void buildSlotEditor(KnobGraphSlotEditorViewController& controller, bool selector, bool acoustic) {
    const kit::Color colour = acoustic ? kAcousticTextColor : kStandardTextColor;
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kSlotWidth, kSlotHeight});

    // The title is as wide as its text ("COMPRESSOR" or "GATE"); the switch follows it.
    auto title = label(kit::Font::boldSystem(11), kit::TextAlignment::left, colour);
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(title);
    root->addConstraints({LayoutConstraint::make(title, LayoutAttribute::left, root, LayoutAttribute::left),
                          LayoutConstraint::make(title, LayoutAttribute::top, root, LayoutAttribute::top, 1, 2),
                          LayoutConstraint::make(title, LayoutAttribute::height, 16)});
    controller.processorName = title;
    // A cell the page gives another control in the header row: without a model selector the
    // switch and its launcher follow the cell; with one, the model's picture, name and catalogue
    // button fill the room between the switch's launcher and the cell, and its launcher follows it.
    const auto& cell = controller.configurationData ? controller.configurationData->headerCellKeptClear
                                                    : std::optional<KnobGraphSlotEditorConfiguration::HeaderCell>{};
    auto switchContainer = emptyView();
    if (cell && !selector)
        place(switchContainer, root, cell->left + cell->width + kCellGap, 0, kSwitchWidth, kSwitchHeight);
    else
        placeAfter(switchContainer, root, title, kTitleGap, 0, kSwitchWidth, kSwitchHeight);
    controller.switchContainerView = switchContainer;
    auto switchLauncher = launcherContainer();
    placeAfter(switchLauncher, root, switchContainer, 4, 1, kLauncherWidth, kLauncherHeight);
    controller.midiAssignViewLauncherContainerSwitch = switchLauncher;

    auto picture = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
    picture->setImageScaling(kit::ImageScaling::proportionallyUpOrDown);
    auto name = label(kit::Font::system(11), kit::TextAlignment::left, colour);
    auto button = invisibleButton(controller.sharedSelf<KnobGraphSlotEditorViewController>(), "assetButtonPressed:");
    auto assetLauncher = launcherContainer();
    if (cell && selector) {
        const double buttonLeft = cell->left - kCellGap - kNarrowCatalogWidth;
        place(picture, root, buttonLeft, 0, kPictureSide, kPictureSide);
        place(name, root, buttonLeft + kPictureSide + 2, 2, kNarrowCatalogWidth - kPictureSide - 2, 16);
        place(button, root, buttonLeft, 0, kNarrowCatalogWidth, kHeaderHeight);
        place(assetLauncher, root, cell->left + cell->width + kCellGap, 1, kLauncherWidth, kLauncherHeight);
    } else {
        placeFromRight(picture, root, kNameWidth + 2, 0, kPictureSide, kPictureSide);
        placeFromRight(name, root, 0, 2, kNameWidth, 16);
        placeFromRight(button, root, 0, 0, kNameWidth + kPictureSide + 2, kHeaderHeight);
        placeFromRight(assetLauncher, root, kNameWidth + kPictureSide + 6, 1, kLauncherWidth, kLauncherHeight);
    }
    controller.assetImageView = picture;
    controller.assetFriendlyName = name;
    controller.catalogButton = button;
    controller.midiAssignViewLauncherContainerAsset = assetLauncher;
    if (!selector) {
        picture->setHidden(true);
        name->setHidden(true);
        button->setHidden(true);
    }

    // The knob container spans the width under the header; its height is the grid's.
    auto knobs = emptyView();
    knobs->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(knobs);
    auto height = LayoutConstraint::make(knobs, LayoutAttribute::height, kSlotHeight - kHeaderHeight);
    root->addConstraints({LayoutConstraint::make(knobs, LayoutAttribute::left, root, LayoutAttribute::left),
                          LayoutConstraint::make(knobs, LayoutAttribute::right, root, LayoutAttribute::right),
                          LayoutConstraint::make(knobs, LayoutAttribute::top, root, LayoutAttribute::top, 1, kHeaderHeight),
                          height});
    controller.knobContainerView = knobs;
    controller.knobContainerHeightConstraint = height;
    controller.setView(root);
}

void buildCabinetSelector(CabinetAssetSelectorViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kCabinetWidth, kCabinetHeight});
    auto title = label(kit::Font::boldSystem(11), kit::TextAlignment::center, kStandardTextColor);
    title->setStringValue("CABINET");
    place(title, root, 0, 0, kCabinetWidth, 16);
    controller.cabinetTitle = title;
    const double pictureLeft = (kCabinetWidth - kCabinetPictureSide) / 2;
    auto picture = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
    picture->setImageScaling(kit::ImageScaling::proportionallyUpOrDown);
    place(picture, root, pictureLeft, 17, kCabinetPictureSide, kCabinetPictureSide);
    controller.cabinetImageView = picture;
    auto button = invisibleButton(controller.sharedSelf<CabinetAssetSelectorViewController>(), "cabinetButtonPressed:");
    place(button, root, pictureLeft, 17, kCabinetPictureSide, kCabinetPictureSide);
    controller.cabinetButton = button;
    auto name = label(kit::Font::system(10), kit::TextAlignment::center, kStandardTextColor);
    place(name, root, 0, 83, kCabinetWidth, 15);
    controller.cabinetAssetLabel = name;
    auto launcher = launcherContainer();
    place(launcher, root, (kCabinetWidth - kLauncherWidth) / 2, 100, kLauncherWidth, kLauncherHeight);
    controller.cabinetAssetMidiAssignViewLauncherContainer = launcher;
    controller.setView(root);
}

void registerSlotEditor(kit::UiRegistry& registry, std::string scene, bool selector, bool acoustic) {
    registry.registerScene("Editor", std::move(scene), [selector, acoustic](kit::FromInterfaceFile tag) {
        auto controller = kit::make<KnobGraphSlotEditorViewController>(tag);
        controller->viewBuilder = [selector, acoustic](KnobGraphSlotEditorViewController& editor) {
            buildSlotEditor(editor, selector, acoustic);
        };
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace

void registerGraphSlotEditorScenes(kit::UiRegistry& registry) {
    registerSlotEditor(registry, "KnobGraphSlotEditorViewController", true, false);
    registerSlotEditor(registry, "KnobGraphSlotEditorViewControllerAcoustic", true, true);
    registerSlotEditor(registry, "KnobGraphSlotEditorViewControllerNoSelector", false, false);
    registerSlotEditor(registry, "KnobGraphSlotEditorViewControllerNoSelectorAcoustic", false, true);
    registry.registerScene("Editor", "CabinetAssetSelectorViewController", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<CabinetAssetSelectorViewController>(tag);
        controller->viewBuilder = buildCabinetSelector;
        return std::static_pointer_cast<kit::Object>(controller);
    });
}
