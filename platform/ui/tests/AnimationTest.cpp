#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnimationContext.h"
#include "KitFixture.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

class AnimationTest : public KitFixture {
protected:
    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 400, 100});
    std::shared_ptr<View> view = [this] {
        auto v = make<View>(Rect{0, 0, 20, 20});
        window->contentView()->addSubview(v);
        return v;
    }();
    // Pins the 20 x 20 view to the page's top left, 10 points in; answers the left constraint.
    std::shared_ptr<LayoutConstraint> pinViewTenFromTheLeft() {
        auto page = window->contentView()->sharedSelf<View>();
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto left = LayoutConstraint::make(view, LayoutAttribute::left, page, LayoutAttribute::left, 1, 10);
        page->addConstraints({left, LayoutConstraint::make(view, LayoutAttribute::top, page, LayoutAttribute::top),
                              LayoutConstraint::make(view, LayoutAttribute::width, 20),
                              LayoutConstraint::make(view, LayoutAttribute::height, 20)});
        return left;
    }
};

TEST_F(AnimationTest, aFadeChangesTheModelAtOnceAndCompletesOnTheClock) {
    int completions = 0;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
            context.setDuration(0.3);
            view->animator().setAlpha(0);
        },
        [&] { ++completions; });
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_EQ(view->presentationAlpha(), 1);
    advance(0.15);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.5);
    EXPECT_EQ(completions, 0);
    advance(0.15);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(view->presentationAlpha(), 0);
    advance(1);
    EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, groupsThatAnimateNothingCompleteAtTheNextPump) {
    int completions = 0;
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(0);
        view->animator().setAlpha(0.5);
    }, [&] { ++completions; });
    AnimationContext::runAnimationGroup([&](AnimationContext&) {}, [&] { ++completions; });
    EXPECT_EQ(completions, 0);  // never inside the call
    EXPECT_EQ(view->presentationAlpha(), 0.5);
    pump();
    EXPECT_EQ(completions, 2);
}

TEST_F(AnimationTest, contextsDecideWhatAnimates) {
    // A task that allows implicit animation fades with a direct setter; the next task's setter
    // jumps.
    mainQueue().async([&] {
        AnimationContext::current().setAllowsImplicitAnimation(true);
        AnimationContext::current().setDuration(0.2);
        view->setAlpha(0);
    });
    pump();
    advance(0.1);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.5);
    advance(0.1);
    mainQueue().async([&] { view->setAlpha(1); });
    pump();
    EXPECT_EQ(view->presentationAlpha(), 1);

    // The animator outside any group takes the implicit 0.25 s.
    view->animator().setAlpha(0);
    advance(0.125);
    EXPECT_DOUBLE_EQ(view->presentationAlpha(), 0.5);
    advance(0.125);

    // Placements in three groups end in the order of their durations, each completion once.
    std::vector<double> ended;
    auto left = LayoutConstraint::make(view, LayoutAttribute::left, window->contentView()->sharedSelf<View>(),
                                       LayoutAttribute::left, 1, 0);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->contentView()->addConstraints({left, LayoutConstraint::make(view, LayoutAttribute::top,
                                                                        window->contentView()->sharedSelf<View>(),
                                                                        LayoutAttribute::top)});
    for (double duration : {0.25, 0.23, 0.24}) {
        AnimationContext::beginGrouping();
        AnimationContext::current().setDuration(duration);
        AnimationContext::current().setCompletionHandler([&ended, duration] { ended.push_back(duration); });
        left->animator().setConstant(100 * duration);
        AnimationContext::endGrouping();
    }
    advance(0.235);
    EXPECT_EQ(ended, (std::vector<double>{0.23}));
    advance(0.1);
    EXPECT_EQ(ended, (std::vector<double>{0.23, 0.24, 0.25}));
    advance(1);
    EXPECT_EQ(ended.size(), 3u);
}

TEST_F(AnimationTest, constantsMoveThePresentationFrame) {
    auto left = pinViewTenFromTheLeft();
    EXPECT_EQ(view->presentationFrame(), view->frame());
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(1);
        left->animator().setConstant(110);
    });
    EXPECT_EQ(left->constant(), 110);
    EXPECT_EQ(view->frame().minX(), 110);
    EXPECT_EQ(view->presentationFrame().minX(), 10);
    advance(0.5);
    EXPECT_DOUBLE_EQ(view->presentationFrame().minX(), 60);
    advance(0.5);
    EXPECT_EQ(view->presentationFrame(), view->frame());
}

