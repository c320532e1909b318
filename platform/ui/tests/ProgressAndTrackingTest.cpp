/*
 * Drives injected pointer moves and a clock advanced by hand through the UI kit, then checks what
 * came out. In the tracking test a move over a button's area reaches the area's owner as entered
 * and exited events, and the owner turns each into a line of text. In the progress test the clock
 * turns a spinner phase by phase, and a determinate bar maps its value onto a fraction of its
 * range.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Button.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "ProgressIndicator.h"
#include "Window.h"

namespace kit {
namespace {

class ProgressAndTrackingTest : public KitFixture {};

// A loader that hears the pointer cross its buttons, each area tagged with the button's tag.
class Loader : public Responder {
public:
    std::vector<std::string> heard;
    void mouseEntered(const Event& e) override { note("entered", e); }
    void mouseExited(const Event& e) override { note("exited", e); }

private:
    void note(const char* what, const Event& e) {
        // at() needs the key to be present, so an area owned by a Loader must carry btnName before
        // a pointer event reaches it.
        heard.push_back(std::string(what) + " " + std::to_string(e.trackingArea()->userInfo.at("btnName")));
    }
};

TEST_F(ProgressAndTrackingTest, theLoaderHearsExitedThenEnteredWithItsUserInfo) {
    auto window = make<Window>(Rect{0, 0, 300, 100});
    auto loader = make<Loader>();
    for (int tag : {1, 2}) {
        auto button = make<Button>("B", ButtonType::momentaryPushIn);
        // Tag 1 spans x 100 to 180 and tag 2 spans 200 to 280, so x 110 and 210 each hit one
        // button.
        button->setFrame({tag * 100.0, 10, 80, 30});
        button->setTag(tag);
        TrackingArea area;
        // The rect is taken after setFrame, when the bounds already have their final 80 by 30
        // size.
        area.rect = button->bounds();
        area.owner = loader;
        area.userInfo["btnName"] = tag;
        button->addTrackingArea(area);
        window->contentView()->addSubview(button);
    }
    EventInjector input(*window);
    input.moveMouse({110, 20});
    input.moveMouse({210, 20});
    EXPECT_EQ(loader->heard, (std::vector<std::string>{"entered 1", "exited 1", "entered 2"}));
    loader.reset();
    input.moveMouse({110, 20});  // the owner is gone: nothing arrives, nothing breaks
}

TEST_F(ProgressAndTrackingTest, aSpinnerTurnsOnTheClockUntilStopped) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto spinner = make<ProgressIndicator>(Rect{0, 0, 32, 32});
    spinner->setStyle(ProgressIndicatorStyle::spinning);
    window->contentView()->addSubview(spinner);
    spinner->startAnimation(nullptr);
    // Each step of 1/12 s is one phase, so six steps give phase 6.
    for (int step = 0; step < 6; ++step) {
        advance(1.0 / 12);
    }
    EXPECT_EQ(spinner->phase(), 6);
    advance(10);  // a late tick turns it once, it does not catch up
    EXPECT_EQ(spinner->phase(), 7);
    spinner->stopAnimation(nullptr);
    advance(1);
    EXPECT_EQ(spinner->phase(), 7);

    auto bar = make<ProgressIndicator>(Rect{0, 40, 100, 10});
    bar->setIndeterminate(false);
    bar->setMinValue(10);
    bar->setMaxValue(20);
    bar->setDoubleValue(12.5);
    // (12.5 - 10) / (20 - 10) = 0.25.
    EXPECT_DOUBLE_EQ(bar->fraction(), 0.25);
    // NaN is refused and the earlier value stays.
    bar->setDoubleValue(NAN);
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 12.5);
    window->contentView()->addSubview(bar);
    pump();
}

}  // namespace
}  // namespace kit
