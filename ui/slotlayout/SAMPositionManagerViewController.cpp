/*
 * Computes a frame for each slot of a row, column or grid and moves the children there through
 * layout constraints. Settings flow in through the configuration methods and the clamping setters,
 * which end in updateSlots; that rebuilds the slot frames one after another, resizes the content
 * view, places markers and decorations, and animates the children. In the auto-mutating modes
 * mutateSlots first decides between a single line and a grid from the room in the scroll view.
 * Slots and children are parallel lists joined by each child's slotID, so adding and removing must
 * keep both in step. Flags hold back layout while settings or the arrangement are half changed.
 */
#include "SAMPositionManagerViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AnimationContext.h"
#include "AutoLayoutUtils.h"
#include "SAMDecorationView.h"
#include "SAMDropLocationView.h"

namespace {

// The nearest-column search starts from this distance.
constexpr double kFarAway = 10000.0;

double clampMinFirst(double value, double minimum, double maximum) {
    // The minimum is tested first, so a minimum above the maximum wins.
    if (value < minimum) return minimum;
    // Reached only by values that aren't below the minimum. With a minimum of 10 and a maximum of
    // 8, a value of 9 gives 10, but 12 gives 8.
    if (value > maximum) return maximum;
    return value;
}

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Lets the accessors below hand out a plain reference without a check for an empty optional. The
// reference points into the optional, so it lasts only until that is reset or assigned anew.
template <typename T>
T& createdOnFirstRead(std::optional<T>& stored) {
    if (!stored) stored.emplace();
    return *stored;
}

}  // namespace

SAMPositionManagerViewController::SAMPositionManagerViewController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker) {}

SAMPositionManagerViewController::~SAMPositionManagerViewController() {
    // A running auto-scroll timer must not fire for a manager that is gone.
    if (autoScrollTimer) autoScrollTimer->invalidate();
}

// Starts as false, which agrees with recomputeEditSelectionRecords for a group of fewer than two
// members.
bool& SAMPositionManagerViewController::selectionGroupIsContiguous() {
    if (!selectionGroupIsContiguous_) selectionGroupIsContiguous_ = false;
    return *selectionGroupIsContiguous_;
}

std::vector<kit::Rect>& SAMPositionManagerViewController::slots() { return createdOnFirstRead(slots_); }

std::vector<EditSelectionEntry>& SAMPositionManagerViewController::preReorderEditSelectionData() {
    return createdOnFirstRead(preReorderEditSelectionData_);
}

std::vector<int64_t>& SAMPositionManagerViewController::childSlotIDsChangingSize() {
    return createdOnFirstRead(childSlotIDsChangingSize_);
}

std::vector<int64_t>& SAMPositionManagerViewController::collapsingEditSelectionGroupIDs() {
    return createdOnFirstRead(collapsingEditSelectionGroupIDs_);
}

std::vector<std::shared_ptr<SAMDraggableView>>& SAMPositionManagerViewController::views() {
    return createdOnFirstRead(views_);
}

std::vector<std::shared_ptr<kit::View>>& SAMPositionManagerViewController::slotGroupers() {
    return createdOnFirstRead(slotGroupers_);
}

std::vector<double>& SAMPositionManagerViewController::columnLocations() { return createdOnFirstRead(columnLocations_); }

std::vector<double>& SAMPositionManagerViewController::rowLocations() { return createdOnFirstRead(rowLocations_); }

// Creates a stand-alone view when none is configured, so callers may use the result without a null
// check. Its frame then says nothing about the screen, so a real layout needs the configured view.
const std::shared_ptr<kit::ScrollView>& SAMPositionManagerViewController::scrollView() {
    if (!scrollView_) scrollView_ = kit::make<kit::ScrollView>();
    return scrollView_;
}

const std::shared_ptr<kit::View>& SAMPositionManagerViewController::contentView() {
    if (!contentView_) contentView_ = kit::make<kit::View>();
    return contentView_;
}

kit::Rect SAMPositionManagerViewController::scrollViewFrame() { return scrollView()->frame(); }

// Property observers.

void SAMPositionManagerViewController::layOutWithoutAnimation() {
    // Settings change through here at once. The flag makes effectiveDuration return zero, and it
    // is dropped again right after the pass so that later passes animate.
    disableAnimationsDuringSlotRecalc = true;
    updateSlots(true);
    disableAnimationsDuringSlotRecalc = false;
}

// A percentage factor replaces both the value and the limits: a factor of 0.05 in a scroll view
// 800 high gives 40, whatever was passed in.
void SAMPositionManagerViewController::storeMargin(double& margin, double value, double minimum, double maximum,
                                                   const std::optional<double>& factor, bool factorOfHeight) {
    const double old = margin;
    if (factor) {
        const kit::Rect parent = scrollViewFrame();
        margin = *factor * (factorOfHeight ? parent.height() : parent.width());
    } else {
        margin = clampMinFirst(value, minimum, maximum);
    }
    // An unchanged margin triggers no layout, so repeating a setter call costs next to nothing.
    if (margin != old) layOutWithoutAnimation();
}

void SAMPositionManagerViewController::storeClamped(double& stored, double value, double minimum, double maximum) {
    const double old = stored;
    stored = clampMinFirst(value, minimum, maximum);
    if (stored != old) layOutWithoutAnimation();
}

// Negative counts become zero, which calcColumnLocations and calcRowLocations treat as no count.
// Unlike the margins, a new count is laid out with animation.
void SAMPositionManagerViewController::storePageCount(int64_t& stored, int64_t count) {
    const int64_t old = stored;
    stored = std::max<int64_t>(count, 0);
    if (stored != old) updateSlots(true);
}

// The limits and the factor are read at the moment of the call, so a caller who changes them has
// to store them before calling the setter.
void SAMPositionManagerViewController::setCurrentTopMargin(double value) {
    storeMargin(currentTopMargin_, value, topMarginMin, topMarginMax, topMarginPercentOfParentHeight, true);
}

void SAMPositionManagerViewController::setCurrentBottomMargin(double value) {
    storeMargin(currentBottomMargin_, value, bottomMarginMin, bottomMarginMax, bottomMarginPercentOfParentHeight, true);
}

void SAMPositionManagerViewController::setCurrentLeftMargin(double value) {
    storeMargin(currentLeftMargin_, value, leftMarginMin, leftMarginMax, leftMarginPercentOfParentWidth, false);
}

void SAMPositionManagerViewController::setCurrentRightMargin(double value) {
    storeMargin(currentRightMargin_, value, rightMarginMin, rightMarginMax, rightMarginPercentOfParentWidth, false);
}

void SAMPositionManagerViewController::setCurrentGapBetweenSlotsX(double value) {
    storeClamped(currentGapBetweenSlotsX_, value, minGapBetweenSlotsX, maxGapBetweenSlotsX);
}

void SAMPositionManagerViewController::setCurrentGapBetweenSlotsY(double value) {
    storeClamped(currentGapBetweenSlotsY_, value, minGapBetweenSlotsY, maxGapBetweenSlotsY);
}

void SAMPositionManagerViewController::setCurrentSlotWidth(double value) {
    storeClamped(currentSlotWidth_, value, minSlotWidth, maxSlotWidth);
}

void SAMPositionManagerViewController::setCurrentSlotHeight(double value) {
    storeClamped(currentSlotHeight_, value, minSlotHeight, maxSlotHeight);
}

void SAMPositionManagerViewController::setPageColumnCount(int64_t count) { storePageCount(pageColumnCount_, count); }

void SAMPositionManagerViewController::setPageRowCount(int64_t count) { storePageCount(pageRowCount_, count); }

// An empty count means that all slots are in use. The count affects just the size of the content
// view, so the slot frames are not computed again.
void SAMPositionManagerViewController::setChildrenInUseCount(std::optional<int64_t> count) {
    if (count == childrenInUseCount_) return;
    childrenInUseCount_ = count;
    // The count is already stored at this point, and the message doesn't stop the method. For
    // grids getContentViewSizeForCurrentSlots ignores the count.
    if (isAutoMutating() || isGrid(slotArrangementType)) {
        printLine("!!!SAMPositionManagerViewController: childrenInUseCount property was set, but only applies to "
                  "one-dimensional management types!!!");
    }
    if (slots().empty()) return;
    const kit::Size size = getContentViewSizeForCurrentSlots();
    if (auto width = contentViewWidthConstraint.lock()) width->setConstant(size.width);
    if (auto height = contentViewHeightConstraint.lock()) height->setConstant(size.height);
    refreshSlotDecorations();
}

// Configuration.

namespace {

// Anything else, including valueCount, counts as vertical. The configuration calls compare
// families to learn whether the drag axis, and with it the direction of the markers, has changed.
bool inHorizontalFamily(SlotArrangementType type) {
    return type == SlotArrangementType::horizontal || type == SlotArrangementType::gridHorizontalScroll;
}

// What both configuration calls store alike: the durations, the connector line and the
// decorations. The decorations are only stored here; a later layout step places them.
template <typename Configuration>
void storeSharedSettings(SAMPositionManagerViewController& m, const Configuration& c) {
    m.animationDurSiblingAutoPositionDuringDrag = c.animationDurSiblingAutoPositionDuringDrag;
    m.animationDurViewPositionOnDragEnd = c.animationDurViewPositionOnDragEnd;
    m.animationDurViewDeleted = c.animationDurViewDeleted;
    m.animationDurNewChildHighlight = c.animationDurNewChildHighlight;
    m.animationDurSlotRecalc = c.animationDurSlotRecalc;
    // Optional settings that are left out keep the manager's present value, unlike the durations
    // above, which are overwritten.
    if (c.animationDurIncreaseValue) m.animationDurIncreaseValue = *c.animationDurIncreaseValue;
    if (c.connectorGraphicLineWidthMin) m.connectorGraphicLineWidthMin = c.connectorGraphicLineWidthMin;
    if (c.connectorGraphicLineWidthMax) {
        m.connectorGraphicLineWidthMax = c.connectorGraphicLineWidthMax;
        // The line starts at its full width; a configuration without a maximum leaves the current
        // width as it was.
        m.currentConnectorGraphicLineWidth = c.connectorGraphicLineWidthMax;
    }
    if (c.connectorGraphicLineColor) m.connectorGraphicLineColor = c.connectorGraphicLineColor;
    m.radius = c.radius;
    m.connectorLineType = c.connectorLineType;
    m.firstSlotLeadingDecorationView = c.firstSlotLeadingDecorationView;
    m.lastSlotTrailingDecorationView = c.lastSlotTrailingDecorationView;
}

}  // namespace

