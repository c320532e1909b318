/*
 * Builds view trees with constraints and compares the solved frames with figures worked out by
 * hand or with those of a forced full solve. Constraint offsets count downwards from the top,
 * while frames count upwards from the bottom, so most expected y values are the page height less
 * an offset and a height. Tests add constraints, read frames, often change one thing, and read
 * again. Debug lines show whether a conflict, a cycle or a refused number was reported, and how
 * often.
 */
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Button.h"
#include "KitFixture.h"
#include "LayoutEngine.h"
#include "TextField.h"
#include "TextMeasurer.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

using A = LayoutAttribute;

// A one-line caption whose size comes from its text.
class Caption : public View {
public:
    Caption(std::string text, double size) : text_(std::move(text)), font_(Font::system(size)) {}
    std::optional<Size> intrinsicContentSize() const override { return TextMeasurer::shared().measure(text_, font_); }

private:
    std::string text_;
    Font font_;
};

class LayoutTest : public KitFixture {
protected:
    // Adds a view under a name and keeps a reference to it in modules_, so it outlives its removal
    // from the page. The start frame {1, 2, 3, 4} matches no expected result, so a view the solver
    // missed shows up. Autoresizing translation is turned off so that only the constraints given
    // by the test place the view.
    std::shared_ptr<View> place(View& page, const char* name) {
        auto view = make<View>(Rect{1, 2, 3, 4});
        view->setIdentifier(name);
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        page.addSubview(view);
        modules_[name] = view;
        return view;
    }
    // Throws for a name that was not placed, so a misspelt name cannot pass as a null view.
    std::shared_ptr<View> module(const char* name) { return modules_.at(name); }

    std::map<std::string, std::shared_ptr<View>> modules_;
};

// The editor page's standard placement, constants as the page writes them (y counts down).
void placeStandardEditor(View& pageView, const std::function<std::shared_ptr<View>(const char*)>& place) {
    // Constraints take shared pointers to their items, so the page's own is fetched from the
    // reference.
    auto page = pageView.sharedSelf<View>();
    struct Row {
        const char* name;
        A horizontal;
        double x;
        A vertical;
        double y;
        double width, height;
    };
    // Each row pins one horizontal and one vertical attribute to the same attribute of the page
    // and fixes both sizes. Offsets from the right and bottom edges are negative because they
    // point into the page.
    const Row rows[] = {
        {"ampSelector", A::left, 10, A::top, 18, 249, 152},
        {"volumeGrid", A::right, -20, A::top, 57, 140, 95},
        {"cabinetSelector", A::right, -166, A::top, 40, 100, 120},
        {"ampGrid", A::left, 263, A::top, 57, 388, 95},
        {"compressor", A::left, 22, A::top, 195, 211, 119},
        {"gate", A::left, 257, A::top, 195, 211, 119},
        {"modulation", A::right, -15, A::centerY, 5, 400, 119},
        {"echo", A::left, 29, A::bottom, -28, 405, 119},
        {"reverb", A::right, -15, A::bottom, -28, 410, 119},
    };
    for (const auto& row : rows) {
        auto view = place(row.name);
        page->addConstraints({
            LayoutConstraint::make(view, row.horizontal, page, row.horizontal, 1, row.x),
            LayoutConstraint::make(view, row.vertical, page, row.vertical, 1, row.y),
            LayoutConstraint::make(view, A::width, row.width),
            LayoutConstraint::make(view, A::height, row.height),
        });
        // The one module anchored to a sibling and not to the page: its position follows from the
        // solved frame of "echo", so the solver has to place that first.
        if (std::string(row.name) == "echo") {
            auto tap = place("tapTempo");
            page->addConstraints({
                LayoutConstraint::make(tap, A::right, view, A::right, 1, -70),
                LayoutConstraint::make(tap, A::centerY, view, A::top, 1, 10),
                LayoutConstraint::make(tap, A::width, 53),
                LayoutConstraint::make(tap, A::height, 23),
            });
        }
    }
}

