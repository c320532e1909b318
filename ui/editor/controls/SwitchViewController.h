#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IndexDelegate.h"
#include "LauncherContainerFader.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "SwitchView.h"
#include "ViewController.h"

// The binding a SwitchViewController is given, once, by its owner.
struct SwitchViewControllerData {
    std::string groupID;
    std::string paramID;
    bool isBoolParam = false;
    std::string switchViewXIBName;
    std::shared_ptr<MidiAssignViewLauncher> midiAssignViewLauncher;
    std::vector<SwitchPosition> positionData{{1.0, 0.0f}, {30.0, 1.0f}};
};

// Binds one slide switch to a Bool or Int engine parameter: loads the switch from its nib into
// `switchContainerView`, sends each position the user chooses (Bool: index != 0; Int: the index)
// and shows the engine's value, re-read at every preset change; it keeps no edit state. An
// optional MIDI-assign launcher fades in and out with learn mode.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that delivers engine values; they
// read only what was fixed before registration and post every view change to the main queue.
class SwitchViewController : public kit::ViewController,
                             public IndexDelegate,
                             public ParamValueContainerDelegate {
public:
    SwitchViewController();
    explicit SwitchViewController(kit::FromInterfaceFile);

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::View> switchContainerView;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainer;
    double alphaAnimationDuration = 0.3;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(SwitchViewController&)> viewBuilder;

    // Stores the binding; configures at once when the view is loaded, else when it loads.
    void setData(SwitchViewControllerData data);
    const SwitchViewControllerData& data() const { return data_; }
    const std::shared_ptr<SwitchView>& switchView() const { return switchView_; }
    const std::shared_ptr<MidiAssignViewLauncher>& assignViewLauncher() const { return assignViewLauncher_; }
    bool isWaitingForConfiguration() const { return isWaitingForConfiguration_; }
    bool isRegistered() const { return isRegistered_; }
    static constexpr size_t presetDidChangeParamIndex = 0;
    static constexpr size_t paramIndex = 1;

    void configure();
    // Takes the controller's pairs and its launcher's out of the registry.
    void unregisterAllParams();
    void showLauncher();
    void hideLauncher();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;

    // IndexDelegate
    void indexChanged(int64_t index, const std::string& childID) override;
    bool beginUserEdit(const std::string&) override { return true; }
    void endUserEdit() override {}

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

private:
    // Shows an engine value on the main queue: 0 or false is position 0, anything else 1.
    // Animated for a change; at once for the first state the registry's sync brings.
    void showEngineValue(bool nonZero, bool animated = true);
    void refreshFromEngine(bool animated);

    SwitchViewControllerData data_;
    std::shared_ptr<SwitchView> switchView_;
    std::shared_ptr<MidiAssignViewLauncher> assignViewLauncher_;
    bool isWaitingForConfiguration_ = false;
    std::weak_ptr<ParamValueServer> paramValueServer_;
    bool isRegistered_ = false;
    const std::string uuid_;
    mutable std::mutex paramDefsLock_;
    std::vector<ParamDef> paramDefs_;
    LauncherContainerFader launcherFader_;
};