bool SAMPositionManagerViewController::configureForAutoMutatingManagement(const AutoMutatingConfiguration& c) {
    if (!isViewLoaded()) {
        printLine("!!!SAMPositionManager.configureForAutoMutatingManagement: method called when the view is not "
                  "loaded. Skipping processing!!!");
        return false;
    }
    // Has to run before the arrangement is overwritten below, since it compares the new drag axis
    // with the old one. With new children given, the markers are removed further down, so there is
    // nothing to place again.
    if (!c.children && !views().empty()) {
        if (c.autoMutatingManagementType == AutoMutatingManagementType::autoMutatingVertical) {
            shouldProcessDropLocationViewsForLayoutChange = !inHorizontalFamily(slotArrangementType);
        } else if (c.autoMutatingManagementType == AutoMutatingManagementType::autoMutatingHorizontal) {
            shouldProcessDropLocationViewsForLayoutChange = inHorizontalFamily(slotArrangementType);
        } else {
            shouldProcessDropLocationViewsForLayoutChange = false;
        }
    }
    // The setters below would each start a layout with half of the settings old and half new;
    // while this flag is set, updateSlots returns at once.
    isModifyingPropertiesInConfigurationMethod = true;
    // The vertical type starts as a row and wraps into a grid that scrolls vertically; the
    // horizontal type starts as a column and wraps into a grid that scrolls horizontally.
    SlotArrangementType arrangement = SlotArrangementType::horizontal;
    if (c.autoMutatingManagementType == AutoMutatingManagementType::autoMutatingHorizontal) {
        arrangement = SlotArrangementType::vertical;
    } else if (c.autoMutatingManagementType != AutoMutatingManagementType::autoMutatingVertical) {
        printLine("!!!Invalid AutoMutatingManagementType passed to "
                  "SAMPositionManagerViewController.configureForAutoMutatingManagement!!!");
        // Must be reset on this way out too, or no later layout would run.
        isModifyingPropertiesInConfigurationMethod = false;
        return false;
    }
    slotArrangementType = arrangement;
    lastSlotArrangementType = arrangement;
    autoMutatingManagementType = c.autoMutatingManagementType;
    scrollView_ = c.scrollView;
    contentView_ = c.contentView;
    contentViewWidthConstraint = c.contentViewWidthConstraint;
    contentViewHeightConstraint = c.contentViewHeightConstraint;
    gridAutoSlotGapSizingType = c.gridAutoSlotGapSizingType;
    resizeParentRequestDelegate = c.resizeParentRequestDelegate;
    reorderManagementDelegate = c.reorderManagementDelegate;
    autoPositionSiblingType = c.autoPositionSiblingType;
    // Each group stores its limits before it calls the setter, which clamps against them. Margins,
    // gaps and slot sizes all start from their maximum, and mutateSlots then tightens the margins
    // and gaps where space is short.
    topMarginMin = c.topMarginMin;
    topMarginMax = c.topMarginMax;
    setCurrentTopMargin(topMarginMax);
    topMarginPercentOfParentHeight = c.topMarginPercentOfParentHeight;
    bottomMarginMin = c.bottomMarginMin;
    bottomMarginMax = c.bottomMarginMax;
    setCurrentBottomMargin(bottomMarginMax);
    bottomMarginPercentOfParentHeight = c.bottomMarginPercentOfParentHeight;
    leftMarginMin = c.leftMarginMin;
    leftMarginMax = c.leftMarginMax;
    setCurrentLeftMargin(leftMarginMax);
    leftMarginPercentOfParentWidth = c.leftMarginPercentOfParentWidth;
    rightMarginMin = c.rightMarginMin;
    rightMarginMax = c.rightMarginMax;
    setCurrentRightMargin(rightMarginMax);
    rightMarginPercentOfParentWidth = c.rightMarginPercentOfParentWidth;
    minGapBetweenSlotsX = c.minGapBetweenSlotsX;
    maxGapBetweenSlotsX = c.maxGapBetweenSlotsX;
    setCurrentGapBetweenSlotsX(maxGapBetweenSlotsX);
    minGapBetweenSlotsY = c.minGapBetweenSlotsY;
    maxGapBetweenSlotsY = c.maxGapBetweenSlotsY;
    setCurrentGapBetweenSlotsY(maxGapBetweenSlotsY);
    minSlotWidth = c.minSlotWidth;
    maxSlotWidth = c.maxSlotWidth;
    setCurrentSlotWidth(maxSlotWidth);
    minSlotHeight = c.minSlotHeight;
    maxSlotHeight = c.maxSlotHeight;
    setCurrentSlotHeight(maxSlotHeight);
    // Slots keep their own size in both directions in this mode, as a grid needs slots of one
    // size.
    autoSizeToNonDragDimension = false;
    centerRowsOrColumnsInNonScrollDimension = c.centerRowsOrColumnsInNonScrollDimension;
    storeSharedSettings(*this, c);
    // Lifted before children are added and slots mutated, since both depend on updateSlots doing
    // its work.
    isModifyingPropertiesInConfigurationMethod = false;
    if (c.connectorLineYOffset) connectorLineYOffset = *c.connectorLineYOffset;
    if (c.topOrRightRadiusMarginOffset) topOrRightRadiusMarginOffset = *c.topOrRightRadiusMarginOffset;
    if (c.children) {
        removeAllChildren();
        // The old markers belong to the former number of slots, so they leave the view tree
        // together with the former children.
        if (dropLocationViews) {
            for (const auto& marker : *dropLocationViews) {
                if (marker) marker->removeFromSuperview();
            }
            dropLocationViews->clear();
        }
        for (const auto& child : *c.children) manageChildController(child, -1, true);
    }
    // The arrangement is chosen first. The pass after it runs in any case, because mutateSlots
    // skips its own when it finds nothing to change.
    mutateSlots();
    updateSlots(true);
    return true;
}

bool SAMPositionManagerViewController::configureForOneDimensionalManagement(const OneDimensionalConfiguration& c) {
    // The connector view is dropped here (with its drawing) once it exists.
    if (!c.connectorLineType) connectorView.reset();
    if (!isViewLoaded()) {
        printLine("!!!SAMPositionManager.configureForOneDimensionalManagement: method called when the view is not "
                  "loaded. Skipping processing!!!");
        return false;
    }
    // A configuration without a delegate keeps the present one.
    if (c.reorderManagementDelegate) reorderManagementDelegate = c.reorderManagementDelegate;
    isInOptimizedMode = c.isInOptimizedMode;
    isModifyingPropertiesInConfigurationMethod = true;
    scrollView_ = c.scrollView;
    contentView_ = c.contentView;
    contentViewWidthConstraint = c.contentViewWidthConstraint;
    contentViewHeightConstraint = c.contentViewHeightConstraint;
    autoGrowSelectedSlot = c.autoGrowSelectedSlot;
    // Whatever isn't horizontal, a grid type included, becomes a vertical list.
    const SlotArrangementType arrangement = c.slotArrangementType == SlotArrangementType::horizontal
                                                ? SlotArrangementType::horizontal
                                                : SlotArrangementType::vertical;
    if (!views().empty()) {
        const bool listGiven = c.slotArrangementType == SlotArrangementType::horizontal ||
                               c.slotArrangementType == SlotArrangementType::vertical;
        // Evaluated while slotArrangementType still holds the old value. Markers are placed again
        // when the manager leaves an auto-mutating mode or when the requested list runs along the
        // other axis.
        shouldProcessDropLocationViewsForLayoutChange =
            isAutoMutating() ||
            (listGiven && inHorizontalFamily(arrangement) != inHorizontalFamily(slotArrangementType));
    }
    slotArrangementType = arrangement;
    // Filled only the first time. On later calls it must keep the arrangement of the last layout
    // pass, because arrangementTypeDidChange compares against it.
    if (!lastSlotArrangementType) lastSlotArrangementType = arrangement;
    autoPositionSiblingType = c.autoPositionSiblingType;
    autoMutatingManagementType = AutoMutatingManagementType::valueCount;
    // With equal limits the clamp pins the margin to one value, so a later setter call with
    // another value has no effect.
    topMarginMin = topMarginMax = c.topMargin;
    setCurrentTopMargin(topMarginMin);
    leftMarginMin = leftMarginMax = c.leftMargin;
    setCurrentLeftMargin(leftMarginMin);
    // Without this option the bottom and right margins keep whatever they had before the call.
    if (c.bottomAndRightMarginsMatchTopAndLeft) {
        bottomMarginMin = bottomMarginMax = topMarginMin;
        setCurrentBottomMargin(topMarginMin);
        rightMarginMin = rightMarginMax = leftMarginMin;
        setCurrentRightMargin(leftMarginMin);
    }
    minGapBetweenSlotsX = maxGapBetweenSlotsX = c.gapBetweenSlots;
    setCurrentGapBetweenSlotsX(c.gapBetweenSlots);
    minGapBetweenSlotsY = maxGapBetweenSlotsY = c.gapBetweenSlots;
    setCurrentGapBetweenSlotsY(c.gapBetweenSlots);
    minSlotWidth = c.minSlotWidth;
    maxSlotWidth = c.maxSlotWidth;
    // Lists start from the minimum size, where the auto-mutating modes start from the maximum. A
    // child's own size, if it lies within the limits, overrides this in calcListSlotSize.
    setCurrentSlotWidth(minSlotWidth);
    minSlotHeight = c.minSlotHeight;
    maxSlotHeight = c.maxSlotHeight;
    setCurrentSlotHeight(minSlotHeight);
    autoSizeToNonDragDimension = c.autoSizeToNonDragDimension;
    // Set once for the same reason as lastSlotArrangementType: updateSlots brings it up to date
    // after each pass.
    if (!lastAutoSizeToNonDragDimensionValue) lastAutoSizeToNonDragDimensionValue = autoSizeToNonDragDimension;
    storeSharedSettings(*this, c);
    isModifyingPropertiesInConfigurationMethod = false;
    updateSlots(true);
    return true;
}

// Both lists are emptied together, since a slot and its child share an index.
void SAMPositionManagerViewController::removeAllChildren() {
    for (const auto& child : views()) child->removeFromSuperview();
    views().clear();
    slots().clear();
}

// Life cycle.

void SAMPositionManagerViewController::viewDidLoad() { kit::ViewController::viewDidLoad(); }

