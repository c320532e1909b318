#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Button.h"
#include "MidiAssignTargets.h"
#include "MidiLearnContainerView.h"
#include "TextField.h"
#include "ViewController.h"

// The MIDI learn popover: names its target, shows the last Control Change (for a device preset
// also Program Change) that the MIDI control manager received in learn mode and the target's
// current binding, and binds or unbinds through the manager. It learns nothing itself; it follows
// the manager's announcements of group "appSideExclusive" and reads the manager's state.
//
// Threads: `set` and `updateValuesFromEngine` run on whatever thread dispatched the value; they
// only inspect it and post to the main queue. Everything else is main-thread work; a descriptor
// set on another thread is stored and acted on in a main-queue task. Assign and Unassign call the
// manager on the global queue.
class MidiAssignView : public MidiLearnContainerView {
public:
    using MidiAssignViewMode = ::MidiAssignViewMode;

    using MidiLearnContainerView::MidiLearnContainerView;

    // Outlets, filled by the nib.
    std::weak_ptr<kit::Button> assignButton;
    std::weak_ptr<kit::Button> removeButton;
    std::weak_ptr<kit::TextField> currentAssignmentLabel;
    std::weak_ptr<kit::TextField> lastReceivedLabel;
    std::weak_ptr<kit::TextField> targetParamName;
    // The controller that wraps this view in its popover; set by the launcher.
    std::weak_ptr<kit::ViewController> thePresentingViewController;

    // Setting a descriptor sets the mode to its kind (none when it is absent) and the title, and
    // configures the view now when it has a superview, else once it gets one.
    void setDataAssignModeAssetParam(std::optional<MidiAssignAssetParamTarget> target);
    void setDataAssignModeSlotAsset(std::optional<MidiAssignSlotAssetTarget> target);
    void setDataAssignModeDevicePresetIndex(std::optional<MidiAssignDevicePresetIndexTarget> target);
    void setDataAssignModeDeviceSpecific(std::optional<MidiAssignDeviceSpecificTarget> target);
    const MidiAssignTargets& targets() const { return targets_; }
    MidiAssignViewMode mode() const { return targets_.mode; }
    const std::optional<std::string>& currentTitle() const { return currentTitle_; }
    bool isAwaitingConfiguration() const { return isAwaitingConfiguration_; }
    bool hasAssignment() const { return hasAssignment_; }

    void assignButtonPressed(kit::Object* sender);
    void removeButtonPressed(kit::Object* sender);

    void refreshFromMidiControlManager() override;
    void showCurrentAssignment(const std::optional<MidiAssignmentSummary>& summary);
    void processAssignmentMade(const PlatformValue::Dictionary& made) override;
    void processAssignmentRemoved(const PlatformValue::Dictionary& removed) override;
    void assignLastReceived();
    void removeCurrentAssignment();
    void configure();

    // kit::View
    void viewDidMoveToSuperview() override;
    void viewDidMoveToWindow() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;

private:
    // A descriptor of the given mode arrives.
    template <typename Target>
    void setTarget(std::optional<Target> MidiAssignTargets::*field, MidiAssignViewMode targetMode,
                   std::optional<Target> target);
    // Stores the descriptors and mode on the main thread, then configures or waits.
    void takeTargets(MidiAssignTargets targets);
    void dismissPopover();

    MidiAssignTargets targets_;
    std::optional<std::string> currentTitle_;
    bool isAwaitingConfiguration_ = false;
    bool hasAssignment_ = false;
};
