/*
 * Turns MIDI controller values into amp, switch, toggle and tempo writes on the parameter
 * registry, and follows the engine's own changes so that the next controller value is compared
 * with what is really set. Controller values enter through processDeviceSpecificControlChange;
 * engine changes enter through set(), which either reads the state again or queues
 * configureUIForAssetIdentifier on the main queue. Both paths meet in the current asset list and
 * amp index, guarded by assetLock_. The switch chooses the list on electric models and the knob
 * chooses the entry in it. The registry is held weakly, so once it has gone controller values do
 * nothing.
 */
#include "QorDeviceSpecificMidiProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ContainerUUID.h"
#include "EngineInterfaceParamIDs.h"

namespace {

// Any other ID, including the 0 used when the engine reports none, is handled as an electric
// model.
constexpr int64_t kAcousticDeviceID = 0x240003;

// Knob bands: upper bounds (exclusive) of bands 0 to 6 on the electric models, 0 to 3 on the
// acoustic one; values from the last bound up fall in the last band.
constexpr int64_t kAmpThresholds[] = {16, 32, 48, 64, 80, 96, 112};
constexpr int64_t kAmpThresholdsAcoustic[] = {25, 50, 75, 100};
// Lowest values of switch positions 1 and 2.
constexpr int64_t kSwitchPosition0Threshold = 42;
constexpr int64_t kSwitchPosition1Threshold = 84;
// Toggles and tap tempo act on the press (values from 64 up) only.
constexpr int64_t kPressThreshold = 64;

// Targets that incoming controllers drive; understands() and processDeviceSpecificControlChange
// must agree on them.
const char* const kSelectorGroup = QorDeviceSpecificMidiProcessor::ampSelectorGroupID;
const char* const kKnob = QorDeviceSpecificMidiProcessor::ampTypeKnobParamID;
const char* const kSwitch = QorDeviceSpecificMidiProcessor::ampBankSwitchParamID;
const char* const kSlotEnabled = "graphSlot_EnabledState";
const char* const kMicHighPass = "MicHPFEnable";
const char* const kTempo = "tempo";

// Parameters watched or written on the engine side. Those paired in paramDefs() each need a branch
// in set().
const char* const kSystemState = "systemState";
const char* const kPresetDidChange = "presetDidChange";
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAssetEngineID = "graphSlot_AssetEngineID";
const char* const kEngineConnected = "engineInterfaceConnectedToDevice";
const char* const kStereoImagerGroup = "QorGroupStereoImagerAcoustic";
const char* const kStereoImagerType = "StereoImagerType";

// Flushes after each line so that it shows at once even when stdout is buffered.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Counts the bounds that the value has reached, so the bounds must ascend, and N of them give
// bands 0 to N. A value of 50 gives band 3 on the electric bounds (past 16, 32 and 48) but band 2
// on the acoustic ones (past 25 and 50).
template <size_t N>
int64_t bandOf(int64_t value, const int64_t (&thresholds)[N]) {
    int64_t band = 0;
    while (band < static_cast<int64_t>(N) && value >= thresholds[band]) ++band;
    return band;
}

std::optional<size_t> indexIn(const std::vector<std::string>& list, const std::string& id) {
    auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) return std::nullopt;
    return static_cast<size_t>(it - list.begin());
}

}  // namespace

std::shared_ptr<QorDeviceSpecificMidiProcessor> QorDeviceSpecificMidiProcessor::create(
    std::shared_ptr<ParamValueServer> registry, AssetLists assets,
    zq::dispatch::MainQueue& mainQueue, zq::dispatch::DispatchClock& clock) {
    // Wraps the ready lists in a reader so that both ways of creation share one path.
    return createReadingAssetsLater(
        std::move(registry), [assets = std::move(assets)] { return assets; }, mainQueue, clock);
}

std::shared_ptr<QorDeviceSpecificMidiProcessor>
QorDeviceSpecificMidiProcessor::createReadingAssetsLater(
    std::shared_ptr<ParamValueServer> registry, AssetListsReader readAssets,
    zq::dispatch::MainQueue& mainQueue, zq::dispatch::DispatchClock& clock) {
    std::shared_ptr<QorDeviceSpecificMidiProcessor> processor(
        new QorDeviceSpecificMidiProcessor(std::move(registry), std::move(readAssets), mainQueue,
                                           clock));
    // Registration comes after construction because the registry is handed a shared pointer, which
    // a constructor cannot supply. It goes through the member, since the parameter has been moved
    // from.
    if (const auto server = processor->registry_.lock()) server->registerContainer(processor);
    return processor;
}

