#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssetCatalogViewController.h"
#include "AssetCategory.h"
#include "Button.h"
#include "ImageView.h"
#include "IndexDelegate.h"
#include "KnobAssetParamEditorViewController.h"
#include "LauncherContainerFader.h"
#include "LayoutConstraint.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "SwitchView.h"
#include "TextField.h"
#include "ViewController.h"

// Where a slot editor instantiates its model catalogue.
struct AssetCatalogData {
    std::string assetCatalogStoryboardFileName;
    std::string assetCatalogStoryboardSceneName;
};

// A slot editor's configuration record, given by the editor page.
struct KnobGraphSlotEditorConfiguration {
    std::string editorTitle;
    std::string groupID;
    // In the shared asset catalogue, which is only read once built. None: no model icon, name or
    // catalogue; the knob grid still follows the slot's model.
    const AssetCategory* assetCategory = nullptr;
    // None: no on/off switch.
    std::optional<std::string> switchViewXIBName;
    std::optional<std::vector<SwitchPosition>> switchThumbPositionData;
    // None: no catalogue. A catalogue needs an asset category.
    std::optional<AssetCatalogData> assetCatalogData;
    KnobGridConfiguration knobEditorConfigurationData;
    // A cell of the header row the page gives another control (the echo editor's TAP button):
    // its left edge and width in the editor's coordinates. The header is laid out around it.
    struct HeaderCell {
        double left = 0;
        double width = 0;
    };
    std::optional<HeaderCell> headerCellKeptClear;
};

// The editor of one slot of the vezurozer's signal graph: its title, the model in the slot with
// its icon and long name, an optional on/off switch that writes (group, "graphSlot_EnabledState"),
// a knob grid for the model's parameters, an optional model catalogue shown as a popover on the
// left of the picture, and MIDI-assign launchers for the switch and the model choice.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that raised the engine value;
// they read the engine there and post every view change to the main queue. What they read of
// the configuration (the slot's group, whether a switch exists) is fixed before the editor
// registers. Everything else is main-thread state.
class KnobGraphSlotEditorViewController : public kit::ViewController,
                                         public IndexDelegate,
                                         public ParamValueContainerDelegate {
public:
    KnobGraphSlotEditorViewController();
    explicit KnobGraphSlotEditorViewController(kit::FromInterfaceFile);

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::View> knobContainerView;
    std::weak_ptr<kit::LayoutConstraint> knobContainerHeightConstraint;
    std::weak_ptr<kit::View> switchContainerView;
    std::weak_ptr<kit::ImageView> assetImageView;
    std::weak_ptr<kit::TextField> assetFriendlyName;
    std::weak_ptr<kit::TextField> processorName;
    std::weak_ptr<kit::Button> catalogButton;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainerSwitch;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainerAsset;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(KnobGraphSlotEditorViewController&)> viewBuilder;

    double alphaAnimationDuration = 0.3;
    // Set by the editor page, which then runs processConfigurationData when the view is loaded
    // and otherwise sets isWaitingForConfiguration.
    std::optional<KnobGraphSlotEditorConfiguration> configurationData;
    bool isWaitingForConfiguration = false;
    const AssetCategory* assetCategory = nullptr;
    int64_t lastConnectedDeviceID = -1;
    bool supportsSwitchMidiAssignment = true;
    std::shared_ptr<KnobAssetParamEditorViewController> knobEditor;
    std::shared_ptr<AssetCatalogViewController> assetCatalogViewController;
    std::shared_ptr<SwitchView> switchView;
    std::shared_ptr<MidiAssignViewLauncher> midiAssignViewLauncherAsset;
    std::shared_ptr<MidiAssignViewLauncher> midiAssignViewLauncherSwitch;

    bool isRegistered() const { return isRegistered_; }

    void processConfigurationData();
    // Shows the model with this engine ID and rebuilds the knob grid for it.
    void processAssetEngineID(const std::string& assetEngineID);
    // Shows the slot on or off without writing to the engine.
    // The switch and the knobs' look; not animated for the state a connection brings.
    void setSlotEnabledAppearance(bool enabled, bool animated = true);
    void assetButtonPressed(kit::Object* sender);
    void showAssetCatalog();
    // Closes the launchers' popovers (asset, then switch) and the catalogue.
    void dismissPopovers();
    // Takes the knob grid, the editor and both launchers out of the registry.
    void unregisterAll();
    void showMidiAssignLaunchers();
    void hideMidiAssignLaunchers();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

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
    // Loads a launcher nib into its container (hidden, transparent); null when there is none.
    std::shared_ptr<MidiAssignViewLauncher> loadLauncher(const std::string& nibName,
                                                         const std::weak_ptr<kit::View>& container);
    void setGridEnabled(bool enabled, bool animated = true);
    // updateValuesFromEngine, with the slot's state shown at once or animated.
    void refreshFromEngine(bool animated);
    void fadeLaunchers(bool visible);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    const std::string uuid_;
    bool isRegistered_ = false;
    // Fixed before registration, read by the engine's thread.
    std::optional<std::string> slotGroupID_;
    bool hasSwitch_ = false;
    LauncherContainerFader switchLauncherFader_;
    LauncherContainerFader assetLauncherFader_;
};
