#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "LauncherContainerFader.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "ViewController.h"

// The editor page's tap-tempo button: a tap within two seconds of the previous one (or of the
// controller's construction) sends the interval between them in whole milliseconds, clamped to
// 110..1000, as the Int "tempo" of "systemState". It carries a MIDI-assign launcher for a learned
// tap controller, shown in learn mode, and flashes when such a controller taps.
//
// Threads: `set` runs on the delivering thread and only posts to the main queue; taps and
// animations are main-thread work.
class TapTempoViewController : public kit::ViewController, public ParamValueContainerDelegate {
public:
    TapTempoViewController() = default;
    explicit TapTempoViewController(kit::FromInterfaceFile tag) : kit::ViewController(tag) {}

    struct TempoRange {
        int64_t minTempo = 110;
        int64_t max = 1000;
    };

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::Button> tapButton;
    std::weak_ptr<kit::View> midiAssignLauncherContainer;
    std::shared_ptr<MidiAssignViewLauncher> midiAssignViewLauncher;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(TapTempoViewController&)> viewBuilder;

    const double deltaThresholdMSecs = 2000.0;
    const TempoRange minAndMaxTempo;
    // Media clock, milliseconds.
    double lastTempoTap = kit::mediaTime() * 1000.0;

    void tapButtonPressed(kit::Object* sender);
    void showMidiAssignLauncher();
    void hideMidiAssignLauncher();
    void flashTapButton();
    // Takes the controller and its launcher out of the registry (the editor page calls it).
    void unregisterFromParamValueServer();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override {}
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

private:
    std::weak_ptr<ParamValueServer> paramValueServer_ = ParamValueServer::sharedInstance();
    const std::string uuid_ = makeContainerUUID();
    const std::vector<ParamDef> paramDefs_{{"appSideExclusive", "midiAssignModeActive"},
                                           {"appSideExclusive", "tapTempoPressMidiTriggered"}};
    LauncherContainerFader launcherFader_;
};
