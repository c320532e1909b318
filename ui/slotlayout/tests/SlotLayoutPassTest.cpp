/*
 * Checks how a slot manager turns its children into slot frames, constraint constants, a content
 * size, a stacking order and a scroll position. Most tests build a manager, attach plain children,
 * change a property or call one method, and then read back the frames in `slots()`, the constants
 * on the children and the printed refusals. The fixture keeps only the two content size
 * constraints of the manager made last, so a test that builds several managers must read them
 * before it builds the next. Constraint constants change at once while completions are posted, so
 * `pump` or `advance` has to run before anything that a completion does can be checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SlotLayoutFixture.h"
#include "SAMDecorationView.h"
#include "SAMDropLocationView.h"
#include "SAMPositionManagerViewController.h"

using kit::Rect;
using Manager = SAMPositionManagerViewController;

namespace {

class SlotLayoutPassTest : public SlotLayoutFixture {};

}  // namespace

// Each guard is raised after two children are laid out with a left margin of 10. The margin is
// then set to 0 and a pass requested; an unchanged pass count and a first slot still at x 10 show
// that neither the setter nor the explicit call got through.
TEST_F(SlotLayoutPassTest, passGuardsAndALayoutWithoutChange) {
    struct Guard {
        const char* name;
        std::function<void(Manager&)> setUp;
    };
    const Guard guards[] = {
        {"during a configuration call", [](Manager& m) { m.isModifyingPropertiesInConfigurationMethod = true; }},
        {"during the auto-mutation", [](Manager& m) { m.isAutoMutatingSlots = true; }},
    };
    for (const Guard& g : guards) {
        SCOPED_TRACE(g.name);
        auto m = makeList();
        auto children = addChildren(*m, 2);
        g.setUp(*m);
        const int64_t before = m->completedLayoutPasses();
        m->setCurrentLeftMargin(0);
        m->updateSlots(true);
        EXPECT_EQ(m->completedLayoutPasses(), before);
        EXPECT_EQ(m->slots()[0].minX(), 10);
    }
    // With no children there is nothing to lay out, and the request isn't counted as a completed
    // pass. Counts taken elsewhere therefore start from 0 until the first child arrives.
    auto empty = makeList();
    empty->updateSlots(true);
    EXPECT_EQ(empty->completedLayoutPasses(), 0);

    // False rebuilds the frames but moves no child and keeps the content size.
    auto m = makeList();
    auto children = addChildren(*m, 2);
    pump();
    const double contentWidthBefore = contentWidth->constant();
    // The flag is held only around the setter, so the margin change causes no pass of its own and
    // `updateSlots(false)` below is the first to see it. Without it the setter could lay out by
    // itself and the difference between false and true would not show.
    m->isModifyingPropertiesInConfigurationMethod = true;
    m->setCurrentLeftMargin(0);
    m->isModifyingPropertiesInConfigurationMethod = false;
    m->updateSlots(false);
    // With the left margin at 0 the second slot starts at 0 + 60 + 4 = 64, while its child still
    // has the 74 of the earlier pass. Frames and children disagree until a pass with true runs.
    EXPECT_EQ(m->slots()[1], (Rect{64, 10, 60, 100}));
    EXPECT_EQ(placed(*children[1]), (Rect{74, 10, 60, 100}));
    EXPECT_EQ(contentWidth->constant(), contentWidthBefore);
    m->updateSlots(true);
    EXPECT_EQ(placed(*children[1]), (Rect{64, 10, 60, 100}));
    EXPECT_EQ(contentWidth->constant(), 64 + 60 + 10);
}

// An index of -1 appends, and an index within the list inserts in front of the child that is
// there. Every accepted call lays out again, so slot IDs, frames, constraint constants and the
// content size can be read straight after it without pumping.
TEST_F(SlotLayoutPassTest, childrenAreAppendedInsertedAndRefused) {
    auto m = makeList();
    auto first = child();
    ASSERT_TRUE(m->manageChildController(first, -1, false));
    EXPECT_EQ(first->slotID, 0);
    EXPECT_EQ(m->slots(), std::vector<Rect>{Rect(10, 10, 60, 100)});
    EXPECT_EQ(placed(*first), (Rect{10, 10, 60, 100}));
    // Both sizes are margin, slot, margin: 10 + 60 + 10 = 80 across and 10 + 100 + 10 = 120 down.
    // No gap is counted for a single child.
    EXPECT_EQ(contentWidth->constant(), 80);
    EXPECT_EQ(contentHeight->constant(), 120);
    EXPECT_EQ(first->superview(), m->contentView().get());
    EXPECT_EQ(first->slotArrangementType, SlotArrangementType::horizontal);

    auto rest = addChildren(*m, 4);
    rest.insert(rest.begin(), first);
    auto inserted = child();
    inserted->minHeightOrWidth = 30;  // a narrower slot shifts every later one
    ASSERT_TRUE(m->manageChildController(inserted, 2, false));
    ASSERT_EQ(m->views().size(), 6u);
    EXPECT_EQ(m->views()[2], inserted);
    // The children behind the insertion point move up by one ID, so 2, 3 and 4 become 3, 4 and 5,
    // and the ID 2 missing here belongs to the inserted child.
    const int64_t ids[] = {0, 1, 3, 4, 5};
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i]->slotID, ids[i]) << i;
    // The inserted slot starts at 138 and is 30 wide, so the next one starts at 138 + 30 + 4 = 172
    // instead of 202. The later ones follow in the usual steps of 64.
    const double xs[] = {10, 74, 138, 172, 236, 300};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(m->slots()[i].minX(), xs[i]) << i;
        EXPECT_EQ(placed(*m->views()[i]).minX(), xs[i]) << i;
    }
    EXPECT_EQ(m->slots()[2].width(), 30);

    // There are six children here, so 6 is one past the last index and is refused as well:
    // appending has to be asked for with -1. A refusal must leave nothing behind, which is why the
    // superview, the children and the slots are each checked.
    for (const int64_t bad : {int64_t(-2), int64_t(6)}) {
        auto refused = child();
        EXPECT_EQ(captured([&] { EXPECT_FALSE(m->manageChildController(refused, bad, false)); }),
                  "!!!Invalid insertSlotAtIndex value passed to SAMPositionManager.manageChildController!!!\n");
        EXPECT_EQ(refused->superview(), nullptr);
        EXPECT_EQ(m->views().size(), 6u);
        EXPECT_EQ(m->slots().size(), 6u);
    }

    // Sized across the drag direction: a horizontal child's bottom is pinned above the bottom margin.
    auto sized = makeList();
    sized->autoSizeToNonDragDimension = true;
    auto pinned = child();
    sized->manageChildController(pinned, -1, false);
    // Only the cross axis changes its kind of constraint. The vertical one becomes a bottom
    // constraint whose constant is minus the bottom margin, while the width, which is the slot's
    // length along the list, stays a width. Code that reads `bottomOrHeightConstraint` therefore
    // has to check the attribute first.
    EXPECT_EQ(pinned->bottomOrHeightConstraint->firstAttribute(), kit::LayoutAttribute::bottom);
    EXPECT_EQ(pinned->bottomOrHeightConstraint->constant(), -10);
    EXPECT_EQ(pinned->rightOrWidthConstraint->firstAttribute(), kit::LayoutAttribute::width);

    // Appending beside a reorder client without markers adds the child; only a manager that
    // places its siblings by the markers says that they are missing (a list such as the
    // librarian's, which has none, appends in silence).
    const struct {
        AutoPositionSiblingType placement;
        const char* said;
    } rows[] = {
        {AutoPositionSiblingType::duringDrag, ""},
        {AutoPositionSiblingType::duringDragWithReorderManagementDelegate,
         "!!!SAMPositionManager.manageChildController: no drop location views!!!\n"},
    };
    // The manager holds its reorder client weakly, so this local has to outlive both rows; a
    // temporary would be gone before the second append.
    auto client = std::make_shared<SilentReorderClient>();
    for (const auto& row : rows) {
        auto reordered = makeList();
        reordered->autoPositionSiblingType = row.placement;
        reordered->reorderManagementDelegate = client;
        // The first child is added outside the capture, so whatever that append prints is not
        // compared. The expected text is that of one append to a list that already has a child.
        addChildren(*reordered, 1);
        EXPECT_EQ(captured([&] { addChildren(*reordered, 1); }), row.said);
        EXPECT_EQ(reordered->views().size(), 2u);
    }
}

// A constraint has a model constant, which jumps to the target at once, and a presentation
// constant, which travels there over the duration. `childSlotIDsChangingSize` shows when the
// completion has run, because the moved child's slot ID is taken off the list only then.
TEST_F(SlotLayoutPassTest, placementAnimatesAndPostsItsCompletions) {
    auto m = makeList();
    auto children = addChildren(*m, 2);
    pump();
    auto moved = children[1];
    m->childSlotIDsChangingSize() = {1};
    m->moveChild(moved, Rect{200, 10, 60, 100}, 0.23);
    EXPECT_EQ(moved->leftConstraint->constant(), 200);  // the model at once
    EXPECT_EQ(m->childSlotIDsChangingSize(), std::vector<int64_t>{1});  // the completion is not inline
    // 0.115 is half of the 0.23 seconds, so the presentation stands midway between 74 and 200, at
    // 137. The next 0.2 seconds bring the total to 0.315, past the end, and the completion has
    // emptied the list.
    advance(0.115);
    EXPECT_DOUBLE_EQ(moved->leftConstraint->presentationConstant(), (74 + 200) / 2.0);
    advance(0.2);
    EXPECT_EQ(moved->leftConstraint->presentationConstant(), 200);
    EXPECT_TRUE(m->childSlotIDsChangingSize().empty());

    // Zero duration still posts the completion; the layout pass flags the last child for the recalc end.
    m->bypassAllAnimations = true;
    // Slot 0 is put on the list by hand. After the pass the presentation already stands at 74, but
    // the ID is still listed: bypassing the animation removes the travel, not the wait for the
    // posted completion.
    m->childSlotIDsChangingSize() = {0};
    m->updateSlots(true);
    EXPECT_EQ(moved->leftConstraint->presentationConstant(), 74);
    EXPECT_EQ(m->childSlotIDsChangingSize(), std::vector<int64_t>{0});
    m->moveChild(children[0], m->slots()[0], 0.23);
    pump();
    EXPECT_TRUE(m->childSlotIDsChangingSize().empty());

    // Keeping the height leaves the height constant alone.
    m->applyFrameKeepingHeight(moved, Rect{1, 2, 3, 4}, false, false, 0);
    EXPECT_EQ(placed(*moved), (Rect{1, 2, 3, 100}));
    // The width that is kept is the 3 written by the call above, not the original 60, so these two
    // checks depend on their order.
    m->applyFrameKeepingWidth(moved, Rect{5, 6, 7, 8}, false, false, 0);
    EXPECT_EQ(placed(*moved), (Rect{5, 6, 3, 8}));
}

// Removing a child closes the gap: the children behind it move down one ID and one slot. The
// removed child leaves the content view and gets the slot ID -2, so it can't be mistaken for a
// child in a slot.
TEST_F(SlotLayoutPassTest, removalCompactsTheSlots) {
    auto m = makeList();
    auto children = addChildren(*m, 5);
    m->bypassAllAnimations = true;
    ASSERT_TRUE(m->removeChild(3));
    EXPECT_EQ(children[3]->slotID, -2);
    EXPECT_EQ(children[3]->superview(), nullptr);
    ASSERT_EQ(m->views().size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->views()[i]->slotID, int64_t(i));
    EXPECT_EQ(m->views()[3], children[4]);
    EXPECT_EQ(m->slots().size(), 4u);
    // The former fifth child takes slot 3 at 10 + 3 * 64 = 202. The content then ends at 202 + 60
    // + 10 = 272, one step of 64 shorter than with five children.
    EXPECT_EQ(placed(*children[4]).minX(), 10 + 3 * 64);
    EXPECT_EQ(contentWidth->constant(), 10 + 3 * 64 + 60 + 10);

    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->removeChild(7)); }),
              "!!!SAMPositionManager.removeChild called with out of bounds child ID!!!\n");
    // Edit mode refuses a removal without printing anything, unlike a bad index. Callers can tell
    // only from the returned false, and the flag has to be lowered again before the next removal.
    m->isInEditMode = true;
    EXPECT_EQ(captured([&] { EXPECT_FALSE(m->removeChild(0)); }), "");
    m->isInEditMode = false;
    ASSERT_TRUE(m->removeChild(3));  // the last child takes only the last frame
    EXPECT_EQ((std::vector<Rect>(m->slots().begin(), m->slots().end())),
              (std::vector<Rect>{{10, 10, 60, 100}, {74, 10, 60, 100}, {138, 10, 60, 100}}));

    // A swap exchanges the lengths of two neighbouring slots along the list and keeps the place
    // where the pair begins. `newA` and `newB` are the frames left at indices 0 and 1 afterwards,
    // not the old frames carried over to the other index.
    struct Swap {
        SlotArrangementType arrangement;
        Rect a, b;
        int64_t from, to;
        Rect newA, newB;
    };
    // In the second row the first slot stays at 64 and takes the height 40, so the other starts at
    // 64 + 40 + 4 = 108 with the height 60. The third row passes the indices the other way round
    // and gets the same frames. The horizontal row does this along x: 10 + 30 + 4 = 44.
    const Swap swaps[] = {
        {SlotArrangementType::vertical, {0, 64, 100, 60}, {0, 128, 100, 60}, 0, 1, {0, 64, 100, 60}, {0, 128, 100, 60}},
        {SlotArrangementType::vertical, {0, 64, 100, 60}, {0, 128, 100, 40}, 0, 1, {0, 64, 100, 40}, {0, 108, 100, 60}},
        {SlotArrangementType::vertical, {0, 64, 100, 60}, {0, 128, 100, 40}, 1, 0, {0, 64, 100, 40}, {0, 108, 100, 60}},
        {SlotArrangementType::horizontal, {10, 0, 60, 50}, {74, 0, 30, 50}, 0, 1, {10, 0, 30, 50}, {44, 0, 60, 50}},
    };
    for (const Swap& s : swaps) {
        auto swapped = make(300, 300);
        swapped->maxGapBetweenSlotsX = swapped->maxGapBetweenSlotsY = 4;
        swapped->setCurrentGapBetweenSlotsX(4);
        swapped->setCurrentGapBetweenSlotsY(4);
        swapped->slotArrangementType = s.arrangement;
        // The frames are written directly and no child is added, so the swap is tested on the
        // frames alone, with no layout pass replacing them.
        swapped->slots() = {s.a, s.b};
        swapped->swapSlotAtIndex(s.from, s.to);
        EXPECT_EQ(swapped->slots()[0], s.newA);
        EXPECT_EQ(swapped->slots()[1], s.newB);
    }
    EXPECT_EQ(captured([&] { m->swapSlotAtIndex(1, 1); }),
              "!!!SAMPositionManager.swapSlotAtIndex called with equal indices!!!\n");
}

// An auto-mutating manager picks between a single row or column and a scrolling grid by how many
// tiles fit in its scroll view's frame. The vertical type starts as a row and breaks into a grid
// that scrolls vertically; the horizontal type starts as a column and breaks into one that scrolls
// horizontally.
TEST_F(SlotLayoutPassTest, autoMutationBetweenRowAndGrid) {
    // Twelve catalogue tiles of 100 x 80, margins 0 to 20, gaps at least 10.
    const auto tiles = [this](AutoMutatingManagementType type, double width, double height, bool withParent,
                              std::shared_ptr<FixedParent>& parent) {
        auto m = make(width, height);
        m->autoMutatingManagementType = type;
        m->slotArrangementType = type == AutoMutatingManagementType::autoMutatingVertical
                                     ? SlotArrangementType::horizontal
                                     : SlotArrangementType::vertical;
        m->minSlotWidth = m->maxSlotWidth = 100;
        m->minSlotHeight = m->maxSlotHeight = 80;
        m->setCurrentSlotWidth(100);
        m->setCurrentSlotHeight(80);
        m->minGapBetweenSlotsX = m->minGapBetweenSlotsY = 10;
        m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 1000;
        // The parent is handed back through the reference, so the caller still holds it after the
        // lambda returns. Each call replaces the previous one, so work on an earlier manager
        // should be finished before the next is made.
        parent = std::make_shared<FixedParent>();
        parent->scroll = m->scrollView();
        if (withParent) m->resizeParentRequestDelegate = parent;
        m->bypassAllAnimations = true;
        addChildren(*m, 12);
        return m;
    };
    std::shared_ptr<FixedParent> parent;
    auto m = tiles(AutoMutatingManagementType::autoMutatingVertical, 500, 400, true, parent);
    EXPECT_EQ(m->slotArrangementType, SlotArrangementType::gridVerticalScroll);
    // Five columns would need 5 x 100 + 4 x 10 = 540 points, more than 500. Slot 4 is therefore
    // the first of the second row: it has the x of slot 0 and a greater y.
    EXPECT_EQ(m->pageColumnCount(), 4);  // 4 x 100 + 3 x 10 in 500
    EXPECT_EQ(m->slots()[4].minX(), m->slots()[0].minX());
    EXPECT_GT(m->slots()[4].minY(), m->slots()[0].minY());
    EXPECT_TRUE(m->dropLocatorsNeedRecalcForSlotAutoMutation);

    // Narrower than one tile: still one column.
    m->scrollView()->setFrame({0, 0, 50, 400});
    m->viewDidLayout();
    EXPECT_EQ(m->pageColumnCount(), 1);
    // Wide enough for all twelve: a row again.
    m->scrollView()->setFrame({0, 0, 2000, 400});
    m->viewDidLayout();
    m->scrollView()->setFrame({0, 0, 2001, 400});
    m->viewDidLayout();
    EXPECT_EQ(m->slotArrangementType, SlotArrangementType::horizontal);
    EXPECT_EQ(m->slots()[11].minY(), m->slots()[0].minY());

    // Without a delegate the row stays a squeezed row at the minimum margins.
    auto lone = tiles(AutoMutatingManagementType::autoMutatingVertical, 300, 400, false, parent);
    EXPECT_EQ(lone->slotArrangementType, SlotArrangementType::horizontal);
    EXPECT_EQ(lone->currentLeftMargin(), 0);
    EXPECT_EQ(lone->slots()[11].minY(), lone->slots()[0].minY());

    // A column becomes a horizontally scrolling grid with row counts.
    auto column = tiles(AutoMutatingManagementType::autoMutatingHorizontal, 400, 300, true, parent);
    EXPECT_EQ(column->slotArrangementType, SlotArrangementType::gridHorizontalScroll);
    // A fourth row would need 4 x 80 + 3 x 10 = 350 points. Slot 3 opens the second column, so
    // here it is y that it shares with slot 0.
    EXPECT_EQ(column->pageRowCount(), 3);  // 3 x 80 + 2 x 10 in 300
    EXPECT_EQ(column->slots()[3].minY(), column->slots()[0].minY());
    // Eleven rows fit 1069 points; at 1070 (12 x 80 + 11 x 10) the grid is one column again.
    column->scrollView()->setFrame({0, 0, 400, 1069});
    column->viewDidLayout();
    EXPECT_EQ(column->slotArrangementType, SlotArrangementType::gridHorizontalScroll);
    EXPECT_EQ(column->pageRowCount(), 11);
    column->scrollView()->setFrame({0, 0, 400, 1070});
    column->viewDidLayout();
    EXPECT_EQ(column->slotArrangementType, SlotArrangementType::vertical);
    // The fit is counted without margins, but the resulting column has a top margin of 20. Its
    // last slot starts at 20 + 11 * 90 = 1010 and ends at 1090, beyond the 1070 points that were
    // enough to choose the column.
    EXPECT_EQ(column->currentTopMargin(), 20);
    EXPECT_EQ(column->slots()[11], (Rect{column->slots()[0].minX(), 20 + 11 * 90, 100, 80}));

    // The end of full screen runs both steps where a frame change runs one: a manager sized across
    // its drag axis and auto-mutating lays out and then mutates into a row.
    auto both = tiles(AutoMutatingManagementType::autoMutatingVertical, 500, 400, true, parent);
    both->autoSizeToNonDragDimension = true;
    both->scrollView()->setFrame({0, 0, 2001, 400});
    int64_t passes = both->completedLayoutPasses();
    // The width of 2001 is already enough for a row, so a grid that stays a grid and exactly one
    // more pass show that the frame change ran only the layout step. Leaving full screen then adds
    // more than one pass, because the mutation follows the layout.
    both->viewDidLayout();
    EXPECT_EQ(both->slotArrangementType, SlotArrangementType::gridVerticalScroll);
    EXPECT_EQ(both->completedLayoutPasses(), passes + 1);
    passes = both->completedLayoutPasses();
    both->windowDidExitFullScreen();
    EXPECT_EQ(both->slotArrangementType, SlotArrangementType::horizontal);
    EXPECT_GT(both->completedLayoutPasses(), passes + 1);
    // Neither sized nor auto-mutating: nothing.
    auto still = makeList();
    addChildren(*still, 2);
    passes = still->completedLayoutPasses();
    still->windowDidExitFullScreen();
    EXPECT_EQ(still->completedLayoutPasses(), passes);

    auto list = makeList();
    addChildren(*list, 1);
    EXPECT_EQ(captured([&] { list->mutateSlots(); }),
              "!!!Logic Error. SAMPositionManagerViewController.mutateSlots called when there is no autoMutating "
              "slot arrangement subtype!!!\n");
}

// While a scattered selection is being gathered, each member's placement takes its ID off
// `collapsingEditSelectionGroupIDs` when it completes. The one that empties the list clears the
// collapsing flag, sets `groupEditIsInProcess` and scrolls the group into view.
TEST_F(SlotLayoutPassTest, aGatheredGroupScrollsIntoViewWhenItsLastPlacementEnds) {
    // Eight 60-high rows every 64 from y 10 in a 200-high window: a document 528 high.
    auto m = makeList(600, 200);
    m->slotArrangementType = SlotArrangementType::vertical;
    auto children = addChildren(*m, 8);
    for (const auto& c : children) EXPECT_EQ(c->positionManagementDelegate.lock().get(), m.get());
    pump();
    ASSERT_EQ(contentHeight->constant(), 528);
    const auto visible = [&] { return m->scrollView()->documentVisibleRect(); };
    const double bottomAtStart = visible().minY();
    // Members 5 (y 330) and 6 (ending at 454): the rectangle from 320, 114 high, lies 94 to 208 up.
    m->editSelectedSlotIDs = {5, 6};
    m->nonContiguousEditSelectionGroupIsCollapsing = true;
    m->collapsingEditSelectionGroupIDs() = {5, 6};
    // Even with a duration of 0 the completion is posted, so the pump is needed. After it only
    // member 5 is done and member 6 is still listed, so neither the flag nor the scroll position
    // may change yet.
    m->moveChild(children[5], m->slots()[5], 0);
    pump();
    EXPECT_TRUE(m->nonContiguousEditSelectionGroupIsCollapsing);
    EXPECT_EQ(visible().minY(), bottomAtStart);
    m->moveChild(children[6], m->slots()[6], 0);
    pump();
    EXPECT_FALSE(m->nonContiguousEditSelectionGroupIsCollapsing);
    EXPECT_TRUE(m->groupEditIsInProcess);
    // The document counts y from its bottom, so the group's upper edge at 320 from the top is 528
    // - 320 = 208 here.
    EXPECT_EQ(visible().maxY(), 208);

    // The end of a slot recalculation ends the gathering at once.
    m->scrollView()->documentView()->scrollRectToVisible({0, 0, 1, 1});
    ASSERT_EQ(visible().minY(), 0);
    m->groupEditIsInProcess = false;
    m->nonContiguousEditSelectionGroupIsCollapsing = true;
    m->collapsingEditSelectionGroupIDs() = {5, 6};
    // No child is moved this time. The end of the recalculation has to clear both listed IDs and
    // finish the gathering itself, without waiting for a placement to complete.
    m->slotRecalcAnimationDidFinish();
    EXPECT_TRUE(m->collapsingEditSelectionGroupIDs().empty());
    EXPECT_TRUE(m->groupEditIsInProcess);
    EXPECT_EQ(visible().maxY(), 208);

    m->editSelectedSlotIDs = {5};
    EXPECT_EQ(captured([&] { m->scrollSelectionGroupIntoView(); }),
              "!!!SAMPositionManager.scrollSelectionGroupIntoView: there is no selection group!!!\n");
}

// A refresh puts the slot children on top in slot order and leaves the other views behind them. In
// optimized mode it must not touch the order at all, even where that order is wrong.
TEST_F(SlotLayoutPassTest, refreshRestacksChildrenUnlessOptimized) {
    // Starting orders of the three children (0, 1, 2) and a backdrop (3): shuffled behind the
    // backdrop, in slot order but behind it, in slot order in front of it already, and in front
    // of it but out of order at the end.
    const std::vector<std::vector<int>> starts{{2, 0, 1, 3}, {0, 1, 2, 3}, {3, 0, 1, 2}, {3, 0, 2, 1}};
    for (const bool optimized : {false, true}) {
        for (const auto& start : starts) {
            SCOPED_TRACE(testing::Message() << optimized << " " << testing::PrintToString(start));
            auto m = makeList();
            auto children = addChildren(*m, 3);
            auto backdrop = kit::make<kit::View>(Rect{0, 0, 5, 5});
            auto content = m->contentView();
            content->addSubview(backdrop);
            std::vector<std::shared_ptr<kit::View>> untouched;
            for (const int index : start) {
                untouched.push_back(index == 3 ? std::shared_ptr<kit::View>(backdrop) : children[size_t(index)]);
            }
            // Adding the children and the backdrop has already produced an order of its own, so
            // the starting order is set as a whole just before the refresh. The third start equals
            // the wanted result and must come out unchanged.
            content->setSubviews(untouched);
            m->isInOptimizedMode = optimized;
            m->refreshSlotDecorations();
            const std::vector<std::shared_ptr<kit::View>> restacked{backdrop, children[0], children[1], children[2]};
            EXPECT_EQ(content->subviews(), optimized ? untouched : restacked);
        }
    }
}

// Children appended in one batch end as they would one by one: the same slots, placements,
// content size, stacking, markers, decorations, arrangement and scroll position; a nested batch
// lays out only at its outermost end.
TEST_F(SlotLayoutPassTest, childrenAddedInABatchAreLaidOutOnceToTheSameResult) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Manager>()> make;
        size_t count;
    };
    // The parents are made inside a lambda and are stored here so that they last until both
    // managers of a case have been compared.
    std::vector<std::shared_ptr<FixedParent>> parents;
    const Case cases[] = {
        {"a vertical list sized across, with markers and decorations",
         [this] {
             auto m = makeList(300, 200);
             m->slotArrangementType = SlotArrangementType::vertical;
             m->autoSizeToNonDragDimension = true;
             m->firstSlotLeadingDecorationView = kit::make<SAMDecorationView>();
             m->lastSlotTrailingDecorationView = kit::make<SAMDecorationView>();
             // A list of 40 children has 41 markers: one in front of each slot and one behind the
             // last.
             for (int i = 0; i < 41; ++i) {
                 auto marker = kit::make<SAMDropLocationView>();
                 marker->centerXConstraint = kit::LayoutConstraint::make(marker, kit::LayoutAttribute::centerX, -1);
                 marker->centerYConstraint = kit::LayoutConstraint::make(marker, kit::LayoutAttribute::centerY, -1);
                 marker->widthConstraint = kit::LayoutConstraint::make(marker, kit::LayoutAttribute::width, -1);
                 marker->heightConstraint = kit::LayoutConstraint::make(marker, kit::LayoutAttribute::height, -1);
                 m->dropLocationViews->push_back(marker);
                 m->contentView()->addSubview(marker);
             }
             return m;
         },
         40},
        {"an auto-mutating row that becomes a grid",
         [this, &parents] {
             auto m = make(500, 400);
             m->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
             m->slotArrangementType = SlotArrangementType::horizontal;
             m->minSlotWidth = m->maxSlotWidth = 100;
             m->minSlotHeight = m->maxSlotHeight = 80;
             m->setCurrentSlotWidth(100);
             m->setCurrentSlotHeight(80);
             m->minGapBetweenSlotsX = m->minGapBetweenSlotsY = 10;
             m->maxGapBetweenSlotsX = m->maxGapBetweenSlotsY = 1000;
             auto parent = std::make_shared<FixedParent>();
             parent->scroll = m->scrollView();
             parents.push_back(parent);
             m->resizeParentRequestDelegate = parent;
             m->bypassAllAnimations = true;
             return m;
         },
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto single = c.make();
        auto batched = c.make();
        std::vector<std::shared_ptr<SAMDraggableView>> one, many;
        for (size_t i = 0; i < c.count; ++i) {
            one.push_back(child());
            // Lengths of 40 and 70 are mixed so that a child placed in the wrong slot of the list
            // would shift the frames after it. With equal lengths such a mix-up would not show in
            // the frames.
            one.back()->minHeightOrWidth = i % 3 == 0 ? 40.0 : 70.0;
            ASSERT_TRUE(single->manageChildController(one.back(), -1, true));
        }
        // The size is read from each manager's own constraints. The fixture's `contentWidth` and
        // `contentHeight` belong to the manager made last, here the batched one, and would give
        // both sides the same numbers.
        const auto size = [](Manager& m) {
            return kit::Size{m.contentViewWidthConstraint.lock()->constant(),
                             m.contentViewHeightConstraint.lock()->constant()};
        };
        const kit::Size before = size(*batched);
        // The batch is opened twice, so the first `endAddingChildren` only closes the inner level
        // and the content size must still be the one from before. The layout happens when the
        // second call closes the outer level.
        batched->beginAddingChildren();
        batched->beginAddingChildren();
        for (size_t i = 0; i < c.count; ++i) {
            many.push_back(child());
            many.back()->minHeightOrWidth = i % 3 == 0 ? 40.0 : 70.0;
            ASSERT_TRUE(batched->manageChildController(many.back(), -1, true));
        }
        batched->endAddingChildren();
        EXPECT_EQ(size(*batched), before) << "laid out before the outermost end";
        batched->endAddingChildren();
        pump();
        EXPECT_EQ(batched->slots(), single->slots());
        EXPECT_EQ(batched->slotArrangementType, single->slotArrangementType);
        EXPECT_EQ(size(*batched), size(*single));
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(placed(*many[i]), placed(*one[i])) << i;
            EXPECT_EQ(many[i]->slotID, int64_t(i));
        }
        // The same stacking, read as positions of the same roles.
        const auto roles = [](Manager& m) {
            std::vector<std::string> named;
            for (const auto& view : m.contentView()->subviews()) {
                std::string role = "other";
                for (size_t i = 0; i < m.views().size(); ++i) {
                    if (view == m.views()[i]) role = "child " + std::to_string(i);
                }
                if (view == m.firstSlotLeadingDecorationView) role = "leading";
                if (view == m.lastSlotTrailingDecorationView) role = "trailing";
                named.push_back(role);
            }
            return named;
        };
        EXPECT_EQ(roles(*batched), roles(*single));
        if (single->dropLocationViews) {
            ASSERT_EQ(batched->dropLocationViews->size(), single->dropLocationViews->size());
            for (size_t i = 0; i < single->dropLocationViews->size(); ++i) {
                const auto& a = *(*single->dropLocationViews)[i];
                const auto& b = *(*batched->dropLocationViews)[i];
                // In a vertical list the centre along y and the width are written for every
                // marker. The first marker's centre along x and its height are left alone, so they
                // would say nothing about the layout.
                EXPECT_EQ(b.centerYConstraint->constant(), a.centerYConstraint->constant()) << i;
                EXPECT_EQ(b.widthConstraint->constant(), a.widthConstraint->constant()) << i;
            }
        }
        EXPECT_EQ(batched->scrollView()->documentVisibleRect(), single->scrollView()->documentVisibleRect());
    }
}

TEST_F(SlotLayoutPassTest, scrollingASlotIntoViewCountsFromTheBottom) {
    auto m = make(200, 100);
    m->minSlotWidth = m->minSlotHeight = 0;
    m->maxSlotWidth = m->maxSlotHeight = 100;
    auto only = child();
    m->manageChildController(only, -1, false);
    // The frame and the document size are set after the child is added, because adding it runs a
    // pass that writes both. From here on the numbers don't depend on the layout rules.
    m->slots()[0] = Rect{0, 10, 100, 40};
    contentHeight->setConstant(500);
    contentWidth->setConstant(200);
    m->scrollSlotIntoView(0);
    // Slot 0 at y 10, height 40 in a 500 high document: the rectangle at 450 to 490 from the bottom.
    const Rect visible = m->scrollView()->documentVisibleRect();
    EXPECT_EQ(visible.maxY(), 490);
    EXPECT_EQ(captured([&] { m->scrollSlotIntoView(1); }), "!!!SAMPositionManager.scrollSlotIntoView: invalid slot ID!!!\n");
}

namespace {

// A marker with the four constraints the layout pass writes; extensions 2 and 3, 6 thick, gaps 5 and 7.
std::shared_ptr<SAMDropLocationView> marker() {
    auto m = kit::make<SAMDropLocationView>();
    m->topOrLeftExtension = 2;
    m->bottomOrRightExtension = 3;
    m->widthOrHeight = 6;
    m->firstSlotGap = 5;
    m->lastSlotGap = 7;
    // The constants start at -1 so that a value the layout pass leaves alone can be told from one
    // it has written. The expected markers in the test below rely on this.
    m->centerXConstraint = kit::LayoutConstraint::make(m, kit::LayoutAttribute::centerX, -1);
    m->centerYConstraint = kit::LayoutConstraint::make(m, kit::LayoutAttribute::centerY, -1);
    m->widthConstraint = kit::LayoutConstraint::make(m, kit::LayoutAttribute::width, -1);
    m->heightConstraint = kit::LayoutConstraint::make(m, kit::LayoutAttribute::height, -1);
    return m;
}

struct Placed {
    double centerX, centerY, width, height;
    bool operator==(const Placed&) const = default;
};

Placed placedMarker(const SAMDropLocationView& m) {
    return {m.centerXConstraint->constant(), m.centerYConstraint->constant(), m.widthConstraint->constant(),
            m.heightConstraint->constant()};
}

}  // namespace

// Marker i lies in front of slot i and one more lies behind the last slot, so there should be one
// marker more than there are slots. The first and the last keep their own gaps from the list;
// those between sit in the middle of the slot gap.
TEST_F(SlotLayoutPassTest, dropMarkersFollowTheSlots) {
    EXPECT_TRUE(kit::make<SAMDropLocationView>()->wantsLayer());
    struct Case {
        SlotArrangementType arrangement;
        std::vector<Placed> expected;
    };
    // Two slots: horizontal (10,10,60,100) and (74,10,60,100); vertical (10,10,100,60) and (10,74,100,60).
    const Case cases[] = {
        {SlotArrangementType::horizontal,
         {{10 - 5 - 3, -1, -1, 105}, {70 + 2, 10 - 2, 6, 105}, {134 + 7 + 3, 10 - 2, 6, 105}}},
        {SlotArrangementType::vertical,
         {{-1, 10 - 5 - 3, 105, -1}, {10 - 2, 70 + 2, 105, 6}, {10 - 2, 134 + 7 + 3, 105, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.arrangement));
        auto m = makeList();
        m->slotArrangementType = c.arrangement;
        m->dropLocationViews = std::vector<std::shared_ptr<SAMDropLocationView>>{marker(), marker(), marker()};
        addChildren(*m, 2);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(placedMarker(*(*m->dropLocationViews)[i]), c.expected[i]) << i;
        EXPECT_EQ(m->dropLocationCenterX(*marker(), 2), 0);  // no slot 2
        // In a vertical list the height is the marker's own thickness and needs no slot, so index
        // -1 still gives 6. In a horizontal list the height comes from the slot, and without one
        // it is 0.
        EXPECT_EQ(m->dropLocationHeight(*marker(), -1), c.arrangement == SlotArrangementType::vertical ? 6 : 0);
    }

    // Across the whole scroll view when sized to it: 600 - 10 - 10 + 2 + 3.
    auto sized = makeList();
    sized->slotArrangementType = SlotArrangementType::vertical;
    sized->autoSizeToNonDragDimension = true;
    addChildren(*sized, 1);
    EXPECT_EQ(sized->dropLocationWidth(*marker(), 0), 585);

    // Three markers for three slots: the count line, and all three are placed.
    auto m = makeList();
    addChildren(*m, 3);
    m->dropLocationViews = std::vector<std::shared_ptr<SAMDropLocationView>>{marker(), marker(), marker()};
    EXPECT_EQ(captured([&] { m->recalcSlots(); }),
              "!!! SAMPositionManagerViewController.recalcSlots: dropLocationView count is 3. It should be 4!!!\n");
    // Too few markers only print a line. The third is still placed as the one in front of slot 2,
    // half a gap past slot 1, which ends at 134; the place behind the last slot stays without a
    // marker.
    EXPECT_EQ(placedMarker(*(*m->dropLocationViews)[2]), (Placed{134 + 2, 8, 6, 105}));
    // A new drag axis: the owner's markers stay, are placed for it, and the flag clears.
    m->dropLocationViews->push_back(marker());
    m->slotArrangementType = SlotArrangementType::vertical;
    m->shouldProcessDropLocationViewsForLayoutChange = true;
    m->updateSlots(false);
    EXPECT_FALSE(m->shouldProcessDropLocationViewsForLayoutChange);
    EXPECT_EQ(m->dropLocationViews->size(), 4u);
    EXPECT_EQ(placedMarker(*(*m->dropLocationViews)[3]).centerY, 10 + 2 * 64 + 60 + 7 + 3);
}

// Both configuration calls refuse a manager whose view isn't loaded, copy the settings over, and
// lay out at their end. The table covers the returned value, the printed line and the resulting
// properties; the part after it covers repeated calls on one manager that has children.
TEST_F(SlotLayoutPassTest, configurationCalls) {
    // A loaded manager with its own scroll view and content view handed to the calls.
    const auto loaded = [this] {
        auto m = make(400, 300);
        // Setting a view is what makes the manager count as loaded. The two refusal cases use a
        // bare `make` instead.
        m->setView(kit::make<kit::View>(Rect{0, 0, 400, 300}));
        return m;
    };
    // The size constraints come from the fixture and so belong to the manager made last. Build the
    // configuration before making another manager, or it will pair one manager's views with
    // another's constraints.
    const auto grid = [this](Manager& m) {
        AutoMutatingConfiguration c;
        c.scrollView = m.scrollView();
        c.contentView = m.contentView();
        c.contentViewWidthConstraint = contentWidth;
        c.contentViewHeightConstraint = contentHeight;
        c.topMarginMin = c.bottomMarginMin = c.leftMarginMin = c.rightMarginMin = 10;
        c.topMarginMax = c.bottomMarginMax = c.leftMarginMax = c.rightMarginMax = 10;
        c.minGapBetweenSlotsX = c.minGapBetweenSlotsY = 1;
        c.maxGapBetweenSlotsX = c.maxGapBetweenSlotsY = 100;
        c.minSlotWidth = c.maxSlotWidth = 50;
        c.minSlotHeight = 40;
        c.maxSlotHeight = 80;
        return c;
    };
    const auto list = [this](Manager& m) {
        OneDimensionalConfiguration c;
        c.scrollView = m.scrollView();
        c.contentView = m.contentView();
        c.contentViewWidthConstraint = contentWidth;
        c.contentViewHeightConstraint = contentHeight;
        c.topMargin = 6;
        c.leftMargin = 4;
        c.minSlotWidth = c.maxSlotWidth = 100;
        c.minSlotHeight = 40;
        c.maxSlotHeight = 80;
        return c;
    };
    struct Case {
        const char* name;
        std::function<bool(Manager&)> call;
        bool result;
        std::string printed;
        std::function<void(Manager&)> check;
    };
    // The client outlives all the cases, so an expired delegate in the last one means that the
    // call cleared it and not that the client was destroyed.
    auto client = std::make_shared<SilentReorderClient>();
    const Case cases[] = {
        {"grid call on an unloaded view",
         [&](Manager& m) {
             auto unloaded = make(100, 100);
             return unloaded->configureForAutoMutatingManagement(grid(m));
         },
         false,
         "!!!SAMPositionManager.configureForAutoMutatingManagement: method called when the view is not loaded. "
         "Skipping processing!!!\n",
         [](Manager&) {}},
        {"list call on an unloaded view",
         [&](Manager& m) {
             auto unloaded = make(100, 100);
             return unloaded->configureForOneDimensionalManagement(list(m));
         },
         false,
         "!!!SAMPositionManager.configureForOneDimensionalManagement: method called when the view is not loaded. "
         "Skipping processing!!!\n",
         [](Manager&) {}},
        {"auto-mutating vertical is a row; bounds 10/10 give 10; slot height at its maximum",
         [&](Manager& m) { return m.configureForAutoMutatingManagement(grid(m)); }, true, "",
         [](Manager& m) {
             EXPECT_EQ(m.slotArrangementType, SlotArrangementType::horizontal);
             EXPECT_EQ(m.currentTopMargin(), 10);
             EXPECT_EQ(m.currentRightMargin(), 10);
             EXPECT_EQ(m.currentSlotHeight(), 80);
         }},
        {"auto-mutating horizontal is a column; bounds 0/20 give 20",
         [&](Manager& m) {
             auto c = grid(m);
             c.autoMutatingManagementType = AutoMutatingManagementType::autoMutatingHorizontal;
             c.leftMarginMin = 0;
             c.leftMarginMax = 20;
             return m.configureForAutoMutatingManagement(c);
         },
         true, "",
         [](Manager& m) {
             EXPECT_EQ(m.slotArrangementType, SlotArrangementType::vertical);
             EXPECT_EQ(m.currentLeftMargin(), 20);
         }},
        {"value count refuses",
         [&](Manager& m) {
             auto c = grid(m);
             c.autoMutatingManagementType = AutoMutatingManagementType::valueCount;
             return m.configureForAutoMutatingManagement(c);
         },
         false,
         "!!!Invalid AutoMutatingManagementType passed to "
         "SAMPositionManagerViewController.configureForAutoMutatingManagement!!!\n",
         [](Manager& m) { EXPECT_FALSE(m.isModifyingPropertiesInConfigurationMethod); }},
        {"a grid arrangement to the list call is a vertical list at the minimum height; matching margins",
         [&](Manager& m) {
             auto c = list(m);
             c.slotArrangementType = SlotArrangementType::gridVerticalScroll;
             c.bottomAndRightMarginsMatchTopAndLeft = true;
             return m.configureForOneDimensionalManagement(c);
         },
         true, "",
         [](Manager& m) {
             EXPECT_EQ(m.slotArrangementType, SlotArrangementType::vertical);
             EXPECT_EQ(m.currentSlotHeight(), 40);
             EXPECT_EQ(m.bottomMarginMin, 6);
             EXPECT_EQ(m.bottomMarginMax, 6);
             EXPECT_EQ(m.currentBottomMargin(), 6);
             EXPECT_EQ(m.currentRightMargin(), 4);
         }},
        {"the list call keeps the reorder client, the grid call clears it",
         [&](Manager& m) {
             m.reorderManagementDelegate = client;
             EXPECT_TRUE(m.configureForOneDimensionalManagement(list(m)));
             EXPECT_FALSE(m.reorderManagementDelegate.expired());
             return m.configureForAutoMutatingManagement(grid(m));
         },
         true, "", [](Manager& m) { EXPECT_TRUE(m.reorderManagementDelegate.expired()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = loaded();
        bool result = false;
        EXPECT_EQ(captured([&] { result = c.call(*m); }), c.printed);
        EXPECT_EQ(result, c.result);
        c.check(*m);
    }

    // The drag-axis flag: set when a manager with children changes axis, cleared on the same type;
    // one layout from the call's end, none from the observers.
    auto m = loaded();
    auto column = grid(*m);
    column.autoMutatingManagementType = AutoMutatingManagementType::autoMutatingHorizontal;
    column.children = std::vector<std::shared_ptr<SAMDraggableView>>{child(), child()};
    ASSERT_TRUE(m->configureForAutoMutatingManagement(column));
    EXPECT_EQ(m->views().size(), 2u);
    auto row = grid(*m);
    // The margins and the slot height differ from those of the column, so each of them would cause
    // a pass of its own if the setters were not held back. The count of 2 below shows that they
    // are.
    row.topMarginMax = row.bottomMarginMax = 20;
    row.maxSlotHeight = 70;
    const int64_t before = m->completedLayoutPasses();
    ASSERT_TRUE(m->configureForAutoMutatingManagement(row));
    EXPECT_TRUE(m->shouldProcessDropLocationViewsForLayoutChange);
    EXPECT_EQ(m->completedLayoutPasses() - before, 2);  // the mutation's and the final one
    EXPECT_EQ(m->currentTopMargin(), 20);
    // The same row is configured a second time. The drag axis doesn't change now, so the flag that
    // the first call set has to be cleared and not just left as it was.
    ASSERT_TRUE(m->configureForAutoMutatingManagement(row));
    EXPECT_FALSE(m->shouldProcessDropLocationViewsForLayoutChange);
    // Children given replace the old ones without telling them.
    auto old = m->views();
    auto fresh = grid(*m);
    fresh.children = std::vector<std::shared_ptr<SAMDraggableView>>{child()};
    ASSERT_TRUE(m->configureForAutoMutatingManagement(fresh));
    EXPECT_EQ(m->views().size(), 1u);
    EXPECT_EQ(m->slots().size(), 1u);
    EXPECT_EQ(old[0]->superview(), nullptr);
}
