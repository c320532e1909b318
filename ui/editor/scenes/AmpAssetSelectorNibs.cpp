#include "AmpAssetSelectorNibs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "AmpAssetSelectorViewController.h"
#include "Button.h"
#include "ImageView.h"
#include "LayoutConstraint.h"
#include "NibPlacement.h"
#include "PositionIndicatorButton.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

// An indicator with a lamp: the lamp's side, the caption's width, and the whole.
constexpr double kLampSide = 12;
// The lamp sits at the indicator's edge, so the indicator reaches no nearer the knob than it.
constexpr double kLampMargin = 0;
constexpr double kLampIndicatorWidth = 80;
constexpr double kAcousticLampIndicatorWidth = 86;
constexpr double kLampIndicatorHeight = 16;
// A lamp sits this far from the knob's centre, at the angle of its position.
constexpr double kLampRadius = 46;
// The knob image's pointer at rotation 0 points down and to the left (225 degrees clockwise
// from straight up); positions turn clockwise from there.
constexpr double kPointerAtZeroDegrees = 225;
// The knob nib's image container: its top inside the knob view, and the knob view's width.
constexpr double kKnobImageTop = 14;
constexpr double kKnobViewWidth = 120;
constexpr double kKnobContainerHeight = 80;
constexpr double kLauncherWidth = 56;
constexpr double kLauncherHeight = 18;
// The knob launcher keeps this much room from a lamp beside it.
constexpr double kLauncherLampGap = 4;
constexpr double kSwitchHeight = 20;

// A button without a size of its own, pinned over the whole indicator.
class IndicatorButton : public kit::Button {
public:
    using Button::Button;
    std::optional<kit::Size> intrinsicContentSize() const override { return std::nullopt; }
};

using editornibs::place;

// An empty view placed in the scene, for an outlet.
std::shared_ptr<kit::View> container(const std::shared_ptr<kit::View>& root, double left, double top, double width,
                                     double height) {
    auto view = kit::make<kit::View>(kit::FromInterfaceFile{});
    place(view, root, left, top, width, height);
    return view;
}

enum class Lamp { none, right, left };

// Pins `view` into `indicator` between its left and right edges (insets from each), at its full
// height; a zero width keeps the view as wide as the insets leave.
void pinAcross(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& indicator, double left,
               double right, double width = 0) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    indicator->addSubview(view);
    std::vector<std::shared_ptr<kit::LayoutConstraint>> constraints{
        kit::LayoutConstraint::make(view, kit::LayoutAttribute::centerY, indicator, kit::LayoutAttribute::centerY)};
    if (width > 0) {
        constraints.push_back(kit::LayoutConstraint::make(view, kit::LayoutAttribute::width, width));
        constraints.push_back(kit::LayoutConstraint::make(view, kit::LayoutAttribute::height, width));
        constraints.push_back(
            left >= 0 ? kit::LayoutConstraint::make(view, kit::LayoutAttribute::left, indicator, kit::LayoutAttribute::left, 1, left)
                      : kit::LayoutConstraint::make(view, kit::LayoutAttribute::right, indicator, kit::LayoutAttribute::right, 1, -right));
    } else {
        constraints.push_back(kit::LayoutConstraint::make(view, kit::LayoutAttribute::left, indicator, kit::LayoutAttribute::left, 1, left));
        constraints.push_back(kit::LayoutConstraint::make(view, kit::LayoutAttribute::right, indicator, kit::LayoutAttribute::right, 1, -right));
        constraints.push_back(kit::LayoutConstraint::make(view, kit::LayoutAttribute::height, indicator, kit::LayoutAttribute::height));
    }
    indicator->addConstraints(constraints);
}

