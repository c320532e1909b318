// The passive views of the slot manager: groupers, the highlight grouper, the decorations before
// the first and after the last slot, and the connector line stroked through the slots.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "AutoLayoutUtils.h"
#include "Nib.h"
#include "SAMArcUtils.h"
#include "SAMDecorationView.h"
#include "SAMPositionManagerViewController.h"

using kit::LayoutAttribute;
using kit::LayoutConstraint;
using kit::Path;
using kit::Point;
using kit::Rect;

namespace {

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Takes the caller's pointer by reference and leaves it null, so an empty or already removed
// constraint may be passed again without effect.
void removeFromOwner(std::shared_ptr<LayoutConstraint>& constraint) {
    if (constraint && constraint->owner()) constraint->owner()->removeConstraint(*constraint);
    constraint.reset();
}

// The arc constants are radians; paths take degrees. Every angle used is a quarter turn.
double degrees(double radians) { return std::round(radians * 180.0 / std::numbers::pi); }

// A path built in slot terms (y down from the content view's top) turned upright: y' = Hc - y,
// so an arc's angles change sign and it turns the other way.
Path upright(const Path& slotPath, double contentHeight) {
    Path path;
    path.setLineWidth(slotPath.lineWidth());
    // With a content height of 100, a point at y 30 from the top lands at y 70 from the bottom; x
    // is untouched.
    const auto map = [contentHeight](Point p) { return Point{p.x, contentHeight - p.y}; };
    for (const kit::PathCommand& command : slotPath.commands()) {
        switch (command.kind) {
        case kit::PathCommand::Kind::moveTo:
            path.moveTo(map(command.point));
            break;
        case kit::PathCommand::Kind::lineTo:
            path.lineTo(map(command.point));
            break;
        case kit::PathCommand::Kind::arc:
            path.appendArcWithCenter(map(command.center), command.radius, -command.startDegrees,
                                     -command.endDegrees, !command.clockwise);
            break;
        case kit::PathCommand::Kind::closePath:
            path.closePath();
            break;
        }
    }
    return path;
}

}  // namespace

// Groupers.

void SAMPositionManagerViewController::createSlotGroupersWithData(const std::string& nibName, int64_t groupSize,
                                                                  bool firstGroupGetsGrouper, kit::EdgeInsets insets) {
    if (views().empty()) return;
    if (isAutoMutating() || (slotArrangementType != SlotArrangementType::horizontal &&
                             slotArrangementType != SlotArrangementType::vertical)) {
        printLine("!!!SAMPositionManager.createSlotGroupersWithData: Ignoring attempt to create slot groupers, as only "
                  "one-dimensional management types currently support slot groupers!!!");
        return;
    }
    // Groupers from an earlier call go before the size check, so a groupSize of 0 or less simply
    // removes them all.
    for (const auto& grouper : slotGroupers()) grouper->removeFromSuperview();
    slotGroupers().clear();
    if (groupSize <= 0) return;
    const double gap = currentGapBetweenSlotsY_;
    const double halfGap = gap > 0 ? gap * 0.5 : 0;
    // Whole groups only: 7 children with a groupSize of 3 give 2, and the last child is not
    // counted.
    const int64_t groupCount = int64_t(views().size()) / groupSize;
    if (!firstGroupGetsGrouper && groupCount == 1) return;
    // Slots of height 40 with a gap of 10 in groups of 3 give 5 + 20 + 120 = 145.
    const double height = halfGap + gap * double(groupSize - 1) + currentSlotHeight_ * double(groupSize);
    double y = firstGroupGetsGrouper ? currentTopMargin_ : currentTopMargin_ + height;
    const std::shared_ptr<kit::View>& content = contentView();
    for (int64_t k = 0; k < groupCount; ++k) {
        std::shared_ptr<kit::View> grouper;
        if (auto objects = kit::Nib::loadTopLevelObjects(nibName, this)) {
            for (const auto& object : *objects) {
                if ((grouper = std::dynamic_pointer_cast<kit::View>(object))) break;
            }
        }
        if (!grouper) {
            std::printf("!!!SAMPositionManager.createSlotGroupersWithData: failed to load grouper nib %s!!!\n",
                        nibName.c_str());
            std::fflush(stdout);
            break;
        }
        slotGroupers().push_back(grouper);
        // Without this the view's autoresizing mask would add constraints that compete with the
        // four below.
        grouper->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(grouper);
        // The top and left insets move the grouper while the bottom and right ones shorten it, so
        // top 4 with bottom 4 keeps the lower edge at y + height. The content width is read once
        // here and does not follow later changes.
        content->addConstraints({
            LayoutConstraint::make(grouper, LayoutAttribute::top, content, LayoutAttribute::top, 1.0, y + insets.top),
            LayoutConstraint::make(grouper, LayoutAttribute::left, content, LayoutAttribute::left, 1.0,
                                   currentLeftMargin_ + insets.left),
            LayoutConstraint::make(grouper, LayoutAttribute::width, content->frame().width() - insets.right),
            LayoutConstraint::make(grouper, LayoutAttribute::height, height - insets.bottom),
        });
        // Steps over the band just covered and one more of equal height, so groupers of 145 start
        // 290 apart.
        y += 2 * height;
    }
    // The groupers were added after the children and would cover them, so each child is raised
    // again.
    for (const auto& child : views()) {
        if (!ViewUtils::bringSubviewToFront(child, *content)) {
            printLine("!!!PositionManager.bringChildToFrontWithSlotID: failed to bring draggableView to the top of the "
                      "view hierarchy!!!");
        }
    }
}