TEST_F(LayoutTest, standardPlacementTableOnAnUnflippedPage) {
    auto window = make<Window>(Rect{0, 0, 1000, 548});
    View& page = *window->contentView();
    placeStandardEditor(page, [&](const char* name) { return place(page, name); });

    // Right edge 1000 - 20 = 980, less the width 140, gives x 840. The top is 57 below 548, at
    // 491, less the height 95 gives y 396.
    EXPECT_EQ(module("volumeGrid")->frame(), (Rect{840, 396, 140, 95}));
    // "echo" ends at 29 + 405 = 434, so the right edge here is 364 and x is 311. The top of "echo"
    // is at 28 + 119 = 147; the centre lies 10 below it at 137, and half of 23 less is 125.5.
    EXPECT_EQ(module("tapTempo")->frame(), (Rect{311, 125.5, 53, 23}));
    EXPECT_EQ(module("echo")->frame(), (Rect{29, 28, 405, 119}));
    EXPECT_EQ(module("modulation")->frame(), (Rect{585, 209.5, 400, 119}));

    std::map<std::string, Rect> before;
    for (const auto& [name, view] : modules_) {
        before[name] = view->frame();
    }
    // Only the width changes, so views anchored to the right must move by exactly 100 and the
    // others, "tapTempo" among them, must stay.
    window->setContentSize({1100, 548});
    for (const auto& [name, view] : modules_) {
        SCOPED_TRACE(name);
        const bool rightAnchored = name == "volumeGrid" || name == "cabinetSelector" || name == "modulation" ||
                                   name == "reverb";
        EXPECT_EQ(view->frame(), before[name].offsetBy(rightAnchored ? 100 : 0, 0));
    }
    EXPECT_TRUE(debugLines().empty());
}

TEST_F(LayoutTest, multipliersAndTextSizes) {
    auto window = make<Window>(Rect{0, 0, 500, 300});
    auto page = window->contentView()->sharedSelf<View>();
    auto half = place(*page, "half");
    auto grid = place(*page, "grid");
    auto tone = make<Caption>("Tone", 12);
    tone->setTranslatesAutoresizingMaskIntoConstraints(false);
    page->addSubview(tone);
    page->addConstraints({
        LayoutConstraint::make(half, A::width, page, A::width, 0.5, 0),
        LayoutConstraint::make(half, A::left, page, A::left),
        LayoutConstraint::make(half, A::top, page, A::top),
        LayoutConstraint::make(half, A::height, 10),
        LayoutConstraint::make(grid, A::left, page, A::left, 1, 263),
        LayoutConstraint::make(grid, A::top, page, A::top, 1, 57),
        LayoutConstraint::make(grid, A::width, 188),
        LayoutConstraint::make(grid, A::height, 95),
        LayoutConstraint::make(tone, A::centerX, grid, A::centerX),
        LayoutConstraint::make(tone, A::top, page, A::top, 1, 26),
    });
    EXPECT_EQ(half->frame().width(), 250);
    const Rect caption = tone->frame();
    // Four characters at size 12 come to 28.8 wide and 14.4 high, that is 0.6 and 1.2 times the
    // font size per character and line. No constraint gives the caption a size, so these figures
    // must come from its intrinsic size.
    EXPECT_DOUBLE_EQ(caption.width(), 28.8);
    EXPECT_DOUBLE_EQ(caption.height(), 14.4);
    EXPECT_DOUBLE_EQ(caption.midX(), grid->frame().midX());
    EXPECT_DOUBLE_EQ(caption.maxY(), 300 - 26);
}

// A constant height on the content view works outwards: the window takes it and keeps its width of
// 800. Changing the constant later must resize the window again, not just the view.
TEST_F(LayoutTest, constantSizeOfTheContentViewSizesTheWindow) {
    auto window = make<Window>(Rect{0, 0, 800, 600});
    auto content = window->contentView()->sharedSelf<View>();
    auto height = LayoutConstraint::make(content, A::height, 548);
    content->addConstraint(height);
    EXPECT_EQ(window->contentSize(), (Size{800, 548}));
    height->setConstant(600);
    EXPECT_EQ(window->contentSize(), (Size{800, 600}));
}

