/*
 * Shows which of the five device slots is active and sends the user's choice of slot to the
 * engine. A click goes through performAction to presetButtonClicked, which checks for an engine
 * and for unsaved changes before loadPresetAtIndex sends the request from loadQueue. The click
 * itself does not move the highlight: the labels follow what the engine reports through set or
 * updateValuesFromEngine. Those two may run away from the main thread, so they post view changes
 * through weak references. The MIDI launchers fade on their own path, guarded by fadeGeneration_
 * so that an old fade-out cannot hide them after a newer fade-in.
 */
#include "QorPresetSelectorViewController.h"

#include <cstdio>
#include <utility>

#include "Alert.h"
#include "AnimationContext.h"
#include "AutoLayoutUtils.h"
#include "ConcurrentQueue.h"
#include "EngineReads.h"
#include "Image.h"
#include "Kit.h"
#include "MainQueue.h"
#include "PlatformUtils.h"
#include "ToolbarQuestions.h"
#include "Window.h"

namespace {

// Flushes after the line, so the message is out at once even when stdout is buffered.
void report(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

constexpr double kDisabledAlpha = 0.4;
constexpr const char* kLauncherNib = "MidiAssignViewLauncherDevicePresetSelector";



}  // namespace

// The model is read here, before any view exists, and is const: viewDidLoad picks the colours and
// pictures by it once, so another model needs a new controller.
QorPresetSelectorViewController::QorPresetSelectorViewController()
    : loadQueue(&zq::dispatch::ConcurrentQueue::global()), isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic(ParamValueServer::sharedInstance())) {}

QorPresetSelectorViewController::QorPresetSelectorViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      loadQueue(&zq::dispatch::ConcurrentQueue::global()),
      isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic(ParamValueServer::sharedInstance())) {}

void QorPresetSelectorViewController::loadView() {
    // A builder set by the scene replaces the interface file completely; the base class loads the
    // view only when there is none.
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void QorPresetSelectorViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // The colours passed with the declarations are placeholders until here. On and off share one
    // hue per family and differ only in opacity, 1.0 against 0.5.
    if (isConnectedToQorAcoustic) {
        textColorOff = kit::Color::rgb255(245, 188, 134, 0.5);
        textColorOn = kit::Color::rgb255(245, 188, 134, 1.0);
    } else {
        textColorOff = kit::Color::rgb255(248, 227, 199, 0.5);
        textColorOn = kit::Color::rgb255(248, 227, 199, 1.0);
    }
    // Each slot button is the picture of a footswitch in the family's colours.
    const auto face = kit::Image::named(isConnectedToQorAcoustic ? "PresetSlotButtonAcoustic" : "PresetSlotButton");
    // The outlets are weak and may be empty, so a scene without some of the buttons still loads.
    for (const auto& weak : presetButtons) {
        if (auto button = weak.lock()) {
            button->setBordered(false);
            button->setImage(face);
        }
    }
    for (int slot = 0; slot < slotCount; ++slot) {
        auto launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(PlatformUtils::loadViewFromNib(kLauncherNib));
        auto container = midiAssignViewLauncherContainers[slot].lock();
        // A slot lacking its nib or its container is passed over and its launcher entry stays
        // null, which is why later loops test for null.
        if (!launcher || !container) continue;
        midiAssignViewLaunchers[slot] = launcher;
        AutoLayoutUtils::addSubview(launcher, container);
        // Starts both transparent and hidden, the state hideMidiAssignLaunchers ends in, so the
        // first fade-in runs from the same place as later ones.
        container->setAlpha(0.0);
        container->setHidden(true);
        // The target index counts from 0 and the title from 1: slot 0 is announced as "Preset 1
        // Button", slot 4 as "Preset 5 Button".
        launcher->dataAssignModeDevicePresetIndex =
            MidiAssignDevicePresetIndexTarget{slot, "Preset " + std::to_string(slot + 1) + " Button"};
        launcher->mode = MidiAssignViewMode::assignModeDevicePresetIndex;
        // Handed over as a weak reference, so the launcher, which this controller owns, does not
        // keep the controller alive in return.
        launcher->controllerForPresenting = weakSelf<QorPresetSelectorViewController>();
    }
    // Registration comes last, when colours, buttons and launchers are ready for the values that
    // arrive through set. The flag lets the unregistering skip a controller that never got here.
    if (const auto registry = paramValueServer_.lock()) {
        isRegistered_ = true;
        registry->registerContainer(sharedSelf<QorPresetSelectorViewController>());
    }
}

