#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "Color.h"
#include "ContainerUUID.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "TextField.h"
#include "ViewController.h"

namespace zq::dispatch {
class DispatchQueue;
}

// The vezurozer's five preset slots as five buttons with a label each, embedded in the toolbar.
// A click loads the slot (after the unsaved-changes question); the active slot's label takes the
// highlight colour; each slot carries a MIDI-assign launcher that fades in while learn mode is on.
// Dimmed and disabled while no vezurozer is connected.
//
// Threads: `set` and `updateValuesFromEngine` run on the delivering thread; they read the engine
// there and post every view change to the main queue with weakSelf(). The load request runs on a
// global queue; everything else is main-thread work.
class QorPresetSelectorViewController : public kit::ViewController, public ParamValueContainerDelegate {
public:
    static constexpr int slotCount = 5;

    QorPresetSelectorViewController();
    explicit QorPresetSelectorViewController(kit::FromInterfaceFile tag);

    // Outlets, filled by the scene's view builder. The slot controls are momentary push buttons
    // whose actions are the five below.
    std::array<std::weak_ptr<kit::TextField>, slotCount> presetLabels;
    std::array<std::weak_ptr<kit::Button>, slotCount> presetButtons;
    std::array<std::weak_ptr<kit::View>, slotCount> midiAssignViewLauncherContainers;
    // Loaded with the view; a slot whose nib gives none has none.
    std::array<std::shared_ptr<MidiAssignViewLauncher>, slotCount> midiAssignViewLaunchers;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(QorPresetSelectorViewController&)> viewBuilder;
    // Where the load request runs (the process-wide global queue by default).
    zq::dispatch::DispatchQueue* loadQueue;

    const double alphaAnimationDuration = 0.3;
    kit::Color textColorOff = kit::Color::rgb255(245, 188, 134);
    kit::Color textColorOn = kit::Color::rgb255(245, 188, 134);
    // Read once at creation: the last connected vezurozer is the acoustic model.
    const bool isConnectedToQorAcoustic;

    static constexpr std::size_t engineInterfaceConnectedToDeviceParamIndex = 0;
    static constexpr std::size_t presetChangedParamIndex = 1;
    static constexpr std::size_t midiAssignModeActiveParamIndex = 2;

    // Actions of the five slot controls.
    void preset1ButtonPressed(kit::Object* sender) { (void)sender; presetButtonClicked(0); }
    void preset2ButtonPressed(kit::Object* sender) { (void)sender; presetButtonClicked(1); }
    void preset3ButtonTouched(kit::Object* sender) { (void)sender; presetButtonClicked(2); }
    void preset4ButtonTouched(kit::Object* sender) { (void)sender; presetButtonClicked(3); }
    void preset5ButtonPressed(kit::Object* sender) { (void)sender; presetButtonClicked(4); }

    // The question when the current preset has unsaved changes, then the load. Without an engine
    // nothing happens (the buttons are disabled then anyway).
    void presetButtonClicked(int64_t index);
    // Asks the vezurozer, from the load queue, to make the slot current; a refusal shows
    // "Load Failure" on the main queue.
    void loadPresetAtIndex(int64_t index);
    // Colours the labels for a slot index, or -1 for none.
    void setDevicePresetSelection(int64_t index);
    void setSlotsEnabled(bool enabled);
    // The active device slot, or -1 (no engine, or a preset from a file or the cloud).
    int64_t currentDevicePresetIndex();
    // Reads the connection on the calling thread and applies it on the main queue.
    void refreshFromEngine();
    void showMidiAssignLaunchers();
    void hideMidiAssignLaunchers();
    // Closes the MIDI-assign popover of every launcher that has one open.
    void dismissMidiAssignViews();
    // Takes the controller and its launchers out of the registry (a replaced toolbar goes quiet).
    void unregisterFromParamValueServer();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override { refreshFromEngine(); }
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

private:
    // Whether a click may go on: asks when the preset is dirty and the warning is on.
    bool confirmUnsavedChanges();
    void applyConnectionState(bool connected);

    std::weak_ptr<ParamValueServer> paramValueServer_ = ParamValueServer::sharedInstance();
    const std::string uuid_ = makeContainerUUID();
    bool isRegistered_ = false;
    const std::vector<ParamDef> paramDefs_{{"systemState", "engineInterfaceConnectedToDevice"},
                                           {"systemState", "presetDidChange"},
                                           {"appSideExclusive", "midiAssignModeActive"}};
    // Counts the launcher fades, so a fade-out's completion leaves containers shown again alone.
    std::shared_ptr<std::uint64_t> fadeGeneration_ = std::make_shared<std::uint64_t>(0);
};
