/*
 * Checks how views find the view under a point, convert coordinates between flipped and unflipped
 * parents, and keep their tree consistent. Every test hangs its views below a window's content
 * view, whose y grows upward, and compares hits, frames and converted points with values worked
 * out by hand. Two small subclasses supply the special behaviour: one refuses hits, the other
 * counts y from its top edge. Refused edits are seen through the fixture's debugLines().
 */
#include <memory>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

// Answers null without asking its subviews, so its whole subtree drops out of hit testing.
class PassThroughView : public View {
public:
    using View::View;
    View* hitTest(Point) override { return nullptr; }
};

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

class ViewGeometryTest : public KitFixture {};

// Hands back the base pointer, so calls can be nested while building the tree; overrides still
// apply, being virtual.
std::shared_ptr<View> named(std::shared_ptr<View> view, const char* name) {
    view->setIdentifier(name);
    return view;
}

TEST_F(ViewGeometryTest, hitTestingFollowsVisibilityFlippingAndBounds) {
    auto window = make<Window>(Rect{0, 0, 200, 200});
    View& content = *window->contentView();
    content.setIdentifier("content");
    auto button = named(make<View>(Rect{10, 10, 50, 20}), "button");
    auto cover = named(make<PassThroughView>(Rect{10, 10, 50, 20}), "cover");
    cover->addSubview(named(make<View>(Rect{0, 0, 50, 20}), "cover child"));
    auto flipped = named(make<FlippedView>(Rect{100, 100, 80, 80}), "flipped");
    auto nearTop = named(make<View>(Rect{0, 0, 20, 10}), "near top");
    flipped->addSubview(nearTop);
    auto hidden = named(make<View>(Rect{10, 100, 30, 30}), "hidden");
    hidden->setHidden(true);
    auto transparent = named(make<View>(Rect{10, 150, 30, 30}), "transparent");
    transparent->setAlpha(0);
    auto clipped = named(make<View>(Rect{120, 10, 40, 40}), "clipped");
    // In content coordinates this child spans x 165 to 175, past its parent's right edge at 160.
    clipped->addSubview(named(make<View>(Rect{45, 0, 10, 10}), "outside"));
    // The order matters: cover comes after button with the same frame, so it lies in front and is
    // asked first.
    for (auto& view : {button, std::shared_ptr<View>(cover), std::shared_ptr<View>(flipped), hidden, transparent, clipped}) {
        content.addSubview(view);
    }

    struct Case {
        Point point;
        const char* expected;
    };
    // The flipped view spans y 100 to 180. Height 175 is 180 - 175 = 5 below its top and falls in
    // the 10 high "near top"; height 105 is 75 below and reaches only the flipped view itself.
    const Case cases[] = {
        {{20, 15}, "button"},       // the pass-through cover and its child are skipped
        {{105, 175}, "near top"},   // the flipped parent's y 0 is its top edge
        {{105, 105}, "flipped"},
        {{15, 110}, "content"},     // hidden views are never hit
        {{15, 160}, "transparent"}, // alpha 0 still hits
        {{170, 15}, "content"},     // outside its parent's bounds
        {{130, 20}, "clipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        View* hit = content.hitTest(c.point);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->identifier(), c.expected);
    }
    // Outside the 200 wide content the answer is null, not the content view.
    EXPECT_EQ(content.hitTest({250, 10}), nullptr);
}

TEST_F(ViewGeometryTest, pinnedToTheBottomAsEachParentCountsIt) {
    for (const bool flippedParent : {false, true}) {
        SCOPED_TRACE(flippedParent ? "flipped parent" : "unflipped parent");
        auto window = make<Window>(Rect{0, 0, 300, 200});
        auto parent = flippedParent ? std::shared_ptr<View>(make<FlippedView>(Rect{0, 0, 300, 200}))
                                    : make<View>(Rect{0, 0, 300, 200});
        window->contentView()->addSubview(parent);
        // Made without a frame, so the position and size expected below come from the constraints
        // alone.
        auto child = make<View>();
        child->setTranslatesAutoresizingMaskIntoConstraints(false);
        parent->addSubview(child);
        parent->addConstraints({
            LayoutConstraint::make(child, LayoutAttribute::left, parent, LayoutAttribute::left, 1, 10),
            LayoutConstraint::make(child, LayoutAttribute::bottom, parent, LayoutAttribute::bottom),
            LayoutConstraint::make(child, LayoutAttribute::width, 50),
            LayoutConstraint::make(child, LayoutAttribute::height, 20),
        });
        // The bottom edge is at y 200 in a flipped parent, so the frame starts at 200 - 20 = 180.
        // No layout call comes first: reading the frame must already give the solved one.
        EXPECT_EQ(child->frame(), (Rect{10, flippedParent ? 180.0 : 0.0, 50, 20}));
        // The child's own bottom-left corner is at the window's bottom either way.
        EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{10, 0}));
        // A null view stands for the window's coordinates.
        EXPECT_EQ(child->convertRectToView(child->bounds(), nullptr), (Rect{10, 0, 50, 20}));
        // The opposite direction: a window point is brought into the child.
        EXPECT_EQ(child->convertPoint({10, 0}, nullptr), (Point{0, 0}));
    }
}

