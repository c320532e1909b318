#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Layer.h"
#include "RenderedImage.h"
#include "SAMDecorationView.h"
#include "Screenshot.h"
#include "SlotLayoutFixture.h"
#include "UiRegistry.h"
#include "Window.h"

using kit::PathCommand;
using kit::Point;

namespace {

PathCommand M(double x, double y) {
    PathCommand c;
    c.point = {x, y};
    return c;
}
PathCommand L(double x, double y) {
    PathCommand c = M(x, y);
    c.kind = PathCommand::Kind::lineTo;
    return c;
}
PathCommand A(double cx, double cy, double radius, double start, double end, bool clockwise) {
    PathCommand c;
    c.kind = PathCommand::Kind::arc;
    c.center = {cx, cy};
    c.radius = radius;
    c.startDegrees = start;
    c.endDegrees = end;
    c.clockwise = clockwise;
    return c;
}

std::string describe(const PathCommand& c) {
    char text[160];
    switch (c.kind) {
    case PathCommand::Kind::moveTo:
        std::snprintf(text, sizeof text, "M(%g, %g)", c.point.x, c.point.y);
        break;
    case PathCommand::Kind::lineTo:
        std::snprintf(text, sizeof text, "L(%g, %g)", c.point.x, c.point.y);
        break;
    case PathCommand::Kind::arc:
        std::snprintf(text, sizeof text, "A(%g, %g, r %g, %g -> %g, %s)", c.center.x, c.center.y, c.radius,
                      c.startDegrees, c.endDegrees, c.clockwise ? "cw" : "ccw");
        break;
    default:
        std::snprintf(text, sizeof text, "Z");
    }
    return text;
}

// Paths compared command by command; coordinates within 1e-9 (arc ends come from sines).
void expectPath(const kit::Path& path, const std::vector<PathCommand>& expected) {
    std::string got, want;
    for (const auto& c : path.commands()) got += describe(c) + " ";
    for (const auto& c : expected) want += describe(c) + " ";
    ASSERT_EQ(path.commands().size(), expected.size()) << got << "\nexpected " << want;
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-9 || (a == 0 && b == 0); };
    for (size_t i = 0; i < expected.size(); ++i) {
        const PathCommand& g = path.commands()[i];
        const PathCommand& e = expected[i];
        const bool same = g.kind == e.kind && near(g.point.x, e.point.x) && near(g.point.y, e.point.y) &&
                          near(g.center.x, e.center.x) && near(g.center.y, e.center.y) && near(g.radius, e.radius) &&
                          near(g.startDegrees, e.startDegrees) && near(g.endDegrees, e.endDegrees) &&
                          g.clockwise == e.clockwise;
        EXPECT_TRUE(same) << "command " << i << ": " << describe(g) << " expected " << describe(e) << "\n" << got;
    }
}

