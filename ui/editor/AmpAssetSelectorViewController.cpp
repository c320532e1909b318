/*
 * Runs a knob and a three-way switch that choose an amp asset, and keeps them, their captions and
 * their lamps in step with the engine. The views are built from the configuration first and the
 * controller registers for engine values last. A user's move enters through indexChanged, which
 * redraws the indicators, derives the asset from the control positions and sends it if it changed.
 * Engine values enter through set or a refresh and reach the views by way of the main queue. On
 * the acoustic model the knob alone picks the asset and the switch sets the stereo imager.
 */
#include "AmpAssetSelectorViewController.h"

#include <cstdio>
#include <utility>

#include "AnimationContext.h"
#include "AppSpecificUtils.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using Self = AmpAssetSelectorViewController;

const char* const kSystemState = "systemState";
const char* const kPresetDidChange = "presetDidChange";
const char* const kEngineConnected = "engineInterfaceConnectedToDevice";
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAssetEngineID = "graphSlot_AssetEngineID";
const char* const kImagerGroup = "QorGroupStereoImagerAcoustic";
const char* const kImagerType = "StereoImagerType";

// These IDs are put on the child views and come back as childID in processIndex, so one callback
// can tell the four kinds of control apart.
const char* const kKnobChild = "theKnob";
const char* const kSwitchChild = "theSwitch";
const char* const kKnobIndicatorChild = "KnobIndicatorButton";
const char* const kSwitchIndicatorChild = "SwitchIndicatorButton";

// The knob indicators of the standard models: title and whether the text sits left of the lamp.
struct KnobIndicator {
    const char* title;
    bool textLeft;
};
// A row's place is its knob position, so the order must match the containers in
// createPositionIndicators, the angles in the configuration and the asset tables.
constexpr KnobIndicator kStandardKnobIndicators[] = {
    {"CLEAN", true},   {"CRUNCH", true}, {"LEAD", true},     {"HI GAIN", true},
    {"SPECIAL", true}, {"BASS", false},  {"ACOUSTIC", false}, {"FLAT", false}};
constexpr const char* kAcousticKnobTitles[] = {"CONDENSER", "DYNAMIC", "TUBE", "NYLON STR", "FLAT"};
constexpr const char* kStandardSwitchTitles[] = {"MODERN", "BOUTIQUE", "CLASSIC"};
constexpr const char* kAcousticSwitchTitles[] = {"NORMAL", "WIDE", "WIDER"};

// Flushes after the line so that a message shows up at once even when stdout is buffered, as it is
// when sent to a file or pipe.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The operation is passed in as text, so helpers can report under the name of the step they belong
// to.
void reportMissingOutlet(const char* operation, const char* outlet) {
    report(std::string("!!!AmpAssetSelectorViewController.") + operation + ": missing outlet " + outlet + "!!!");
}

// Both constructors use this to choose the layout. A missing getter gives false and an absent
// value compares unequal to the acoustic ID, so either case falls back to the standard layout.
bool lastConnectedToAcoustic() {
    const auto registry = ParamValueServer::sharedInstance();
    const auto getter = registry->paramValueGetDelegate();
    if (!getter) return false;
    return getter->getIntegerValueForGroupID(kSystemState, "lastConnectedDeviceID") ==
           static_cast<int32_t>(AppSpecificUtils::acousticDeviceID);
}

// Makes owned strings from the views in the table, in the same order.
template <size_t N>
std::vector<std::string> strings(const std::array<std::string_view, N>& table) {
    return {table.begin(), table.end()};
}

// Linear search for an exact match. If an identifier occurred twice, the lower index would win.
template <size_t N>
std::optional<int64_t> indexIn(const std::array<std::string_view, N>& table, std::string_view identifier) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == identifier) return static_cast<int64_t>(i);
    return std::nullopt;
}

}  // namespace

// ---- the tables ----

QorDeviceSpecificMidiProcessor::AssetLists Self::assetLists() {
    // The braces fill the result by position, so the order modern, boutique, classic, acoustic has
    // to be kept.
    return {strings(modernAssets), strings(boutiqueAssets), strings(classicAssets), strings(acousticAssets)};
}

