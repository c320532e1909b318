/*
 * Runs the tone editor page from loading to teardown. Loading settles the device family first,
 * since captions, configuration and layout depend on it, and registers the page with the parameter
 * server last. From then on engine values enter through `set`, which hands most of its work to the
 * main queue, where the reactions rebind, refresh, enable or disable the knob grids. The server is
 * held weakly, so each use locks it and copes with its absence.
 */
#include "EditorViewController.h"

#include <utility>

#include "AnimationContext.h"
#include "AppSpecificUtils.h"
#include "ContainerUUID.h"
#include "EditorSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "EngineInterfaceUtils.h"
#include "Font.h"
#include "Kit.h"
#include "Layer.h"
#include "MidiControlManager.h"

namespace {

using editorsupport::onMainQueue;
using editorsupport::report;
using IDs = EngineInterfaceParamIDs;
using Self = EditorViewController;

const char* const kSystemState = "systemState";
const char* const kEngineConnected = "engineInterfaceConnectedToDevice";
const char* const kAmpGroup = "QorGroupAmp";
const char* const kNoAmpAssetLine = "Should be able to get the asset engine ID for slot QorGroupAmp";
const char* const kBoolLine = "!!!EditorViewController.set value type is not expected type Bool!!!";

}  // namespace

Self::EditorViewController() : paramValueServer_(ParamValueServer::sharedInstance()), uuid_(makeContainerUUID()) {}

Self::EditorViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag), paramValueServer_(ParamValueServer::sharedInstance()), uuid_(makeContainerUUID()) {}

// The order is a contract: `set` looks entries up by the ParamIndex constants of the header, so
// presetDidChange must stay at 1 and the amp asset at 3. Moving an entry without its constant
// would send values to the wrong reaction.
std::vector<ParamValueContainerDelegate::ParamDef> Self::paramDefs() const {
    return {{kSystemState, kEngineConnected},
            {kSystemState, "presetDidChange"},
            {kSystemState, IDs::tunerModeActiveState()},
            {kAmpGroup, "graphSlot_AssetEngineID"}};
}

// Has to be called before the view loads to have an effect, because viewDidLoad is where the
// constant is set, once.
void Self::setWindowHeightConstraint(std::shared_ptr<kit::LayoutConstraint> constraint) {
    windowHeightConstraint = std::move(constraint);
}

// A builder replaces the base class's loading entirely, so it must itself give the controller a
// view.
void Self::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

// ---- loading ----

void Self::viewDidLoad() {
    kit::ViewController::viewDidLoad();

    const auto registry = paramValueServer_.lock();
    // Without a registry or a get delegate the flag keeps its default, false, and the page is laid
    // out for the standard family.
    if (const auto getter = registry ? registry->paramValueGetDelegate() : nullptr) {
        const bool connected = getter->getBoolValueForGroupID(kSystemState, kEngineConnected).value_or(false);
        // A connected device decides the family; offline, the last connected one does. When the
        // engine has no value, 0 is compared with the acoustic ID.
        const int64_t deviceID =
            getter->getIntegerValueForGroupID(kSystemState, connected ? "currentDeviceID" : "lastConnectedDeviceID")
                .value_or(0);
        isConfiguredForQorAcoustic_ = deviceID == AppSpecificUtils::acousticDeviceID;
    }

    styleCaptions();
    view()->setWantsLayer(true);
    // Must come before either layout routine: until it runs, the names the factory looks up are
    // empty and the sizes are 0.
    fillCurrentConfiguration();

    if (isConfiguredForQorAcoustic_) {
        layoutAcousticEditor();
    } else {
        // Only the standard layout changes the window height; the acoustic one leaves the
        // constraint as it was given.
        if (windowHeightConstraint) windowHeightConstraint->setConstant(548.0);
        layoutStandardEditor();
    }

    // Registration comes last because `set` may then arrive on another thread and reads the family
    // flag and module pointers without a lock.
    if (registry) {
        isRegistered_ = true;
        registry->registerContainer(sharedSelf<Self>());
    }
}