void SAMPositionManagerViewController::setHighlightGrouper(std::shared_ptr<kit::View> grouper) {
    if (isAutoMutating() || slotArrangementType != SlotArrangementType::vertical) {
        printLine("!!!createSlotGroupersWithData.createSlotGroupersWithData: Ignoring attempt to create slot groupers, "
                  "as only one-dimensional management types currently support slot groupers!!!");
        return;
    }
    // These tie the old grouper to the content view and must not outlive it there.
    for (auto& constraint : highlightGrouperConstraints_) removeFromOwner(constraint);
    highlightGrouperConstraints_.clear();
    if (highlightGrouper) highlightGrouper->removeFromSuperview();
    // The new view is only stored; showHighlightGrouperForStartingSlotID puts it in the content
    // view. Passing null just removes the old one.
    highlightGrouper = std::move(grouper);
}

void SAMPositionManagerViewController::showHighlightGrouperForStartingSlotID(int64_t startSlotID, int64_t endSlotID,
                                                                             kit::EdgeInsets insets) {
    if (!highlightGrouper) {
        printLine("!!!SAMPositionManager.showHighlightGrouperForStartingSlotID: highlightGrouper view is nil!!!");
        return;
    }
    if (!slotAt(startSlotID) || !slotAt(endSlotID)) {
        printLine("!!!SAMPositionManager.showEditTargetGrouperForStartingSlotID: Invalid slot IDs passed. "
                  "HighlightGrouper will not be displayed!!!");
        return;
    }
    // The two IDs may come in either order: 5 and 2 cover the slots from 2 to 5.
    const Rect first = *slotAt(std::min(startSlotID, endSlotID));
    const Rect last = *slotAt(std::max(startSlotID, endSlotID));
    const std::shared_ptr<kit::View>& content = contentView();
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    highlightGrouper->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(highlightGrouper);
    // One set of constraints: an earlier call's four would fight these.
    for (auto& constraint : highlightGrouperConstraints_) removeFromOwner(constraint);
    // With the first slot starting at 50, the last ending at 210 and top and bottom insets of 4,
    // the top is 54 and the height 156, so the lower edge stays at 210.
    highlightGrouperConstraints_ = {
        LayoutConstraint::make(highlightGrouper, LayoutAttribute::top, content, LayoutAttribute::top, 1.0,
                               first.minY() + insets.top),
        LayoutConstraint::make(highlightGrouper, LayoutAttribute::left, content, LayoutAttribute::left, 1.0,
                               first.minX() + insets.left),
        LayoutConstraint::make(highlightGrouper, LayoutAttribute::width, first.width() - insets.right),
        LayoutConstraint::make(highlightGrouper, LayoutAttribute::height, last.maxY() - insets.bottom - first.minY()),
    };
    content->addConstraints(highlightGrouperConstraints_);
    scrollSlotRectToVisible({first.minX(), first.minY(), first.width(), last.maxY() - first.minY()});
}