// An indicator: its caption, the lamp on the caption's right or left (or none), and a borderless
// button over everything that reports the press to the indicator. Every part is pinned to the
// indicator's edges, so the caption takes whatever width the selector's container gives it.
std::shared_ptr<PositionIndicatorButton> makeIndicator(Lamp lamp, double width, double height, double fontSize) {
    auto indicator = kit::make<PositionIndicatorButton>(kit::FromInterfaceFile{});
    indicator->setFrame({0, 0, width, height});
    auto title = kit::TextField::labelWithString("");
    title->setFont(kit::Font::system(fontSize));
    title->setAlignment(kit::TextAlignment::left);
    constexpr double kLampGap = 2;
    switch (lamp) {
        case Lamp::none: pinAcross(title, indicator, 0, 0); break;
        case Lamp::right: pinAcross(title, indicator, 0, kLampMargin + kLampSide + kLampGap); break;
        case Lamp::left: pinAcross(title, indicator, kLampMargin + kLampSide + kLampGap, 0); break;
    }
    indicator->indicatorTitle = title;
    if (lamp != Lamp::none) {
        auto image = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
        image->setImageScaling(kit::ImageScaling::axesIndependently);
        if (lamp == Lamp::right)
            pinAcross(image, indicator, -1, kLampMargin, kLampSide);
        else
            pinAcross(image, indicator, kLampMargin, -1, kLampSide);
        indicator->indicatorImage = image;
    }
    auto button = kit::make<IndicatorButton>("", kit::ButtonType::momentaryPushIn);
    button->setBordered(false);
    button->setTarget(indicator);
    button->setAction("buttonPressed:");
    pinAcross(button, indicator, 0, 0);
    return indicator;
}

// The centre of the lamp that marks the knob angle `degrees` around the knob image centred at
// (centreX, centreY), from the scene's top left.
std::pair<double, double> lampCentre(double centreX, double centreY, double degrees) {
    const double radians = (kPointerAtZeroDegrees + degrees) * std::numbers::pi / 180;
    return {centreX + kLampRadius * std::sin(radians), centreY - kLampRadius * std::cos(radians)};
}

// The container of the indicator whose lamp marks the knob angle `degrees`, around the knob
// image centred at (centreX, centreY) from the scene's top left.
std::shared_ptr<kit::View> lampContainer(const std::shared_ptr<kit::View>& root, double centreX, double centreY,
                                         double degrees, bool textLeft, double width) {
    const auto [lampX, lampY] = lampCentre(centreX, centreY, degrees);
    const double lampOffset = textLeft ? width - kLampMargin - kLampSide / 2 : kLampMargin + kLampSide / 2;
    return container(root, std::round(lampX - lampOffset), std::round(lampY - kLampIndicatorHeight / 2), width,
                     kLampIndicatorHeight);
}

// The caption over the knob, the knob's container around the knob image centred at (centreX,
// centreY), one indicator container per knob angle (the first `textLeftCount` with their text on
// the left) and the knob launcher's container just under the image.
void placeKnob(AmpAssetSelectorViewController& controller, const std::shared_ptr<kit::View>& root, double centreX,
               double centreY, const std::vector<double>& degrees, size_t textLeftCount, double indicatorWidth) {
    const double knobSize = 56;
    auto label = kit::TextField::labelWithString("AMP TYPE");
    label->setFont(kit::Font::boldSystem(11));
    label->setAlignment(kit::TextAlignment::center);
    place(label, root, centreX - kKnobViewWidth / 2, 2, kKnobViewWidth, 16);
    controller.ampLabel = label;
    controller.typeSelectorKnobContainerView = container(root, centreX - kKnobViewWidth / 2,
                                                         centreY - knobSize / 2 - kKnobImageTop, kKnobViewWidth,
                                                         kKnobContainerHeight);
    std::weak_ptr<kit::View>* outlets[] = {&controller.cleanContainerView,   &controller.crunchContainerView,
                                           &controller.leadContainerView,    &controller.hiGainContainerView,
                                           &controller.specialContainerView, &controller.bassContainerView,
                                           &controller.acousticContainerView, &controller.flatContainerView};
    for (size_t i = 0; i < 8; ++i)
        *outlets[i] = i < degrees.size() ? lampContainer(root, centreX, centreY, degrees[i], i < textLeftCount,
                                                         indicatorWidth)
                                         : container(root, 0, 0, 0, 0);
    // The launcher sits under the knob, moved sideways as far as needed to stay clear of the
    // lamps beside it (the lowest ones reach down to its height).
    const double launcherTop = centreY + knobSize / 2 + 2;
    double launcherLeft = centreX - kLauncherWidth / 2;
    for (const double angle : degrees) {
        const auto [lampX, lampY] = lampCentre(centreX, centreY, angle);
        if (lampY + kLampSide / 2 <= launcherTop || lampY - kLampSide / 2 >= launcherTop + kLauncherHeight) continue;
        if (lampX < centreX)
            launcherLeft = std::max(launcherLeft, lampX + kLampSide / 2 + kLauncherLampGap);
        else
            launcherLeft = std::min(launcherLeft, lampX - kLampSide / 2 - kLauncherLampGap - kLauncherWidth);
    }
    controller.midiAssignViewLauncherContainerKnob =
        container(root, std::round(launcherLeft), launcherTop, kLauncherWidth, kLauncherHeight);
}

