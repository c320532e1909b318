/*
 * Renders small windows to an image and compares single pixels with expected colours. Each test
 * builds a window with makeWindow, places views with addDrawing, gives them a drawing function or
 * a layer colour, then calls shoot and samples the result. Views count y upwards from the bottom
 * while image rows count down from the top, so in a window 100 high a point at y = 90 is sampled
 * at row 10.
 */
#include <cmath>
#include <functional>
#include <numbers>

#include <QImage>

#include "Layer.h"
#include "Path.h"
#include "QtTestSupport.h"
#include "ScreenshotRenderer.h"
#include "View.h"
#include "Window.h"

namespace kit::qt {
namespace {

// Has to match the colour makeWindow sets, because the tests use it to mean that nothing was
// painted at a pixel.
const QColor background(0, 0, 0);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);

// A view that draws with a function of the test.
class DrawingView : public View {
public:
    using View::View;
    std::function<void(GraphicsContext&, const Rect&)> drawing;
    void draw(GraphicsContext& context, Rect dirty) override {
        // An empty std::function throws when called, so the check lets a view without a drawing
        // serve as a plain container. The function gets the full bounds rather than the dirty
        // part, so its geometry doesn't depend on what is being repainted.
        if (drawing) drawing(context, bounds());
        (void)dirty;
    }
};

class PaintingTest : public QtKitFixture {
protected:
    // A window of the given content size on a black background.
    std::shared_ptr<Window> makeWindow(Size size) {
        auto window = make<Window>(Rect{100, 100, size.width, size.height});
        window->setBackgroundColor(Color::black());
        window->setContentView(make<View>(Rect{0, 0, size.width, size.height}));
        return window;
    }
    std::shared_ptr<DrawingView> addDrawing(View& parent, Rect frame) {
        auto view = make<DrawingView>(frame);
        // The drawing is still empty here; callers set it on the returned view before they call
        // shoot.
        parent.addSubview(view);
        return view;
    }
    static void paintLayer(View& view, Color color) {
        // The layer is requested first because the next line uses the pointer without a check.
        view.setWantsLayer(true);
        view.layer()->setBackgroundColor(color);
    }
    QImage shoot(Window& window, const std::string& name) {
        saveScreenshot(window, name);
        // The sampled image comes from its own render call, not from reading back what
        // saveScreenshot made.
        return ScreenshotRenderer::render(window);
    }
};

// The line bar: track from h to width - h, bar from h to h + (width - thickness) x progress,
// both as lines of the bar's thickness through the middle, with butt caps.
TEST_F(PaintingTest, lineBarAtHalfShowsTrackRightAndBarLeft) {
    auto window = makeWindow({220, 40});
    auto bar = addDrawing(*window->contentView(), {10, 15, 200, 10});
    bar->drawing = [](GraphicsContext& context, const Rect& bounds) {
        const double thickness = 10;
        const double h = thickness / 2;
        const double y = bounds.height() / 2;
        Path track;
        track.moveTo({h, y});
        track.lineTo({bounds.width() - h, y});
        context.setLineWidth(thickness);
        context.setStrokeColor(Color::rgb(0, 0, 1));
        context.stroke(track);
        Path fill;
        fill.moveTo({h, y});
        // Ends at 5 + 190 x 50 / 100 = 100 in the view, which is column 110 of the window. Column
        // 60 is therefore red and column 160 still blue. The fill is stroked after the track,
        // which would otherwise cover it.
        fill.lineTo({h + (bounds.width() - thickness) * 50 / 100, y});
        context.setStrokeColor(Color::rgb(1, 0, 0));
        context.stroke(fill);
    };
    const QImage image = shoot(*window, "line-bar");
    const int middleRow = 20;
    EXPECT_TRUE(colourNear(image, 10 + 150, middleRow, blue));
    EXPECT_TRUE(colourNear(image, 10 + 50, middleRow, red));
    // The lines start at column 10 + 5 = 15, so column 12 stays black; square or round caps would
    // reach back over it.
    EXPECT_TRUE(colourNear(image, 10 + 2, middleRow, background)) << "the caps are butt caps";
    EXPECT_TRUE(colourNear(image, 10 + 150, 12, background)) << "the line is 10 thick";
}

TEST_F(PaintingTest, viewAtTheBottomOfAnUnflippedParentLandsOnTheBottomRows) {
    auto window = makeWindow({100, 100});
    auto parent = addDrawing(*window->contentView(), {0, 0, 100, 100});
    // Covers y 0 to 10, which is rows 90 to 100 of the image. Row 5 would be red instead if y were
    // taken as counting downwards.
    auto pinned = addDrawing(*parent, {0, 0, 50, 10});
    paintLayer(*pinned, Color::rgb(1, 0, 0));
    const QImage image = shoot(*window, "bottom");
    EXPECT_TRUE(colourNear(image, 25, 95, red));
    EXPECT_TRUE(colourNear(image, 25, 5, background));
    EXPECT_TRUE(colourNear(image, 75, 95, background));
}

TEST_F(PaintingTest, clockwiseArcFromLeftToRightPassesOverTheTop) {
    auto window = makeWindow({100, 100});
    auto view = addDrawing(*window->contentView(), {0, 0, 100, 100});
    view->drawing = [](GraphicsContext& context, const Rect&) {
        Path arc;
        // With y upwards, going clockwise from 180 degrees to 0 passes through (50, 90), which is
        // row 10. The other direction would pass through (50, 10), row 90, so the two samples tell
        // the directions apart.
        arc.appendArcWithCenter({50, 50}, 40, 180, 0, true);
        context.setLineWidth(4);
        context.setStrokeColor(Color::rgb(1, 0, 0));
        context.stroke(arc);
    };
    const QImage image = shoot(*window, "arc");
    EXPECT_TRUE(colourNear(image, 50, 10, red)) << "the top of the circle";
    EXPECT_TRUE(colourNear(image, 50, 90, background)) << "the bottom of the circle";
}

TEST_F(PaintingTest, translucentParentBlendsOverlappingChildrenOnce) {
    auto window = makeWindow({100, 40});
    auto parent = addDrawing(*window->contentView(), {0, 0, 100, 40});
    // The children overlap in columns 40 to 60. Blended as a group, red at half alpha over black
    // gives about 128 throughout; blending each child separately would give about 191 in the
    // overlap.
    parent->setAlpha(0.5);
    paintLayer(*addDrawing(*parent, {0, 0, 60, 40}), Color::rgb(1, 0, 0));
    paintLayer(*addDrawing(*parent, {40, 0, 60, 40}), Color::rgb(1, 0, 0));
    const QImage image = shoot(*window, "group-opacity");
    const QColor half(128, 0, 0);
    EXPECT_TRUE(colourNear(image, 20, 20, half));
    EXPECT_TRUE(colourNear(image, 50, 20, half)) << "the overlap shows one blend";
    EXPECT_TRUE(colourNear(image, 80, 20, half));
}

TEST_F(PaintingTest, rotationByMinusNinetyDegreesTurnsTheTopToTheRight) {
    auto window = makeWindow({100, 100});
    auto view = addDrawing(*window->contentView(), {30, 30, 40, 40});
    view->drawing = [](GraphicsContext& context, const Rect& bounds) {
        context.setFillColor(Color::rgb(1, 0, 0));
        context.fillRect({0, bounds.height() - 8, bounds.width(), 8});  // a mark at the top
    };
    view->setWantsLayer(true);
    // With y upwards a negative angle turns clockwise. The mark fills rows 30 to 38 before the
    // turn; turned about the view's centre at (50, 50), it fills columns 62 to 70, where column 66
    // is sampled.
    view->layer()->setAffineTransform(Transform::rotation(-std::numbers::pi / 2));
    const QImage image = shoot(*window, "rotation");
    EXPECT_TRUE(colourNear(image, 66, 50, red)) << "the right edge";
    EXPECT_TRUE(colourNear(image, 50, 33, background)) << "the top edge";
    EXPECT_TRUE(colourNear(image, 33, 50, background)) << "the left edge";
}

// A clip a view sets while it draws, in a saved state or not, holds for the rest of its drawing
// and ends with it: its subviews and the views after it are painted whole.
TEST_F(PaintingTest, aViewsClipEndsWithItsDrawing) {
    auto window = makeWindow({100, 20});
    for (const bool inSavedState : {false, true}) {
        auto parent = addDrawing(*window->contentView(), {0, 0, 60, 20});
        parent->drawing = [inSavedState](GraphicsContext& context, const Rect& bounds) {
            // No restoreState follows, so in this pass the drawing returns with a state still
            // saved, and the subview and the next view must come out whole all the same.
            if (inSavedState) context.saveState();
            context.clipToRect({0, 0, 10, bounds.height()});
            context.setFillColor(Color::rgb(0, 0, 1));
            // Fills all 60 columns, so only the clip keeps column 20 black.
            context.fillRect(bounds);
        };
        paintLayer(*addDrawing(*parent, {30, 0, 30, 20}), Color::rgb(1, 0, 0));
        auto after = addDrawing(*window->contentView(), {60, 0, 40, 20});
        paintLayer(*after, Color::rgb(1, 0, 0));
        const QImage image = shoot(*window, inSavedState ? "clip-in-saved-state" : "clip");
        EXPECT_TRUE(colourNear(image, 5, 10, blue)) << inSavedState;
        EXPECT_TRUE(colourNear(image, 20, 10, background)) << inSavedState;
        EXPECT_TRUE(colourNear(image, 45, 10, red)) << "the subview, " << inSavedState;
        EXPECT_TRUE(colourNear(image, 80, 10, red)) << "the next view, " << inSavedState;
        // Both passes share one window, so the views are removed to keep the first pass's red and
        // blue out of the second image.
        parent->removeFromSuperview();
        after->removeFromSuperview();
    }
}

TEST_F(PaintingTest, windowBackgroundShowsWhereNoViewDraws) {
    auto window = makeWindow({80, 60});
    // Replaces the black from makeWindow with a colour whose three channels differ, so swapped
    // channels would show up too.
    window->setBackgroundColor(Color::rgb255(47, 34, 25));
    paintLayer(*addDrawing(*window->contentView(), {0, 0, 40, 60}), Color::rgb(0, 0, 1));
    const QImage image = shoot(*window, "background");
    EXPECT_TRUE(colourNear(image, 60, 30, QColor(47, 34, 25), 1));
    EXPECT_TRUE(colourNear(image, 20, 30, blue, 1));
}

}  // namespace
}  // namespace kit::qt
