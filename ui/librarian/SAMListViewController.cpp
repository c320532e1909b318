/*
 * Keeps a vertical list of rows in step with its delegate, on top of the slot manager it derives
 * from. The view must be loaded before configureListView, which hands the outlets to the manager
 * and stores the delegate; building then asks that delegate to create missing rows and to fill
 * them. Rows are kept when the count shrinks, so the number in use can be smaller than the number
 * held in views(). Selection changes pass through the manager first and are reported to the
 * delegate afterwards, unless the list is selecting from code.
 */
#include "SAMListViewController.h"

#include <algorithm>
#include <cstdio>

#include "AnimationContext.h"
#include "Color.h"
#include "Event.h"
#include "SAMListViewItemView.h"
#include "Window.h"

namespace {

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Every list animation lasts this long.
constexpr double kAnimationDuration = 0.23;

}  // namespace

SAMListViewController::SAMListViewController(kit::FromInterfaceFile marker)
    : SAMPositionManagerViewController(marker) {}

void SAMListViewController::loadView() {
    if (viewBuilder) {
        viewBuilder(*this);
    } else {
        SAMPositionManagerViewController::loadView();
    }
}

void SAMListViewController::viewDidLoad() {
    SAMPositionManagerViewController::viewDidLoad();
    if (auto scroll = theScrollView.lock()) {
        scroll->setBackgroundColor(kit::Color::black());
        scroll->setHasHorizontalScroller(false);
    }
}

// Locks the outlets at the time of the call, so they must already be connected. Passing no grouper
// data or no highlight view clears what an earlier call had set up.
void SAMListViewController::configureListView(const std::shared_ptr<ReorderManagementDelegate>& reorderDelegate,
                                              const std::shared_ptr<ListViewDelegate>& delegate,
                                              std::optional<ListItemGrouperData> grouperData,
                                              std::shared_ptr<kit::View> highlightGrouperView,
                                              bool supportsMultipleSelections, double slotWidth, double slotHeight) {
    OneDimensionalConfiguration c;
    c.slotArrangementType = SlotArrangementType::vertical;
    c.autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    c.scrollView = theScrollView.lock();
    c.contentView = contentParent.lock();
    c.contentViewWidthConstraint = contentParentWidthConstraint.lock();
    c.contentViewHeightConstraint = contentParentHeightConstraint.lock();
    c.autoSizeToNonDragDimension = false;
    c.autoGrowSelectedSlot = false;
    c.isInOptimizedMode = true;
    c.leftMargin = 0;
    c.topMargin = 0;
    c.bottomAndRightMarginsMatchTopAndLeft = true;
    c.gapBetweenSlots = 0;
    // Equal minimum and maximum fix the size of every slot; the same holds for the height below.
    c.minSlotWidth = c.maxSlotWidth = slotWidth;
    c.minSlotHeight = c.maxSlotHeight = slotHeight;
    c.animationDurSiblingAutoPositionDuringDrag = kAnimationDuration;
    c.animationDurViewPositionOnDragEnd = kAnimationDuration;
    c.animationDurViewDeleted = kAnimationDuration;
    c.animationDurNewChildHighlight = kAnimationDuration;
    c.animationDurSlotRecalc = kAnimationDuration;
    c.animationDurIncreaseValue = 0.01;
    c.reorderManagementDelegate = reorderDelegate;
    configureForOneDimensionalManagement(c);
    disableAutoScroll = false;

    listViewDelegate = delegate;
    // Stored before updateGroupers, which reads the member rather than an argument.
    listItemGrouperData = std::move(grouperData);
    updateGroupers(true);

    listItemHighlightGrouperView = std::move(highlightGrouperView);
    if (listItemHighlightGrouperView) {
        setHighlightGrouper(listItemHighlightGrouperView);
    } else if (highlightGrouper) {
        highlightGrouper->removeFromSuperview();
        highlightGrouper.reset();
    }
    supportsMultipleEditSelections = supportsMultipleSelections;
    bypassAllAnimations = false;
}

// Detaches each view before the list of them is cleared; once the list is empty there is nothing
// left here to find them by.
void SAMListViewController::removeGroupers() {
    for (const auto& grouper : slotGroupers()) grouper->removeFromSuperview();
    slotGroupers().clear();
}

// Without grouper data, `show` has no effect and the result is the same as hiding: the groupers
// are removed.
void SAMListViewController::updateGroupers(bool show) {
    if (show && listItemGrouperData) {
        const ListItemGrouperData& data = *listItemGrouperData;
        createSlotGroupersWithData(data.xIBName, data.groupSize, data.firstGroupUsesGrouper,
                                   data.insetsFromSlotEdges);
    } else {
        removeGroupers();
    }
}

