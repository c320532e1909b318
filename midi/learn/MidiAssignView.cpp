/*
 * Drives the popover that binds a MIDI message to one target. A descriptor setter replaces
 * targets_, and configure() then registers the view for five announcements and writes the title.
 * The announcements reach set(), which posts main-queue work that either rereads the MIDI control
 * manager or applies a made or removed dictionary to the labels. The button handlers go the other
 * way: they check that there is something to bind or unbind, copy targets_ and call the manager
 * from the global queue. Queued work holds the view at most weakly, so a bind already queued still
 * reaches the manager after the popover is gone.
 */
#include "MidiAssignView.h"

#include <utility>

#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MidiControlManager.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Opacity is only a hint: viewDidMoveToSuperview() enables both buttons and nothing here disables
// them, so the press handlers make their own test before acting.
constexpr double kAvailableAlpha = 1.0;
constexpr double kUnavailableAlpha = 0.4;
const char* const kPrompt = "Press Controller or send MIDI Message...";

const kit::Color kButtonTitleColor = kit::Color::rgb255(248, 227, 199);
const kit::Color kAssignAlternateColor = kit::Color::rgb255(0, 255, 0);

// "ch: " with the channel counted from 1, then the number under its name.
std::string channelText(int64_t channel, const char* name, int64_t number) {
    // Channel 0 with controller 7 gives "ch: 1 cc: 7"; only the channel is shifted, the number is
    // shown unchanged.
    return "ch: " + std::to_string(channel + 1) + " " + name + ": " + std::to_string(number);
}

// Outlets are weak, so a button that is not connected or already destroyed is skipped; setText
// does the same for text fields.
void setButtonAlpha(const std::weak_ptr<kit::Button>& button, double alpha) {
    if (auto held = button.lock()) held->setAlpha(alpha);
}

void setText(const std::weak_ptr<kit::TextField>& field, std::string text) {
    if (auto held = field.lock()) held->setStringValue(std::move(text));
}

}  // namespace

// ---- descriptors ----

void MidiAssignView::setDataAssignModeAssetParam(std::optional<MidiAssignAssetParamTarget> target) {
    // Field and mode must name the same kind: assignLastReceived() and removeCurrentAssignment()
    // pick the descriptor by mode and dereference it.
    setTarget(&MidiAssignTargets::dataAssignModeAssetParam, MidiAssignViewMode::assignModeAssetParam,
              std::move(target));
}

void MidiAssignView::setDataAssignModeSlotAsset(std::optional<MidiAssignSlotAssetTarget> target) {
    setTarget(&MidiAssignTargets::dataAssignModeSlotAsset, MidiAssignViewMode::assignModeSlotAsset,
              std::move(target));
}

void MidiAssignView::setDataAssignModeDevicePresetIndex(
    std::optional<MidiAssignDevicePresetIndexTarget> target) {
    setTarget(&MidiAssignTargets::dataAssignModeDevicePresetIndex,
              MidiAssignViewMode::assignModeDevicePresetIndex, std::move(target));
}

void MidiAssignView::setDataAssignModeDeviceSpecific(
    std::optional<MidiAssignDeviceSpecificTarget> target) {
    setTarget(&MidiAssignTargets::dataAssignModeDeviceSpecific,
              MidiAssignViewMode::assignModeDeviceSpecific, std::move(target));
}

// Works on a copy, so mode and descriptor change together in takeTargets(). A preset descriptor
// with presetIndex 3 gives assignModeDevicePresetIndex and fills that field; std::nullopt empties
// the field and gives assignModeNone. Descriptors of the other kinds are carried over, and mode
// decides which one counts.
template <typename Target>
void MidiAssignView::setTarget(std::optional<Target> MidiAssignTargets::*field,
                               MidiAssignViewMode targetMode, std::optional<Target> target) {
    MidiAssignTargets next = targets_;
    next.mode = target ? targetMode : MidiAssignViewMode::assignModeNone;
    next.*field = std::move(target);
    takeTargets(std::move(next));
}

