/*
 * Builds the view trees of the toolbar, its preset slot strip and the System panel in code, and
 * registers them as named scenes. Each scene's factory makes a controller and gives it a
 * viewBuilder; when that runs, it creates the controls, pins them with layout constraints, hands
 * the root to setView and then stores the controls in the controller's fields. Controls report
 * back through action names sent to the controller, which is passed to them as a weak target.
 * Positions are fixed points, measured from the root's edges or from a neighbouring control.
 */
#include "ToolbarScenes.h"

#include <memory>
#include <string>

#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "Button.h"
#include "Image.h"
#include "ImageView.h"
#include "QorPresetSelectorViewController.h"
#include "QorSystemViewController.h"
#include "QorToolBarViewController.h"
#include "TextField.h"
#include "SystemWindowController.h"
#include "UiRegistry.h"
#include "UpdatePanelView.h"
#include "Window.h"

namespace {

using kit::LayoutAttribute;

// The strip's layout, top-down from its edges (the main container gives it 64 points of height).
constexpr double kSelectorLeft = 12;
constexpr double kSlotWidth = 40;
constexpr double kSlotGap = 4;
// Five slots and the four gaps between them: 5 * 40 + 4 * 4 = 216 points. The 5 is written out
// here, so a change of slotCount has to be matched by hand or the strip and its contents no longer
// agree in width.
constexpr double kSelectorWidth = 5 * kSlotWidth + 4 * kSlotGap;
constexpr double kSelectorHeight = 60;
constexpr double kLauncherHeight = 18;
// The rows of a slot stack with 2 points between them: launcher 0 to 18, button 20 to 44, label 46
// to 60, which is exactly kSelectorHeight.
constexpr double kSlotButtonTop = 20;
constexpr double kSlotButtonHeight = 24;
constexpr double kSlotLabelTop = 46;
constexpr double kSlotLabelHeight = 14;
constexpr double kRowTop = 18;
constexpr double kRowHeight = 28;
constexpr double kNameWidth = 300;
constexpr double kLoadSaveWidth = 96;
constexpr double kIconSize = 24;

// Indexed by slot, counted from 0. The wording differs between slots, so the names cannot be put
// together from the number. A larger slotCount would still compile and leave null actions at the
// end; a smaller one would not compile.
const char* const kSlotActions[QorPresetSelectorViewController::slotCount] = {
    "preset1ButtonPressed:", "preset2ButtonPressed:", "preset3ButtonTouched:", "preset4ButtonTouched:",
    "preset5ButtonPressed:"};

// Fixes a child by its left and top distance from the root and by its size, so it keeps its place
// when the root grows. The child is adopted before the pins that tie it to the root.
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

// Lays controls out leftwards. The gap is given as a positive number and negated here, so the
// child's right edge ends up that far to the left of the chosen edge: the right edge of the root
// for the outermost control, the left edge of the neighbour for the others.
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
    // The title is given a second time as an attributed string because that is what carries the
    // font, colour and alignment.
    button->setAttributedTitle(kit::AttributedString(title, kit::Font::system(13), color, kit::TextAlignment::center));
    button->setTarget(target);
    button->setAction(action);
    return button;
}