// Gives null for an index outside the held rows and also for a row of another type. The negative
// test comes first because the cast to size_t would turn -1 into a huge number. Rows beyond the
// count in use are still found.
std::shared_ptr<SAMListViewItemView> SAMListViewController::itemAtIndex(int64_t index) {
    if (index < 0 || size_t(index) >= views().size()) return nullptr;
    return std::dynamic_pointer_cast<SAMListViewItemView>(views()[size_t(index)]);
}

// Makes room for the delete button by moving the content's trailing edge, and puts the inset back
// to 0 when the button is hidden. A row lacking either outlet just skips that half.
void SAMListViewController::applyEditControls(SAMListViewItemView& item, bool show) {
    if (auto trailing = item.contentTrailingConstraint.lock()) {
        trailing->animator().setConstant(show ? itemEditControlsInset : 0);
    }
    if (auto button = item.deleteButton.lock()) button->setHidden(!show);
}

// Rows are added but not removed: with 5 held, a count of 8 creates 3, while a count of 3 creates
// none and leaves 2 held but unused. Without a delegate a call can still succeed if enough rows
// exist, but their content is not refreshed.
void SAMListViewController::buildListViewItemsWithItemCount(int64_t count, bool showGroupers) {
    const std::shared_ptr<ListViewDelegate> delegate = listViewDelegate.lock();
    if (delegate) delegate->isSyncingListView = true;
    bypassAllAnimations = true;
    // Has to run on every way out. Otherwise the delegate would go on believing that a sync is
    // under way and animations would stay off.
    const auto finish = [&] {
        if (delegate) delegate->isSyncingListView = false;
        bypassAllAnimations = false;
    };

    if (count <= 0) {
        setChildrenInUseCount(0);
        finish();
        return;
    }
    // The new rows are laid out once, after the last of them is added.
    beginAddingChildren();
    // Ends only because manageChildController adds the row to views(). If a row cannot be made,
    // those already added stay, and the in-use count and the rows' content are left as they were.
    while (int64_t(views().size()) < count) {
        std::shared_ptr<SAMListViewItemView> item = delegate ? delegate->createListItem() : nullptr;
        if (!item) {
            printLine("!!!SAMListViewController.buildListViewItemsWithItemCount: listViewDelegate is nil or "
                      "listViewDelegate failed to create list item. Operation cancelled!!!");
            // Closes the batch opened by beginAddingChildren, which this early return would
            // otherwise leave open.
            endAddingChildren();
            finish();
            return;
        }
        // Given only to rows made here, so the member has to be set before the first build;
        // changing it later does not reach existing rows.
        item->mouseDownProcessorDelegate = mouseDownProcessorDelegate;
        manageChildController(item, newSlotIndexIdentifier);
    }
    endAddingChildren();
    setChildrenInUseCount(count);
    // Every row the list holds, those past the count included.
    for (size_t index = 0; index < views().size(); ++index) {
        const std::shared_ptr<SAMListViewItemView> item = itemAtIndex(int64_t(index));
        if (!item) continue;
        // Brings new rows, and spare ones that showItemEditControls passed over, to the current
        // delete-button state.
        applyEditControls(*item, isShowingItemEditControls);
        if (delegate) delegate->configureListItem(*item, int64_t(index));
    }
    updateGroupers(showGroupers);
    finish();
}

void SAMListViewController::refreshListItemsInRangeWithLowValue(int64_t low, int64_t high) {
    if (low > high) {
        printLine("!!!SAMListViewController.refreshListItemsInRangeWithLowValue: Logic Error: low value is > high "
                  "value. Skipping processing!!!");
        return;
    }
    const std::shared_ptr<ListViewDelegate> delegate = listViewDelegate.lock();
    if (!delegate) return;
    // A low of -2 with a high of 3 refreshes rows 0 to 3. A high past the end is harmless, as
    // itemAtIndex returns null there, but each such index still costs a pass.
    for (int64_t index = std::max<int64_t>(low, 0); index <= high; ++index) {
        if (const auto item = itemAtIndex(index)) delegate->configureListItem(*item, index);
    }
}

