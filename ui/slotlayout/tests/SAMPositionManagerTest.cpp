/*
 * Exercises the layout arithmetic of a slot manager against hand-computed numbers, mostly without
 * children or a window. Tests set limits first, then current sizes, margins and gaps through the
 * clamping setters, and then either call one calculation directly or run updateSlots and read back
 * the frames. Column and row counts lead to column and row locations, those to slot frames, and
 * the frames to the content size, and each stage has its own test. The slot list is the shared
 * state that matters most: while it is empty, setters store their value without a layout pass, so
 * several tests fill it last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "SAMPositionManagerViewController.h"

using kit::Rect;
using Manager = SAMPositionManagerViewController;

namespace {

// Gives the tests a manager with a scroll view of known size, a way to fake a slot count, and a
// way to read what the manager prints. Printed text matters because several refusals are reported
// on standard output, with at most a false or zero result beside it.
class SlotManagerTest : public kit::KitFixture {
protected:
    // A manager as an interface file makes it, with a scroll view of the given size.
    std::shared_ptr<Manager> make(double width = 300, double height = 300) {
        // The scroll view's size is an input to the arithmetic, not just a backdrop: percentage
        // margins, centring and auto-sizing are all worked out from it, so a test's expected
        // numbers depend on the width and height passed here.
        auto manager = kit::make<Manager>(kit::FromInterfaceFile{});
        manager->setScrollView(kit::make<kit::ScrollView>(Rect{0, 0, width, height}));
        return manager;
    }
    // Puts zero rectangles in the slot list so that code which counts slots has something to
    // count. It replaces the whole list, so frames from an earlier layout are lost. Once it has
    // run, a setter that changes a value can trigger a layout pass.
    static void fillSlots(Manager& m, size_t count) { m.slots().assign(count, Rect{}); }
    // Returns everything the action prints to standard output. GoogleTest allows one stdout
    // capture at a time, so the action must not start another, and calls to this helper cannot be
    // nested.
    static std::string captured(const std::function<void()>& action) {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace

// Checks a manager straight from its constructor, without the helper that attaches a scroll view,
// so the scroll and content views found here are ones the manager supplies itself.
TEST_F(SlotManagerTest, defaultsOfANewManager) {
    auto m = kit::make<Manager>(kit::FromInterfaceFile{});
    EXPECT_EQ(m->slotArrangementType, SlotArrangementType::horizontal);
    EXPECT_EQ(m->autoMutatingManagementType, AutoMutatingManagementType::valueCount);
    EXPECT_EQ(m->gridAutoSlotGapSizingType, GridAutoSlotGapSizingType::minimumGaps);
    EXPECT_EQ(m->newSlotIndexIdentifier, -1);
    EXPECT_EQ(m->notWithinSlotIdentifier, -2);
    const std::pair<const char*, double> values[] = {
        {"currentTopMargin", m->currentTopMargin()},        {"topMarginMax", m->topMarginMax},
        {"bottomMarginMax", m->bottomMarginMax},            {"leftMarginMax", m->leftMarginMax},
        {"rightMarginMax", m->rightMarginMax},              {"currentRightMargin", m->currentRightMargin()},
        {"connectorLineYOffset", m->connectorLineYOffset},  {"animationDurIncreaseValue", m->animationDurIncreaseValue},
        {"autoScrollRefireInterval", m->autoScrollRefireInterval}, {"artificialMoveDelta", m->artificialMoveDelta},
        {"slot recalc", m->animationDurSlotRecalc},        {"sibling", m->animationDurSiblingAutoPositionDuringDrag},
        {"drag end", m->animationDurViewPositionOnDragEnd}, {"deleted", m->animationDurViewDeleted},
        {"new child", m->animationDurNewChildHighlight},    {"content sizing", m->animationDurContentViewSizing},
    };
    // Paired with the values above by position, not by name. The loop takes its length from the
    // values array, so a new entry has to be added to both arrays at the same index.
    const double expected[] = {0, 20.0, 20.0, 20.0, 20.0, 0, 10.0, 0.01, 0.025, 12.0, 0.23, 0.23, 0.23, 0.23, 0.23, 0.23};
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i].second, expected[i]) << values[i].first;
    EXPECT_TRUE(m->disableAutoScroll);
    EXPECT_TRUE(m->manageCursorVisibilityDuringEdit);
    EXPECT_EQ(m->autoScrollCancelIgnoreCount, 10);
    EXPECT_FALSE(m->childrenInUseCount());
    // Empty rather than some default arrangement: arrangementTypeDidChange reports no change while
    // nothing has been recorded, so a fresh manager does not look as if it had just switched.
    EXPECT_FALSE(m->lastSlotArrangementType);

    EXPECT_TRUE(m->views().empty());
    EXPECT_TRUE(m->slots().empty());
    EXPECT_TRUE(m->slotGroupers().empty());
    EXPECT_TRUE(m->columnLocations().empty());
    EXPECT_TRUE(m->preReorderEditSelectionData().empty());
    EXPECT_FALSE(m->selectionGroupIsContiguous());
    const auto scroll = m->scrollView();
    const auto content = m->contentView();
    ASSERT_TRUE(scroll && content);
    // Asking again must give the same object. A getter that built a new view on each call would
    // pass the null check above but lose whatever had been attached to the first one.
    EXPECT_EQ(m->scrollView(), scroll);
    EXPECT_EQ(m->contentView(), content);
    EXPECT_TRUE(content->subviews().empty());

    // A new child does not start with the manager's own default arrangement: the manager begins as
    // horizontal, the child as gridHorizontalScroll. Its slotID starts at -1, the same value as
    // the manager's newSlotIndexIdentifier.
    SAMDraggableView child{kit::FromInterfaceFile{}};
    EXPECT_EQ(child.slotID, -1);
    EXPECT_EQ(child.slotArrangementType, SlotArrangementType::gridHorizontalScroll);
    EXPECT_EQ(child.selectionState, SelectionState::unSelected);
    EXPECT_FALSE(child.multiSelectModeActive);
    EXPECT_FALSE(child.currentHeightOrWidth);
}

// Follows one property write at a time through three questions: which value ends up stored,
// whether a layout pass ran, and whether the animation flag is back to false afterwards.
TEST_F(SlotManagerTest, observersClampStoreAndLayOutOnlyOnChange) {
    struct Case {
        const char* name;
        std::function<void(Manager&)> setUp;
        std::function<void(Manager&)> write;
        std::function<double(Manager&)> read;
        double stored;
        // The number of layout passes caused by the write alone, taken as a difference, so passes
        // triggered by the set-up step do not count.
        int64_t passes;
    };
    // With a 200 x 300 parent, 0.1 of the height stores 30 and 0.5 of the width stores 100,
    // whatever number was written. An unchanged value costs no pass, and change is judged against
    // the stored number. In the last two rows the value is still stored, but the flag holds back
    // the pass that would normally follow.
    const Case cases[] = {
        {"margin above its maximum", [](Manager&) {}, [](Manager& m) { m.setCurrentTopMargin(50); },
         [](Manager& m) { return m.currentTopMargin(); }, 20.0, 1},
        {"the same margin again", [](Manager& m) { m.setCurrentTopMargin(20); },
         [](Manager& m) { m.setCurrentTopMargin(20.0); }, [](Manager& m) { return m.currentTopMargin(); }, 20.0, 0},
        {"a minimum above the maximum wins", [](Manager& m) { m.leftMarginMin = 30; },
         [](Manager& m) { m.setCurrentLeftMargin(5); }, [](Manager& m) { return m.currentLeftMargin(); }, 30.0, 1},
        {"percent of the parent, unclamped", [](Manager& m) { m.topMarginPercentOfParentHeight = 0.1; },
         [](Manager& m) { m.setCurrentTopMargin(5); }, [](Manager& m) { return m.currentTopMargin(); }, 30.0, 1},
        {"percent of the parent's width", [](Manager& m) { m.rightMarginPercentOfParentWidth = 0.5; },
         [](Manager& m) { m.setCurrentRightMargin(1); }, [](Manager& m) { return m.currentRightMargin(); }, 100.0, 1},
        {"slot width below its minimum",
         [](Manager& m) {
             m.minSlotWidth = 40;
             m.maxSlotWidth = 90;
         },
         [](Manager& m) { m.setCurrentSlotWidth(10); }, [](Manager& m) { return m.currentSlotWidth(); }, 40.0, 1},
        {"gap within its range", [](Manager& m) { m.maxGapBetweenSlotsY = 8; },
         [](Manager& m) { m.setCurrentGapBetweenSlotsY(5); }, [](Manager& m) { return m.currentGapBetweenSlotsY(); },
         5.0, 1},
        {"negative page count", [](Manager& m) { m.setPageColumnCount(2); },
         [](Manager& m) { m.setPageColumnCount(-3); }, [](Manager& m) { return double(m.pageColumnCount()); }, 0, 1},
        {"the same page count", [](Manager& m) { m.setPageRowCount(2); }, [](Manager& m) { m.setPageRowCount(2); },
         [](Manager& m) { return double(m.pageRowCount()); }, 2, 0},
        {"during a configuration call", [](Manager& m) { m.isModifyingPropertiesInConfigurationMethod = true; },
         [](Manager& m) { m.setCurrentBottomMargin(10); }, [](Manager& m) { return m.currentBottomMargin(); }, 10.0, 0},
        {"during the auto-mutation", [](Manager& m) { m.isAutoMutatingSlots = true; },
         [](Manager& m) { m.setPageRowCount(4); }, [](Manager& m) { return double(m.pageRowCount()); }, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make(200, 300);
        // Two slots have to exist before the write, because an empty slot list suppresses layout
        // and every expected pass count of 1 would come out as 0.
        fillSlots(*m, 2);
        c.setUp(*m);
        const int64_t before = m->completedLayoutPasses();
        c.write(*m);
        EXPECT_EQ(c.read(*m), c.stored);
        EXPECT_EQ(m->completedLayoutPasses() - before, c.passes);
        EXPECT_FALSE(m->disableAnimationsDuringSlotRecalc);
    }
    // Percent of the parent wins even above the maximum.
    auto m = make(200, 300);
    // Half of the 300 height is 150, far above the default maximum of 20, and it replaces the
    // written 0. This manager was never given slots, which is why its pass count stays at zero.
    m->topMarginPercentOfParentHeight = 0.5;
    m->setCurrentTopMargin(0);
    EXPECT_EQ(m->currentTopMargin(), 150.0);
    // No slots: the value is stored and nothing is laid out.
    EXPECT_EQ(m->completedLayoutPasses(), 0);
}

// Setting the count should resize the content view through its two constraints. Both start at a
// constant of 1, a value the layout would not produce here, so an untouched constraint is easy to
// tell from a resized one.
TEST_F(SlotManagerTest, childrenInUseCountResizesTheContentView) {
    auto m = make(200, 300);
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    m->setCurrentSlotWidth(0);
    m->maxSlotWidth = m->maxSlotHeight = 100;
    m->setCurrentSlotWidth(50);
    m->setCurrentSlotHeight(40);
    // The greatest locations are normally a result of laying out a grid. Writing them directly
    // fixes the far corner of the content: 60 + 50 wide and 10 + 40 high, with right and bottom
    // margins of 0.
    m->greatestColumnLocation = 60;
    m->greatestRowLocation = 10;
    auto content = m->contentView();
    auto width = kit::LayoutConstraint::make(content, kit::LayoutAttribute::width, 1);
    auto height = kit::LayoutConstraint::make(content, kit::LayoutAttribute::height, 1);
    m->contentViewWidthConstraint = width;
    m->contentViewHeightConstraint = height;

    // The arrangement is a grid, so the setter prints its complaint, yet it still stores the count
    // and goes on to resize as soon as there are slots.
    EXPECT_EQ(captured([&] { m->setChildrenInUseCount(1); }),
              "!!!SAMPositionManagerViewController: childrenInUseCount property was set, but only applies to "
              "one-dimensional management types!!!\n");
    EXPECT_EQ(width->constant(), 1);  // no slots: nothing resized
    fillSlots(*m, 3);
    captured([&] { m->setChildrenInUseCount(2); });
    EXPECT_EQ(width->constant(), 110);  // 60 + 50 + right margin 0
    EXPECT_EQ(height->constant(), 50);
    // Put back to 1 so that a resize by the next call would show. The count is already 2, so
    // neither the message nor the resize may happen.
    width->setConstant(1);
    EXPECT_EQ(captured([&] { m->setChildrenInUseCount(2); }), "");  // the same value does nothing
    EXPECT_EQ(width->constant(), 1);
    // A released constraint is skipped.
    height.reset();
    // The pointer is empty after the reset, so the manager now has no height constraint. The width
    // must still go from 1 to 110, which shows that a missing constraint does not stop the other
    // from being updated.
    m->contentViewHeightConstraint = height;
    captured([&] { m->setChildrenInUseCount(3); });
    EXPECT_EQ(width->constant(), 110);
}

// Covers the two steps that share out room along one axis: whether all slots fit, returned
// together with the leftover or missing length, and how wide the gap becomes when free room is
// spread between slots.
TEST_F(SlotManagerTest, fitTestsAndGaps) {
    auto m = make(500, 400);
    fillSlots(*m, 3);
    // The maxima are raised before the sizes are written because the setters clamp at the moment
    // of writing. In the other order, a lower limit could cut the 100 down and every figure below
    // would change.
    m->maxSlotWidth = m->maxSlotHeight = 1000;
    m->setCurrentSlotWidth(100);
    m->setCurrentSlotHeight(100);
    m->minGapBetweenSlotsX = m->minGapBetweenSlotsY = 10;
    m->setCurrentLeftMargin(20);
    m->setCurrentRightMargin(20);
    // Current margins 20 + 20 and two gaps of 10: 300 needed of 320.
    EXPECT_EQ(m->doAllSlotsFitHorizontally(false, 380), std::make_pair(true, 20.0));
    // At minimum margins (0): 360 available.
    EXPECT_EQ(m->doAllSlotsFitHorizontally(true, 380), std::make_pair(true, 60.0));
    // Not fitting: the missing room plus the scroll view's width.
    EXPECT_EQ(m->doAllSlotsFitHorizontally(false, 300), std::make_pair(false, 60.0 + 500.0));
    // A percentage margin applies even when minimum margins are asked for. The 400 passed in loses
    // 40 for the top margin, 20 for two gaps and 300 for the slots, which leaves 40.
    m->topMarginPercentOfParentHeight = 0.1;  // of the height passed in
    EXPECT_EQ(m->doAllSlotsFitVertically(true, 400), std::make_pair(true, 400 - 40 - 20 - 300.0));

    struct GapCase {
        SlotArrangementType arrangement;
        size_t slots;
        int64_t pageColumns;
        double maxGap;
        double gap;
        bool changed;
    };
    // Width 420 with margins 20 + 20: 380 available, slots 100 wide.
    const GapCase gaps[] = {
        {SlotArrangementType::gridVerticalScroll, 5, 1, 1000, 280, true},
        {SlotArrangementType::horizontal, 2, 0, 1000, 90, true},  // half of the free 180
        {SlotArrangementType::horizontal, 3, 0, 1000, 40, true},
        {SlotArrangementType::horizontal, 2, 0, 30, 30, true},    // clamped to the maximum
        {SlotArrangementType::vertical, 3, 0, 1000, 0, false},    // no columns to spread
    };
    for (const GapCase& c : gaps) {
        auto g = make(500, 400);
        fillSlots(*g, c.slots);
        g->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
        g->slotArrangementType = c.arrangement;
        g->maxSlotWidth = 1000;
        g->setCurrentSlotWidth(100);
        g->setCurrentLeftMargin(20);
        g->setCurrentRightMargin(20);
        g->setPageColumnCount(c.pageColumns);
        g->maxGapBetweenSlotsX = c.maxGap;
        EXPECT_EQ(g->calcCurrentSlotGapX(420), c.changed) << c.slots;
        EXPECT_EQ(g->currentGapBetweenSlotsX(), c.gap) << c.slots;
    }
    // One-dimensional managers have no gap to spread.
    auto list = make();
    fillSlots(*list, 2);
    // Starts as true so that the false returned by the refused call is visible. The manager keeps
    // its default valueCount management type, which is what makes both gap calculations refuse.
    bool changed = true;
    EXPECT_EQ(captured([&] { changed = list->calcCurrentSlotGapY(100); }),
              "!!!Logic Error. SAMPositionManagerViewController.calcCurrentSlotGapY called when there is no "
              "autoMutating slot arrangement subtype!!!\n");
    EXPECT_FALSE(changed);
    EXPECT_EQ(captured([&] { changed = list->calcCurrentSlotGapX(100); }),
              "!!!Logic Error. SAMPositionManagerViewController.calcCurrentSlotGapX called when there is no "
              "autoMutating slot arrangement subtype!!!\n");
}

// Checks that leftover room replaces the old margins instead of being added to them, and that each
// side stops at its own maximum.
TEST_F(SlotManagerTest, leftoverSpaceGoesToTheMargins) {
    struct Case {
        double leftMax, rightMax, leftover, left, right;
    };
    // The sides share equally until one reaches its maximum, and the other then takes the rest:
    // with limits of 100 and 20, a leftover of 60 becomes 40 and 20. If both are full, the surplus
    // is dropped, so limits of 20 and 20 place only 40 of the 60.
    const Case cases[] = {
        {20, 20, 0, 0, 0},
        {20, 20, 60, 20, 20},   // left 20, right 40 before the clamp
        {100, 20, 60, 40, 20},  // the right margin is full first
        {100, 100, 60, 30, 30},
    };
    for (const Case& c : cases) {
        auto m = make();
        m->leftMarginMax = c.leftMax;
        m->rightMarginMax = c.rightMax;
        // Both margins start at 7 so that stale values would show: a leftover of 0 must bring them
        // down to 0.
        m->setCurrentLeftMargin(7);
        m->setCurrentRightMargin(7);
        m->distributeLeftoverWidthToMargins(c.leftover);
        EXPECT_EQ(m->currentLeftMargin(), c.left) << c.leftover;
        EXPECT_EQ(m->currentRightMargin(), c.right) << c.leftover;
        // The same limits and results are reused for the other axis, with top in the role of left
        // and bottom in the role of right.
        m->topMarginMax = c.leftMax;
        m->bottomMarginMax = c.rightMax;
        m->distributeLeftoverHeightToMargins(c.leftover);
        EXPECT_EQ(m->currentTopMargin(), c.left) << c.leftover;
        EXPECT_EQ(m->currentBottomMargin(), c.right) << c.leftover;
    }
}

TEST_F(SlotManagerTest, columnAndRowCounts) {
    struct Case {
        const char* name;
        GridAutoSlotGapSizingType sizing;
        size_t slots;
        double width;  // slots are 100 wide with minimum gaps of 10 and no margins
        int64_t columns;
    };
    // With these sizes n columns need 110n - 10, so 540 holds exactly five and 430 exactly four.
    // Even distribution prefers rows of similar length: seven slots become 4 + 3 rather than 5 +
    // 2, while ten stay at four columns. It also gives at least one column in a width of 90, where
    // minimum gaps gives 0 when a slot does not fit. A single slot under minimum gaps yields 1 at
    // a width of 100 but 0 at 300.
    const Case cases[] = {
        {"even: 7 slots, room for 5", GridAutoSlotGapSizingType::evenSlotDistribution, 7, 540, 4},
        {"even: 10 slots, room for 4", GridAutoSlotGapSizingType::evenSlotDistribution, 10, 430, 4},
        {"even: two that fit", GridAutoSlotGapSizingType::evenSlotDistribution, 2, 210, 2},
        {"even: two that do not", GridAutoSlotGapSizingType::evenSlotDistribution, 2, 209, 1},
        {"even: narrower than a slot", GridAutoSlotGapSizingType::evenSlotDistribution, 5, 90, 1},
        {"minimum gaps: 7 slots, room for 5", GridAutoSlotGapSizingType::minimumGaps, 7, 540, 5},
        {"minimum gaps: room for more than there are", GridAutoSlotGapSizingType::minimumGaps, 3, 1000, 3},
        {"minimum gaps: no room", GridAutoSlotGapSizingType::minimumGaps, 3, 99, 0},
        {"one slot narrower than the room", GridAutoSlotGapSizingType::minimumGaps, 1, 300, 0},
        {"one slot exactly as wide", GridAutoSlotGapSizingType::minimumGaps, 1, 100, 1},
        {"other sizing", GridAutoSlotGapSizingType::valueCount, 3, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make();
        fillSlots(*m, c.slots);
        m->gridAutoSlotGapSizingType = c.sizing;
        m->maxSlotWidth = 1000;
        m->setCurrentSlotWidth(100);
        m->minGapBetweenSlotsX = 10;
        EXPECT_EQ(m->calcPageColumnCount(c.width), c.columns);
    }
    struct RowCase {
        size_t slots;
        double height;  // slots 50 high, gaps 5, margins 10 + 10
        int64_t rows;
    };
    // Of a height of 300, 280 remains after the margins, and five rows take 5 x 50 + 4 x 5 = 270,
    // so six slots get five rows. A height of 69 leaves 49, one short of a row, and 70 is just
    // enough. Unlike the column count, a single slot with room to spare gives 1.
    const RowCase rows[] = {{1, 300, 1}, {6, 300, 5}, {3, 300, 3}, {3, 69, 0}, {3, 70, 1}};
    for (const RowCase& c : rows) {
        auto m = make();
        fillSlots(*m, c.slots);
        m->gridAutoSlotGapSizingType = GridAutoSlotGapSizingType::evenSlotDistribution;  // never used for rows
        m->maxSlotHeight = 1000;
        m->setCurrentSlotHeight(50);
        m->minGapBetweenSlotsY = 5;
        m->setCurrentTopMargin(10);
        m->setCurrentBottomMargin(10);
        EXPECT_EQ(m->calcPageRowCount(c.height), c.rows) << c.slots << " in " << c.height;
    }
}

// Checks where columns and rows start, given their number. These locations are what the grid
// layout later uses to place slots.
TEST_F(SlotManagerTest, columnAndRowLocations) {
    struct Case {
        bool centred;
        SlotArrangementType arrangement;
        int64_t columns;
        std::vector<double> locations;
    };
    // Scroll view 400 wide, margins 20 + 20: 360 available; slots 60 wide, gap 5.
    const Case cases[] = {
        {true, SlotArrangementType::gridVerticalScroll, 1, {20 + 180 - 30}},
        {true, SlotArrangementType::vertical, 2, {100, 240}},          // three spaces of 80
        {true, SlotArrangementType::gridVerticalScroll, 3, {20, 170, 320}},  // on the margins
        {false, SlotArrangementType::gridVerticalScroll, 3, {20, 85, 150}},
        {true, SlotArrangementType::gridHorizontalScroll, 2, {20, 85}},  // never centred across x
    };
    for (const Case& c : cases) {
        auto m = make(400, 300);
        m->maxSlotWidth = m->maxSlotHeight = m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 1000;
        m->setCurrentSlotWidth(60);
        m->setCurrentGapBetweenSlotsX(5);
        m->setCurrentLeftMargin(20);
        m->setCurrentRightMargin(20);
        m->centerRowsOrColumnsInNonScrollDimension = c.centred;
        m->slotArrangementType = c.arrangement;
        m->setPageColumnCount(c.columns);
        // No slots exist, so the setters above only stored their values, and this direct call is
        // what fills the locations.
        m->calcColumnLocations();
        EXPECT_EQ(m->columnLocations(), c.locations) << c.columns;
    }
    auto m = make();
    m->maxSlotHeight = m->maxGapBetweenSlotsY = 1000;
    m->setCurrentSlotHeight(30);
    m->setCurrentGapBetweenSlotsY(4);
    m->setCurrentTopMargin(6);
    m->centerRowsOrColumnsInNonScrollDimension = true;
    // The 99 is a marker: with a row count of 0 the calculation must return without clearing or
    // rewriting the list.
    m->rowLocations() = {99};
    m->calcRowLocations();  // no rows: left as it was
    EXPECT_EQ(m->rowLocations(), std::vector<double>{99});
    // Rows start at the top margin of 6 and step by 30 + 4. Centring is switched on but has no
    // effect here, as the manager still has its default horizontal arrangement.
    m->setPageRowCount(3);
    m->calcRowLocations();
    EXPECT_EQ(m->rowLocations(), (std::vector<double>{6, 40, 74}));
}

// In a list, each child may set the length of its own slot along the list, while the size across
// comes from the slot maximum or from the scroll view.
TEST_F(SlotManagerTest, listFramesFollowTheChildLengths) {
    struct Case {
        const char* name;
        SlotArrangementType arrangement;
        bool autoSize;
        std::optional<double> childLength;
        std::vector<Rect> frames;
    };
    // Scroll view 300 x 200; margins: current 10 (top, left), maximum 20; slots 50 x 40 within
    // [30, 80] along the list; gaps 5; maximum across 80.
    const Case cases[] = {
        {"horizontal", SlotArrangementType::horizontal, false, std::nullopt, {{10, 10, 50, 80}, {65, 10, 50, 80}}},
        {"horizontal, child length in range", SlotArrangementType::horizontal, false, 70.0,
         {{10, 10, 70, 80}, {85, 10, 70, 80}}},
        {"horizontal, child length out of range", SlotArrangementType::horizontal, false, 90.0,
         {{10, 10, 50, 80}, {65, 10, 50, 80}}},
        {"horizontal, sized to the scroll view's height", SlotArrangementType::horizontal, true, std::nullopt,
         {{10, 10, 50, 160}, {65, 10, 50, 160}}},
        {"vertical", SlotArrangementType::vertical, false, 35.0, {{10, 10, 80, 35}, {10, 50, 80, 35}}},
        {"vertical, sized to the scroll view's width", SlotArrangementType::vertical, true, std::nullopt,
         {{10, 10, 260, 40}, {10, 55, 260, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make(300, 200);
        m->minSlotWidth = m->minSlotHeight = 30;
        m->maxSlotWidth = m->maxSlotHeight = 80;
        m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 10;
        m->setCurrentSlotWidth(50);
        m->setCurrentSlotHeight(40);
        m->setCurrentGapBetweenSlotsX(5);
        m->setCurrentGapBetweenSlotsY(5);
        m->setCurrentTopMargin(10);
        m->setCurrentLeftMargin(10);
        m->slotArrangementType = c.arrangement;
        m->autoSizeToNonDragDimension = c.autoSize;
        for (int i = 0; i < 2; ++i) {
            auto child = kit::make<SAMDraggableView>(kit::FromInterfaceFile{});
            child->minHeightOrWidth = 1;  // out of range: only a current length in range counts here
            child->currentHeightOrWidth = c.childLength;
            m->views().push_back(child);
        }
        // Filled after all the setters and children, so that no layout pass runs on half-finished
        // settings and the frames come from the updateSlots call alone.
        fillSlots(*m, 2);
        m->updateSlots(true);
        EXPECT_EQ(m->slots(), c.frames);
    }
}

// Lays out the same five slots by rows, by columns and centred, on one manager, so each
// updateSlots call must fully replace the frames left by the one before.
TEST_F(SlotManagerTest, gridFramesWrapIntoRowsAndColumns) {
    auto m = make(300, 200);
    m->maxSlotWidth = m->maxSlotHeight = m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 100;
    m->setCurrentSlotWidth(50);
    m->setCurrentSlotHeight(40);
    m->setCurrentGapBetweenSlotsX(10);
    m->setCurrentGapBetweenSlotsY(5);
    m->setCurrentLeftMargin(4);
    m->setCurrentTopMargin(2);
    m->setPageColumnCount(3);
    m->setPageRowCount(2);
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    fillSlots(*m, 5);
    m->updateSlots(true);
    // Three columns from x 4, stepping by 60; the fourth slot starts the next row.
    EXPECT_EQ(m->slots(), (std::vector<Rect>{{4, 2, 50, 40}, {64, 2, 50, 40}, {124, 2, 50, 40}, {4, 47, 50, 40},
                                             {64, 47, 50, 40}}));
    EXPECT_EQ(m->greatestColumnLocation, 124);
    EXPECT_EQ(m->greatestRowLocation, 47);
    // The far corner is the greatest location plus one slot: 124 + 50 = 174 and 47 + 40 = 87, as
    // the right and bottom margins are 0. The last slot alone would not do, since it sits in the
    // second column and ends at 114.
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{174, 87}));

    m->slotArrangementType = SlotArrangementType::gridHorizontalScroll;
    m->updateSlots(true);
    // Two rows from y 2, stepping by 45; the third slot starts the next column.
    EXPECT_EQ(m->slots(), (std::vector<Rect>{{4, 2, 50, 40}, {4, 47, 50, 40}, {64, 2, 50, 40}, {64, 47, 50, 40},
                                             {124, 2, 50, 40}}));
    EXPECT_EQ(m->greatestColumnLocation, 124);
    EXPECT_EQ(m->greatestRowLocation, 47);

    // An auto-mutating, centring grid puts its first slot on the first column location.
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    // Centring alone is not what this step tests: the auto-mutating type is set along with it, and
    // the layout pass must then recompute the column locations before it places slot 0.
    m->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    m->centerRowsOrColumnsInNonScrollDimension = true;
    m->updateSlots(true);
    // 296 available: spaces of (296 - 150) / 2 = 73, outer columns on the margins.
    EXPECT_EQ(m->columnLocations(), (std::vector<double>{4, 127, 250}));
    EXPECT_EQ(m->slots()[0], (Rect{4, 2, 50, 40}));
    EXPECT_EQ(m->slots()[3], (Rect{4, 47, 50, 40}));
}

// A slot's position is derived from the frame of the slot before it: find that slot's column or
// row in the location list, then move to the next one. Locations and the previous frame are
// written by hand to reach inputs that a regular layout would not give.
TEST_F(SlotManagerTest, nearestColumnSearch) {
    auto m = make();
    m->maxSlotHeight = 100;
    m->setCurrentSlotHeight(10);
    m->slotArrangementType = SlotArrangementType::gridVerticalScroll;
    m->columnLocations() = {0, 20, 40};
    m->slots() = {Rect{10, 0, 1, 1}};  // halfway between columns 0 and 1: the lower one wins
    EXPECT_EQ(m->calcSlotFrame(1, false, nullptr).origin, (kit::Point{20, 0}));
    // From the last column the search wraps to the first, and y moves on by the current slot
    // height of 10, giving 5 + 10 = 15. The height of 1 in the previous frame is not used.
    m->slots() = {Rect{39, 5, 1, 1}};  // nearest to the last column: next row
    EXPECT_EQ(m->calcSlotFrame(1, false, nullptr).origin, (kit::Point{0, 15}));
    // Rows need an exact match: y 3 matches none, so row 0 is taken.
    m->slotArrangementType = SlotArrangementType::gridHorizontalScroll;
    m->rowLocations() = {0, 20};
    m->slots() = {Rect{7, 3, 1, 1}};
    // Taking row 0 as the match makes row 1, at 20, the next position, and x stays at the previous
    // slot's 7 because the column does not change.
    EXPECT_EQ(m->calcSlotFrame(1, false, nullptr).origin, (kit::Point{7, 20}));
}

// For a list, the content size comes from the far edge of the last slot in use plus the right and
// bottom margins.
TEST_F(SlotManagerTest, listContentSize) {
    auto m = make(300, 200);
    m->maxGapBetweenSlotsX = 100;
    m->setCurrentRightMargin(5);
    m->setCurrentBottomMargin(7);
    m->slotArrangementType = SlotArrangementType::vertical;
    // The second slot ends at 45, and the bottom margin of 7 makes 52. The width is 10 + 5 = 15.
    // With auto-sizing, the dimension across the list is the scroll view's own instead, with no
    // margin added.
    m->slots() = {Rect{0, 0, 10, 20}, Rect{0, 25, 10, 20}};
    // There have to be as many views as slots, because the count of children in use is checked
    // against the number of views.
    m->views() = {kit::make<SAMDraggableView>(), kit::make<SAMDraggableView>()};
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{15, 52}));
    m->autoSizeToNonDragDimension = true;
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{300, 52}));
    m->slotArrangementType = SlotArrangementType::horizontal;
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{15, 200}));
    m->autoSizeToNonDragDimension = false;

    // With one child in use the first slot is the last that counts: 20 + 7 = 27. A count of 0
    // gives an empty size without margins, so it differs from a count that was never set, which
    // measures all the slots.
    m->setChildrenInUseCount(1);
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{15, 27}));
    m->setChildrenInUseCount(0);
    EXPECT_EQ(m->getContentViewSizeForCurrentSlots(), (kit::Size{0, 0}));
    kit::Size size{1, 1};
    // The same message is expected twice: setting the count measures the content once for its own
    // resize, and the explicit call measures it again. The size starts at 1 x 1 so that the zero
    // result is visible.
    EXPECT_EQ(captured([&] {
                  m->setChildrenInUseCount(3);
                  size = m->getContentViewSizeForCurrentSlots();
              }),
              "!!!SAMPositionManagerViewController.getContentViewSizeForCurrentSlots: Logic Error: "
              "self.childrenInUseCount! > self.views.count. Setting content size to 0!!!\n"
              "!!!SAMPositionManagerViewController.getContentViewSizeForCurrentSlots: Logic Error: "
              "self.childrenInUseCount! > self.views.count. Setting content size to 0!!!\n");
    EXPECT_EQ(size, (kit::Size{0, 0}));
}

// Decides when a switch of arrangement counts as a change. Both recorded values must be present,
// and either dynamic mutation or an auto-mutating type makes the answer false.
TEST_F(SlotManagerTest, arrangementChangeTruthTable) {
    using A = SlotArrangementType;
    struct Case {
        const char* name;
        std::optional<A> last;
        A current;
        std::optional<bool> lastAutoSize;
        bool autoSize;
        bool dynamic;
        AutoMutatingManagementType mutating;
        bool changed;
    };
    const auto none = AutoMutatingManagementType::valueCount;
    // Two grids count as the same kind, so going from one to the other is no change, while
    // horizontal to vertical and list to grid both are. A different auto-size value is enough by
    // itself, even with the same arrangement. The two suppressed rows at the end use the
    // horizontal to vertical switch that reports true further up, so only the added setting can
    // explain the false.
    const Case cases[] = {
        {"nothing recorded yet", std::nullopt, A::vertical, false, false, false, none, false},
        {"no auto-size recorded yet", A::horizontal, A::vertical, std::nullopt, false, false, none, false},
        {"list to list", A::horizontal, A::vertical, false, false, false, none, true},
        {"list to grid", A::vertical, A::gridVerticalScroll, false, false, false, none, true},
        {"grid to grid", A::gridVerticalScroll, A::gridHorizontalScroll, false, false, false, none, false},
        {"only the auto-size changed", A::vertical, A::vertical, false, true, false, none, true},
        {"nothing changed", A::vertical, A::vertical, true, true, false, none, false},
        {"dynamic mutation", A::horizontal, A::vertical, false, false, true, none, false},
        {"auto-mutating", A::horizontal, A::vertical, false, false, false,
         AutoMutatingManagementType::autoMutatingHorizontal, false},
    };
    for (const Case& c : cases) {
        auto m = make();
        m->lastSlotArrangementType = c.last;
        m->slotArrangementType = c.current;
        m->lastAutoSizeToNonDragDimensionValue = c.lastAutoSize;
        m->autoSizeToNonDragDimension = c.autoSize;
        m->supportsDynamicArrangementTypeMutation = c.dynamic;
        m->autoMutatingManagementType = c.mutating;
        EXPECT_EQ(m->arrangementTypeDidChange(), c.changed) << c.name;
    }
}
