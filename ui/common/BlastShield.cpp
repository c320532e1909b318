/*
 * Runs an overlay that covers a view with a message, in a progressive form with a bar or a static
 * form with a spinner. The bar is fed either by engine progress values, for which the overlay
 * registers with the parameter server, or by a countdown timer, and the two sources are kept
 * apart. Each show, hide or fade request first cancels the timers of the one before, and a request
 * counter lets a late fade completion see that it is out of date. The views are touched on the
 * main thread; incoming values are queued to it.
 */
#include "BlastShield.h"

#include <cstdio>

#include "AnimationContext.h"
#include "ContainerUUID.h"
#include "CountdownText.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "ProgressIndicator.h"
#include "TextField.h"
#include "Timer.h"

namespace {

// The group and parameter names serve twice: for the registration and for the filter in set.
constexpr const char* systemStateGroup = "systemState";
constexpr const char* engineProgressParam = "engineProgress";

template <class T>
void hideOutlet(const std::weak_ptr<T>& outlet, bool hidden) {
    // An outlet that is not connected or already gone is skipped, here and in the two helpers
    // below.
    if (auto view = outlet.lock()) view->setHidden(hidden);
}

void setText(const std::weak_ptr<kit::TextField>& outlet, const std::string& text) {
    if (auto label = outlet.lock()) label->setStringValue(text);
}

void setBar(const std::weak_ptr<kit::ProgressIndicator>& outlet, double value) {
    if (auto bar = outlet.lock()) bar->setDoubleValue(value);
}

}  // namespace

BlastShield::BlastShield(kit::Rect frame)
    : View(frame),
      uuid_(makeContainerUUID()),
      paramDefs_{{systemStateGroup, engineProgressParam}} {}

BlastShield::BlastShield(kit::FromInterfaceFile file)
    : View(file),
      uuid_(makeContainerUUID()),
      paramDefs_{{systemStateGroup, engineProgressParam}} {}

void BlastShield::registerForProgress() {
    // The flag keeps repeated progressive requests from registering the overlay twice.
    if (isRegistered_) return;
    isRegistered_ = true;
    ParamValueServer::sharedInstance()->registerContainer(sharedSelf<BlastShield>());
}

void BlastShield::unregister() {
    if (!isRegistered_) return;
    isRegistered_ = false;
    const auto registry = ParamValueServer::sharedInstance();
    // The id made in the constructor tells the server which container to remove.
    for (const auto& def : paramDefs_) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
}

void BlastShield::showProgressivePart(const std::string& message) {
    // Reset before the part appears, so the last run's value does not show under the new message.
    setBar(progressIndicator, 0.0);
    hideOutlet(progressiveBlastShieldContainerView, false);
    hideOutlet(staticBlastShieldContainerView, true);
    setText(progressLabel, message);
}

void BlastShield::showStaticPart(const std::string& message) {
    hideOutlet(progressiveBlastShieldContainerView, true);
    hideOutlet(staticBlastShieldContainerView, false);
    setText(staticProgressLabel, message);
}

// A countdown left running would go on writing the bar under the next message, and a fade-out
// would hide an overlay shown after it began.
void BlastShield::cancelTimers() {
    // Makes the completion of a fade that has already begun stale; invalidating the timer cannot
    // reach it.
    ++request_;
    if (countdownTimer_) countdownTimer_->invalidate();
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
    fadeOutTimer_.reset();
    // A fade under way has set the alpha to 0, and the next message would be invisible without
    // this.
    setAlpha(1.0);
}

void BlastShield::showBlastShield(const std::string& message, bool progressive) {
    KIT_ASSERT_MAIN_THREAD();
    cancelTimers();
    setHidden(false);
    hideOutlet(countdownLabel, true);
    if (progressive) {
        registerForProgress();
        showProgressivePart(message);
        return;
    }
    // The static form has no bar to feed, so it stops listening for engine progress.
    unregister();
    showStaticPart(message);
    if (auto spinner = staticProgressIndicator.lock()) {
        // fadeOutBlastShield hides the spinner, so it has to be shown again here.
        spinner->setHidden(false);
        spinner->startAnimation(this);
    }
}