void SAMPositionManagerViewController::viewDidLayout() {
    // Layout is called often with the same frame, so the work is done only for a new one. A
    // fixed-size list needs none, as its slots don't depend on the scroll view's size.
    if (scrollViewFrame() != lastParentFrame) {
        if (autoSizeToNonDragDimension) {
            updateSlots(true);
            updateConnectorView();
        } else if (isAutoMutating() && !isAutoMutatingSlots) {
            mutateSlots();
        }
    }
    lastParentFrame = scrollViewFrame();
    kit::ViewController::viewDidLayout();
}

void SAMPositionManagerViewController::windowDidExitFullScreen() {
    // Does the work without comparing frames, unlike viewDidLayout.
    if (autoSizeToNonDragDimension) {
        updateSlots(true);
        updateConnectorView();
    }
    if (isAutoMutating() && !isAutoMutatingSlots) mutateSlots();
}

void SAMPositionManagerViewController::selectionConfigurationDidChange() {}

// The layout pass.

void SAMPositionManagerViewController::updateSlots(bool layoutChange) {
    // Nothing is done while a configuration or mutation is under way; both run their own pass once
    // their values agree. With no slots there is nothing to place.
    if (isModifyingPropertiesInConfigurationMethod || isAutoMutatingSlots || slots().empty()) return;
    ++completedLayoutPasses_;
    // The number of slots is saved because the list is emptied and built up again below.
    const size_t count = slots().size();
    if (isGrid(slotArrangementType)) {
        // calcNextGridSlotOrigin can only raise these two, so without the reset a shrunken grid
        // would keep its old extent and the content view would stay too large.
        greatestRowLocation = 0;
        greatestColumnLocation = 0;
        calcRowLocations();
        calcColumnLocations();
    }
    slots().clear();
    // Each frame is derived from the one before it, which is the last one in the growing list, so
    // the slots must be computed in ascending order.
    for (size_t i = 0; i < count; ++i) slots().push_back(calcSlotFrame(int64_t(i), false, nullptr));
    // Without a layout change the frames are new but the children stay where they are; only the
    // markers are placed.
    if (!layoutChange) {
        recalcSlots();
        return;
    }
    // Asked before the two stored values below are brought up to date; afterwards the comparison
    // would find no difference.
    const bool changed = arrangementTypeDidChange();
    applySlotFramesToChildren(animationDurSlotRecalc, changed);
    lastSlotArrangementType = slotArrangementType;
    lastAutoSizeToNonDragDimensionValue = autoSizeToNonDragDimension;
}

void SAMPositionManagerViewController::mutateSlots() {
    if (slots().empty()) return;
    if (!isAutoMutating()) {
        printLine("!!!Logic Error. SAMPositionManagerViewController.mutateSlots called when there is no "
                  "autoMutating slot arrangement subtype!!!");
        return;
    }
    // The margin, gap and count setters below call updateSlots on each change. The flag silences
    // them until the new arrangement is complete.
    isAutoMutatingSlots = true;
    const int64_t formerRows = pageRowCount_;
    const int64_t formerColumns = pageColumnCount_;
    const SlotArrangementType formerArrangement = slotArrangementType;
    const int64_t n = int64_t(slots().size());
    bool needsUpdate = false;
    const auto width = [this] { return scrollViewFrame().width(); };
    const auto height = [this] { return scrollViewFrame().height(); };
    if (autoMutatingManagementType == AutoMutatingManagementType::autoMutatingVertical) {
        // Three attempts in turn: one row at the current margins, one row at the minimum margins
        // with the spare width shared out, and finally a grid. Each test assumes the minimum gap,
        // and the gap is then widened to fill the row.
        if (doAllSlotsFitHorizontally(false, width()).first) {
            setCurrentLeftMargin(leftMarginMax);
            setCurrentRightMargin(rightMarginMax);
            // The margins and the arrangement must be set before the gap is computed:
            // calcCurrentSlotGapX subtracts the current margins and counts all slots for a row but
            // just one page's columns for a grid.
            slotArrangementType = SlotArrangementType::horizontal;
            calcCurrentSlotGapX(width());
            needsUpdate = true;
        } else if (const auto [fits, leftover] = doAllSlotsFitHorizontally(true, width()); fits) {
            distributeLeftoverWidthToMargins(leftover);
            calcCurrentSlotGapX(width());
            needsUpdate = true;
        } else {
            setCurrentLeftMargin(leftMarginMin);
            setCurrentRightMargin(rightMarginMin);
            if (slotArrangementType == SlotArrangementType::horizontal) {
                // A row turns into a grid only when there is a delegate to ask for the parent's
                // frame. Without one the row stays and overflows.
                if (auto delegate = resizeParentRequestDelegate.lock()) {
                    const double parentWidth = delegate->parentScrollViewFrame().width();
                    slotArrangementType = SlotArrangementType::gridVerticalScroll;
                    const int64_t columns = calcPageColumnCount(parentWidth);
                    // Even when no slot fits the width, the grid needs one column, or
                    // calcColumnLocations would do nothing.
                    setPageColumnCount(columns == 0 ? 1 : columns);
                    calcCurrentSlotGapX(parentWidth);
                    // Depends on the column count and the gap, so it follows both.
                    calcColumnLocations();
                    // Lifted before the pass, which would otherwise return at once.
                    isAutoMutatingSlots = false;
                    updateSlots(true);
                }
            } else if (slotArrangementType == SlotArrangementType::gridVerticalScroll) {
                const int64_t columns = calcPageColumnCount(width());
                // All slots fit one line, so the grid goes back to being a row.
                if (columns == n) {
                    slotArrangementType = SlotArrangementType::horizontal;
                    needsUpdate = true;
                } else if (columns != pageColumnCount_) {
                    setPageColumnCount(columns >= 2 ? columns : 1);
                    calcColumnLocations();
                    needsUpdate = true;
                }
                calcCurrentSlotGapX(width());
                isAutoMutatingSlots = false;
                updateSlots(true);
            }
        }
    } else {
        // The same three attempts along the height, for a column that turns into a grid of rows.
        if (doAllSlotsFitVertically(false, height()).first) {
            setCurrentTopMargin(topMarginMax);
            setCurrentBottomMargin(bottomMarginMax);
            // A grid whose slots fit one column at its (minimum) margins becomes that column again,
            // as a grid of columns becomes a row. The row-count test below never sees every slot
            // fit, since a grid only reaches it when they do not fit at the minimum margins.
            slotArrangementType = SlotArrangementType::vertical;
            calcCurrentSlotGapY(height());
            needsUpdate = true;
        } else if (const auto [fits, leftover] = doAllSlotsFitVertically(true, height()); fits) {
            distributeLeftoverHeightToMargins(leftover);
            calcCurrentSlotGapY(height());
            needsUpdate = true;
        } else {
            setCurrentTopMargin(topMarginMin);
            setCurrentBottomMargin(bottomMarginMin);
            if (slotArrangementType == SlotArrangementType::vertical) {
                // Tested again at the minimum margins, which have just been set.
                if (!doAllSlotsFitVertically(false, height()).first) {
                    if (auto delegate = resizeParentRequestDelegate.lock()) {
                        const double parentHeight = delegate->parentScrollViewFrame().height();
                        const int64_t rows = calcPageRowCount(height());
                        setPageRowCount(rows == 0 ? 1 : rows);
                        calcCurrentSlotGapY(parentHeight);
                        calcRowLocations();
                        slotArrangementType = SlotArrangementType::gridHorizontalScroll;
                        needsUpdate = true;
                    }
                }
            } else if (slotArrangementType == SlotArrangementType::gridHorizontalScroll) {
                // The row count is compared with the current one, so a resize that doesn't change
                // the number of rows causes no layout.
                const int64_t rows = calcPageRowCount(height());
                if (rows == n) {
                    needsUpdate = true;
                    slotArrangementType = SlotArrangementType::vertical;
                    calcCurrentSlotGapY(height());
                } else if (rows != pageRowCount_) {
                    setPageRowCount(rows >= 2 ? rows : 1);
                    calcCurrentSlotGapY(height());
                    calcRowLocations();
                    needsUpdate = true;
                }
            }
        }
    }
    // Lifted on the common way out, ahead of the final pass.
    isAutoMutatingSlots = false;
    // Raised when the rows, columns or arrangement differ from those at the start, since the drop
    // positions then no longer match the slots.
    if (pageRowCount_ != formerRows || pageColumnCount_ != formerColumns || slotArrangementType != formerArrangement) {
        dropLocatorsNeedRecalcForSlotAutoMutation = true;
    }
    if (needsUpdate) updateSlots(true);
}

// Restacking comes last, so that it orders the subviews as the earlier steps have left them.
void SAMPositionManagerViewController::refreshSlotDecorations() {
    updateConnectorView();
    recalcSlots();
    layoutDecorationViews();
    restackInSlotOrder();
}

void SAMPositionManagerViewController::restackInSlotOrder() {
    // One pass over the content view's subviews: the decorations, then (unless optimized) the
    // children in slot order, each when it is a subview, go to the front in that order; the rest
    // keep their order behind them. Bringing each to the front in turn gives the same order, at a
    // cost that grows with the square of the children.
    kit::View& content = *contentView();
    const std::vector<std::shared_ptr<kit::View>>& current = content.subviews();
    // Already stacked, as every pass after the first finds them: the subviews end with the
    // decorations and children in that order. The subviews hold each view once, so such a tail
    // holds no view twice and nothing before it belongs in front. Checked without the sets
    // below, whose nodes a pass over a long list would otherwise make and free each time.
    {
        // Lists the views that should be in front, skipping those that aren't subviews of the
        // content view.
        std::vector<const kit::View*> wanted;
        wanted.reserve(views().size() + 2);
        for (const auto& decoration : {firstSlotLeadingDecorationView, lastSlotTrailingDecorationView}) {
            if (decoration && decoration->superview() == &content) wanted.push_back(decoration.get());
        }
        if (!isInOptimizedMode) {
            for (const auto& child : views()) {
                if (child && child->superview() == &content) wanted.push_back(child.get());
            }
        }
        if (wanted.size() <= current.size()) {
            // With five subviews and three wanted ones, the comparison starts at index 2 and stops
            // at the first mismatch.
            const size_t first = current.size() - wanted.size();
            bool stacked = true;
            for (size_t k = 0; k < wanted.size() && stacked; ++k) stacked = current[first + k].get() == wanted[k];
            if (stacked) return;
        }
    }
    // Hash lookups keep the slow path roughly proportional to the number of views.
    std::unordered_set<const kit::View*> present;
    present.reserve(current.size());
    for (const auto& subview : current) present.insert(subview.get());
    std::vector<std::shared_ptr<kit::View>> front;
    std::unordered_set<const kit::View*> inFront;
    const auto bringForward = [&](const std::shared_ptr<kit::View>& view) {
        // A view outside the content view is ignored, since the new order must hold exactly the
        // present subviews.
        if (!view || present.count(view.get()) == 0) return;
        if (!inFront.insert(view.get()).second) {
            // Brought forward again: it moves behind nothing but what follows it.
            front.erase(std::find(front.begin(), front.end(), view));
        }
        front.push_back(view);
    };
    for (const auto& decoration : {firstSlotLeadingDecorationView, lastSlotTrailingDecorationView}) {
        bringForward(decoration);
    }
    if (!isInOptimizedMode) {
        for (const auto& child : views()) bringForward(child);
    }
    std::vector<std::shared_ptr<kit::View>> order;
    order.reserve(current.size());
    for (const auto& subview : current) {
        // Views that aren't brought forward keep their order among themselves at the back.
        if (inFront.count(subview.get()) == 0) order.push_back(subview);
    }
    order.insert(order.end(), front.begin(), front.end());
    if (order == current) return;  // already stacked: no change to the view tree
    content.setSubviews(std::move(order));
}

