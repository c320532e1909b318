#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AnimationContext.h"
#include "AssetParam.h"
#include "ChildInteractionDelegate.h"
#include "Color.h"
#include "DraggableImageView.h"
#include "Image.h"
#include "IndexDelegate.h"
#include "LauncherContainerFader.h"
#include "LayoutConstraint.h"
#include "MidiAssignViewLauncher.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "SAMBezierView.h"
#include "TextField.h"
#include "View.h"
#include "ViewController.h"

// The value arc of a knob: its start and end angles (degrees, counter-clockwise from the right),
// its line width and its colour.
struct KnobValueIndicatorData {
    double minArcAngle = 222.0;
    double maxArcAngle = 314.0;
    double width = 6.0;
    kit::Color color = kit::Color::black();
};

// The engine parameter a knob is bound to, and the nib of its MIDI-assign launcher (none: no
// launcher).
struct KnobParamData {
    std::optional<std::string> midiAssignLauncherNibName;
    std::string groupID;
    std::shared_ptr<const AssetParam> assetParam;
};

// Everything `configureKnob` takes, in the order it is applied.
struct KnobConfiguration {
    // None: a continuous knob; else one angle (degrees) per position of a stepped knob.
    std::optional<std::vector<double>> stepPositions;
    std::shared_ptr<const kit::Image> knobImage;
    // None: no value arc.
    std::optional<KnobValueIndicatorData> valueIndicatorData;
    kit::Color paramNameColor = kit::Color::label();
    kit::Color paramValueColor = kit::Color::label();
    std::weak_ptr<kit::ViewController> presentingController;
    // None for a stepped knob, which the engine does not drive.
    std::optional<KnobParamData> paramData;
    double minRotationDegrees = 0.0;
    double maxRotationDegrees = 270.0;
    double imageWidth = 70.0;
    double imageHeight = 70.0;
};

// The rotary control of the tone editor: a knob image turned through a fixed sweep by vertical
// drags, a value arc around it, a name label, a value label in percent of the sweep, and an
// optional MIDI-assign launcher. Continuous, it is bound to one Float parameter: every drag step
// sends, and engine values move it while the user is not turning it. Stepped, it snaps between
// fixed angles and reports each new position to its IndexDelegate.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that delivers engine values; they
// read only what was fixed before registration, store the value atomically and post every view
// change to the main queue. Everything else is main-thread work.
class KnobView : public kit::View,
                 public ParamValueContainerDelegate,
                 public ChildInteractionDelegate {
public:
    KnobView();
    explicit KnobView(kit::Rect frame);
    explicit KnobView(kit::FromInterfaceFile);

    // Outlets, filled by the nib.
    std::weak_ptr<kit::View> knobImageViewContainer;
    std::weak_ptr<DraggableImageView> knobImageView;
    std::weak_ptr<kit::TextField> paramName;
    std::weak_ptr<kit::TextField> paramValueLabel;
    std::weak_ptr<kit::LayoutConstraint> imageContainerViewWidthConstraint;
    std::weak_ptr<kit::LayoutConstraint> imageContainerViewHeightConstraint;
    std::weak_ptr<kit::View> midiAssignViewLauncherContainer;

    std::string childID;
    // The horizontal-position constraint an owning grid keeps and moves.
    std::weak_ptr<kit::LayoutConstraint> centerXConstraint;
    // The knob's width constraint, which an owning grid narrows (with the image) when its cells
    // are narrower than the knob.
    std::weak_ptr<kit::LayoutConstraint> widthConstraint;
    std::weak_ptr<IndexDelegate> indexDelegate;
    bool delegateIsCaptured = false;
    bool interactsWithEngine = false;
    bool drawsValueIndicator = true;
    std::optional<std::vector<double>> stepPositions;
    double valueIndicatorWidth = 6.0;
    kit::Color valueIndicatorColor = kit::Color::black();
    double minKnobImageRotationDegrees = 0.0;
    double maxKnobImageRotationDegrees = 270.0;
    float minimumEngineValue = 0.0f;
    float maximumEngineValue = 1.0f;
    // The pointer at the press, global, from the top left of the main screen.
    kit::Point mouseLocation;
    double valueIndicatorMinArcAngle = 222.0;
    double valueIndicatorMaxArcAngle = 314.0;
    std::shared_ptr<SAMBezierView> bezierView;
    std::shared_ptr<MidiAssignViewLauncher> midiAssignViewLauncher;
    double currentDegrees = 0.0;
    double lastDegrees = 0.0;
    // Written on the engine's thread, read on the main thread.
    std::atomic<float> currentValue{0.5f};
    int64_t currentPositionIndex = 0;
    double currentDragIncrementCount = 0.0;
    double currentDragDecrementCount = 0.0;
    double incDecThresholdPoints = 33.0;
    bool isEnabled = true;
    std::atomic<ParamValueEditState> paramValueEditState{ParamValueEditState::underEngineControl};

    std::shared_ptr<ParamValueServer> paramValueServer() const { return paramValueServer_.lock(); }
    bool isRegistered() const { return isRegistered_; }

    // Sets the knob up in one call, once, after its owner has put it into its superview. A sweep
    // that is empty or ends at 0, or a parameter whose engine limits are equal, is refused with a
    // line and binds nothing.
    void configureKnob(const KnobConfiguration& configuration);
    // Takes the knob and its launcher out of the registry (owners call it before they drop it).
    void unregisterFromParamValueServer();

    void processCurrentValue();
    // Reads the engine's value as updateValuesFromEngine does and shows it without turning: for
    // the state a connection brings, which replaces what the screens showed before it rather
    // than changing it.
    void updateValuesFromEngineAtOnce();
    void updateKnobRotation(bool animated);
    void sendValuesToEngine();
    // Animation-group bodies for owners that changed isEnabled: 0.3 s fades.
    void showEnabledAppearance(kit::AnimationContext& context);
    void showDisabledAppearance(kit::AnimationContext& context);
    // The same looks without a fade, for a knob no frame has shown yet.
    void showAppearanceAtOnce(bool enabled);
    void setMidiAssignLauncherVisible(bool visible);
    void refreshMidiAssignLauncherVisibility();

    // The value mapping, in single precision.
    double degreesForValue(float value) const;
    float valueForDegrees(double degrees) const;
    // currentDegrees in percent of the sweep, before truncation.
    float percent() const;

    // kit::View
    void viewWillMoveToSuperview(kit::View* newSuperview) override;
    void draw(kit::GraphicsContext& context, kit::Rect dirtyRect) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override;

    // ChildInteractionDelegate
    void childMouseDown(const std::string& childIdentifier) override;
    void childMouseDragged(double deltaX, double deltaY, const std::string& childIdentifier) override;
    void childMouseUp(const std::string& childIdentifier) override;
    void childDoubleClicked(const std::string& childIdentifier) override;
    void childRightMouseUp(const std::string& childIdentifier) override;

private:
    void readEngineValue(bool animated);
    void dragContinuous(double amount);
    void dragStepped(double amount);
    // Shows the pointer when this knob hid it, once.
    void showPointer();
    void appearance(kit::AnimationContext* context, double imageAlpha, double valueAlpha);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    bool isRegistered_ = false;
    // Whether updateKnobRotation has turned the image to currentDegrees at least once.
    bool rotationShown_ = false;
    const std::string uuid_;
    mutable std::mutex paramDefsLock_;
    std::vector<ParamDef> paramDefs_;
    bool hidPointer_ = false;
    LauncherContainerFader launcherFader_;
};
