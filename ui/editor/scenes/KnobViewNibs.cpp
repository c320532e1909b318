#include "KnobViewNibs.h"

#include <memory>
#include <string>
#include <vector>

#include "DraggableImageView.h"
#include "Image.h"
#include "KnobView.h"
#include "LayoutConstraint.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;

// The geometry of one knob nib. The name sits at the top, the image container under it; the
// value label and the MIDI-assign launcher are pinned to the knob's bottom edge, so whatever
// height the owner gives the knob (a grid's cell is 95 high for a 72-point image) they stay
// inside it: the value reads in the open bottom of the arc, and the launcher, shown only in
// assign mode, lies over the value label.
struct KnobLayout {
    double width;
    double imageSize;     // the image container's side until the owner sets it
    double imageInset;    // between the container and the knob image, room for the arc
    double labelFont;
    bool boldName;
    const char* image;
    // The amp type selector's knob shows no percentage under it.
    bool showsValue = true;
};

constexpr double kNameHeight = 14;
constexpr double kValueHeight = 14;
constexpr double kLauncherWidth = 64;
constexpr double kLauncherHeight = 16;

std::shared_ptr<kit::TextField> label(double fontSize, bool bold) {
    auto field = kit::TextField::labelWithString("");
    field->setFont(bold ? kit::Font::boldSystem(fontSize) : kit::Font::system(fontSize));
    field->setAlignment(kit::TextAlignment::center);
    return field;
}

void pin(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& container,
         std::vector<std::shared_ptr<LayoutConstraint>> constraints) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    container->addConstraints(constraints);
}

std::shared_ptr<KnobView> makeKnob(const KnobLayout& layout) {
    const double imageTop = kNameHeight;
    const double height = imageTop + layout.imageSize + kValueHeight;

    auto knob = kit::make<KnobView>(kit::FromInterfaceFile{});
    knob->setFrame({0, 0, layout.width, height});

    auto name = label(layout.labelFont, layout.boldName);
    pin(name, knob,
        {LayoutConstraint::make(name, LayoutAttribute::left, knob, LayoutAttribute::left),
         LayoutConstraint::make(name, LayoutAttribute::right, knob, LayoutAttribute::right),
         LayoutConstraint::make(name, LayoutAttribute::top, knob, LayoutAttribute::top),
         LayoutConstraint::make(name, LayoutAttribute::height, kNameHeight)});
    knob->paramName = name;

    auto container = kit::make<kit::View>(kit::FromInterfaceFile{});
    auto width = LayoutConstraint::make(container, LayoutAttribute::width, layout.imageSize);
    auto side = LayoutConstraint::make(container, LayoutAttribute::height, layout.imageSize);
    pin(container, knob,
        {LayoutConstraint::make(container, LayoutAttribute::centerX, knob, LayoutAttribute::centerX),
         LayoutConstraint::make(container, LayoutAttribute::top, knob, LayoutAttribute::top, 1,
                                imageTop),
         width, side});
    knob->knobImageViewContainer = container;
    knob->imageContainerViewWidthConstraint = width;
    knob->imageContainerViewHeightConstraint = side;

    auto image = kit::make<DraggableImageView>(kit::FromInterfaceFile{});
    image->setImage(kit::Image::named(layout.image));
    const double inset = layout.imageInset;
    pin(image, container,
        {LayoutConstraint::make(image, LayoutAttribute::left, container, LayoutAttribute::left, 1, inset),
         LayoutConstraint::make(image, LayoutAttribute::top, container, LayoutAttribute::top, 1, inset),
         LayoutConstraint::make(image, LayoutAttribute::right, container, LayoutAttribute::right, 1, -inset),
         LayoutConstraint::make(image, LayoutAttribute::bottom, container, LayoutAttribute::bottom, 1,
                                -inset)});
    knob->knobImageView = image;

    auto value = label(layout.labelFont, false);
    pin(value, knob,
        {LayoutConstraint::make(value, LayoutAttribute::left, knob, LayoutAttribute::left),
         LayoutConstraint::make(value, LayoutAttribute::right, knob, LayoutAttribute::right),
         LayoutConstraint::make(value, LayoutAttribute::bottom, knob, LayoutAttribute::bottom),
         LayoutConstraint::make(value, LayoutAttribute::height, kValueHeight)});
    value->setHidden(!layout.showsValue);
    knob->paramValueLabel = value;

    auto launcher = kit::make<kit::View>(kit::FromInterfaceFile{});
    pin(launcher, knob,
        {LayoutConstraint::make(launcher, LayoutAttribute::centerX, knob, LayoutAttribute::centerX),
         LayoutConstraint::make(launcher, LayoutAttribute::bottom, knob, LayoutAttribute::bottom),
         LayoutConstraint::make(launcher, LayoutAttribute::width, kLauncherWidth),
         LayoutConstraint::make(launcher, LayoutAttribute::height, kLauncherHeight)});
    knob->midiAssignViewLauncherContainer = launcher;
    return knob;
}

void registerKnob(kit::UiRegistry& registry, std::string name, KnobLayout layout) {
    registry.registerNib(std::move(name), [layout](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeKnob(layout)};
    });
}

}  // namespace

void registerKnobNibs(kit::UiRegistry& registry) {
    registerKnob(registry, "KnobView", {100, 80, 10, 11, false, "GenericKnob"});
    registerKnob(registry, "KnobViewAcoustic", {100, 80, 10, 11, true, "GenericKnob"});
    registerKnob(registry, "KnobViewAmpTypeSelector", {140, 120, 2, 12, false, "AmpKnob", false});
    registerKnob(registry, "KnobViewAmpTypeSelectorAcoustic", {140, 120, 2, 12, true, "AmpKnob", false});
}