void SAMPositionManagerViewController::recalcSlots() {
    if (!dropLocationViews || dropLocationViews->empty()) return;
    // After a change of axis the number of markers isn't checked, because they are about to be
    // placed afresh; the flag holds for one call.
    if (shouldProcessDropLocationViewsForLayoutChange) {
        // The owner's markers stay; they are placed again for the new drag axis.
        shouldProcessDropLocationViewsForLayoutChange = false;
    } else if (dropLocationViews->size() != slots().size() + 1) {
        std::printf("!!! SAMPositionManagerViewController.recalcSlots: dropLocationView count is %zu. It should be "
                    "%zu!!!\n",
                    dropLocationViews->size(), slots().size() + 1);
        std::fflush(stdout);
    }
    for (size_t i = 0; i < dropLocationViews->size(); ++i) {
        if ((*dropLocationViews)[i]) positionMarker(*(*dropLocationViews)[i], i);
    }
}

namespace {

// Does nothing for a constraint that hasn't been made, so callers needn't check each one.
void setConstant(const std::shared_ptr<kit::LayoutConstraint>& constraint, double value) {
    if (constraint) constraint->setConstant(value);
}

}  // namespace

void SAMPositionManagerViewController::positionMarker(SAMDropLocationView& marker, size_t index) {
    const size_t n = slots().size();
    // Without slots there is no frame to measure from.
    if (n == 0 || index > n) return;  // a marker beyond the last slot keeps its place
    // The marker before the first slot gets just its position along the drag axis and its length
    // across it; its other two constraints are left alone.
    if (index == 0) {
        if (markersLieAlongX()) {
            setConstant(marker.centerYConstraint, firstDropLocationCenterY(marker));
            setConstant(marker.widthConstraint, dropLocationWidth(marker, 0));
        } else {
            setConstant(marker.centerXConstraint, firstDropLocationCenterX(marker));
            setConstant(marker.heightConstraint, dropLocationHeight(marker, 0));
        }
        return;
    }
    const bool last = index == n;
    // A marker between two slots is centred after the slot before it but takes its length from the
    // slot after it. With three slots, marker 1 lies behind slot 0 and measures slot 1, while
    // marker 3 lies behind slot 2 and measures slot 2, as no slot 3 exists.
    const int64_t measured = int64_t(last ? index - 1 : index);
    setConstant(marker.centerXConstraint,
                last ? lastDropLocationCenterX(marker) : dropLocationCenterX(marker, int64_t(index) - 1));
    setConstant(marker.centerYConstraint,
                last ? lastDropLocationCenterY(marker) : dropLocationCenterY(marker, int64_t(index) - 1));
    setConstant(marker.heightConstraint, dropLocationHeight(marker, measured));
    setConstant(marker.widthConstraint, dropLocationWidth(marker, measured));
}

// When the markers stand upright between slots side by side, the centre is the middle of the gap:
// a slot that ends at 100 with a gap of 10 gives 105. An unknown slot gives 0.
double SAMPositionManagerViewController::dropLocationCenterX(const SAMDropLocationView& marker, int64_t afterSlot) {
    const kit::Rect* s = slotAt(afterSlot);
    if (!s) return 0;
    return markersLieAlongX() ? s->minX() - marker.topOrLeftExtension : s->maxX() + currentGapBetweenSlotsX_ / 2;
}

// When the markers lie flat between stacked slots, the centre is half a gap below the slot's
// bottom edge.
double SAMPositionManagerViewController::dropLocationCenterY(const SAMDropLocationView& marker, int64_t afterSlot) {
    const kit::Rect* s = slotAt(afterSlot);
    if (!s) return 0;
    return markersLieAlongX() ? s->maxY() + currentGapBetweenSlotsY_ / 2 : s->minY() - marker.topOrLeftExtension;
}

// An upright marker keeps its own distance from the first slot instead of half a gap: a slot at
// 20, a distance of 4 and a thickness of 2 give a centre of 15.
double SAMPositionManagerViewController::firstDropLocationCenterX(const SAMDropLocationView& marker) {
    const kit::Rect* s = slotAt(0);
    if (!s) return 0;
    return markersLieAlongX() ? s->minX() - marker.topOrLeftExtension
                              : s->minX() - marker.firstSlotGap - marker.widthOrHeight / 2;
}

// For a flat marker the same distance and half thickness are taken off above the first slot.
double SAMPositionManagerViewController::firstDropLocationCenterY(const SAMDropLocationView& marker) {
    const kit::Rect* s = slotAt(0);
    if (!s) return 0;
    return markersLieAlongX() ? s->minY() - marker.firstSlotGap - marker.widthOrHeight / 2
                              : s->minY() - marker.topOrLeftExtension;
}

// Mirrors the first marker at the far end, with lastSlotGap added to the last slot's right edge.
double SAMPositionManagerViewController::lastDropLocationCenterX(const SAMDropLocationView& marker) {
    const kit::Rect* s = slotAt(int64_t(slots().size()) - 1);
    if (!s) return 0;
    return markersLieAlongX() ? s->minX() - marker.topOrLeftExtension
                              : s->maxX() + marker.lastSlotGap + marker.widthOrHeight / 2;
}

// Below the last slot, a bottom edge of 200, a distance of 4 and a thickness of 2 put a flat
// marker at 205.
double SAMPositionManagerViewController::lastDropLocationCenterY(const SAMDropLocationView& marker) {
    const kit::Rect* s = slotAt(int64_t(slots().size()) - 1);
    if (!s) return 0;
    return markersLieAlongX() ? s->maxY() + marker.lastSlotGap + marker.widthOrHeight / 2
                              : s->minY() - marker.topOrLeftExtension;
}

// An upright marker's width is its thickness. A flat one covers the slot plus its extension at
// both ends, so a slot 100 wide with extensions of 5 gives 110.
double SAMPositionManagerViewController::dropLocationWidth(const SAMDropLocationView& marker, int64_t slotID) {
    if (!markersLieAlongX()) return marker.widthOrHeight;
    const kit::Rect* s = slotAt(slotID);
    if (!s) return 0;
    const double reach = marker.topOrLeftExtension + marker.bottomOrRightExtension;
    // With automatic sizing the length follows the scroll view less the margins, not the stored
    // slot.
    if (autoSizeToNonDragDimension) return scrollViewFrame().width() - currentLeftMargin_ - currentRightMargin_ + reach;
    return reach + s->width();
}

// The counterpart for height: flat markers return their thickness here, upright ones their length.
double SAMPositionManagerViewController::dropLocationHeight(const SAMDropLocationView& marker, int64_t slotID) {
    if (markersLieAlongX()) return marker.widthOrHeight;
    const kit::Rect* s = slotAt(slotID);
    if (!s) return 0;
    const double reach = marker.topOrLeftExtension + marker.bottomOrRightExtension;
    if (autoSizeToNonDragDimension) return scrollViewFrame().height() - currentTopMargin_ - currentBottomMargin_ + reach;
    return reach + s->height();
}

// Takes the child out of the list first, then closes the gap in the slots;
// compactSlotsAfterRemoval counts on the child list already being one shorter.
bool SAMPositionManagerViewController::removeChild(int64_t slotID) {
    if (isInEditMode) return false;
    if (slotID < 0 || size_t(slotID) >= slots().size() || size_t(slotID) >= views().size()) {
        printLine("!!!SAMPositionManager.removeChild called with out of bounds child ID!!!");
        return false;
    }
    // The copy keeps the child alive after the list and its superview have let go of it.
    const std::shared_ptr<SAMDraggableView> child = views()[size_t(slotID)];
    // The child no longer has a slot, so the old number must not be left for a later lookup.
    child->slotID = notWithinSlotIdentifier;
    child->removeFromSuperview();
    views().erase(views().begin() + slotID);
    compactSlotsAfterRemoval(slotID);
    // One slot fewer may let a grid become a single line again.
    if (isAutoMutating()) mutateSlots();
    if (!slots().empty()) {
        resizeContentViewForCurrentSlots();
        refreshSlotDecorations();
    }
    return true;
}

void SAMPositionManagerViewController::scrollSlotIntoView(int64_t slotID) {
    if (slotID < 0 || size_t(slotID) >= slots().size()) {
        printLine("!!!SAMPositionManager.scrollSlotIntoView: invalid slot ID!!!");
        return;
    }
    scrollSlotRectToVisible(slots()[size_t(slotID)]);
}

void SAMPositionManagerViewController::scrollSlotRectToVisible(kit::Rect slot) {
    // Without a document view there is nothing to scroll.
    kit::View* document = scrollView()->documentView();
    if (!document) return;
    // The document counts y upward from its bottom; slots count downward from its top.
    const double contentHeight = contentView()->frame().height();
    // In a content view 500 high, a slot from 100 to 150 becomes a rectangle whose lower edge is
    // at 350.
    document->scrollRectToVisible({slot.minX(), contentHeight - slot.maxY(), slot.width(), slot.height()});
}

// The constraints are held weakly and belong to someone else, so one that is gone is skipped.
void SAMPositionManagerViewController::resizeContentViewForCurrentSlots() {
    const kit::Size size = getContentViewSizeForCurrentSlots();
    if (auto width = contentViewWidthConstraint.lock()) width->setConstant(size.width);
    if (auto height = contentViewHeightConstraint.lock()) height->setConstant(size.height);
}

