/*
 * Checks a path-drawing view from outside, through a real window: a synthetic click shows which
 * view receives a press, and a recording graphics context shows what was stroked. Both view tests
 * build their own window and views, so no state passes between them. The last test compares angle
 * constants exactly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventInjector.h"
#include "KitFixture.h"
#include "RecordingGraphicsContext.h"
#include "SAMArcUtils.h"
#include "SAMBezierView.h"
#include "Window.h"

namespace {

class SAMBezierViewTest : public kit::KitFixture {};

// Counts the presses that reach it.
class PressCounter : public kit::View {
public:
    using View::View;
    int presses = 0;
    void mouseDown(const kit::Event&) override { ++presses; }
};

TEST_F(SAMBezierViewTest, ClicksFallThroughToTheViewBelow) {
    auto window = kit::make<kit::Window>(kit::Rect{0, 0, 200, 200});
    window->makeKeyAndOrderFront();
    auto below = kit::make<PressCounter>(kit::Rect{0, 0, 200, 200});
    auto arc = kit::make<SAMBezierView>(kit::Rect{50, 50, 100, 100});
    arc->bezierPath.appendArcWithCenter({50, 50}, 40, 222, 88, true);
    window->contentView()->addSubview(below);
    // Added after the counter, so it lies on top where the two frames overlap.
    window->contentView()->addSubview(arc);
    EXPECT_TRUE(arc->layer());
    // The point is inside the upper view's frame (50 to 150 on both axes), at the arc's centre, 40
    // away from its curve.
    kit::EventInjector(*window).click({100, 100});
    EXPECT_EQ(below->presses, 1);
}

TEST_F(SAMBezierViewTest, StrokesItsPathInItsColourAndAnEmptyPathNotAtAll) {
    auto window = kit::make<kit::Window>(kit::Rect{0, 0, 200, 200});
    window->makeKeyAndOrderFront();
    auto view = kit::make<SAMBezierView>(kit::Rect{0, 0, 100, 100});
    window->contentView()->addSubview(view);
    EXPECT_EQ(view->lineColor, kit::Color::black());

    // Marks the view dirty and draws into a fresh context on each call, so strokes from an earlier
    // call are not counted again; strokes by other views are filtered out.
    const auto strokes = [&] {
        view->setNeedsDisplay();
        kit::RecordingGraphicsContext context;
        window->displayIfNeeded(context);
        std::vector<kit::GraphicsCommand> result;
        for (const auto& command : context.commands())
            if (command.kind == kit::GraphicsCommand::Kind::stroke && command.view == view.get())
                result.push_back(command);
        return result;
    };
    EXPECT_TRUE(strokes().empty());

    view->bezierPath.setLineWidth(5);
    view->bezierPath.appendArcWithCenter({50, 50}, 45, 222, 88, true);
    view->lineColor = kit::Color::rgb255(135, 109, 73);
    const auto drawn = strokes();
    // Stops the test here on a wrong count, before drawn[0] could index an empty vector.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].strokeColor, kit::Color::rgb255(135, 109, 73));
    EXPECT_EQ(drawn[0].lineWidth, 5);
    EXPECT_EQ(drawn[0].path.commands(), view->bezierPath.commands());
}

TEST_F(SAMBezierViewTest, ArcConstantsAreTheSinglePrecisionAngles) {
    EXPECT_EQ(SAMArcUtils::threeHalvesPi, 4.71238899230957);
    // Slightly below the double value of pi, so a double-precision constant would fail. Nor is
    // threeHalvesPi three times halfPi, which would give about 4.71238875.
    EXPECT_EQ(SAMArcUtils::pi, 3.141592502593994);
    EXPECT_EQ(SAMArcUtils::halfPi, 1.570796251296997);
}

}  // namespace
