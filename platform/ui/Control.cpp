/*
 * Keeps a control's enabled flag, target and action name, and hands the action to the shared
 * Application on sendAction.
 */
#include "Control.h"

#include "Application.h"
#include "Kit.h"

namespace kit {

bool Control::isEnabled() const {
    KIT_ASSERT_MAIN_THREAD();
    return enabled_;
}

void Control::setEnabled(bool enabled) {
    KIT_ASSERT_MAIN_THREAD();
    if (enabled_ != enabled) {
        enabled_ = enabled;
        setNeedsDisplay();
    }
}

Responder* Control::target() const {
    KIT_ASSERT_MAIN_THREAD();
    // The temporary lock ends here, so the pointer is good only while something else owns the
    // target.
    return target_.lock().get();
}

void Control::setTarget(std::weak_ptr<Responder> target) {
    KIT_ASSERT_MAIN_THREAD();
    target_ = std::move(target);
}

const std::string& Control::action() const {
    KIT_ASSERT_MAIN_THREAD();
    return action_;
}

void Control::setAction(std::string action) {
    KIT_ASSERT_MAIN_THREAD();
    action_ = std::move(action);
}

bool Control::sendAction() {
    KIT_ASSERT_MAIN_THREAD();
    if (action_.empty()) {
        return false;
    }
    // Both locks last until the call returns, so an action that drops the control or its target
    // cannot destroy either midway.
    const auto keepAlive = weak_from_this().lock();
    const auto target = target_.lock();
    return Application::shared().sendAction(action_, target.get(), this);
}

}  // namespace kit
