/*
 * Runs the editor of one slot: a knob grid, an optional on/off switch, an optional model catalogue
 * and the launchers for MIDI assignment. processConfigurationData builds these parts and registers
 * the controller with the parameter server last, when they can take values. Engine values then
 * arrive through updateValuesFromEngine or set, which hand the view work to the main queue, where
 * processAssetEngineID, setSlotEnabledAppearance and fadeLaunchers apply it. In the other
 * direction indexChanged sends the switch's state to the engine. slotGroupID_ ties all this
 * together: until it is set, nothing is subscribed and slot values are not accepted.
 */
#include "KnobGraphSlotEditorViewController.h"

#include <utility>

#include "AppSpecificUtils.h"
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
using Self = KnobGraphSlotEditorViewController;

// paramDefs and set both use these names, so a value that is subscribed to is also one that set
// recognises.
const char* const kSystemState = "systemState";
const char* const kPresetDidChange = "presetDidChange";
const char* const kEngineConnected = "engineInterfaceConnectedToDevice";
const char* const kEnabledState = "graphSlot_EnabledState";
const char* const kAssetEngineID = "graphSlot_AssetEngineID";
// indexChanged ignores reports that carry another child ID.
const char* const kSwitchChild = "switch";

}  // namespace

// The device ID starts from the engine's last connected device and gives way to the current one in
// viewDidLoad. The server is locked at each use, and the controller does without it when it is
// gone.
Self::KnobGraphSlotEditorViewController()
    : lastConnectedDeviceID(lastConnectedDeviceIDFromEngine()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

Self::KnobGraphSlotEditorViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      lastConnectedDeviceID(lastConnectedDeviceIDFromEngine()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

// Empty until the slot has a group ID, so registration must come after slotGroupID_ is set. Each
// pair listed here has its own branch in set; a new entry needs one too, or set answers noParam
// for it.
std::vector<ParamValueContainerDelegate::ParamDef> Self::paramDefs() const {
    if (!slotGroupID_) return {};
    return {{kSystemState, kEngineConnected},
            {kSystemState, kPresetDidChange},
            {*slotGroupID_, kEnabledState},
            {*slotGroupID_, kAssetEngineID},
            {IDs::appSideExclusive(), IDs::midiAssignModeActive()}};
}

// A builder replaces the base class's loading completely, so it has to supply the view itself.
void Self::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void Self::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    const auto registry = paramValueServer_.lock();
    if (const auto getter = registry ? registry->paramValueGetDelegate() : nullptr) {
        // Without a connection the ID found at construction stays. It matters for the model's
        // picture, whose name can depend on the device.
        if (getter->getBoolValueForGroupID(kSystemState, kEngineConnected).value_or(false))
            lastConnectedDeviceID = getter->getIntegerValueForGroupID(kSystemState, "currentDeviceID").value_or(0);
    }
    // A configuration that was put off until now, when the view has been loaded and its containers
    // can take subviews. The flag is cleared first so that the work is done once.
    if (isWaitingForConfiguration) {
        isWaitingForConfiguration = false;
        processConfigurationData();
    }
}

// True tells the caller that the action was handled here; other actions go to the base class.
bool Self::performAction(std::string_view action, kit::Object* sender) {
    if (action == "assetButtonPressed:") {
        assetButtonPressed(sender);
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

// ---- configuration ----

std::shared_ptr<MidiAssignViewLauncher> Self::loadLauncher(const std::string& nibName,
                                                           const std::weak_ptr<kit::View>& container) {
    // The cast also fails on a nib that holds another kind of view, and the caller then gets null.
    // If the container is gone, the launcher is still returned, just not placed in a view.
    auto launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib(nibName));
    if (!launcher) return nullptr;
    if (auto held = container.lock()) {
        AutoLayoutUtils::addSubview(launcher, held);
        // Launchers start out transparent and hidden, since they are wanted only in MIDI
        // assignment mode; fadeLaunchers brings the container up when that mode is on.
        held->setAlpha(0.0);
        held->setHidden(true);
    }
    launcher->controllerForPresenting = weakSelf<Self>();
    return launcher;
}

// The parts are built one by one, and one that cannot be loaded does not stop the others: a slot
// without its switch still gets its knobs. Later code therefore tests each part before using it.
void Self::processConfigurationData() {
    if (!configurationData) {
        report("!!!KnobGraphSlotEditorViewController.processConfigurationData: Logic Error: self.configurationData is "
               "nil. Skipping processing!!!");
        return;
    }
    const KnobGraphSlotEditorConfiguration& config = *configurationData;
    if (auto height = knobContainerHeightConstraint.lock())
        height->setConstant(config.knobEditorConfigurationData.availableHeight);
    if (auto title = processorName.lock()) title->setStringValue(config.editorTitle);

    // The switch's launcher, where the slot's on/off state can be MIDI-assigned.
    if (const auto nib = AppSpecificUtils::midiAssignLauncherNibName(config.groupID, kEnabledState)) {
        if (auto launcher = loadLauncher(*nib, midiAssignViewLauncherContainerSwitch)) {
            midiAssignViewLauncherSwitch = launcher;
            // The target names the parameter to assign and the text to show for it: a slot titled
            // Drive gives "Drive On/Off".
            launcher->dataAssignModeDeviceSpecific =
                MidiAssignDeviceSpecificTarget{config.groupID, kEnabledState, config.editorTitle + " On/Off"};
            launcher->mode = MidiAssignViewMode::assignModeDeviceSpecific;
            supportsSwitchMidiAssignment = true;
        }
    } else {
        // fadeLaunchers checks this flag, so the hidden container is not faded in later.
        supportsSwitchMidiAssignment = false;
        if (auto container = midiAssignViewLauncherContainerSwitch.lock()) container->setHidden(true);
    }

    auto grid = kit::Storyboard::named("Editor")
                    ? kit::Storyboard::named("Editor")->instantiateController<KnobAssetParamEditorViewController>(
                          "KnobAssetParamEditorViewController")
                    : nullptr;
    if (grid) {
        addChildViewController(grid);
        if (auto container = knobContainerView.lock()) AutoLayoutUtils::addSubview(grid->viewPointer(), container);
        // The grid reads its sizes and group ID during syncToAsset and puts the group ID into each
        // knob's binding, so both must be in place before the first asset arrives. Storing them
        // creates no knobs yet.
        grid->uIConfigurationData = config.knobEditorConfigurationData;
        grid->groupID = config.groupID;
        knobEditor = grid;
    } else {
        report("!!!KnobGraphSlotEditorViewController.processConfigurationData: Failed to create knob editor. Is "
               "KnobAssetParamEditorViewController XIB missing?!!!");
    }

    // A slot without a switch nib name simply has no switch, and refreshFromEngine then leaves the
    // enabled state alone.
    if (config.switchViewXIBName) {
        if (auto loaded = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(*config.switchViewXIBName))) {
            switchView = loaded;
            if (config.switchThumbPositionData) loaded->positionData = *config.switchThumbPositionData;
            // Connects the switch to indexChanged. The reference is weak, so the switch, which
            // this controller owns, does not keep the controller alive in return.
            loaded->indexDelegate = weakSelf<Self>();
            if (auto container = switchContainerView.lock()) AutoLayoutUtils::addSubview(loaded, container);
        } else {
            report("!!!KnobGraphSlotEditorViewController.processConfigurationData: Failed to create SwitchView. "
                   "Perhaps self.configurationData!.switchViewXIBName is invalid!!!");
        }
    }

    // Set before the catalogue section, which needs it. It also decides later whether
    // processAssetEngineID checks an ID against a model list or passes it straight to the grid.
    assetCategory = config.assetCategory;

    if (config.assetCatalogData) {
        if (!assetCategory) {
            // A catalogue shows and marks the models of the slot's category: without one there
            // is nothing to offer.
            report("!!!KnobGraphSlotEditorViewController.processConfigurationData: a catalogue needs an asset "
                   "category!!!");
        } else {
            const auto storyboard = kit::Storyboard::named(config.assetCatalogData->assetCatalogStoryboardFileName);
            if (auto catalogue = storyboard ? storyboard->instantiateController<AssetCatalogViewController>(
                                                  config.assetCatalogData->assetCatalogStoryboardSceneName)
                                            : nullptr) {
                assetCatalogViewController = catalogue;
                catalogue->disableChildAnimationSystem = true;
            }
            // Depends on the nib name alone, not on whether the catalogue scene could be created,
            // so the model can be MIDI-assigned without a catalogue.
            if (const auto nib = AppSpecificUtils::midiAssignLauncherNibName(config.groupID, kAssetEngineID)) {
                if (auto launcher = loadLauncher(*nib, midiAssignViewLauncherContainerAsset)) {
                    midiAssignViewLauncherAsset = launcher;
                    launcher->dataAssignModeSlotAsset = MidiAssignSlotAssetTarget{
                        config.groupID, kAssetEngineID, assetCategory->categoryID, config.editorTitle + " Type"};
                    launcher->mode = MidiAssignViewMode::assignModeSlotAsset;
                }
            }
        }
    }

    // Registration comes last and happens once. paramDefs needs slotGroupID_ and refreshFromEngine
    // needs hasSwitch_, so both are set before the container is handed over. When the server is
    // gone, isRegistered_ stays false and a later call can try again.
    if (!isRegistered_) {
        slotGroupID_ = config.groupID;
        hasSwitch_ = switchView != nullptr;
        if (const auto registry = paramValueServer_.lock()) {
            isRegistered_ = true;
            registry->registerContainer(sharedSelf<Self>());
        }
    }
}

// ---- the slot's model and state ----

void Self::processAssetEngineID(const std::string& assetEngineID) {
    // Without a category there is no model list to check against and no picture or name to show,
    // so only the grid follows the ID.
    if (!assetCategory) {
        if (knobEditor) knobEditor->syncToAsset(assetEngineID);
        return;
    }
    // Borrowed from the category's list, which keeps the asset alive while it is used below.
    const Asset* found = nullptr;
    if (assetCategory->assets)
        for (const auto& asset : *assetCategory->assets)
            if (asset && asset->engineID == assetEngineID) {
                found = asset.get();
                break;
            }
    // An ID that is not in the category ends here, before the grid, picture, name or catalogue is
    // touched.
    if (!found) {
        report("!!!KnobGraphSlotEditorViewController.processAssetEngineID: could not match engine asset value. Using "
               "the first asset engine ID found in self.configurationData.assetData[]!!!");
        return;
    }
    // A full rebuild rather than followAsset, so even the same model gets new knobs, now with the
    // grid's current isEnabled.
    if (knobEditor) knobEditor->syncToAsset(assetEngineID);
    // A picture made for the device is preferred; when there is none for this ID, the asset's
    // plain icon name is used.
    if (auto image = assetImageView.lock()) {
        const std::string name =
            AppSpecificUtils::iconName(found->iconName, lastConnectedDeviceID).value_or(found->iconName);
        image->setImage(kit::Image::named(name));
    }
    if (auto name = assetFriendlyName.lock()) name->setStringValue(found->friendlyNameLong);
    // Keeps the catalogue's current model in step, so that it is right when the popover opens.
    if (assetCatalogViewController) assetCatalogViewController->setIDs({slotGroupID_.value_or(""), assetEngineID});
}

void Self::setGridEnabled(bool enabled, bool animated) {
    if (!knobEditor) return;
    // Stored on the grid as well as on the knobs, because syncToAsset gives this flag to the knobs
    // it creates. Without it, a model change in a slot that is off would bring enabled knobs.
    knobEditor->isEnabled = enabled;
    const auto knobs = knobEditor->knobs();
    // Used for a first or replaced state, which should not be seen fading in from an earlier one.
    if (!animated) {
        for (const auto& knob : knobs) {
            knob->isEnabled = enabled;
            knob->showAppearanceAtOnce(enabled);
        }
        return;
    }
    // One group for all the knobs, so that they change together.
    kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) {
        for (const auto& knob : knobs) {
            knob->isEnabled = enabled;
            if (enabled)
                knob->showEnabledAppearance(context);
            else
                knob->showDisabledAppearance(context);
        }
    });
}

