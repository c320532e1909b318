/*
 * Keeps the cabinet picture, name, button and visibility in step with engine values. Registration
 * at the end of viewDidLoad announces a table of group and parameter pairs; a change then enters
 * through set, is matched against that same table, and is posted to the main queue as a view
 * update. A device connection or a preset change carries no usable value of its own, so it makes
 * updateValuesFromEngine reread everything. Posted work holds the controller weakly and passes
 * itself the live object. The registration has to be undone through
 * unregisterFromParamValueServer, which also covers the launcher.
 */
#include "CabinetAssetSelectorViewController.h"

#include "AmpAssetSelectorViewController.h"
#include "AppSpecificUtils.h"
#include "AssetCategoryLookup.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "EditorSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "Image.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"
#include "Storyboard.h"
#include "Window.h"

namespace {

using editorsupport::lastConnectedDeviceIDFromEngine;
using editorsupport::onMainQueue;
using editorsupport::report;
using IDs = EngineInterfaceParamIDs;
using Self = CabinetAssetSelectorViewController;
using Amp = AmpAssetSelectorViewController;

const char* const kSystemState = "systemState";
const char* const kCabGroup = "QorGroupCab";
const char* const kSpeakerAsset = "speakerSimulatorAsset";
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAssetEngineID = "graphSlot_AssetEngineID";

}  // namespace

bool Self::isCabinetlessAmp(std::string_view ampEngineID) {
    // Makes up to nine comparisons, three positions in each of three bank tables, so the answer
    // follows those tables and no separate list of models has to be maintained. The three
    // positions must be valid indexes in each table.
    for (const auto* table : {&Amp::modernAssets, &Amp::boutiqueAssets, &Amp::classicAssets})
        for (const int64_t position : {Amp::bassKnobPosition, Amp::acousticKnobPosition, Amp::flatKnobPosition})
            if ((*table)[static_cast<size_t>(position)] == ampEngineID) return true;
    return false;
}

Self::CabinetAssetSelectorViewController()
    : lastConnectedDeviceID(lastConnectedDeviceIDFromEngine()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

Self::CabinetAssetSelectorViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      lastConnectedDeviceID(lastConnectedDeviceIDFromEngine()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

namespace {

// The six pairs in the order of the index constants.
const std::vector<ParamValueContainerDelegate::ParamDef>& cabinetParamDefs() {
    // Built once, on the first call, and shared by paramDefs and set. Because set looks pairs up
    // by index, moving a row without its constant would misroute values: with rows 2 and 3
    // swapped, an amp ID would be handled as a cabinet ID.
    static const std::vector<ParamValueContainerDelegate::ParamDef> defs{
        {kSystemState, "engineInterfaceConnectedToDevice"},
        {kSystemState, "presetDidChange"},
        {kCabGroup, kSpeakerAsset},
        {kAmpGroup, kAssetEngineID},
        {IDs::appSideExclusive(), IDs::midiAssignModeActive()},
        {kSystemState, IDs::tunerModeActiveState()}};
    return defs;
}

}  // namespace

std::vector<ParamValueContainerDelegate::ParamDef> Self::paramDefs() const { return cabinetParamDefs(); }

void Self::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void Self::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // If the storyboard or its scene cannot be had, the catalogue pointer stays unset and
    // showAssetCatalog returns without doing anything.
    if (const auto storyboard = kit::Storyboard::named("Editor")) {
        if (auto catalogue = storyboard->instantiateController<AssetCatalogViewController>("AssetCatalogViewController")) {
            assetCatalogViewController = catalogue;
            catalogue->customParamID = kSpeakerAsset;
            // The engine ID here is just a starting selection; speakerAssetDidChange replaces it
            // with each cabinet reported later.
            catalogue->setIDs({kCabGroup, "British4x12"});
            catalogue->disableChildAnimationSystem = true;
        }
    }
    if (auto launcher =
            std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib("MidiAssignViewLauncher"))) {
        assignViewLauncher = launcher;
        if (auto container = cabinetAssetMidiAssignViewLauncherContainer.lock()) {
            AutoLayoutUtils::addSubview(launcher, container);
            container->setAlpha(0.0);
            container->setHidden(true);
        }
        launcher->dataAssignModeSlotAsset =
            MidiAssignSlotAssetTarget{kCabGroup, kSpeakerAsset, "cabinetsCategory", "Cabinet Type"};
        launcher->mode = MidiAssignViewMode::assignModeSlotAsset;
        // This controller owns the launcher, so the launcher gets a weak reference back; a strong
        // one would form an ownership cycle.
        launcher->controllerForPresenting = weakSelf<Self>();
    }
    // Registration comes last, when the catalogue and launcher are already set up. The flag goes
    // up before registerContainer, so code running inside that call sees isRegistered() as true.
    // With the server gone the flag stays false.
    if (const auto registry = paramValueServer_.lock()) {
        isRegistered_ = true;
        registry->registerContainer(sharedSelf<Self>());
    }
}

