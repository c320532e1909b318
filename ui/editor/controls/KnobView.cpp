/*
 * Shows a value as a rotated knob image with a percent label and an optional arc, and turns mouse
 * drags into new values. Engine values arrive through set or readEngineValue, are stored in
 * currentValue, and reach the view on the main queue, where processCurrentValue converts them to
 * degrees and updateKnobRotation draws them. A continuous drag runs the other way: it moves
 * currentDegrees, derives currentValue and sends it. A stepped drag picks an entry of
 * stepPositions and tells indexDelegate. configureKnob sets the ranges both directions depend on
 * and registers an engine-bound knob, which unregisterFromParamValueServer takes out again.
 */
#include "KnobView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "AnimationContext.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "Cursor.h"
#include "EngineInterfaceParamIDs.h"
#include "Event.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "Nib.h"
#include "Screen.h"
#include "Transform.h"

namespace {

using IDs = EngineInterfaceParamIDs;

constexpr double kRotationAnimationSeconds = 0.1;
constexpr double kFadeSeconds = 0.3;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

void report(const std::string& line) {
    // The flush makes the line appear at once even when stdout is buffered, for example when it
    // goes to a pipe.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void reportMissingOutlet(const char* operation, const char* outlet) {
    report(std::string("!!!KnobView.") + operation + ": missing outlet " + outlet + "!!!");
}

}  // namespace

KnobView::KnobView()
    : bezierView(kit::make<SAMBezierView>()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

KnobView::KnobView(kit::Rect frame)
    : kit::View(frame),
      bezierView(kit::make<SAMBezierView>()),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

// The arc view is built here with the same tag as the knob. It joins the view tree later, in
// viewWillMoveToSuperview, once the container outlet can be looked up.
KnobView::KnobView(kit::FromInterfaceFile tag)
    : kit::View(tag),
      bezierView(kit::make<SAMBezierView>(tag)),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()) {}

// ---- mapping ----

double KnobView::degreesForValue(float value) const {
    // Linear map from the engine range to the sweep. With a sweep of -135 to 135 and a range of 0
    // to 1, the value 0.75 gives -135 + 270 * 0.75 = 67.5 degrees. The two engine limits must
    // differ, or this divides by zero; configureKnob refuses such a parameter.
    const auto minDegrees = static_cast<float>(minKnobImageRotationDegrees);
    const auto maxDegrees = static_cast<float>(maxKnobImageRotationDegrees);
    const float angle = minDegrees + (maxDegrees - minDegrees) * (value - minimumEngineValue) /
                                         (maximumEngineValue - minimumEngineValue);
    // std::clamp needs its lower bound first, so min and max sort the ends and a sweep that runs
    // downwards is still clamped correctly.
    return std::clamp(angle, std::min(minDegrees, maxDegrees), std::max(minDegrees, maxDegrees));
}

float KnobView::valueForDegrees(double degrees) const {
    const auto minDegrees = static_cast<float>(minKnobImageRotationDegrees);
    const auto maxDegrees = static_cast<float>(maxKnobImageRotationDegrees);
    const float value = minimumEngineValue + (static_cast<float>(degrees) - minDegrees) /
                                                 (maxDegrees - minDegrees) *
                                                 (maximumEngineValue - minimumEngineValue);
    return std::clamp(value, std::min(minimumEngineValue, maximumEngineValue),
                      std::max(minimumEngineValue, maximumEngineValue));
}

// Measured against the maximum angle, not against the whole sweep: for -135 to 135 the knob reads
// -100 at the left end, 0 in the middle and 100 at the right end. The maximum angle must therefore
// not be 0.
float KnobView::percent() const {
    return static_cast<float>(currentDegrees) * 100.0f /
           static_cast<float>(maxKnobImageRotationDegrees);
}

// ---- configuration ----

void KnobView::viewWillMoveToSuperview(kit::View* newSuperview) {
    kit::View::viewWillMoveToSuperview(newSuperview);
    setWantsLayer(true);
    // Without masking, content that reaches past the knob's bounds stays visible.
    layer()->setMasksToBounds(false);
    bezierView->setWantsLayer(true);
    bezierView->layer()->setBackgroundColor(kit::Color::clear());
    bezierView->lineColor = valueIndicatorColor;
    if (auto image = knobImageView.lock()) {
        image->setWantsLayer(true);
        // Mouse events on the image come back to the childMouse handlers below through this link.
        // It is weak, so the image does not keep its knob alive.
        image->childInteractionDelegate = weakSelf<KnobView>();
    } else {
        reportMissingOutlet("viewWillMoveToSuperview", "knobImageView");
    }
    if (auto container = knobImageViewContainer.lock()) {
        // This method runs again whenever the knob changes its superview, so the arc view is added
        // just when it is not yet in the container.
        if (bezierView->superview() != container.get())
            AutoLayoutUtils::addSubview(bezierView, container);
    } else {
        reportMissingOutlet("viewWillMoveToSuperview", "knobImageViewContainer");
    }
    if (auto label = paramName.lock()) label->setTextColor(valueIndicatorColor);
    if (auto label = paramValueLabel.lock()) label->setTextColor(valueIndicatorColor);
}