void MidiAssignView::takeTargets(MidiAssignTargets next) {
    if (!kit::isMainThread()) {
        // The descriptors are main-thread state: the whole change moves to the main queue, where
        // it is applied in the order the setters ran.
        kit::mainQueue().async([weak = weakSelf<MidiAssignView>(), next = std::move(next)]() mutable {
            // Runs this method again, now on the main thread, so it takes the path below; a view
            // destroyed in the meantime drops the change.
            if (auto self = weak.lock()) self->takeTargets(std::move(next));
        });
        return;
    }
    const bool cleared = next.mode == MidiAssignViewMode::assignModeNone;
    targets_ = std::move(next);
    // Clearing ends here: the title, the labels and the registration stay as they were.
    if (cleared) return;
    currentTitle_ = targets_.targetTitle();
    if (superview() == nullptr) {
        isAwaitingConfiguration_ = true;
    } else {
        configure();
    }
}

// ---- styling, configuration and registration ----

void MidiAssignView::viewDidMoveToSuperview() {
    kit::View::viewDidMoveToSuperview();
    auto assign = assignButton.lock();
    auto remove = removeButton.lock();
    if (assign) assign->setEnabled(true);
    if (remove) remove->setEnabled(true);
    if (auto label = lastReceivedLabel.lock()) {
        label->setDrawsBackground(false);
        label->setBezeled(false);
        label->setEditable(false);
    }
    const kit::Font font = kit::Font::system(13);
    if (assign) {
        assign->setAttributedTitle(
            kit::AttributedString("Assign", font, kButtonTitleColor, kit::TextAlignment::left));
        assign->setAttributedAlternateTitle(
            kit::AttributedString("Assign", font, kAssignAlternateColor, kit::TextAlignment::left));
    }
    if (remove) {
        remove->setAttributedTitle(
            kit::AttributedString("Unassign", font, kButtonTitleColor, kit::TextAlignment::left));
    }
    if (isAwaitingConfiguration_) {
        // The flag goes down before configuring, so a later change of superview restyles the
        // controls but does not register again.
        isAwaitingConfiguration_ = false;
        configure();
    }
}

// Can run again for a new target: registerFor() first withdraws the earlier registration. The
// title is written only when there is one; otherwise the label keeps its text.
void MidiAssignView::configure() {
    std::vector<ParamDef> pairs;
    for (const std::string* paramID :
         {&IDs::midiAssignModeActive(), &IDs::midiContinuousControllerAvailableForAssignment(),
          &IDs::midiProgramChangeAvailableForAssignment(), &IDs::midiAssignmentMade(),
          &IDs::midiAssignmentRemoved()})
        pairs.push_back({IDs::appSideExclusive(), *paramID});
    registerFor(std::move(pairs));
    if (currentTitle_) setText(targetParamName, *currentTitle_);
}

void MidiAssignView::viewDidMoveToWindow() {
    kit::View::viewDidMoveToWindow();
    // This hook also runs on entering a window, where the registration made by configure() must
    // stay.
    if (window() != nullptr) return;
    // The popover closed; it is never shown again.
    unregisterFromParamValueServer();
}

// ---- registry ----

int64_t MidiAssignView::set(const std::string& paramID, const std::string& groupID,
                            const ParamValue& value, bool) {
    // The mode and availability values are not read: each is only a signal to refresh from the
    // manager. Made and removed carry their content, so their value is passed on.
    if (groupID != IDs::appSideExclusive()) return kNotClaimed;
    if (paramID == IDs::midiAssignModeActive()) {
        updateValuesFromEngine();
        return ParamValueStatus::handled;
    }
    if (paramID == IDs::midiContinuousControllerAvailableForAssignment() ||
        paramID == IDs::midiProgramChangeAvailableForAssignment()) {
        updateValuesFromEngine();
        return kNotClaimed;
    }
    const bool made = paramID == IDs::midiAssignmentMade();
    if (made || paramID == IDs::midiAssignmentRemoved())
        return takeAssignmentAnnouncement(
            made, value, "!!!MidiAssignView.set: value type is not expected type Dictionary!!!");
    return kNotClaimed;
}

// ---- showing ----