TEST_F(ViewGeometryTest, conversionsThroughMixedFlippingRoundTrip) {
    auto window = make<Window>(Rect{0, 0, 400, 300});
    auto outer = make<FlippedView>(Rect{20, 30, 200, 150});
    auto middle = make<View>(Rect{10, 20, 100, 80});
    auto inner = make<FlippedView>(Rect{5, 7, 40, 30});
    window->contentView()->addSubview(outer);
    outer->addSubview(middle);
    middle->addSubview(inner);
    // Inner's top-left (0, 0) is the top edge of its frame in middle (y 37), which in the
    // flipped outer is 80 - 37 = 43 below middle's top at 20, so y 63 from outer's top, and
    // outer's top is at 30 + 150 = 180 in the window.
    EXPECT_EQ(inner->convertPointToView({0, 0}, nullptr), (Point{35, 117}));
    EXPECT_EQ(inner->convertPointToView({0, 0}, outer.get()), (Point{15, 63}));
    // Both fractions are exact in binary, so the round trips can be compared without a tolerance.
    const Point p{3.25, 4.5};
    EXPECT_EQ(inner->convertPoint(inner->convertPointToView(p, middle.get()), middle.get()), p);
    // Going by way of the window must agree with converting straight to outer.
    EXPECT_EQ(outer->convertPoint(inner->convertPointToView(p, nullptr), nullptr),
              inner->convertPointToView(p, outer.get()));
}

TEST_F(ViewGeometryTest, treeEditsKeepOwnershipAndOrder) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto a = make<View>();
    auto b = make<View>();
    auto c = make<View>();
    View& content = *window->contentView();
    content.setSubviews({a, b, c});
    EXPECT_EQ(b->window(), window.get());
    // Replaces the whole list: c and a change places, and b is detached from both parent and
    // window. The test's own pointer keeps b alive.
    content.setSubviews({c, a});
    EXPECT_EQ(content.subviews(), (std::vector<std::shared_ptr<View>>{c, a}));
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(b->window(), nullptr);
    a->addSubview(b);
    b->setTag(7);
    // The tag is found two levels down, since b now sits inside a.
    EXPECT_EQ(content.viewWithTag(7), b.get());
    b->addSubview(a);  // would make a loop: refused
    EXPECT_EQ(a->superview(), &content);
    EXPECT_EQ(debugLines().size(), 1u);
    // A frame with a NaN is refused and reported, so b keeps the empty frame it was made with.
    b->setFrame({0, 0, std::nan(""), 1});
    EXPECT_EQ(b->frame(), (Rect{}));
    EXPECT_EQ(debugLines().size(), 2u);
}

}  // namespace
}  // namespace kit