void KnobView::configureKnob(const KnobConfiguration& configuration) {
    // Both checks come before the first assignment, so a refused configuration leaves the knob as
    // it was. Equal angles would divide by zero in valueForDegrees, and a maximum of 0 would do so
    // in percent.
    if (configuration.minRotationDegrees == configuration.maxRotationDegrees ||
        configuration.maxRotationDegrees == 0.0 || !std::isfinite(configuration.minRotationDegrees) ||
        !std::isfinite(configuration.maxRotationDegrees)) {
        report("!!!KnobView.configureKnob: the rotation sweep is empty or ends at 0!!!");
        return;
    }
    const auto& paramData = configuration.paramData;
    if (paramData && (!paramData->assetParam ||
                      paramData->assetParam->minEngineValue == paramData->assetParam->maxEngineValue)) {
        report("!!!KnobView.configureKnob: the parameter has no engine range!!!");
        return;
    }

    // 1. Sweep, image size, colours, steps and the value arc.
    minKnobImageRotationDegrees = configuration.minRotationDegrees;
    maxKnobImageRotationDegrees = configuration.maxRotationDegrees;
    if (auto width = imageContainerViewWidthConstraint.lock())
        width->setConstant(configuration.imageWidth);
    else
        reportMissingOutlet("configureKnob", "imageContainerViewWidthConstraint");
    if (auto height = imageContainerViewHeightConstraint.lock())
        height->setConstant(configuration.imageHeight);
    else
        reportMissingOutlet("configureKnob", "imageContainerViewHeightConstraint");
    auto name = paramName.lock();
    if (name)
        name->setTextColor(configuration.paramNameColor);
    else
        reportMissingOutlet("configureKnob", "paramName");
    if (auto label = paramValueLabel.lock())
        label->setTextColor(configuration.paramValueColor);
    else
        reportMissingOutlet("configureKnob", "paramValueLabel");
    // When set, these positions switch childMouseDragged from continuous turning to stepping.
    stepPositions = configuration.stepPositions;
    if (const auto& indicator = configuration.valueIndicatorData) {
        drawsValueIndicator = true;
        valueIndicatorMinArcAngle = indicator->minArcAngle;
        valueIndicatorMaxArcAngle = indicator->maxArcAngle;
        valueIndicatorWidth = indicator->width;
        valueIndicatorColor = indicator->color;
        bezierView->lineColor = indicator->color;
    } else {
        drawsValueIndicator = false;
    }

    // Without parameter data the knob works through indexDelegate alone: drags send nothing to the
    // engine and draw does not pull a value.
    if (!paramData) {
        // 2. A stepped knob: nothing to bind.
        interactsWithEngine = false;
        isRegistered_ = false;
        if (name) name->setStringValue("");
    } else {
        // 3. to 6. Bind the parameter, add the launcher, register.
        const AssetParam& param = *paramData->assetParam;
        minimumEngineValue = param.minEngineValue;
        maximumEngineValue = param.maxEngineValue;
        if (name) name->setStringValue(param.displayName);
        interactsWithEngine = true;
        {
            std::lock_guard lock(paramDefsLock_);
            // The knob's own pair must stay first: sending, reading and set take it from index 0.
            paramDefs_ = {{paramData->groupID, param.engineID}};
        }
        auto container = midiAssignViewLauncherContainer.lock();
        if (!container) {
            reportMissingOutlet("configureKnob", "midiAssignViewLauncherContainer");
        } else if (!paramData->midiAssignLauncherNibName) {
            container->setHidden(true);
        } else {
            {
                // This second pair makes set receive the assignment mode as well. It is added
                // before registration, so paramDefs already returns both pairs when the registry
                // is handed the knob.
                std::lock_guard lock(paramDefsLock_);
                paramDefs_.push_back({IDs::appSideExclusive(), IDs::midiAssignModeActive()});
            }
            std::shared_ptr<MidiAssignViewLauncher> launcher;
            if (const auto objects =
                    kit::Nib::loadTopLevelObjects(*paramData->midiAssignLauncherNibName, this)) {
                for (const auto& object : *objects) {
                    // Top-level objects need not be views, so the others are skipped. The first
                    // view decides: if it is not a launcher, the loop still stops and the failure
                    // is reported below.
                    if (auto view = std::dynamic_pointer_cast<kit::View>(object)) {
                        launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(view);
                        break;
                    }
                }
            }
            if (!launcher) {
                report("!!!KnobView.configureKnob: the nib " + *paramData->midiAssignLauncherNibName +
                       " holds no MidiAssignViewLauncher!!!");
                container->setHidden(true);
            } else {
                midiAssignViewLauncher = launcher;
                AutoLayoutUtils::addSubview(launcher, container);
                // The launcher starts out transparent and hidden; setMidiAssignLauncherVisible
                // fades it in when the assignment mode is on.
                container->setAlpha(0.0);
                container->setHidden(true);
                launcher->dataAssignModeAssetParam = MidiAssignAssetParamTarget{
                    paramData->groupID, paramData->assetParam, param.displayName + " Knob"};
                launcher->mode = MidiAssignViewMode::assignModeAssetParam;
                launcher->controllerForPresenting = configuration.presentingController;
            }
        }
        // The registry is held weakly. If it is gone, the knob stays unregistered and
        // unregisterFromParamValueServer has nothing to undo for it.
        if (const auto registry = paramValueServer_.lock()) {
            isRegistered_ = true;
            registry->registerContainer(sharedSelf<KnobView>());
        }
    }

    // 7. The image.
    if (auto image = knobImageView.lock()) {
        image->scalesAspectFill = true;
        // A configuration without an image keeps the one the image view already has.
        if (configuration.knobImage) image->setImage(configuration.knobImage);
    } else {
        reportMissingOutlet("configureKnob", "knobImageView");
    }
}

