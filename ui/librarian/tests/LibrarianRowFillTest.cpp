// The librarian panel's filling of a row per mode: title, raw title, sub-title, stars,
// editability, colours and rename addressing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibrarianTestSupport.h"
#include "LibrarianViewController.h"

namespace {

using Mode = LibrarianMode;

// Rows are filled here without a list or window: a row made by the panel's own createListItem is
// put in a plain holder view, passed to configureListItem and then read back. The inputs are the
// panel's currentMode and its parallel item vectors, which are public and have to be set before
// the fill. The tests cover a table of modes and ratings, a row caught in the middle of a rename,
// and the parsing of rating texts on its own.
class RowFill : public LibrarianScreenTest {
protected:
    std::shared_ptr<SAMListViewItemView> filledRow(int64_t index) {
        auto row = panel->createListItem();
        holder->addSubview(row);
        // A marker in both the stored label and the text field, so a fill that leaves the title
        // alone can be told from one that writes an empty title. The index 6 case relies on it.
        row->itemLabel = "Before";
        row->listItemLabel->setStringValue("Before");
        panel->configureListItem(*row, index);
        return row;
    }
    // Folds the rating view into one table cell, such as "community 4 of id-5". A hidden view or a
    // zero rating returns early, so for those rows the rating's source and preset ID go unchecked.
    // The row must have a live rating view.
    std::string stars(const SAMListViewItemView& row) {
        const auto view = row.itemRatingView.lock();
        if (view->isHidden()) return "hidden";
        if (view->currentRating == 0) return "none";
        return (view->isInUserRatingMode ? "user " : "community ") + std::to_string(view->currentRating) + " of " +
               view->presetID;
    }
    std::shared_ptr<LibrarianViewController> panel = kit::make<LibrarianViewController>(kit::FromInterfaceFile{});
    // GoogleTest builds a new fixture for each test, so the panel and its vectors start fresh per
    // test, but the cases looped over inside one test share them.
    std::shared_ptr<kit::View> holder = kit::make<kit::View>(kit::Rect{0, 0, 298, 40});
};

TEST_F(RowFill, EachModeFillsItsTitleSubTitleStarsAndRenameAddressing) {
    struct Case {
        Mode mode;
        int64_t index;
        // A usable user rating wins over the community's: "3" and "5" show user 3. With "0" or
        // "abc" the community rating is used, and "9" with an empty community text leaves no
        // stars.
        std::string user, community;
        std::string title, raw, subLabel, stars;
        bool canEditTitle;
        std::string renameParam, indexKey, nameKey;
    };
    const std::string preset = "setDevicePresetNameAtIndex";
    const Case cases[] = {
        {Mode::devicePreset, 5, "", "", "<02B> Crunch", "Crunch", "hidden", "hidden", true, preset,
         preset + "_IndexKey", preset + "_NameKey"},
        {Mode::impulseResponse, 5, "", "", " Crunch", "Crunch", "hidden", "hidden", true,
         "setDeviceImpulseResponseNameAtIndex", "itemIndex", "itemName"},
        {Mode::userCloudPreset, 5, "", "", "Crunch", "Crunch", "hidden", "hidden", false, preset, preset + "_IndexKey",
         preset + "_NameKey"},
        {Mode::cloudSearchPreset, 5, "0", "4", "Crunch", "Crunch", "Ann", "community 4 of id-5", false, preset,
         preset + "_IndexKey", preset + "_NameKey"},
        {Mode::cloudSearchPreset, 5, "3", "5", "Crunch", "Crunch", "Ann", "user 3 of id-5", false, preset,
         preset + "_IndexKey", preset + "_NameKey"},
        {Mode::cloudSearchPreset, 5, "0", "0", "Crunch", "Crunch", "Ann", "none", false, preset, preset + "_IndexKey",
         preset + "_NameKey"},
        {Mode::cloudSearchPreset, 5, "abc", "2", "Crunch", "Crunch", "Ann", "community 2 of id-5", false, preset,
         preset + "_IndexKey", preset + "_NameKey"},
        {Mode::cloudSearchPreset, 5, "9", "", "Crunch", "Crunch", "Ann", "none", false, preset, preset + "_IndexKey",
         preset + "_NameKey"},
        // Past the names only editability, colours and addressing change.
        {Mode::impulseResponse, 6, "", "", "Before", "", "hidden", "hidden", true,
         "setDeviceImpulseResponseNameAtIndex", "itemIndex", "itemName"},
    };
    // Six names make index 5 the last valid one and index 6 the first past the end. The other
    // names differ from "Crunch", so a fill that is off by one shows up in the title.
    panel->itemNames = {"A", "B", "C", "D", "E", "Crunch"};
    panel->itemAuthors = std::vector<std::string>(6, "Ann");
    panel->itemPresetIDs = {"id-0", "id-1", "id-2", "id-3", "id-4", "id-5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + " " + c.user + "/" + c.community);
        panel->currentMode = c.mode;
        panel->itemUserRatings = std::vector<std::string>(6, c.user);
        panel->itemCommunityRatings = std::vector<std::string>(6, c.community);
        const auto row = filledRow(c.index);
        EXPECT_EQ(row->listItemLabel->stringValue(), c.title);
        EXPECT_EQ(row->itemRawLabelValue, c.raw);
        // When the flag is set the label's text is not read. The next check ties the view's real
        // visibility to the same expectation, so flag and view cannot disagree unnoticed.
        EXPECT_EQ(row->shouldHideListItemSubLabel ? "hidden" : row->listItemSubLabel.lock()->stringValue(), c.subLabel);
        EXPECT_EQ(row->listItemSubLabel.lock()->isHidden(), c.subLabel == "hidden");
        EXPECT_EQ(stars(*row), c.stars);
        // An unrated but visible row reads "none", so it is checked for its source too.
        if (c.stars != "hidden") {
            EXPECT_EQ(row->itemRatingView.lock()->presetSource, PresetSource::cloudSearch);
        }
        EXPECT_EQ(row->canEditTitle, c.canEditTitle);
        EXPECT_EQ(row->titleGroupID, "deviceCommand");
        EXPECT_EQ(row->titleParamID, c.renameParam);
        EXPECT_EQ(row->titleIndexDictKey, c.indexKey);
        EXPECT_EQ(row->titleNameDictKey, c.nameKey);
        // The panel's colours, shown at once in the row's state.
        EXPECT_EQ(row->activeSelectedTextColor, kit::Color::rgb255(240, 214, 81));
        EXPECT_EQ(row->listItemLabel->textColor(), kit::Color::rgb255(196, 196, 196));
        // The holder outlives the loop, so without this the rows of earlier cases would pile up in
        // it.
        row->removeFromSuperview();
    }
}

TEST_F(RowFill, FillingARowBeingRenamedAbandonsTheEditWithoutSending) {
    panel->itemNames = {"Clean"};
    auto row = panel->createListItem();
    holder->addSubview(row);
    auto editor = kit::make<kit::View>(kit::Rect{0, 0, 10, 10});
    row->addSubview(editor);
    row->titleEditorView = editor;
    // The edit state is assembled by hand from an editor subview, the row's reference to it and
    // this flag, so no real editing session is needed.
    row->isInTitleEditMode = true;
    panel->configureListItem(*row, 0);
    EXPECT_FALSE(row->isInTitleEditMode);
    // The test's own pointer keeps the editor alive, so its detachment can be checked after the
    // row has let go of it.
    EXPECT_EQ(editor->superview(), nullptr);
    EXPECT_EQ(row->titleEditorView, nullptr);
    // Queued work runs first, so a rename sent late would also be caught by the next check.
    settle();
    EXPECT_TRUE(bridge().calls().empty());
    // The row reports to the panel.
    EXPECT_EQ(row->getListViewDelegate().get(), static_cast<ListViewDelegate*>(panel.get()));
}

// Values above five are rejected, not clamped: "6" and "12" give 0, while the leading zero in "05"
// is accepted. Signs, trailing spaces, letters and empty text also give 0, the same result as a
// genuine "0".
TEST_F(RowFill, RatingTextsAreDecimalDigitsUpToFive) {
    struct Case {
        const char* text;
        int64_t stars;
    };
    for (const Case& c : {Case{"0", 0}, Case{"4", 4}, Case{"05", 5}, Case{"6", 0}, Case{"12", 0}, Case{"", 0},
                          Case{"-1", 0}, Case{"3 ", 0}, Case{"abc", 0}}) {
        EXPECT_EQ(LibrarianViewController::starsOfRatingText(c.text), c.stars) << c.text;
    }
}

}  // namespace