// Shows a state that came from the engine and sends nothing through the set delegate; indexChanged
// is the path that does. Position 1 of the switch is on, 0 is off.
void Self::setSlotEnabledAppearance(bool enabled, bool animated) {
    if (switchView) {
        if (animated)
            switchView->setPositionIndex(enabled ? 1 : 0);
        else
            switchView->showPositionIndexAtOnce(enabled ? 1 : 0);
    }
    setGridEnabled(enabled, animated);
    // The button matters only with a catalogue to open, while the picture belongs to the category
    // and dims to 0.4 even without a catalogue.
    if (assetCatalogViewController)
        if (auto button = catalogButton.lock()) button->setEnabled(enabled);
    if (assetCategory)
        if (auto image = assetImageView.lock()) image->setAlpha(enabled ? 1.0 : 0.4);
}

// Handles a change made at the switch. Reports from other children, or from before the
// configuration, are dropped.
void Self::indexChanged(int64_t index, const std::string& childID) {
    if (childID != kSwitchChild || !slotGroupID_) return;
    const bool on = index >= 1;
    if (on) {
        setGridEnabled(true);
        if (assetCategory) {
            if (auto button = catalogButton.lock()) button->setEnabled(true);
            if (auto image = assetImageView.lock()) image->setAlpha(1.0);
        }
    } else {
        if (assetCatalogViewController) {
            if (auto button = catalogButton.lock()) button->setEnabled(false);
            if (auto image = assetImageView.lock()) image->setAlpha(0.4);
        }
        setGridEnabled(false);
    }
    // The controls have already changed by now, so they respond at once even if the server or its
    // set delegate is missing; in that case no value is sent.
    const auto registry = paramValueServer_.lock();
    if (const auto setter = registry ? registry->paramValueSetDelegate() : nullptr)
        setter->setBoolValue(on, *slotGroupID_, kEnabledState, false);
}

