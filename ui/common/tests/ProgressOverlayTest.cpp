/*
 * Covers the overlay that blocks the window during long work, the countdown text it shows, and the
 * label that reports the device connection. Engine values enter through the fake bridge, often
 * from its worker thread, and reach the views once the main queue is pumped. Countdown ticks and
 * fades follow the harness clock, so tests step to the moments just before and after a change. The
 * overlay's shows, hides and fade-outs share one registration, one timer and one set of views,
 * which is why many tests chain requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppSupportScenes.h"
#include "BlastShield.h"
#include "CountdownText.h"
#include "DeviceStateNotifier.h"
#include "ForcedAquaButton.h"
#include "Nib.h"
#include "ProgressIndicator.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "TextField.h"
#include "Timer.h"
#include "UiRegistry.h"
#include "Window.h"

namespace {

// Intervals and elapsed times that are no real length; the countdown must answer them with no
// tick.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(CountdownTextTest, TextAndBarOfOneTick) {
    struct Row {
        double interval, elapsed;
        // Left empty when the countdown has to stop instead of writing a tick.
        std::optional<std::string> text;
        double bar = 0;
    };
    // The remaining time is rounded up, then split. 3665.5 becomes 3666, which is 1 hour, 1 minute
    // and 6 seconds; 59.9 becomes 60 and so still shows a minute. Once a larger unit appears the
    // smaller ones stay, even at 0. The bar is the elapsed share in percent: 0.6 of 1.5 gives 40.
    // Elapsed equal to the interval is still a tick, with 0 seconds and a full bar.
    const std::vector<Row> rows = {
        // Whole seconds, counted up: never 0 while time is left, one word per number.
        {90, 0.01, "1 Minute, 30 Seconds Remaining...", 0.01 / 90 * 100},
        {90, 1, "1 Minute, 29 Seconds Remaining...", 1.0 / 90 * 100},
        {7250, 0.01, "2 Hours, 0 Minutes, 50 Seconds Remaining...", 0.01 / 7250 * 100},
        {3665.5, 0, "1 Hour, 1 Minute, 6 Seconds Remaining...", 0},
        {7199, 0, "1 Hour, 59 Minutes, 59 Seconds Remaining...", 0},
        {3600, 0, "1 Hour, 0 Minutes, 0 Seconds Remaining...", 0},
        {150, 0, "2 Minutes, 30 Seconds Remaining...", 0},
        {121, 0, "2 Minutes, 1 Second Remaining...", 0},
        {60, 0.1, "1 Minute, 0 Seconds Remaining...", 0.1 / 60 * 100},
        {59.9, 0, "1 Minute, 0 Seconds Remaining...", 0},
        {59.9, 0.9, "59 Seconds Remaining...", 0.9 / 59.9 * 100},
        {2.1843511709994345, 0.01, "3 Seconds Remaining...", 0.01 / 2.1843511709994345 * 100},
        {2.1843511709994345, 1.301, "1 Second Remaining...", 1.301 / 2.1843511709994345 * 100},
        {1.5, 0, "2 Seconds Remaining...", 0},
        {1.5, 0.5, "1 Second Remaining...", 0.5 / 1.5 * 100},
        {1.5, 0.6, "1 Second Remaining...", 40},
        {1, 0, "1 Second Remaining...", 0},
        {0.2, 0, "1 Second Remaining...", 0},
        {1.5, 1.5, "0 Seconds Remaining...", 100},
        // Past the interval, or an interval that is no length: stop, nothing written.
        {1.5, 1.51, std::nullopt},
        {0, 0, std::nullopt},
        {-3, 0.01, std::nullopt},
        {infinity, 0.01, std::nullopt},
        {nan, 0.01, std::nullopt},
        {90, nan, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.interval) + " at " + std::to_string(row.elapsed));
        const auto tick = CountdownText::at(row.interval, row.elapsed);
        // Must stop the test on a mismatch, since both optionals are read below.
        ASSERT_EQ(tick.has_value(), row.text.has_value());
        if (!tick) continue;
        EXPECT_EQ(tick->text, *row.text);
        EXPECT_NEAR(tick->barValue, row.bar, 1e-9);
    }
    // An absurd interval still gives a text, never an overflow.
    EXPECT_TRUE(CountdownText::at(1e300, 0).has_value());
}

class ProgressOverlayTest : public ScreenHarness {
protected:
    // Loads the overlay through its nib and puts it in a shown window. If the load yields no
    // overlay, shield stays null and nothing throws, so tests that use it assert it first.
    ProgressOverlayTest() {
        appsupport::registerScenes(kit::UiRegistry::shared());
        window = kit::make<kit::Window>(kit::Rect{100, 100, 640, 400});
        const auto objects = kit::Nib::loadTopLevelObjects("BlastShield", nullptr);
        shield = objects && !objects->empty() ? std::dynamic_pointer_cast<BlastShield>(objects->front()) : nullptr;
        if (shield) window->contentView()->addSubview(shield);
        window->makeKeyAndOrderFront();
    }

    // These helpers lock the overlay's outlets and use them unchecked, so they need a loaded
    // shield. The returned references keep nothing alive; the view tree does.
    kit::ProgressIndicator& bar() { return *shield->progressIndicator.lock(); }
    kit::ProgressIndicator& spinner() { return *shield->staticProgressIndicator.lock(); }
    kit::TextField& countdownLabel() { return *shield->countdownLabel.lock(); }
    // Reads the container's own hidden flag, which says nothing about a hidden overlay around it.
    bool progressiveShown() { return !shield->progressiveBlastShieldContainerView.lock()->isHidden(); }
    bool staticShown() { return !shield->staticBlastShieldContainerView.lock()->isHidden(); }

    std::shared_ptr<kit::Window> window;
    std::shared_ptr<BlastShield> shield;
};

TEST_F(ProgressOverlayTest, EachRequestShowsItsPartsAndKeepsItsRegistration) {
    ASSERT_TRUE(shield);
    EXPECT_TRUE(shield->isHidden());
    EXPECT_FALSE(shield->isRegistered());
    EXPECT_EQ(shield->paramDefs(), (std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "engineProgress"}}));
    EXPECT_EQ(shield->getUniqueID(), shield->uuid());
    EXPECT_EQ(shield->lastTimeStamp(), 0.0);

    struct Row {
        std::string name;
        // The first request sets the state that the second one, the one under test, starts from.
        std::function<void(BlastShield&)> before, request;
        bool shown, progressive, statics, spinnerShown, spinning, countdownShown, registered;
        std::string message;
    };
    const auto progressive = [](BlastShield& s) { s.showBlastShield("Updating Firmware...", true); };
    const auto still = [](BlastShield& s) { s.showBlastShield("Loading Preset 3", false); };
    const auto countdown = [](BlastShield& s) { s.showCountdownBlastShield("Syncing Device Presets...", 1.5); };
    const auto hide = [](BlastShield& s) { s.hideBlastShield(); };
    const auto fade = [](BlastShield& s) { s.fadeOutBlastShield("Preset Save Succeeded"); };
    // Only a progressive show registers for engine progress. A static show, a countdown and a hide
    // all drop the registration, while a fade-out leaves it as it was. A fade-out also hides the
    // spinner without stopping it, so after a static show the spinner is hidden yet still
    // animating.
    const std::vector<Row> rows = {
        {"progressive", hide, progressive, true, true, false, false, false, false, true, "Updating Firmware..."},
        {"static after progressive", progressive, still, true, false, true, true, true, false, false, "Loading Preset 3"},
        {"countdown after progressive", progressive, countdown, true, true, false, false, false, true, false,
         "Syncing Device Presets..."},
        {"hide after progressive", progressive, hide, false, false, false, false, false, false, false, ""},
        {"hide after static", still, hide, false, false, false, false, false, false, false, ""},
        {"fade-out keeps a progressive registration", progressive, fade, true, false, true, false, false, false, true,
         "Preset Save Succeeded"},
        {"fade-out after static", still, fade, true, false, true, false, true, false, false, "Preset Save Succeeded"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share one overlay. The hide ends what the previous row left running, and the
        // spinner is unhidden because a fade-out hides it.
        shield->hideBlastShield();
        spinner().setHidden(false);
        row.before(*shield);
        row.request(*shield);
        pump();
        EXPECT_EQ(!shield->isHidden(), row.shown);
        EXPECT_EQ(progressiveShown(), row.progressive);
        EXPECT_EQ(staticShown(), row.statics);
        // Counts hidden ancestors too, since a hide of the overlay or its static part covers the
        // spinner without touching its own flag.
        EXPECT_EQ(!spinner().isHiddenOrHasHiddenAncestor(), row.spinnerShown);
        EXPECT_EQ(spinner().isAnimating(), row.spinning);
        EXPECT_EQ(!countdownLabel().isHidden(), row.countdownShown);
        EXPECT_EQ(shield->isRegistered(), row.registered);
        // Rows that end in a hide have no message to compare.
        if (!row.message.empty()) {
            const auto& label = row.progressive ? *shield->progressLabel.lock() : *shield->staticProgressLabel.lock();
            EXPECT_EQ(label.stringValue(), row.message);
        }
        if (row.progressive) {
            // Each progressive or countdown show starts from an empty bar, whatever an earlier one
            // left.
            EXPECT_EQ(bar().doubleValue(), 0.0);
        }
    }
}

TEST_F(ProgressOverlayTest, EngineProgressMovesTheBarOnlyWhileAProgressiveShowIsRegistered) {
    ASSERT_TRUE(shield);
    shield->showBlastShield("Updating Firmware...", true);
    // get waits until the worker has delivered the value; the bar itself moves only when the pump
    // runs the main queue.
    EXPECT_EQ(bridge().pushFromWorker("systemState", "engineProgress", FloatParamValue{42.5f}).get(), 0);
    pump();
    EXPECT_EQ(bar().doubleValue(), 42.5);

    // A Bool is the wrong type: one line, the bar stays, still 0.
    captureStandardOutput();
    EXPECT_EQ(bridge().pushFromWorker("systemState", "engineProgress", BoolParamValue{true}).get(), 0);
    pump();
    EXPECT_EQ(capturedStandardOutput(), "!!!BlastShield.set: value type is not expected type Float!!!\n");
    EXPECT_EQ(bar().doubleValue(), 42.5);
    // The parameter ID comes first and the group second. An unknown parameter is answered with 0
    // and ignored, as the bar check after the next pump confirms.
    EXPECT_EQ(shield->set("other", "systemState", FloatParamValue{7}, true), 0);

    shield->hideBlastShield();
    // After the hide the overlay is no longer registered, so 80 must not reach the bar, which
    // keeps its last value.
    bridge().pushFromWorker("systemState", "engineProgress", FloatParamValue{80}).get();
    pump();
    EXPECT_EQ(bar().doubleValue(), 42.5);

    // A countdown does not hold the registration either; a second progressive show takes it again.
    shield->showCountdownBlastShield("Syncing Device Presets...", 1.5);
    bridge().pushFromWorker("systemState", "engineProgress", FloatParamValue{80}).get();
    pump();
    // The countdown show reset the bar from 42.5, and the clock has not moved, so no tick has
    // written to it. A value of 80 here would mean the engine still reached the overlay.
    EXPECT_EQ(bar().doubleValue(), 0.0);
    shield->showBlastShield("Updating Firmware...", true);
    // Showing twice in a row must leave the overlay registered, so the next push still arrives.
    shield->showBlastShield("Updating Firmware...", true);
    bridge().pushFromWorker("systemState", "engineProgress", FloatParamValue{12}).get();
    pump();
    EXPECT_EQ(bar().doubleValue(), 12.0);
    shield->hideBlastShield();
}

TEST_F(ProgressOverlayTest, CountdownTicksUntilItsIntervalAndASecondOneTakesOver) {
    ASSERT_TRUE(shield);
    shield->showCountdownBlastShield("Syncing Device Presets...", 90);
    // Held here so its validity can still be checked after another countdown replaces it.
    const auto first = shield->countdownTimer();
    ASSERT_TRUE(first && first->isValid());
    EXPECT_EQ(first->timeInterval(), 0.01);
    // One tick leaves 89.99 seconds, which rounds up to 90.
    advance(0.01);
    EXPECT_EQ(countdownLabel().stringValue(), "1 Minute, 30 Seconds Remaining...");

    shield->showCountdownBlastShield("Syncing Device Presets...", 1.5);
    // The old timer has to end here, or two countdowns would write to the same label and bar in
    // turn.
    EXPECT_FALSE(first->isValid());
    const auto second = shield->countdownTimer();
    ASSERT_NE(second, first);
    advance(0.01);
    EXPECT_EQ(countdownLabel().stringValue(), "2 Seconds Remaining...");
    // Together with the tick before this makes 0.6 of 1.5 seconds: 0.9 left shows as 1 second, and
    // the bar stands at 40.
    advance(0.59);
    EXPECT_EQ(countdownLabel().stringValue(), "1 Second Remaining...");
    EXPECT_NEAR(bar().doubleValue(), 40, 1e-6);

    // A hide stops the countdown at once: it writes nothing more, and the next progress bar is
    // the engine's alone.
    shield->hideBlastShield();
    EXPECT_FALSE(second->isValid());
    const std::string last = countdownLabel().stringValue();
    shield->showBlastShield("Updating Firmware...", true);
    // A mark set by hand. Half a second would be fifty ticks of the old countdown, and a single
    // one would overwrite it.
    bar().setDoubleValue(5);
    advance(0.5);
    EXPECT_EQ(countdownLabel().stringValue(), last);
    EXPECT_TRUE(countdownLabel().isHidden());
    EXPECT_EQ(bar().doubleValue(), 5);
}

// A show during a fade-out's pause or its fade keeps the overlay: the fade's end leaves it alone.
TEST_F(ProgressOverlayTest, AShowAfterAFadeOutBeganKeepsTheOverlay) {
    ASSERT_TRUE(shield);
    // A fade-out pauses for a second and then fades for about 0.2, so 0.5 falls in the pause and
    // 1.1 in the fade.
    for (const double after : {0.5, 1.1}) {
        SCOPED_TRACE(after);
        shield->fadeOutBlastShield("Preset Save Succeeded");
        advance(after);
        shield->showBlastShield("The app is not available when the amp is in tuner mode", false);
        // Runs past the end of both pause and fade, so a leftover completion would have hidden the
        // overlay by now.
        advance(2.0);
        EXPECT_FALSE(shield->isHidden());
        EXPECT_EQ(shield->alpha(), 1.0);
        EXPECT_EQ(shield->presentationAlpha(), 1.0);
        shield->hideBlastShield();
    }
}

TEST_F(ProgressOverlayTest, FadeOutDropsAlphaAtOnceAfterASecondAndHidesWhenTheGroupEnds) {
    ASSERT_TRUE(shield);
    shield->showBlastShield("Loading Preset 3", false);
    shield->fadeOutBlastShield("Preset Save Succeeded");
    // Just inside the pause: the message is up, the spinner is gone and the overlay is fully
    // opaque.
    advance(0.99);
    EXPECT_FALSE(shield->isHidden());
    EXPECT_TRUE(staticShown());
    EXPECT_TRUE(spinner().isHidden());
    EXPECT_EQ(shield->staticProgressLabel.lock()->stringValue(), "Preset Save Succeeded");
    EXPECT_EQ(shield->alpha(), 1.0);

    // At 1.0 seconds alpha drops to 0 in one step, but the overlay is not hidden before its
    // animation group ends.
    advance(0.01);
    EXPECT_EQ(shield->alpha(), 0.0);
    EXPECT_EQ(shield->presentationAlpha(), 0.0);
    EXPECT_FALSE(shield->isHidden());
    advance(0.2);
    EXPECT_FALSE(shield->isHidden());
    // The group's end, between 1.2 and 1.21 seconds, hides the overlay. Alpha goes back to 1 with
    // it, or the next show would be invisible.
    advance(0.01);
    EXPECT_TRUE(shield->isHidden());
    EXPECT_EQ(shield->alpha(), 1.0);
}

TEST_F(ProgressOverlayTest, ScreenshotsOfTheOverlays) {
    SKIP_RENDERING_UNDER_TSAN();
    ASSERT_TRUE(shield);
    shield->showBlastShield("Creating Qor Engine...", false);
    pump();
    kit::saveScreenshot(*window, "static");
    const auto image = kit::renderWindow(*window);
    // A point near the window's corner, where the overlay has to paint black.
    EXPECT_TRUE(image.isNear(10, 10, kit::Color::black()));

    shield->showBlastShield("Updating Firmware...", true);
    bridge().pushFromWorker("systemState", "engineProgress", FloatParamValue{42.5f}).get();
    pump();
    kit::saveScreenshot(*window, "progressive-42.5");

    shield->showCountdownBlastShield("Syncing Device Presets...", 3725);
    // One tick is needed before the label has its text. 3725 seconds read as 1 hour, 2 minutes and
    // 5 seconds.
    advance(0.01);
    kit::saveScreenshot(*window, "countdown");
    shield->hideBlastShield();
}

// The connection label, in a superview as its interface file puts it.
class ConnectionLabelTest : public ScreenHarness {
protected:
    // The label starts black and half transparent so that the notifier's own styling shows up in a
    // test. It is wired as outlet before the notifier joins the host, so it is there when the
    // notifier enters a view tree.
    std::shared_ptr<DeviceStateNotifier> makeNotifier() {
        auto notifier = kit::make<DeviceStateNotifier>(kit::FromInterfaceFile{});
        label = kit::TextField::labelWithString("");
        label->setTextColor(kit::Color::black());
        label->setAlpha(0.5);
        notifier->addSubview(label);
        notifier->deviceStateLabel = label;
        host->addSubview(notifier);
        return notifier;
    }
    std::shared_ptr<kit::View> host = kit::make<kit::View>(kit::Rect{0, 0, 400, 40});
    std::shared_ptr<kit::TextField> label;
};

TEST_F(ConnectionLabelTest, ShowsTheEngineTextInUpperCaseAndReadsItAgainOnConnection) {
    // Set before the notifier exists, because it reads the engine's text on its own once it is set
    // up.
    bridge().setReadAnswer("systemState", "deviceConnectionStateText", PlatformValue::string("Connected to Qor 30 Zr"));
    auto notifier = makeNotifier();
    EXPECT_EQ(label->textColor(), kit::Color::white());
    EXPECT_EQ(label->alpha(), 1.0);
    // The placeholder stands until the pump brings in the text that was read.
    EXPECT_EQ(notifier->valueText(), "Initializing Engine...");
    EXPECT_EQ(notifier->paramValueEditState(), ParamValueEditState::underEngineControl);
    pump();
    EXPECT_EQ(label->stringValue(), "CONNECTED TO QOR 30 ZR");

    EXPECT_EQ(bridge().pushFromWorker("systemState", "deviceConnectionStateText",
                                      StringParamValue{"Verbunden mit Qör 10"}).get(), 0);
    pump();
    // Only the label is put in upper case, and ö keeps its form there; valueText holds the text as
    // it was sent.
    EXPECT_EQ(label->stringValue(), "VERBUNDEN MIT QöR 10");
    EXPECT_EQ(notifier->valueText(), "Verbunden mit Qör 10");

    // The read after a connection runs on the thread that delivers it.
    bridge().setReadAnswer("systemState", "deviceConnectionStateText", PlatformValue::string("No Device"));
    // Drops earlier calls, so the one counted below is the read this connection message causes.
    bridge().clear();
    // The value is false, so losing the device makes the notifier read the text again as well.
    EXPECT_EQ(bridge().pushFromWorker("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false}).get(), 0);
    const auto calls = bridge().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].paramID, "deviceConnectionStateText");
    EXPECT_EQ(calls[0].thread, bridge().workerThread());
    pump();
    EXPECT_EQ(label->stringValue(), "NO DEVICE");

    captureStandardOutput();
    // A wrong type is reported in one line but still answered with 0, and the label stays.
    EXPECT_EQ(bridge().pushFromWorker("systemState", "deviceConnectionStateText", IntegerParamValue{3}).get(), 0);
    pump();
    // An unknown parameter is answered with 9, unlike in the overlay, which returns 0 for one.
    EXPECT_EQ(notifier->set("tunerModeActiveState", "systemState", BoolParamValue{true}, true), 9);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!DeviceStateNotifier value type is not expected type String!!!\n"
              "!!!DeviceStateNotifier received unsupported group ID: systemState and/or paramID: "
              "tunerModeActiveState!!!\n");
    EXPECT_EQ(label->stringValue(), "NO DEVICE");
}

TEST_F(ConnectionLabelTest, WithoutAGetDelegateNothingHappens) {
    // Detached before the notifier is made, so neither its setup nor the explicit update finds
    // anyone to ask.
    bridge().detach();
    auto notifier = makeNotifier();
    notifier->updateValuesFromEngine();
    pump();
    EXPECT_EQ(label->stringValue(), "");
    EXPECT_TRUE(bridge().calls().empty());
}

TEST(DeviceStateNotifierText, UpperCasesAsciiLettersOnly) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Connected to Qor 30 Zr", "CONNECTED TO QOR 30 ZR"},
        {"ä straße ß", "ä STRAßE ß"},
        {"", ""},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& [text, upper] : rows) EXPECT_EQ(DeviceStateNotifier::upperCased(text), upper) << text;
}

TEST(ForcedAquaButtonTest, MadeWithAFrameItNamesTheLightLook) {
    // The way of making the button decides: a frame names the light look, an interface file does
    // not.
    EXPECT_EQ(kit::make<ForcedAquaButton>(kit::Rect{0, 0, 80, 24})->appearanceName(), "Aqua");
    EXPECT_EQ(kit::make<ForcedAquaButton>(kit::FromInterfaceFile{})->appearanceName(), "");
}

}  // namespace