// Builds the strip of numbered slots. One index drives the position, the action name and the three
// controller arrays, so entry n of each array belongs to the same slot. textColorOff is read here
// and must be set before the builder runs.
void buildPresetSelectorView(QorPresetSelectorViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kSelectorWidth, kSelectorHeight});
    const auto target = controller.weakSelf<kit::Responder>();
    for (int slot = 0; slot < QorPresetSelectorViewController::slotCount; ++slot) {
        // Slots repeat every 44 points: slot 0 starts at 0, and slot 4 at 176, ending at 216, the
        // full strip width.
        const double left = slot * (kSlotWidth + kSlotGap);
        // An empty view that only reserves the space above the slot's button; the controller
        // receives it below.
        auto container = kit::make<kit::View>();
        place(root, container, left, 0, kSlotWidth, kLauncherHeight);
        auto button = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
        button->setTarget(target);
        button->setAction(kSlotActions[slot]);
        place(root, button, left, kSlotButtonTop, kSlotWidth, kSlotButtonHeight);
        // Slots count from 0 in the code and from 1 on screen.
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

// Builds the toolbar in its standard or acoustic look. The flag changes the title colour and the
// MIDI picture; layout and actions are the same for both. Controls are placed from both ends
// towards the middle, so extra width opens up between the Load/Save button and the connection
// icons.
void buildToolbarView(QorToolBarViewController& controller, bool acoustic) {
    const kit::Color titleColor = acoustic ? kit::Color::rgb255(245, 188, 134) : kit::Color::rgb255(248, 227, 199);
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 1000, 64});
    const auto target = controller.weakSelf<kit::Responder>();

    // Stays empty here. It is sized for the preset strip, and its 60 points of height leave 2
    // above and below in the 64-point toolbar.
    auto selector = kit::make<kit::View>();
    place(root, selector, kSelectorLeft, 2, kSelectorWidth, kSelectorHeight);
    auto name = kit::make<kit::TextField>("");
    name->setFont(kit::Font::boldSystem(16));
    name->setBezeled(false);
    name->setDrawsBackground(false);
    // From here the left group hangs on its neighbours: the selector ends at 12 + 216 = 228, the
    // name runs from 244 to 544 and Load/Save from 552 to 648.
    placeAfter(root, name, selector, 16, kRowTop, kNameWidth, kRowHeight);
    auto loadSave = textButton("Load/Save", "loadSaveButtonClicked:", target, titleColor);
    placeAfter(root, loadSave, name, 8, kRowTop, kLoadSaveWidth, kRowHeight);

    auto system = textButton("System", "systemButtonClicked:", target, titleColor);
    // The right group is built from the outside in, because each control is pinned to the one made
    // before it. At a width of 1000, System spans 916 to 988, MIDI 852 to 908 and Bluetooth 764 to
    // 844.
    placeFromRight(root, system, root, LayoutAttribute::right, 12, kRowTop, 72, kRowHeight);
    // The MIDI assign button is its picture: a socket, lit while assign mode is on.
    auto midi = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
    midi->setBordered(false);
    midi->setImage(kit::Image::named(acoustic ? "ButtonMIDIOffAcoustic" : "ButtonMIDIOff"));
    midi->setTarget(target);
    midi->setAction("midiButtonClicked:");
    placeFromRight(root, midi, system, LayoutAttribute::left, 8, kRowTop, 56, kRowHeight);
    auto bluetooth = textButton("BLE MIDI", "blueToothButtonPressed:", target, titleColor);
    placeFromRight(root, bluetooth, midi, LayoutAttribute::left, 8, kRowTop, 80, kRowHeight);
    auto usbIcon = kit::make<kit::ImageView>();
    // The extra 2 points centre the 24-point icon in the 28-point row. No image is set on either
    // icon here.
    placeFromRight(root, usbIcon, bluetooth, LayoutAttribute::left, 12, kRowTop + 2, kIconSize, kIconSize);
    auto bleIcon = kit::make<kit::ImageView>();
    placeFromRight(root, bleIcon, usbIcon, LayoutAttribute::left, 6, kRowTop + 2, kIconSize, kIconSize);

    // The connection text runs under the name field, from its left edge to the connection icons:
    // the row itself leaves it too little room for a device's name.
    auto state = kit::TextField::labelWithString("");
    state->setFont(kit::Font::system(10));
    AutoLayoutUtils::adopt(root, state);
    AutoLayoutUtils::pin(root, state, LayoutAttribute::left, name, LayoutAttribute::left, 2);
    // With both sides pinned the label gets no fixed width and stretches with the toolbar; at 1000
    // points it runs from 246 to 690.
    AutoLayoutUtils::pin(root, state, LayoutAttribute::right, bleIcon, LayoutAttribute::left, -8);
    AutoLayoutUtils::pin(root, state, LayoutAttribute::top, root, LayoutAttribute::top, kRowTop + kRowHeight + 1);
    // Top and bottom are both measured from the root's top, 47 and 61, which gives the label 14
    // points of height and keeps it inside the 64-point toolbar.
    AutoLayoutUtils::pin(root, state, LayoutAttribute::bottom, root, LayoutAttribute::top, kRowTop + kRowHeight + 15);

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