void KnobView::unregisterFromParamValueServer() {
    // The launcher has a registration of its own, so it is released before the early return that
    // applies to an unregistered knob. A repeated call does nothing further for the knob itself.
    if (midiAssignViewLauncher) midiAssignViewLauncher->unregisterFromParamValueServer();
    if (!isRegistered_) return;
    isRegistered_ = false;
    if (const auto registry = paramValueServer_.lock()) registry->unregisterContainer(*this);
}

// Hands out a copy made under the lock, so callers can call into the engine afterwards without
// holding it.
std::vector<ParamValueContainerDelegate::ParamDef> KnobView::paramDefs() const {
    std::lock_guard lock(paramDefsLock_);
    return paramDefs_;
}

// ---- drawing ----

void KnobView::draw(kit::GraphicsContext& context, kit::Rect dirtyRect) {
    kit::View::draw(context, dirtyRect);
    // A draw brings the rotation up to the value. A rotation already showing the value is left
    // alone: its animation and transform mark the view for display again, so turning it anew on
    // every draw redrew the window without end (the idle editor painting at 60 Hz).
    if (interactsWithEngine && (!rotationShown_ || degreesForValue(currentValue.load()) != currentDegrees))
        processCurrentValue();
}

// Reads currentValue when it runs, not when it was posted, so a block that waited in the queue
// shows the newest value. The old angle is kept as the start of the animation.
void KnobView::processCurrentValue() {
    lastDegrees = currentDegrees;
    currentDegrees = degreesForValue(currentValue.load());
    updateKnobRotation(true);
}