// Decorations.

void SAMPositionManagerViewController::layoutDecorationViews() {
    if (slots().empty()) return;
    if (firstSlotLeadingDecorationView) placeDecoration(*firstSlotLeadingDecorationView, true);
    if (lastSlotTrailingDecorationView) placeDecoration(*lastSlotTrailingDecorationView, false);
}

void SAMPositionManagerViewController::placeDecoration(SAMDecorationView& decoration, bool leading) {
    const Rect slot = leading ? slots().front() : slots().back();
    // An explicit size wins over the margin the decoration sits in; this width counts only in row
    // flow, as column flow takes the slot's width.
    const double width = decoration.explicitWidth.value_or(leading ? currentLeftMargin_ : currentRightMargin_);
    const double height = decoration.explicitHeight.value_or(leading ? currentTopMargin_ : currentBottomMargin_);
    // Slots that flow down a column (lists and grids alike) have their decorations above and
    // below, as wide as the slot; slots that flow along a row have them beside, centred.
    const bool columnFlow = markersLieAlongX();
    // In row flow the leading decoration is held by its right edge, so a wider one grows away from
    // the first slot; the trailing one is held by its left edge.
    const LayoutAttribute edgeAttribute =
        columnFlow || !leading ? LayoutAttribute::left : LayoutAttribute::right;
    // A distance from the content view's left edge whichever attribute is pinned: in row flow,
    // slots spanning 20 to 400 put the leading right edge at 20 and the trailing left edge at 400.
    const double edge = columnFlow || leading ? slot.minX() : slot.maxX();
    // In column flow the leading decoration starts at the top of the margin, not against the slot:
    // with a first slot at 30 and a top margin of 30 it starts at 0, however tall it is.
    const double cross = !columnFlow ? slot.minY() + slot.height() * 0.5
                         : leading   ? slot.minY() - currentTopMargin_
                                     : slot.maxY();
    const double placedWidth = columnFlow ? slot.width() : width;
    std::shared_ptr<LayoutConstraint>& crossConstraint =
        columnFlow ? decoration.topConstraint : decoration.centerYConstraint;
    // Constraints are reused only if they suit the present flow. After a change from row to column
    // flow the leading decoration fails on its edge attribute; the trailing one, held by its left
    // edge in both, fails on the missing cross constraint.
    const bool placed = decoration.window() && crossConstraint && decoration.widthConstraint &&
                        decoration.heightConstraint && decoration.leftOrRightConstraint &&
                        decoration.leftOrRightConstraint->firstAttribute() == edgeAttribute;
    if (placed) {
        decoration.leftOrRightConstraint->setConstant(edge);
        crossConstraint->setConstant(cross);
        decoration.widthConstraint->setConstant(placedWidth);
        decoration.heightConstraint->setConstant(height);
        return;
    }
    // All six go, whichever flow made them, because a leftover vertical-centre constraint would
    // conflict with a new top one.
    for (auto* constraint : {&decoration.widthConstraint, &decoration.heightConstraint, &decoration.topConstraint,
                             &decoration.leftOrRightConstraint, &decoration.centerXConstraint,
                             &decoration.centerYConstraint}) {
        removeFromOwner(*constraint);
    }
    const std::shared_ptr<kit::View>& content = contentView();
    // Taken before the view leaves its superview, so it stays alive through the move.
    const std::shared_ptr<SAMDecorationView> self = decoration.sharedSelf<SAMDecorationView>();
    decoration.removeFromSuperview();
    content->addSubview(self);
    decoration.setTranslatesAutoresizingMaskIntoConstraints(false);
    decoration.leftOrRightConstraint =
        LayoutConstraint::make(self, edgeAttribute, content, LayoutAttribute::left, 1.0, edge);
    crossConstraint = LayoutConstraint::make(self, columnFlow ? LayoutAttribute::top : LayoutAttribute::centerY,
                                             content, LayoutAttribute::top, 1.0, cross);
    decoration.widthConstraint = LayoutConstraint::make(self, LayoutAttribute::width, placedWidth);
    decoration.heightConstraint = LayoutConstraint::make(self, LayoutAttribute::height, height);
    content->addConstraints(
        {decoration.leftOrRightConstraint, crossConstraint, decoration.widthConstraint, decoration.heightConstraint});
}

