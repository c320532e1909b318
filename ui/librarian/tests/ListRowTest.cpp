// A list row: its look per selection state, what it does when it enters a superview, its
// sub-label layouts and renaming.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LibrarianTestSupport.h"

namespace {

using S = SelectionState;

// Fixture that loads single rows from their nib, with no list around them. The tests put a row
// into a holder 298 points wide and 25 high, which makes it apply its title and state. They then
// change flags or call the row's update methods and read the labels, layers and constraints
// directly. Properties that entry should apply have to be set before the row is added.
class ListRow : public LibrarianScreenTest {
protected:
    std::shared_ptr<SAMListViewItemView> loadRow() {
        return std::dynamic_pointer_cast<SAMListViewItemView>(PlatformUtils::loadViewFromNib("SAMListViewItemView"));
    }
};

// No two of these colours are equal, so a match in a check tells which property the row took its
// colour from.
const kit::Color kUnselectedText = kit::Color::rgb255(10, 20, 30);
const kit::Color kUnselectedBackground = kit::Color::rgb255(40, 50, 60);
const kit::Color kEditText = kit::Color::rgb255(70, 80, 90);
const kit::Color kEditBackground = kit::Color::rgb255(100, 110, 120);
const kit::Color kActiveText = kit::Color::rgb255(130, 140, 150);
const kit::Color kActiveBackground = kit::Color::rgb255(160, 170, 180);
const kit::Color kIndicator = kit::Color::rgb255(190, 200, 210);
// This one is never given to the row as a property. Finding it on the indicator afterwards means
// the state change left the indicator's colour alone.
const kit::Color kEarlierIndicator = kit::Color::rgb255(1, 2, 3);

TEST_F(ListRow, EachStateHasItsLookAndAnInvalidStateChangesNothing) {
    // The first field is the state to enter; the others are what the row must show and print after
    // entering it.
    struct Case {
        S state;
        bool indicatorHidden;
        kit::Color title, subLabel, background, indicator;
        std::string printed;
    };
    // Each case starts from the editSelected look, so an edit colour in the expected values can be
    // a leftover. For errorNone all the values are leftovers: the title, sub-label and background
    // keep their edit colours and the indicator stays hidden.
    const Case cases[] = {
        {S::unSelected, true, kUnselectedText, kUnselectedText, kUnselectedBackground, kEarlierIndicator, ""},
        {S::editSelected, true, kEditText, kEditText, kEditBackground, kEarlierIndicator, ""},
        // The sub-label keeps the colour of the state before.
        {S::activeSelected, false, kActiveText, kEditText, kActiveBackground, kIndicator, ""},
        {S::activeEditSelected, false, kActiveText, kActiveText, kEditBackground, kIndicator, ""},
        {S::errorNone, true, kEditText, kEditText, kEditBackground, kEarlierIndicator,
         "!!!Invalid Selection State Received!!!\n"},
    };
    auto holder = kit::make<kit::View>(kit::Rect{0, 0, 298, 25});
    for (const Case& c : cases) {
        SCOPED_TRACE(stateName(c.state));
        // A new row for each case keeps the colours of one case from leaking into the next. The
        // holder is shared, which is why the row is taken out again at the end.
        auto row = loadRow();
        row->unselectedTextColor = kUnselectedText;
        row->unselectedBackgroundColor = kUnselectedBackground;
        row->editSelectedTextColor = kEditText;
        row->editSelectedBackgroundColor = kEditBackground;
        row->activeSelectedTextColor = kActiveText;
        row->activeSelectedBackgroundColor = kActiveBackground;
        row->activeItemIndicatorBackgroundColor = kIndicator;
        holder->addSubview(row);
        const auto indicator = row->activeItemIndicator.lock();
        // Entering editSelected first gives the row a known earlier look. The indicator is painted
        // by hand after that, so that only the state under test can replace the colour.
        row->handleSlotStateChange(S::editSelected);
        indicator->layer()->setBackgroundColor(kEarlierIndicator);

        // The capture starts after the preparation, so the text compared comes from the state
        // change under test alone.
        captureStandardOutput();
        row->handleSlotStateChange(c.state);
        EXPECT_EQ(capturedStandardOutput(), c.printed);
        EXPECT_EQ(indicator->isHidden(), c.indicatorHidden);
        EXPECT_EQ(row->listItemLabel->textColor(), c.title);
        EXPECT_EQ(row->listItemSubLabel.lock()->textColor(), c.subLabel);
        EXPECT_EQ(row->layer()->backgroundColor(), c.background);
        EXPECT_EQ(indicator->layer()->backgroundColor(), c.indicator);
        row->removeFromSuperview();
    }
}

TEST_F(ListRow, EnteringASuperviewShowsTheTitleAndTheCurrentState) {
    // The title, state, images and flag are all set before the row is added, and nothing else is
    // called before the checks. What they find was therefore applied on entry into the holder.
    auto row = loadRow();
    row->itemLabel = "Clean Slate";
    row->selectionState = S::activeSelected;
    row->itemCategoryImages = SAMListViewItemView::CategoryImages{kit::Image::named("Star_UserRating"),
                                                                  kit::Image::named("Star_NoRating")};
    row->shouldHideCategoryImageView = true;
    auto holder = kit::make<kit::View>(kit::Rect{0, 0, 298, 25});
    holder->addSubview(row);
    EXPECT_EQ(row->listItemLabel->stringValue(), "Clean Slate");
    // The row becomes its own slot delegate. The cast makes both sides SlotDelegate pointers,
    // because a base class part need not have the same address as the whole object.
    EXPECT_EQ(row->slotDelegate.lock().get(), static_cast<SlotDelegate*>(row.get()));
    EXPECT_FALSE(row->activeItemIndicator.lock()->isHidden());
    EXPECT_EQ(row->layer()->backgroundColor(), row->activeSelectedBackgroundColor);
    // The flag hides the category view but does not stop it from being made: the left image view
    // exists and holds the first image of the pair.
    EXPECT_TRUE(row->categoryImageViewWasCreated);
    EXPECT_EQ(row->itemCategoryImageViewLeft.lock()->image()->name(), "Star_UserRating");
    EXPECT_TRUE(row->itemCategoryView.lock()->isHidden());
}

TEST_F(ListRow, TheSubLabelSwitchesTheTitleBetweenItsTwoLayouts) {
    auto row = loadRow();
    auto holder = kit::make<kit::View>(kit::Rect{0, 0, 298, 25});
    holder->addSubview(row);
    // Measures the gap above the title. Coordinates grow upward, so in a row 25 high a gap of 5
    // means the title's upper edge is at 20, and a gap of 1 means it is at 24.
    const auto titleTop = [&] {
        const kit::Rect title = row->listItemLabel->convertRectToView(row->listItemLabel->bounds(), row.get());
        return row->bounds().height() - title.maxY();
    };
    EXPECT_TRUE(row->listItemSubLabel.lock()->isHidden());
    EXPECT_EQ(titleTop(), 5);
    row->shouldHideListItemSubLabel = false;
    // Changing the flag is not enough by itself; this call shows the sub-label and swaps the
    // title's centre constraint for its top constraint.
    row->updateSubLabelVisibility();
    EXPECT_FALSE(row->listItemSubLabel.lock()->isHidden());
    EXPECT_TRUE(row->listItemLabelTopConstraint->isActive());
    EXPECT_FALSE(row->listItemLabelCenterYConstraint->isActive());
    EXPECT_EQ(titleTop(), 1);
}

// The title takes the row's width (less its margins) unless the row shows stars or category
// images beside it; a name longer than that ends in an ellipsis.
TEST_F(ListRow, TheTitleUsesTheRoomTheRowLeavesAndEndsALongNameInAnEllipsis) {
    auto row = loadRow();
    auto holder = kit::make<kit::View>(kit::Rect{0, 0, 298, 25});
    holder->addSubview(row);
    const auto titleWidth = [&] {
        // Constraint changes reach the bounds only when layout runs, so without this the width of
        // the earlier layout could be read.
        row->layoutSubtreeIfNeeded();
        return row->listItemLabel->bounds().width();
    };
    row->shouldHideItemRatingView = true;
    row->updateLabelRoom();
    const double wide = titleWidth();
    EXPECT_EQ(wide, 298 - 18);
    row->shouldHideItemRatingView = false;
    row->updateLabelRoom();
    // With stars shown the title must lose more than 100 points, so it ends up under 180 of its
    // 280.
    EXPECT_LT(titleWidth(), wide - 100);
    row->shouldHideItemRatingView = true;
    row->updateLabelRoom();
    EXPECT_EQ(titleWidth(), wide);

    row->listItemLabel->setStringValue("<01D> 28. American Clean Combo, the long version of it");
    EXPECT_EQ(row->listItemLabel->lineBreakMode(), kit::LineBreakMode::truncatingTail);
    const std::string shown = row->listItemLabel->drawnString();
    // A search backwards from position 0 can only match at the very start, so this tests that the
    // drawn text begins with the name.
    EXPECT_EQ(shown.rfind("<01D> 28. American Clean Combo", 0), 0u) << shown;
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes are
    // compared.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6") << shown;
}

TEST_F(ListRow, RenamingNeedsATitleThatMayBeEdited) {
    auto row = loadRow();
    EXPECT_EQ(row->titleGroupID, "deviceCommand");
    EXPECT_EQ(row->titleParamID, "setDevicePresetNameAtIndex");
    EXPECT_EQ(row->titleIndexDictKey, "setDevicePresetNameAtIndex_IndexKey");
    EXPECT_EQ(row->titleNameDictKey, "setDevicePresetNameAtIndex_NameKey");
    // The flag is set by hand as if renaming had been asked for. Slot edit mode must refuse on
    // this freshly loaded row, which shows in the flag being cleared and no editor being made.
    row->isInTitleEditMode = true;
    row->enterSlotEditMode();
    EXPECT_FALSE(row->isInTitleEditMode);
    EXPECT_EQ(row->titleEditorView, nullptr);

    // Leaving title edit mode takes the editor away.
    auto editor = kit::make<kit::View>(kit::Rect{0, 0, 10, 10});
    row->addSubview(editor);
    // A plain view serves as the editor. The local pointer keeps it alive after the row lets go of
    // it, so its superview can still be checked.
    row->titleEditorView = editor;
    row->isInTitleEditMode = true;
    row->exitTitleEditMode();
    EXPECT_FALSE(row->isInTitleEditMode);
    EXPECT_EQ(editor->superview(), nullptr);
    EXPECT_EQ(row->titleEditorView, nullptr);
}

}  // namespace