void KnobView::updateKnobRotation(bool animated) {
    // Outside a view tree nothing is turned and rotationShown_ stays as it was. An engine-bound
    // knob that has not shown a rotation yet catches up at its next draw.
    if (superview() == nullptr) return;
    auto image = knobImageView.lock();
    if (!image) {
        reportMissingOutlet("updateKnobRotation", "knobImageView");
        return;
    }
    image->setWantsLayer(true);
    kit::Layer& imageLayer = *image->layer();
    // The layer turns about its anchor point, so this has to be the middle or the image would
    // swing around a corner or edge.
    imageLayer.setAnchorPoint({0.5, 0.5});
    // The first rotation a knob shows has nothing to turn from: the image shows the value at once
    // (a new knob turning up from 0 showed a preset it never had).
    if (animated && rotationShown_) {
        kit::BasicAnimation rotation;
        rotation.keyPath = "transform.rotation";
        // Knob degrees grow clockwise while the layer's angle grows the other way, hence the minus
        // signs here and in the transform.
        rotation.fromValue = -lastDegrees * kRadiansPerDegree;
        rotation.toValue = -currentDegrees * kRadiansPerDegree;
        rotation.duration = kRotationAnimationSeconds;
        imageLayer.addAnimation(rotation, "rotation");
    }
    // The animation covers just the movement; the transform is what holds the image at the new
    // angle once it ends.
    imageLayer.setAffineTransform(kit::Transform::rotation(-currentDegrees * kRadiansPerDegree));
    rotationShown_ = true;

    const float shown = percent();
    if (auto label = paramValueLabel.lock())
        label->setStringValue(std::to_string(static_cast<long long>(shown)));
    else
        reportMissingOutlet("updateKnobRotation", "paramValueLabel");

    if (!drawsValueIndicator) return;
    auto container = knobImageViewContainer.lock();
    if (!container) {
        reportMissingOutlet("updateKnobRotation", "knobImageViewContainer");
        return;
    }
    // Read after the transform. Turning about the centre may enlarge the frame but leaves its
    // midpoint in place, so the arc stays centred on the knob.
    const kit::Rect imageFrame = imageLayer.frame();
    const double start = valueIndicatorMinArcAngle;
    // The arc runs clockwise from the minimum angle by the shown share of the full span. With 225
    // and 315 the span is 225 + 360 - 315 = 270, so 50 percent ends at 90 (the top) and 100
    // percent at -45, the same direction as 315. The radius below leaves room for the line inside
    // the container.
    const double end = start - static_cast<double>(shown) / 100.0 *
                                   (start + 360.0 - valueIndicatorMaxArcAngle);
    kit::Path path;
    path.setLineWidth(valueIndicatorWidth);
    path.appendArcWithCenter({imageFrame.midX(), imageFrame.midY()},
                             container->frame().size.width / 2 - valueIndicatorWidth, start, end,
                             true);
    bezierView->bezierPath = std::move(path);
    bezierView->setNeedsDisplay();
}

// ---- engine ----

void KnobView::sendValuesToEngine() {
    const auto defs = paramDefs();
    if (defs.empty()) return;
    const auto registry = paramValueServer_.lock();
    const auto setter = registry ? registry->paramValueSetDelegate() : nullptr;
    // A missing registry or setter counts as status -1 and is reported like a refusal by the
    // engine, where 0 means success.
    const int64_t status =
        setter ? setter->setFloatValue(currentValue.load(), defs[0].groupID, defs[0].paramID, false)
               : -1;
    if (!setter || status != 0)
        report("!!!ParamValueContainerDelegate failed to set paramValue on engine for groupID " +
               defs[0].groupID + " and paramID " + defs[0].paramID + "!!!");
}

void KnobView::updateValuesFromEngine() { readEngineValue(true); }

void KnobView::updateValuesFromEngineAtOnce() { readEngineValue(false); }

void KnobView::readEngineValue(bool animated) {
    // Posted before the checks below, so the launcher follows the assignment mode even when the
    // knob has no parameter or the engine gives no value.
    kit::mainQueue().async([weak = weakSelf<KnobView>()] {
        if (auto self = weak.lock()) self->refreshMidiAssignLauncherVisibility();
    });
    const auto defs = paramDefs();
    if (defs.empty()) return;
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    if (!getter) return;
    // The engine is asked on the calling thread; just the view work moves to the main queue. A
    // missing or non-finite answer leaves the shown value alone.
    const auto value = getter->getFloatValueForGroupID(defs[0].groupID, defs[0].paramID);
    if (!value || !std::isfinite(*value)) return;
    currentValue = *value;
    kit::mainQueue().async([weak = weakSelf<KnobView>(), animated] {
        auto self = weak.lock();
        if (!self) return;
        if (animated) {
            self->processCurrentValue();
            return;
        }
        self->currentDegrees = self->degreesForValue(self->currentValue.load());
        // With equal start and end angles, and a running turn removed, the image jumps straight to
        // the value instead of finishing an older movement.
        self->lastDegrees = self->currentDegrees;
        if (const auto image = self->knobImageView.lock(); image && image->layer())
            image->layer()->removeAnimation("rotation");
        self->updateKnobRotation(false);
    });
}