void BlastShield::showCountdownBlastShield(const std::string& message, double interval) {
    KIT_ASSERT_MAIN_THREAD();
    cancelTimers();
    setHidden(false);
    // Engine progress would otherwise write the same bar as the countdown.
    unregister();
    showProgressivePart(message);
    hideOutlet(countdownLabel, false);
    countdownInterval_ = interval;
    // Ticks measure the time passed since this moment instead of adding up intervals, so late
    // ticks do not make the countdown drift.
    lastTimeStamp_ = kit::mediaTime();
    // The weak capture keeps the timer from holding the overlay alive; once the overlay is gone,
    // the repeating timer ends itself.
    countdownTimer_ = kit::Timer::scheduledTimer(countdownTick, true, [weak = weakSelf<BlastShield>()](kit::Timer& timer) {
        if (auto shield = weak.lock()) {
            shield->updateTimeRemaining();
        } else {
            timer.invalidate();
        }
    });
}

void BlastShield::updateTimeRemaining() {
    KIT_ASSERT_MAIN_THREAD();
    const auto tick = CountdownText::at(countdownInterval_, kit::mediaTime() - lastTimeStamp_);
    // An empty result stops the timer but leaves the overlay up until the next request.
    if (!tick) {
        if (countdownTimer_) countdownTimer_->invalidate();
        return;
    }
    setBar(progressIndicator, tick->barValue);
    setText(countdownLabel, tick->text);
}

void BlastShield::hideBlastShield() {
    KIT_ASSERT_MAIN_THREAD();
    cancelTimers();
    setHidden(true);
    unregister();
    hideOutlet(progressiveBlastShieldContainerView, true);
    hideOutlet(staticBlastShieldContainerView, true);
    if (auto spinner = staticProgressIndicator.lock()) spinner->stopAnimation(this);
    hideOutlet(countdownLabel, true);
}

void BlastShield::fadeOutBlastShield(const std::string& message) {
    KIT_ASSERT_MAIN_THREAD();
    // The registration stays as it was.
    cancelTimers();
    setHidden(false);
    showStaticPart(message);
    hideOutlet(staticProgressIndicator, true);
    fadeOutTimer_ = kit::Timer::scheduledTimer(fadeOutDelay, false, [weak = weakSelf<BlastShield>()](kit::Timer&) {
        if (auto shield = weak.lock()) shield->fadeOutTimerMethod();
    });
}

void BlastShield::fadeOutTimerMethod() {
    KIT_ASSERT_MAIN_THREAD();
    // The timer has fired and does not repeat, so there is nothing left to cancel.
    fadeOutTimer_.reset();
    // The completion remembers the request number at the start of the fade. If that was 4 and a
    // new message has raised it to 5, the numbers differ and the new message stays.
    kit::AnimationContext::runAnimationGroup(
        [this](kit::AnimationContext& context) {
            context.setDuration(fadeOutDuration);
            // Set on the view itself, not through its animator: the overlay vanishes at once,
            // and the group's completion still comes when the group's duration has run.
            setAlpha(0.0);
            context.noteAnimationEnding(kit::mediaTime() + fadeOutDuration);
        },
        [weak = weakSelf<BlastShield>(), request = request_] {
            // A show or hide since the fade began owns the overlay now.
            if (auto shield = weak.lock(); shield && shield->request_ == request) {
                // Hidden before the alpha returns to 1, so the overlay does not flash up again.
                shield->setHidden(true);
                shield->setAlpha(1.0);
            }
        });
}

int64_t BlastShield::set(const std::string& paramID, const std::string& groupID,
                         const ParamValue& value, bool) {
    if (groupID != systemStateGroup || paramID != engineProgressParam) return 0;
    // The value is copied into the block, which may run after this call has returned, and the bar
    // is touched on the main queue.
    kit::mainQueue().async([weak = weakSelf<BlastShield>(), value] {
        const auto* progress = std::get_if<FloatParamValue>(&value);
        // A value of another type is reported and leaves the bar as it was.
        if (!progress) {
            std::printf("!!!BlastShield.set: value type is not expected type Float!!!\n");
            std::fflush(stdout);
            return;
        }
        if (auto shield = weak.lock()) setBar(shield->progressIndicator, progress->value);
    });
    return 0;
}

void BlastShield::draw(kit::GraphicsContext& context, kit::Rect dirtyRect) {
    View::draw(context, dirtyRect);
    // The colour is set only when it differs, so a repeated draw does not change the layer again.
    if (kit::Layer* backing = layer(); backing && backing->backgroundColor() != kit::Color::black()) {
        backing->setBackgroundColor(kit::Color::black());
    }
}
