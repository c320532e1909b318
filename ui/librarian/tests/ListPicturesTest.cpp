// Screenshots of the list: five rows, one per selection state, and rows with stars in the three
// display modes; a few pixels checked.

#include <gtest/gtest.h>

#include "LibrarianTestSupport.h"
#include "Screenshot.h"
#include "RenderedImage.h"

namespace {

using S = SelectionState;

// Fixture that gives each test a fresh list and turns a spot in a row into image coordinates. The
// tests install a configure callback, build the rows so that it runs for them, pump the window,
// and save a screenshot. They then render the window again into an image whose pixels are compared
// with colours.
class ListPictures : public LibrarianScreenTest {
protected:
    void SetUp() override {
        LibrarianScreenTest::SetUp();
        makeList();
    }
    // A window pixel (from the top left) inside a row, `x` points from its left edge.
    std::pair<int, int> pixelIn(int64_t index, double x) {
        const auto item = row(index);
        const kit::Rect frame = item->convertRectToView(item->bounds(), nullptr);
        // View coordinates grow upward while image rows count from the top, so y is turned over: a
        // row whose middle lies at 100 in a window 400 high is read at 300. One point is taken as
        // one pixel.
        return {int(frame.minX() + x), int(window->frame().height() - frame.midY())};
    }
};

TEST_F(ListPictures, OneRowPerState) {
    SKIP_RENDERING_UNDER_TSAN();
    delegate->configure = [](SAMListViewItemView& item, int64_t index) {
        if (index == 1) {
            item.itemSubLabel = "Factory";
            item.listItemSubLabel.lock()->setStringValue(item.itemSubLabel);
            item.shouldHideListItemSubLabel = false;
            item.updateSubLabelVisibility();
        }
    };
    list->buildListViewItemsWithItemCount(5, false);
    const S order[] = {S::unSelected, S::editSelected, S::activeSelected, S::activeEditSelected, S::errorNone};
    for (int64_t index = 0; index < 5; ++index) {
        // The field records the state and the call paints it; both get the same value so that a
        // row's state and its look agree.
        row(index)->selectionState = order[index];
        row(index)->handleSlotStateChange(order[index]);
    }
    pump();
    kit::saveScreenshot(*window, "rows");
    const auto image = kit::renderWindow(*window);
    // 200 points in lies on the plain background, and 2 points in lies on the indicator strip at
    // the left edge. Row 2 is the activeSelected one in the order above.
    const auto [bgX, bgY] = pixelIn(2, 200);
    EXPECT_TRUE(image.isNear(bgX, bgY, row(2)->activeSelectedBackgroundColor));
    const auto [markX, markY] = pixelIn(2, 2);
    EXPECT_TRUE(image.isNear(markX, markY, row(2)->activeItemIndicatorBackgroundColor));
    const auto [editX, editY] = pixelIn(1, 200);
    EXPECT_TRUE(image.isNear(editX, editY, row(1)->editSelectedBackgroundColor));
}

TEST_F(ListPictures, StarsInTheirThreeModes) {
    SKIP_RENDERING_UNDER_TSAN();
    delegate->configure = [](SAMListViewItemView& item, int64_t index) {
        const auto stars = item.itemRatingView.lock();
        item.shouldHideItemRatingView = false;
        stars->setHidden(false);
        if (index == 0) stars->setNoRatingMode();
        if (index == 1) stars->setUserRatingModeWithValue(3);
        if (index == 2) stars->setCommunityRatingModeWithValue(4);
    };
    list->buildListViewItemsWithItemCount(3, false);
    pump();
    kit::saveScreenshot(*window, "stars");
    const auto image = kit::renderWindow(*window);
    // The middle of the first star of each row: orange for the user's, blue for the community's.
    const auto starCentre = [&](int64_t index) {
        const auto star = row(index)->itemRatingView.lock()->star1ImageView.lock();
        const kit::Rect frame = star->convertRectToView(star->bounds(), nullptr);
        return std::pair<int, int>{int(frame.midX()), int(window->frame().height() - frame.midY())};
    };
    // Rows 1 and 2 have 3 and 4 stars, so the first star is filled in both.
    const auto [userX, userY] = starCentre(1);
    EXPECT_TRUE(image.isNear(userX, userY, kit::Color::rgb255(255, 159, 10), 40));
    const auto [communityX, communityY] = starCentre(2);
    EXPECT_TRUE(image.isNear(communityX, communityY, kit::Color::rgb255(100, 170, 255), 40));
    const auto [emptyX, emptyY] = starCentre(0);
    // The unrated row is only checked for not being orange.
    EXPECT_FALSE(image.isNear(emptyX, emptyY, kit::Color::rgb255(255, 159, 10), 40));
}

}  // namespace