// Children.

bool SAMPositionManagerViewController::manageChildController(const std::shared_ptr<SAMDraggableView>& child,
                                                             int64_t insertSlotAtIndex, bool scrollNewSlotIntoView) {
    // Adds a slot and a child together. An append places the child at once; an insertion starts it
    // at the end and leaves the moving to a full layout pass.
    const bool appending = insertSlotAtIndex == newSlotIndexIdentifier;
    // An insertion needs an existing slot to push aside. An index equal to the number of slots is
    // refused; adding at the end goes through the special identifier.
    if (!child || (!appending && (insertSlotAtIndex < 0 || size_t(insertSlotAtIndex) >= slots().size()))) {
        printLine("!!!Invalid insertSlotAtIndex value passed to SAMPositionManager.manageChildController!!!");
        return false;
    }
    child->slotArrangementType = slotArrangementType;
    child->autoPositionSiblingType = autoPositionSiblingType;
    // Measured from the new child, which isn't in the child list yet, and placed behind the last
    // slot even for an insertion.
    const kit::Rect frame = calcSlotFrame(0, true, child.get());
    slots().push_back(frame);
    // Within a batch the work that covers the whole list is put off to endAddingChildren, so that
    // a long list isn't resized and restacked once per child. Insertions are not batched.
    const bool batched = appending && addingChildrenDepth_ > 0;
    if (!batched) {
        resizeContentViewForCurrentSlots();
        refreshSlotDecorations();
    }
    const std::shared_ptr<kit::View>& content = contentView();
    content->addSubview(child);
    std::vector<std::shared_ptr<SAMDraggableView>>& children = views();
    if (appending) {
        children.push_back(child);
        child->slotID = int64_t(children.size()) - 1;
    } else {
        // Every child from the insertion point on moves up by one: inserting at 3 among five
        // children renumbers 4 and 3. This must happen before the insertion, or the new child
        // would be counted too.
        for (size_t i = children.size(); i-- > size_t(insertSlotAtIndex);) ++children[i]->slotID;
        children.insert(children.begin() + insertSlotAtIndex, child);
        child->slotID = insertSlotAtIndex;
    }
    child->positionManagementDelegate = weakSelf<SAMPositionManagerViewController>();
    // Otherwise the view system would add constraints of its own from the child's frame, and they
    // would conflict with the four made here.
    child->setTranslatesAutoresizingMaskIntoConstraints(false);
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    child->leftConstraint = LayoutConstraint::make(child, LayoutAttribute::leading, content, LayoutAttribute::leading,
                                                   1.0, frame.minX());
    child->topConstraint =
        LayoutConstraint::make(child, LayoutAttribute::top, content, LayoutAttribute::top, 1.0, frame.minY());
    if (placesAlongDragAxisOnly() && slotArrangementType == SlotArrangementType::horizontal) {
        // With automatic sizing the child is pinned to the content view's bottom, so its height
        // follows by itself. The constant is negative because it pulls the edge inwards.
        child->bottomOrHeightConstraint = LayoutConstraint::make(child, LayoutAttribute::bottom, content,
                                                                 LayoutAttribute::bottom, 1.0, -currentBottomMargin_);
        child->rightOrWidthConstraint = LayoutConstraint::make(child, LayoutAttribute::width, frame.width());
    } else if (placesAlongDragAxisOnly()) {
        // The mirrored case for a column: a fixed height, with the right edge pinned at the
        // margin.
        child->bottomOrHeightConstraint = LayoutConstraint::make(child, LayoutAttribute::height, frame.height());
        child->rightOrWidthConstraint = LayoutConstraint::make(child, LayoutAttribute::right, content,
                                                               LayoutAttribute::right, 1.0, -currentRightMargin_);
    } else {
        child->rightOrWidthConstraint = LayoutConstraint::make(child, LayoutAttribute::width, frame.width());
        child->bottomOrHeightConstraint = LayoutConstraint::make(child, LayoutAttribute::height, frame.height());
    }
    // Added after addSubview, since a constraint between two views needs them in one view tree.
    content->addConstraints(
        {child->topConstraint, child->leftConstraint, child->bottomOrHeightConstraint, child->rightOrWidthConstraint});
    if (!appending) {
        // The slots behind the insertion point may change size and place, so all of them are
        // computed again.
        updateSlots(true);
    } else if (!reorderManagementDelegate.expired() && slots().size() > 1) {
        // The owner makes the markers; without them there is nothing to nudge. Only a manager
        // that places its siblings by the markers (the librarian's lists do not) is missing them.
        if (!dropLocationViews || dropLocationViews->empty() || !dropLocationViews->back()) {
            if (autoPositionSiblingType == AutoPositionSiblingType::duringDragWithReorderManagementDelegate)
                printLine("!!!SAMPositionManager.manageChildController: no drop location views!!!");
        } else {
            SAMDropLocationView& last = *dropLocationViews->back();
            const auto& markers = *dropLocationViews;
            const SAMDropLocationView& measuring =
                size_t(child->slotID) < markers.size() && markers[size_t(child->slotID)] ? *markers[size_t(child->slotID)]
                                                                                       : last;
            setConstant(last.centerXConstraint, dropLocationCenterX(measuring, child->slotID - 1));
            setConstant(last.centerYConstraint, dropLocationCenterY(measuring, child->slotID - 1));
        }
    }
    if (batched) {
        // Noted for endAddingChildren; of several scroll requests in a batch the last one counts.
        childrenAddedInBatch_ = true;
        if (scrollNewSlotIntoView) batchScrollSlotID_ = int64_t(slots().size()) - 1;
        return true;
    }
    if (isAutoMutating()) {
        if (!isAutoMutatingSlots) {
            // While this is set effectiveDuration returns zero, so the new child appears in place
            // and doesn't slide in.
            childIsBeingAdded = true;
            for (const auto& decoration : {firstSlotLeadingDecorationView, lastSlotTrailingDecorationView}) {
                if (decoration) decoration->removeFromSuperview();
            }
            // Another slot may no longer fit the line, so the arrangement is decided again.
            mutateSlots();
            childIsBeingAdded = false;
        }
        return true;
    }
    // Read after the layout pass, so an inserted child's slot already has its final frame.
    if (scrollNewSlotIntoView) scrollSlotRectToVisible(appending ? slots().back() : slots()[size_t(insertSlotAtIndex)]);
    layoutDecorationViews();
    return true;
}

// Calls may be nested; the postponed work is done when the outermost pair ends.
void SAMPositionManagerViewController::beginAddingChildren() { ++addingChildrenDepth_; }

void SAMPositionManagerViewController::endAddingChildren() {
    // An end without a begin is ignored and doesn't push the depth below zero. A batch that added
    // nothing leaves the layout alone.
    if (addingChildrenDepth_ == 0 || --addingChildrenDepth_ > 0 || !childrenAddedInBatch_) return;
    childrenAddedInBatch_ = false;
    // Takes the request and clears it in one step, so it can't leak into the next batch.
    const std::optional<int64_t> scrollTo = std::exchange(batchScrollSlotID_, std::nullopt);
    // What the last append would have left: the same calls in the same order, once.
    resizeContentViewForCurrentSlots();
    refreshSlotDecorations();
    if (isAutoMutating()) {
        if (!isAutoMutatingSlots) {
            childIsBeingAdded = true;
            for (const auto& decoration : {firstSlotLeadingDecorationView, lastSlotTrailingDecorationView}) {
                if (decoration) decoration->removeFromSuperview();
            }
            mutateSlots();
            childIsBeingAdded = false;
        }
        return;
    }
    // Checked against the list again, since slots may have been removed before the batch ended.
    if (scrollTo && size_t(*scrollTo) < slots().size()) scrollSlotRectToVisible(slots()[size_t(*scrollTo)]);
    layoutDecorationViews();
}

// Placement.

double SAMPositionManagerViewController::effectiveDuration(double duration) const {
    // Any one of the three flags is enough to make a placement immediate. Zero still goes through
    // the animation group, so the completions are still requested.
    return disableAnimationsDuringSlotRecalc || childIsBeingAdded || bypassAllAnimations ? 0 : duration;
}

void SAMPositionManagerViewController::applySlotFramesToChildren(double duration, bool arrangementChanged) {
    // Computed once, so all children of a pass move at the same speed.
    const double seconds = effectiveDuration(duration);
    if (!slots().empty()) {
        resizeContentViewForCurrentSlots();
        refreshSlotDecorations();
    }
    // A copy: a completion never runs inline, but a placement must not see the list change.
    const std::vector<std::shared_ptr<SAMDraggableView>> children = views();
    for (size_t i = 0; i < children.size(); ++i) {
        const std::shared_ptr<SAMDraggableView>& child = children[i];
        // Just the last child reports the end of the pass, so slotRecalcAnimationDidFinish is
        // requested once and not per child.
        const bool last = i + 1 == children.size();
        // A new arrangement can need another kind of constraint, a pinned edge instead of a fixed
        // size or the reverse, and changing constants can't provide that.
        if (arrangementChanged) {
            if (i < slots().size()) recreateSizeConstraints(*child, slots()[i]);
        } else if (placesAlongDragAxisOnly()) {
            if (slotArrangementType == SlotArrangementType::horizontal) {
                // No frame is passed, so applyFrame looks up the slot by the child's own slotID.
                applyFrameKeepingHeight(child, std::nullopt, last, false, seconds);
            } else if (slotArrangementType == SlotArrangementType::vertical) {
                applyFrameKeepingWidth(child, std::nullopt, last, false, seconds);
            }
        } else {
            applyFullFrame(child, std::nullopt, last, false, seconds);
        }
    }
}

void SAMPositionManagerViewController::recreateSizeConstraints(SAMDraggableView& child, kit::Rect frame) {
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    // The old pair is removed from the view that holds it, so it cannot fight the new one.
    for (const auto* old : {&child.rightOrWidthConstraint, &child.bottomOrHeightConstraint}) {
        // The owner is asked for, since a size constraint and one tied to the content view may be
        // held by different views.
        if (*old && (*old)->owner()) (*old)->owner()->removeConstraint(**old);
    }
    const std::shared_ptr<SAMDraggableView> self = child.sharedSelf<SAMDraggableView>();
    const std::shared_ptr<kit::View>& content = contentView();
    auto width = LayoutConstraint::make(self, LayoutAttribute::width, frame.width());
    auto height = LayoutConstraint::make(self, LayoutAttribute::height, frame.height());
    // In a row that fits its slots to the scroll view, the height gives way to a pin at the bottom
    // margin; in a column the width gives way to one at the right margin.
    if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::horizontal) {
        height = LayoutConstraint::make(self, LayoutAttribute::bottom, content, LayoutAttribute::bottom, 1.0,
                                        -currentBottomMargin_);
    } else if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::vertical) {
        width = LayoutConstraint::make(self, LayoutAttribute::right, content, LayoutAttribute::right, 1.0,
                                       -currentRightMargin_);
    }
    child.rightOrWidthConstraint = width;
    child.bottomOrHeightConstraint = height;
    content->addConstraints({width, height});
}

