/*
 * Keeps the background, transform and animations of a view's layer and works out the values to
 * show at the current time. An animation is stored with its start time and no timer advances it:
 * animatedValue() derives its value from the time elapsed at each call. Finished animations stay
 * in the map until they are removed or replaced, and are passed over when values are asked for.
 */
#include "Layer.h"

#include <cmath>

#include "Kit.h"
#include "View.h"

namespace kit {

void Layer::setBackgroundColor(std::optional<Color> color) {
    KIT_ASSERT_MAIN_THREAD();
    backgroundColor_ = color;
    view_.setNeedsDisplay();
}

Rect Layer::frame() const {
    return view_.frame();
}

void Layer::setAffineTransform(const Transform& transform) {
    KIT_ASSERT_MAIN_THREAD();
    transform_ = transform;
    view_.setNeedsDisplay();
}

void Layer::addAnimation(BasicAnimation animation, std::string key) {
    KIT_ASSERT_MAIN_THREAD();
    if (!std::isfinite(animation.fromValue) || !std::isfinite(animation.toValue) ||
        !std::isfinite(animation.duration)) {
        debugLine("kit: Layer::addAnimation refused values that are not finite");
        return;
    }
    animations_[std::move(key)] = Running{std::move(animation), mediaTime()};
    view_.setNeedsDisplay();
}

void Layer::removeAnimation(const std::string& key) {
    KIT_ASSERT_MAIN_THREAD();
    animations_.erase(key);
    view_.setNeedsDisplay();
}

void Layer::removeAllAnimations() {
    KIT_ASSERT_MAIN_THREAD();
    animations_.clear();
    view_.setNeedsDisplay();
}

std::vector<std::string> Layer::animationKeys() const {
    KIT_ASSERT_MAIN_THREAD();
    std::vector<std::string> keys;
    const double now = mediaTime();
    for (const auto& [key, running] : animations_) {
        const auto& a = running.animation;
        const double cycle = a.duration * (a.autoreverses ? 2 : 1);
        const double repeats = a.repeatCount > 0 ? a.repeatCount : 1;
        // A 0.5 s animation that autoreverses, with a repeat count of 3, lasts 0.5 x 2 x 3 = 3 s.
        // A count of 0 or less runs once, and FLT_MAX runs without end.
        if (a.repeatCount == FLT_MAX || now - running.start < cycle * repeats) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::optional<double> Layer::animatedValue(std::string_view keyPath) const {
    if (animations_.empty()) {
        return std::nullopt;  // the common case, asked for every layer at every frame
    }
    const double now = mediaTime();
    std::optional<double> value;
    for (const auto& [key, running] : animations_) {
        const auto& a = running.animation;
        if (a.keyPath != keyPath) {
            continue;
        }
        const double elapsed = now - running.start;
        // A cycle of zero would make fmod return NaN.
        if (a.duration <= 0) {
            continue;
        }
        const double cycle = a.duration * (a.autoreverses ? 2 : 1);
        const double repeats = a.repeatCount > 0 ? a.repeatCount : 1;
        if (a.repeatCount != FLT_MAX && elapsed >= cycle * repeats) {
            continue;  // over: the model value shows again
        }
        // For 0.5 s with autoreverse the cycle is 1 s. At 1.75 s the phase is 0.75, which is 0.25
        // into the way back, so the fraction is 1 - 0.25 / 0.5 = 0.5.
        const double phase = std::fmod(elapsed, cycle);
        const double fraction = phase < a.duration ? phase / a.duration : 1 - (phase - a.duration) / a.duration;
        // The loop goes on: where several running animations share a key path, the last in key
        // order decides.
        value = a.fromValue + (a.toValue - a.fromValue) * fraction;
    }
    return value;
}

double Layer::presentationOpacity() const {
    KIT_ASSERT_MAIN_THREAD();
    return animatedValue("opacity").value_or(view_.presentationAlpha());
}

double Layer::presentationRotation() const {
    KIT_ASSERT_MAIN_THREAD();
    return animatedValue("transform.rotation").value_or(transform_.rotationRadians());
}

}  // namespace kit
