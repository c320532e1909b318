#pragma once

#include <functional>
#include <memory>

namespace kit {

// The settings under which changes animate: a group (runAnimationGroup, or beginGrouping and
// endGrouping) or, outside any group, an implicit context (0.25 s, implicit animation off) that
// lasts until the running main-queue task or event dispatch returns. Model values change at once;
// presentations ease in and out on the kit's clock. A context's completion is always posted:
// when its longest animation ends, or at once (to run at the next pump) when nothing animated.
// Main thread.
class AnimationContext {
public:
    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion = {});
    static void beginGrouping();
    static void endGrouping();
    // The innermost group, else the implicit context (made on first use).
    static AnimationContext& current();
    // Whether a direct setter animates now, and for how long.
    static bool implicitAnimationAllowed();

    double duration() const { return duration_; }
    void setDuration(double seconds);
    bool allowsImplicitAnimation() const { return allowsImplicit_; }
    void setAllowsImplicitAnimation(bool allows) { allowsImplicit_ = allows; }
    void setCompletionHandler(std::function<void()> completion) { completion_ = std::move(completion); }

    // Called by the animating setters: an animation under this context ends at `endTime`.
    void noteAnimationEnding(double endTime);
    // Ends the implicit context (the kit calls this when a task or an event dispatch returns).
    static void endImplicitContext();
    // Drops every context without finishing it (a test fixture starting afresh).
    static void discardAll();

private:
    void finish();

    double duration_ = 0.25;
    bool allowsImplicit_ = false;
    double latestEnd_ = 0;
    std::function<void()> completion_;
};

// Ease-in-ease-out progress for a linear fraction in [0, 1].
double easeInOut(double fraction);

}  // namespace kit