// The reverse of the lookup in updateCurrentAssetFromControls: it turns an identifier into a bank
// and a knob position. The third entry of boutiqueAssets, for example, gives
// boutiqueAssetSwitchIndex and position 2. The family decides which tables are searched, and an
// identifier outside them gives nullopt.
std::optional<Self::AssetPosition> Self::positionOfAsset(std::string_view identifier, AmpSelectorFamily family) {
    if (family == AmpSelectorFamily::acoustic) {
        // The bank 0 is a filler here. On the acoustic model the switch is not moved for an asset
        // and the lamp colour does not depend on the bank.
        if (const auto p = indexIn(acousticAssets, identifier)) return AssetPosition{0, *p};
        return std::nullopt;
    }
    if (const auto p = indexIn(modernAssets, identifier)) return AssetPosition{modernAssetSwitchIndex, *p};
    if (const auto p = indexIn(boutiqueAssets, identifier)) return AssetPosition{boutiqueAssetSwitchIndex, *p};
    if (const auto p = indexIn(classicAssets, identifier)) return AssetPosition{classicAssetSwitchIndex, *p};
    return std::nullopt;
}

// ---- creation ----

Self::AmpAssetSelectorViewController()
    : paramValueServer_(ParamValueServer::sharedInstance()),
      isConnectedToQorAcoustic_(lastConnectedToAcoustic()),
      uuid_(makeContainerUUID()) {}

// Sets the same state as the default constructor. Registration waits for processConfigurationData,
// because the views that engine values would change do not exist yet.
Self::AmpAssetSelectorViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      paramValueServer_(ParamValueServer::sharedInstance()),
      isConnectedToQorAcoustic_(lastConnectedToAcoustic()),
      uuid_(makeContainerUUID()) {}

// Pairs of group and parameter that the registry is told about. Each has a branch in set; a pair
// added here without one would end in the noParam answer there.
std::vector<ParamValueContainerDelegate::ParamDef> Self::paramDefs() const {
    return {{kSystemState, kPresetDidChange},
            {kAmpGroup, kAssetEngineID},
            {IDs::appSideExclusive(), IDs::midiAssignModeActive()},
            {kSystemState, kEngineConnected},
            {kImagerGroup, kImagerType}};
}

// A viewBuilder takes the place of the interface file. It then has to fill the container outlets,
// since a control whose container is missing is reported and stays out of the view tree.
void Self::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void Self::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // The flag means that configuration was put off until the outlets exist. It is cleared before
    // the work starts, so a later call does not build the controls a second time.
    if (isWaitingForConfiguration) {
        isWaitingForConfiguration = false;
        processConfigurationData();
    }
}

