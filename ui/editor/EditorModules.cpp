// The editor page's module factory and the module-creation steps of its two layout routines.

#include "AmpAssetSelectorConfiguration.h"
#include "AppSpecificUtils.h"
#include "AssetCategoryLookup.h"
#include "EditorViewController.h"
#include "EngineInterfaceUtils.h"
#include "Layer.h"
#include "PlatformUtils.h"
#include "Storyboard.h"

namespace {

using Self = EditorViewController;

const char* const kDefaultAmpAsset = "Qor10C_Deluxe";

}  // namespace

template <class T>
bool Self::instantiateModule(const std::string& sceneName, std::shared_ptr<T>& property) {
    const auto storyboard = kit::Storyboard::named("Editor");
    if (!storyboard) return false;
    auto module = storyboard->instantiateController<T>(sceneName);
    if (!module) return false;
    property = std::move(module);
    return true;
}

template <class T>
void Self::placeModule(bool created, const std::shared_ptr<T>& module) {
    if (!created || !module) return;
    addChildViewController(module);
    auto moduleView = module->viewPointer();
    moduleView->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(moduleView);
    if constexpr (std::is_same_v<T, KnobAssetParamEditorViewController>)
        for (const auto& knob : module->knobs()) knob->updateValuesFromEngine();
}

// ---- the layout routines ----

void Self::layoutStandardEditor() {
    removeAllModules();
    editorLayoutMode = EditorLayoutMode::fullLandscapeDesktopOrTabletNormal;
    placeModule(createAmpAssetSelector(), ampAssetSelectorViewController);
    placeModule(createVolumeQorZrAssetParamEditor(), volumeQorZrAssetParamEditorViewController);
    placeModule(createCabinetAssetSelector(), cabinetAssetSelectorViewController);
    placeModule(createAmpAssetParamEditor(), ampAssetParamEditorViewController);
    placeModule(createCompressorEditor(), compressorEditor);
    placeModule(createGateEditor(), gateEditor);
    placeModule(createModulationEffectEditor(), modulationEffectEditor);
    placeModule(createEchoEditor(), echoEditor);
    placeModule(createTapTempoViewController(), tapTempoViewController);
    placeModule(createReverbEditor(), reverbEditor);
}

void Self::layoutAcousticEditor() {
    removeAllModules();
    editorLayoutMode = EditorLayoutMode::acousticHorizontalVolumeInTopRowLayout;
    placeModule(createAmpAssetSelector(), ampAssetSelectorViewController);
    placeModule(createAmpAssetParamEditor(), ampAssetParamEditorViewController);
    placeModule(createMicAssetParamEditor(), micAssetParamEditorViewController);
    placeModule(createHighPassController(), highPassController);
    placeModule(createVolumeAssetParamEditor(), volumeAssetParamEditorViewController);
    placeModule(createCompressorEditor(), compressorEditor);
    placeModule(createModulationEffectEditor(), modulationEffectEditor);
    placeModule(createEchoEditor(), echoEditor);
    placeModule(createTapTempoViewController(), tapTempoViewController);
    placeModule(createReverbEditor(), reverbEditor);
}

// ---- removal and lines ----

void Self::removeAllModules() {
    for (const auto& line : separatorLines) line->removeFromSuperview();
    separatorLines.clear();
    for (const auto* label : {&toneLabel, &micLabel, &volumeLabel}) (*label)->removeFromSuperview();

    if (cabinetAssetSelectorViewController && cabinetAssetSelectorViewController->assetCatalogViewController)
        cabinetAssetSelectorViewController->assetCatalogViewController->dismissController(this);
    for (const auto* editor : {&modulationEffectEditor, &echoEditor, &reverbEditor})
        if (*editor) (*editor)->dismissPopovers();
    const std::shared_ptr<kit::ViewController> modules[] = {
        ampAssetSelectorViewController,       ampAssetParamEditorViewController,
        micAssetParamEditorViewController,    volumeAssetParamEditorViewController,
        volumeQorZrAssetParamEditorViewController, highPassController,
        cabinetAssetSelectorViewController,   tapTempoViewController,
        compressorEditor,                     gateEditor,
        modulationEffectEditor,               echoEditor,
        reverbEditor};
    for (const auto& module : modules) {
        if (!module) continue;
        module->removeFromParentViewController();
        if (module->isViewLoaded()) module->view()->removeFromSuperview();
    }
}