// Used for a single child outside a full pass, so its completion reports just that child and
// doesn't end a slot recalculation.
void SAMPositionManagerViewController::moveChild(const std::shared_ptr<SAMDraggableView>& child, kit::Rect frame,
                                                 double duration) {
    const double seconds = effectiveDuration(duration);
    if (!placesAlongDragAxisOnly()) {
        applyFullFrame(child, frame, false, true, seconds);
    } else if (slotArrangementType == SlotArrangementType::horizontal) {
        applyFrameKeepingHeight(child, frame, false, true, seconds);
    } else if (slotArrangementType == SlotArrangementType::vertical) {
        applyFrameKeepingWidth(child, frame, false, true, seconds);
    }
}

void SAMPositionManagerViewController::applyFrameKeepingHeight(const std::shared_ptr<SAMDraggableView>& child,
                                                               std::optional<kit::Rect> frame,
                                                               bool slotRecalcFinished, bool childFinished,
                                                               double duration) {
    applyFrame(Placement::keepHeight, child, frame, slotRecalcFinished, childFinished, duration);
}

void SAMPositionManagerViewController::applyFrameKeepingWidth(const std::shared_ptr<SAMDraggableView>& child,
                                                              std::optional<kit::Rect> frame, bool slotRecalcFinished,
                                                              bool childFinished, double duration) {
    applyFrame(Placement::keepWidth, child, frame, slotRecalcFinished, childFinished, duration);
}

void SAMPositionManagerViewController::applyFullFrame(const std::shared_ptr<SAMDraggableView>& child,
                                                      std::optional<kit::Rect> frame, bool slotRecalcFinished,
                                                      bool childFinished, double duration) {
    applyFrame(Placement::full, child, frame, slotRecalcFinished, childFinished, duration);
}

void SAMPositionManagerViewController::applyFrame(Placement placement, const std::shared_ptr<SAMDraggableView>& child,
                                                  std::optional<kit::Rect> frame, bool slotRecalcFinished,
                                                  bool childFinished, double duration) {
    if (!child) return;
    // Without an explicit frame the child goes to its own slot. A child that has been given no
    // valid slot is reported and stays where it is.
    if (!frame) {
        if (child->slotID < 0 || size_t(child->slotID) >= slots().size()) {
            printLine("!!!SAMPositionManager.applyFrame: invalid slot ID!!!");
            return;
        }
        frame = slots()[size_t(child->slotID)];
    }
    // The completion may run after the manager or the child is gone; weak references keep it from
    // extending their life or touching freed objects.
    std::weak_ptr<SAMPositionManagerViewController> weakManager = weakSelf<SAMPositionManagerViewController>();
    std::weak_ptr<SAMDraggableView> weakChild = child;
    const kit::Rect target = *frame;
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setAllowsImplicitAnimation(true);
            context.setDuration(duration);
            // Changes constants on the existing constraints, which the animation can follow. The
            // closure captures local variables by reference, so it has to run before this method
            // returns.
            if (child->topConstraint) child->topConstraint->setConstant(target.minY());
            if (child->leftConstraint) child->leftConstraint->setConstant(target.minX());
            // With keepWidth this constraint may be a pin whose constant is the negative margin.
            // Writing a width into it would push the child's edge far outside the content view.
            if (placement != Placement::keepWidth && child->rightOrWidthConstraint) {
                child->rightOrWidthConstraint->setConstant(target.width());
            }
            // The same holds for the bottom pin in a row.
            if (placement != Placement::keepHeight && child->bottomOrHeightConstraint) {
                child->bottomOrHeightConstraint->setConstant(target.height());
            }
        },
        [weakManager, weakChild, slotRecalcFinished, childFinished] {
            auto manager = weakManager.lock();
            if (!manager) return;
            if (slotRecalcFinished) manager->slotRecalcAnimationDidFinish();
            if (childFinished) {
                if (auto placed = weakChild.lock()) manager->childPlacementAnimationDidFinish(*placed);
            }
        });
}

void SAMPositionManagerViewController::slotRecalcAnimationDidFinish() {
    // Works on a copy of the marks. Shrunken children are passed over, so the view scrolls only to
    // one that has grown.
    for (const int64_t slotID : std::vector<int64_t>(childSlotIDsChangingSize())) {
        if (slotID < 0 || size_t(slotID) >= slots().size()) return;
        if (size_t(slotID) < views().size() && views()[size_t(slotID)]->isMaximized) scrollSlotIntoView(slotID);
    }
    // The pass's size animations have all ended with its last child's: a slot stays marked only
    // while its animation runs, so a later layout does not scroll to it again.
    childSlotIDsChangingSize().clear();
    // The group's members have all been placed by the end of the pass, so the collapse is over and
    // group editing begins.
    if (nonContiguousEditSelectionGroupIsCollapsing) {
        collapsingEditSelectionGroupIDs().clear();
        scrollSelectionGroupIntoView();
        nonContiguousEditSelectionGroupIsCollapsing = false;
        groupEditIsInProcess = true;
    }
    refreshSlotDecorations();
}

void SAMPositionManagerViewController::childPlacementAnimationDidFinish(SAMDraggableView& child) {
    // Handles one child: its mark is removed when its own animation ends, and it is scrolled to if
    // it has grown.
    std::vector<int64_t>& changing = childSlotIDsChangingSize();
    if (auto found = std::find(changing.begin(), changing.end(), child.slotID); found != changing.end()) {
        changing.erase(found);
        if (child.isMaximized) scrollSlotIntoView(child.slotID);
    }
    if (nonContiguousEditSelectionGroupIsCollapsing) {
        std::vector<int64_t>& collapsing = collapsingEditSelectionGroupIDs();
        auto found = std::find(collapsing.begin(), collapsing.end(), child.slotID);
        // A child outside the collapsing group doesn't affect when the collapse ends.
        if (found == collapsing.end()) return;
        collapsing.erase(found);
        // The last member to arrive finishes the collapse and starts the group edit, in the order
        // in which slotRecalcAnimationDidFinish does it.
        if (collapsing.empty()) {
            scrollSelectionGroupIntoView();
            nonContiguousEditSelectionGroupIsCollapsing = false;
            groupEditIsInProcess = true;
        }
    }
}

void SAMPositionManagerViewController::scrollSelectionGroupIntoView() {
    if (editSelectedSlotIDs.size() < 2) {
        printLine("!!!SAMPositionManager.scrollSelectionGroupIntoView: there is no selection group!!!");
        return;
    }
    // The IDs are kept ascending, so front and back are the topmost and bottommost members of a
    // column.
    const kit::Rect* first = slotAt(editSelectedSlotIDs.front());
    const kit::Rect* last = slotAt(editSelectedSlotIDs.back());
    if (!first || !last) {
        printLine("!!!SAMPositionManager.scrollSelectionGroupIntoView: invalid slot ID!!!");
        return;
    }
    scrollSlotRectToVisible(
        {first->minX(), first->minY() - 10, first->width(), last->maxY() - first->minY() - 10});
}

// Exchanges the sizes of two slots, not the children; compactSlotsAfterRemoval uses it to carry a
// freed slot to the end.
void SAMPositionManagerViewController::swapSlotAtIndex(int64_t a, int64_t b) {
    if (a == b) {
        printLine("!!!SAMPositionManager.swapSlotAtIndex called with equal indices!!!");
        return;
    }
    std::vector<kit::Rect>& frames = slots();
    if (a < 0 || b < 0 || size_t(a) >= frames.size() || size_t(b) >= frames.size()) return;
    const kit::Rect A = frames[size_t(a)];
    const kit::Rect B = frames[size_t(b)];
    // Slots of one size look the same after an exchange, so grids and uniform lists stop here.
    if (A.size == B.size) return;
    const bool alongX = slotArrangementType == SlotArrangementType::horizontal ||
                        slotArrangementType == SlotArrangementType::gridHorizontalScroll;
    // The earlier slot keeps its origin and takes the other's size; the later one follows it.
    const int64_t first = std::min(a, b);
    const int64_t second = std::max(a, b);
    // In a column with a gap of 10, a slot of height 40 at 0 and one of 80 at 50 become 80 at 0
    // and 40 at 90. For neighbours the far end stays put, here at 130, so the slots behind them
    // don't move.
    const kit::Rect E = frames[size_t(first)];
    const kit::Rect L = frames[size_t(second)];
    const kit::Rect earlier{E.origin, L.size};
    kit::Rect later = alongX ? kit::Rect{E.minX() + L.width() + currentGapBetweenSlotsX_, L.minY(), E.width(), E.height()}
                             : kit::Rect{L.minX(), E.minY() + L.height() + currentGapBetweenSlotsY_, E.width(), E.height()};
    frames[size_t(first)] = earlier;
    frames[size_t(second)] = later;
}

// Moves each following child one slot forward while the freed slot's size travels to the end,
// where it is dropped. Heights of 40, 80 and 60 with gaps of 10, the first one removed, end as 80
// at 0 and 60 at 90.
void SAMPositionManagerViewController::compactSlotsAfterRemoval(int64_t slotID) {
    if (slotID < 0) return;
    for (size_t k = size_t(slotID); k + 1 < slots().size(); ++k) {
        // The child list is already shorter by one, so the slot at k now belongs to the child that
        // used to be at k + 1.
        if (k >= views().size()) break;
        const std::shared_ptr<SAMDraggableView> child = views()[k];
        // Renumbered before the move, because the completion of the animation looks the child up
        // by its slotID.
        child->slotID = int64_t(k);
        swapSlotAtIndex(int64_t(k), int64_t(k + 1));
        moveChild(child, slots()[k], animationDurViewDeleted);
    }
    if (!slots().empty()) slots().pop_back();
    if (!slots().empty()) resizeContentViewForCurrentSlots();
    refreshSlotDecorations();
}

// Grid geometry and content size.