// Builds the controls in one pass: indicators, knob, launchers, switch, then registration. A nib
// that fails to load, or holds another class, gives null from the cast and that control is left
// out, which is why later methods test knob and switchView before use.
void Self::processConfigurationData() {
    if (!configurationData) {
        report("!!!AmpAssetSelectorViewController.processConfigurationData: Logic Error: "
               "self.configurationData should not be nil when this method is called!!!");
        return;
    }
    const AmpAssetSelectorConfiguration& config = *configurationData;
    // The caption colours are kept in members because updateSwitchPositionIndicators needs them at
    // every later change.
    categoryOnStateTextColor = config.categorySwitchOnTextColor;
    categoryOffStateTextColor = config.categorySwitchOffTextColor;
    createPositionIndicators();

    if (auto loaded = std::dynamic_pointer_cast<KnobView>(PlatformUtils::loadViewFromNib(config.knobXIBName))) {
        knob = loaded;
        knob->childID = kKnobChild;
        // The controller owns the knob, so the way back is weak. Strong references in both
        // directions would keep both objects alive.
        knob->indexDelegate = weakSelf<Self>();
        if (auto container = typeSelectorKnobContainerView.lock())
            AutoLayoutUtils::addSubview(knob, container);
        else
            reportMissingOutlet("processConfigurationData", "typeSelectorKnobContainerView");

        // The value -1 remains only when there is no getter. Otherwise an absent or non-positive
        // last ID falls back to the current one: a last ID of 0 and a current ID of 5 give 5, and
        // two absent values give 0.
        int64_t deviceID = -1;
        const auto registry = paramValueServer_.lock();
        if (const auto getter = registry ? registry->paramValueGetDelegate() : nullptr) {
            deviceID = getter->getIntegerValueForGroupID(kSystemState, "lastConnectedDeviceID").value_or(0);
            if (deviceID < 1) deviceID = getter->getIntegerValueForGroupID(kSystemState, "currentDeviceID").value_or(0);
        }
        if (auto label = ampLabel.lock()) {
            if (deviceID == AppSpecificUtils::acousticDeviceID) {
                label->setTextColor(kit::Color::rgb255(245, 194, 132));
                label->setStringValue("TONE SELECT");
            } else {
                label->setTextColor(kit::Color{0, 0, 0, 0.5});
            }
        } else {
            reportMissingOutlet("processConfigurationData", "ampLabel");
        }

        const auto [nameColor, valueColor] = AppSpecificUtils::knobColors("", deviceID);
        KnobConfiguration knobConfiguration;
        // turnKnob reads its angles from this same list, so the number of entries also sets the
        // range of positions it accepts.
        knobConfiguration.stepPositions = config.knobPositionData;
        knobConfiguration.knobImage = kit::Image::named("AmpKnob");
        knobConfiguration.valueIndicatorData = std::nullopt;
        knobConfiguration.paramNameColor = nameColor;
        knobConfiguration.paramValueColor = valueColor;
        knobConfiguration.presentingController = weakSelf<Self>();
        // No parameter is tied to the knob itself. It reports an index to this controller, which
        // turns the index into an asset identifier.
        knobConfiguration.paramData = std::nullopt;
        knobConfiguration.minRotationDegrees = 0.0;
        knobConfiguration.maxRotationDegrees = 270.0;
        knobConfiguration.imageWidth = config.knobSize;
        knobConfiguration.imageHeight = config.knobSize;
        knob->configureKnob(knobConfiguration);
    }

    createLaunchers();

    // switchView is set only when the cast succeeds. Without it currentBank answers 2 and
    // moveSwitch does nothing.
    if (auto loaded = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(config.switchXIBName))) {
        loaded->positionData = config.switchPositionData;
        loaded->isHorizontal = config.switchIsHorizontal;
        loaded->usesOffOnLabels = false;
        loaded->childID = kSwitchChild;
        loaded->indexDelegate = weakSelf<Self>();
        switchView = loaded;
        if (auto container = switchContainerView.lock())
            AutoLayoutUtils::addSubview(loaded, container);
        else
            reportMissingOutlet("processConfigurationData", "switchContainerView");
    }

    // Registration comes last so that arriving values find the controls in place. The flag is
    // raised only if the registry still exists, and it keeps a second configuration from
    // registering again.
    if (!isRegistered_) {
        if (const auto registry = paramValueServer_.lock()) {
            isRegistered_ = true;
            registry->registerContainer(sharedSelf<Self>());
        }
    }
}

// Returns null when the nib cannot be loaded or its view is of another class; both callers skip
// that position.
std::shared_ptr<PositionIndicatorButton> Self::createPositionIndicatorButton(const std::string& nibName) {
    return std::dynamic_pointer_cast<PositionIndicatorButton>(PlatformUtils::loadViewFromNib(nibName));
}

// Shared by the knob and switch indicators, with the target list passed by reference. An indicator
// without a container is still added to the list, so its state goes on being updated although it
// is not shown.
void Self::placeIndicator(const std::shared_ptr<PositionIndicatorButton>& indicator,
                          const std::weak_ptr<kit::View>& container, const char* outletName,
                          std::vector<std::shared_ptr<PositionIndicatorButton>>& list) {
    indicator->indexDelegate = weakSelf<Self>();
    if (auto held = container.lock())
        AutoLayoutUtils::addSubview(indicator, held);
    else
        reportMissingOutlet("processConfigurationData", outletName);
    list.push_back(indicator);
}