std::shared_ptr<kit::View> Self::makeSeparatorLine() const {
    auto line = kit::make<kit::View>();
    line->setWantsLayer(true);
    line->layer()->setBackgroundColor(isConfiguredForQorAcoustic_ ? kit::Color::rgb255(245, 188, 134)
                                                                  : kit::Color::rgb255(135, 109, 73));
    return line;
}

// ---- knob grids ----

std::optional<KnobGridConfiguration> Self::knobAssetParamEditorConfiguration(KnobGridKind kind) const {
    double width = 0;
    switch (kind) {
        case KnobGridKind::assetParams: width = 398.0; break;
        case KnobGridKind::compressor:
        case KnobGridKind::gate: width = currentKnobAssetParamEditorWidthCompressorAndGate; break;
        case KnobGridKind::modulationEffect: width = currentKnobAssetParamEditorWidthModEffect; break;
        case KnobGridKind::echo: width = currentKnobAssetParamEditorWidthEcho; break;
        case KnobGridKind::reverb: width = 410.0; break;
        default: return std::nullopt;
    }
    KnobGridConfiguration record;
    record.knobXIBName = currentKnobXIBName;
    record.knobWidth = currentKnobWidth;
    record.knobHeight = currentKnobHeight;
    record.availableWidth = width;
    record.availableHeight = currentKnobAssetParamEditorHeight1RowKnobs;
    record.topPadding = 0.0;
    record.multiRowLayoutType = MultiRowLayoutType::bottomWeighted;
    record.childID = "";
    return record;
}

bool Self::createKnobGrid(const std::string& groupID, const std::string& assetEngineID,
                          std::shared_ptr<KnobAssetParamEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(KnobGridKind::assetParams);
    if (!record || !instantiateModule("KnobAssetParamEditorViewController", property)) return false;
    property->uIConfigurationData = std::move(*record);
    property->groupID = groupID;
    property->syncToAsset(assetEngineID);
    return true;
}

bool Self::createAmpAssetParamEditor() {
    return createKnobGrid("QorGroupAmp",
                          EngineInterfaceUtils::graphSlotAssetEngineID("QorGroupAmp").value_or(kDefaultAmpAsset),
                          ampAssetParamEditorViewController);
}

bool Self::createMicAssetParamEditor() { return createKnobGrid("QorGroupMic", "MIC", micAssetParamEditorViewController); }

bool Self::createVolumeAssetParamEditor() {
    return createKnobGrid("QorGroupVolume", "masterVolumeControls", volumeAssetParamEditorViewController);
}

bool Self::createVolumeQorZrAssetParamEditor() {
    return createKnobGrid("QorZrGroupVolume", "masterVolumeControlsQor2", volumeQorZrAssetParamEditorViewController);
}

// ---- selectors, switch and tap tempo ----

bool Self::createAmpAssetSelector() {
    // The acoustic record holds for every mode but the vertical one, which the page never enters.
    const bool acoustic = isConfiguredForQorAcoustic_ &&
                          editorLayoutMode != EditorLayoutMode::acousticVerticalDualColumnLayout;
    AmpAssetSelectorModule module = ampAssetSelectorModule(acoustic ? AmpSelectorFamily::acoustic
                                                                    : AmpSelectorFamily::standard);
    if (!instantiateModule(module.sceneName, ampAssetSelectorViewController)) return false;
    ampAssetSelectorViewController->configurationData = std::move(module.configuration);
    if (ampAssetSelectorViewController->isViewLoaded())
        ampAssetSelectorViewController->processConfigurationData();
    else
        ampAssetSelectorViewController->isWaitingForConfiguration = true;
    return true;
}

bool Self::createHighPassController() {
    const char* const group = "QorGroupMic";
    const char* const param = "MicHPFEnable";
    std::shared_ptr<MidiAssignViewLauncher> launcher;
    if (const auto nib = AppSpecificUtils::midiAssignLauncherNibName(group, param)) {
        launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib(*nib));
        if (launcher) {
            launcher->dataAssignModeDeviceSpecific = MidiAssignDeviceSpecificTarget{group, param, "Highpass Enable"};
            launcher->mode = MidiAssignViewMode::assignModeDeviceSpecific;
        }
    }
    if (!instantiateModule("HighpassFilterEnableViewController", highPassController)) return false;
    SwitchViewControllerData data;
    data.groupID = group;
    data.paramID = param;
    data.isBoolParam = false;
    data.switchViewXIBName = "SwitchViewHorizontalAcoustic";
    data.midiAssignViewLauncher = launcher;
    data.positionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    highPassController->setData(std::move(data));
    return true;
}

