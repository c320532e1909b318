/*
 * Connects a slide switch with the parameter registry in both directions. setData leads to
 * configure, at once or from viewDidLoad, which loads the switch, swaps the two initial pairs for
 * three and then registers. From there user moves arrive in indexChanged and go out to the
 * registry, while engine values arrive in set or refreshFromEngine and reach the switch through
 * showEngineValue on the main queue. The number of pairs doubles as state: three means that a
 * parameter is bound.
 */
#include "SwitchViewController.h"

#include <cstdio>
#include <utility>

#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Before a binding exists there are two pairs, and index 1 holds the MIDI-assign mode. Once
// configure has run, index 1 is the bound parameter and the mode moves to index 2, so code using
// paramIndex has to know which list it has.
std::vector<ParamValueContainerDelegate::ParamDef> initialParamDefs() {
    return {{"systemState", "presetDidChange"}, {IDs::appSideExclusive(), IDs::midiAssignModeActive()}};
}

}  // namespace

SwitchViewController::SwitchViewController()
    : paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()),
      paramDefs_(initialParamDefs()) {}

SwitchViewController::SwitchViewController(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()),
      paramDefs_(initialParamDefs()) {}

std::vector<ParamValueContainerDelegate::ParamDef> SwitchViewController::paramDefs() const {
    // Returns a copy made under the lock, so a caller keeps a consistent list even if configure
    // replaces the pairs meanwhile.
    std::lock_guard lock(paramDefsLock_);
    return paramDefs_;
}

void SwitchViewController::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void SwitchViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // Data that came before the view was loaded waits until now, because configure needs the
    // container outlets.
    if (isWaitingForConfiguration_) configure();
}

void SwitchViewController::setData(SwitchViewControllerData data) {
    data_ = std::move(data);
    if (isViewLoaded())
        configure();
    else
        isWaitingForConfiguration_ = true;
}

void SwitchViewController::configure() {
    isWaitingForConfiguration_ = false;
    const auto registry = paramValueServer_.lock();
    // The cast gives null when the nib yields no view or one of another class. In that case an
    // earlier switch and its registration stay as they are, but the launcher part below still
    // runs.
    auto loaded = std::dynamic_pointer_cast<SwitchView>(PlatformUtils::loadViewFromNib(data_.switchViewXIBName));
    if (loaded) {
        switchView_ = loaded;
        loaded->indexDelegate = weakSelf<SwitchViewController>();
        loaded->positionData = data_.positionData;
        if (auto container = switchContainerView.lock())
            AutoLayoutUtils::addSubview(loaded, container);
        else
            report("!!!SwitchViewController.configure: missing outlet switchContainerView!!!");
        // Has to come before the swap below, while paramDefs() still returns the pairs this
        // controller was registered with.
        if (isRegistered_ && registry) registry->unregisterContainer(*this);
        {
            // The inner scope releases the mutex before registerContainer. std::mutex is not
            // recursive, so a registry that called paramDefs() from there on this thread would
            // deadlock if the lock were still held.
            std::lock_guard lock(paramDefsLock_);
            paramDefs_ = {{"systemState", "presetDidChange"},
                          {data_.groupID, data_.paramID},
                          {IDs::appSideExclusive(), IDs::midiAssignModeActive()}};
        }
        if (registry) {
            isRegistered_ = true;
            registry->registerContainer(sharedSelf<SwitchViewController>());
        }
    } else {
        report("!!!SwitchViewController.configure: failed to create SwitchView from XIB file named " +
               data_.switchViewXIBName);
    }
    // The outgoing launcher leaves the registry before its pointer is replaced; afterwards this
    // controller could no longer reach it.
    if (assignViewLauncher_) assignViewLauncher_->unregisterFromParamValueServer();
    assignViewLauncher_ = data_.midiAssignViewLauncher;
    if (!assignViewLauncher_) return;
    auto container = midiAssignViewLauncherContainer.lock();
    if (!container) {
        report("!!!SwitchViewController.configure: missing outlet midiAssignViewLauncherContainer!!!");
        return;
    }
    AutoLayoutUtils::addSubview(assignViewLauncher_, container);
    // Transparent and hidden is the state a fade-in starts from: the fader unhides the container
    // and then animates its alpha to 1.
    container->setAlpha(0.0);
    if (auto root = viewPointer()) ViewUtils::bringSubviewToFront(container, *root);
    container->setHidden(true);
    assignViewLauncher_->controllerForPresenting = weakSelf<SwitchViewController>();
    // Learn mode may already be on. The refresh from the engine reads the bound parameter but not
    // this mode, so without the check the launcher would stay hidden until the next mode change.
    if (MidiControlManager::shared().isInMidiAssignmentMode) showLauncher();
}

void SwitchViewController::unregisterAllParams() {
    if (isRegistered_) {
        // Cleared first, so a repeated call does not unregister the container again.
        isRegistered_ = false;
        if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
    }
    if (assignViewLauncher_) assignViewLauncher_->unregisterFromParamValueServer();
}