// ---- the catalogue and the launchers ----

void Self::assetButtonPressed(kit::Object*) { showAssetCatalog(); }

// Does nothing in a slot without a catalogue, so the action can stay connected there.
void Self::showAssetCatalog() {
    if (!assetCatalogViewController) return;
    kit::View* root = view();
    // Moving the first responder here takes keyboard focus away from any field that had it before
    // the popover opens.
    if (auto* window = root->window()) window->makeFirstResponder(this);
    // Two models get half the usual height, 192.5 instead of 385; any other count, including none,
    // gets the square size.
    const size_t models = assetCategory && assetCategory->assets ? assetCategory->assets->size() : 0;
    assetCatalogViewController->setPreferredContentSize(models == 2 ? kit::Size{385, 192.5} : kit::Size{385, 385});
    kit::View* content = assetCatalogViewController->view();
    content->setWantsLayer(true);
    content->layer()->setBackgroundColor(AppSpecificUtils::panelBackgroundColor());
    const auto image = assetImageView.lock();
    // The popover points at the model's picture, or at the whole view when there is no picture.
    const kit::Rect anchor = image ? image->frame() : root->bounds();
    presentViewControllerAsPopover(assetCatalogViewController, anchor, *root, kit::RectEdge::minX,
                                   kit::PopoverBehavior::transient);
}