QorDeviceSpecificMidiProcessor::QorDeviceSpecificMidiProcessor(
    std::shared_ptr<ParamValueServer> registry, AssetListsReader readAssets,
    zq::dispatch::MainQueue& mainQueue, zq::dispatch::DispatchClock& clock)
    : registry_(std::move(registry)),
      readAssets_(std::move(readAssets)),
      mainQueue_(mainQueue),
      clock_(clock),
      uuid_(makeContainerUUID()) {
    // The first tap is measured from construction, as there is no earlier one.
    lastTempoTap_ = nowMilliseconds();
}

// Calls the reader on first use only, then drops it along with whatever it captured.
// currentAssetArray_ points into lists_, so lists_ must not be assigned again once a list has been
// chosen. Callers hold assetLock_, which also keeps two threads from reading the lists at once.
const QorDeviceSpecificMidiProcessor::AssetLists& QorDeviceSpecificMidiProcessor::lists() {
    if (readAssets_) {
        lists_ = readAssets_();
        readAssets_ = nullptr;
    }
    return lists_;
}

bool QorDeviceSpecificMidiProcessor::understands(const std::string& groupID,
                                                 const std::string& paramID) {
    // The selector group takes only the knob and the switch; the other three parameters are
    // accepted under any other group ID.
    if (groupID == kSelectorGroup) return paramID == kKnob || paramID == kSwitch;
    return paramID == kSlotEnabled || paramID == kMicHighPass || paramID == kTempo;
}

std::vector<ParamValueContainerDelegate::ParamDef> QorDeviceSpecificMidiProcessor::paramDefs()
    const {
    return {{kSystemState, kPresetDidChange},
            {kAmpGroup, kAssetEngineID},
            {kSystemState, kEngineConnected},
            {kStereoImagerGroup, kStereoImagerType}};
}

double QorDeviceSpecificMidiProcessor::nowMilliseconds() const {
    return std::chrono::duration<double, std::milli>(clock_.now().time_since_epoch()).count();
}

int64_t QorDeviceSpecificMidiProcessor::currentAmpIndex() const {
    std::lock_guard lock(assetLock_);
    return currentAmpIndex_;
}

std::vector<std::string> QorDeviceSpecificMidiProcessor::currentAssetArray() const {
    std::lock_guard lock(assetLock_);
    // Gives a copy, so the caller needs no lock afterwards; it is empty until a list has been
    // chosen.
    return currentAssetArray_ ? *currentAssetArray_ : std::vector<std::string>{};
}

// ---- controller values ----

void QorDeviceSpecificMidiProcessor::processDeviceSpecificControlChange(
    int64_t value, const std::string& groupID, const std::string& paramID) {
    // Holding the shared pointer keeps the registry alive for the whole call.
    const auto registry = registry_.lock();
    if (!registry) return;
    // Handled before the press test because knob and switch use the full value range, low values
    // included.
    if (groupID == kSelectorGroup) {
        if (paramID == kKnob) knob(value);
        if (paramID == kSwitch) switchPosition(value);
        return;
    }
    // With a button that sends 127 on press and 0 on release, only the press gets past here, so
    // one push toggles once.
    if (value < kPressThreshold) return;
    if (paramID == kSlotEnabled) {
        const auto get = registry->paramValueGetDelegate();
        const auto set = registry->paramValueSetDelegate();
        if (!get || !set) return;
        // An unknown state counts as off, so the first press then switches the slot on.
        const bool enabled = get->getBoolValueForGroupID(groupID, kSlotEnabled).value_or(false);
        set->setBoolValue(!enabled, groupID, kSlotEnabled, false);
    } else if (paramID == kMicHighPass) {
        const auto get = registry->paramValueGetDelegate();
        if (!get) return;
        const int32_t current = get->getIntegerValueForGroupID("QorGroupMic", kMicHighPass).value_or(0);
        // The group is fixed here, whatever group the assignment names.
        registry->setParamValue("QorGroupMic", kMicHighPass,
                                 IntegerParamValue{current < 1 ? 1 : 0});
    } else if (paramID == kTempo) {
        const double now = nowMilliseconds();
        const double elapsed = now - lastTempoTap_.load();
        // Only a tap that follows the last one closely enough sets a tempo. The value written is
        // the gap in milliseconds, not beats per minute: taps 500 ms apart write 500 if that lies
        // within minTempo and maxTempo.
        if (elapsed < deltaThresholdMSecs) {
            const int64_t interval =
                std::clamp(static_cast<int64_t>(elapsed), minTempo, maxTempo);
            registry->dispatchParamValue(EngineInterfaceParamIDs::appSideExclusive(),
                                          EngineInterfaceParamIDs::tapTempoPressMidiTriggered(),
                                          IntegerParamValue{0}, false);
            registry->setParamValue(kSystemState, kTempo, IntegerParamValue{interval});
        }
        // Stored even when the gap was too long, so that this tap becomes the start of the next
        // measurement.
        lastTempoTap_ = now;
    }
}

