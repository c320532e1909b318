/*
 * Builds the slide switches in code and hands them to the registry as nib factories, together with
 * one storyboard scene. Each factory call runs makeSwitch and returns a fresh view in a
 * one-element list, so two loads of a nib share no views or constraints. makeSwitch places the
 * track, then the thumb over it, then the labels where a colour is given, and connects each to the
 * SwitchView's outlets as it goes. The scene's factory only stores a builder on its controller;
 * buildHighpassFilterView makes the views when that builder is run.
 */
#include "SwitchViewNibs.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DraggableImageView.h"
#include "Image.h"
#include "LayoutConstraint.h"
#include "MouseRedirectingViews.h"
#include "NibPlacement.h"
#include "SwitchView.h"
#include "SwitchViewController.h"
#include "UiRegistry.h"

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;

// Top-down geometry: the track across the top, the thumb on it at the leading constant of its
// position (1 or 30 by default), the labels under the two ends.
constexpr double kWidth = 60;
constexpr double kTrackHeight = 20;
constexpr double kThumbWidth = 28;
constexpr double kLabelTop = 22;
constexpr double kLabelHeight = 14;

using editornibs::place;

std::shared_ptr<MouseRedirectingTextField> label(std::string text, kit::Color color) {
    auto field = kit::make<MouseRedirectingTextField>(std::move(text));
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setFont(kit::Font::system(10));
    field->setTextColor(color);
    field->setAlignment(kit::TextAlignment::center);
    return field;
}

// A switch of the given track width; the off and on labels only where `labelColor` is given.
std::shared_ptr<SwitchView> makeSwitch(std::optional<kit::Color> labelColor, double width = kWidth) {
    auto view = kit::make<SwitchView>(kit::FromInterfaceFile{});
    // The height depends on the labels: 22 + 14 = 36 with them, 20 for the bare track.
    view->setFrame({0, 0, width, labelColor ? kLabelTop + kLabelHeight : kTrackHeight});

    auto track = kit::make<DraggableImageView>(kit::FromInterfaceFile{});
    track->setImage(kit::Image::named("SwitchTrack"));
    // One picture serves tracks of 60, 192 and 158 points, so it has to stretch in width without
    // growing in height.
    track->setImageScaling(kit::ImageScaling::axesIndependently);
    place(track, view, 0, 0, width, kTrackHeight);
    view->track = track;

    auto thumb = kit::make<DraggableImageView>(kit::FromInterfaceFile{});
    thumb->setImage(kit::Image::named("SwitchThumb"));
    thumb->setImageScaling(kit::ImageScaling::axesIndependently);
    // The thumb's place along the track lives in this one constraint. It starts at the first entry
    // of positionData, which must not be empty here, since front() needs an element.
    auto leading = LayoutConstraint::make(thumb, LayoutAttribute::left, view, LayoutAttribute::left, 1,
                                          view->positionData.front().thumbPosition);
    // The left distance of 0 is not used, because a leading constraint is given. The same object
    // goes to the outlet below, so changing its constant moves the thumb.
    place(thumb, view, 0, 0, kThumbWidth, kTrackHeight, leading);
    view->thumb = thumb;
    view->thumbLeadingConstraint = leading;

    if (!labelColor) return view;
    auto off = label("OFF", *labelColor);
    place(off, view, 1, kLabelTop, kThumbWidth, kLabelHeight);
    view->offLabel = off;
    auto on = label("ON", *labelColor);
    // For a width of 60 this gives 60 - 28 - 2 = 30, so the label lies under the thumb's default
    // on position and ends 2 short of the edge.
    place(on, view, width - kThumbWidth - 2, kLabelTop, kThumbWidth, kLabelHeight);
    // A new switch stands at its first position, so only the off label shows.
    on->setHidden(true);
    view->onLabel = on;
    return view;
}

// The high-pass filter switch's scene: the switch's container with the launcher's container
// under it.
void buildHighpassFilterView(SwitchViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 80, 60});
    auto switchContainer = kit::make<kit::View>(kit::FromInterfaceFile{});
    // The container ends at 2 + 36 = 38, just above the launcher's container at 40. Both are
    // centred on x = 40: 10 + 60 / 2 and 8 + 64 / 2.
    place(switchContainer, root, 10, 2, kWidth, kLabelTop + kLabelHeight);
    auto launcherContainer = kit::make<kit::View>(kit::FromInterfaceFile{});
    place(launcherContainer, root, 8, 40, 64, 16);
    controller.setView(root);
    controller.switchContainerView = switchContainer;
    controller.midiAssignViewLauncherContainer = launcherContainer;
}

}  // namespace

void registerSwitchNibs(kit::UiRegistry& registry) {
    registry.registerNib("SwitchViewHorizontal", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeSwitch(kit::Color::rgb255(122, 97, 66))};
    });
    registry.registerNib("SwitchViewHorizontalAcoustic", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeSwitch(kit::Color::rgb255(245, 188, 134))};
    });
    // The amp type selector's three-position switches, without labels: the selector labels the
    // positions with its own indicators.
    registry.registerNib("SwitchViewAmpAssetSelector", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeSwitch(std::nullopt, 192)};
    });
    registry.registerNib("SwitchViewAmpAssetSelectorAcousticHorizontal", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeSwitch(std::nullopt, 158)};
    });
    registry.registerScene("Editor", "HighpassFilterEnableViewController", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<SwitchViewController>(tag);
        controller->viewBuilder = buildHighpassFilterView;
        return std::static_pointer_cast<kit::Object>(controller);
    });
}