std::pair<bool, double> SAMPositionManagerViewController::doAllSlotsFitHorizontally(bool atMinimumMargins,
                                                                                   double width) {
    // With a width of 400, margins of 10 and a minimum gap of 5, four slots of 80 need 320 of 365,
    // so they fit with 45 to spare. Five need 400 of 360 and don't.
    const double n = double(slots().size());
    double left = atMinimumMargins ? leftMarginMin : currentLeftMargin_;
    double right = atMinimumMargins ? rightMarginMin : currentRightMargin_;
    // A percentage replaces the margin in both modes, so with percentages the test at minimum
    // margins gives the same answer as the other one.
    if (leftMarginPercentOfParentWidth) left = *leftMarginPercentOfParentWidth * width;
    if (rightMarginPercentOfParentWidth) right = *rightMarginPercentOfParentWidth * width;
    const double available = width - (left + right + (n - 1) * minGapBetweenSlotsX);
    const double needed = currentSlotWidth_ * n;
    if (needed <= available) return {true, available - needed};
    // When the slots don't fit, the second value is the shortfall added to the scroll view's
    // present width, not a leftover. In mutateSlots it is used only after a fit.
    return {false, (needed - available) + scrollViewFrame().width()};
}

std::pair<bool, double> SAMPositionManagerViewController::doAllSlotsFitVertically(bool atMinimumMargins,
                                                                                 double height) {
    // The same computation along the height, with the vertical margins, gap and slot height.
    const double n = double(slots().size());
    double top = atMinimumMargins ? topMarginMin : currentTopMargin_;
    double bottom = atMinimumMargins ? bottomMarginMin : currentBottomMargin_;
    if (topMarginPercentOfParentHeight) top = *topMarginPercentOfParentHeight * height;
    if (bottomMarginPercentOfParentHeight) bottom = *bottomMarginPercentOfParentHeight * height;
    const double available = height - (top + bottom + (n - 1) * minGapBetweenSlotsY);
    const double needed = currentSlotHeight_ * n;
    if (needed <= available) return {true, available - needed};
    return {false, (needed - available) + scrollViewFrame().height()};
}

namespace {

// The gap that spreads the free length over count slots of the given length.
double gapFor(double available, int64_t count, double slotLength) {
    // A single slot has no neighbour, so all of the free length is returned; this also avoids a
    // division by zero below.
    if (count == 1) return available - slotLength;
    // Two slots take half of the free length as their gap.
    if (count == 2) return (available - 2 * slotLength) * 0.5;
    // Four slots of 60 in 300 leave 60 for three gaps, so 20 each. If the slots don't fit, the
    // result is negative, and the setter that receives it raises it to the minimum gap.
    return (available - double(count) * slotLength) / double(count - 1);
}

}  // namespace

// Returns whether the gap has changed after clamping, so a wish beyond the limits can still count
// as no change. The margins and the column count must be up to date before the call.
bool SAMPositionManagerViewController::calcCurrentSlotGapX(double width) {
    if (slots().empty()) return false;
    if (!isAutoMutating()) {
        printLine("!!!Logic Error. SAMPositionManagerViewController.calcCurrentSlotGapX called when there is no "
                  "autoMutating slot arrangement subtype!!!");
        return false;
    }
    const double available = width - (currentLeftMargin_ + currentRightMargin_);
    const double old = currentGapBetweenSlotsX_;
    int64_t columns = 0;
    if (slotArrangementType == SlotArrangementType::horizontal) {
        columns = int64_t(slots().size());
    } else if (slotArrangementType == SlotArrangementType::gridVerticalScroll) {
        columns = pageColumnCount_;
    } else {
        return false;
    }
    // The setter starts a layout if the gap changes, except while mutateSlots holds layout back.
    setCurrentGapBetweenSlotsX(gapFor(available, columns, currentSlotWidth_));
    return currentGapBetweenSlotsX_ != old;
}

// The vertical counterpart: a column counts all slots, and a grid of rows counts the rows of one
// page.
bool SAMPositionManagerViewController::calcCurrentSlotGapY(double height) {
    if (slots().empty()) return false;
    if (!isAutoMutating()) {
        printLine("!!!Logic Error. SAMPositionManagerViewController.calcCurrentSlotGapY called when there is no "
                  "autoMutating slot arrangement subtype!!!");
        return false;
    }
    const double available = height - (currentTopMargin_ + currentBottomMargin_);
    const double old = currentGapBetweenSlotsY_;
    int64_t rows = 0;
    if (slotArrangementType == SlotArrangementType::vertical) {
        rows = int64_t(slots().size());
    } else if (slotArrangementType == SlotArrangementType::gridHorizontalScroll) {
        rows = pageRowCount_;
    } else {
        return false;
    }
    setCurrentGapBetweenSlotsY(gapFor(available, rows, currentSlotHeight_));
    return currentGapBetweenSlotsY_ != old;
}

void SAMPositionManagerViewController::distributeLeftoverWidthToMargins(double leftover) {
    // The slots fill the line exactly at the minimum margins, so these are used as they are.
    if (leftover == 0) {
        setCurrentLeftMargin(leftMarginMin);
        setCurrentRightMargin(rightMarginMin);
        return;
    }
    // Each side gets half on top of its minimum, as long as neither exceeds its maximum: 20 to
    // spare with minimums of 10 gives margins of 20 and 20.
    const double half = leftover * 0.5;
    const double left = half + leftMarginMin;
    if (left > leftMarginMax) {
        setCurrentLeftMargin(leftMarginMax);
        setCurrentRightMargin(leftover - (leftMarginMax - leftMarginMin));
    } else if (half + rightMarginMin > rightMarginMax) {
        setCurrentRightMargin(rightMarginMax);
        setCurrentLeftMargin(leftover - (rightMarginMax - rightMarginMin));
    } else {
        setCurrentLeftMargin(left);
        setCurrentRightMargin(half + rightMarginMin);
    }
}

// Follows the same steps for the top and bottom margins.
void SAMPositionManagerViewController::distributeLeftoverHeightToMargins(double leftover) {
    if (leftover == 0) {
        setCurrentTopMargin(topMarginMin);
        setCurrentBottomMargin(bottomMarginMin);
        return;
    }
    const double half = leftover * 0.5;
    const double top = half + topMarginMin;
    if (top > topMarginMax) {
        setCurrentTopMargin(topMarginMax);
        setCurrentBottomMargin(leftover - (topMarginMax - topMarginMin));
    } else if (half + bottomMarginMin > bottomMarginMax) {
        setCurrentBottomMargin(bottomMarginMax);
        setCurrentTopMargin(leftover - (bottomMarginMax - bottomMarginMin));
    } else {
        setCurrentTopMargin(top);
        setCurrentBottomMargin(half + bottomMarginMin);
    }
}

namespace {

// The largest count c <= n of slots of the given length with c - 1 gaps that fits in room, at
// least 1; room must already hold one slot.
int64_t countWithMinimumGaps(double room, int64_t n, double slotLength, double gap) {
    double left = room - slotLength;
    int64_t count = 1;
    // Each further slot costs a gap and a length. With room for 300, lengths of 80 and gaps of 10,
    // the remainder goes from 220 to 130 to 40, and the fourth slot doesn't fit, so the count is
    // 3. The limit n also ends the loop when both lengths are zero.
    while (count < n) {
        left -= gap;
        if (left < 0) return count;
        left -= slotLength;
        if (left < 0) return count;
        ++count;
    }
    return count;
}

}  // namespace

// Counts columns with the current margins but the minimum gap. Zero means that no grid column
// could be settled on, and mutateSlots turns it into one column.
int64_t SAMPositionManagerViewController::calcPageColumnCount(double width) {
    const double available = width - (currentLeftMargin_ + currentRightMargin_);
    const double w = currentSlotWidth_;
    const double g = minGapBetweenSlotsX;
    const int64_t n = int64_t(slots().size());
    // A lone slot with room to spare needs no grid, so this gives zero for either sizing type.
    if (n == 1 && w < available) return 0;
    switch (gridAutoSlotGapSizingType) {
    case GridAutoSlotGapSizingType::minimumGaps:
        if (available - w < 0) return 0;
        if (n < 2) return 1;
        return countWithMinimumGaps(available, n, w, g);
    case GridAutoSlotGapSizingType::evenSlotDistribution: {
        if (n == 1) return 1;
        if (n == 2) return available - (2 * w + g) >= 0 ? 2 : 1;
        if (available < w || available - (2 * w + g) < 0) return 1;
        // Columns beyond n change nothing below, so the search stops there.
        const int64_t maxColumns = countWithMinimumGaps(available, n, w, g);
        // Takes the fewest rows that hold all slots, then spreads the slots over them. Nine slots
        // with room for four columns need three rows, so three columns are used, giving 3, 3 and 3
        // instead of 4, 4 and 1.
        const int64_t rows = (n + maxColumns - 1) / maxColumns;
        return std::min((n + rows - 1) / rows, maxColumns);
    }
    default:
        return 0;
    }
}

int64_t SAMPositionManagerViewController::calcPageRowCount(double height) {
    // Always the minimum-gaps count, and without the single-slot rule of the columns.
    const double room = height - (currentTopMargin_ + currentBottomMargin_);
    const int64_t n = int64_t(slots().size());
    // Not even one slot fits the height; mutateSlots then uses a single row.
    if (room - currentSlotHeight_ < 0) return 0;
    if (n < 2) return 1;
    return countWithMinimumGaps(room, n, currentSlotHeight_, minGapBetweenSlotsY);
}

void SAMPositionManagerViewController::calcColumnLocations() {
    // Without a count the former locations are kept, not cleared.
    if (pageColumnCount_ == 0) return;
    std::vector<double>& locations = columnLocations();
    locations.clear();
    const int64_t columns = pageColumnCount_;
    const double w = currentSlotWidth_;
    const bool verticalFamily = slotArrangementType == SlotArrangementType::vertical ||
                                slotArrangementType == SlotArrangementType::gridVerticalScroll ||
                                slotArrangementType == SlotArrangementType::valueCount;
    if (centerRowsOrColumnsInNonScrollDimension && verticalFamily) {
        // Centring works from the scroll view's width and the slot width alone; the current gap
        // plays no part in it.
        const double available = scrollViewFrame().width() - (currentLeftMargin_ + currentRightMargin_);
        if (columns == 1) {
            // With a left margin of 10, 280 available and slots of 80, the column starts at 10 +
            // 140 - 40 = 110.
            locations.push_back(currentLeftMargin_ + available * 0.5 - w * 0.5);
        } else if (columns == 2) {
            // Three equal spaces: left, between and right.
            const double space = (available - 2 * w) / 3.0;
            locations.push_back(currentLeftMargin_ + space);
            locations.push_back(currentLeftMargin_ + space + w + space);
        } else {
            // The outer columns touch the margins.
            const double space = (available - double(columns) * w) / double(columns - 1);
            for (int64_t k = 0; k < columns; ++k) locations.push_back(currentLeftMargin_ + double(k) * (w + space));
        }
        return;
    }
    // Without centring the columns run from the left margin with the current gap between them.
    double x = currentLeftMargin_;
    for (int64_t k = 0; k < columns; ++k) {
        locations.push_back(x);
        x += w + currentGapBetweenSlotsX_;
    }
}

