#include "SAMPositionManagerViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The nearest-column search starts from this distance.
constexpr double kFarAway = 10000.0;

double clampMinFirst(double value, double minimum, double maximum) {
    // The minimum is tested first, so a minimum above the maximum wins.
    if (value < minimum) return minimum;
    if (value > maximum) return maximum;
    return value;
}

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

template <typename T>
T& createdOnFirstRead(std::optional<T>& stored) {
    if (!stored) stored.emplace();
    return *stored;
}

}  // namespace

SAMPositionManagerViewController::SAMPositionManagerViewController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker) {}

SAMPositionManagerViewController::~SAMPositionManagerViewController() = default;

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
    disableAnimationsDuringSlotRecalc = true;
    updateSlots(true);
    disableAnimationsDuringSlotRecalc = false;
}

void SAMPositionManagerViewController::storeMargin(double& margin, double value, double minimum, double maximum,
                                                   const std::optional<double>& factor, bool factorOfHeight) {
    const double old = margin;
    if (factor) {
        const kit::Rect parent = scrollViewFrame();
        margin = *factor * (factorOfHeight ? parent.height() : parent.width());
    } else {
        margin = clampMinFirst(value, minimum, maximum);
    }
    if (margin != old) layOutWithoutAnimation();
}

void SAMPositionManagerViewController::storeClamped(double& stored, double value, double minimum, double maximum) {
    const double old = stored;
    stored = clampMinFirst(value, minimum, maximum);
    if (stored != old) layOutWithoutAnimation();
}

void SAMPositionManagerViewController::storePageCount(int64_t& stored, int64_t count) {
    const int64_t old = stored;
    stored = std::max<int64_t>(count, 0);
    if (stored != old) updateSlots(true);
}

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

void SAMPositionManagerViewController::setChildrenInUseCount(std::optional<int64_t> count) {
    if (count == childrenInUseCount_) return;
    childrenInUseCount_ = count;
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

// Life cycle.

void SAMPositionManagerViewController::viewDidLoad() { kit::ViewController::viewDidLoad(); }

void SAMPositionManagerViewController::viewDidLayout() {
    lastParentFrame = scrollViewFrame();
    kit::ViewController::viewDidLayout();
}

void SAMPositionManagerViewController::windowDidExitFullScreen() {}

void SAMPositionManagerViewController::selectionConfigurationDidChange() {}

void SAMPositionManagerViewController::refreshSlotDecorations() {}

void SAMPositionManagerViewController::updateSlots(bool /*layoutChange*/) {
    if (isModifyingPropertiesInConfigurationMethod || isAutoMutatingSlots || slots().empty()) return;
    ++completedLayoutPasses_;
    const size_t count = slots().size();
    if (isGrid(slotArrangementType)) {
        greatestRowLocation = 0;
        greatestColumnLocation = 0;
        calcRowLocations();
        calcColumnLocations();
    }
    slots().clear();
    for (size_t i = 0; i < count; ++i) slots().push_back(calcSlotFrame(int64_t(i), false, nullptr));
}

// Grid geometry and content size.

std::pair<bool, double> SAMPositionManagerViewController::doAllSlotsFitHorizontally(bool atMinimumMargins,
                                                                                   double width) {
    const double n = double(slots().size());
    double left = atMinimumMargins ? leftMarginMin : currentLeftMargin_;
    double right = atMinimumMargins ? rightMarginMin : currentRightMargin_;
    if (leftMarginPercentOfParentWidth) left = *leftMarginPercentOfParentWidth * width;
    if (rightMarginPercentOfParentWidth) right = *rightMarginPercentOfParentWidth * width;
    const double available = width - (left + right + (n - 1) * minGapBetweenSlotsX);
    const double needed = currentSlotWidth_ * n;
    if (needed <= available) return {true, available - needed};
    return {false, (needed - available) + scrollViewFrame().width()};
}

std::pair<bool, double> SAMPositionManagerViewController::doAllSlotsFitVertically(bool atMinimumMargins,
                                                                                 double height) {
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
    if (count == 1) return available - slotLength;
    // Two slots take half of the free length as their gap.
    if (count == 2) return (available - 2 * slotLength) * 0.5;
    return (available - double(count) * slotLength) / double(count - 1);
}

}  // namespace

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
    setCurrentGapBetweenSlotsX(gapFor(available, columns, currentSlotWidth_));
    return currentGapBetweenSlotsX_ != old;
}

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
    if (leftover == 0) {
        setCurrentLeftMargin(leftMarginMin);
        setCurrentRightMargin(rightMarginMin);
        return;
    }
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