bool Self::performAction(std::string_view action, kit::Object* sender) {
    if (action == "cabinetButtonPressed:") {
        cabinetButtonPressed(sender);
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

void Self::unregisterFromParamValueServer() {
    // Clearing the flag first means a second call does not unregister the container again. The
    // launcher is handled outside the check because it has its own registration.
    if (isRegistered_) {
        isRegistered_ = false;
        if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
    }
    if (assignViewLauncher) assignViewLauncher->unregisterFromParamValueServer();
}

// ---- the catalogue and the picture ----

void Self::cabinetButtonPressed(kit::Object*) { showAssetCatalog(); }

void Self::showAssetCatalog() {
    if (!assetCatalogViewController) return;
    kit::View* root = view();
    if (auto* window = root->window()) window->makeFirstResponder(this);
    assetCatalogViewController->setPreferredContentSize({400, 385});
    kit::View* content = assetCatalogViewController->view();
    content->setWantsLayer(true);
    content->layer()->setBackgroundColor(AppSpecificUtils::panelBackgroundColor());
    // Without a picture outlet the popover is anchored to the whole bounds of the root view
    // instead.
    const auto image = cabinetImageView.lock();
    presentViewControllerAsPopover(assetCatalogViewController, image ? image->frame() : root->bounds(), *root,
                                   kit::RectEdge::maxX, kit::PopoverBehavior::transient);
}

void Self::dismissCatalogue() {
    if (assetCatalogViewController) assetCatalogViewController->dismissController(this);
}

void Self::showCabinetAsset(const std::string& engineID) {
    // A missing category or an ID that matches no cabinet leaves the previous picture and name on
    // screen.
    const AssetCategory* cabinets = assetCategoryWithID("cabinetsCategory");
    if (!cabinets || !cabinets->assets) return;
    for (const auto& asset : *cabinets->assets) {
        if (!asset || asset->engineID != engineID) continue;
        if (auto image = cabinetImageView.lock())
            image->setImage(kit::Image::named(
                AppSpecificUtils::iconName(asset->iconName, lastConnectedDeviceID).value_or(asset->iconName)));
        if (auto label = cabinetAssetLabel.lock()) label->setStringValue(asset->friendlyNameLong);
        return;
    }
}

void Self::speakerAssetDidChange(const std::string& engineID) {
    showCabinetAsset(engineID);
    // The catalogue receives the ID even when showCabinetAsset found no matching asset.
    if (assetCatalogViewController) assetCatalogViewController->setIDs({kCabGroup, engineID});
}

void Self::updateAvailability(const std::string& ampAssetEngineID) {
    // An ID outside the cabinetless positions counts as available. For a bass model the button is
    // disabled, the view's alpha becomes 0.0 and an open catalogue is closed, so no cabinet can be
    // picked from it while the control is invisible.
    const bool available = !isCabinetlessAmp(ampAssetEngineID);
    if (auto button = cabinetButton.lock()) button->setEnabled(available);
    view()->setAlpha(available ? 1.0 : 0.0);
    if (!available) dismissCatalogue();
}

void Self::tunerModeActiveStateDidChange(const ParamValue& value) {
    const auto* flag = std::get_if<BoolParamValue>(&value);
    if (!flag) {
        report("!!!CabinetAssetSelectorViewController.set value type is not expected type Bool!!!");
        return;
    }
    // Turning the tuner on closes the catalogue; turning it off does not reopen it.
    if (!flag->value) return;
    onMainQueue(weakSelf<Self>(), [](Self& self) { self.dismissCatalogue(); });
}

void Self::fadeLauncher(bool visible) {
    if (auto container = cabinetAssetMidiAssignViewLauncherContainer.lock())
        launcherFader_.fade(container, visible, alphaAnimationDuration);
}

void Self::showMidiAssignLauncher() { fadeLauncher(true); }

void Self::hideMidiAssignLauncher() { fadeLauncher(false); }

// ---- engine values ----

void Self::updateValuesFromEngine() {
    const auto registry = paramValueServer_.lock();
    // If the server or its getter is gone, the engine values are left as displayed, but the
    // launcher is still refreshed at the end.
    if (const auto getter = registry ? registry->paramValueGetDelegate() : nullptr) {
        if (getter->getBoolValueForGroupID(kSystemState, IDs::tunerModeActiveState()).value_or(false)) {
            onMainQueue(weakSelf<Self>(), [](Self& self) { self.dismissCatalogue(); });
        }
        // The init-capture runs the getter now, on the calling thread; the closure carries just
        // the resulting string to the main queue. An absent value travels as an empty string.
        onMainQueue(weakSelf<Self>(),
                    [amp = getter->getStringValueForGroupID(kAmpGroup, kAssetEngineID).value_or("")](Self& self) {
                        self.updateAvailability(amp);
                    });
        onMainQueue(weakSelf<Self>(),
                    [cabinet = getter->getStringValueForGroupID(kCabGroup, kSpeakerAsset).value_or("")](Self& self) {
                        self.speakerAssetDidChange(cabinet);
                    });
    }
    // The assignment mode is read when the closure runs, not when it is posted, so the launcher
    // follows the state at that moment.
    onMainQueue(weakSelf<Self>(),
                [](Self& self) { self.fadeLauncher(MidiControlManager::shared().isInMidiAssignmentMode); });
}

int64_t Self::set(const std::string& paramID, const std::string& groupID, const ParamValue& value, bool) {
    const auto is = [&](size_t index) {
        const auto& def = cabinetParamDefs()[index];
        return groupID == def.groupID && paramID == def.paramID;
    };
    const auto incorrectType = [&] {
        report("!!!CabinetAssetSelectorViewController.set received incorrect param type for group ID: " + groupID +
               " and paramID: " + paramID + "!!!");
    };
    // The value passed with these two pairs is ignored; they only signal that everything must be
    // read again.
    if (is(engineInterfaceConnectedToDeviceParamIndex) || is(presetDidChangeParamIndex)) {
        updateValuesFromEngine();
        return ParamValueStatus::handled;
    }
    if (is(tunerModeActiveStateParamIndex)) {
        // The value is captured by copy because the closure can run after the caller's reference
        // has ended. Its type is checked later, in tunerModeActiveStateDidChange.
        onMainQueue(weakSelf<Self>(), [value](Self& self) { self.tunerModeActiveStateDidChange(value); });
        return ParamValueStatus::handled;
    }
    if (is(ampAssetParamIndex) || is(speakerAssetParamIndex)) {
        const auto* text = std::get_if<StringParamValue>(&value);
        if (!text) {
            incorrectType();
            return ParamValueStatus::handled;
        }
        // Decided before posting, because the matching lambda reads paramID and groupID by
        // reference and must not be used after set returns.
        const bool amp = is(ampAssetParamIndex);
        onMainQueue(weakSelf<Self>(), [engineID = text->value, amp](Self& self) {
            if (amp)
                self.updateAvailability(engineID);
            else
                self.speakerAssetDidChange(engineID);
        });
        return ParamValueStatus::handled;
    }
    if (is(midiAssignModeActiveParamIndex)) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (!flag) {
            report("!!!CabinetAssetSelectorViewController.set: value type is not expected type Bool!!!");
            return ParamValueStatus::wrongType;
        }
        onMainQueue(weakSelf<Self>(), [visible = flag->value](Self& self) { self.fadeLauncher(visible); });
        return ParamValueStatus::handled;
    }
    // Reached only by pairs outside the table, so a pair added there also needs a branch above.
    report("!!!CabinetAssetSelectorViewController.set received unsupported group ID: " + groupID +
           " and/or paramID: " + paramID + "!!!");
    return ParamValueStatus::noParam;
}