class SlotDecorationsTest : public SlotLayoutFixture {
protected:
    // A vertical list: slots 100 x 60 from (10, 10), every 64 down.
    std::shared_ptr<Manager> makeColumn(double width = 600, double height = 200) {
        auto m = makeList(width, height);
        m->slotArrangementType = SlotArrangementType::vertical;
        return m;
    }
    // A grid of 100 x 80 slots, margins and gaps 10, with the given pages; addToGrid appends and
    // lays the grid out (an append alone does not wrap a grid into its pages).
    std::shared_ptr<Manager> makeGrid(SlotArrangementType arrangement, int64_t columns, int64_t rows) {
        auto m = make(600, 400);
        m->slotArrangementType = arrangement;
        m->minSlotWidth = m->maxSlotWidth = 100;
        m->minSlotHeight = m->maxSlotHeight = 80;
        m->setCurrentSlotWidth(100);
        m->setCurrentSlotHeight(80);
        m->minGapBetweenSlotsX = m->maxGapBetweenSlotsX = m->minGapBetweenSlotsY = m->maxGapBetweenSlotsY = 10;
        m->setCurrentGapBetweenSlotsX(10);
        m->setCurrentGapBetweenSlotsY(10);
        m->setCurrentLeftMargin(10);
        m->setCurrentTopMargin(10);
        m->setCurrentRightMargin(10);
        m->setCurrentBottomMargin(10);
        m->setPageColumnCount(columns);
        m->setPageRowCount(rows);
        return m;
    }
    static void addToGrid(Manager& m, int count) {
        for (int i = 0; i < count; ++i) m.manageChildController(opaqueChild(), -1, false);
        m.updateSlots(true);
    }
    // Shows the manager's scroll view as the whole content of a window of its size.
    std::shared_ptr<kit::Window> show(Manager& m) {
        const Rect frame = m.scrollView()->frame();
        auto window = kit::make<kit::Window>(Rect{0, 0, frame.width(), frame.height()});
        window->contentView()->addSubview(m.scrollView());
        window->makeKeyAndOrderFront();
        return window;
    }
    static void connect(Manager& m, ConnectorLineType type, double width = 2) {
        m.connectorLineType = type;
        m.currentConnectorGraphicLineWidth = width;
        m.connectorGraphicLineColor = kit::Color::rgb(1, 0, 0);
    }
    static std::shared_ptr<SAMDraggableView> opaqueChild() {
        auto c = child();
        c->setWantsLayer(true);
        c->layer()->setBackgroundColor(kit::Color::rgb(0, 0, 1));
        return c;
    }
    // Constraints of the content view that place `view`.
    static size_t constraintsOn(Manager& m, const kit::View& view) {
        size_t count = 0;
        for (const auto& c : m.contentView()->constraints()) count += c->firstItem() == &view ? 1 : 0;
        return count;
    }
    void registerGrouperNib() {
        kit::UiRegistry::shared().registerNib("Grouper", [](kit::FromInterfaceFile, kit::Object*) {
            return std::vector<std::shared_ptr<kit::Object>>{kit::make<kit::View>()};
        });
        kit::UiRegistry::shared().registerNib("Empty", [](kit::FromInterfaceFile, kit::Object*) {
            return std::vector<std::shared_ptr<kit::Object>>{};
        });
    }
};

}  // namespace

