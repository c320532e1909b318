#include "MidiLearnScenes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AutoLayoutUtils.h"
#include "Button.h"
#include "LayoutConstraint.h"
#include "MidiAssignView.h"
#include "MidiAssignViewLauncher.h"
#include "MouseRedirectingViews.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace midilearn {
namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;

const kit::Color kLabelColor = kit::Color::rgb255(248, 227, 199);
const kit::Color kCaptionColor = kit::Color::rgb255(190, 170, 145);

// The launcher's button and label take their size from the launcher alone: with a text size of
// their own the layout would size the launcher after its text wherever a host places it by frame.
class LauncherButton : public kit::Button {
public:
    using Button::Button;
    std::optional<kit::Size> intrinsicContentSize() const override { return std::nullopt; }
};

class LauncherLabel : public MouseRedirectingTextField {
public:
    using MouseRedirectingTextField::MouseRedirectingTextField;
    std::optional<kit::Size> intrinsicContentSize() const override { return std::nullopt; }
};

// A launcher of the given size and font: a plain button filling it, the label over it letting
// every click through to the button.
std::shared_ptr<MidiAssignViewLauncher> makeLauncher(kit::Size size, double fontSize) {
    auto launcher = kit::make<MidiAssignViewLauncher>(kit::FromInterfaceFile{});
    launcher->setFrame({0, 0, size.width, size.height});
    launcher->setWantsLayer(true);
    launcher->layer()->setBackgroundColor(kit::Color::rgb255(45, 34, 26));

    auto button = kit::make<LauncherButton>("", kit::ButtonType::momentaryPushIn);
    button->setFrame({0, 0, size.width, size.height});
    button->setTarget(launcher);
    button->setAction("launcherButtonPressed:");
    AutoLayoutUtils::addSubview(button, launcher);

    auto label = kit::make<LauncherLabel>("Assign");
    label->setFrame({0, 0, size.width, size.height});
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setFont(kit::Font::system(fontSize));
    label->setTextColor(kLabelColor);
    label->setAlignment(kit::TextAlignment::center);
    AutoLayoutUtils::addSubview(label, launcher);
    launcher->assignLabel = label;
    return launcher;
}

// Pins `view` into `container` at a distance from its left and top edges, with a fixed size.
void place(const std::shared_ptr<kit::View>& view, const std::shared_ptr<kit::View>& container,
           kit::Rect topLeftFrame) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    container->addConstraints({
        LayoutConstraint::make(view, LayoutAttribute::left, container, LayoutAttribute::left, 1,
                               topLeftFrame.origin.x),
        LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1,
                               topLeftFrame.origin.y),
        LayoutConstraint::make(view, LayoutAttribute::width, topLeftFrame.size.width),
        LayoutConstraint::make(view, LayoutAttribute::height, topLeftFrame.size.height),
    });
}

std::shared_ptr<kit::TextField> makeLabel(std::string text, kit::Font font, kit::Color color) {
    auto label = kit::TextField::labelWithString(std::move(text));
    label->setFont(font);
    label->setTextColor(color);
    label->setAlignment(kit::TextAlignment::left);
    return label;
}

std::shared_ptr<kit::Button> makeButton(const std::shared_ptr<MidiAssignView>& target,
                                        std::string action) {
    auto button = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
    button->setTarget(target);
    button->setAction(std::move(action));
    return button;
}

// The popover's content: the target's name at the top, the last received message and the
// current binding each on a line of its own under its caption (the prompt "Press Controller or
// send MIDI Message..." needs the popover's whole width), Assign and Unassign at the bottom, in
// the launcher's content size of 260 x 174. The titles and the received label's look are set by
// the view itself when it joins its popover.
std::shared_ptr<MidiAssignView> makeMidiAssignView() {
    constexpr double kWidth = 260;
    constexpr double kInset = 8;
    constexpr double kLine = kWidth - 2 * kInset;
    auto view = kit::make<MidiAssignView>(kit::FromInterfaceFile{});
    view->setFrame({0, 0, kWidth, 174});

    auto title = makeLabel("", kit::Font::boldSystem(14), kLabelColor);
    place(title, view, {kInset, 8, kLine, 20});
    view->targetParamName = title;

    place(makeLabel("Received", kit::Font::system(10), kCaptionColor), view, {kInset, 32, kLine, 14});
    auto received = makeLabel("", kit::Font::system(11), kLabelColor);
    place(received, view, {kInset, 46, kLine, 16});
    view->lastReceivedLabel = received;

    place(makeLabel("Assigned", kit::Font::system(10), kCaptionColor), view, {kInset, 68, kLine, 14});
    auto current = makeLabel("", kit::Font::system(11), kLabelColor);
    place(current, view, {kInset, 82, kLine, 16});
    view->currentAssignmentLabel = current;

    constexpr double kButtonWidth = (kLine - 12) / 2;
    auto assign = makeButton(view, "assignButtonPressed:");
    place(assign, view, {kInset, 122, kButtonWidth, 36});
    view->assignButton = assign;
    auto remove = makeButton(view, "removeButtonPressed:");
    place(remove, view, {kWidth - kInset - kButtonWidth, 122, kButtonWidth, 36});
    view->removeButton = remove;
    return view;
}

}  // namespace

void registerScenes(kit::UiRegistry& registry) {
    registry.registerNib("MidiAssignViewLauncher", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeLauncher({64, 20}, 11)};
    });
    registry.registerNib("MidiAssignViewLauncherDevicePresetSelector",
                         [](kit::FromInterfaceFile, kit::Object*) {
                             return std::vector<std::shared_ptr<kit::Object>>{
                                 makeLauncher({48, 16}, 10)};
                         });
    registry.registerNib("MidiAssignView", [](kit::FromInterfaceFile, kit::Object*) {
        return std::vector<std::shared_ptr<kit::Object>>{makeMidiAssignView()};
    });
}

}  // namespace midilearn