int64_t KnobView::set(const std::string& paramID, const std::string& groupID,
                      const ParamValue& value, bool) {
    // Handled before the edit state is looked at, so a change of the assignment mode gets through
    // even while the user holds the knob.
    if (groupID == IDs::appSideExclusive() && paramID == IDs::midiAssignModeActive()) {
        const auto* flag = std::get_if<BoolParamValue>(&value);
        if (flag == nullptr) {
            report("!!!KnobView.set: value type is not expected type Bool!!!");
            return ParamValueStatus::wrongType;
        }
        kit::mainQueue().async([weak = weakSelf<KnobView>(), visible = flag->value] {
            if (auto self = weak.lock()) self->setMidiAssignLauncherVisible(visible);
        });
        return ParamValueStatus::handled;
    }
    // During a drag the user's value wins: engine values are dropped here until childMouseUp hands
    // control back.
    if (paramValueEditState.load() == ParamValueEditState::underUIControl)
        return ParamValueStatus::ignoredUnderUIControl;
    const auto defs = paramDefs();
    if (defs.empty() || defs[0].groupID != groupID || defs[0].paramID != paramID) {
        report("!!!KnobView.set: Logic Error: invalid group and/or paramID received!!!");
        return ParamValueStatus::notOwnPair;
    }
    // The engine hands a parameter back in the type its model gives it: an integer parameter (a
    // delay time in milliseconds) comes as an Integer, and the knob shows it all the same.
    std::optional<float> number;
    if (const auto* real = std::get_if<FloatParamValue>(&value)) {
        number = real->value;
    } else if (const auto* whole = std::get_if<IntegerParamValue>(&value)) {
        number = static_cast<float>(whole->value);
    }
    if (!number) {
        report("!!!KnobView.set: value type is not expected type Float!!!");
        return ParamValueStatus::handled;
    }
    // A NaN would pass through the clamp in degreesForValue, and since it compares unequal to
    // everything, draw would process the value again on every pass.
    if (!std::isfinite(*number)) {
        report("!!!KnobView.set: value is not a finite number!!!");
        return ParamValueStatus::outOfRange;
    }
    // Stored at once on the delivering thread; the posted block picks it up on the main queue.
    currentValue = *number;
    kit::mainQueue().async([weak = weakSelf<KnobView>()] {
        if (auto self = weak.lock()) self->processCurrentValue();
    });
    return ParamValueStatus::handled;
}

// ---- appearance and the launcher ----

void KnobView::appearance(kit::AnimationContext* context, double imageAlpha, double valueAlpha) {
    // With a context the looks fade; without one they change at once.
    if (context != nullptr) context->setDuration(kFadeSeconds);
    const auto show = [&](kit::View& view, double alpha) {
        if (context != nullptr)
            view.animator().setAlpha(alpha);
        else
            view.setAlpha(alpha);
    };
    if (auto image = knobImageView.lock()) show(*image, imageAlpha);
    show(*bezierView, imageAlpha);
    if (auto name = paramName.lock()) show(*name, imageAlpha);
    if (auto label = paramValueLabel.lock()) show(*label, valueAlpha);
}

void KnobView::showEnabledAppearance(kit::AnimationContext& context) { appearance(&context, 1.0, 1.0); }

// The value label is dimmed further than the image, the arc and the name.
void KnobView::showDisabledAppearance(kit::AnimationContext& context) { appearance(&context, 0.4, 0.2); }

void KnobView::showAppearanceAtOnce(bool enabled) {
    if (enabled)
        appearance(nullptr, 1.0, 1.0);
    else
        appearance(nullptr, 0.4, 0.2);
}

void KnobView::setMidiAssignLauncherVisible(bool visible) {
    auto container = midiAssignViewLauncherContainer.lock();
    if (!container) {
        reportMissingOutlet("setMidiAssignLauncherVisible", "midiAssignViewLauncherContainer");
        return;
    }
    // Without a loaded launcher there is nothing to show, but hiding the container still goes
    // through.
    if (visible && !midiAssignViewLauncher) return;
    launcherFader_.fade(container, visible, kFadeSeconds);
}

// Asks for the mode as it is now, while set reacts to its changes; a knob that appears during
// assignment mode needs this to show its launcher.
void KnobView::refreshMidiAssignLauncherVisibility() {
    setMidiAssignLauncherVisible(MidiControlManager::shared().isInMidiAssignmentMode);
}

// ---- gestures ----