// Rows start at the top margin and use the current gap; unlike columns they have no centred form.
void SAMPositionManagerViewController::calcRowLocations() {
    if (pageRowCount_ == 0) return;
    std::vector<double>& locations = rowLocations();
    locations.clear();
    double y = currentTopMargin_;
    for (int64_t k = 0; k < pageRowCount_; ++k) {
        locations.push_back(y);
        y += currentSlotHeight_ + currentGapBetweenSlotsY_;
    }
}

kit::Size SAMPositionManagerViewController::calcListSlotSize(int64_t slotID, bool useNewChild,
                                                             const SAMDraggableView* newChild) {
    const bool horizontal = slotArrangementType == SlotArrangementType::horizontal;
    // Grid slots have one common size and don't come through here for it, so other arrangements
    // get an empty size.
    if (!horizontal && slotArrangementType != SlotArrangementType::vertical) return {};
    double length = horizontal ? currentSlotWidth_ : currentSlotHeight_;
    const double minimum = horizontal ? minSlotWidth : minSlotHeight;
    const double maximum = horizontal ? maxSlotWidth : maxSlotHeight;
    const SAMDraggableView* child = nullptr;
    // A child that is just being added isn't in the child list yet, so it is passed in directly.
    if (useNewChild) {
        child = newChild;
    } else if (slotID >= 0 && size_t(slotID) < views().size()) {
        child = views()[size_t(slotID)].get();
    }
    if (child) {
        const std::optional<double> candidate =
            child->currentHeightOrWidth ? child->currentHeightOrWidth : child->minHeightOrWidth;
        // A child's wish outside the limits is ignored, not clamped. With limits of 40 and 120 and
        // a current length of 60, a child asking for 80 gets 80, and one asking for 200 gets 60.
        if (candidate && *candidate >= minimum && *candidate <= maximum) length = *candidate;
    }
    double across = 0;
    if (autoSizeToNonDragDimension) {
        // The maximum margins, not the current ones.
        const kit::Rect parent = scrollViewFrame();
        across = horizontal ? parent.height() - (topMarginMax + bottomMarginMax)
                            : parent.width() - (leftMarginMax + rightMarginMax);
    } else {
        // Across the drag axis every slot takes the maximum size, so children of different lengths
        // still line up.
        across = horizontal ? maxSlotHeight : maxSlotWidth;
    }
    return horizontal ? kit::Size{length, across} : kit::Size{across, length};
}

// Steps from one cell to the next. A grid that scrolls vertically fills a row and then moves down;
// one that scrolls horizontally fills a column and then moves right.
kit::Point SAMPositionManagerViewController::calcNextGridSlotOrigin(double x, double y) {
    kit::Point next{x, y};
    if (slotArrangementType == SlotArrangementType::gridVerticalScroll) {
        const std::vector<double>& columns = columnLocations();
        size_t index = 0;
        double best = kFarAway;
        for (size_t k = 0; k < columns.size(); ++k) {
            // The nearest column is taken instead of an equal one, so small rounding differences
            // in x do no harm.
            const double distance = std::fabs(columns[k] - x);
            if (distance < best) {  // a tie keeps the lower index
                best = distance;
                index = k;
                if (distance == 0) break;
            }
        }
        // With columns at 10, 110 and 210, a slot at 110 is followed by one at 210 in the same
        // row, and a slot at 210 by one at 10 in the next row.
        if (columns.empty() || index + 1 == columns.size()) {
            next = {columns.empty() ? x : columns.front(), y + currentSlotHeight_ + currentGapBetweenSlotsY_};
        } else {
            next = {columns[index + 1], y};
        }
    } else if (slotArrangementType == SlotArrangementType::gridHorizontalScroll) {
        const std::vector<double>& rows = rowLocations();
        size_t index = 0;
        // If no row matches exactly, the index stays 0 and the next slot goes to the second row.
        for (size_t k = 0; k < rows.size(); ++k) {
            if (rows[k] == y) {  // an exact match only
                index = k;
                break;
            }
        }
        if (rows.empty() || index + 1 == rows.size()) {
            next = {x + currentSlotWidth_ + currentGapBetweenSlotsX_, rows.empty() ? y : rows.front()};
        } else {
            next = {x, rows[index + 1]};
        }
    }
    // The furthest origin in each direction gives the content size of a grid. Any call can raise
    // these values, including one that only measures a new slot.
    greatestColumnLocation = std::max(greatestColumnLocation, next.x);
    greatestRowLocation = std::max(greatestRowLocation, next.y);
    return next;
}

// Derives a frame from the preceding slot, so the slots before it must already be correct. The new
// child, when given, supplies the length in place of the child at slotID.
kit::Rect SAMPositionManagerViewController::calcSlotFrame(int64_t slotID, bool appendingAfterLastSlot,
                                                          const SAMDraggableView* newChild) {
    std::vector<kit::Rect>& frames = slots();
    const bool grid = isGrid(slotArrangementType);
    const kit::Size gridSize{currentSlotWidth_, currentSlotHeight_};
    // The first slot has no predecessor and starts at the left and top margins.
    if (frames.empty()) {
        kit::Rect frame{currentLeftMargin_, currentTopMargin_, 0, 0};
        const bool centring = isAutoMutating() && centerRowsOrColumnsInNonScrollDimension;
        if (grid || centring) {
            frame.size = gridSize;
            const bool columnFirst = slotArrangementType == SlotArrangementType::gridVerticalScroll ||
                                     (!grid && slotArrangementType == SlotArrangementType::vertical);
            const bool rowFirst = slotArrangementType == SlotArrangementType::gridHorizontalScroll ||
                                  (!grid && slotArrangementType == SlotArrangementType::horizontal);
            // Centring moves the first slot to the first computed location. The later slots follow
            // from it, so the locations must be computed before the frames.
            if (centring && columnFirst && !columnLocations().empty()) frame.origin.x = columnLocations().front();
            if (centring && rowFirst && !rowLocations().empty()) frame.origin.y = rowLocations().front();
        } else {
            frame.size = calcListSlotSize(slotID, newChild != nullptr, newChild);
        }
        return frame;
    }
    // An ID with no usable predecessor, such as 0 in a list that isn't empty, falls back to the
    // last slot and so counts as an append.
    const size_t previousIndex =
        appendingAfterLastSlot || slotID < 1 || size_t(slotID) > frames.size() ? frames.size() - 1 : size_t(slotID - 1);
    const kit::Rect previous = frames[previousIndex];
    switch (slotArrangementType) {
    // A list slot keeps its predecessor's position across the drag axis and follows it after one
    // gap.
    case SlotArrangementType::horizontal:
        return {kit::Point{previous.maxX() + currentGapBetweenSlotsX_, previous.minY()},
                calcListSlotSize(slotID, newChild != nullptr, newChild)};
    case SlotArrangementType::vertical:
        return {kit::Point{previous.minX(), previous.maxY() + currentGapBetweenSlotsY_},
                calcListSlotSize(slotID, newChild != nullptr, newChild)};
    case SlotArrangementType::gridVerticalScroll:
    case SlotArrangementType::gridHorizontalScroll:
        return {calcNextGridSlotOrigin(previous.minX(), previous.minY()), gridSize};
    default:
        return {};
    }
}

kit::Size SAMPositionManagerViewController::getContentViewSizeForCurrentSlots() {
    if (isGrid(slotArrangementType)) {
        // The furthest slot origin plus one slot and the margin: an origin of 210, a width of 80
        // and a margin of 10 give 300.
        return {greatestColumnLocation + currentSlotWidth_ + currentRightMargin_,
                greatestRowLocation + currentSlotHeight_ + currentBottomMargin_};
    }
    std::vector<kit::Rect>& frames = slots();
    kit::Rect reference;
    if (!childrenInUseCount_) {
        if (frames.empty()) return {};
        // A list ends with its last slot, so that slot's far edges set the size.
        reference = frames.back();
    } else {
        const int64_t inUse = *childrenInUseCount_;
        // More children in use than exist is reported and collapses the content to nothing, rather
        // than reading past the list.
        if (inUse > int64_t(views().size())) {
            printLine("!!!SAMPositionManagerViewController.getContentViewSizeForCurrentSlots: Logic Error: "
                      "self.childrenInUseCount! > self.views.count. Setting content size to 0!!!");
            return {};
        }
        if (inUse <= 0 || size_t(inUse) > frames.size()) return {};
        // Slots behind the last one in use stay in the list but add nothing to the size, so they
        // lie outside the scrollable area.
        reference = frames[size_t(inUse - 1)];
    }
    // Across the drag axis the content is exactly as large as the scroll view, so it scrolls in
    // one direction only.
    if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::horizontal) {
        return {reference.maxX() + currentRightMargin_, scrollViewFrame().height()};
    }
    if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::vertical) {
        return {scrollViewFrame().width(), reference.maxY() + currentBottomMargin_};
    }
    return {reference.maxX() + currentRightMargin_, reference.maxY() + currentBottomMargin_};
}

bool SAMPositionManagerViewController::arrangementTypeDidChange() const {
    // Without an earlier layout there is nothing to compare with, and the auto-mutating modes
    // change constants instead of rebuilding constraints.
    if (supportsDynamicArrangementTypeMutation || isAutoMutating() || !lastSlotArrangementType) return false;
    // Both kinds of grid use a fixed width and height, so the constraints of one serve the other.
    if (isGrid(*lastSlotArrangementType) && isGrid(slotArrangementType)) return false;
    if (!lastAutoSizeToNonDragDimensionValue) return false;
    if (*lastSlotArrangementType != slotArrangementType) return true;
    // Turning automatic sizing on or off swaps a fixed size for a pinned edge or back, so it calls
    // for new constraints even when the arrangement is the same.
    return autoSizeToNonDragDimension != *lastAutoSizeToNonDragDimensionValue;
}