bool QorPresetSelectorViewController::performAction(std::string_view action, kit::Object* sender) {
    // The position in this list is the slot index. The names must match the action strings of the
    // scene exactly, including the mix of "Pressed" and "Touched".
    static constexpr std::string_view actions[slotCount] = {"preset1ButtonPressed:", "preset2ButtonPressed:",
                                                            "preset3ButtonTouched:", "preset4ButtonTouched:",
                                                            "preset5ButtonPressed:"};
    for (int slot = 0; slot < slotCount; ++slot) {
        if (action != actions[slot]) continue;
        switch (slot) {
        case 0: preset1ButtonPressed(sender); break;
        case 1: preset2ButtonPressed(sender); break;
        case 2: preset3ButtonTouched(sender); break;
        case 3: preset4ButtonTouched(sender); break;
        default: preset5ButtonPressed(sender); break;
        }
        return true;
    }
    // Actions other than the five slot actions go to the base class, whose answer is returned as
    // it is.
    return kit::ViewController::performAction(action, sender);
}

// ---- clicks and loads ----

bool QorPresetSelectorViewController::confirmUnsavedChanges() {
    return confirmDiscardingUnsavedChanges(paramValueServer_.lock());
}

void QorPresetSelectorViewController::presetButtonClicked(int64_t index) {
    const auto registry = paramValueServer_.lock();
    // Without an engine the dirty state cannot be read: the click does nothing.
    if (!registry || !registry->paramValueGetDelegate()) return;
    // The question comes before the focus change and the load, so a refusal leaves the edit, the
    // focus and the current preset as they were.
    if (!confirmUnsavedChanges()) return;
    // An edit elsewhere (the preset name) ends. A button the user reached with Tab and pressed
    // with Space keeps the focus and its ring, so Tab goes on from it.
    if (isViewLoaded()) {
        if (kit::Window* window = view()->window()) {
            // The index is checked before it is used on the array, because loadPresetAtIndex
            // rejects a bad one only later.
            const auto button = index >= 0 && index < slotCount ? presetButtons[index].lock() : nullptr;
            const bool pressedByKey = button && window->showsKeyboardFocus() && window->firstResponder() == button.get();
            if (!pressedByKey) window->makeFirstResponder(this);
        }
    }
    loadPresetAtIndex(index);
}

void QorPresetSelectorViewController::loadPresetAtIndex(int64_t index) {
    // Valid slots are 0 to 4. An index of 5 or -1 is reported and nothing is sent to the engine.
    if (index < 0 || index >= slotCount) {
        report("!!!QorPresetSelectorViewController.loadPresetAtIndex: Logic Error: the received index was invalid!!!");
        return;
    }
    // Captures the registry and the index but not the controller, so a load already queued still
    // goes out, and can still report its failure, after the toolbar has been replaced.
    loadQueue->async([registry = paramValueServer_, index] {
        const auto server = registry.lock();
        const int64_t status = server ? server->setParamValue("systemState", "currentDevicePresetIndex", IntegerParamValue{index})
                                      : ParamValueStatus::noReceiver;
        // Every status except handled counts as a failure, including noReceiver, which stands in
        // when the registry is gone.
        if (status == ParamValueStatus::handled) return;
        // The alert is modal and belongs on the main thread, while this code runs on the load
        // queue.
        kit::mainQueue().async([] {
            kit::Alert alert;
            alert.setMessageText("Load Failure");
            alert.setInformativeText("Failed to load the preset. Please try again.");
            alert.addButton("OK");
            (void)alert.runModal();
        });
    });
}