void QorDeviceSpecificMidiProcessor::sendAmpAsset(const std::string& assetEngineID) const {
    const auto registry = registry_.lock();
    if (!registry) return;
    if (const auto set = registry->paramValueSetDelegate())
        set->setStringValue(assetEngineID, kAmpGroup, kAssetEngineID, false);
}

// Does nothing until a list is current, which takes a recognised amp asset or, on an electric
// model, a switch move.
void QorDeviceSpecificMidiProcessor::knob(int64_t value) {
    std::lock_guard lock(assetLock_);
    if (!currentAssetArray_) return;
    const int64_t band = isConnectedToQorAcoustic_ ? bandOf(value, kAmpThresholdsAcoustic)
                                                   : bandOf(value, kAmpThresholds);
    // A turning knob sends many values within one band; this lets only a change of band reach the
    // engine.
    if (band == currentAmpIndex_) return;
    // A band past the end of the list (the acoustic model's list still current after a change to
    // an electric model) is ignored.
    if (band >= static_cast<int64_t>(currentAssetArray_->size())) return;
    currentAmpIndex_ = band;
    sendAmpAsset((*currentAssetArray_)[static_cast<size_t>(band)]);
}

void QorDeviceSpecificMidiProcessor::switchPosition(int64_t value) {
    // The registry is written to while this lock is held. set() does not take the lock itself but
    // leaves that to main-queue work, so a change reported back during the write cannot deadlock
    // here.
    std::lock_guard lock(assetLock_);
    const int64_t position = value < kSwitchPosition0Threshold   ? 0
                             : value < kSwitchPosition1Threshold ? 1
                                                                 : 2;
    if (position == currentSwitchIndex_) return;
    currentSwitchIndex_ = position;
    // On the acoustic model the switch drives the stereo imager type, and the amp list stays as it
    // is.
    if (isConnectedToQorAcoustic_) {
        if (const auto registry = registry_.lock())
            registry->setParamValue(kStereoImagerGroup, kStereoImagerType,
                                 IntegerParamValue{position});
        return;
    }
    const AssetLists& assets = lists();
    // Switch positions 0, 1 and 2 map to the lists in this order; configureUIForAssetIdentifier
    // must use the same one.
    const std::vector<std::string>* electric[] = {&assets.modern, &assets.boutique,
                                                  &assets.classic};
    currentAssetArray_ = electric[position];
    // The knob's index carries over: at index 3, moving from position 0 to 2 sends entry 3 of the
    // classic list. If the new list is too short the list still changes, but nothing is sent until
    // the knob reaches a valid band.
    if (currentAmpIndex_ >= 0 && currentAmpIndex_ < static_cast<int64_t>(currentAssetArray_->size()))
        sendAmpAsset((*currentAssetArray_)[static_cast<size_t>(currentAmpIndex_)]);
}

// ---- values from the engine ----

