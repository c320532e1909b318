#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DispatchClock.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"

// Turns the values of controllers bound to device-specific controls into engine changes: the
// vezurozer-type knob and the three-way character switch that choose the vezurozer model
// together (on the acoustic model the switch sets the stereo imager), the slot and microphone
// high-pass toggles, and tap tempo. As a container of the registry it follows the model, the
// current vezurozer asset and the stereo imager type.
//
// Threads: controller values arrive on the MIDI receive thread; registry values on the thread
// that pushes them; `configureUIForAssetIdentifier` runs on the main queue. `assetLock` guards
// the current list and the knob position; the flags beside it are atomics.
class QorDeviceSpecificMidiProcessor : public DeviceSpecificMidiProcessorDelegate,
                                       public ParamValueContainerDelegate,
                                       public std::enable_shared_from_this<QorDeviceSpecificMidiProcessor> {
public:
    // The vezurozer assets' engine IDs: three electric lists of eight, indexed by vezurozer type
    // (clean, crunch, lead, high gain, special, bass, acoustic, flat), for switch positions 0, 1
    // and 2; the acoustic model's five (condenser, dynamic, tube, nylon, flat).
    struct AssetLists {
        std::vector<std::string> modern;
        std::vector<std::string> boutique;
        std::vector<std::string> classic;
        std::vector<std::string> acoustic;
    };

    // Makes a processor and registers it with the registry for its four pairs.
    static std::shared_ptr<QorDeviceSpecificMidiProcessor> create(
        std::shared_ptr<ParamValueServer> registry, AssetLists assets,
        zq::dispatch::MainQueue& mainQueue = zq::dispatch::MainQueue::shared(),
        zq::dispatch::DispatchClock& clock = zq::dispatch::DispatchClock::steady());
    // The same with lists read once, when the processor first needs them (a vezurozer asset
    // reported or a knob or switch turned), not while it is made: the catalogue they come from
    // may still be read on a thread of its own then.
    using AssetListsReader = std::function<AssetLists()>;
    static std::shared_ptr<QorDeviceSpecificMidiProcessor> createReadingAssetsLater(
        std::shared_ptr<ParamValueServer> registry, AssetListsReader readAssets,
        zq::dispatch::MainQueue& mainQueue = zq::dispatch::MainQueue::shared(),
        zq::dispatch::DispatchClock& clock = zq::dispatch::DispatchClock::steady());

    // The device-specific targets of the amp type selector: its group, the type knob and the bank
    // switch. Screens that offer these targets for learning take the names from here.
    static constexpr const char* ampSelectorGroupID = "AmpAssetSelectorView";
    static constexpr const char* ampTypeKnobParamID = "knobAmpAssetSelector";
    static constexpr const char* ampBankSwitchParamID = "switchAmpAssetSelector";

    // Whether a device-specific binding of this pair means anything to the processor.
    static bool understands(const std::string& groupID, const std::string& paramID);

    void processDeviceSpecificControlChange(int64_t value, const std::string& groupID,
                                            const std::string& paramID) override;

    void updateValuesFromEngine() override;
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

    void configureUIForAssetIdentifier(const std::string& assetEngineID);

    // State, for the screens and tests.
    bool isConnectedToQorAcoustic() const { return isConnectedToQorAcoustic_.load(); }
    int64_t currentSwitchIndex() const { return currentSwitchIndex_.load(); }
    int64_t currentAmpIndex() const;
    // The list the current vezurozer asset was found in; empty when none was yet.
    std::vector<std::string> currentAssetArray() const;

    static constexpr double deltaThresholdMSecs = 2000.0;
    static constexpr int64_t minTempo = 110;
    static constexpr int64_t maxTempo = 1000;

private:
    QorDeviceSpecificMidiProcessor(std::shared_ptr<ParamValueServer> registry,
                                   AssetListsReader readAssets,
                                   zq::dispatch::MainQueue& mainQueue,
                                   zq::dispatch::DispatchClock& clock);

    // The lists, read on the first call; the caller holds assetLock.
    const AssetLists& lists();

    double nowMilliseconds() const;
    // Sends the engine ID to the vezurozer slot through the set interposer; the caller holds
    // assetLock.
    void sendAmpAsset(const std::string& assetEngineID) const;
    void knob(int64_t value);
    void switchPosition(int64_t value);

    // Held weakly: the registry holds the processor among its containers.
    const std::weak_ptr<ParamValueServer> registry_;
    // Read once, under assetLock; currentAssetArray_ points into them.
    AssetListsReader readAssets_;
    AssetLists lists_;
    zq::dispatch::MainQueue& mainQueue_;
    zq::dispatch::DispatchClock& clock_;
    const std::string uuid_;

    mutable std::mutex assetLock_;
    const std::vector<std::string>* currentAssetArray_ = nullptr;
    int64_t currentAmpIndex_ = 0;

    std::atomic<int64_t> currentSwitchIndex_{0};
    std::atomic<bool> isConnectedToQorAcoustic_{false};
    std::atomic<double> lastTempoTap_{0.0};
};