TEST_F(LayoutTest, conflictsLetTheLaterConstraintWinWithOneLine) {
    auto window = make<Window>(Rect{0, 0, 500, 300});
    auto page = window->contentView()->sharedSelf<View>();
    auto view = place(*page, "view");
    page->addConstraints({
        LayoutConstraint::make(view, A::left, page, A::left, 1, 10),
        LayoutConstraint::make(view, A::top, page, A::top, 1, 10),
        LayoutConstraint::make(view, A::height, 20),
        LayoutConstraint::make(view, A::width, 100),
        LayoutConstraint::make(view, A::width, 200),
    });
    // The width of 200 was added after the 100 and wins. The y is 300 - 10 - 20 = 270.
    EXPECT_EQ(view->frame(), (Rect{10, 270, 200, 20}));
    // A second layout meets the same conflict, and the count below shows that it is not reported
    // twice.
    page->setNeedsLayout();
    EXPECT_EQ(view->frame(), (Rect{10, 270, 200, 20}));
    EXPECT_EQ(debugLines().size(), 1u);
}

// Every constraint of a long list is solved, and of two that conflict the later added wins, not the
// one whose owner comes later in the tree; also with thousands of constraints made between them.
TEST_F(LayoutTest, everyConstraintCountsAndTheLaterWinsAmongManyOwners) {
    struct Case {
        const char* name;
        int rows;
        int madeBetween;
    };
    const Case cases[] = {{"a few rows", 3, 0}, {"a long list", 200, 0}, {"a long list, far apart", 200, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules_.clear();
        auto window = make<Window>(Rect{0, 0, 500, 300});
        auto page = window->contentView()->sharedSelf<View>();
        auto first = place(*page, "first");
        // The row's own constraint comes first; the page, earlier in the tree, adds the later one.
        first->addConstraint(LayoutConstraint::make(first, A::width, 100));
        // Makes and drops constraints so that thousands of creations lie between the two competing
        // widths. The order in which they were added must still decide, however far apart they
        // are.
        for (int i = 0; i < c.madeBetween; ++i) {
            auto spare = LayoutConstraint::make(first, A::height, 1);
            first->addConstraint(spare);
            first->removeConstraint(*spare);
        }
        page->addConstraints({
            LayoutConstraint::make(first, A::left, page, A::left, 1, 10),
            LayoutConstraint::make(first, A::top, page, A::top),
            LayoutConstraint::make(first, A::height, 20),
        });
        std::shared_ptr<View> above = first;
        // Each row hangs from the bottom of the one above, so a row can be solved only after its
        // predecessor; a constraint left out anywhere shifts the last row.
        for (int i = 1; i < c.rows; ++i) {
            auto row = make<View>(Rect{1, 2, 3, 4});
            row->setTranslatesAutoresizingMaskIntoConstraints(false);
            page->addSubview(row);
            row->addConstraints({LayoutConstraint::make(row, A::width, 50), LayoutConstraint::make(row, A::height, 1)});
            page->addConstraints({LayoutConstraint::make(row, A::left, page, A::left),
                                  LayoutConstraint::make(row, A::top, above, A::bottom)});
            above = row;
        }
        // This is the later of the two widths, though its owner, the page, stands before "first"
        // in the tree. Going by tree order would give 100 here.
        page->addConstraint(LayoutConstraint::make(first, A::width, 200));
        EXPECT_EQ(first->frame(), (Rect{10, 280, 200, 20}));
        // The first row takes 20 and each other row 1: with 200 rows the last one sits at 300 - 20
        // - 199 = 81.
        EXPECT_EQ(above->frame().minY(), c.rows > 1 ? 300 - 20 - (c.rows - 1) : 280);
        EXPECT_EQ(debugLines().size(), 1u);
        clearDebugLines();
    }
}

TEST_F(LayoutTest, aCycleKeepsTheFramesOfItsViews) {
    auto window = make<Window>(Rect{0, 0, 500, 300});
    auto page = window->contentView()->sharedSelf<View>();
    auto a = place(*page, "a");
    auto b = place(*page, "b");
    // The frames are set before the constraints, because these are the values that must survive
    // when neither left edge can be worked out.
    a->setFrame({10, 20, 30, 40});
    b->setFrame({50, 60, 70, 80});
    page->addConstraints({
        LayoutConstraint::make(a, A::left, b, A::left, 1, 10),
        LayoutConstraint::make(b, A::left, a, A::left, 1, 10),
    });
    EXPECT_EQ(a->frame(), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(b->frame(), (Rect{50, 60, 70, 80}));
    page->setNeedsLayout();
    EXPECT_EQ(b->frame(), (Rect{50, 60, 70, 80}));
    // Two layouts have met the cycle by now, but it is reported once.
    ASSERT_EQ(debugLines().size(), 1u);
    EXPECT_NE(debugLines()[0].find("cycle"), std::string::npos);
}

TEST_F(LayoutTest, nonFiniteNumbersAreRefused) {
    auto window = make<Window>(Rect{0, 0, 500, 300});
    auto page = window->contentView()->sharedSelf<View>();
    auto view = place(*page, "view");
    auto width = LayoutConstraint::make(view, A::width, 40);
    page->addConstraints({
        width,
        LayoutConstraint::make(view, A::height, 20),
        LayoutConstraint::make(view, A::left, page, A::left),
        LayoutConstraint::make(view, A::top, page, A::top),
    });
    EXPECT_EQ(view->frame().width(), 40);
    // Both bad values are refused and the constant stays at the last good one, 40.
    width->setConstant(std::nan(""));
    width->setConstant(INFINITY);
    EXPECT_EQ(width->constant(), 40);
    EXPECT_EQ(view->frame().width(), 40);
    // With no earlier value to fall back on, a new constraint takes multiplier 1 and constant 0.
    // Each refused number costs one line: two from setConstant and two from here make four.
    auto odd = LayoutConstraint::make(view, A::left, page, A::left, NAN, INFINITY);
    EXPECT_EQ(odd->multiplier(), 1);
    EXPECT_EQ(odd->constant(), 0);
    EXPECT_EQ(debugLines().size(), 4u);
}

// A changed constant is solved again only where it reaches; every frame must be what a full solve
// gives, and where only a full solve can tell (text sizes, conflicts, the content size) one runs.
TEST_F(LayoutTest, aChangedConstantGivesTheFramesOfAFullSolve) {
    // "pick" may add constraints to the page before returning the one to change. "partial" tells
    // whether the change is expected to be solved without a full solve.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LayoutConstraint>(View& page)> pick;
        double constant;
        bool partial;
    };
    // Returns the owner's first constraint that starts from this view and attribute, or null,
    // which the test asserts against before it uses the result.
    const auto find = [](View& owner, View& item, A attribute) {
        for (const auto& c : owner.constraints()) {
            if (c->firstItem() == &item && c->firstAttribute() == attribute) return c;
        }
        return std::shared_ptr<LayoutConstraint>();
    };
    const Case cases[] = {
        {"a right-anchored module", [&](View& page) { return find(page, *module("volumeGrid"), A::right); }, -40, true},
        {"the height of a module holding a view",
         [&](View& page) { return find(page, *module("ampGrid"), A::height); }, 120, true},
        {"the module a sibling is anchored to", [&](View& page) { return find(page, *module("echo"), A::bottom); }, -40,
         true},
        {"the module a caption is centred on", [&](View& page) { return find(page, *module("gate"), A::left); }, 300,
         false},
        {"an axis with a conflict",
         [&](View& page) {
             // Competes with the width of 410 that "reverb" already has. The constraint to change
             // belongs to another view but to the same horizontal axis, and that is enough to call
             // for a full solve.
             page.addConstraint(LayoutConstraint::make(module("reverb"), A::width, 300));
             return find(page, *module("compressor"), A::left);
         },
         30, false},
        {"the content size",
         [&](View& page) {
             // 548 is the height the window already has, so adding the constraint moves nothing;
             // only the later change to 600 does.
             auto height = LayoutConstraint::make(page.sharedSelf<View>(), A::height, 548);
             page.addConstraint(height);
             return height;
         },
         600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules_.clear();
        auto window = make<Window>(Rect{0, 0, 1000, 548});
        View& page = *window->contentView();
        placeStandardEditor(page, [&](const char* name) { return place(page, name); });
        // A view nested in a module shows whether a partial solve also reaches the children of the
        // view whose constraint changed.
        auto knob = make<View>();
        knob->setTranslatesAutoresizingMaskIntoConstraints(false);
        module("ampGrid")->addSubview(knob);
        module("ampGrid")->addConstraints({
            LayoutConstraint::make(knob, A::top, module("ampGrid"), A::top, 1, 10),
            LayoutConstraint::make(knob, A::left, module("ampGrid"), A::left, 1, 5),
            LayoutConstraint::make(knob, A::width, 20),
            LayoutConstraint::make(knob, A::height, 20),
        });
        modules_["knob"] = knob;
        // Sized by its text and centred on "gate", so moving that module drags along a view whose
        // size only a full solve takes up.
        auto caption = make<Caption>("Gate", 12);
        caption->setTranslatesAutoresizingMaskIntoConstraints(false);
        page.addSubview(caption);
        page.addConstraints({
            LayoutConstraint::make(caption, A::centerX, module("gate"), A::centerX),
            LayoutConstraint::make(caption, A::top, module("gate"), A::bottom, 1, 4),
        });
        modules_["caption"] = caption;
        auto constraint = c.pick(page);
        ASSERT_TRUE(constraint);
        std::map<std::string, Rect> before;
        for (const auto& [name, view] : modules_) {
            before[name] = view->frame();
        }
        // The counter runs on across cases, so only its difference counts. It is read again after
        // the frames have been fetched, which also includes a solve put off until a frame is asked
        // for.
        const auto partialBefore = detail::LayoutEngine::partialSolves();
        constraint->setConstant(c.constant);
        std::map<std::string, Rect> after;
        for (const auto& [name, view] : modules_) {
            after[name] = view->frame();
        }
        EXPECT_EQ(detail::LayoutEngine::partialSolves() - partialBefore, c.partial ? 1u : 0u);
        // Makes sure the change moved something; otherwise comparing with the full solve would
        // prove nothing.
        EXPECT_NE(after, before);
        // Marking the page forces the full solve that serves as the reference; each frame must
        // come out as it did after the change.
        page.setNeedsLayout();
        for (const auto& [name, view] : modules_) {
            EXPECT_EQ(view->frame(), after[name]) << name;
        }
    }
}

// A label's new text or font is measured again; where the last solve took the label's size from
// its text every frame follows the new size, elsewhere nothing moves. Either way the frames are
// those of a full solve.
TEST_F(LayoutTest, aNewTextGivesTheFramesOfAFullSolve) {
    struct Case {
        const char* name;
        std::function<void(TextField& sized, TextField& fixed, LayoutConstraint& gap)> change;
        bool sizedLabelMoves;
    };
    // "sized" takes its size from its text and "fixed" from its constraints. The rows change one
    // or the other, alone or together with the gap, and some end at the size they began with, in
    // which case no frame may move.
    const Case cases[] = {
        {"longer text of a label sized by its text",
         [](TextField& sized, TextField&, LayoutConstraint&) { sized.setStringValue("Reverb decay"); }, true},
        {"larger font of a label sized by its text",
         [](TextField& sized, TextField&, LayoutConstraint&) { sized.setFont(Font::system(20)); }, true},
        {"text of the same size", [](TextField& sized, TextField&, LayoutConstraint&) { sized.setStringValue("Gain"); },
         false},
        {"text and font of a label its constraints size",
         [](TextField&, TextField& fixed, LayoutConstraint&) {
             // Neither the long text nor the large font may show in the frame, because width 120
             // and height 20 are given by constraints.
             fixed.setStringValue("A much longer name than before");
             fixed.setFont(Font::system(30));
         },
         false},
        {"a constraint's constant with a label its constraints size",
         [](TextField&, TextField& fixed, LayoutConstraint& gap) {
             fixed.setStringValue("Other");
             gap.setConstant(12);
         },
         false},
        {"a constraint's constant with a label sized by its text",
         [](TextField& sized, TextField&, LayoutConstraint& gap) {
             sized.setStringValue("Presence");
             gap.setConstant(12);
         },
         true},
        {"a text set twice, back to the first",
         [](TextField& sized, TextField&, LayoutConstraint&) {
             // No frame is read between the two settings. The comparison must therefore be with
             // the size last laid out, not with the text in between.
             sized.setStringValue("Treble boost");
             sized.setStringValue("Tone");
         },
         false},
        {"the same text in a larger font, as attributed text",
         [](TextField& sized, TextField&, LayoutConstraint&) {
             sized.setAttributedStringValue(AttributedString("Tone", Font::system(24)));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules_.clear();
        auto window = make<Window>(Rect{0, 0, 500, 300});
        auto page = window->contentView()->sharedSelf<View>();
        auto grid = place(*page, "grid");
        auto below = place(*page, "below");
        auto sized = TextField::labelWithString("Tone");
        auto fixed = TextField::labelWithString("Name");
        for (const auto& label : {sized, fixed}) {
            label->setTranslatesAutoresizingMaskIntoConstraints(false);
            page->addSubview(label);
        }
        modules_["sized"] = sized;
        modules_["fixed"] = fixed;
        // "below" hangs from the bottom and the right edge of "sized", so it reveals a change in
        // either dimension of that label as well as a change of this gap.
        auto gap = LayoutConstraint::make(below, A::top, sized, A::bottom, 1, 4);
        page->addConstraints({
            LayoutConstraint::make(grid, A::left, page, A::left, 1, 263),
            LayoutConstraint::make(grid, A::top, page, A::top, 1, 57),
            LayoutConstraint::make(grid, A::width, 188),
            LayoutConstraint::make(grid, A::height, 95),
            LayoutConstraint::make(sized, A::centerX, grid, A::centerX),
            LayoutConstraint::make(sized, A::top, page, A::top, 1, 26),
            gap,
            LayoutConstraint::make(below, A::left, sized, A::right, 1, 2),
            LayoutConstraint::make(below, A::width, 40),
            LayoutConstraint::make(below, A::height, 10),
            LayoutConstraint::make(fixed, A::left, page, A::left, 1, 10),
            LayoutConstraint::make(fixed, A::top, page, A::top, 1, 200),
            LayoutConstraint::make(fixed, A::width, 120),
            LayoutConstraint::make(fixed, A::height, 20),
        });
        std::map<std::string, Rect> before;
        for (const auto& [name, view] : modules_) {
            before[name] = view->frame();
        }
        c.change(*sized, *fixed, *gap);
        std::map<std::string, Rect> after;
        for (const auto& [name, view] : modules_) {
            after[name] = view->frame();
        }
        EXPECT_EQ(after["sized"] != before["sized"], c.sizedLabelMoves);
        // Two causes can move "below": a new size of the label, or a gap constant that is no
        // longer the initial 4.
        EXPECT_EQ(after["below"] != before["below"], c.sizedLabelMoves || gap->constant() != 4);
        EXPECT_EQ(after["fixed"], before["fixed"]);
        page->setNeedsLayout();
        for (const auto& [name, view] : modules_) {
            EXPECT_EQ(view->frame(), after[name]) << name;
        }
    }
}

// A button made a check box after the window was laid out grows by its box, even when nothing
// else of the window changes size.
TEST_F(LayoutTest, aButtonMadeACheckBoxIsMeasuredAgain) {
    auto window = make<Window>(Rect{0, 0, 300, 100});
    auto page = window->contentView()->sharedSelf<View>();
    auto button = make<Button>("Bypass", ButtonType::momentaryPushIn);
    button->setBordered(false);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    page->addSubview(button);
    // Only the position is constrained, which leaves the button's width to its intrinsic size. The
    // width must then change with the button type although no text or font does.
    page->addConstraints({LayoutConstraint::make(button, A::left, page, A::left, 1, 10),
                          LayoutConstraint::make(button, A::top, page, A::top, 1, 10)});
    const double plain = button->frame().width();
    button->setButtonType(ButtonType::switchButton);
    EXPECT_GT(button->frame().width(), plain + 10);
    EXPECT_EQ(button->frame().width(), button->intrinsicContentSize()->width);
}

// A tree whose label took a new text, put under another view and later a root again (its
// superview gone), lays out from scratch: it never reads the label freed meanwhile.
TEST_F(LayoutTest, aSubtreeThatIsARootAgainForgetsItsEarlierMarks) {
    auto group = make<View>(Rect{0, 0, 200, 100});
    // "kept" stays referenced by modules_. The label below is added without place(), so the test's
    // own pointer and the superview are what hold it, and it can really be freed.
    auto kept = place(*group, "kept");
    auto label = TextField::labelWithString("Tone");
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    group->addSubview(label);
    group->addConstraints({
        LayoutConstraint::make(kept, A::left, group, A::left, 1, 5),
        LayoutConstraint::make(kept, A::top, group, A::top, 1, 5),
        LayoutConstraint::make(kept, A::width, 30),
        LayoutConstraint::make(kept, A::height, 10),
        LayoutConstraint::make(label, A::left, kept, A::right, 1, 4),
        LayoutConstraint::make(label, A::top, group, A::top, 1, 5),
    });
    group->layoutSubtreeIfNeeded();
    // Leaves the label's new text waiting for a layout when the group moves under another view.
    label->setStringValue("Reverb decay");
    {
        // The group is a subtree only within this block. The label is removed and released here,
        // while the group still owns constraints that name it; then the holder goes and the group
        // is a root again.
        auto holder = make<View>(Rect{0, 0, 300, 300});
        holder->addSubview(group);
        label->removeFromSuperview();
        label.reset();
    }
    group->layoutSubtreeIfNeeded();
    // The y is 100 - 5 - 10 = 85, unaffected by the label that is gone.
    EXPECT_EQ(kept->frame(), (Rect{5, 85, 30, 10}));
}

// A page that replaces its pinned subviews again and again (an editor grid rebuilt for each
// preset) keeps only the constraints of the views that live, plus a bounded share of gone ones,
// whose weak references would keep the gone views' storage; the live views lay out as before.
TEST_F(LayoutTest, constraintsOfGoneViewsLeaveTheirOwner) {
    auto page = make<View>(Rect{0, 0, 400, 100});
    page->setIdentifier("page");
    auto kept = place(*page, "kept");
    page->addConstraints({LayoutConstraint::make(kept, A::left, page, A::left, 1, 2),
                          LayoutConstraint::make(kept, A::top, page, A::top, 1, 3),
                          LayoutConstraint::make(kept, A::width, 20), LayoutConstraint::make(kept, A::height, 10)});
    std::vector<std::shared_ptr<View>> row;
    for (int rebuild = 0; rebuild < 200; ++rebuild) {
        // Removing the knobs from the page and clearing the vector drops the references held here,
        // so the old row's constraints now name views that are gone.
        for (const auto& knob : row) knob->removeFromSuperview();
        row.clear();
        for (int i = 0; i < 3; ++i) {
            auto knob = make<View>(Rect{0, 0, 1, 1});
            knob->setTranslatesAutoresizingMaskIntoConstraints(false);
            page->addSubview(knob);
            // The knobs sit at x 40, 90 and 140 and hang from "kept", so every rebuild ties new
            // views to one that stays.
            page->addConstraints({LayoutConstraint::make(knob, A::left, page, A::left, 1, 40.0 + 50 * i),
                                  LayoutConstraint::make(knob, A::top, kept, A::bottom, 1, 5),
                                  LayoutConstraint::make(knob, A::width, 30),
                                  LayoutConstraint::make(knob, A::height, 30)});
            row.push_back(knob);
        }
        page->layoutSubtreeIfNeeded();
    }
    // 4 constraints for the kept view and 12 for the live row; at most as many again of gone ones.
    EXPECT_LE(page->constraints().size(), 2 * (4 + 12u));
    page->layoutSubtreeIfNeeded();
    EXPECT_EQ(kept->frame(), (Rect{2, 87, 20, 10}));
    // "kept" has its bottom at 100 - 3 - 10 = 87. The knob's top is 5 lower at 82, and its height
    // of 30 puts y at 52.
    EXPECT_EQ(row[2]->frame(), (Rect{140, 52, 30, 30}));
}

// Marks its view again after every layout, so the layout never settles by itself and only a limit
// on the passes can end it.
class RelayoutingController : public ViewController {
public:
    int layouts = 0;
    void viewDidLayout() override {
        ++layouts;
        view()->setNeedsLayout();
    }
};

TEST_F(LayoutTest, aLayoutThatKeepsMarkingItselfStopsAfterEightPasses) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto controller = make<RelayoutingController>();
    window->setContentViewController(controller);
    window->layoutIfNeeded();
    // The count covers every layout since the controller was made, so it also shows that attaching
    // it to the window added none beyond the eight.
    EXPECT_EQ(controller->layouts, 8);
    ASSERT_EQ(debugLines().size(), 1u);
    EXPECT_NE(debugLines()[0].find("8 passes"), std::string::npos);
}

}  // namespace
}  // namespace kit
