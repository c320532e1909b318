/*
 * Exercises the small controls, mostly by sending synthetic mouse events to a window and comparing
 * what reaches a delegate with an expected list. A shared recorder turns delegate calls into short
 * strings, so one comparison covers which calls came, in what order and with which arguments.
 * Other tests read a control's properties or its recorded drawing commands directly, or render a
 * window and sample pixels. Window coordinates start at the bottom left and rendered images at the
 * top left, so a sampled row is the window's height minus y.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Button.h"
#include "DraggableImageView.h"
#include "EventInjector.h"
#include "FlippedClipView.h"
#include "ImageView.h"
#include "IncDecView.h"
#include "IndexDelegate.h"
#include "KBWRProgressBar.h"
#include "LayoutConstraint.h"
#include "MouseRedirectingViews.h"
#include "PositionIndicatorButton.h"
#include "RecordingGraphicsContext.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "ScrollView.h"
#include "ScrollerStyle.h"
#include "TextField.h"
#include "VariableColorButtonCell.h"
#include "Window.h"

using kit::Color;
using kit::Point;
using kit::Rect;

namespace {

constexpr kit::ModifierFlags control = kit::EventModifierFlags::control;

// Records what the image views, the position buttons and the increment pair report, in order.
class Recorder : public ChildInteractionDelegate, public IndexDelegate, public IncDecDelegate {
public:
    // One string per call, in arrival order. Tests compare the whole list, so an extra, missing or
    // repeated call fails just as a wrong one does.
    std::vector<std::string> calls;

    void childMouseDown(const std::string& id) override { calls.push_back("down " + id); }
    void childMouseDragged(double dx, double dy, const std::string& id) override {
        calls.push_back("drag " + number(dx) + " " + number(dy) + " " + id);
    }
    void childMouseUp(const std::string& id) override { calls.push_back("up " + id); }
    void childDoubleClicked(const std::string& id) override { calls.push_back("double " + id); }
    void childRightMouseUp(const std::string& id) override { calls.push_back("right " + id); }
    void indexChanged(int64_t index, const std::string& id) override {
        calls.push_back("index " + std::to_string(index) + " " + id);
    }
    // Agrees to every edit but still leaves a trace: no expected list in these tests holds a begin
    // or an end, so a control that opened an edit here would fail the comparison.
    bool beginUserEdit(const std::string& id) override {
        calls.push_back("begin " + id);
        return true;
    }
    void endUserEdit() override { calls.push_back("end"); }
    void incrementClicked() override { calls.push_back("increment"); }
    void decrementClicked() override { calls.push_back("decrement"); }

private:
    // %g drops trailing zeros, so 10.0 becomes 10 and -2.0 becomes -2, which keeps the expected
    // strings short. It rounds to six significant digits, enough for the whole-number offsets used
    // here.
    static std::string number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
};

class SmallControlsTest : public ScreenHarness {
protected:
    // The tests use frames in the content view as window coordinates for the injector: a view
    // placed at 50, 50 with a size of 40 is clicked at 70, 70.
    std::shared_ptr<kit::Window> makeWindow(Rect frame = {0, 0, 300, 200}) {
        auto window = kit::make<kit::Window>(frame);
        window->makeKeyAndOrderFront();
        return window;
    }
    // A push button that sends `action` to `target`, as an interface file connects it.
    static std::shared_ptr<kit::Button> actionButton(std::string title, Rect frame,
                                                     const std::shared_ptr<kit::Responder>& target,
                                                     std::string action) {
        auto button = kit::make<kit::Button>(std::move(title), kit::ButtonType::momentaryPushIn);
        button->setFrame(frame);
        // A click needs both to arrive: the target is the view that receives it, and the action
        // names what that view is asked to do. In the tests below the target is also the button's
        // superview.
        button->setTarget(target);
        button->setAction(std::move(action));
        return button;
    }
};

// Each row plays one gesture and compares the delegate calls, the stored mouse point and the
// focus. Offsets are reported with y growing downwards while window y grows upwards, so a move
// from y 70 to y 66 gives 4, and a move up by 2 gives -2.
TEST_F(SmallControlsTest, DraggableImageViewTurnsGesturesIntoDelegateCalls) {
    // The middle of the view, whose frame runs from 50 to 90 both ways, so the drags below, at
    // most 10 points long, stay inside it.
    const Point p{70, 70};
    struct Row {
        std::string name;
        std::function<void(kit::EventInjector&)> input;
        std::vector<std::string> calls;
        // What the view must hold once the gesture is over; {0, 0} says that the gesture leaves no
        // point behind.
        Point lastMousePoint;
        bool withDelegate = true;
        // False only skips the focus check below; it does not demand that the view stays without
        // focus.
        bool becomesFirstResponder = true;
    };
    const std::vector<Row> rows = {
        {"press", [&](auto& in) { in.mouseDown(p); }, {"down knob"}, p},
        {"double click held and dragged: measured from the first press",
         [&](auto& in) {
             in.mouseDown(p);
             in.mouseUp(p);
             // The second press at the same point is reported as a double click in place of a down
             // call, yet the drag and the release after it are still reported, so a double click
             // does not end the gesture.
             in.mouseDown(p);
             in.drag({p.x + 3, p.y + 2});
             in.mouseUp({p.x + 3, p.y + 2});
         },
         {"down knob", "up knob", "double knob", "drag 3 -2 knob", "up knob"},
         {p.x + 3, p.y + 2}},
        {"drag 10 right and 4 down",
         [&](auto& in) {
             in.mouseDown(p);
             in.drag({p.x + 10, p.y - 4});
             in.mouseUp({p.x + 10, p.y - 4});
         },
         {"down knob", "drag 10 4 knob", "up knob"},
         {p.x + 10, p.y - 4}},
        {"control-click", [&](auto& in) { in.click(p, control); }, {"right knob"}, {0, 0}},
        {"control-drag",
         [&](auto& in) {
             // The press is plain and only the drag carries control. The drag is therefore left
             // out and the stored point stays at the press, while the plain release still gives
             // its up call, so down and up remain paired.
             in.mouseDown(p);
             in.drag({p.x + 5, p.y + 5}, control);
             in.mouseUp({p.x + 5, p.y + 5});
         },
         {"down knob", "up knob"},
         p},
        {"right click",
         [&](auto& in) {
             // A right press and release give a single call, the same one as a control-click, with
             // no down or up beside it.
             in.rightMouseDown(p);
             in.rightMouseUp(p);
         },
         {"right knob"},
         {0, 0},
         true,
         false},
        {"press without a delegate", [&](auto& in) { in.click(p); }, {}, p, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Everything is rebuilt for each row, so that focus, the stored point and any click count
        // cannot leak into the next gesture. A leftover press at the same point could otherwise
        // count as half of a double click.
        auto window = makeWindow();
        auto view = kit::make<DraggableImageView>(Rect{50, 50, 40, 40});
        window->contentView()->addSubview(view);
        auto recorder = std::make_shared<Recorder>();
        // Without a delegate the recorder stays empty whatever the view does, so that row rests on
        // the stored point and the focus, which the view must update all the same.
        if (row.withDelegate) view->childInteractionDelegate = recorder;
        view->childIdentifier = "knob";
        EXPECT_TRUE(view->wantsLayer());
        kit::EventInjector input(*window);
        row.input(input);
        pump();
        EXPECT_EQ(recorder->calls, row.calls);
        EXPECT_EQ(view->lastMousePoint, row.lastMousePoint);
        if (row.becomesFirstResponder) {
            EXPECT_EQ(window->firstResponder(), view.get());
        }
    }
}

// With the flag on, a null image still leaves the scaling at proportionallyUpOrDown, and setting a
// real image is what brings aspectFill. The order covered here is flag first, then image.
TEST_F(SmallControlsTest, AspectFillScalesTheImageToFillAndClip) {
    const auto wide = std::make_shared<const kit::Image>("wide", "/none/wide.png", kit::Size{200, 100});
    auto view = kit::make<DraggableImageView>(Rect{0, 0, 50, 50});
    view->setImage(wide);
    EXPECT_EQ(view->imageScaling(), kit::ImageScaling::proportionallyUpOrDown);
    EXPECT_EQ(view->image(), wide);

    view->scalesAspectFill = true;
    view->setImage(nullptr);
    EXPECT_EQ(view->imageScaling(), kit::ImageScaling::proportionallyUpOrDown);
    view->setImage(wide);
    EXPECT_EQ(view->imageScaling(), kit::ImageScaling::aspectFill);
    // The larger ratio wins: 50/200 is 0.25 and 50/100 is 0.5, so the 200 by 100 image becomes 100
    // by 50. That is 50 wider than the view, and centring puts 25 beyond each side, hence x -25.
    EXPECT_EQ(view->imageRect(), (Rect{-25, 0, 100, 50}));
}

// Storing a value holds it within 0 to 100 and asks for a redraw. The colours and the thickness do
// not ask, so code that changes only those has to request the redraw itself.
TEST_F(SmallControlsTest, ProgressBarClampsAndMarksOnlyOnTheValue) {
    auto bar = kit::make<KBWRProgressBar>(Rect{0, 0, 200, 20});
    EXPECT_EQ(bar->barColor(), Color::label());
    EXPECT_EQ(bar->trackColor(), Color::secondaryLabel());
    EXPECT_EQ(bar->barThickness(), 10.0);
    EXPECT_EQ(bar->progressValue(), 0.0);

    for (const auto& [given, stored] : std::vector<std::pair<double, double>>{
             {150, 100}, {-5, 0}, {42.5, 42.5}, {100, 100}}) {
        // Cleared before every step, because the flag left by the previous value would make the
        // check below pass on its own.
        bar->setNeedsDisplay(false);
        bar->setProgressValue(given);
        EXPECT_EQ(bar->progressValue(), stored) << given;
        EXPECT_TRUE(bar->needsDisplay()) << given;
    }
    // NaN is stored as it is and not moved to either limit; it is the value for which drawing
    // leaves the bar out. It never equals itself, hence isnan in place of EXPECT_EQ.
    bar->setProgressValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(bar->progressValue()));

    bar->setNeedsDisplay(false);
    bar->setBarColor(Color::rgb(1, 0, 0));
    bar->setTrackColor(Color::rgb(0, 0, 1));
    bar->setBarThickness(4);
    EXPECT_FALSE(bar->needsDisplay());
}

// The ends are inset by 5, half the default thickness of 10, so on a width of 200 the track runs
// from 5 to 195 at the middle height, 10. The bar's end fits 5 + 190 * progress / 100: 50 gives
// 100, 100 gives 195, and 0 gives 5, a line of no length that is still stroked.
TEST_F(SmallControlsTest, ProgressBarStrokesTrackAndBarThroughTheMiddle) {
    struct Row {
        double progress;
        std::optional<double> barEnd;  // none: no bar stroked
    };
    for (const auto& row : std::vector<Row>{{50, 100.0},
                                            {100, 195.0},
                                            {0, 5.0},
                                            {std::numeric_limits<double>::quiet_NaN(), std::nullopt}}) {
        SCOPED_TRACE(row.progress);
        auto bar = kit::make<KBWRProgressBar>(Rect{0, 0, 200, 20});
        bar->setBarColor(Color::rgb(1, 0, 0));
        bar->setTrackColor(Color::rgb(0, 0, 1));
        bar->setProgressValue(row.progress);
        kit::RecordingGraphicsContext context;
        bar->draw(context, bar->bounds());
        // Only strokes are kept, so other recorded commands do not matter. Their order does: the
        // track comes first and the bar is painted over it.
        std::vector<kit::GraphicsCommand> strokes;
        for (const auto& command : context.commands())
            if (command.kind == kit::GraphicsCommand::Kind::stroke) strokes.push_back(command);
        // This has to stop the test on failure, since a missing stroke would make the indexing
        // below read past the end.
        ASSERT_EQ(strokes.size(), row.barEnd ? 2u : 1u);
        // Reduces a path to its first two points, which for these straight lines are the start and
        // the end.
        const auto line = [](const kit::GraphicsCommand& c) {
            const auto& path = c.path.commands();
            return std::vector<Point>{path.at(0).point, path.at(1).point};
        };
        EXPECT_EQ(line(strokes[0]), (std::vector<Point>{{5, 10}, {195, 10}}));
        EXPECT_EQ(strokes[0].strokeColor, Color::rgb(0, 0, 1));
        EXPECT_EQ(strokes[0].lineWidth, 10.0);
        if (row.barEnd) {
            EXPECT_EQ(line(strokes[1]), (std::vector<Point>{{5, 10}, {*row.barEnd, 10}}));
            EXPECT_EQ(strokes[1].strokeColor, Color::rgb(1, 0, 0));
        }
    }
}

TEST_F(SmallControlsTest, ProgressBarRendersWithButtEnds) {
    SKIP_RENDERING_UNDER_TSAN();
    auto window = makeWindow({0, 0, 200, 20});
    window->setBackgroundColor(Color::black());
    auto bar = kit::make<KBWRProgressBar>(Rect{0, 0, 200, 20});
    bar->setBarColor(Color::rgb(1, 0, 0));
    bar->setTrackColor(Color::rgb(0, 0, 1));
    bar->setProgressValue(50);
    window->contentView()->addSubview(bar);
    saveScreenshot(*window, "progress-bar");
    const auto image = kit::renderWindow(*window);
    // At 50 percent the bar ends at x 100, so x 50 lies on it and x 150 on bare track. Row 10 is
    // the middle of the window, whichever end rows are counted from.
    EXPECT_TRUE(image.isNear(50, 10, Color::rgb(1, 0, 0)));
    EXPECT_TRUE(image.isNear(150, 10, Color::rgb(0, 0, 1)));
    // Round or square caps would reach half the line width, 5 points, past each end and colour
    // these two columns. With butt ends the strokes stop at 5 and 195 and the black background
    // shows.
    for (int x : {2, 198}) EXPECT_TRUE(image.isNear(x, 10, Color::black())) << x;
}

// Only the colour may change on the way through titleToDraw. The title goes in black, which is
// neither expected result, so a cell that returned it untouched would fail in both states.
TEST_F(SmallControlsTest, VariableColorCellColoursTheTitleByState) {
    VariableColorButtonCell cell;
    EXPECT_EQ(cell.enabledColor, Color::white());
    EXPECT_EQ(cell.disabledColor, Color::darkGray());
    cell.enabledColor = Color::rgb(0, 1, 0);
    const kit::AttributedString title("Save", kit::Font::boldSystem(11), Color::black(),
                                      kit::TextAlignment::center);
    for (const bool enabled : {true, false}) {
        const auto shown = cell.titleToDraw(title, enabled);
        EXPECT_EQ(shown.color, enabled ? Color::rgb(0, 1, 0) : Color::darkGray());
        EXPECT_EQ(shown.string, "Save");
        EXPECT_EQ(shown.font, title.font);
        EXPECT_EQ(shown.alignment, title.alignment);
    }
}

// The click lands on an inner button that covers the whole view and sends its action back to that
// view, which then reports its index with its childID and takes the focus. The caption styles are
// checked afterwards on the same view.
TEST_F(SmallControlsTest, PositionButtonReportsItsIndexAndStylesItsCaption) {
    auto window = makeWindow();
    auto position = kit::make<PositionIndicatorButton>(Rect{10, 10, 60, 60});
    position->addSubview(actionButton("", {0, 0, 60, 60}, position, "buttonPressed:"));
    window->contentView()->addSubview(position);
    position->index = 3;
    position->childID = "ampType";
    // The defaults of a view that was never configured; the press without a window further down
    // reports exactly these two.
    EXPECT_EQ(kit::make<PositionIndicatorButton>()->index, -1);
    EXPECT_EQ(kit::make<PositionIndicatorButton>()->childID, "positionIndicatorButton");

    kit::EventInjector input(*window);
    input.click({40, 40});  // no delegate: nothing to report
    auto recorder = std::make_shared<Recorder>();
    position->indexDelegate = recorder;
    input.click({40, 40});
    // One entry only: the click made before the delegate was set is not held back and delivered
    // later.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"index 3 ampType"}));
    EXPECT_EQ(window->firstResponder(), position.get());

    // Without a window the press still reports; without a caption the styles do nothing.
    auto loose = kit::make<PositionIndicatorButton>();
    loose->indexDelegate = recorder;
    loose->buttonPressed(nullptr);
    EXPECT_EQ(recorder->calls.back(), "index -1 positionIndicatorButton");
    position->setBoldTitle(Color::white());

    auto caption = kit::make<kit::TextField>("Clean");
    // The rows expect size 9 back, because the styles change the weight and keep the size the
    // caption already has.
    caption->setFont(kit::Font::system(9));
    position->indicatorTitle = caption;
    struct Row {
        bool bold;
        std::optional<Color> color;
        kit::Font font;
        Color shown;
    };
    // The rows share one caption, so each starts from the style before it. That is what makes the
    // second row telling: after red, no colour must give black, so nullopt means the default
    // colour and not the one already shown.
    for (const auto& row : std::vector<Row>{{true, Color::rgb(1, 0, 0), kit::Font::boldSystem(9), Color::rgb(1, 0, 0)},
                                            {false, std::nullopt, kit::Font::system(9), Color::black()},
                                            {true, std::nullopt, kit::Font::boldSystem(9), Color::black()},
                                            {false, Color::white(), kit::Font::system(9), Color::white()}}) {
        if (row.bold)
            position->setBoldTitle(row.color);
        else
            position->setRegularTitle(row.color);
        const auto& text = caption->attributedStringValue();
        // Compares text, font, colour and alignment at once, so restyling must leave the words and
        // the left alignment as they were.
        EXPECT_EQ(text, kit::AttributedString("Clean", row.font, row.shown, kit::TextAlignment::left));
    }
}

// In window terms the plus button spans y 30 to 50 and the minus button y 10 to 30, so clicks at
// 40 and 15 hit one each. Two quick clicks on minus must stay two calls, and the click made
// without a delegate must add none.
TEST_F(SmallControlsTest, IncDecViewMakesOneCallPerClick) {
    auto window = makeWindow();
    auto pair = kit::make<IncDecView>(Rect{10, 10, 40, 40});
    pair->setSubviews({actionButton("+", {0, 20, 40, 20}, pair, "incrementButtonClicked:"),
                       actionButton("-", {0, 0, 40, 20}, pair, "decrementButtonClicked:")});
    window->contentView()->addSubview(pair);

    kit::EventInjector input(*window);
    input.click({30, 40});  // no delegate
    auto recorder = std::make_shared<Recorder>();
    pair->incDecDelegate = recorder;
    input.click({30, 40});
    input.click({30, 15});
    input.click({30, 15});
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"increment", "decrement", "decrement"}));
}

// A click adds one, on its mouse-down; the release is not counted.
class Pressable : public kit::View {
public:
    using View::View;
    int presses = 0;
    void mouseDown(const kit::Event&) override { ++presses; }
};

// Each pass-through view covers 20 to 120 both ways above a window-sized view, and its child
// covers 30 to 60 in window terms. If that child took the second click, the count beneath would
// stop at 1, so passing through has to hold for the subviews as well as for the view itself.
TEST_F(SmallControlsTest, PassThroughViewsLetClicksReachTheViewBeneath) {
    struct Row {
        std::string name;
        std::function<std::shared_ptr<kit::View>()> make;
    };
    const std::vector<Row> rows = {
        {"container", [] { return kit::make<MouseRedirectingContainerView>(Rect{20, 20, 100, 100}); }},
        {"image view", [] { return kit::make<MouseRedirectingImageView>(Rect{20, 20, 100, 100}); }},
        {"text field",
         [] {
             auto field = kit::make<MouseRedirectingTextField>("over");
             field->setFrame({20, 20, 100, 100});
             return field;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = makeWindow();
        auto beneath = kit::make<Pressable>(Rect{0, 0, 300, 200});
        window->contentView()->addSubview(beneath);
        auto over = row.make();
        over->addSubview(kit::make<Pressable>(Rect{10, 10, 30, 30}));
        window->contentView()->addSubview(over);
        kit::EventInjector input(*window);
        input.click({25, 25});  // on the view only
        input.click({35, 35});  // on its subview
        EXPECT_EQ(beneath->presses, 2);
    }
}

// Runs the same layout and scrolling with the flipped clip and with the scroll view's own clip, so
// the second pass shows which results are due to the flip.
TEST_F(SmallControlsTest, FlippedClipLaysAShortDocumentOutFromTheTop) {
    for (const bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped" : "unflipped");
        auto window = makeWindow({0, 0, 400, 300});
        auto scroll = kit::make<kit::ScrollView>(Rect{0, 0, 100, 200});
        window->contentView()->addSubview(scroll);
        // The clip is replaced before a document is set, so that both documents below are laid out
        // in the new one.
        if (flipped) scroll->setContentView(kit::make<FlippedClipView>());
        EXPECT_EQ(scroll->contentView()->isFlipped(), flipped);
        auto document = [&](double height) {
            auto doc = kit::make<kit::View>();
            // No frame is given, so the size has to come from the two constraints added next.
            doc->setTranslatesAutoresizingMaskIntoConstraints(false);
            doc->addConstraints({kit::LayoutConstraint::make(doc, kit::LayoutAttribute::width, 100),
                                 kit::LayoutConstraint::make(doc, kit::LayoutAttribute::height, height)});
            scroll->setDocumentView(doc);
            return doc;
        };
        auto shortDoc = document(120);
        // The document's top edge (y 120 in its own coordinates) in the window: at the clip's
        // top (200) when flipped, at 120 above the clip's bottom when not.
        EXPECT_EQ(shortDoc->convertPointToView({0, 120}, nullptr).y, flipped ? 200.0 : 120.0);

        // A tall document shows its top first in a flipped clip and its bottom in an unflipped
        // one; scrolling to its other end (in the document's own, unflipped coordinates) moves
        // the clip exactly to the end of its range (the visible rect is in the clip's terms).
        auto tall = document(500);
        EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 0, 100, 200}));
        // A strip 40 high at the end that is out of sight: the document's bottom in the flipped
        // clip, its top, 460 to 500, in the unflipped one.
        const Rect otherEnd = flipped ? Rect{0, 0, 100, 40} : Rect{0, 460, 100, 40};
        EXPECT_TRUE(tall->scrollRectToVisible(otherEnd));
        // A document of 500 less a clip of 200 leaves 300 as the furthest origin. The number is
        // the same in both passes although they end at opposite ends of the document.
        EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 300, 100, 200}));
        // The strip is already in view, so nothing moves and the answer is false.
        EXPECT_FALSE(tall->scrollRectToVisible(otherEnd));
    }
}

TEST_F(SmallControlsTest, ScrollViewsKeepTheOverlayStyle) {
    installOverlayScrollerStyle();
    // The second call finds the style in place and answers false. The first answer goes unchecked,
    // as an earlier call in the same process would change it.
    EXPECT_FALSE(installOverlayScrollerStyle());
    auto scroll = kit::make<kit::ScrollView>(Rect{0, 0, 100, 100});
    EXPECT_EQ(scroll->scrollerStyle(), kit::ScrollView::overlayScrollerStyle);
    scroll->setScrollerStyle(0);
    EXPECT_EQ(scroll->scrollerStyle(), kit::ScrollView::overlayScrollerStyle);
}

// Puts the controls into one picture for a person to look at, then samples three pixels. Those
// points follow from the frames given here, so moving the progress bars or the scroll view means
// changing them too.
TEST_F(SmallControlsTest, ReviewScreenshotOfEveryControlInItsStates) {
    SKIP_RENDERING_UNDER_TSAN();
    auto window = makeWindow({0, 0, 520, 220});
    window->setBackgroundColor(Color::rgb255(150, 150, 156));
    auto& content = *window->contentView();

    // Progress bars at 0, 50 and 100 percent and without a number.
    const double values[] = {0, 50, 100, std::numeric_limits<double>::quiet_NaN()};
    // The bars step down by 20 from y 190. The second one, at 50 percent, spans y 170 to 182, and
    // its middle, 176, is the height sampled at the end.
    for (int i = 0; i < 4; ++i) {
        auto bar = kit::make<KBWRProgressBar>(Rect{10, 190.0 - 20 * i, 200, 12});
        bar->setBarColor(Color::systemOrange());
        bar->setTrackColor(Color::rgb255(90, 90, 95));
        bar->setProgressValue(values[i]);
        content.addSubview(bar);
    }
    // Position buttons with a bold and a regular caption.
    for (int i = 0; i < 2; ++i) {
        auto position = kit::make<PositionIndicatorButton>(Rect{10 + 70.0 * i, 60, 60, 50});
        auto caption = kit::TextField::labelWithString(i == 0 ? "Clean" : "Drive");
        caption->setFont(kit::Font::system(11));
        caption->setFrame({0, 0, 60, 16});
        position->addSubview(caption);
        position->indicatorTitle = caption;
        auto image = kit::make<kit::ImageView>(Rect{15, 18, 30, 30});
        image->setImage(kit::Image::placeholder("pos"));
        position->addSubview(image);
        position->indicatorImage = image;
        if (i == 0)
            position->setBoldTitle(Color::white());
        else
            position->setRegularTitle(std::nullopt);
        content.addSubview(position);
    }
    // Buttons whose titles follow their state.
    for (int i = 0; i < 2; ++i) {
        auto button = kit::make<kit::Button>(i == 0 ? "Enabled" : "Disabled", kit::ButtonType::momentaryPushIn);
        button->setFrame({230, 180.0 - 30 * i, 100, 24});
        // The colours are set before the cell is handed over, because the move leaves this pointer
        // empty.
        auto cell = std::make_unique<VariableColorButtonCell>();
        cell->enabledColor = Color::systemOrange();
        cell->disabledColor = Color::white(0.75, 1);
        button->setCell(std::move(cell));
        button->setEnabled(i == 0);
        content.addSubview(button);
    }
    // The increment pair.
    auto pair = kit::make<IncDecView>(Rect{350, 150, 30, 50});
    pair->setSubviews({actionButton("+", {0, 25, 30, 25}, pair, "incrementButtonClicked:"),
                       actionButton("-", {0, 0, 30, 25}, pair, "decrementButtonClicked:")});
    content.addSubview(pair);
    // An image view filling with a placeholder, and a pass-through label over it.
    auto image = kit::make<DraggableImageView>(Rect{400, 130, 80, 80});
    image->scalesAspectFill = true;
    image->setImage(kit::Image::placeholder("knob"));
    content.addSubview(image);
    auto label = kit::make<MouseRedirectingTextField>("over");
    // Without a bezel and a background the image beneath stays visible around the text.
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setFrame({400, 130, 80, 16});
    content.addSubview(label);
    // A flipped clip with a short document at its top.
    auto scroll = kit::make<kit::ScrollView>(Rect{230, 10, 120, 100});
    // The last pixel check depends on this clip. The scroll view spans y 10 to 110, so the
    // document, 40 high, lies at 70 to 110 and covers y 100; in an unflipped clip it would lie at
    // 10 to 50 and miss it.
    scroll->setContentView(kit::make<FlippedClipView>());
    auto document = kit::make<kit::View>(Rect{0, 0, 120, 40});
    document->setWantsLayer(true);
    document->layer()->setBackgroundColor(Color::rgb(0, 0.6, 1));
    scroll->setDocumentView(document);
    content.addSubview(scroll);

    pump();
    saveScreenshot(*window, "small-controls");
    // Height 176 becomes row 44, as rows count from the top. The bars start at x 10 and are 200
    // wide, so the half-full one ends at x 110: 60 falls on the bar and 160 on the bare track.
    const auto picture = kit::renderWindow(*window);
    // The half-full bar: orange left of its middle, grey right of it.
    EXPECT_TRUE(picture.isNear(60, 220 - 176, Color::systemOrange()));
    EXPECT_TRUE(picture.isNear(160, 220 - 176, Color::rgb255(90, 90, 95)));
    // The short document sits at the top of the flipped clip.
    EXPECT_TRUE(picture.isNear(290, 220 - 100, Color::rgb(0, 0.6, 1)));
}

}  // namespace
