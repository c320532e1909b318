#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AmpAssetSelectorConfiguration.h"
#include "Color.h"
#include "Image.h"
#include "IndexDelegate.h"
#include "KnobView.h"
#include "LauncherContainerFader.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "PositionIndicatorButton.h"
#include "QorDeviceSpecificMidiProcessor.h"
#include "SwitchView.h"
#include "TextField.h"
#include "ViewController.h"

// The amp type selector: an eight-position type knob and a three-position bank switch whose
// (type, bank) pair names one amp asset, the value of ("QorGroupAmp", "graphSlot_AssetEngineID").
// On the acoustic model a five-position knob picks one of five acoustic assets and the switch sets
// the stereo imager width. Clickable indicators with lamps label every position; two MIDI-assign
// launchers appear in MIDI-assign mode. The family is fixed when the selector is made.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that raised the engine value; they
// read the registry there and post every change of controls, indicators and launchers to the
// main queue. `paramValueEditState` is atomic; everything else is main-thread state.
class AmpAssetSelectorViewController : public kit::ViewController,
                                       public IndexDelegate,
                                       public ParamValueContainerDelegate {
public:
    // The asset identifiers per knob position (clean, crunch, lead, hi gain, special, bass,
    // acoustic, flat), one table per bank, and the acoustic model's five. The one list of these
    // identifiers in code: everything else derives from them.
    static constexpr std::array<std::string_view, 8> modernAssets{
        "Qor30_ModernClean", "Qor30_SR101",   "Qor10_Brit",         "Qor10X_Brown2",
        "Qor30_Stealth",     "Qor30_JKBass2", "Qor10_Aco_Dynamic1", "Qor10_Flat_V"};
    static constexpr std::array<std::string_view, 8> boutiqueAssets{
        "Qor10C_BJumper2", "Qor10C_Mini",     "Qor30_BoutiqueLead", "Qor30_FLead",
        "Qor10X_South",    "Qor10_Bass_Mesk", "Qor10_Aco_Tube1",    "Qor10_Flat_B"};
    static constexpr std::array<std::string_view, 8> classicAssets{
        "Qor10C_Deluxe", "Qor10C_DK30",        "Qor10_Lead",           "Qor10_Modern",
        "Qor10X_Brown1", "Qor10_Bass_Classic", "Qor10_Aco_Condenser1", "Qor10_Flat"};
    static constexpr std::array<std::string_view, 5> acousticAssets{
        "Qor10_Aco_Condenser1LE", "Qor10_Aco_Dynamic1LE", "Qor10_Aco_Tube1LE", "Qor10_Aco_Nylon1LE",
        "Qor10_Flat_A"};
    // Knob positions of the types that have no cabinet.
    static constexpr int64_t bassKnobPosition = 5;
    static constexpr int64_t acousticKnobPosition = 6;
    static constexpr int64_t flatKnobPosition = 7;

    // The tables as the device-specific MIDI processor takes them.
    static QorDeviceSpecificMidiProcessor::AssetLists assetLists();

    // Where an identifier sits: its bank (switch position; 0 on the acoustic model) and knob
    // position. None when the family's tables do not hold it.
    struct AssetPosition {
        int64_t bank = 0;
        int64_t knobPosition = 0;
        bool operator==(const AssetPosition&) const = default;
    };
    static std::optional<AssetPosition> positionOfAsset(std::string_view identifier, AmpSelectorFamily family);

    AmpAssetSelectorViewController();
    explicit AmpAssetSelectorViewController(kit::FromInterfaceFile);

    // Outlets, filled by the scene's view builder.
    std::weak_ptr<kit::View> typeSelectorKnobContainerView;
    std::weak_ptr<kit::View> switchContainerView;
    std::weak_ptr<kit::View> cleanContainerView;
    std::weak_ptr<kit::View> crunchContainerView;
    std::weak_ptr<kit::View> leadContainerView;
    std::weak_ptr<kit::View> hiGainContainerView;
    std::weak_ptr<kit::View> specialContainerView;
    std::weak_ptr<kit::View> bassContainerView;
    std::weak_ptr<kit::View> acousticContainerView;
    std::weak_ptr<kit::View> flatContainerView;
    std::weak_ptr<kit::View> modernSwitchLabelContainerView;
    std::weak_ptr<kit::View> boutiqueSwitchLabelContainerView;
    std::weak_ptr<kit::View> classicSwitchLabelContainerView;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainerSwitch;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainerKnob;
    std::weak_ptr<kit::TextField> ampLabel;
    // Makes the controller's view and fills the outlets; the scene sets it.
    std::function<void(AmpAssetSelectorViewController&)> viewBuilder;

    kit::Color acousticKnobPositionTextColor = kit::Color::rgb255(244, 187, 136);
    double alphaAnimationDuration = 0.3;
    // Set by the editor page, which then runs processConfigurationData when the view is loaded
    // and otherwise sets isWaitingForConfiguration.
    std::optional<AmpAssetSelectorConfiguration> configurationData;
    bool isWaitingForConfiguration = false;
    std::string lastAsset;
    std::shared_ptr<KnobView> knob;
    std::shared_ptr<SwitchView> switchView;
    std::shared_ptr<const kit::Image> currentTypeLEDOffImage;
    std::shared_ptr<const kit::Image> currentTypeLEDOnImageBlue;
    std::shared_ptr<const kit::Image> currentTypeLEDOnImageRed;
    std::shared_ptr<const kit::Image> currentTypeLEDOnImageGreen;
    std::vector<std::shared_ptr<PositionIndicatorButton>> knobPositionIndicatorButtons;
    std::vector<std::shared_ptr<PositionIndicatorButton>> switchPositionIndicatorButtons;
    std::shared_ptr<MidiAssignViewLauncher> assignViewLauncherSwitch;
    std::shared_ptr<MidiAssignViewLauncher> assignViewLauncherKnob;
    kit::Color categoryOnStateTextColor = kit::Color::rgb255(248, 227, 199);
    kit::Color categoryOffStateTextColor = kit::Color::rgb255(123, 97, 67);
    static constexpr int64_t modernAssetSwitchIndex = 0;
    static constexpr int64_t boutiqueAssetSwitchIndex = 1;
    static constexpr int64_t classicAssetSwitchIndex = 2;
    static constexpr int64_t normalSwitchIndex = 0;
    static constexpr int64_t wideSwitchIndex = 1;
    static constexpr int64_t widerSwitchIndex = 2;
    std::string currentAsset;
    // Written by a press on the main thread, read by `set` on the engine's thread.
    std::atomic<ParamValueEditState> paramValueEditState{ParamValueEditState::underEngineControl};
    static constexpr size_t presetDidChangeParamIndex = 0;
    static constexpr size_t ampAssetParamIndex = 1;
    static constexpr size_t midiAssignModeActiveParamIndex = 2;
    static constexpr size_t engineInterfaceConnectedToDeviceParamIndex = 3;
    static constexpr size_t acousticImagerTypeParamIndex = 4;

    // Fixed at creation from the engine's last connected device.
    bool isConnectedToQorAcoustic() const { return isConnectedToQorAcoustic_; }
    bool isRegistered() const { return isRegistered_; }

    void processConfigurationData();
    // Shows an identifier that came from the engine; sends nothing.
    // Not animated for the state a connection brings, which replaces what the selector showed.
    void configureUIForAssetIdentifier(const std::string& identifier, bool animated = true);
    void updateCurrentAssetFromControls();
    void sendValuesToEngine();
    void processIndex(int64_t index, const std::string& childID);
    void updateKnobPositionIndicators(int64_t selectedPosition, int64_t bank);
    void updateSwitchPositionIndicators(int64_t position, bool animated = true);
    void showLaunchers();
    void leaveMidiAssignMode();
    // Takes the selector's pairs and both launchers' out of the registry (the page calls it
    // before it drops the selector).
    void unregisterFromParamValueServer();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;

    // IndexDelegate
    void indexChanged(int64_t index, const std::string& childID) override;
    bool beginUserEdit(const std::string& childID) override;
    void endUserEdit() override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

private:
    std::shared_ptr<PositionIndicatorButton> createPositionIndicatorButton(const std::string& nibName);
    void createPositionIndicators();
    // Adds one indicator in its container and to the list; a missing container is reported.
    void placeIndicator(const std::shared_ptr<PositionIndicatorButton>& indicator,
                        const std::weak_ptr<kit::View>& container, const char* outletName,
                        std::vector<std::shared_ptr<PositionIndicatorButton>>& list);
    void createLaunchers();
    void turnKnob(int64_t position, bool animated = true);
    void moveSwitch(int64_t position, bool animated = true);
    // updateValuesFromEngine, the model and the imager shown at once or animated.
    void refreshFromEngine(bool animated);
    void sendImagerType(int64_t index);
    // The bank the switch shows on the standard layout (0, 1, else 2); 2 on the acoustic one.
    int64_t currentBank() const;
    static int64_t bankFromIndex(int64_t index);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    const bool isConnectedToQorAcoustic_;
    bool isRegistered_ = false;
    const std::string uuid_;
    LauncherContainerFader knobLauncherFader_;
    LauncherContainerFader switchLauncherFader_;
};
