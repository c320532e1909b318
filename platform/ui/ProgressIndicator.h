#pragma once

#include <memory>

#include "View.h"

namespace kit {

class Timer;

enum class ProgressIndicatorStyle { bar, spinning };

// A kit-painted progress bar or spinner. An indeterminate bar and a spinner turn on the kit's
// clock between startAnimation and stopAnimation. Main thread.
class ProgressIndicator : public View {
public:
    using View::View;
    ~ProgressIndicator() override;

    ProgressIndicatorStyle style() const { return style_; }
    void setStyle(ProgressIndicatorStyle style);
    double minValue() const { return min_; }
    void setMinValue(double value);
    double maxValue() const { return max_; }
    void setMaxValue(double value);
    double doubleValue() const { return value_; }
    // Kept between the minimum and the maximum; a value that is not finite is refused.
    void setDoubleValue(double value);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool displayed);
    void startAnimation(Object* sender);
    void stopAnimation(Object* sender);
    bool isAnimating() const { return animating_; }
    // Which of the spinner's twelve spokes leads (advances 12 times a second while animating).
    int phase() const { return phase_; }
    // The filled fraction of a determinate bar.
    double fraction() const;

    void draw(GraphicsContext& context, Rect dirtyRect) override;

private:
    ProgressIndicatorStyle style_ = ProgressIndicatorStyle::bar;
    double min_ = 0;
    double max_ = 100;
    double value_ = 0;
    bool indeterminate_ = true;
    bool displayedWhenStopped_ = true;
    bool animating_ = false;
    int phase_ = 0;
    std::shared_ptr<Timer> timer_;
};

}  // namespace kit