// The connector line.

void SAMPositionManagerViewController::updateConnectorView() {
    // connectorPath reads the first and last slot and the line width unchecked, so these must be
    // present.
    if (slots().empty() || !currentConnectorGraphicLineWidth) return;
    const std::shared_ptr<kit::View>& content = contentView();
    if (!connectorView) {
        connectorView = kit::make<SAMBezierView>();
        if (kit::Layer* layer = connectorView->layer()) layer->setBackgroundColor(kit::Color::clear());
        AutoLayoutUtils::addSubview(connectorView, content);
    }
    std::optional<Path> path = connectorPath();
    // No path means an unsupported line type, and the line drawn before stays; an empty path goes
    // on and blanks it.
    if (!path) return;
    if (connectorGraphicLineColor) connectorView->lineColor = *connectorGraphicLineColor;
    if (connectorView->superview() == content.get()) {
        // Later subviews lie on top, so the line goes first in the list to run beneath the slots;
        // the others keep their relative order.
        std::vector<std::shared_ptr<kit::View>> order{connectorView};
        for (const auto& subview : content->subviews()) {
            if (subview != connectorView) order.push_back(subview);
        }
        content->setSubviews(std::move(order));
    }
    connectorView->bezierPath = std::move(*path);
    connectorView->setNeedsDisplay();
}

std::optional<Path> SAMPositionManagerViewController::connectorPath() {
    const Rect first = slots().front();
    const Rect last = slots().back();
    const double contentHeight = contentView()->frame().height();
    const double r = radius ? *radius : currentLeftMargin_ / 6;
    Path path;
    path.setLineWidth(*currentConnectorGraphicLineWidth);
    // An empty path rather than none, so the caller erases the current line.
    if (!connectorLineType || slotArrangementType == SlotArrangementType::valueCount) return path;
    const bool horizontalFamily = slotArrangementType == SlotArrangementType::horizontal ||
                                  slotArrangementType == SlotArrangementType::gridHorizontalScroll;
    switch (*connectorLineType) {
    case ConnectorLineType::connectThroughCenter:
        break;
    case ConnectorLineType::connectThroughTopOrLeft:
        if (horizontalFamily) {
            printLine("!!!ConnectThroughTopOrLeft not yet implemented for horizontal one-dimensional arrangement "
                      "type!!!");
            return std::nullopt;
        }
        return upright(spineThroughTopLefts(r), contentHeight);
    case ConnectorLineType::connectThroughBottomOrRight:
        printLine("!!!ConnectorLineType.ConnectThroughBottomOrRight not yet implemented!!!");
        return std::nullopt;
    }
    switch (slotArrangementType) {
    case SlotArrangementType::horizontal: {
        const double y = scrollViewFrame().height() - (first.minY() + first.height() * 0.5);
        path.moveTo({first.minX() - currentLeftMargin_ * 0.5, y});
        path.lineTo({last.maxX() + currentRightMargin_ * 0.5, y});
        return path;
    }
    case SlotArrangementType::vertical: {
        const double x = first.minX() + first.width() * 0.5;
        path.moveTo({x, contentHeight - (first.minY() - currentTopMargin_ * 0.5)});
        path.lineTo({x, contentHeight - (last.maxY() + currentBottomMargin_ * 0.5)});
        return path;
    }
    case SlotArrangementType::gridVerticalScroll: {
        Path rows = centreLineThroughGridRows(contentHeight, r);
        rows.setLineWidth(path.lineWidth());
        return rows;
    }
    case SlotArrangementType::gridHorizontalScroll: {
        Path columns = upright(centreLineThroughGridColumns(r), contentHeight);
        // Set after the flip, because upright copies the width of its source, which has not been
        // given one yet.
        columns.setLineWidth(path.lineWidth());
        return columns;
    }
    default:
        return path;
    }
}

