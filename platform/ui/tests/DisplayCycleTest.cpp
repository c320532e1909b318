/*
 * Checks which views a window draws in a display cycle, in what order, and when a mark made during
 * drawing takes effect. The views count their draws and send their text to the context, so a test
 * can compare counters, the list of drawn views and the recorded commands. Some tests pump the
 * fixture's loop, others call displayIfNeeded with a recording context of their own. Where the
 * marks left by setup would blur the result, a test pumps first and then makes the one change it
 * is about.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "RecordingGraphicsContext.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

class CountingView : public View {
public:
    using View::View;
    int draws = 0;
    std::string text;
    void draw(GraphicsContext& context, Rect dirty) override {
        ++draws;
        context.drawText(AttributedString(text), dirty);
    }
};

// Changes another view while drawing, as a knob sets its label and marks its arc view.
class KnobLikeView : public CountingView {
public:
    using CountingView::CountingView;
    // Held weakly, so the knob doesn't keep the label alive; once the label is gone, drawing the
    // knob changes nothing else.
    std::weak_ptr<CountingView> label;
    void draw(GraphicsContext& context, Rect dirty) override {
        CountingView::draw(context, dirty);
        if (auto target = label.lock()) {
            target->text = "50%";
            target->setNeedsDisplay();
        }
    }
};

// Is dirty again at the end of each draw. If a cycle went on until no view was marked, it would
// not finish with this view in the tree.
class SelfMarkingView : public CountingView {
public:
    using CountingView::CountingView;
    void draw(GraphicsContext& context, Rect dirty) override {
        CountingView::draw(context, dirty);
        setNeedsDisplay();
    }
};

class DisplayCycleTest : public KitFixture {};

TEST_F(DisplayCycleTest, changesMadeWhileDrawingShowInTheNextCycle) {
    auto window = make<Window>(Rect{0, 0, 200, 100});
    auto knob = make<KnobLikeView>(Rect{0, 0, 50, 50});
    auto label = make<CountingView>(Rect{60, 0, 50, 20});
    knob->label = label;
    // The order matters: the label's turn has passed by the time the knob's draw marks it, so the
    // new text has to wait for another cycle.
    window->contentView()->setSubviews({label, knob});  // the label is drawn first
    // Two pumps are needed to settle: in the first the knob draws and marks the label again, in
    // the second the label draws and both are clean.
    pump();
    pump();
    knob->draws = 0;
    label->draws = 0;

    knob->setNeedsDisplay();
    RecordingGraphicsContext context;
    window->displayIfNeeded(context);
    EXPECT_EQ(knob->draws, 1);
    EXPECT_EQ(label->draws, 0);
    EXPECT_TRUE(label->needsDisplay());
    EXPECT_EQ(context.drawnViews(), (std::vector<const View*>{knob.get()}));

    context.clear();
    window->displayIfNeeded(context);
    EXPECT_EQ(label->draws, 1);
    ASSERT_EQ(context.drawnViews(), (std::vector<const View*>{label.get()}));
    const auto& commands = context.commands();
    // The label is the one view drawn in this cycle, so the first text command found is its own.
    const auto text = std::find_if(commands.begin(), commands.end(),
                                   [](const GraphicsCommand& c) { return c.kind == GraphicsCommand::Kind::drawText; });
    ASSERT_NE(text, commands.end());
    EXPECT_EQ(text->text.string, "50%");
}

TEST_F(DisplayCycleTest, aViewThatMarksItselfIsDrawnOncePerPump) {
    auto window = make<Window>(Rect{0, 0, 200, 100});
    auto busy = make<SelfMarkingView>(Rect{0, 0, 10, 10});
    window->contentView()->addSubview(busy);
    pump();
    EXPECT_EQ(busy->draws, 1);
    pump();
    pump();
    // One draw from the first pump and one from each of the two after it: 1 + 2 = 3.
    EXPECT_EQ(busy->draws, 3);
}

TEST_F(DisplayCycleTest, drawsDirtyVisibleViewsWithLayerBackgroundsInWindowCoordinates) {
    auto window = make<Window>(Rect{0, 0, 200, 100});
    auto parent = make<CountingView>(Rect{10, 10, 100, 80});
    auto child = make<CountingView>(Rect{5, 5, 20, 20});
    auto hidden = make<CountingView>(Rect{0, 0, 20, 20});
    hidden->setHidden(true);
    parent->setWantsLayer(true);
    parent->layer()->setBackgroundColor(Color::systemOrange());
    parent->setSubviews({child, hidden});
    window->contentView()->addSubview(parent);
    // Takes the content view itself out of the expected list. Its subviews keep their own marks
    // and must still be reached through the unmarked parent.
    window->contentView()->setNeedsDisplay(false);
    RecordingGraphicsContext context;
    window->displayIfNeeded(context);
    EXPECT_EQ(context.drawnViews(), (std::vector<const View*>{parent.get(), child.get()}));
    EXPECT_EQ(context.commands()[0].rect, (Rect{10, 10, 100, 80}));
    const auto fill = std::find_if(context.commands().begin(), context.commands().end(),
                                   [](const GraphicsCommand& c) { return c.kind == GraphicsCommand::Kind::fillRect; });
    ASSERT_NE(fill, context.commands().end());
    EXPECT_EQ(fill->fillColor, Color::systemOrange());
    // The fill is in the view's own coordinates and starts at zero, while the rect that begins the
    // view, checked above, is in the window's.
    EXPECT_EQ(fill->rect, (Rect{0, 0, 100, 80}));
    const auto childBegin = std::find_if(context.commands().begin(), context.commands().end(), [&](const GraphicsCommand& c) {
        return c.kind == GraphicsCommand::Kind::beginView && c.view == child.get();
    });
    // The child's origin is added to its parent's: 10 + 5 = 15 on both axes.
    EXPECT_EQ(childBegin->rect, (Rect{15, 15, 20, 20}));
    EXPECT_EQ(hidden->draws, 0);
}

TEST_F(DisplayCycleTest, aRelayoutMarksOnlyTheMovedView) {
    auto window = make<Window>(Rect{0, 0, 300, 100});
    auto page = window->contentView()->sharedSelf<View>();
    auto a = make<CountingView>();
    auto b = make<CountingView>();
    for (auto& v : {a, b}) {
        // Without this the frame would be turned into constraints too, which would compete with
        // the ones added below.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        page->addSubview(v);
    }
    auto aLeft = LayoutConstraint::make(a, LayoutAttribute::left, page, LayoutAttribute::left, 1, 10);
    page->addConstraints({aLeft,
                          LayoutConstraint::make(a, LayoutAttribute::top, page, LayoutAttribute::top),
                          LayoutConstraint::make(a, LayoutAttribute::width, 20),
                          LayoutConstraint::make(a, LayoutAttribute::height, 20),
                          LayoutConstraint::make(b, LayoutAttribute::left, page, LayoutAttribute::left, 1, 100),
                          LayoutConstraint::make(b, LayoutAttribute::top, page, LayoutAttribute::top),
                          LayoutConstraint::make(b, LayoutAttribute::width, 20),
                          LayoutConstraint::make(b, LayoutAttribute::height, 20)});
    pump();
    // Moves a from x = 10 to x = 30 while b stays at 100. No pump follows, so the new frame has to
    // be in place by the time displayIfNeeded draws.
    aLeft->setConstant(30);
    RecordingGraphicsContext context;
    window->displayIfNeeded(context);
    EXPECT_EQ(context.drawnViews(), (std::vector<const View*>{a.get()}));
    EXPECT_EQ(a->frame().minX(), 30);
}

}  // namespace
}  // namespace kit
