/*
 * Animates a container's alpha towards 1 or 0 and numbers the calls, so that a finished fade-out
 * can tell whether it is still the latest.
 */
#include "LauncherContainerFader.h"

#include "AnimationContext.h"

void LauncherContainerFader::fade(const std::shared_ptr<kit::View>& container, bool visible,
                                  double seconds) {
    const std::uint64_t fade = ++*generation_;
    std::function<void()> completion;
    if (!visible) {
        // Weak captures keep neither the container nor the counter alive; if either is gone, or
        // fade 4 finds the counter at 5, nothing is hidden.
        completion = [weakContainer = std::weak_ptr<kit::View>(container),
                      weakGeneration = std::weak_ptr<std::uint64_t>(generation_), fade] {
            const auto generation = weakGeneration.lock();
            const auto held = weakContainer.lock();
            if (generation && held && *generation == fade) held->setHidden(true);
        };
    }
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(seconds);
            if (visible) container->setHidden(false);
            container->animator().setAlpha(visible ? 1.0 : 0.0);
        },
        std::move(completion));
}