// ---- display ----

void QorPresetSelectorViewController::setDevicePresetSelection(int64_t index) {
    // Only indexes above the last slot are refused. A negative one passes on purpose and means
    // that no slot is active.
    if (index >= slotCount) {
        report("!!!QorPresetSelectorViewController.setDevicePresetSelection: invalid preset index received!!!");
        return;
    }
    // Recolours all five labels each time, so the former highlight needs no memory: index 2 lights
    // the third label and dims the others, and -1 matches none and dims all.
    for (int slot = 0; slot < slotCount; ++slot)
        if (auto label = presetLabels[slot].lock()) label->setTextColor(slot == index ? textColorOn : textColorOff);
}

void QorPresetSelectorViewController::setSlotsEnabled(bool enabled) {
    // Before the view is loaded its opacity is left alone. The dimming is on the whole view, so
    // labels and launchers fade with the buttons.
    if (isViewLoaded()) view()->setAlpha(enabled ? 1.0 : kDisabledAlpha);
    for (const auto& weak : presetButtons)
        if (auto button = weak.lock()) button->setEnabled(enabled);
}

int64_t QorPresetSelectorViewController::currentDevicePresetIndex() {
    const auto registry = paramValueServer_.lock();
    if (!registry || !registry->paramValueGetDelegate()) return -1;
    const auto source = readEngineValue<IntegerParamValue>(registry, "systemState", "currentPresetData_sourceKey");
    // Source 0 is the one that stands for a device slot. For another source the engine may still
    // name a slot index, but highlighting it would claim a preset that is not the current one.
    if (!source || source->value != 0) return -1;
    const auto slot = readEngineValue<IntegerParamValue>(registry, "systemState", "currentDevicePresetIndex");
    return slot ? slot->value : -1;
}

void QorPresetSelectorViewController::applyConnectionState(bool connected) {
    // Without a connection the slot is not read at all; -1 clears the highlight before the buttons
    // are disabled.
    setDevicePresetSelection(connected ? currentDevicePresetIndex() : -1);
    setSlotsEnabled(connected);
}

void QorPresetSelectorViewController::refreshFromEngine() {
    const auto flag =
        readEngineValue<BoolParamValue>(paramValueServer_.lock(), "systemState", "engineInterfaceConnectedToDevice");
    // A flag that could not be read counts as not connected, so the buttons stay disabled until
    // the engine says otherwise.
    const bool connected = flag && flag->value;
    // The connection is carried along as read on the calling thread, while the active slot is read
    // later, in applyConnectionState on the main thread.
    kit::mainQueue().async([weak = weakSelf<QorPresetSelectorViewController>(), connected] {
        if (auto self = weak.lock()) self->applyConnectionState(connected);
    });
}

// ---- launchers ----

void QorPresetSelectorViewController::showMidiAssignLaunchers() {
    // Makes the completion of a fade-out still running out of date. If that fade-out took number
    // 4, this makes it 5, and its completion finds the mismatch and hides nothing.
    ++*fadeGeneration_;
    kit::AnimationContext::runAnimationGroup(
        [this](kit::AnimationContext& context) {
            context.setDuration(alphaAnimationDuration);
            for (const auto& weak : midiAssignViewLauncherContainers) {
                auto container = weak.lock();
                if (!container) continue;
                // Unhidden before the fade starts, since a hidden view would not show its opacity
                // rising.
                container->setHidden(false);
                container->animator().setAlpha(1.0);
            }
        },
        nullptr);
}