void Self::styleCaptions() {
    // The microphone caption joins this list only for the acoustic family; on a standard page it
    // keeps its empty text and gets no styling.
    std::vector<kit::TextField*> styled{toneLabel.get(), volumeLabel.get()};
    if (isConfiguredForQorAcoustic_) {
        const kit::Color colour = kit::Color::rgb255(245, 188, 134);
        for (auto* label : {toneLabel.get(), micLabel.get(), volumeLabel.get()}) label->setTextColor(colour);
        toneLabel->setStringValue("GUITAR");
        micLabel->setStringValue("MIC");
        volumeLabel->setStringValue("VOLUME");
        styled.push_back(micLabel.get());
    } else {
        const kit::Color colour = kit::Color::rgb255(123, 97, 67);
        toneLabel->setTextColor(colour);
        volumeLabel->setTextColor(colour);
        toneLabel->setStringValue("TONE");
        volumeLabel->setStringValue("VOLUME");
    }
    for (auto* label : styled) {
        label->setFont(kit::Font::system(9.0));
        label->setBezeled(false);
        label->setEditable(false);
        label->setDrawsBackground(false);
    }
}

void Self::fillCurrentConfiguration() {
    // The families differ only in the scene and XIB names this flag selects. Thumb positions, the
    // cabinet selector scene and all sizes are shared, so an acoustic knob also gets 72 by 95.
    const bool acoustic = isConfiguredForQorAcoustic_;
    currentKnobGraphSlotEditorSceneName =
        acoustic ? knobGraphSlotEditorSceneNameDesktopAcoustic : knobGraphSlotEditorSceneNameDesktop;
    currentKnobGraphSlotEditorNoSelectorSceneName =
        acoustic ? knobGraphSlotEditorNoSelectorSceneNameDesktopAcoustic : knobGraphSlotEditorNoSelectorSceneNameDesktop;
    currentKnobGraphSlotEditorSwitchXIBName =
        acoustic ? knobGraphSlotEditorSwitchXIBNameDesktopAcoustic : knobGraphSlotEditorSwitchXIBNameDesktop;
    currentKnobGraphSlotEditorSwitchThumbPositionData = {{0.0, 0.0f}, {30.0, 1.0f}};
    currentCabinetAssetSelectorSceneName = cabinetAssetSelectorSceneNameDesktop;
    currentTapTempoSceneName = acoustic ? tapTempoSceneNameDesktopAcoustic : tapTempoSceneNameDesktop;
    currentKnobXIBName = acoustic ? knobXIBNameDesktopAcoustic : knobXIBNameDesktop;
    currentKnobWidth = knobWidthDesktop;
    currentKnobHeight = knobHeightDesktop;
    currentKnobAssetParamEditorHeight1RowKnobs = knobAssetParamEditorHeight1RowKnobsDesktop;
    currentKnobAssetParamEditorWidthCompressorAndGate = knobAssetParamEditorWidthCompressorAndGateDesktop;
    currentKnobAssetParamEditorWidthModEffect = knobAssetParamEditorWidthModEffectDesktop;
    currentKnobAssetParamEditorWidthEcho = knobAssetParamEditorWidthEchoDesktop;
}

// ---- knob grids ----

const std::shared_ptr<KnobAssetParamEditorViewController>& Self::volumeGrid() const {
    // The reference may be to a null pointer when the module was not created; setGridEnabled
    // ignores such a grid, so callers need not test it.
    return isConfiguredForQorAcoustic_ ? volumeAssetParamEditorViewController : volumeQorZrAssetParamEditorViewController;
}

void Self::refreshKnobs(const std::shared_ptr<KnobAssetParamEditorViewController>& grid, bool atOnce) {
    // Lets callers pass a module that was never created.
    if (!grid) return;
    for (const auto& knob : *grid->knobsSnapshot()) {
        if (atOnce)
            knob->updateValuesFromEngineAtOnce();
        else
            knob->updateValuesFromEngine();
    }
}

void Self::refreshAmpAndMicKnobs(bool atOnce) const {
    refreshKnobs(ampAssetParamEditorViewController, atOnce);
    if (isConfiguredForQorAcoustic_) refreshKnobs(micAssetParamEditorViewController, atOnce);
}

// Walks the live knob list, not a snapshot, so it belongs on the main thread.
void Self::setGridEnabled(const std::shared_ptr<KnobAssetParamEditorViewController>& grid, bool enabled,
                          bool animated) {
    if (!grid) return;
    grid->isEnabled = enabled;
    for (const auto& knob : grid->knobs()) {
        knob->isEnabled = enabled;
        if (!animated) {
            knob->showAppearanceAtOnce(enabled);
            continue;
        }
        // The changes block captures the loop's knob by reference, so it relies on being run
        // before runAnimationGroup returns.
        kit::AnimationContext::runAnimationGroup(
            [&](kit::AnimationContext& context) {
                if (enabled)
                    knob->showEnabledAppearance(context);
                else
                    knob->showDisabledAppearance(context);
            },
            [] {});
    }
    // A disabled grid keeps the values it last showed. Values move the way the look does: with
    // `animated` true, atOnce is false and the knobs turn; with it false, both jump.
    if (enabled) refreshKnobs(grid, !animated);
}