// The standard models' eight knob indicators with all four lamps, or the acoustic model's five
// (in the first five containers, titled in their own colour) with the off and red lamps; then the
// three switch indicators without image.
void Self::createPositionIndicators() {
    // The record is read without a test here, so it must be set beforehand;
    // processConfigurationData checks that before it calls.
    const AmpAssetSelectorConfiguration& config = *configurationData;
    const bool acoustic = isConnectedToQorAcoustic_;
    currentTypeLEDOffImage = kit::Image::named(config.offLEDImageName);
    if (!acoustic) currentTypeLEDOnImageBlue = kit::Image::named(config.blueLEDImageName);
    currentTypeLEDOnImageRed = kit::Image::named(config.redLEDImageName);
    if (!acoustic) currentTypeLEDOnImageGreen = kit::Image::named(config.greenLEDImageName);
    const std::optional<kit::Color> knobTitleColor =
        acoustic ? std::optional(acousticKnobPositionTextColor) : std::nullopt;

    // Pointers to the outlets in order of knob position. The acoustic layout reuses the first
    // five, so its position 4, FLAT, goes into specialContainerView and not flatContainerView.
    const std::pair<std::weak_ptr<kit::View>*, const char*> knobContainers[] = {
        {&cleanContainerView, "cleanContainerView"},     {&crunchContainerView, "crunchContainerView"},
        {&leadContainerView, "leadContainerView"},       {&hiGainContainerView, "hiGainContainerView"},
        {&specialContainerView, "specialContainerView"}, {&bassContainerView, "bassContainerView"},
        {&acousticContainerView, "acousticContainerView"}, {&flatContainerView, "flatContainerView"}};
    const int64_t knobPositions = acoustic ? 5 : 8;
    for (int64_t position = 0; position < knobPositions; ++position) {
        // The acoustic top position's caption sits right of its lamp, clear of the one under it.
        const KnobIndicator row = acoustic ? KnobIndicator{kAcousticKnobTitles[position], position < 4}
                                           : kStandardKnobIndicators[position];
        auto indicator = createPositionIndicatorButton(row.textLeft ? config.positionIndicatorButtonLeftTextXIBName
                                                                    : config.positionIndicatorButtonRightTextXIBName);
        // A skipped position leaves the list shorter. That does no harm to the lookups, because
        // they compare the index stored in the indicator and not its place in the list.
        if (!indicator) continue;
        if (auto title = indicator->indicatorTitle.lock()) {
            title->setStringValue(row.title);
            // Without a title colour the one from the nib stays until the first update sets
            // another.
            if (knobTitleColor) title->setTextColor(*knobTitleColor);
        }
        if (auto image = indicator->indicatorImage.lock()) image->setImage(currentTypeLEDOffImage);
        indicator->setRegularTitle(knobTitleColor);
        indicator->index = position;
        indicator->childID = kKnobIndicatorChild;
        const auto& [container, name] = knobContainers[position];
        placeIndicator(indicator, *container, name, knobPositionIndicatorButtons);
    }

    // Both layouts use these containers, so the acoustic NORMAL, WIDE and WIDER stand where
    // MODERN, BOUTIQUE and CLASSIC do.
    const std::pair<std::weak_ptr<kit::View>*, const char*> switchContainers[] = {
        {&modernSwitchLabelContainerView, "modernSwitchLabelContainerView"},
        {&boutiqueSwitchLabelContainerView, "boutiqueSwitchLabelContainerView"},
        {&classicSwitchLabelContainerView, "classicSwitchLabelContainerView"}};
    for (int64_t position = 0; position < 3; ++position) {
        auto indicator = createPositionIndicatorButton(config.positionIndicatorButtonNoImageXIBName);
        if (!indicator) continue;
        if (auto title = indicator->indicatorTitle.lock())
            title->setStringValue(acoustic ? kAcousticSwitchTitles[position] : kStandardSwitchTitles[position]);
        if (auto image = indicator->indicatorImage.lock()) image->setImage(nullptr);
        indicator->setRegularTitle(std::nullopt);
        indicator->index = position;
        indicator->childID = kSwitchIndicatorChild;
        const auto& [container, name] = switchContainers[position];
        placeIndicator(indicator, *container, name, switchPositionIndicatorButtons);
    }
}

// Each row holds the address of the member that will keep the launcher, so one loop can fill both.
// The outlets are likewise passed by address, and the titles follow the layout.
void Self::createLaunchers() {
    const bool acoustic = isConnectedToQorAcoustic_;
    struct Launcher {
        std::shared_ptr<MidiAssignViewLauncher>* kept;
        std::weak_ptr<kit::View>* container;
        const char* outletName;
        const char* paramID;
        const char* title;
    };
    const Launcher launchers[] = {
        {&assignViewLauncherKnob, &midiAssignViewLauncherContainerKnob, "midiAssignViewLauncherContainerKnob",
         QorDeviceSpecificMidiProcessor::ampTypeKnobParamID, acoustic ? "Tone Select" : "Amp Type"},
        {&assignViewLauncherSwitch, &midiAssignViewLauncherContainerSwitch, "midiAssignViewLauncherContainerSwitch",
         QorDeviceSpecificMidiProcessor::ampBankSwitchParamID, acoustic ? "Stereo Imager" : "Amp Category"}};
    for (const Launcher& entry : launchers) {
        auto launcher =
            std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib("MidiAssignViewLauncher"));
        if (!launcher) continue;
        *entry.kept = launcher;
        if (auto container = entry.container->lock()) {
            AutoLayoutUtils::addSubview(launcher, container);
            // Starting out transparent and hidden gives showLaunchers a state to fade in from.
            container->setAlpha(0.0);
            container->setHidden(true);
        } else {
            reportMissingOutlet("processConfigurationData", entry.outletName);
        }
        // The target names the selector's own control, not the engine parameter it changes in the
        // end, because a knob position means a different asset in each bank.
        launcher->dataAssignModeDeviceSpecific =
            MidiAssignDeviceSpecificTarget{QorDeviceSpecificMidiProcessor::ampSelectorGroupID, entry.paramID, entry.title};
        launcher->mode = MidiAssignViewMode::assignModeDeviceSpecific;
        launcher->controllerForPresenting = weakSelf<Self>();
    }
}

