/*
 * Turns clicks beside the thumb and drags of it into index steps through positionData. Both routes
 * end in moveTo, which shows the position first and then tells the delegate, whereas the two
 * public setters stop after showing it. A thumb gesture needs its calls in order: the press asks
 * the delegate for a capture and notes the starting index, drags count while that capture holds,
 * and the release compares the index with the noted one.
 */
#include "SwitchView.h"

#include <cstdio>
#include <string>

#include "AnimationContext.h"
#include "Cursor.h"
#include "Window.h"

namespace {

constexpr double kThumbAnimationSeconds = 0.1;

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

void SwitchView::setPositionIndex(int64_t index) { showPosition(index, true); }

void SwitchView::showPositionIndexAtOnce(int64_t index) { showPosition(index, false); }

void SwitchView::showPosition(int64_t index, bool animated) {
    if (index < 0 || index >= static_cast<int64_t>(positionData.size())) {
        report("!!!SwitchView.setPositionIndex: index " + std::to_string(index) +
               " is outside the positions!!!");
        return;
    }
    // Stored before the outlets are looked up, so the index changes even when a missing constraint
    // keeps the thumb where it is.
    currentPositionIndex = index;
    if (usesOffOnLabels) {
        auto off = offLabel.lock();
        auto on = onLabel.lock();
        if (!off || !on) {
            report("!!!SwitchView.setPositionIndex: missing outlet offLabel or onLabel!!!");
        } else {
            off->setHidden(index != 0);
            on->setHidden(index == 0);
        }
    }
    auto constraint = isHorizontal ? thumbLeadingConstraint.lock() : thumbTopConstraint.lock();
    if (!constraint) {
        report(std::string("!!!SwitchView.setPositionIndex: missing outlet ") +
               (isHorizontal ? "thumbLeadingConstraint" : "thumbTopConstraint") + "!!!");
        return;
    }
    const double position = positionData[static_cast<size_t>(index)].thumbPosition;
    if (!animated) {
        constraint->setConstant(position);
        return;
    }
    kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) {
        context.setDuration(kThumbAnimationSeconds);
        constraint->animator().setConstant(position);
    });
}

void SwitchView::viewWillMoveToSuperview(kit::View* newSuperview) {
    kit::View::viewWillMoveToSuperview(newSuperview);
    if (auto held = thumb.lock())
        held->childInteractionDelegate = weakSelf<SwitchView>();
    else
        report("!!!SwitchView.viewWillMoveToSuperview: missing outlet thumb!!!");
    // A switch that is already in a window replays its current index here, which brings labels and
    // thumb in line without telling the delegate.
    if (window() != nullptr) setPositionIndex(currentPositionIndex);
}

void SwitchView::moveTo(int64_t index) {
    setPositionIndex(index);
    if (auto delegate = indexDelegate.lock()) delegate->indexChanged(currentPositionIndex, childID);
}

void SwitchView::mouseUp(const kit::Event& event) {
    const kit::Point local = convertPoint(event.locationInWindow(), nullptr);
    // Subtracting from the height gives a distance from the top, the measure thumbTopConstraint
    // uses. With positions 1 and 30, a click at 20 steps from index 0 to 1, or from 1 back to 0.
    const double p = isHorizontal ? local.x : frame().size.height - local.y;
    const double t = positionData[static_cast<size_t>(currentPositionIndex)].thumbPosition;
    const auto last = static_cast<int64_t>(positionData.size()) - 1;
    if (p > t && currentPositionIndex < last)
        moveTo(currentPositionIndex + 1);
    else if (p < t && currentPositionIndex >= 1)
        moveTo(currentPositionIndex - 1);
}

void SwitchView::childMouseDown(const std::string&) {
    if (!isEnabled) return;
    const SwitchPosition& first = positionData.front();
    const SwitchPosition& last = positionData.back();
    // Positions running from 30 to 1 count as reversed, and drags then have their sign flipped.
    // When both ends share a thumb position, the values decide. positionData must not be empty
    // here.
    isReversed = first.thumbPosition == last.thumbPosition ? last.value < first.value
                                                           : last.thumbPosition < first.thumbPosition;
    if (auto delegate = indexDelegate.lock()) {
        delegateIsCaptured = delegate->beginUserEdit(childID);
        positionIndexAtInteractionStart = currentPositionIndex;
    }
    if (!hidPointer_) {
        kit::Cursor::hide();
        hidPointer_ = true;
    }
}

void SwitchView::childMouseDragged(double deltaX, double deltaY, const std::string&) {
    if (!delegateIsCaptured || !isEnabled) return;
    double d = isHorizontal ? deltaX : deltaY;
    if (isReversed) d = -d;
    const auto last = static_cast<int64_t>(positionData.size()) - 1;
    // At the 25-point threshold, deltas of -10, -10 and -6 reach -26 and step one index down; the
    // reset drops the surplus point. Moving the other way clears the opposite counter, so jitter
    // does not add up to a step.
    if (d < 0) {
        currentDragIncrementCount = 0;
        currentDragDecrementCount += d;
        if (-currentDragDecrementCount >= incDecThresholdPoints && currentPositionIndex >= 1) {
            currentDragIncrementCount = currentDragDecrementCount = 0;
            moveTo(currentPositionIndex - 1);
        }
    } else {
        currentDragIncrementCount += d;
        currentDragDecrementCount = 0;
        if (currentDragIncrementCount >= incDecThresholdPoints && currentPositionIndex < last) {
            currentDragIncrementCount = currentDragDecrementCount = 0;
            moveTo(currentPositionIndex + 1);
        }
    }
}

void SwitchView::childMouseUp(const std::string&) {
    // A switch disabled while held still ends the gesture: the pointer comes back and a captured
    // bracket is closed, so an owner that brackets its edits follows the engine again. The
    // counters and the toggle belong to an enabled switch.
    if (isEnabled) currentDragIncrementCount = currentDragDecrementCount = 0;
    if (hidPointer_) {
        hidPointer_ = false;
        kit::Cursor::unhide();
    }
    if (!delegateIsCaptured) return;
    delegateIsCaptured = false;
    // Judged by index, not distance: a 10-point drag of a two-position thumb stays below the
    // threshold and toggles on release. The move precedes endUserEdit, so it is reported inside
    // the bracket.
    if (isEnabled && currentPositionIndex == positionIndexAtInteractionStart &&
        positionData.size() == 2)
        moveTo(currentPositionIndex == 0 ? 1 : 0);
    if (auto delegate = indexDelegate.lock()) delegate->endUserEdit();
}