void MidiAssignView::refreshFromMidiControlManager() {
    MidiControlManager& manager = MidiControlManager::shared();
    // Outside learn mode nothing is touched, so the labels and hasAssignment_ keep their last
    // state.
    if (!manager.isInMidiAssignmentMode) return;
    // A controller message comes first: when the manager holds both kinds, even a preset target
    // shows the controller. A lone program change counts for a preset target and leaves the others
    // at the prompt with a dimmed Assign. assignLastReceived() chooses in the same order, which
    // keeps label and binding in step.
    if (const auto controller = manager.lastMidiControllerReceived()) {
        setText(lastReceivedLabel, channelText(controller->channel, "cc", controller->cCNumber));
        setButtonAlpha(assignButton, kAvailableAlpha);
    } else if (const auto program = manager.lastMidiProgramChangeReceived();
               program && targets_.mode == MidiAssignViewMode::assignModeDevicePresetIndex) {
        setText(lastReceivedLabel,
                channelText(program->channel, "pgm", program->programChangeNumber));
        setButtonAlpha(assignButton, kAvailableAlpha);
    } else {
        setButtonAlpha(assignButton, kUnavailableAlpha);
        setText(lastReceivedLabel, kPrompt);
    }
    if (!targets_.hasTarget()) return;
    showCurrentAssignment(targets_.currentBinding(manager));
}

void MidiAssignView::showCurrentAssignment(const std::optional<MidiAssignmentSummary>& summary) {
    // Setting hasAssignment_ to false is what makes removeCurrentAssignment() do nothing; the
    // dimmed button alone would still take the press.
    if (!summary) {
        setText(currentAssignmentLabel, "");
        setButtonAlpha(removeButton, kUnavailableAlpha);
        hasAssignment_ = false;
        return;
    }
    if (summary->cCNumber)
        setText(currentAssignmentLabel, channelText(summary->channel, "cc", *summary->cCNumber));
    else if (summary->programChangeNumber)
        setText(currentAssignmentLabel,
                channelText(summary->channel, "pgm", *summary->programChangeNumber));
    setButtonAlpha(removeButton, kAvailableAlpha);
    hasAssignment_ = true;
}

void MidiAssignView::processAssignmentMade(const PlatformValue::Dictionary& made) {
    // An empty result leaves the display alone; clearing is left to processAssignmentRemoved() and
    // the refresh.
    if (const auto binding = targets_.madeBinding(made, MidiAssignTargets::Reading::popover))
        showCurrentAssignment(binding);
}

void MidiAssignView::processAssignmentRemoved(const PlatformValue::Dictionary& removed) {
    if (targets_.isRemoval(removed, MidiAssignTargets::Reading::popover))
        showCurrentAssignment(std::nullopt);
}

// ---- Assign and Unassign ----

void MidiAssignView::assignButtonPressed(kit::Object*) { assignLastReceived(); }

void MidiAssignView::removeButtonPressed(kit::Object*) { removeCurrentAssignment(); }

// The strings must match the action names the buttons send, trailing colon included; an unknown
// name goes to the base view, which decides the result.
bool MidiAssignView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "assignButtonPressed:") {
        assignButtonPressed(sender);
        return true;
    }
    if (action == "removeButtonPressed:") {
        removeButtonPressed(sender);
        return true;
    }
    return kit::View::performAction(action, sender);
}