// May be called more than once: the flag is cleared first, so the container is unregistered a
// single time. The launchers have their own unregister call and receive it on every pass.
void Self::unregisterFromParamValueServer() {
    if (isRegistered_) {
        isRegistered_ = false;
        if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
    }
    if (assignViewLauncherKnob) assignViewLauncherKnob->unregisterFromParamValueServer();
    if (assignViewLauncherSwitch) assignViewLauncherSwitch->unregisterFromParamValueServer();
}

// ---- controls and indicators ----

int64_t Self::bankFromIndex(int64_t index) { return index == 0 || index == 1 ? index : 2; }

// On the acoustic model the switch position is an imager setting and must not be read as a bank.
// There, and when the switch is missing, the answer is 2. Otherwise bankFromIndex keeps 0 and 1
// and folds every other index into 2.
int64_t Self::currentBank() const {
    if (isConnectedToQorAcoustic_ || !switchView) return 2;
    return bankFromIndex(switchView->currentPositionIndex);
}

// Sets the knob from code. A position outside the step list is ignored and leaves the knob
// untouched; in the standard layout position 5 is accepted and gives 198 degrees.
void Self::turnKnob(int64_t position, bool animated) {
    if (!knob || !knob->stepPositions || position < 0 ||
        position >= static_cast<int64_t>(knob->stepPositions->size()))
        return;
    knob->currentPositionIndex = position;
    // The old angle has to be saved before currentDegrees is overwritten. In the other order both
    // fields would hold the new angle.
    knob->lastDegrees = knob->currentDegrees;
    knob->currentDegrees = (*knob->stepPositions)[static_cast<size_t>(position)];
    // A rotation still running from an earlier animated turn would go on covering the new angle,
    // so it is removed before the knob is drawn at once.
    if (!animated)
        if (const auto image = knob->knobImageView.lock(); image && image->layer()) image->layer()->removeAnimation("rotation");
    knob->updateKnobRotation(animated);
}

// There is no range check here. Callers pass a bank from the tables, the index of a switch
// indicator or a value already folded by bankFromIndex.
void Self::moveSwitch(int64_t position, bool animated) {
    if (!switchView) return;
    if (animated)
        switchView->setPositionIndex(position);
    else
        switchView->showPositionIndexAtOnce(position);
}

// Shows an asset that came from the engine. The identifier is resolved before anything is touched,
// so an unknown one leaves the controls, the indicators and the stored asset as they were.
void Self::configureUIForAssetIdentifier(const std::string& identifier, bool animated) {
    const auto family = isConnectedToQorAcoustic_ ? AmpSelectorFamily::acoustic : AmpSelectorFamily::standard;
    const auto found = positionOfAsset(identifier, family);
    if (!found) {
        report("!!!AmpAssetSelectorViewController.configureUIForAssetIdentifier: unrecognized Asset Identifier!!!");
        return;
    }
    // The acoustic switch is left alone because it shows the imager type, which arrives as a value
    // of its own.
    if (!isConnectedToQorAcoustic_) moveSwitch(found->bank, animated);
    turnKnob(found->knobPosition, animated);
    if (!isConnectedToQorAcoustic_) updateSwitchPositionIndicators(found->bank);
    updateKnobPositionIndicators(found->knobPosition, found->bank);
    // Setting both members alike makes sendValuesToEngine see no change, so the engine's own value
    // is not echoed back to it.
    lastAsset = identifier;
    currentAsset = identifier;
}

