#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BlastShieldDelegate.h"
#include "ParamValueContainerDelegate.h"
#include "View.h"

namespace kit {
class ProgressIndicator;
class TextField;
class Timer;
}  // namespace kit

// The progress overlay as one view: a progressive part (bar, message, countdown label) and a
// static part (spinner, message), of which requests show one or none. While a progressive show
// holds the registration, the engine's ("systemState", "engineProgress") moves the bar. Overlay
// requests and timers on the main thread; `set` on the engine's thread, which only posts to the
// main queue. The outlets are wired by the nib "BlastShield" (registerScenes).
class BlastShield : public kit::View,
                    public BlastShieldDelegate,
                    public ParamValueContainerDelegate {
public:
    static constexpr double countdownTick = 0.01;
    static constexpr double fadeOutDelay = 1.0;
    static constexpr double fadeOutDuration = 0.21;

    explicit BlastShield(kit::Rect frame);
    explicit BlastShield(kit::FromInterfaceFile);

    std::weak_ptr<kit::View> progressiveBlastShieldContainerView;
    std::weak_ptr<kit::ProgressIndicator> progressIndicator;
    std::weak_ptr<kit::TextField> progressLabel;
    std::weak_ptr<kit::View> staticBlastShieldContainerView;
    std::weak_ptr<kit::ProgressIndicator> staticProgressIndicator;
    std::weak_ptr<kit::TextField> staticProgressLabel;
    std::weak_ptr<kit::TextField> countdownLabel;

    double countdownInterval() const { return countdownInterval_; }
    const std::shared_ptr<kit::Timer>& countdownTimer() const { return countdownTimer_; }
    double lastTimeStamp() const { return lastTimeStamp_; }
    bool isRegistered() const { return isRegistered_; }

    void showBlastShield(const std::string& message, bool progressive) override;
    void showCountdownBlastShield(const std::string& message, double countdownInterval) override;
    void hideBlastShield() override;
    void fadeOutBlastShield(const std::string& message) override;

    // Timer targets: the countdown tick and the end of the fade-out's pause.
    void updateTimeRemaining();
    void fadeOutTimerMethod();

    void updateValuesFromEngine() override {}
    void didUpdateValuesFromEngine() override {}
    // The Float "engineProgress" moves the bar (on the main queue). Answers 0 for every pair.
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

    // The standard drawing; a layer-backed overlay is black behind its parts.
    void draw(kit::GraphicsContext& context, kit::Rect dirtyRect) override;

private:
    void registerForProgress();
    void unregister();
    // Shows the progress part with the bar at 0 and the message; hides the static part.
    void showProgressivePart(const std::string& message);
    // Shows the static part with the message; hides the progress part.
    void showStaticPart(const std::string& message);
    // Every show and hide starts here: an earlier countdown or fade-out stops and the overlay is
    // opaque again.
    void cancelTimers();

    double countdownInterval_ = 0;
    std::shared_ptr<kit::Timer> countdownTimer_;
    // The pause before a fade-out, and the number of the latest show or hide: a fade that began
    // before it leaves the overlay alone when it ends.
    std::shared_ptr<kit::Timer> fadeOutTimer_;
    uint64_t request_ = 0;
    double lastTimeStamp_ = 0;
    bool isRegistered_ = false;
    std::string uuid_;
    std::vector<ParamDef> paramDefs_;
};