void Self::followAmpAsset(const std::string& assetEngineID, bool atOnce) {
    if (!kit::isMainThread()) {
        // The ID is captured by copy, since the caller's string may be gone when the main queue
        // runs this. If the page is gone by then, the call is dropped.
        onMainQueue(weakSelf<Self>(),
                    [assetEngineID, atOnce](Self& self) { self.followAmpAsset(assetEngineID, atOnce); });
        return;
    }
    if (!ampAssetParamEditorViewController) return;
    // A rename alone would leave a knob bound to a parameter the new model does not have (the
    // flat amps have no Body or Gain): such a model gets a grid of its own knobs.
    ampAssetParamEditorViewController->followAsset(assetEngineID);
    // Has to follow followAsset, which may have replaced the knobs; refreshing earlier would fill
    // the old ones.
    refreshKnobs(ampAssetParamEditorViewController, atOnce);
}

void Self::followEngineAmpAsset() {
    // When the engine names no amp model, the grid simply stays on the one it has.
    if (const auto asset = EngineInterfaceUtils::graphSlotAssetEngineID(kAmpGroup)) followAmpAsset(*asset);
}

// ---- engine values ----

void Self::updateValuesFromEngine() {
    // The registry's sync: the page's first state (or the family's new page), shown at once.
    refreshKnobs(ampAssetParamEditorViewController, true);
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    // A missing tuner value counts as off, so MIDI-assign mode is left alone.
    if (getter && getter->getBoolValueForGroupID(kSystemState, IDs::tunerModeActiveState()).value_or(false))
        onMainQueue(weakSelf<Self>(), [](Self& self) { self.exitMidiAssignMode(); });
    const auto asset = EngineInterfaceUtils::graphSlotAssetEngineID(kAmpGroup);
    // Returning here also skips the volume grid, which keeps its present enabled state.
    if (!asset) {
        report(kNoAmpAssetLine);
        return;
    }
    // A missing getter or value counts as disconnected: the volume grid is then disabled and the
    // amp grid keeps its model.
    const bool connected = getter && getter->getBoolValueForGroupID(kSystemState, kEngineConnected).value_or(false);
    if (!connected) {
        setGridEnabled(volumeGrid(), false, false);
        return;
    }
    // Enabling also makes the volume knobs re-read the engine, at once because `animated` is
    // false.
    setGridEnabled(volumeGrid(), true, false);
    followAmpAsset(*asset, true);
}

// Sorts an engine value to its reaction. `handled` means that the parameter is one of the page's
// own, even if its value had the wrong type and was only reported; `noParam` means that no entry
// matched.
int64_t Self::set(const std::string& paramID, const std::string& groupID, const ParamValue& value, bool) {
    const auto defs = paramDefs();
    // Both IDs must match: three of the four entries share the group "systemState", so the group
    // alone would not tell them apart.
    const auto is = [&](size_t index) { return groupID == defs[index].groupID && paramID == defs[index].paramID; };
    if (is(engineInterfaceConnectedToDeviceParamIndex) || is(presetDidChangeParamIndex)) {
        // A connection brings the vezurozer's state in place of what the page showed before it
        // (the offline edit buffer, under the sync's overlay): shown at once, so that the first
        // frame after the overlay shows it settled. A preset change turns the knobs as before.
        refreshAmpAndMicKnobs(is(engineInterfaceConnectedToDeviceParamIndex));
        // A preset loaded whole reports no amp model of its own: the grid follows the one it
        // brought.
        if (is(presetDidChangeParamIndex)) onMainQueue(weakSelf<Self>(), [](Self& self) { self.followEngineAmpAsset(); });
        if (is(engineInterfaceConnectedToDeviceParamIndex)) {
            // The knobs were already refreshed above, whatever the value's type; only the
            // connection reaction depends on a Bool.
            if (const auto* flag = std::get_if<BoolParamValue>(&value))
                onMainQueue(weakSelf<Self>(),
                            [connected = flag->value](Self& self) { self.engineConnectionDidChange(connected); });
            else
                report(kBoolLine);
        }
        return ParamValueStatus::handled;
    }
    if (is(tunerModeActiveParamIndex)) {
        // The value is captured by copy because the reference need not outlive this call.
        onMainQueue(weakSelf<Self>(), [value](Self& self) { self.tunerModeActiveStateDidChange(value); });
        return ParamValueStatus::handled;
    }
    if (is(ampAssetParamIndex)) {
        onMainQueue(weakSelf<Self>(), [value](Self& self) { self.ampAssetDidChange(value); });
        return ParamValueStatus::handled;
    }
    report("!!!EditorViewController.set received unsupported group ID: " + groupID + " and/or paramID: " + paramID +
           "!!!");
    return ParamValueStatus::noParam;
}