// A frame shows the whole tree at one moment: while a render holds it, every read of a moving view
// is taken when the render began, however far the clock moves meanwhile (one solve serves the
// frame); afterwards reads follow the clock again.
TEST_F(AnimationTest, aFrameReadsEveryPresentationFrameAtTheMomentItBegan) {
    auto left = pinViewTenFromTheLeft();
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(1);
        left->animator().setConstant(110);
    });
    advance(0.25);
    double shown = 0;
    {
        const View::PresentationMoment frame;
        shown = view->presentationFrame().minX();
        EXPECT_GT(shown, 10);
        EXPECT_LT(shown, 60);
        advance(0.5);
        EXPECT_DOUBLE_EQ(view->presentationFrame().minX(), shown);
        const View::PresentationMoment nested;
        EXPECT_DOUBLE_EQ(view->presentationFrame().minX(), shown);
    }
    EXPECT_GT(view->presentationFrame().minX(), 60) << "the clock's moment again";
}

// The list of moving constraints that frames walk holds a constraint once however often it is
// moved again before a frame (a preset change moves the same knobs again and again while their
// last move runs), and constraints that went are dropped before the list grows even when no frame
// comes; a frame after the moves end empties it.
TEST_F(AnimationTest, theMovingListHoldsEachConstraintOnceAndDropsTheGoneWithoutAFrame) {
    auto left = pinViewTenFromTheLeft();
    LayoutConstraint::anyMovingIn(*window->contentView());  // sweeps what earlier tests left
    const std::size_t before = LayoutConstraint::movingListLength();
    for (int i = 0; i < 1000; ++i) {
        AnimationContext::runAnimationGroup([&](AnimationContext& context) {
            context.setDuration(1);
            left->animator().setConstant(20 + i % 2);
        });
    }
    EXPECT_EQ(LayoutConstraint::movingListLength(), before + 1);
    for (int i = 0; i < 1000; ++i) {
        auto width = LayoutConstraint::make(view, LayoutAttribute::width, 20);
        AnimationContext::runAnimationGroup([&](AnimationContext& context) {
            context.setDuration(1);
            width->animator().setConstant(30);
        });
    }
    EXPECT_LE(LayoutConstraint::movingListLength(), 2 * (before + 2));
    EXPECT_TRUE(LayoutConstraint::anyMovingIn(*window->contentView()));
    advance(1.5);
    EXPECT_FALSE(LayoutConstraint::anyMovingIn(*window->contentView()));
    EXPECT_EQ(LayoutConstraint::movingListLength(), 0u);
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
        context.setDuration(1);
        left->animator().setConstant(40);
    });
    EXPECT_EQ(LayoutConstraint::movingListLength(), 1u) << "a constraint that stopped is listed again";
    EXPECT_TRUE(LayoutConstraint::anyMovingIn(*window->contentView()));
}

// A pulse of 0.7 s halves, each half started from the completion of the one before, until its
// flag clears; it then ends at full opacity.
class Pulse {
public:
    explicit Pulse(std::shared_ptr<View> view) : view_(std::move(view)) {}
    bool running = true;
    int halves = 0;
    int depth = 0;
    int deepest = 0;
    void half(bool fadingOut) {
        ++depth;
        deepest = std::max(deepest, depth);
        ++halves;
        AnimationContext::runAnimationGroup(
            [&](AnimationContext& context) {
                context.setDuration(0.7);
                view_->animator().setAlpha(running && fadingOut ? 0.2 : 1.0);
            },
            [this, fadingOut] {
                if (running) {
                    half(!fadingOut);
                } else if (view_->alpha() != 1) {
                    half(false);
                }
            });
        --depth;
    }

private:
    std::shared_ptr<View> view_;
};

TEST_F(AnimationTest, aPulseRestartedFromItsCompletionsNeverRecurses) {
    Pulse pulse(view);
    pulse.half(true);
    for (int i = 0; i < 10; ++i) {
        advance(0.7);
    }
    EXPECT_EQ(pulse.halves, 11);
    EXPECT_EQ(pulse.deepest, 1);
    pulse.running = false;
    advance(0.7);
    advance(0.7);
    EXPECT_EQ(pulse.halves, 12);
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_EQ(view->presentationAlpha(), 1);
}

}  // namespace
}  // namespace kit