// ---- the launcher ----

void SwitchViewController::showLauncher() {
    if (auto container = midiAssignViewLauncherContainer.lock())
        launcherFader_.fade(container, true, alphaAnimationDuration);
}

void SwitchViewController::hideLauncher() {
    if (auto container = midiAssignViewLauncherContainer.lock())
        launcherFader_.fade(container, false, alphaAnimationDuration);
}

// ---- values ----

void SwitchViewController::indexChanged(int64_t index, const std::string&) {
    const auto defs = paramDefs();
    if (defs.size() <= paramIndex) return;
    const auto registry = paramValueServer_.lock();
    if (!registry) return;
    const auto& bound = defs[paramIndex];
    // A Bool parameter takes any position but the first as true and is dropped when there is no
    // set delegate. An Int parameter gets the index itself, so the third position sends 2.
    if (data_.isBoolParam) {
        if (const auto setter = registry->paramValueSetDelegate())
            setter->setBoolValue(index != 0, bound.groupID, bound.paramID, false);
    } else {
        registry->setParamValue(bound.groupID, bound.paramID, IntegerParamValue{index});
    }
}

void SwitchViewController::showEngineValue(bool nonZero, bool animated) {
    // Holds the controller weakly, since it may be gone before the block runs, and looks at
    // switchView_ on the main thread. Both calls show without reporting, so an engine value is not
    // echoed back through indexChanged.
    kit::mainQueue().async([weak = weakSelf<SwitchViewController>(), nonZero, animated] {
        auto self = weak.lock();
        if (!self || !self->switchView_) return;
        if (animated)
            self->switchView_->setPositionIndex(nonZero ? 1 : 0);
        else
            self->switchView_->showPositionIndexAtOnce(nonZero ? 1 : 0);
    });
}

// The registry's sync: the switch's first state, shown at once.
void SwitchViewController::updateValuesFromEngine() { refreshFromEngine(false); }

void SwitchViewController::refreshFromEngine(bool animated) {
    const auto defs = paramDefs();
    if (defs.size() != 3) return;  // not bound yet
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    if (!getter) return;
    const auto& bound = defs[paramIndex];
    // A value the engine cannot supply counts as false or 0 and shows position 0.
    if (data_.isBoolParam)
        showEngineValue(getter->getBoolValueForGroupID(bound.groupID, bound.paramID).value_or(false), animated);
    else
        showEngineValue(getter->getIntegerValueForGroupID(bound.groupID, bound.paramID).value_or(0) != 0, animated);
}

int64_t SwitchViewController::set(const std::string& paramID, const std::string& groupID,
                                  const ParamValue& value, bool) {
    const auto defs = paramDefs();
    const auto is = [&](size_t index) {
        return index < defs.size() && defs[index].groupID == groupID && defs[index].paramID == paramID;
    };
    // The value that comes with a preset change is ignored; the bound parameter is read afresh
    // instead, and the thumb moves with animation.
    if (is(presetDidChangeParamIndex)) {
        refreshFromEngine(true);
        return ParamValueStatus::handled;
    }
    // Without the size test, an unbound controller would match the MIDI-assign mode at index 1 and
    // show its flag as the switch position.
    if (defs.size() == 3 && is(paramIndex)) {
        const auto* integer = std::get_if<IntegerParamValue>(&value);
        const auto* flag = std::get_if<BoolParamValue>(&value);
        // The value's type must agree with isBoolParam. An Int for a Bool parameter, or the
        // reverse, is reported and refused with wrongType, leaving the switch as it was.
        if (integer && !data_.isBoolParam) {
            showEngineValue(integer->value != 0);
            return ParamValueStatus::handled;
        }
        if (flag && data_.isBoolParam) {
            showEngineValue(flag->value);
            return ParamValueStatus::handled;
        }
        if (integer)
            report("!!!SwitchViewController.set: logic error: expecting Bool but received Int. Skipping processing!!!");
        else if (flag)
            report("!!!SwitchViewController.set: logic error: expecting Int but received Bool. Skipping processing!!!");
        else
            report("!!!SwitchViewController.set value type is unexpected!!!");
        return ParamValueStatus::wrongType;
    }
    // Matched by name rather than index, because this pair sits at 1 before the binding and at 2
    // after it.
    if (groupID == IDs::appSideExclusive() && paramID == IDs::midiAssignModeActive()) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            report("!!!SwitchViewController.set: value type is not expected type Bool!!!");
            return ParamValueStatus::wrongType;
        }
        // The flag is copied into the block, since the fade runs later on the main queue, when the
        // reference to value may no longer be valid.
        kit::mainQueue().async([weak = weakSelf<SwitchViewController>(), visible = flag->value] {
            auto self = weak.lock();
            if (!self) return;
            if (visible)
                self->showLauncher();
            else
                self->hideLauncher();
        });
        return ParamValueStatus::handled;
    }
    report("!!!SwitchViewController.set received unsupported group ID: " + groupID +
           " and/or paramID: " + paramID + "!!!");
    return ParamValueStatus::noParam;
}