// Covers the popovers a slot can open: those of its two launchers and the catalogue. A launcher
// whose parent controller is already gone has nothing to dismiss.
void Self::dismissPopovers() {
    for (const auto& launcher : {midiAssignViewLauncherAsset, midiAssignViewLauncherSwitch})
        if (launcher)
            if (auto parent = launcher->midiAssignViewParentController.lock()) parent->dismissController(this);
    if (assetCatalogViewController) assetCatalogViewController->dismissController(this);
}

// The knobs and launchers have registrations of their own, so ending the controller's alone would
// leave them receiving values. The flag makes a second call skip the controller's part, and it
// also lets processConfigurationData register again.
void Self::unregisterAll() {
    if (knobEditor) knobEditor->unregisterKnobs();
    if (isRegistered_) {
        isRegistered_ = false;
        if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
    }
    if (midiAssignViewLauncherAsset) midiAssignViewLauncherAsset->unregisterFromParamValueServer();
    if (midiAssignViewLauncherSwitch) midiAssignViewLauncherSwitch->unregisterFromParamValueServer();
}

// The switch's launcher follows the flag set during configuration, the model's launcher the
// presence of a category. A slot lacking either leaves that container as it is.
void Self::fadeLaunchers(bool visible) {
    if (supportsSwitchMidiAssignment)
        if (auto container = midiAssignViewLauncherContainerSwitch.lock())
            switchLauncherFader_.fade(container, visible, alphaAnimationDuration);
    if (configurationData && configurationData->assetCategory)
        if (auto container = midiAssignViewLauncherContainerAsset.lock())
            assetLauncherFader_.fade(container, visible, alphaAnimationDuration);
}

void Self::showMidiAssignLaunchers() { fadeLaunchers(true); }

void Self::hideMidiAssignLaunchers() { fadeLaunchers(false); }

// ---- engine values ----

// The registry's sync: the slot's first state, shown at once.
void Self::updateValuesFromEngine() { refreshFromEngine(false); }