namespace {

// The first slot after `from` whose edge (x or y) lies on the first column or row location.
int64_t firstSlotOnLine(const std::vector<Rect>& slots, int64_t from, const std::vector<double>& locations,
                        bool byX) {
    if (locations.empty()) return -1;
    // The search skips the starting slot, which in later rounds lies on the line itself; finding
    // it again would keep the callers' loops from ending.
    for (size_t k = size_t(from) + 1; k < slots.size(); ++k) {
        // Exact comparison of doubles: the slot edge has to carry the very value stored as the
        // first location. With three columns per row, a search by x from slot 0 gives 3, then 6.
        if ((byX ? slots[k].minX() : slots[k].minY()) == locations.front()) return int64_t(k);
    }
    return -1;
}

}  // namespace

Path SAMPositionManagerViewController::centreLineThroughGridRows(double contentHeight, double r) {
    // Along every row, back through the gap below it and into the next row, in bottom-up terms.
    constexpr double corner = 6.0;
    const std::vector<Rect>& frames = slots();
    const Rect first = frames.front();
    const double left = currentLeftMargin_ * 0.5;
    const double columnEnd = columnLocations().empty() ? frames.back().minX() : columnLocations().back();
    const double right = columnEnd + currentSlotWidth_ + currentRightMargin_ * 0.5 - topOrRightRadiusMarginOffset;
    Path path;
    const double startY = contentHeight - (first.minY() + first.height() * 0.5);
    path.moveTo({left, startY});
    path.lineTo({left + 1.0, startY});
    // Each round makes the turn from the row that starts at slot s to the one that starts at t; a
    // single row gets no round.
    for (int64_t s = 0, t; (t = firstSlotOnLine(frames, s, columnLocations(), true)) >= 0; s = t) {
        const Rect row = frames[size_t(s)];
        const Rect next = frames[size_t(t)];
        const double y = path.currentPoint()->y;
        // In content 200 high, with a row ending at 50 and a gap of 20, the return run lies at
        // 140; a next row of height 40 starting at 70 has its centre at 110.
        const double gap = contentHeight - (row.maxY() + currentGapBetweenSlotsY_ * 0.5);
        const double centre = contentHeight - (next.minY() + currentSlotHeight_ * 0.5);
        path.lineTo({right, y});
        path.appendArcFromPoint({right + r, y}, {right + r, y - r}, corner);
        path.lineTo({right + r, gap + r});
        path.appendArcFromPoint({right + r, gap}, {right, gap}, corner);
        path.lineTo({left + r, gap});
        path.appendArcFromPoint({left, gap}, {left, gap - r}, corner);
        path.lineTo({left, centre + r});
        // Leaves the path at the next row's centre height, which the next round reads back as y.
        path.appendArcFromPoint({left, centre}, {left + r, centre}, corner);
    }
    // The last row ends half a margin past its last slot, so a partly filled row gets a shorter
    // line.
    path.lineTo({frames.back().maxX() + currentRightMargin_ * 0.5, path.currentPoint()->y});
    return path;
}

