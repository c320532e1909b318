/*
 * Keeps a stack of open groups and one implicit context made on demand, and decides when each
 * context's completion is posted. Animating setters report their end times to a context; when it
 * closes, the latest of these is compared with the media clock. Each endGrouping closes the group
 * begun last, so the two calls must pair up.
 */
#include "AnimationContext.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "Kit.h"
#include "MainQueue.h"

namespace kit {
namespace {

struct Contexts {
    std::vector<std::unique_ptr<AnimationContext>> groups;
    std::unique_ptr<AnimationContext> implicit;
};

Contexts& contexts() {
    static Contexts all;
    return all;
}

}  // namespace

double easeInOut(double fraction) {
    const double t = std::clamp(fraction, 0.0, 1.0);
    // Two parabolas that meet at 0.5: a fraction of 0.25 gives 0.125, and 0.75 gives 0.875.
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

void AnimationContext::setDuration(double seconds) {
    // NaN, infinite and negative durations become 0, which also makes implicitAnimationAllowed
    // answer false.
    duration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void AnimationContext::noteAnimationEnding(double endTime) {
    latestEnd_ = std::max(latestEnd_, endTime);
}

void AnimationContext::finish() {
    if (!completion_) {
        return;
    }
    auto completion = std::move(completion_);
    const double now = mediaTime();
    if (latestEnd_ <= now) {
        mainQueue().async(std::move(completion));
        return;
    }
    // Only the time left is carried over to the queue's clock: an end at 12.5 seen at 12.25 waits
    // 0.25 s.
    const auto deadline = mainQueue().clock().now() +
                          std::chrono::duration_cast<zq::dispatch::DispatchClock::Duration>(
                              std::chrono::duration<double>(latestEnd_ - now));
    mainQueue().asyncAt(deadline, std::move(completion));
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    KIT_ASSERT_MAIN_THREAD();
    beginGrouping();
    current().setCompletionHandler(std::move(completion));
    if (changes) {
        changes(current());
    }
    endGrouping();
}

void AnimationContext::beginGrouping() {
    KIT_ASSERT_MAIN_THREAD();
    contexts().groups.push_back(std::make_unique<AnimationContext>());
}

void AnimationContext::endGrouping() {
    KIT_ASSERT_MAIN_THREAD();
    auto& groups = contexts().groups;
    if (groups.empty()) {
        debugLine("kit: AnimationContext::endGrouping without a group");
        return;
    }
    auto ended = std::move(groups.back());
    groups.pop_back();
    ended->finish();
}

AnimationContext& AnimationContext::current() {
    KIT_ASSERT_MAIN_THREAD();
    auto& all = contexts();
    if (!all.groups.empty()) {
        return *all.groups.back();
    }
    if (!all.implicit) {
        all.implicit = std::make_unique<AnimationContext>();
        // Ends the context even if no event dispatch does; endImplicitContext does nothing when it
        // is already gone.
        mainQueue().async([] { endImplicitContext(); });
    }
    return *all.implicit;
}

bool AnimationContext::implicitAnimationAllowed() {
    auto& all = contexts();
    // Doesn't go through current(), which would make an implicit context just for being asked.
    const AnimationContext* context = !all.groups.empty() ? all.groups.back().get() : all.implicit.get();
    return context != nullptr && context->allowsImplicit_ && context->duration_ > 0;
}

void AnimationContext::discardAll() {
    contexts().groups.clear();
    contexts().implicit.reset();
}

void AnimationContext::endImplicitContext() {
    auto ended = std::move(contexts().implicit);
    if (ended) {
        ended->finish();
    }
}

}  // namespace kit
