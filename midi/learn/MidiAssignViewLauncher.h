#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MidiAssignTargets.h"
#include "MidiAssignView.h"
#include "MidiLearnContainerView.h"
#include "TextField.h"
#include "ViewController.h"

// The small view a host screen puts beside a bindable control: it shows the target's binding
// ("Assign", "cc: 7", "pgm: 3") and, pressed, presents the MIDI learn popover for its target. It
// is registered for the made and removed announcements while it is in a window; the host decides
// whether it is visible.
//
// Threads: `set` and `updateValuesFromEngine` run on whatever thread dispatched the value; they
// only inspect it and post to the main queue. Everything else is main-thread work.
class MidiAssignViewLauncher : public MidiLearnContainerView {
public:
    using MidiLearnContainerView::MidiLearnContainerView;

    // Outlet, filled by the nib.
    std::weak_ptr<kit::TextField> assignLabel;
    // Set by the host: the popover is presented from it.
    std::weak_ptr<kit::ViewController> controllerForPresenting;
    // The controller wrapping the popover presented last; hosts close an open popover with it.
    std::weak_ptr<kit::ViewController> midiAssignViewParentController;

    // Set by the host: the mode and the descriptor of that mode.
    MidiAssignViewMode mode = MidiAssignViewMode::assignModeNone;
    std::optional<MidiAssignAssetParamTarget> dataAssignModeAssetParam;
    std::optional<MidiAssignSlotAssetTarget> dataAssignModeSlotAsset;
    std::optional<MidiAssignDevicePresetIndexTarget> dataAssignModeDevicePresetIndex;
    std::optional<MidiAssignDeviceSpecificTarget> dataAssignModeDeviceSpecific;

    void launcherButtonPressed(kit::Object* sender);
    void registerWithParamValueServer();
    void refreshFromMidiControlManager() override;
    void updateAssignLabel(const std::optional<MidiAssignmentSummary>& summary);
    void processAssignmentMade(const PlatformValue::Dictionary& made) override;
    void processAssignmentRemoved(const PlatformValue::Dictionary& removed) override;
    void presentMidiAssignView();

    // kit::View
    void viewDidMoveToWindow() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;

private:
    MidiAssignTargets targets() const;
};
