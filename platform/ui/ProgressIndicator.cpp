/*
 * Paints a progress bar or a spinner and animates it with a repeating timer. The setters store a
 * value and ask for a redraw, and draw turns the stored state into shapes. The timer steps phase_,
 * which draw reads as the place of an indeterminate bar's block or as the spinner's leading spoke.
 * Stopping keeps phase_, so the next start goes on from the same position.
 */
#include "ProgressIndicator.h"

#include <algorithm>
#include <cmath>

#include "Kit.h"
#include "Path.h"
#include "Timer.h"

namespace kit {
namespace {

constexpr int spokes = 12;
constexpr double spokeInterval = 1.0 / spokes;

}  // namespace

// The callback holds only a weak pointer, so a tick after this would be harmless; invalidating
// here stops the timer at once instead of at its next tick.
ProgressIndicator::~ProgressIndicator() {
    if (timer_) {
        timer_->invalidate();
    }
}

void ProgressIndicator::setStyle(ProgressIndicatorStyle style) {
    KIT_ASSERT_MAIN_THREAD();
    style_ = style;
    setNeedsDisplay();
}

void ProgressIndicator::setMinValue(double value) {
    KIT_ASSERT_MAIN_THREAD();
    if (std::isfinite(value)) {
        min_ = value;
        setNeedsDisplay();
    }
}

void ProgressIndicator::setMaxValue(double value) {
    KIT_ASSERT_MAIN_THREAD();
    if (std::isfinite(value)) {
        max_ = value;
        setNeedsDisplay();
    }
}

// The value is stored as given and clamped only in fraction(), so it may be set before the range
// that holds it.
void ProgressIndicator::setDoubleValue(double value) {
    KIT_ASSERT_MAIN_THREAD();
    if (!std::isfinite(value)) {
        debugLine("kit: ProgressIndicator::setDoubleValue refused a value that is not finite");
        return;
    }
    value_ = value;
    setNeedsDisplay();
}

void ProgressIndicator::setIndeterminate(bool indeterminate) {
    KIT_ASSERT_MAIN_THREAD();
    indeterminate_ = indeterminate;
    setNeedsDisplay();
}

void ProgressIndicator::setDisplayedWhenStopped(bool displayed) {
    KIT_ASSERT_MAIN_THREAD();
    displayedWhenStopped_ = displayed;
    setNeedsDisplay();
}

void ProgressIndicator::startAnimation(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    // A second start would replace timer_ while the first timer still ran, and phase_ would then
    // advance twice as fast.
    if (animating_) {
        return;
    }
    animating_ = true;
    // The indicator owns the timer, so a strong pointer in the callback would form a cycle and
    // keep both alive.
    std::weak_ptr<ProgressIndicator> weak = weakSelf<ProgressIndicator>();
    timer_ = Timer::scheduledTimer(spokeInterval, true, [weak](Timer& timer) {
        auto self = weak.lock();
        if (!self) {
            timer.invalidate();
            return;
        }
        self->phase_ = (self->phase_ + 1) % spokes;
        self->setNeedsDisplay();
    });
    setNeedsDisplay();
}

void ProgressIndicator::stopAnimation(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    animating_ = false;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    setNeedsDisplay();
}

// With the range 0 to 100, a value of 25 gives 0.25 and 150 gives 1. An empty or reversed range
// gives 0, which also avoids dividing by zero.
double ProgressIndicator::fraction() const {
    if (max_ <= min_) {
        return 0;
    }
    return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

void ProgressIndicator::draw(GraphicsContext& context, Rect) {
    if (!animating_ && !displayedWhenStopped_) {
        return;
    }
    const Rect area = bounds();
    if (style_ == ProgressIndicatorStyle::bar) {
        context.setFillColor(Color::darkGray());
        context.fillRect(area);
        context.setFillColor(Color::systemOrange());
        if (indeterminate_) {
            const double width = area.width() / 4;
            // Dividing by spokes - 1 lets the last phase reach the right edge: in a bar 200 wide
            // the block is 50 wide, and phase 11 puts it at x = 150. The next tick returns it to
            // the left.
            const double x = area.minX() + (area.width() - width) * (phase_ / double(spokes - 1));
            context.fillRect({x, area.minY(), width, area.height()});
        } else {
            context.fillRect({area.minX(), area.minY(), area.width() * fraction(), area.height()});
        }
        return;
    }
    const Point center{area.midX(), area.midY()};
    const double outer = std::min(area.width(), area.height()) / 2;
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // Spoke 0 points along 90 degrees and each further one lies 30 degrees lower, so spoke 3
        // is at 0.
        const double degrees = 90 - 360.0 * spoke / spokes;
        const double radians = degrees * M_PI / 180;
        Path path;
        path.setLineWidth(outer / 6);
        path.moveTo({center.x + outer / 2 * std::cos(radians), center.y + outer / 2 * std::sin(radians)});
        path.lineTo({center.x + outer * std::cos(radians), center.y + outer * std::sin(radians)});
        // Adding spokes keeps the remainder from going negative: spoke 0 at phase 3 gives 9, not
        // -3. Ages run from 0 to 11, so alpha runs from 1 down to 1/12.
        const int age = (spoke - phase_ + spokes) % spokes;
        context.setStrokeColor(Color::label().withAlpha(1.0 - age / double(spokes)));
        context.stroke(path);
    }
}

}  // namespace kit