// The switch's container at (left, top), a caption container under each of its three thumb
// places (the thumb's leading constants), and the switch launcher's container at (launcherLeft,
// launcherTop).
void placeSwitch(AmpAssetSelectorViewController& controller, const std::shared_ptr<kit::View>& root, double left,
                 double top, double width, const double (&thumbPositions)[3], double captionWidth, double launcherLeft,
                 double launcherTop) {
    constexpr double kThumbHalfWidth = 14;
    controller.switchContainerView = container(root, left, top, width, kSwitchHeight);
    std::weak_ptr<kit::View>* captions[] = {&controller.modernSwitchLabelContainerView,
                                            &controller.boutiqueSwitchLabelContainerView,
                                            &controller.classicSwitchLabelContainerView};
    for (size_t i = 0; i < 3; ++i)
        *captions[i] = container(root, left + thumbPositions[i] + kThumbHalfWidth - captionWidth / 2,
                                 top + kSwitchHeight + 4, captionWidth, 14);
    controller.midiAssignViewLauncherContainerSwitch =
        container(root, launcherLeft, launcherTop, kLauncherWidth, kLauncherHeight);
}

// The standard selector, in the page's 249 x 152 box: the type knob in the middle with five
// indicators on its left (clean at the bottom to special at the top) and three on its right
// (bass to flat), the bank switch under it with its three captions, the knob launcher under the
// knob and the switch launcher in the top right corner.
void buildStandardView(AmpAssetSelectorViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 249, 152});
    placeKnob(controller, root, 124, 62, {0, 24, 45, 70, 97, 198, 225, 249}, 5, kLampIndicatorWidth);
    placeSwitch(controller, root, 28, 112, 192, {3, 82, 161}, 72, 191, 0);
    controller.setView(root);
}

// The acoustic selector, in the page's 192 x 152 box: the tone knob with its five indicators on
// its left, the stereo imager switch under it with its three captions, the knob launcher under the
// knob and the switch launcher in the top left corner. The bass, acoustic and flat containers
// stay empty.
void buildAcousticHorizontalView(AmpAssetSelectorViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 192, 152});
    // The acoustic captions are longer ("CONDENSER", "NYLON STR" in bold): wider indicators. The
    // top lamp's caption (FLAT) sits on its right, clear of the caption under it.
    placeKnob(controller, root, 126, 64, {6, 33, 53, 80, 101}, 4, kAcousticLampIndicatorWidth);
    placeSwitch(controller, root, 17, 114, 158, {4, 65, 126}, 50, 0, 0);
    controller.setView(root);
}

void registerIndicator(kit::UiRegistry& registry, std::string name, Lamp lamp, double width, double height) {
    registry.registerNib(std::move(name), [=](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeIndicator(lamp, width, height, 10)};
    });
}

void registerSelector(kit::UiRegistry& registry, std::string scene,
                      void (*build)(AmpAssetSelectorViewController&)) {
    registry.registerScene("Editor", std::move(scene), [build](kit::FromInterfaceFile tag) {
        auto controller = kit::make<AmpAssetSelectorViewController>(tag);
        controller->viewBuilder = build;
        return std::static_pointer_cast<kit::Object>(controller);
    });
}

}  // namespace

void registerAmpAssetSelectorScenes(kit::UiRegistry& registry) {
    registerIndicator(registry, "PositionIndicatorButtonTextLeft", Lamp::right, kLampIndicatorWidth,
                      kLampIndicatorHeight);
    registerIndicator(registry, "PositionIndicatorButtonTextRight", Lamp::left, kLampIndicatorWidth,
                      kLampIndicatorHeight);
    registerIndicator(registry, "PositionIndicatorButtonNoImage", Lamp::none, 56, 14);
    registerIndicator(registry, "PositionIndicatorButtonNoImageAcousticHorizontal", Lamp::none, 50, 14);
    registerSelector(registry, "AmpAssetSelectorViewController", buildStandardView);
    registerSelector(registry, "AmpAssetSelectorViewControllerAcousticHorizontal", buildAcousticHorizontalView);
}