TEST_F(SlotDecorationsTest, groupersLieOverEveryOtherGroup) {
    registerGrouperNib();
    auto m = makeColumn();
    auto children = addChildren(*m, 10);
    m->createSlotGroupersWithData("Grouper", 2, true, {1, 2, 3, 4});
    // H = half a gap + one gap + two slots = 2 + 4 + 120.
    ASSERT_EQ(m->slotGroupers().size(), 5u);
    const double documentWidth = m->contentView()->frame().width();
    for (size_t k = 0; k < 5; ++k) {
        const kit::View* grouper = m->slotGroupers()[k].get();
        std::vector<double> constants;
        for (const auto& c : m->contentView()->constraints()) {
            if (c->firstItem() == grouper) constants.push_back(c->constant());
        }
        EXPECT_EQ(constants, (std::vector<double>{10 + 1 + 252.0 * double(k), 10 + 2, documentWidth - 4, 126 - 3}))
            << k;
    }
    // The children are the last subviews, in slot order.
    const auto& subviews = m->contentView()->subviews();
    ASSERT_GE(subviews.size(), 15u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(subviews[subviews.size() - 10 + i], children[i]) << i;

    // Again, with a bare first group of four of four children: none, and the old ones go.
    auto four = makeColumn();
    addChildren(*four, 4);
    four->createSlotGroupersWithData("Grouper", 2, true, {});
    auto old = four->slotGroupers().front();
    four->createSlotGroupersWithData("Grouper", 4, false, {});
    EXPECT_TRUE(four->slotGroupers().empty());
    EXPECT_EQ(old->superview(), nullptr);

    const std::string refused =
        "!!!SAMPositionManager.createSlotGroupersWithData: Ignoring attempt to create slot groupers, as only "
        "one-dimensional management types currently support slot groupers!!!\n";
    auto grid = makeGrid(SlotArrangementType::gridVerticalScroll, 2, 1);
    addToGrid(*grid, 2);
    EXPECT_EQ(captured([&] { grid->createSlotGroupersWithData("Grouper", 1, true, {}); }), refused);
    four->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingHorizontal;
    EXPECT_EQ(captured([&] { four->createSlotGroupersWithData("Grouper", 1, true, {}); }), refused);
    EXPECT_EQ(captured([&] { m->createSlotGroupersWithData("Empty", 2, true, {}); }),
              "!!!SAMPositionManager.createSlotGroupersWithData: failed to load grouper nib Empty!!!\n");
    EXPECT_TRUE(m->slotGroupers().empty());
    EXPECT_EQ(captured([&] { m->createSlotGroupersWithData("Missing", 2, true, {}); }),
              "!!!SAMPositionManager.createSlotGroupersWithData: failed to load grouper nib Missing!!!\n");
}

TEST_F(SlotDecorationsTest, highlightCoversARangeAndScrollsItIntoView) {
    // Eight rows in a 200-high window: a document 528 high.
    auto m = makeColumn(600, 200);
    addChildren(*m, 8);
    EXPECT_EQ(captured([&] { m->showHighlightGrouperForStartingSlotID(0, 1, {}); }),
              "!!!SAMPositionManager.showHighlightGrouperForStartingSlotID: highlightGrouper view is nil!!!\n");
    auto highlight = kit::make<kit::View>();
    m->setHighlightGrouper(highlight);
    m->showHighlightGrouperForStartingSlotID(5, 2, {1, 2, 3, 4});
    m->showHighlightGrouperForStartingSlotID(5, 2, {1, 2, 3, 4});
    EXPECT_EQ(highlight->superview(), m->contentView().get());
    // Slots 2 (y 138) to 5 (ending at 390): one set of four constraints.
    std::vector<double> constants;
    for (const auto& c : m->contentView()->constraints()) {
        if (c->firstItem() == highlight.get()) constants.push_back(c->constant());
    }
    EXPECT_EQ(constants, (std::vector<double>{138 + 1, 10 + 2, 100 - 4, 390 - 3 - 138}));
    // The rows span 138 to 390 down, 138 to 390 up in the 528-high document; taller than the
    // window, they show from their top.
    EXPECT_EQ(m->scrollView()->documentVisibleRect().maxY(), 528 - 138);

    EXPECT_EQ(captured([&] { m->showHighlightGrouperForStartingSlotID(2, 8, {}); }),
              "!!!SAMPositionManager.showEditTargetGrouperForStartingSlotID: Invalid slot IDs passed. "
              "HighlightGrouper will not be displayed!!!\n");
    auto row = makeList();
    auto kept = kit::make<kit::View>();
    row->slotArrangementType = SlotArrangementType::vertical;
    row->setHighlightGrouper(kept);
    row->slotArrangementType = SlotArrangementType::horizontal;
    EXPECT_EQ(captured([&] { row->setHighlightGrouper(kit::make<kit::View>()); }),
              "!!!createSlotGroupersWithData.createSlotGroupersWithData: Ignoring attempt to create slot groupers, as "
              "only one-dimensional management types currently support slot groupers!!!\n");
    EXPECT_EQ(row->highlightGrouper, kept);
    // A new highlight takes the old one out.
    auto replacement = kit::make<kit::View>();
    m->setHighlightGrouper(replacement);
    EXPECT_EQ(highlight->superview(), nullptr);
    EXPECT_EQ(constraintsOn(*m, *highlight), 0u);
}

TEST_F(SlotDecorationsTest, decorationsSitBeforeTheFirstAndAfterTheLastSlot) {
    struct Case {
        const char* name;
        SlotArrangementType arrangement;
        bool leading;
        std::optional<double> explicitWidth, explicitHeight;
        kit::LayoutAttribute edgeAttribute;
        double edge, cross, width, height;
    };
    // Three slots: a row at x 10, 74, 138 (60 x 100), a column at y 10, 74, 138 (100 x 60); margins 10.
    const Case cases[] = {
        {"row, leading, margin sized", SlotArrangementType::horizontal, true, {}, {}, kit::LayoutAttribute::right, 10,
         60, 10, 10},
        {"row, trailing, explicit", SlotArrangementType::horizontal, false, 30, 20, kit::LayoutAttribute::left, 198, 60,
         30, 20},
        {"column, leading, explicit width gives way to the slot's", SlotArrangementType::vertical, true, 30, {},
         kit::LayoutAttribute::left, 10, 0, 100, 10},
        {"column, trailing, bottom margin high", SlotArrangementType::vertical, false, {}, 25,
         kit::LayoutAttribute::left, 10, 198, 100, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeList();
        m->slotArrangementType = c.arrangement;
        auto window = show(*m);
        auto decoration = kit::make<SAMDecorationView>();
        decoration->explicitWidth = c.explicitWidth;
        decoration->explicitHeight = c.explicitHeight;
        (c.leading ? m->firstSlotLeadingDecorationView : m->lastSlotTrailingDecorationView) = decoration;
        addChildren(*m, 3);
        const bool column = c.arrangement == SlotArrangementType::vertical;
        const auto cross = column ? decoration->topConstraint : decoration->centerYConstraint;
        ASSERT_TRUE(cross && decoration->leftOrRightConstraint && decoration->widthConstraint &&
                    decoration->heightConstraint);
        EXPECT_EQ(decoration->leftOrRightConstraint->firstAttribute(), c.edgeAttribute);
        EXPECT_EQ(decoration->leftOrRightConstraint->constant(), c.edge);
        EXPECT_EQ(cross->constant(), c.cross);
        EXPECT_EQ(decoration->widthConstraint->constant(), c.width);
        EXPECT_EQ(decoration->heightConstraint->constant(), c.height);
        EXPECT_EQ(constraintsOn(*m, *decoration), 4u);
        // In a window a later pass only moves the constants: a top margin of 20 moves everything 10 down.
        m->topMarginMax = 20;
        m->setCurrentTopMargin(20);
        EXPECT_EQ(column ? decoration->topConstraint : decoration->centerYConstraint, cross);
        EXPECT_EQ(cross->constant(), c.cross + (column && c.leading ? 0 : 10));
        EXPECT_EQ(constraintsOn(*m, *decoration), 4u);
    }

    // The leading decoration of a row ends where slot 0 begins, centred on its middle.
    auto m = makeList();
    auto window = show(*m);
    auto leading = kit::make<SAMDecorationView>();
    m->firstSlotLeadingDecorationView = leading;
    auto trailing = kit::make<SAMDecorationView>();
    m->lastSlotTrailingDecorationView = trailing;
    auto children = addChildren(*m, 2);
    pump();
    const Rect frame = leading->frame();
    EXPECT_EQ(frame.maxX(), 10);
    EXPECT_EQ(frame.width(), 10);
    EXPECT_EQ(frame.height(), 10);
    EXPECT_EQ(m->contentView()->frame().height() - frame.midY(), 60);
    // Decorations stand in front of all but the children.
    const auto& subviews = m->contentView()->subviews();
    EXPECT_EQ(std::vector<std::shared_ptr<kit::View>>(subviews.end() - 4, subviews.end()),
              (std::vector<std::shared_ptr<kit::View>>{leading, trailing, children[0], children[1]}));

    // An auto-mutating append takes them out first, so the mutation's pass places them afresh.
    const auto before = leading->leftOrRightConstraint;
    m->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    addChildren(*m, 1);
    EXPECT_NE(leading->leftOrRightConstraint, before);
    EXPECT_EQ(leading->superview(), m->contentView().get());
    EXPECT_EQ(constraintsOn(*m, *leading), 4u);
}

TEST_F(SlotDecorationsTest, connectorPaths) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Manager>()> build;
        std::vector<PathCommand> expected;
    };
    const Case cases[] = {
        // y = scroll height 200 - slot 0's centre 60; 5 beyond each end.
        {"row, centre",
         [&] {
             auto m = makeList();
             connect(*m, ConnectorLineType::connectThroughCenter);
             addChildren(*m, 3);
             return m;
         },
         {M(5, 140), L(203, 140)}},
        // The content is 208 high: from 5 above slot 0 to 5 below slot 2, bottom-up.
        {"column, centre",
         [&] {
             auto m = makeColumn();
             connect(*m, ConnectorLineType::connectThroughCenter);
             addChildren(*m, 3);
             return m;
         },
         {M(60, 203), L(60, 5)}},
        // One row of three (content 100 high): a straight line from half the left margin.
        {"grid of one row",
         [&] {
             auto m = makeGrid(SlotArrangementType::gridVerticalScroll, 4, 1);
             connect(*m, ConnectorLineType::connectThroughCenter);
             addToGrid(*m, 3);
             return m;
         },
         {M(5, 50), L(6, 50), L(335, 50)}},
        // Rows at y 10 and 100 (content 190 high), r 12, corners of radius 6: out to 445 = 340 +
        // 100 + 5, down the right, back along the gap at 95, down the left and into row 2 at 50.
        {"grid of two rows",
         [&] {
             auto m = makeGrid(SlotArrangementType::gridVerticalScroll, 4, 1);
             m->radius = 12;
             connect(*m, ConnectorLineType::connectThroughCenter);
             addToGrid(*m, 6);
             return m;
         },
         {M(5, 140), L(6, 140), L(445, 140), L(451, 140), A(451, 134, 6, 90, 0, true), L(457, 107), L(457, 101),
          A(451, 101, 6, 0, -90, true), L(17, 95), L(11, 95), A(11, 89, 6, 90, 180, false), L(5, 62), L(5, 56),
          A(11, 56, 6, 180, 270 - 360, false), L(225, 50)}},
        // Columns at x 10 and 120, rows at 10 and 100 (content 190 high), r 12: built downward
        // and turned upright (y' = 190 - y, angles negated, turns reversed).
        {"grid of two columns, upright",
         [&] {
             auto m = makeGrid(SlotArrangementType::gridHorizontalScroll, 1, 2);
             m->radius = 12;
             connect(*m, ConnectorLineType::connectThroughCenter);
             addToGrid(*m, 3);
             return m;
         },
         {M(60, 185), L(60, 184), L(60, 5), A(72, -7, 12, -180, -90, true), L(103, -19), A(103, -7, 12, -90, 0, true),
          L(115, 178), A(127, 178, 12, -180, -270, false), L(158, 190), A(158, 178, 12, -270, 0, false), L(170, 100),
          L(170, 95)}},
        // One slot (content 80 high): in a quarter down, out three quarters down.
        {"top-or-left, one slot",
         [&] {
             auto m = makeColumn();
             connect(*m, ConnectorLineType::connectThroughTopOrLeft);
             addChildren(*m, 1);
             return m;
         },
         {M(0, 55), L(10, 55), M(10, 25), L(0, 25)}},
        // Three slots (content 208 high), spine at 5, r 2.
        {"top-or-left, three slots",
         [&] {
             auto m = makeColumn();
             m->radius = 2;
             connect(*m, ConnectorLineType::connectThroughTopOrLeft);
             addChildren(*m, 3);
             return m;
         },
         {M(0, 183), L(10, 183), M(10, 153), L(7, 153), A(7, 151, 2, -270, -180, true), L(5, 121),
          A(7, 119, 2, -180, -90, true), L(10, 117), M(10, 89), L(7, 89), A(7, 87, 2, -270, -180, true), L(5, 57),
          A(7, 55, 2, -180, -90, true), L(10, 53), M(10, 25), L(0, 25)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = c.build();
        ASSERT_TRUE(m->connectorView);
        expectPath(m->connectorView->bezierPath, c.expected);
        EXPECT_EQ(m->connectorView->bezierPath.lineWidth(), 2);
        EXPECT_EQ(m->connectorView->lineColor, kit::Color::rgb(1, 0, 0));
        EXPECT_EQ(m->contentView()->subviews().front(), m->connectorView);
    }

    // The two refusals keep the previous path; no width, no connector.
    auto m = makeList();
    connect(*m, ConnectorLineType::connectThroughCenter);
    addChildren(*m, 2);
    const auto previous = m->connectorView->bezierPath.commands();
    m->connectorLineType = ConnectorLineType::connectThroughTopOrLeft;
    EXPECT_EQ(captured([&] { m->updateConnectorView(); }),
              "!!!ConnectThroughTopOrLeft not yet implemented for horizontal one-dimensional arrangement type!!!\n");
    m->connectorLineType = ConnectorLineType::connectThroughBottomOrRight;
    EXPECT_EQ(captured([&] { m->updateConnectorView(); }),
              "!!!ConnectorLineType.ConnectThroughBottomOrRight not yet implemented!!!\n");
    EXPECT_EQ(m->connectorView->bezierPath.commands(), previous);
    auto bare = makeList();
    bare->connectorLineType = ConnectorLineType::connectThroughCenter;
    addChildren(*bare, 2);
    EXPECT_EQ(bare->connectorView, nullptr);
    // The connector lets clicks through.
    EXPECT_EQ(m->connectorView->hitTest({1, 1}), nullptr);
}

TEST_F(SlotDecorationsTest, connectorsAreDrawnBehindTheChildren) {
    // Three opaque rows (x 10 to 110, y 10 + 64 i, 60 high) in a window the document fills.
    const auto column = [this](ConnectorLineType type) {
        auto m = makeColumn(300, 208);
        m->radius = 2;
        connect(*m, type);
        for (int i = 0; i < 3; ++i) m->manageChildController(opaqueChild(), -1, false);
        return m;
    };
    const kit::Color red = kit::Color::rgb(1, 0, 0);
    const kit::Color blue = kit::Color::rgb(0, 0, 1);

    auto centre = column(ConnectorLineType::connectThroughCenter);
    auto window = show(*centre);
    pump();
    saveScreenshot(*window, "centre-connector");
    auto image = kit::renderWindow(*window);
    EXPECT_TRUE(image.isNear(60, 72, red));    // the gap between rows 0 and 1
    EXPECT_TRUE(image.isNear(60, 136, red));   // between rows 1 and 2
    EXPECT_TRUE(image.isNear(60, 40, blue));   // row 0 covers it
    EXPECT_TRUE(image.isNear(60, 100, blue));  // row 1 covers it
    EXPECT_FALSE(image.isNear(30, 72, red));   // beside the line

    auto spine = column(ConnectorLineType::connectThroughTopOrLeft);
    window = show(*spine);
    pump();
    saveScreenshot(*window, "top-or-left-connector");
    image = kit::renderWindow(*window);
    EXPECT_TRUE(image.isNear(5, 72, red));  // the spine between rows 0 and 1
    EXPECT_TRUE(image.isNear(8, 91, red));  // the branch into row 1, a quarter (and r) down
    EXPECT_TRUE(image.isNear(8, 55, red));  // the branch out of row 0, three quarters down
    EXPECT_FALSE(image.isNear(8, 72, red));
}

TEST_F(SlotDecorationsTest, screenshotsForReview) {
    registerGrouperNib();
    kit::UiRegistry::shared().registerNib("TintedGrouper", [](kit::FromInterfaceFile, kit::Object*) {
        auto view = kit::make<kit::View>();
        view->setWantsLayer(true);
        view->layer()->setBackgroundColor(kit::Color::rgb(0.8, 0.8, 0.8));
        return std::vector<std::shared_ptr<kit::Object>>{view};
    });
    auto grid = makeGrid(SlotArrangementType::gridVerticalScroll, 4, 1);
    grid->setCurrentLeftMargin(20);  // r = 20 / 6
    connect(*grid, ConnectorLineType::connectThroughCenter);
    addToGrid(*grid, 7);
    auto window = show(*grid);
    advance(1);  // the placement animations end
    saveScreenshot(*window, "grid-rows-connector");

    auto columns = makeGrid(SlotArrangementType::gridHorizontalScroll, 1, 3);
    columns->radius = 4;
    connect(*columns, ConnectorLineType::connectThroughCenter);
    addToGrid(*columns, 7);
    window = show(*columns);
    advance(1);  // the placement animations end
    saveScreenshot(*window, "grid-columns-connector");

    auto list = makeColumn(300, 420);
    for (int i = 0; i < 6; ++i) list->manageChildController(opaqueChild(), -1, false);
    list->createSlotGroupersWithData("TintedGrouper", 2, true, {-4, -4, -8, 0});
    auto highlight = kit::make<kit::View>();
    highlight->setWantsLayer(true);
    highlight->layer()->setBackgroundColor(kit::Color::rgb(1, 0.6, 0, 0.4));
    list->setHighlightGrouper(highlight);
    list->showHighlightGrouperForStartingSlotID(3, 5, {-4, -4, -8, 0});
    window = show(*list);
    advance(1);  // the placement animations end
    saveScreenshot(*window, "groupers-and-highlight");
}
