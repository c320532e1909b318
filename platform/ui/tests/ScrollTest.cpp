/*
 * Checks how far a scroll view moves for a request and where it stops. The fixture puts a scroll
 * view 200 high in a window, and each test gives it a document, then scrolls by rect, by wheel or
 * by point and reads back the visible part. Positions are in the document's own coordinates, which
 * run upwards from the bottom, so the view first shows the document's lower end.
 */
#include <memory>

#include <gtest/gtest.h>

#include "EventInjector.h"
#include "KitFixture.h"
#include "ScrollView.h"
#include "Window.h"

namespace kit {
namespace {

class FlippedClipView : public ClipView {
public:
    bool isFlipped() const override { return true; }
};

class ScrollTest : public KitFixture {
protected:
    // A scroll view 200 high over a document whose height its constraints give.
    std::shared_ptr<View> document(double height) {
        auto doc = make<View>();
        // With the translation left on, the view's empty frame would compete with the width and
        // height constraints added next.
        doc->setTranslatesAutoresizingMaskIntoConstraints(false);
        doc->addConstraints({LayoutConstraint::make(doc, LayoutAttribute::width, 100),
                             LayoutConstraint::make(doc, LayoutAttribute::height, height)});
        scroll->setDocumentView(doc);
        return doc;
    }
    // Must stay declared before scroll, whose initializer adds the new view to this window.
    std::shared_ptr<Window> window = make<Window>(Rect{0, 0, 400, 300});
    std::shared_ptr<ScrollView> scroll = [this] {
        auto view = make<ScrollView>(Rect{0, 0, 100, 200});
        window->contentView()->addSubview(view);
        return view;
    }();
};

TEST_F(ScrollTest, scrollingToASlotMovesTheLeastDistanceAndClampsExactly) {
    auto doc = document(500);
    EXPECT_EQ(doc->frame(), (Rect{0, 0, 100, 500}));
    EXPECT_TRUE(debugLines().empty());
    EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 0, 100, 200}));

    // Slot 0 at top-down y 10, 40 high, is the rect at y 450 in the unflipped document.
    EXPECT_TRUE(doc->scrollRectToVisible({0, 500 - 10 - 40, 100, 40}));
    // The target spans y 450 to 490 and the view showed 0 to 200. The least move puts the target's
    // top at the view's top: 490 - 200 = 290.
    EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 290, 100, 200}));
    EXPECT_FALSE(doc->scrollRectToVisible({0, 300, 100, 40}));  // already shown

    doc->scrollRectToVisible({0, 480, 100, 40});  // reaches past the end
    // Showing up to 520 would need an origin of 320, but the largest origin is 500 - 200 = 300,
    // which ends exactly at 500.
    EXPECT_EQ(scroll->documentVisibleRect().maxY(), 500);
    doc->scrollRectToVisible({0, 100, 100, 300});  // taller than the view: top aligned
    // The rect's top is 100 + 300 = 400, so aligning tops gives the origin 400 - 200 = 200.
    EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 200, 100, 200}));
}

TEST_F(ScrollTest, theWheelScrollsTheInnermostScrollViewAndClamps) {
    auto doc = document(500);
    auto inner = make<ScrollView>(Rect{0, 0, 100, 50});
    auto innerDoc = make<View>(Rect{0, 0, 100, 80});
    inner->setDocumentView(innerDoc);
    doc->addSubview(inner);
    EventInjector input(*window);
    input.scrollWheel({10, 10}, 20);  // over the inner view
    EXPECT_EQ(inner->documentVisibleRect().minY(), 20);
    EXPECT_EQ(scroll->documentVisibleRect().minY(), 0);
    input.scrollWheel({10, 10}, 1000);
    // The inner document is 80 high in a view of 50, which leaves 30 to scroll.
    EXPECT_EQ(inner->documentVisibleRect().minY(), 30);
    input.scrollWheel({10, 150}, 1000);  // over the outer document only
    EXPECT_EQ(scroll->documentVisibleRect().minY(), 300);
    input.scrollWheel({10, 150}, -2000);
    EXPECT_EQ(scroll->documentVisibleRect().minY(), 0);
}

TEST_F(ScrollTest, aFlippedClipShowsAShortDocumentAtTheTop) {
    auto clip = make<FlippedClipView>();
    // The clip is put in place before document() attaches the document, so the document is laid
    // out in the flipped clip.
    scroll->setContentView(clip);
    auto doc = document(120);
    EXPECT_EQ(scroll->contentView(), clip.get());
    EXPECT_EQ(clip->frame(), (Rect{0, 0, 100, 200}));
    EXPECT_EQ(doc->convertPointToView({0, 120}, nullptr), (Point{0, 200}));  // its top edge
    // The visible rect is cut to the document's 120, though the clip is 200 high.
    EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 0, 100, 120}));
    clip->scrollToPoint({0, 50});  // nothing to scroll
    EXPECT_EQ(clip->bounds().origin, (Point{0, 0}));
}

}  // namespace
}  // namespace kit