// The flag silences the reporting in setSelectionState for the whole call, including whatever the
// delegate selects in response. The delegate therefore hears of this change once, or not at all
// when notifyDelegate is false. An index without both a slot and a row changes nothing and is not
// reported.
void SAMListViewController::selectListItem(int64_t index, bool notifyDelegate) {
    isProgrammaticallySelectingItem = true;
    if (index >= 0 && size_t(index) < slots().size() && size_t(index) < views().size()) {
        SelectionState target = SelectionState::activeSelected;
        // One row in active-edit state is enough: if row 2 is being edited and row 5 is selected,
        // row 5 becomes activeEditSelected too, so the list stays in edit selection.
        for (const auto& row : views()) {
            if (row->selectionState == SelectionState::activeEditSelected) {
                target = SelectionState::activeEditSelected;
                break;
            }
        }
        // The manager's own setter: it reports nothing.
        SAMPositionManagerViewController::setSelectionState(target, index, false, false);
        if (notifyDelegate) {
            if (const auto delegate = listViewDelegate.lock()) delegate->listItemSelectionStateChanged(target, index);
        }
    }
    isProgrammaticallySelectingItem = false;
}

// Searches all rows for one state before trying the next, so state outranks position: with row 2
// activeEditSelected and row 5 activeSelected the answer is 5.
std::optional<int64_t> SAMListViewController::indexOfActiveOrActiveEditSelectedItem() {
    for (const SelectionState wanted : {SelectionState::activeSelected, SelectionState::activeEditSelected}) {
        for (size_t index = 0; index < views().size(); ++index) {
            if (views()[index]->selectionState == wanted) return int64_t(index);
        }
    }
    return std::nullopt;
}

// The mode is remembered even for an empty list. Leaving it also drops the multiple selection,
// after the rows have been told.
void SAMListViewController::setMultiSelectModeIsActive(bool active) {
    multiSelectModeIsActive_ = active;
    if (views().empty()) return;
    for (const auto& row : views()) row->multiSelectModeActive = active;
    if (!active) clearMultiSelection();
}

void SAMListViewController::showItemEditControls(bool show) {
    const std::optional<int64_t>& inUse = childrenInUseCount();
    // With no rows in use the request is dropped and the flag keeps its value, so a later build
    // does not show the controls on account of it.
    if (!inUse || *inUse == 0 || show == isShowingItemEditControls) return;
    isShowingItemEditControls = show;
    kit::AnimationContext::runAnimationGroup([&](kit::AnimationContext& context) {
        context.setDuration(kAnimationDuration);
        // Covers just the rows in use; the spare ones catch up at the next build.
        for (int64_t index = 0; index < *inUse; ++index) {
            if (const auto item = itemAtIndex(index)) applyEditControls(*item, show);
        }
    });
}

// The manager applies the state before the delegate is told, so a delegate that queries the list
// sees the new selection. The slot ID is passed on as the row index.
void SAMListViewController::setSelectionState(SelectionState state, int64_t slotID, bool userSelection, bool flag) {
    SAMPositionManagerViewController::setSelectionState(state, slotID, userSelection, flag);
    if (isProgrammaticallySelectingItem) return;
    if (const auto delegate = listViewDelegate.lock()) delegate->listItemSelectionStateChanged(state, slotID);
}

void SAMListViewController::selectionConfigurationDidChange() {
    if (const auto delegate = listViewDelegate.lock()) delegate->updateButtonStates();
}

void SAMListViewController::keyDown(const kit::Event& event) {
    // Command alone: Shift, Option, Control, Caps Lock, the numeric pad and Function keys make
    // the key inert.
    if ((event.modifierFlags() & kit::EventModifierFlags::deviceIndependentMask) != kit::EventModifierFlags::command) {
        return;
    }
    const auto delegate = listViewDelegate.lock();
    if (!delegate) return;
    // Other characters are dropped here, since neither branch hands the event to the base class.
    if (event.characters() == "c") {
        delegate->handleCopyKeyCommand();
    } else if (event.characters() == "v") {
        delegate->handlePasteKeyCommand();
    }
}

// For copy and paste the answer is a definite true or false; other actions get the base class's
// answer. The window is read only once the view is loaded, and a list outside a key window refuses
// both.
std::optional<bool> SAMListViewController::validateAction(std::string_view action) {
    if (action != "copy:" && action != "paste:") return SAMPositionManagerViewController::validateAction(action);
    const kit::Window* window = isViewLoaded() ? view()->window() : nullptr;
    const auto delegate = listViewDelegate.lock();
    if (!delegate || window == nullptr || !window->isKeyWindow()) return false;
    return action == "copy:" ? delegate->copiesOnKeyCommand() : delegate->pastesOnKeyCommand();
}

bool SAMListViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action != "copy:" && action != "paste:") return SAMPositionManagerViewController::performAction(action, sender);
    // Also guards the pointer below: validation fails without a delegate, which is why the lock
    // that follows is used unchecked. Returning false reports the action as not taken.
    if (!validateAction(action).value_or(false)) return false;
    const auto delegate = listViewDelegate.lock();
    if (action == "copy:") {
        delegate->handleCopyKeyCommand();
    } else {
        delegate->handlePasteKeyCommand();
    }
    return true;
}
