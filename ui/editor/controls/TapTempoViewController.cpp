/*
 * Turns the time between two button presses into a tempo parameter and reflects MIDI state in the
 * button. A press arrives through performAction, is measured against the stored time of the last
 * one, and goes to the parameter registry. In the other direction the registry calls set, which
 * posts to the main queue to fade the launcher in or out or to flash the button. viewDidLoad must
 * run before any of this: it fills the launcher container and registers the controller.
 */
#include "TapTempoViewController.h"

#include <algorithm>
#include <cstdio>

#include "AnimationContext.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"
#include "Window.h"

namespace {

constexpr double kLauncherFadeSeconds = 0.3;
constexpr double kFlashSeconds = 0.1;
constexpr double kFlashAlpha = 0.4;

}  // namespace

void TapTempoViewController::loadView() {
    // The builder has to call setView itself, since the base implementation is skipped when one is
    // set.
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void TapTempoViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    auto launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(
        PlatformUtils::loadViewFromNib("MidiAssignViewLauncher"));
    auto container = midiAssignLauncherContainer.lock();
    // Without both the launcher and its container the controller still registers and taps still
    // work; only the launcher is left out.
    if (launcher && container) {
        midiAssignViewLauncher = launcher;
        AutoLayoutUtils::addSubview(launcher, container);
        // Starts transparent and hidden, so the launcher does not show before the mode check below
        // picks a fade.
        container->setAlpha(0.0);
        container->setHidden(true);
        launcher->dataAssignModeDeviceSpecific = MidiAssignDeviceSpecificTarget{"systemState", "tempo", "Tap Tempo"};
        launcher->mode = MidiAssignViewMode::assignModeDeviceSpecific;
        launcher->controllerForPresenting = weakSelf<TapTempoViewController>();
    }
    // The starting state is read directly because the registration below is made without a sync;
    // later changes come through set.
    if (MidiControlManager::shared().isInMidiAssignmentMode)
        showMidiAssignLauncher();
    else
        hideMidiAssignLauncher();
    if (const auto registry = paramValueServer_.lock())
        registry->registerContainerWithoutSync(sharedSelf<TapTempoViewController>());
}

bool TapTempoViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "tapButtonPressed:") {
        tapButtonPressed(sender);
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

void TapTempoViewController::tapButtonPressed(kit::Object*) {
    // Takes keyboard focus on every press, even one that sends nothing.
    if (auto root = viewPointer())
        if (auto* window = root->window()) window->makeFirstResponder(this);
    const double now = kit::mediaTime() * 1000.0;
    const double interval = now - lastTempoTap;
    if (interval < deltaThresholdMSecs) {
        // The fraction is cut off before clamping: 512.7 ms sends 512, 60 ms sends 110 and 1500 ms
        // sends 1000.
        const auto milliseconds =
            std::clamp(static_cast<int64_t>(interval), minAndMaxTempo.minTempo, minAndMaxTempo.max);
        if (const auto registry = paramValueServer_.lock())
            registry->setParamValue("systemState", "tempo", IntegerParamValue{milliseconds});
    }
    // Stored even when the tap was too late to count, so that tap starts a new measurement: taps
    // at 10000, 13000 and 13500 ms send only 500.
    lastTempoTap = now;
}

// ---- the launcher and the flash ----

void TapTempoViewController::showMidiAssignLauncher() {
    if (auto container = midiAssignLauncherContainer.lock()) launcherFader_.fade(container, true, kLauncherFadeSeconds);
}

void TapTempoViewController::hideMidiAssignLauncher() {
    if (auto container = midiAssignLauncherContainer.lock()) launcherFader_.fade(container, false, kLauncherFadeSeconds);
}

void TapTempoViewController::flashTapButton() {
    auto button = tapButton.lock();
    if (!button) return;
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(kFlashSeconds);
            // The fade down to 0.4 is animated; the completion then sets full opacity directly. It
            // holds the button weakly, so a pending flash does not keep it alive.
            button->animator().setAlpha(kFlashAlpha);
        },
        [weak = tapButton] {
            if (auto held = weak.lock()) held->setAlpha(1.0);
        });
}

void TapTempoViewController::unregisterFromParamValueServer() {
    const auto registry = paramValueServer_.lock();
    if (!registry) return;
    // Both definitions were registered under the one uuid_, so each is removed with it. The
    // launcher is a container of its own and must be told separately.
    for (const auto& def : paramDefs_) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
    if (midiAssignViewLauncher) midiAssignViewLauncher->unregisterFromParamValueServer();
}

// ---- values ----

int64_t TapTempoViewController::set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                                    bool) {
    // Index 0 is the assignment mode flag and index 1 the tap trigger; reordering paramDefs_ would
    // swap their effects.
    if (groupID == paramDefs_[0].groupID && paramID == paramDefs_[0].paramID) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            std::printf("!!!TapTempoViewController.set: value type is not expected type Bool!!!\n");
            std::fflush(stdout);
            return ParamValueStatus::wrongType;
        }
        // The flag is copied into the task because value may not outlive this call. The weak
        // pointer lets the controller go away before the task runs.
        kit::mainQueue().async([weak = weakSelf<TapTempoViewController>(), visible = flag->value] {
            auto self = weak.lock();
            if (!self) return;
            if (visible)
                self->showMidiAssignLauncher();
            else
                self->hideMidiAssignLauncher();
        });
        return ParamValueStatus::handled;
    }
    if (groupID == paramDefs_[1].groupID && paramID == paramDefs_[1].paramID) {
        // The delivered value is not looked at: a delivery of any type flashes the button.
        kit::mainQueue().async([weak = weakSelf<TapTempoViewController>()] {
            if (auto self = weak.lock()) self->flashTapButton();
        });
    }
    return ParamValueStatus::handled;
}