// Derives the asset from where the controls stand: the switch picks the table and the knob the
// entry, so boutique with the knob at 2 gives boutiqueAssets[2]. A position outside the table, or
// a missing control, keeps the former asset.
void Self::updateCurrentAssetFromControls() {
    if (!knob) return;
    const int64_t position = knob->currentPositionIndex;
    const auto pick = [&](const auto& table) {
        if (position >= 0 && position < static_cast<int64_t>(table.size()))
            currentAsset = std::string(table[static_cast<size_t>(position)]);
    };
    // Handled before the switch is tested, since the acoustic asset depends on the knob alone.
    if (isConnectedToQorAcoustic_) {
        pick(acousticAssets);
        return;
    }
    if (!switchView) return;
    switch (switchView->currentPositionIndex) {
        case modernAssetSwitchIndex: pick(modernAssets); break;
        case boutiqueAssetSwitchIndex: pick(boutiqueAssets); break;
        case classicAssetSwitchIndex: pick(classicAssets); break;
        default: break;
    }
}

// Sends the asset only if it differs from the last one sent or received, so moves that end on the
// same asset cause no traffic. lastAsset is updated before the setter runs, which makes a nested
// call return at the first test.
void Self::sendValuesToEngine() {
    if (currentAsset == lastAsset) return;
    lastAsset = currentAsset;
    const auto registry = paramValueServer_.lock();
    if (const auto setter = registry ? registry->paramValueSetDelegate() : nullptr)
        setter->setStringValue(currentAsset, kAmpGroup, kAssetEngineID, false);
}

// Takes the path through the registry, which answers with a status. A registry that is gone counts
// as noReceiver and is reported like any other failure.
void Self::sendImagerType(int64_t index) {
    const auto registry = paramValueServer_.lock();
    const int64_t status = registry ? registry->setParamValue(kImagerGroup, kImagerType, IntegerParamValue{index})
                                    : ParamValueStatus::noReceiver;
    if (status != ParamValueStatus::handled)
        report("!!!AmpAssetSelectorViewController.processIndex: Failed to set engine value for StereoImager!!!");
}

// Dispatches on the kind of control. When the knob or switch itself moved, the indicators have to
// follow; when a caption was chosen, the matching control has to be moved as well. An unknown
// childID changes nothing.
void Self::processIndex(int64_t index, const std::string& childID) {
    if (childID == kKnobChild) {
        updateKnobPositionIndicators(index, currentBank());
    } else if (childID == kSwitchChild) {
        updateSwitchPositionIndicators(index);
        // On the standard models the lamp colour depends on the bank, so the knob lamp is redrawn
        // too. With the knob at 2, moving the switch from 0 to 1 turns the LEAD lamp from green to
        // blue.
        if (isConnectedToQorAcoustic_)
            sendImagerType(index);
        else if (knob)
            updateKnobPositionIndicators(knob->currentPositionIndex, bankFromIndex(index));
    } else if (childID == kKnobIndicatorChild) {
        updateKnobPositionIndicators(index, currentBank());
        // This also stores the new position in the knob, where updateCurrentAssetFromControls
        // picks it up next.
        turnKnob(index);
    } else if (childID == kSwitchIndicatorChild) {
        // The same caption index means different things: 1 selects the bank BOUTIQUE on the
        // standard models, but on the acoustic model it sends imager type 1 for WIDE.
        if (!isConnectedToQorAcoustic_) {
            moveSwitch(index);
            if (knob) updateKnobPositionIndicators(knob->currentPositionIndex, bankFromIndex(index));
        } else {
            updateSwitchPositionIndicators(index);
            sendImagerType(index);
            moveSwitch(index);
        }
    }
}

// Lights the lamp at the selected position and sets the others to the off image. The lit colour
// shows the bank: green for 0, blue for 1, red for anything else. If no indicator has the selected
// index, all lamps are off.
void Self::updateKnobPositionIndicators(int64_t selectedPosition, int64_t bank) {
    std::shared_ptr<const kit::Image> lit;
    if (isConnectedToQorAcoustic_)
        lit = currentTypeLEDOnImageRed;
    else
        lit = bank == 0 ? currentTypeLEDOnImageGreen : bank == 1 ? currentTypeLEDOnImageBlue : currentTypeLEDOnImageRed;
    for (const auto& indicator : knobPositionIndicatorButtons) {
        const bool selected = indicator->index == selectedPosition;
        if (auto image = indicator->indicatorImage.lock()) image->setImage(selected ? lit : currentTypeLEDOffImage);
        if (isConnectedToQorAcoustic_) {
            if (selected)
                indicator->setBoldTitle(acousticKnobPositionTextColor);
            else
                indicator->setRegularTitle(acousticKnobPositionTextColor);
        } else {
            // Standard captions are bold black whether selected or not, so the lamp alone marks
            // the choice there.
            indicator->setBoldTitle(kit::Color::black());
        }
    }
}