void Self::engineConnectionDidChange(bool connected) {
    // On an acoustic page a lost connection only fades the volume grid out; the amp grid is not
    // brought to a model again.
    if (isConfiguredForQorAcoustic_ && !connected) {
        setGridEnabled(volumeGrid(), false);
        return;
    }
    const auto asset = EngineInterfaceUtils::graphSlotAssetEngineID(kAmpGroup);
    // Without an amp model the volume grid is left as it is too, even when the device has just
    // connected.
    if (!asset) {
        report(kNoAmpAssetLine);
        return;
    }
    // Connecting passes true here and `animated` false below, so the values and the enabled look
    // appear at once. Disconnecting a standard page does the reverse: the amp knobs turn to their
    // values and the volume grid fades to disabled.
    followAmpAsset(*asset, connected);
    setGridEnabled(volumeGrid(), connected, !connected);
}

void Self::ampAssetDidChange(const ParamValue& value) {
    const auto* text = std::get_if<StringParamValue>(&value);
    // A value of another type leaves the grid on its present model.
    if (!text) {
        report("!!!EditorViewController.set value type is not expected type String!!!");
        return;
    }
    followAmpAsset(text->value);
}

void Self::tunerModeActiveStateDidChange(const ParamValue& value) {
    const auto* flag = std::get_if<BoolParamValue>(&value);
    if (!flag) {
        report(kBoolLine);
        return;
    }
    // Only the tuner coming on matters; when it goes off, MIDI-assign mode is not restored. The
    // exit is posted, so it runs as a main-queue task of its own after this one.
    if (flag->value) onMainQueue(weakSelf<Self>(), [](Self& self) { self.exitMidiAssignMode(); });
}

// Closes what the modules have open, then clears the shared MIDI state, and announces the change
// last. It does not test whether the mode was active, so the announcement goes out either way.
void Self::exitMidiAssignMode() {
    if (reverbEditor) reverbEditor->dismissPopovers();
    if (cabinetAssetSelectorViewController && cabinetAssetSelectorViewController->assetCatalogViewController)
        cabinetAssetSelectorViewController->assetCatalogViewController->dismissController(this);
    // The loop takes addresses of the members to avoid copying the shared pointers, so the inner
    // test is for a module that was not created.
    for (const auto* editor : {&modulationEffectEditor, &gateEditor, &compressorEditor, &echoEditor})
        if (*editor) (*editor)->dismissPopovers();
    MidiControlManager& manager = MidiControlManager::shared();
    manager.setLastMidiProgramChangeReceived(std::nullopt);
    manager.setLastMidiControllerReceived(std::nullopt);
    manager.isInMidiAssignmentMode = false;
    // Dispatched after the manager's flag is cleared, so a container that reacts to it finds the
    // mode already off.
    if (const auto registry = paramValueServer_.lock())
        registry->dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{false}, false);
}

// Unregisters the modules first and the page itself last. The module pointers stay set, so this
// ends their registrations without releasing them.
void Self::unregisterFromParamValueServer() {
    if (ampAssetParamEditorViewController) ampAssetParamEditorViewController->unregisterKnobs();
    if (micAssetParamEditorViewController) micAssetParamEditorViewController->unregisterKnobs();
    if (cabinetAssetSelectorViewController) cabinetAssetSelectorViewController->unregisterFromParamValueServer();
    // Both families' volume grids are tested here, so the teardown does not depend on the family
    // flag.
    if (volumeAssetParamEditorViewController) volumeAssetParamEditorViewController->unregisterKnobs();
    if (volumeQorZrAssetParamEditorViewController) volumeQorZrAssetParamEditorViewController->unregisterKnobs();
    if (ampAssetSelectorViewController) ampAssetSelectorViewController->unregisterFromParamValueServer();
    for (const auto* editor : {&compressorEditor, &gateEditor, &modulationEffectEditor, &echoEditor, &reverbEditor})
        if (*editor) (*editor)->unregisterAll();
    if (tapTempoViewController) tapTempoViewController->unregisterFromParamValueServer();
    if (highPassController) highPassController->unregisterAllParams();
    // The flag makes a repeated call, or one on a page that never registered, skip the page's own
    // removal. It is cleared even when the server no longer exists.
    if (isRegistered_) {
        isRegistered_ = false;
        if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
    }
}
