/*
 * Builds in code the view trees that the application support nibs stand for, and registers each
 * builder under its nib name. Loading a nib by name runs its builder, which creates the controls,
 * lays them out with constraints, wires buttons to their owner by action string and stores the
 * controls in the owner's or the overlay's outlets. Registration therefore has to come before the
 * first load. The trees hold the controls, while the outlets refer to them weakly.
 */
#include "AppSupportScenes.h"

#include <memory>
#include <string>
#include <vector>

#include "AboutWindowController.h"
#include "AcceptanceViewController.h"
#include "AutoLayoutUtils.h"
#include "BlastShield.h"
#include "Button.h"
#include "ImageView.h"
#include "LayoutConstraint.h"
#include "PreferenceWindowController.h"
#include "ProgressIndicator.h"
#include "TextField.h"
#include "UiRegistry.h"
#include "View.h"
#include "Window.h"
#include "WindowController.h"

namespace appsupport {
namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;
using ViewRef = std::shared_ptr<kit::View>;

// White text suits the black background that BlastShield::draw gives its layer. The text starts
// empty and is set later through an outlet.
std::shared_ptr<kit::TextField> messageLabel(double fontSize) {
    auto label = kit::TextField::labelWithString("");
    label->setFont(kit::Font::system(fontSize));
    label->setTextColor(kit::Color::white());
    label->setAlignment(kit::TextAlignment::center);
    return label;
}

// A part of the overlay filling it, hidden until a request shows it.
ViewRef overlayPart(const std::shared_ptr<BlastShield>& shield) {
    auto part = kit::make<kit::View>();
    part->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added before pinning, so that both views are in one tree when the constraints between them
    // are made.
    shield->addSubview(part);
    for (auto edge : {LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::right, LayoutAttribute::bottom})
        AutoLayoutUtils::pin(shield, part, edge, shield, edge);
    // The two parts lie over each other at full size, so showing one goes with hiding the other;
    // see showProgressivePart and showStaticPart.
    part->setHidden(true);
    return part;
}

// Needs no owner: the outlets belong to the overlay itself, which is returned as the one top-level
// object.
std::vector<std::shared_ptr<kit::Object>> buildBlastShield(kit::FromInterfaceFile file) {
    constexpr double barWidth = 320;
    auto shield = kit::make<BlastShield>(file);
    shield->setFrame({0, 0, 640, 400});
    // Without a layer BlastShield::draw has nothing to colour black.
    shield->setWantsLayer(true);
    shield->setHidden(true);

    // The progressive part: message above the bar, the countdown below it.
    auto progressive = overlayPart(shield);
    auto bar = kit::make<kit::ProgressIndicator>();
    bar->setStyle(kit::ProgressIndicatorStyle::bar);
    bar->setIndeterminate(false);
    bar->setMinValue(0);
    // The range is 0 to 100, so progress and countdown values written to the bar are percentages,
    // not fractions.
    bar->setMaxValue(100);
    auto progressLabel = messageLabel(15);
    auto countdown = messageLabel(12);
    // Hidden apart from the rest of its part, because showBlastShield uses the same bar without a
    // countdown.
    countdown->setHidden(true);
    AutoLayoutUtils::adopt(progressive, bar);
    AutoLayoutUtils::adopt(progressive, progressLabel);
    AutoLayoutUtils::adopt(progressive, countdown);
    AutoLayoutUtils::setSize(progressive, bar, barWidth, 12);
    AutoLayoutUtils::pin(progressive, bar, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(progressive, bar, LayoutAttribute::centerY, progressive, LayoutAttribute::centerY);
    AutoLayoutUtils::pin(progressive, progressLabel, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    // Constants grow downwards, so a negative one moves up. In the starting height of 400 the bar
    // spans 194 to 206, the message ends at 180 and the countdown starts at 220.
    AutoLayoutUtils::pin(progressive, progressLabel, LayoutAttribute::bottom, bar, LayoutAttribute::top, -14);
    AutoLayoutUtils::pin(progressive, countdown, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(progressive, countdown, LayoutAttribute::top, bar, LayoutAttribute::bottom, 14);

    // The static part: the spinner above its message.
    auto still = overlayPart(shield);
    auto spinner = kit::make<kit::ProgressIndicator>();
    spinner->setStyle(kit::ProgressIndicatorStyle::spinning);
    // A stopped spinner disappears by itself, so stopAnimation is enough to clear it from view.
    spinner->setDisplayedWhenStopped(false);
    auto staticLabel = messageLabel(15);
    AutoLayoutUtils::adopt(still, spinner);
    AutoLayoutUtils::adopt(still, staticLabel);
    AutoLayoutUtils::setSize(still, spinner, 32, 32);
    AutoLayoutUtils::pin(still, spinner, LayoutAttribute::centerX, still, LayoutAttribute::centerX);
    // Raised by 16 so that spinner and message sit around the middle together: at height 400 the
    // spinner spans 168 to 200 and the message starts at 216.
    AutoLayoutUtils::pin(still, spinner, LayoutAttribute::centerY, still, LayoutAttribute::centerY, -16);
    AutoLayoutUtils::pin(still, staticLabel, LayoutAttribute::centerX, still, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(still, staticLabel, LayoutAttribute::top, spinner, LayoutAttribute::bottom, 16);

    // The outlets are weak; the parts live on because the overlay's tree holds them.
    shield->progressiveBlastShieldContainerView = progressive;
    shield->progressIndicator = bar;
    shield->progressLabel = progressLabel;
    shield->countdownLabel = countdown;
    shield->staticBlastShieldContainerView = still;
    shield->staticProgressIndicator = spinner;
    shield->staticProgressLabel = staticLabel;
    return {shield};
}

// The target may be null, when the page is built without an owner. The action string is what
// AcceptanceViewController::performAction compares.
std::shared_ptr<kit::Button> pushButton(const std::string& title, const std::string& action,
                                        const std::shared_ptr<AcceptanceViewController>& target) {
    auto button = kit::make<kit::Button>(title, kit::ButtonType::momentaryPushIn);
    button->setTarget(target);
    button->setAction(action);
    return button;
}

std::vector<std::shared_ptr<kit::Object>> buildAcceptancePage(kit::FromInterfaceFile, kit::Object* owner) {
    auto view = kit::make<kit::View>(kit::Rect{0, 0, 720, 520});
    // The owner is the controller that called loadTopLevelObjects from its loadView. Without one
    // the page is still built, but its buttons have no target and no outlets are set.
    auto controller = owner ? owner->sharedSelf<AcceptanceViewController>() : nullptr;
    auto container = kit::make<kit::View>();
    AutoLayoutUtils::adopt(view, container);
    AutoLayoutUtils::pin(view, container, LayoutAttribute::left, view, LayoutAttribute::left, 20);
    AutoLayoutUtils::pin(view, container, LayoutAttribute::top, view, LayoutAttribute::top, 20);
    AutoLayoutUtils::pin(view, container, LayoutAttribute::right, view, LayoutAttribute::right, -20);
    // Leaves a strip of 64 at the bottom for the buttons. In the 720 by 520 view the container
    // spans 20 to 700 across and 20 to 456 down.
    AutoLayoutUtils::pin(view, container, LayoutAttribute::bottom, view, LayoutAttribute::bottom, -64);

    auto accept = pushButton("Accept", "acceptButtonPressed:", controller);
    auto decline = pushButton("Decline", "declineButtonPressed:", controller);
    for (const auto& button : {accept, decline}) {
        AutoLayoutUtils::adopt(view, button);
        AutoLayoutUtils::setSize(view, button, 96, 28);
        // With a height of 28 the buttons span 474 to 502, clear of the container above.
        AutoLayoutUtils::pin(view, button, LayoutAttribute::bottom, view, LayoutAttribute::bottom, -18);
    }
    // Return accepts and Escape declines, as a desktop dialog's default and cancel buttons.
    accept->setKeyEquivalent("\r");
    decline->setKeyEquivalent("\x1b");
    AutoLayoutUtils::pin(view, accept, LayoutAttribute::right, view, LayoutAttribute::right, -20);
    // Placed from the right edge inwards: Accept spans 604 to 700, and Decline ends 12 before it,
    // spanning 496 to 592.
    AutoLayoutUtils::pin(view, decline, LayoutAttribute::right, accept, LayoutAttribute::left, -12);

    if (controller) {
        // Handing over the view here is what keeps loadView from falling back to a plain one.
        controller->setView(view);
        controller->webContainerView = container;
        controller->acceptButton = accept;
        controller->declineButton = decline;
    }
    return {view};
}

// A view of the content with constraints from its top left corner (top-down constants).
void place(const ViewRef& content, const ViewRef& child, double left, double top, double width, double height) {
    // The child has to be in the content before it is pinned to it. The four constraints fix
    // position and size, so the child keeps both when the content grows.
    AutoLayoutUtils::adopt(content, child);
    AutoLayoutUtils::pin(content, child, LayoutAttribute::left, content, LayoutAttribute::left, left);
    AutoLayoutUtils::pin(content, child, LayoutAttribute::top, content, LayoutAttribute::top, top);
    AutoLayoutUtils::setSize(content, child, width, height);
}

std::shared_ptr<kit::Button> actionButton(const std::string& title, kit::ButtonType type, const std::string& action,
                                          kit::WindowController& owner) {
    auto button = kit::make<kit::Button>(title, type);
    // A weak target, so the button in the window does not keep its own controller alive.
    button->setTarget(owner.weakSelf<kit::Responder>());
    // The string comes back in the owner's performAction and must be spelled the same there.
    button->setAction(action);
    return button;
}

// A small window as the interface files keep it: resizable until its controller loads it.
std::shared_ptr<kit::Window> smallWindow(double width, double height) {
    // AboutWindowController::windowDidLoad takes the resizable bit away again.
    return kit::make<kit::Window>(kit::Rect{0, 0, width, height}, kit::WindowStyleMask::titled |
                                                                    kit::WindowStyleMask::closable |
                                                                    kit::WindowStyleMask::resizable);
}

std::shared_ptr<kit::Window> buildPreferenceWindow(kit::FromInterfaceFile, kit::WindowController& owner) {
    auto window = smallWindow(420, 150);
    // The placing helper takes shared pointers, so the content view is asked for its own.
    auto content = window->contentView()->sharedSelf<kit::View>();
    auto unsaved = actionButton("Warn before unsaved changes to a preset are lost", kit::ButtonType::switchButton,
                                "warningStateChanged:", owner);
    auto overwrite = actionButton("Warn before a preset on the vezurozer is overwritten", kit::ButtonType::switchButton,
                                  "deviceToneOverwriteWarningStateChanged:", owner);
    auto reset = actionButton("Reset", kit::ButtonType::momentaryPushIn, "resetButtonClicked:", owner);
    // The boxes run from 20 to 400 in a width of 420, and Reset ends at 400 too (304 + 96), which
    // keeps a margin of 20 on both sides.
    place(content, unsaved, 20, 20, 380, 22);
    place(content, overwrite, 20, 52, 380, 22);
    place(content, reset, 304, 102, 96, 28);
    // The registry hands over a general window controller. An owner of another class still gets
    // the window, but no outlets are set.
    if (auto* preferences = dynamic_cast<PreferenceWindowController*>(&owner)) {
        preferences->dirtyToneWarningButton = unsaved;
        preferences->deviceToneOverwriteWarningButton = overwrite;
    }
    return window;
}

std::shared_ptr<kit::Window> buildAboutWindow(kit::FromInterfaceFile, kit::WindowController& owner) {
    auto window = smallWindow(340, 300);
    auto content = window->contentView()->sharedSelf<kit::View>();
    auto icon = kit::make<kit::ImageView>();
    auto name = messageLabel(20);
    // Replaces the regular font that messageLabel has just set.
    name->setFont(kit::Font::boldSystem(20));
    auto version = messageLabel(13);
    auto notice = messageLabel(11);
    auto legal = actionButton("Legal Notices", kit::ButtonType::momentaryPushIn, "displayLegalInformation:", owner);
    // Centred by hand in the width of 340: 122 + 96 + 122 for the icon, and 110 + 120 + 110 for
    // the button. A new window width means new offsets.
    place(content, icon, 122, 20, 96, 96);
    place(content, name, 20, 128, 300, 28);
    place(content, version, 20, 160, 300, 20);
    place(content, notice, 20, 190, 300, 36);
    place(content, legal, 110, 246, 120, 28);
    // The outlets must be set before windowDidLoad, which fills the labels through them.
    if (auto* about = dynamic_cast<AboutWindowController*>(&owner)) {
        about->imageView = icon;
        about->appNameTextField = name;
        about->versionTextField = version;
        about->copyrightTextField = notice;
        about->legalButton = legal;
    }
    return window;
}

}  // namespace

void registerScenes(kit::UiRegistry& registry) {
    // The lambda drops the owner argument, which buildBlastShield does not take; the other
    // builders already have the signature their registration needs.
    registry.registerNib("BlastShield", [](kit::FromInterfaceFile file, kit::Object*) { return buildBlastShield(file); });
    registry.registerNib(AcceptanceViewController::nibName, buildAcceptancePage);
    registry.registerWindowNib(PreferenceWindowController::nibName, buildPreferenceWindow);
    registry.registerWindowNib(AboutWindowController::nibName, buildAboutWindow);
}

}  // namespace appsupport