int64_t SAMPositionManagerViewController::calcPageColumnCount(double width) {
    const double available = width - (currentLeftMargin_ + currentRightMargin_);
    const double w = currentSlotWidth_;
    const double g = minGapBetweenSlotsX;
    const int64_t n = int64_t(slots().size());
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
    if (room - currentSlotHeight_ < 0) return 0;
    if (n < 2) return 1;
    return countWithMinimumGaps(room, n, currentSlotHeight_, minGapBetweenSlotsY);
}

void SAMPositionManagerViewController::calcColumnLocations() {
    if (pageColumnCount_ == 0) return;
    std::vector<double>& locations = columnLocations();
    locations.clear();
    const int64_t columns = pageColumnCount_;
    const double w = currentSlotWidth_;
    const bool verticalFamily = slotArrangementType == SlotArrangementType::vertical ||
                                slotArrangementType == SlotArrangementType::gridVerticalScroll ||
                                slotArrangementType == SlotArrangementType::valueCount;
    if (centerRowsOrColumnsInNonScrollDimension && verticalFamily) {
        const double available = scrollViewFrame().width() - (currentLeftMargin_ + currentRightMargin_);
        if (columns == 1) {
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
    double x = currentLeftMargin_;
    for (int64_t k = 0; k < columns; ++k) {
        locations.push_back(x);
        x += w + currentGapBetweenSlotsX_;
    }
}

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
    if (!horizontal && slotArrangementType != SlotArrangementType::vertical) return {};
    double length = horizontal ? currentSlotWidth_ : currentSlotHeight_;
    const double minimum = horizontal ? minSlotWidth : minSlotHeight;
    const double maximum = horizontal ? maxSlotWidth : maxSlotHeight;
    const SAMDraggableView* child = nullptr;
    if (useNewChild) {
        child = newChild;
    } else if (slotID >= 0 && size_t(slotID) < views().size()) {
        child = views()[size_t(slotID)].get();
    }
    if (child) {
        const std::optional<double> candidate =
            child->currentHeightOrWidth ? child->currentHeightOrWidth : child->minHeightOrWidth;
        if (candidate && *candidate >= minimum && *candidate <= maximum) length = *candidate;
    }
    double across = 0;
    if (autoSizeToNonDragDimension) {
        // The maximum margins, not the current ones.
        const kit::Rect parent = scrollViewFrame();
        across = horizontal ? parent.height() - (topMarginMax + bottomMarginMax)
                            : parent.width() - (leftMarginMax + rightMarginMax);
    } else {
        across = horizontal ? maxSlotHeight : maxSlotWidth;
    }
    return horizontal ? kit::Size{length, across} : kit::Size{across, length};
}

kit::Point SAMPositionManagerViewController::calcNextGridSlotOrigin(double x, double y) {
    kit::Point next{x, y};
    if (slotArrangementType == SlotArrangementType::gridVerticalScroll) {
        const std::vector<double>& columns = columnLocations();
        size_t index = 0;
        double best = kFarAway;
        for (size_t k = 0; k < columns.size(); ++k) {
            const double distance = std::fabs(columns[k] - x);
            if (distance < best) {  // a tie keeps the lower index
                best = distance;
                index = k;
                if (distance == 0) break;
            }
        }
        if (columns.empty() || index + 1 == columns.size()) {
            next = {columns.empty() ? x : columns.front(), y + currentSlotHeight_ + currentGapBetweenSlotsY_};
        } else {
            next = {columns[index + 1], y};
        }
    } else if (slotArrangementType == SlotArrangementType::gridHorizontalScroll) {
        const std::vector<double>& rows = rowLocations();
        size_t index = 0;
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
    greatestColumnLocation = std::max(greatestColumnLocation, next.x);
    greatestRowLocation = std::max(greatestRowLocation, next.y);
    return next;
}

kit::Rect SAMPositionManagerViewController::calcSlotFrame(int64_t slotID, bool appendingAfterLastSlot,
                                                          const SAMDraggableView* newChild) {
    std::vector<kit::Rect>& frames = slots();
    const bool grid = isGrid(slotArrangementType);
    const kit::Size gridSize{currentSlotWidth_, currentSlotHeight_};
    if (frames.empty()) {
        kit::Rect frame{currentLeftMargin_, currentTopMargin_, 0, 0};
        const bool centring = isAutoMutating() && centerRowsOrColumnsInNonScrollDimension;
        if (grid || centring) {
            frame.size = gridSize;
            const bool columnFirst = slotArrangementType == SlotArrangementType::gridVerticalScroll ||
                                     (!grid && slotArrangementType == SlotArrangementType::vertical);
            const bool rowFirst = slotArrangementType == SlotArrangementType::gridHorizontalScroll ||
                                  (!grid && slotArrangementType == SlotArrangementType::horizontal);
            if (centring && columnFirst && !columnLocations().empty()) frame.origin.x = columnLocations().front();
            if (centring && rowFirst && !rowLocations().empty()) frame.origin.y = rowLocations().front();
        } else {
            frame.size = calcListSlotSize(slotID, newChild != nullptr, newChild);
        }
        return frame;
    }
    const size_t previousIndex =
        appendingAfterLastSlot || slotID < 1 || size_t(slotID) > frames.size() ? frames.size() - 1 : size_t(slotID - 1);
    const kit::Rect previous = frames[previousIndex];
    switch (slotArrangementType) {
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
        return {greatestColumnLocation + currentSlotWidth_ + currentRightMargin_,
                greatestRowLocation + currentSlotHeight_ + currentBottomMargin_};
    }
    std::vector<kit::Rect>& frames = slots();
    kit::Rect reference;
    if (!childrenInUseCount_) {
        if (frames.empty()) return {};
        reference = frames.back();
    } else {
        const int64_t inUse = *childrenInUseCount_;
        if (inUse > int64_t(views().size())) {
            printLine("!!!SAMPositionManagerViewController.getContentViewSizeForCurrentSlots: Logic Error: "
                      "self.childrenInUseCount! > self.views.count. Setting content size to 0!!!");
            return {};
        }
        if (inUse <= 0 || size_t(inUse) > frames.size()) return {};
        reference = frames[size_t(inUse - 1)];
    }
    if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::horizontal) {
        return {reference.maxX() + currentRightMargin_, scrollViewFrame().height()};
    }
    if (autoSizeToNonDragDimension && slotArrangementType == SlotArrangementType::vertical) {
        return {scrollViewFrame().width(), reference.maxY() + currentBottomMargin_};
    }
    return {reference.maxX() + currentRightMargin_, reference.maxY() + currentBottomMargin_};
}

bool SAMPositionManagerViewController::arrangementTypeDidChange() const {
    if (supportsDynamicArrangementTypeMutation || isAutoMutating() || !lastSlotArrangementType) return false;
    if (isGrid(*lastSlotArrangementType) && isGrid(slotArrangementType)) return false;
    if (!lastAutoSizeToNonDragDimensionValue) return false;
    if (*lastSlotArrangementType != slotArrangementType) return true;
    return autoSizeToNonDragDimension != *lastAutoSizeToNonDragDimensionValue;
}
