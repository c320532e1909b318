/*
 * Keeps a short label in step with the binding of one target and opens the popover that changes
 * it. The host fills mode and the matching descriptor, and targets() gathers them afresh for each
 * use. While in a window the view is registered for made and removed announcements, which the base
 * class posts to the main queue and the label follows. A press loads the popover, gives it the
 * descriptor, wraps it in a controller and presents it, in that order, since joining the
 * controller's view triggers the popover's waiting configuration.
 */
#include "MidiAssignViewLauncher.h"

#include "AutoLayoutUtils.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;

const kit::Color kPopoverBackground = kit::Color::rgb255(45, 34, 26);
constexpr kit::Size kPopoverSize{260, 174};

}  // namespace

// The braces fill MidiAssignTargets by position, so this order must follow its declaration.
MidiAssignTargets MidiAssignViewLauncher::targets() const {
    return {mode, dataAssignModeAssetParam, dataAssignModeSlotAsset,
            dataAssignModeDevicePresetIndex, dataAssignModeDeviceSpecific};
}

// ---- registration ----

void MidiAssignViewLauncher::viewDidMoveToWindow() {
    kit::View::viewDidMoveToWindow();
    if (window() != nullptr) {
        registerWithParamValueServer();
        return;
    }
    // Out of its window the launcher is no longer registered, so the next arrival does not
    // remove the same pairs a second time.
    unregisterFromParamValueServer();
}

void MidiAssignViewLauncher::registerWithParamValueServer() {
    registerFor({{IDs::appSideExclusive(), IDs::midiAssignmentMade()},
                 {IDs::appSideExclusive(), IDs::midiAssignmentRemoved()}});
}

// ---- registry ----

int64_t MidiAssignViewLauncher::set(const std::string& paramID, const std::string& groupID,
                                    const ParamValue& value, bool) {
    if (groupID != IDs::appSideExclusive()) return kNotClaimed;
    const bool made = paramID == IDs::midiAssignmentMade();
    // The mode and availability announcements that the popover follows are neither registered for
    // nor acted on here; the label depends on the binding alone.
    if (!made && paramID != IDs::midiAssignmentRemoved()) return kNotClaimed;
    return takeAssignmentAnnouncement(
        made, value, "!!!MidiAssignViewLauncher.set: value type is not expected type Dictionary!!!");
}

// ---- the label ----

void MidiAssignViewLauncher::refreshFromMidiControlManager() {
    const MidiAssignTargets current = targets();
    if (!current.hasTarget()) return;
    // Unlike the popover's refresh, this one does not ask for learn mode.
    updateAssignLabel(current.currentBinding(MidiControlManager::shared()));
}

void MidiAssignViewLauncher::updateAssignLabel(const std::optional<MidiAssignmentSummary>& summary) {
    auto label = assignLabel.lock();
    if (!label) return;
    // No binding turns the text back to "Assign". The channel is left out: channel 2 with
    // controller 7 reads "cc: 7".
    if (!summary)
        label->setStringValue("Assign");
    else if (summary->cCNumber)
        label->setStringValue("cc: " + std::to_string(*summary->cCNumber));
    else if (summary->programChangeNumber)
        label->setStringValue("pgm: " + std::to_string(*summary->programChangeNumber));
}

void MidiAssignViewLauncher::processAssignmentMade(const PlatformValue::Dictionary& made) {
    // An empty result keeps the label as it is.
    if (const auto binding = targets().madeBinding(made, MidiAssignTargets::Reading::launcher))
        updateAssignLabel(binding);
}

void MidiAssignViewLauncher::processAssignmentRemoved(const PlatformValue::Dictionary& removed) {
    if (targets().isRemoval(removed, MidiAssignTargets::Reading::launcher))
        updateAssignLabel(std::nullopt);
}

// ---- the popover ----

void MidiAssignViewLauncher::launcherButtonPressed(kit::Object*) { presentMidiAssignView(); }

bool MidiAssignViewLauncher::performAction(std::string_view action, kit::Object* sender) {
    if (action == "launcherButtonPressed:") {
        launcherButtonPressed(sender);
        return true;
    }
    return kit::View::performAction(action, sender);
}

void MidiAssignViewLauncher::presentMidiAssignView() {
    if (!targets().hasTarget()) return;
    // A failed load or a nib whose root is another class gives null, and the press then does
    // nothing.
    auto popover = std::dynamic_pointer_cast<MidiAssignView>(
        PlatformUtils::loadViewFromNib("MidiAssignView"));
    if (!popover) return;

    // The popover takes the descriptor of the launcher's mode; without a superview yet, its
    // configuration waits.
    switch (mode) {
        case MidiAssignViewMode::assignModeAssetParam:
            popover->setDataAssignModeAssetParam(dataAssignModeAssetParam);
            break;
        case MidiAssignViewMode::assignModeSlotAsset:
            popover->setDataAssignModeSlotAsset(dataAssignModeSlotAsset);
            break;
        case MidiAssignViewMode::assignModeDevicePresetIndex:
            popover->setDataAssignModeDevicePresetIndex(dataAssignModeDevicePresetIndex);
            break;
        case MidiAssignViewMode::assignModeDeviceSpecific:
            popover->setDataAssignModeDeviceSpecific(dataAssignModeDeviceSpecific);
            break;
        case MidiAssignViewMode::assignModeNone: return;
    }

    auto controller = kit::make<kit::ViewController>();
    // Gives the popover its superview, so its viewDidMoveToSuperview() runs configure() and
    // registers it before anything is on screen. The descriptor must be set by now.
    AutoLayoutUtils::addSubview(popover, controller->viewPointer());
    // Both stored links are weak, so neither keeps the controller alive after this method returns.
    popover->thePresentingViewController = controller;
    midiAssignViewParentController = controller;
    // The layer is requested before the next line dereferences it.
    popover->setWantsLayer(true);
    popover->layer()->setBackgroundColor(kPopoverBackground);
    controller->setPreferredContentSize(kPopoverSize);

    auto presenting = controllerForPresenting.lock();
    // Without a presenting controller nothing is shown, and the check below then withdraws the
    // registration.
    if (presenting)
        presenting->presentViewControllerAsPopover(controller, bounds(), *this, kit::RectEdge::minX,
                                                   kit::PopoverBehavior::transient);
    // A popover that is not shown never gets a window to leave, so it gives up the registration
    // it took on joining the controller's view here.
    if (controller->popover() == nullptr) popover->unregisterFromParamValueServer();
}