// Reads the values on the calling thread and queues the view changes with copies of them, so the
// tasks need no access to the getter. The weak references do not keep the controller alive while a
// task waits. animated concerns the enabled state only; a model change is shown at once.
void Self::refreshFromEngine(bool animated) {
    if (!slotGroupID_) {
        report("!!!KnobGraphSlotEditorViewController.updateValuesFromEngine: no configuration!!!");
        return;
    }
    const std::string& group = *slotGroupID_;
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    const auto failed = [&](const char* param) {
        report("!!!KnobGraphSlotEditorViewController.updateValuesFromEngine: failed to retrieve engine value for group "
               "ID: " + group + " and paramID: " + param + "!!!");
    };
    if (getter) {
        onMainQueue(weakSelf<Self>(), [asset = getter->getStringValueForGroupID(group, kAssetEngineID).value_or("")](
                                          Self& self) { self.processAssetEngineID(asset); });
    } else {
        failed(kAssetEngineID);
    }
    // Queued after the model, so the rebuilt knobs are already in place when the enabled look is
    // applied. hasSwitch_ stands in for switchView here, which keeps the view itself out of code
    // that may run off the main queue.
    if (hasSwitch_) {
        if (getter) {
            onMainQueue(weakSelf<Self>(),
                        [enabled = getter->getBoolValueForGroupID(group, kEnabledState).value_or(false),
                         animated](Self& self) { self.setSlotEnabledAppearance(enabled, animated); });
        } else {
            failed(kEnabledState);
        }
    }
    // The mode is read when the task runs, not when it is queued, so a change in between is taken
    // into account.
    onMainQueue(weakSelf<Self>(),
                [](Self& self) { self.fadeLaunchers(MidiControlManager::shared().isInMidiAssignmentMode); });
}

// Sorts an incoming value by group and parameter, checks its type and queues the view work. The
// result tells the server whether the value was handled, had the wrong type or is not known here.
// The last argument is not used.
int64_t Self::set(const std::string& paramID, const std::string& groupID, const ParamValue& value, bool) {
    const auto incorrectType = [&] {
        report("!!!KnobGraphSlotEditorViewController.set: received incorrect param type for group ID: " + groupID +
               " and paramID: " + paramID + "!!!");
        return ParamValueStatus::wrongType;
    };
    if (groupID == kSystemState) {
        if (paramID == kPresetDidChange) {
            // The value itself is not looked at: its arrival is the signal to read the slot's
            // state again. The controls are already showing a state, so the switch and knobs move
            // to the new one with animation.
            refreshFromEngine(true);
        } else if (paramID == kEngineConnected) {
            const auto* flag = std::get_if<BoolParamValue>(&value);
            if (!flag) return incorrectType();
            // The state a connection brings replaces what the slot showed before it: at once.
            if (flag->value) refreshFromEngine(false);
        }
        // Any other parameter of this group also counts as handled, as does a lost connection,
        // which leaves the last state on show.
        return ParamValueStatus::handled;
    }
    if (slotGroupID_ && groupID == *slotGroupID_ && paramID == kAssetEngineID) {
        const auto* text = std::get_if<StringParamValue>(&value);
        if (!text) return incorrectType();
        // The text is copied into the task because value is only a reference to the caller's data,
        // which may be gone when the task runs.
        onMainQueue(weakSelf<Self>(), [asset = text->value](Self& self) { self.processAssetEngineID(asset); });
        return ParamValueStatus::handled;
    }
    if (slotGroupID_ && groupID == *slotGroupID_ && paramID == kEnabledState) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (!flag) {
            report("!!!KnobGraphSlotEditorViewController.set: engine returned incorrect value type for group ID: " +
                   groupID + " and paramID: " + paramID + "!!!");
            return ParamValueStatus::wrongType;
        }
        onMainQueue(weakSelf<Self>(), [enabled = flag->value](Self& self) { self.setSlotEnabledAppearance(enabled); });
        return ParamValueStatus::handled;
    }
    // The mode belongs to the application, not to a slot, hence the different group ID; the slot
    // must still be configured before it reacts.
    if (slotGroupID_ && groupID == IDs::appSideExclusive() && paramID == IDs::midiAssignModeActive()) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (!flag) {
            report("!!!KnobView.set: value type is not expected type Bool!!!");
            return ParamValueStatus::wrongType;
        }
        onMainQueue(weakSelf<Self>(), [visible = flag->value](Self& self) { self.fadeLaunchers(visible); });
        return ParamValueStatus::handled;
    }
    // Before the configuration, everything outside the systemState group ends here, because the
    // other branches require slotGroupID_.
    report("!!!KnobGraphSlotEditorViewController.set received unsupported group ID: " + groupID +
           " and/or paramID: " + paramID + "!!!");
    return ParamValueStatus::noParam;
}