void KnobView::childMouseDown(const std::string&) {
    if (!isEnabled) return;
    // The delegate may refuse the edit. The answer is kept, because childMouseDragged ignores
    // movement without it and childMouseUp ends just an edit that was granted.
    if (auto delegate = indexDelegate.lock()) delegateIsCaptured = delegate->beginUserEdit(childID);
    // The flag pairs one hide with one unhide, since several handlers call showPointer and a
    // second press must not hide the pointer twice.
    if (!hidPointer_) {
        kit::Cursor::hide();
        hidPointer_ = true;
    }
    if (interactsWithEngine) paramValueEditState = ParamValueEditState::underUIControl;
    currentDragIncrementCount = 0;
    currentDragDecrementCount = 0;
    const kit::Point pointer = kit::Event::mouseLocation();
    // The y coordinate is turned over to count from the top of the screen, as the warp in
    // childMouseUp takes it: on a screen 900 points high, 200 becomes 700. The pointer later
    // returns to where the press began.
    mouseLocation = {pointer.x, kit::Screen::main().frame().size.height - pointer.y};
}

void KnobView::childMouseDragged(double, double deltaY, const std::string&) {
    if (!isEnabled) return;
    // A knob with no delegate may be dragged freely; one with a delegate needs the edit it was
    // granted at the press.
    if (indexDelegate.lock() && !delegateIsCaptured) return;
    // Pointer travel up turns the knob clockwise, one degree per point.
    const double amount = -deltaY;
    if (stepPositions)
        dragStepped(amount);
    else
        dragContinuous(amount);
}

// The angle leads and the value follows from it. At 130 degrees with a maximum of 135, ten points
// upwards give 140, which is cut to 135 and sent as the maximum value. The turn is not animated,
// so the image keeps up with the pointer.
void KnobView::dragContinuous(double amount) {
    lastDegrees = currentDegrees;
    currentDegrees += amount;
    if (currentDegrees > maxKnobImageRotationDegrees)
        currentDegrees = maxKnobImageRotationDegrees;
    else if (currentDegrees < minKnobImageRotationDegrees)
        currentDegrees = minKnobImageRotationDegrees;
    updateKnobRotation(false);
    if (interactsWithEngine) {
        currentValue = valueForDegrees(currentDegrees);
        sendValuesToEngine();
    }
}

void KnobView::dragStepped(double amount) {
    // The signed count matters for an empty list: positions - 1 is then -1 and no step up is
    // possible, where an unsigned size would wrap around.
    const auto positions = static_cast<int64_t>(stepPositions->size());
    // Travel adds up in one direction and a reversal starts from zero. With a threshold of 10,
    // three moves of 4 points reach 12 and cause one step; the 2 points left over are dropped. An
    // event causes at most one step, however far it moved.
    if (amount < 0) {
        currentDragIncrementCount = 0;
        currentDragDecrementCount += amount;
        if (!(incDecThresholdPoints <= -currentDragDecrementCount && currentPositionIndex >= 1))
            return;
        currentPositionIndex -= 1;
    } else {
        currentDragIncrementCount += amount;
        currentDragDecrementCount = 0;
        if (!(incDecThresholdPoints <= currentDragIncrementCount &&
              currentPositionIndex < positions - 1))
            return;
        currentPositionIndex += 1;
    }
    currentDragIncrementCount = 0;
    currentDragDecrementCount = 0;
    lastDegrees = currentDegrees;
    currentDegrees = (*stepPositions)[static_cast<size_t>(currentPositionIndex)];
    updateKnobRotation(true);
    if (auto delegate = indexDelegate.lock()) delegate->indexChanged(currentPositionIndex, childID);
}

void KnobView::childMouseUp(const std::string&) {
    if (delegateIsCaptured) {
        // The bracket the press opened ends here, once.
        delegateIsCaptured = false;
        if (auto delegate = indexDelegate.lock()) delegate->endUserEdit();
    }
    // A knob disabled while held still ends the gesture: the pointer comes back and engine
    // values reach it again. The send, the counters and the warp belong to an enabled knob.
    showPointer();
    if (interactsWithEngine) paramValueEditState = ParamValueEditState::underEngineControl;
    if (!isEnabled) return;
    // Sends the final value once more at the end of the gesture, after set has started accepting
    // engine values again.
    if (interactsWithEngine) sendValuesToEngine();
    if (stepPositions) {
        currentDragIncrementCount = 0;
        currentDragDecrementCount = 0;
    }
    kit::Cursor::warp(mouseLocation);
}

void KnobView::childDoubleClicked(const std::string&) { showPointer(); }

void KnobView::childRightMouseUp(const std::string&) { showPointer(); }

void KnobView::showPointer() {
    if (!hidPointer_) return;
    hidPointer_ = false;
    kit::Cursor::unhide();
}