Path SAMPositionManagerViewController::centreLineThroughGridColumns(double r) {
    // Down every column, up the gap after it and into the next column, in slot terms.
    const std::vector<Rect>& frames = slots();
    const Rect first = frames.front();
    const double rowEnd = rowLocations().empty() ? frames.back().minY() : rowLocations().back();
    // A last row at 210, slots 40 high, a bottom margin of 20 and no offset give 260.
    const double bottom = rowEnd + currentSlotHeight_ + currentBottomMargin_ * 0.5 - topOrRightRadiusMarginOffset;
    Path path;
    // Each segment is placed from where the last one ended, so the steps cannot be reordered; the
    // path needs its moveTo before the first use, or there is no current point.
    const auto at = [&path] { return *path.currentPoint(); };
    const Point start{first.minX() + first.width() * 0.5, first.minY() - currentTopMargin_ * 0.5};
    path.moveTo(start);
    path.lineTo({start.x, start.y + 1.0});
    for (int64_t s = 0, t; (t = firstSlotOnLine(frames, s, rowLocations(), false)) >= 0; s = t) {
        const Rect column = frames[size_t(s)];
        const Rect next = frames[size_t(t)];
        path.lineTo({at().x, bottom});
        path.appendArcWithCenter({at().x + r, at().y + r}, r, degrees(SAMArcUtils::pi), degrees(SAMArcUtils::halfPi),
                                 false);
        // Stops r short of the gap's middle to leave room for the bend: a column at 10, slots 90
        // wide, a gap of 20 and r 5 give 105.
        path.lineTo({column.minX() + currentSlotWidth_ + currentGapBetweenSlotsX_ * 0.5 - r, at().y});
        path.appendArcWithCenter({at().x, at().y - r}, r, degrees(SAMArcUtils::halfPi), 0, false);
        path.lineTo({at().x, r + topOrRightRadiusMarginOffset});
        path.appendArcWithCenter({at().x + r, at().y}, r, degrees(SAMArcUtils::pi),
                                 degrees(SAMArcUtils::threeHalvesPi), true);
        path.lineTo({next.minX() + currentSlotWidth_ * 0.5 - r, at().y});
        path.appendArcWithCenter({at().x, at().y + r}, r, degrees(SAMArcUtils::threeHalvesPi), 0, true);
        // Ends on the next column's centre line, so the following round starts its descent from
        // the right x.
        path.lineTo({at().x, next.minY() + currentSlotHeight_});
    }
    path.lineTo({at().x, frames.back().maxY() + currentBottomMargin_ * 0.5});
    return path;
}

Path SAMPositionManagerViewController::spineThroughTopLefts(double r) {
    // A spine in the middle of the left margin: a branch into every slot a quarter down, one
    // out of it three quarters down, in slot terms.
    const std::vector<Rect>& frames = slots();
    const double spine = currentLeftMargin_ * 0.5;
    Path path;
    // Set here, since the caller returns this path straight from upright without adding a width.
    path.setLineWidth(*currentConnectorGraphicLineWidth);
    path.moveTo({0, frames.front().minY() + frames.front().height() * 0.25});
    for (size_t i = 0; i < frames.size(); ++i) {
        const Rect slot = frames[i];
        // A slot at 40 with height 80 gives 60 for in and 100 for out.
        const double in = slot.minY() + slot.height() * 0.25;
        const double out = slot.minY() + slot.height() * 0.75;
        // The first slot has no spine above it, so its branch comes straight from the content
        // view's left edge.
        if (i == 0) {
            path.lineTo({slot.minX(), in});
        } else {
            // Continues down the spine from where the previous slot's outgoing arc ended.
            path.lineTo({spine, in - r});
            path.appendArcWithCenter({spine + r, in}, r, degrees(SAMArcUtils::pi), degrees(SAMArcUtils::halfPi), false);
            path.lineTo({slot.minX(), in + r});
        }
        // Lifts the pen, so no line is drawn along the slot's left edge between the two branches.
        path.moveTo({slot.minX(), out});
        if (i + 1 == frames.size()) {
            // After the last slot the line leaves at the content view's left edge instead of
            // joining the spine.
            path.lineTo({0, out});
        } else {
            path.lineTo({spine + r, out});
            path.appendArcWithCenter({spine + r, out + r}, r, degrees(SAMArcUtils::threeHalvesPi),
                                     degrees(SAMArcUtils::pi), false);
        }
    }
    return path;
}