bool Self::createCabinetAssetSelector() {
    return instantiateModule(currentCabinetAssetSelectorSceneName, cabinetAssetSelectorViewController);
}

bool Self::createTapTempoViewController() {
    return instantiateModule(currentTapTempoSceneName, tapTempoViewController);
}

// ---- slot editors ----

bool Self::createSlotEditor(std::shared_ptr<KnobGraphSlotEditorViewController>& property, const std::string& sceneName,
                            KnobGraphSlotEditorConfiguration configuration) {
    if (!instantiateModule(sceneName, property)) return false;
    property->configurationData = std::move(configuration);
    if (property->isViewLoaded())
        property->processConfigurationData();
    else
        property->isWaitingForConfiguration = true;
    return true;
}

bool Self::createNoSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                      std::shared_ptr<KnobGraphSlotEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(kind);
    if (!record) return false;
    KnobGraphSlotEditorConfiguration configuration;
    configuration.editorTitle = editorTitle;
    configuration.groupID = groupID;
    configuration.switchViewXIBName = currentKnobGraphSlotEditorSwitchXIBName;
    configuration.switchThumbPositionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    configuration.knobEditorConfigurationData = std::move(*record);
    return createSlotEditor(property, currentKnobGraphSlotEditorNoSelectorSceneName, std::move(configuration));
}

bool Self::createSelectorSlotEditor(KnobGridKind kind, const std::string& editorTitle, const std::string& groupID,
                                    const std::string& categoryID,
                                    std::shared_ptr<KnobGraphSlotEditorViewController>& property) {
    auto record = knobAssetParamEditorConfiguration(kind);
    if (!record) return false;
    const AssetCategory* category = assetCategoryWithID(categoryID);
    if (!category) return false;
    KnobGraphSlotEditorConfiguration configuration;
    configuration.editorTitle = editorTitle;
    configuration.groupID = groupID;
    configuration.assetCategory = category;
    configuration.switchViewXIBName = currentKnobGraphSlotEditorSwitchXIBName;
    configuration.switchThumbPositionData = currentKnobGraphSlotEditorSwitchThumbPositionData;
    configuration.assetCatalogData = AssetCatalogData{"Editor", "AssetCatalogViewController"};
    configuration.knobEditorConfigurationData = std::move(*record);
    return createSlotEditor(property, currentKnobGraphSlotEditorSceneName, std::move(configuration));
}

bool Self::createCompressorEditor() {
    return createNoSelectorSlotEditor(KnobGridKind::compressor, "COMPRESSOR", "QorGroupFX1Compressor",
                                      compressorEditor);
}

bool Self::createGateEditor() {
    return createNoSelectorSlotEditor(KnobGridKind::gate, "GATE", "QorGroupGate", gateEditor);
}

bool Self::createModulationEffectEditor() {
    if (isConfiguredForQorAcoustic_)
        return createNoSelectorSlotEditor(KnobGridKind::modulationEffect, "CHORUS", "QorGroupFX2Effect",
                                          modulationEffectEditor);
    return createSelectorSlotEditor(KnobGridKind::modulationEffect, "EFFECT", "QorGroupFX2Effect", "effectCategory",
                                    modulationEffectEditor);
}

bool Self::createEchoEditor() {
    if (isConfiguredForQorAcoustic_)
        return createNoSelectorSlotEditor(KnobGridKind::echo, "DELAY", "QorGroupFX3EffectEcho", echoEditor);
    return createSelectorSlotEditor(KnobGridKind::echo, "ECHO", "QorGroupFX3EffectEcho", "echoCategory", echoEditor);
}

bool Self::createReverbEditor() {
    return createSelectorSlotEditor(KnobGridKind::reverb, "REVERB", "QorGroupFX4EffectReverb",
                                    isConfiguredForQorAcoustic_ ? "reverbAcousticCategory" : "reverbCategory",
                                    reverbEditor);
}