void QorDeviceSpecificMidiProcessor::updateValuesFromEngine() {
    const auto registry = registry_.lock();
    const auto get = registry ? registry->paramValueGetDelegate() : nullptr;
    if (!get) {
        isConnectedToQorAcoustic_ = false;
        return;
    }
    // Without a connection the last connected device decides the model.
    const bool connected = get->getBoolValueForGroupID(kSystemState, kEngineConnected).value_or(false);
    const int32_t deviceID =
        get->getIntegerValueForGroupID(kSystemState,
                                       connected ? "currentDeviceID" : "lastConnectedDeviceID")
            .value_or(0);
    const bool acoustic = deviceID == kAcousticDeviceID;
    // Set before the work below is queued, because configureUIForAssetIdentifier reads it to
    // decide which lists to search.
    isConnectedToQorAcoustic_ = acoustic;

    const std::string asset = get->getStringValueForGroupID(kAmpGroup, kAssetEngineID).value_or("");
    // The queued work holds the processor weakly, so it neither prolongs its life nor runs on a
    // destroyed one.
    std::weak_ptr<QorDeviceSpecificMidiProcessor> weak = weak_from_this();
    mainQueue_.async([weak, asset] {
        if (auto self = weak.lock()) self->configureUIForAssetIdentifier(asset);
    });

    // On electric models the switch position follows from the list that holds the asset, so only
    // the acoustic model reads it from the imager.
    if (!acoustic) return;
    const int32_t imager =
        get->getIntegerValueForGroupID(kStereoImagerGroup, kStereoImagerType).value_or(0);
    if (imager > 2) {
        report("!!!QorDeviceSpecificMidiProcessor.updateValuesFromEngine: received out of range "
               "value for paramID StereoImagerType!!!");
        return;
    }
    currentSwitchIndex_ = imager;
}

// Answers 0 for every pair it knows, even when the value has the wrong type and is only reported,
// and 9 for an unknown pair.
int64_t QorDeviceSpecificMidiProcessor::set(const std::string& paramID,
                                            const std::string& groupID, const ParamValue& value,
                                            bool) {
    const auto wrongType = [&] {
        report("!!!QorDeviceSpecificMidiProcessor.set received incorrect param type for group ID: " +
               groupID + " and paramID: " + paramID + "!!!");
    };
    // The value itself is ignored: either event can change the model and the amp together, so
    // everything is read again.
    if (groupID == kSystemState && (paramID == kPresetDidChange || paramID == kEngineConnected)) {
        updateValuesFromEngine();
        return 0;
    }
    if (groupID == kAmpGroup && paramID == kAssetEngineID) {
        if (const auto* text = std::get_if<StringParamValue>(&value)) {
            std::weak_ptr<QorDeviceSpecificMidiProcessor> weak = weak_from_this();
            mainQueue_.async([weak, asset = text->value] {
                if (auto self = weak.lock()) self->configureUIForAssetIdentifier(asset);
            });
        } else {
            wrongType();
        }
        return 0;
    }
    if (groupID == kStereoImagerGroup && paramID == kStereoImagerType) {
        if (const auto* number = std::get_if<IntegerParamValue>(&value)) {
            if (number->value > 2)
                report("!!!QorDeviceSpecificMidiProcessor.set: received out of range value for "
                       "paramID StereoImagerType!!!");
            else
                currentSwitchIndex_ = number->value;
        } else {
            wrongType();
        }
        return 0;
    }
    report("!!!QorDeviceSpecificMidiProcessor.set received unsupported group ID: " + groupID +
           " and/or paramID: " + paramID + "!!!");
    return 9;
}

// Finds where the engine's asset stands in the lists and adopts that list and index. It writes
// nothing to the engine, so following a change cannot set off another. An unknown ID leaves the
// list, index and switch position as they were.
void QorDeviceSpecificMidiProcessor::configureUIForAssetIdentifier(
    const std::string& assetEngineID) {
    std::lock_guard lock(assetLock_);
    const AssetLists& assets = lists();
    if (isConnectedToQorAcoustic_) {
        if (const auto index = indexIn(assets.acoustic, assetEngineID)) {
            currentAssetArray_ = &assets.acoustic;
            currentAmpIndex_ = static_cast<int64_t>(*index);
            return;
        }
    } else {
        const std::vector<std::string>* electric[] = {&assets.modern, &assets.boutique,
                                                      &assets.classic};
        // The first list containing the ID wins, so one present in both modern and classic selects
        // position 0.
        for (int64_t position = 0; position < 3; ++position) {
            if (const auto index = indexIn(*electric[position], assetEngineID)) {
                currentAssetArray_ = electric[position];
                currentAmpIndex_ = static_cast<int64_t>(*index);
                currentSwitchIndex_ = position;
                return;
            }
        }
    }
    report("!!!QorDeviceSpecificMidiProcessor.configureUIForAssetIdentifier: unrecognized Asset "
           "Identifier!!!");
}