// Marks one of the three captions as selected, after folding the position into 0 to 2. These
// indicators have no lamp, so weight and colour carry the state.
void Self::updateSwitchPositionIndicators(int64_t position, bool animated) {
    const int64_t selectedPosition = bankFromIndex(position);
    for (const auto& indicator : switchPositionIndicatorButtons) {
        if (auto image = indicator->indicatorImage.lock()) image->setImage(nullptr);
        if (indicator->index == selectedPosition)
            indicator->setBoldTitle(categoryOnStateTextColor);
        else
            indicator->setRegularTitle(categoryOffStateTextColor);
    }
    // Imager values from the engine come straight to this method, so the acoustic switch has to
    // follow here. On the standard models configureUIForAssetIdentifier moves it.
    if (isConnectedToQorAcoustic_) moveSwitch(selectedPosition, animated);
}

// ---- launchers ----

void Self::showLaunchers() {
    if (auto container = midiAssignViewLauncherContainerKnob.lock())
        knobLauncherFader_.fade(container, true, alphaAnimationDuration);
    if (auto container = midiAssignViewLauncherContainerSwitch.lock())
        switchLauncherFader_.fade(container, true, alphaAnimationDuration);
}

// Gives the controls back to the user and fades the launchers out. A refresh outside assignment
// mode calls this too, so it must also work when the launchers are already hidden.
void Self::leaveMidiAssignMode() {
    if (knob) {
        knob->isEnabled = true;
        kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) {
            knob->showEnabledAppearance(context);
        });
    }
    if (switchView) switchView->isEnabled = true;
    if (auto container = midiAssignViewLauncherContainerKnob.lock())
        knobLauncherFader_.fade(container, false, alphaAnimationDuration);
    if (auto container = midiAssignViewLauncherContainerSwitch.lock())
        switchLauncherFader_.fade(container, false, alphaAnimationDuration);
}

// ---- the edit bracket ----

void Self::indexChanged(int64_t index, const std::string& childID) {
    // The order matters: processIndex may still move a control, the asset is then read from the
    // final positions, and only after that is it compared and sent.
    processIndex(index, childID);
    updateCurrentAssetFromControls();
    sendValuesToEngine();
}

// Compare and exchange makes the test and the change one atomic step, so of two overlapping edits
// the second gets false. While the edit lasts, set turns engine values away.
bool Self::beginUserEdit(const std::string&) {
    auto expected = ParamValueEditState::underEngineControl;
    return paramValueEditState.compare_exchange_strong(expected, ParamValueEditState::underUIControl);
}

// The asset is sent while the state is still under UI control, so a value coming back during the
// send is refused. Engine values are accepted again afterwards.
void Self::endUserEdit() {
    sendValuesToEngine();
    paramValueEditState = ParamValueEditState::underEngineControl;
}

// ---- engine values ----

// The registry's sync: the selector's first state, shown at once.
void Self::updateValuesFromEngine() { refreshFromEngine(false); }