void MidiAssignView::assignLastReceived() {
    MidiControlManager& manager = MidiControlManager::shared();
    const bool presetTarget = targets_.mode == MidiAssignViewMode::assignModeDevicePresetIndex;
    // With only a program change at hand a preset target goes on, while any other kind returns
    // here with the popover left open.
    if (!manager.lastMidiControllerReceived() &&
        !(presetTarget && manager.lastMidiProgramChangeReceived()))
        return;
    // The work runs on the global queue with a copy of the target; the last received message is
    // read there again, each as one (channel, number) pair.
    zq::dispatch::ConcurrentQueue::global().async(
        [manager = &manager, targets = targets_, weak = weakSelf<MidiAssignView>()] {
            // This read may give a different message from the one tested before queueing, or none;
            // with none usable nothing is bound, yet the popover is still dismissed below.
            const auto controller = manager->lastMidiControllerReceived();
            // The cases dereference the descriptor of the mode without a test of their own, so
            // hasTarget() has to come first.
            if (targets.hasTarget()) {
                switch (targets.mode) {
                    case MidiAssignViewMode::assignModeAssetParam:
                        if (controller)
                            manager->assignAssetParam(controller->cCNumber, controller->channel,
                                                      targets.dataAssignModeAssetParam->groupID,
                                                      targets.dataAssignModeAssetParam->assetParam);
                        break;
                    case MidiAssignViewMode::assignModeSlotAsset: {
                        const auto& slot = *targets.dataAssignModeSlotAsset;
                        if (controller)
                            manager->assignSlotAsset(controller->cCNumber, controller->channel,
                                                     slot.groupID, slot.paramID,
                                                     slot.assetCategoryEngineID);
                        break;
                    }
                    case MidiAssignViewMode::assignModeDevicePresetIndex: {
                        const int64_t index = targets.dataAssignModeDevicePresetIndex->presetIndex;
                        // The wrapper type tells the manager which kind of number it gets:
                        // controller 7 and program 7 would otherwise be the same integer. The
                        // program change is read only when no controller message is held.
                        if (controller) {
                            manager->assignDevicePresetIndex(
                                MidiControlManager::ControllerNumber{controller->cCNumber},
                                controller->channel, index);
                        } else if (const auto program = manager->lastMidiProgramChangeReceived()) {
                            manager->assignDevicePresetIndex(
                                MidiControlManager::ProgramChangeNumber{program->programChangeNumber},
                                program->channel, index);
                        }
                        break;
                    }
                    case MidiAssignViewMode::assignModeDeviceSpecific:
                        if (controller)
                            manager->assignDeviceSpecific(
                                controller->cCNumber, controller->channel,
                                targets.dataAssignModeDeviceSpecific->groupID,
                                targets.dataAssignModeDeviceSpecific->paramID);
                        break;
                    case MidiAssignViewMode::assignModeNone: break;
                }
            }
            // Views are main-thread objects, so closing goes back to the main queue; the weak
            // pointer skips it when the view is already gone.
            kit::mainQueue().async([weak] {
                if (auto self = weak.lock()) self->dismissPopover();
            });
        });
}

// Touches no label and leaves the popover open: the display changes when a removed announcement
// reaches processAssignmentRemoved(). The target is copied because targets_ belongs to the main
// thread and may change before the task runs.
void MidiAssignView::removeCurrentAssignment() {
    if (!hasAssignment_) return;
    MidiControlManager& manager = MidiControlManager::shared();
    zq::dispatch::ConcurrentQueue::global().async([manager = &manager, targets = targets_] {
        if (!targets.hasTarget()) return;
        switch (targets.mode) {
            case MidiAssignViewMode::assignModeAssetParam:
                // Removal dereferences assetParam for its engineID, so the descriptor needs a
                // non-null one; assigning hands over assetParam itself.
                manager->removeAssetParamAssignment(targets.dataAssignModeAssetParam->groupID,
                                                    targets.dataAssignModeAssetParam->assetParam->engineID);
                break;
            case MidiAssignViewMode::assignModeSlotAsset:
                manager->removeSlotAssetAssignment(targets.dataAssignModeSlotAsset->groupID);
                break;
            case MidiAssignViewMode::assignModeDevicePresetIndex:
                manager->removeDevicePresetIndexAssignment(
                    targets.dataAssignModeDevicePresetIndex->presetIndex);
                break;
            case MidiAssignViewMode::assignModeDeviceSpecific:
                manager->removeDeviceSpecificAssignment(
                    targets.dataAssignModeDeviceSpecific->groupID,
                    targets.dataAssignModeDeviceSpecific->paramID);
                break;
            case MidiAssignViewMode::assignModeNone: break;
        }
    });
}

void MidiAssignView::dismissPopover() {
    if (auto controller = thePresentingViewController.lock()) controller->dismissController(nullptr);
}