// The System panel, 763 x 154, top-down from its edges: the picture with the versions and the
// update button, the wireless column (the channel drop-down 79 below the top, under Auto), the
// equaliser and cabinet or gain column, the three switches, the output knobs at the right, and
// the two update panels over everything.
constexpr double kSystemWidth = 763;
constexpr double kSystemHeight = 154;
const kit::Color kSystemPanelBackground = kit::Color::rgb255(248, 227, 199);

std::shared_ptr<kit::TextField> caption(const std::string& text, double size = 11) {
    auto label = kit::TextField::labelWithString(text);
    label->setFont(kit::Font::system(size));
    return label;
}

// An update panel over the whole System panel, hidden until an update shows it; its message is
// the panel controller's to set.
std::shared_ptr<UpdatePanelView> updatePanel(const std::shared_ptr<kit::View>& root) {
    auto panel = kit::make<UpdatePanelView>(kSystemWidth, kSystemPanelBackground, kit::Color::black());
    // The child comes first in this call, the reverse of adopt(root, child).
    AutoLayoutUtils::addSubview(panel, root);
    panel->setHidden(true);
    return panel;
}

// Builds the System panel column by column, with each column's left edge in a local constant. The
// controls are kept in locals until the end, where setView and the field assignments hand them to
// the controller.
void buildSystemView(QorSystemViewController& controller) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kSystemWidth, kSystemHeight});
    const auto target = controller.weakSelf<kit::Responder>();
    // Captures by reference, which is fine only because the lambda is used within this function.
    const auto button = [&](const std::string& title, kit::ButtonType type, const char* action) {
        auto made = kit::make<kit::Button>(title, type);
        made->setTarget(target);
        made->setAction(action);
        return made;
    };

    auto hero = kit::make<kit::ImageView>();
    place(root, hero, 8, 8, 120, 74);
    auto version = caption("No Device");
    place(root, version, 8, 88, 150, 16);
    auto transmitter = caption("");
    place(root, transmitter, 8, 106, 150, 16);
    auto update = button("Update", kit::ButtonType::momentaryPushIn, "updateButtonClicked:");
    place(root, update, 8, 126, 100, 22);

    constexpr double wireless = 165;
    auto mode = caption("Guitar Wireless");
    place(root, mode, wireless, 8, 117, 16);
    auto manual = button("Manual", kit::ButtonType::radio, "wirelessModeManualButtonClicked:");
    place(root, manual, wireless, 26, 80, 18);
    auto automatic = button("Auto", kit::ButtonType::radio, "wirelessModeAutomaticButtonClicked:");
    place(root, automatic, wireless, 45, 80, 18);
    auto channel = caption("Channel");
    // The caption ends at 79 and the battery caption starts at 104, which leaves 25 points for the
    // channel drop-down.
    place(root, channel, wireless, 63, 117, 16);
    auto battery = caption("Battery");
    place(root, battery, wireless, 104, 60, 16);
    auto outline = kit::make<kit::ImageView>();
    outline->setImage(kit::Image::named("BatteryOutline"));
    place(root, outline, wireless, 122, 48, 22);
    for (int bar = 0; bar < 4; ++bar) {
        auto segment = kit::make<kit::ImageView>();
        segment->setImage(kit::Image::named("BatteryBar"));
        // Bars step by 10 points and are 8 wide, so they start at 169, 179, 189 and 199 inside an
        // outline that spans 165 to 213. Index 0 is the leftmost bar.
        place(root, segment, wireless + 4 + bar * 10, 126, 8, 14);
        controller.batterySegments[bar] = segment;
    }

    constexpr double settings = 300;
    auto eq = caption("Audio Streaming EQ");
    place(root, eq, settings, 8, 130, 16);
    auto cabinet = caption("Cabinet Tuning");
    place(root, cabinet, settings, 48, 130, 16);
    auto gain = caption("Guitar Input Gain");
    place(root, gain, settings, 63, 130, 16);

    constexpr double switches = 440;
    auto recordDry = button("Record Dry", kit::ButtonType::switchButton, "guitarDIModeButtonClicked:");
    place(root, recordDry, switches, 8, 130, 20);
    auto eco = button("Eco Recharge", kit::ButtonType::switchButton, "ecoRechargeButtonPressed:");
    // The attributed title sets the text in black and to the left; Front Light below gets the same
    // treatment.
    eco->setAttributedTitle(kit::AttributedString("Eco Recharge", kit::Font::system(13), kit::Color::black(),
                                                  kit::TextAlignment::left));
    place(root, eco, switches, 32, 130, 20);
    auto frontLight = button("Front Light", kit::ButtonType::switchButton, "frontLEDButtonPressed:");
    frontLight->setAttributedTitle(kit::AttributedString("Front Light", kit::Font::system(13), kit::Color::black(),
                                                         kit::TextAlignment::left));
    // Not laid out with place(), since that would pin the top. This switch hangs from the bottom
    // edge instead, by a constraint the controller can reach.
    AutoLayoutUtils::adopt(root, frontLight);
    AutoLayoutUtils::pin(root, frontLight, LayoutAttribute::left, root, LayoutAttribute::left, switches);
    AutoLayoutUtils::setSize(root, frontLight, 130, 20);
    // Reads as root bottom = switch bottom + 10, so a larger constant moves the switch up. In the
    // 154-point panel its bottom lies at 144 and its top at 124.
    auto frontLightBottom =
        kit::LayoutConstraint::make(root, LayoutAttribute::bottom, frontLight, LayoutAttribute::bottom, 1, 10);
    root->addConstraint(frontLightBottom);

    auto outputs = kit::make<kit::View>();
    place(root, outputs, 590, 8, 165, 140);

    // Both panels are added after all the controls they have to cover.
    auto waiting = updatePanel(root);
    auto instructions = updatePanel(root);

    controller.setView(root);
    controller.guitarDIModeButton = recordDry;
    controller.updateButton = update;
    controller.audioStreamingEQLabel = eq;
    controller.cabinetTuningLabel = cabinet;
    controller.inputGainLabel = gain;
    controller.firmwareVersionLabel = version;
    controller.W40TFirmwareVersionLabel = transmitter;
    controller.wirelessModeManualButton = manual;
    controller.wirelessModeAutoButton = automatic;
    controller.systemOutputsEditorContainerView = outputs;
    controller.frontLEDButtonBottomConstraint = frontLightBottom;
    controller.guitarModeLabel = mode;
    controller.guitarWirelessChannelLabel = channel;
    controller.batteryLabel = battery;
    controller.batteryImage = outline;
    controller.updateInstructionContainerView = instructions;
    controller.waitingForShutdownContainerView = waiting;
    controller.heroShot = hero;
    controller.ecoRechargeButton = eco;
    controller.frontLEDButton = frontLight;
}

// Registers one toolbar look under its own identifier. The flag is copied into both lambdas, as
// they run after this call has returned.
void registerToolbar(kit::UiRegistry& registry, const char* identifier, bool acoustic) {
    registry.registerScene("QorToolbar", identifier, [acoustic](kit::FromInterfaceFile tag) {
        auto controller = kit::make<QorToolBarViewController>(tag);
        // The builder receives the controller as an argument. Capturing the shared pointer instead
        // would make the controller own itself and never be freed.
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
    registry.registerScene("System", "SystemWindowController", [](kit::FromInterfaceFile tag) {
        auto panel = kit::make<QorSystemViewController>(tag);
        panel->viewBuilder = buildSystemView;
        // The window takes the same size as the root view in buildSystemView, so the fixed
        // positions there fit it.
        auto window = kit::make<kit::Window>(kit::Rect{0, 0, kSystemWidth, kSystemHeight});
        // The panel goes into the window before the window controller is made, so the scene
        // returns with its content controller in place.
        window->setContentViewController(panel);
        return std::static_pointer_cast<kit::Object>(kit::make<SystemWindowController>(window));
    });
    registry.setInitialScene("System", "SystemWindowController");
}

}  // namespace toolbar