// Reads the values on the calling thread and queues the view work as separate tasks, in the order
// asset, imager, assignment mode. Without a getter the first two are skipped and the launchers are
// still brought up to date.
void Self::refreshFromEngine(bool animated) {
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    // An engine without a value for a pair has nothing to show for it.
    if (const auto asset = getter ? getter->getStringValueForGroupID(kAmpGroup, kAssetEngineID) : std::nullopt) {
        // The task carries its own copy of the identifier and a weak reference, so it does nothing
        // if the controller is gone by the time it runs.
        kit::mainQueue().async([weak = weakSelf<Self>(), asset = *asset, animated] {
            if (auto self = weak.lock()) self->configureUIForAssetIdentifier(asset, animated);
        });
    }
    const auto imager = isConnectedToQorAcoustic_ && getter
                            ? getter->getIntegerValueForGroupID(kImagerGroup, kImagerType)
                            : std::nullopt;
    if (imager) {
        // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails
        // just as 3 does, while 0, 1 and 2 pass.
        if (static_cast<uint32_t>(*imager) > 2) {
            report(std::string("!!!AmpAssetSelectorViewController.updateValuesFromEngine received out of range value "
                               "for param type for group ID: ") +
                   kImagerGroup + " and paramID: " + kImagerType + "!!!");
        } else {
            kit::mainQueue().async([weak = weakSelf<Self>(), position = int64_t{*imager}, animated] {
                if (auto self = weak.lock()) self->updateSwitchPositionIndicators(position, animated);
            });
        }
    }
    // The mode is read inside the task, so the launchers follow the mode in force when the task
    // runs, not when the refresh was asked for.
    kit::mainQueue().async([weak = weakSelf<Self>()] {
        auto self = weak.lock();
        if (!self) return;
        if (MidiControlManager::shared().isInMidiAssignmentMode)
            self->showLaunchers();
        else
            self->leaveMidiAssignMode();
    });
}

// Takes one engine value and answers with a status. View changes are only queued, so handled means
// that the value was dealt with, not that it is already on screen.
int64_t Self::set(const std::string& paramID, const std::string& groupID, const ParamValue& value, bool) {
    if (paramValueEditState.load() == ParamValueEditState::underUIControl)
        return ParamValueStatus::ignoredUnderUIControl;
    // The method receives the parameter before the group, but this helper takes the group first,
    // as paramDefs lists them.
    const auto is = [&](const char* group, const char* param) { return groupID == group && paramID == param; };
    const auto wrongType = [&] {
        report("!!!AmpAssetSelectorViewController.set received incorrect param type for group ID: " + groupID +
               " and paramID: " + paramID + "!!!");
    };
    // These two act as signals: the value passed along is not looked at, and the state is fetched
    // anew through the getter.
    if (is(kSystemState, kPresetDidChange) || is(kSystemState, kEngineConnected)) {
        // The state a connection brings replaces what the selector showed before it: at once. A
        // preset change turns the knob and slides the switch as before.
        refreshFromEngine(!is(kSystemState, kEngineConnected));
        return ParamValueStatus::handled;
    }
    if (is(kAmpGroup, kAssetEngineID)) {
        if (const auto* text = std::get_if<StringParamValue>(&value)) {
            kit::mainQueue().async([weak = weakSelf<Self>(), asset = text->value] {
                if (auto self = weak.lock()) self->configureUIForAssetIdentifier(asset);
            });
        } else {
            wrongType();
        }
        return ParamValueStatus::handled;
    }
    if (groupID == IDs::appSideExclusive() && paramID == IDs::midiAssignModeActive()) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        // A value of another type leaves the launchers as they are and is answered with wrongType.
        if (flag == nullptr) {
            report("!!!AmpAssetSelectorViewController.set: value type is not expected type Bool!!!");
            return ParamValueStatus::wrongType;
        }
        kit::mainQueue().async([weak = weakSelf<Self>(), visible = flag->value] {
            auto self = weak.lock();
            if (!self) return;
            if (visible)
                self->showLaunchers();
            else
                self->leaveMidiAssignMode();
        });
        return ParamValueStatus::handled;
    }
    if (is(kImagerGroup, kImagerType)) {
        const auto* integer = std::get_if<IntegerParamValue>(&value);
        if (integer == nullptr) {
            wrongType();
            return ParamValueStatus::handled;
        }
        // As in refreshFromEngine, the unsigned cast catches negative values along with those
        // above 2. The test comes before queuing, so the sender learns of it from the status.
        if (static_cast<uint64_t>(integer->value) > 2) {
            report("!!!AmpAssetSelectorViewController.set received out of range value for param type for group ID: " +
                   groupID + " and paramID: " + paramID + "!!!");
            return ParamValueStatus::outOfRange;
        }
        kit::mainQueue().async([weak = weakSelf<Self>(), position = integer->value] {
            if (auto self = weak.lock()) self->updateSwitchPositionIndicators(position);
        });
        return ParamValueStatus::handled;
    }
    // Reached only by a pair that none of the branches above recognised.
    report("!!!AmpAssetSelectorViewController.set received unsupported group ID: " + groupID +
           " and/or paramID: " + paramID + "!!!");
    return ParamValueStatus::noParam;
}
