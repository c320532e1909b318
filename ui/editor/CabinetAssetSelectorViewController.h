#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AssetCatalogViewController.h"
#include "Button.h"
#include "ImageView.h"
#include "LauncherContainerFader.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "TextField.h"
#include "ViewController.h"

// The speaker cabinet control of the editor page: the picture and long name of the current
// cabinet model, a button that opens the model catalogue of the cabinets to the right of the
// picture, and a MIDI-assign launcher for the cabinet choice in MIDI-assign mode. While the amp
// model is one without a cabinet (bass, acoustic, flat) it is invisible and inert but keeps its
// place. It sends nothing itself: the catalogue sends the chosen cabinet.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that raised the engine value;
// they read the engine there and post every view change to the main queue. Everything else is
// main-thread state.
class CabinetAssetSelectorViewController : public kit::ViewController, public ParamValueContainerDelegate {
public:
    CabinetAssetSelectorViewController();
    explicit CabinetAssetSelectorViewController(kit::FromInterfaceFile);

    // The amp models without a cabinet: the bass, acoustic and flat positions of the amp type
    // selector's three bank tables.
    static bool isCabinetlessAmp(std::string_view ampEngineID);

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::ImageView> cabinetImageView;
    std::weak_ptr<kit::Button> cabinetButton;
    std::weak_ptr<kit::TextField> cabinetAssetLabel;
    std::weak_ptr<kit::TextField> cabinetTitle;
    std::weak_ptr<kit::View> cabinetAssetMidiAssignViewLauncherContainer;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(CabinetAssetSelectorViewController&)> viewBuilder;

    std::shared_ptr<AssetCatalogViewController> assetCatalogViewController;
    std::shared_ptr<MidiAssignViewLauncher> assignViewLauncher;
    double alphaAnimationDuration = 0.3;
    // Read once at creation; -1 without an engine.
    const int64_t lastConnectedDeviceID;

    static constexpr size_t engineInterfaceConnectedToDeviceParamIndex = 0;
    static constexpr size_t presetDidChangeParamIndex = 1;
    static constexpr size_t speakerAssetParamIndex = 2;
    static constexpr size_t ampAssetParamIndex = 3;
    static constexpr size_t midiAssignModeActiveParamIndex = 4;
    static constexpr size_t tunerModeActiveStateParamIndex = 5;

    bool isRegistered() const { return isRegistered_; }

    void cabinetButtonPressed(kit::Object* sender);
    void showAssetCatalog();
    void showCabinetAsset(const std::string& engineID);
    void speakerAssetDidChange(const std::string& engineID);
    void updateAvailability(const std::string& ampAssetEngineID);
    void tunerModeActiveStateDidChange(const ParamValue& value);
    void showMidiAssignLauncher();
    void hideMidiAssignLauncher();
    // Takes the selector's pairs and its launcher's out of the registry.
    void unregisterFromParamValueServer();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

private:
    void dismissCatalogue();
    void fadeLauncher(bool visible);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    const std::string uuid_;
    bool isRegistered_ = false;
    LauncherContainerFader launcherFader_;
};