void QorPresetSelectorViewController::hideMidiAssignLaunchers() {
    // Keeps this fade's own number for the completion. Hiding waits until then, because hiding at
    // once would cut the fade short.
    const std::uint64_t fade = ++*fadeGeneration_;
    kit::AnimationContext::runAnimationGroup(
        [this](kit::AnimationContext& context) {
            context.setDuration(alphaAnimationDuration);
            for (const auto& weak : midiAssignViewLauncherContainers)
                if (auto container = weak.lock()) container->animator().setAlpha(0.0);
        },
        [weak = weakSelf<QorPresetSelectorViewController>(), fade] {
            auto self = weak.lock();
            // Learn mode came back meanwhile: the containers stay shown.
            if (!self || *self->fadeGeneration_ != fade) return;
            for (const auto& container : self->midiAssignViewLauncherContainers)
                if (auto held = container.lock()) held->setHidden(true);
        });
}

void QorPresetSelectorViewController::dismissMidiAssignViews() {
    for (const auto& launcher : midiAssignViewLaunchers) {
        if (!launcher) continue;
        // The popover is held weakly by its launcher, so one already closed and released is simply
        // skipped.
        if (auto popover = launcher->midiAssignViewParentController.lock()) popover->dismissController(nullptr);
    }
}

void QorPresetSelectorViewController::unregisterFromParamValueServer() {
    // Registration is per parameter, so it is undone for each entry of paramDefs_ under this
    // controller's uuid_. Calling this twice does no harm: the flag is down after the first time.
    if (const auto registry = paramValueServer_.lock(); registry && isRegistered_)
        for (const auto& def : paramDefs_) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
    isRegistered_ = false;
    for (const auto& launcher : midiAssignViewLaunchers)
        if (launcher) launcher->unregisterFromParamValueServer();
}

// ---- values ----

int64_t QorPresetSelectorViewController::set(const std::string& paramID, const std::string& groupID,
                                             const ParamValue& value, bool) {
    // The index constants in the header are positions in paramDefs_, so reordering that list
    // without them would send values to the wrong branch.
    const ParamDef& assign = paramDefs_[midiAssignModeActiveParamIndex];
    const ParamDef& connection = paramDefs_[engineInterfaceConnectedToDeviceParamIndex];
    if (groupID == assign.groupID && paramID == assign.paramID) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            report("!!!QorPresetSelectorViewController.set value type is not expected type Bool!!!");
            // A value of the wrong type is reported but still answered as handled, because the
            // parameter itself is known here.
            return ParamValueStatus::handled;
        }
        kit::mainQueue().async([weak = weakSelf<QorPresetSelectorViewController>(), visible = flag->value] {
            auto self = weak.lock();
            if (!self) return;
            if (visible)
                self->showMidiAssignLaunchers();
            else
                self->hideMidiAssignLaunchers();
        });
        return ParamValueStatus::handled;
    }
    if (groupID == connection.groupID && paramID == connection.paramID) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            report("!!!QorPresetSelectorViewController.set: engineInterfaceConnectedToDevice value type is not expected "
                   "type Bool!!!");
            return ParamValueStatus::handled;
        }
        kit::mainQueue().async([weak = weakSelf<QorPresetSelectorViewController>(), connected = flag->value] {
            if (auto self = weak.lock()) self->applyConnectionState(connected);
        });
        return ParamValueStatus::handled;
    }
    // The value is not looked at: the message only says that something changed, and the connection
    // and slot are read afresh.
    if (paramID == paramDefs_[presetChangedParamIndex].paramID) {
        refreshFromEngine();
        return ParamValueStatus::handled;
    }
    std::printf("!!!QorPresetSelectorViewController.set received unsupported group ID: %s and/or paramID: %s!!!\n",
                groupID.c_str(), paramID.c_str());
    std::fflush(stdout);
    // Tells the sender that this container does not know the parameter, unlike the handled answers
    // above.
    return ParamValueStatus::noParam;
}
