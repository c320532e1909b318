/*
 * Exercises popovers from presentation to dismissal: where they are placed, which input closes
 * them and what becomes of that input. The fixture shows a window whose controller presents a
 * Shown controller next to an anchor view. Views and controllers write their lifecycle steps to
 * one shared journal, while a recording presenter notes show and close calls, so tests can compare
 * exact sequences. Clicks outside take effect at the next pump, so the tests pump before they
 * expect a popover to be gone.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application.h"
#include "EventInjector.h"
#include "KitFixture.h"
#include "Popover.h"
#include "View.h"
#include "ViewController.h"
#include "Window.h"

namespace kit {
namespace {

// Shared by the views, the controllers and the tests in this namespace, so the fixture empties it
// before each test.
std::vector<std::string> journal;

class JournalView : public View {
public:
    using View::View;
    // Called for both directions of the move; a null window means the view has just been taken
    // out.
    void viewDidMoveToWindow() override { journal.push_back(window() != nullptr ? "in window" : "out of window"); }
};

class Shown : public ViewController {
public:
    explicit Shown(Size frameSize = {}) : frameSize_(frameSize) {}
    // The view gets the frame size given at construction, which decides the popover's size when no
    // preferred content size is set.
    void loadView() override { setView(make<JournalView>(Rect{0, 0, frameSize_.width, frameSize_.height})); }
    void viewDidAppear() override { journal.push_back("appear"); }
    void viewWillDisappear() override { journal.push_back("disappear"); }

private:
    Size frameSize_;
};

class PressableView : public View {
public:
    using View::View;
    int presses = 0;
    void mouseDown(const Event&) override { ++presses; }
};

class RecordingPresenter : public PopoverPresenter {
public:
    std::vector<std::string> calls;
    // The popover's window has no title in these tests, so the recorded entry is "show " with
    // nothing after the space.
    void show(Popover& popover) override { calls.push_back("show " + popover.window()->title()); }
    void close(Popover&) override { calls.push_back("close"); }
};

class PopoverTest : public KitFixture {
protected:
    // The anchor goes in last, once the owner's view is the window's content, so that it belongs
    // to a window and can carry a popover.
    PopoverTest() {
        journal.clear();
        window->setContentViewController(owner);
        window->makeKeyAndOrderFront();
        owner->view()->addSubview(anchor);
    }
    // A window at (100, 100) of the 1920 x 1080 screen; the anchor at (200, 300) in it.
    std::shared_ptr<Window> window = make<Window>(Rect{100, 100, 1000, 548});
    std::shared_ptr<ViewController> owner = make<ViewController>();
    std::shared_ptr<View> anchor = make<View>(Rect{200, 300, 40, 40});
};

TEST_F(PopoverTest, sizeAndPlacement) {
    struct Case {
        const char* name;
        Size preferred;
        Size frame;
        RectEdge edge;
        Rect rect;  // in the anchor's coordinates
        Rect expected;
        RectEdge shownEdge;
    };
    // On screen the anchor spans x 300 to 340 and is centred on y 420. To the right, a 385 x 385
    // popover starts at x 340 and y 420 - 192.5 = 227.5; to the left, a 260 x 174 one starts at
    // 300 - 260 = 40 and 420 - 87 = 333. The 5000-wide rect counts only up to the anchor's edge,
    // hence 340 again. With no room on the left, the popover flips to the rect's right edge, -280
    // + 300 + 300 = 320. A height of 1000 would start at 420 - 500 = -80 and is moved up to 0.
    const Case cases[] = {
        {"catalogue to the right", {385, 385}, {10, 10}, RectEdge::maxX, {0, 0, 40, 40}, {340, 227.5, 385, 385},
         RectEdge::maxX},
        {"learn popover to the left", {260, 174}, {}, RectEdge::minX, {0, 0, 40, 40}, {40, 333, 260, 174},
         RectEdge::minX},
        {"terms page sized by its view, anchored to the visible part of a huge rect", {}, {500, 500}, RectEdge::maxX,
         {0, 0, 5000, 5000}, {340, 170, 500, 500}, RectEdge::maxX},
        {"no room to the left: shown on the right", {385, 385}, {}, RectEdge::minX, {-280, 0, 300, 40},
         {320, 227.5, 385, 385}, RectEdge::maxX},
        {"kept on screen below", {100, 1000}, {}, RectEdge::maxX, {0, 0, 40, 40}, {340, 0, 100, 1000}, RectEdge::maxX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = make<Shown>(c.frame);
        // A preferred size wins over the view's frame: the first case has a 10 x 10 frame yet
        // shows at 385 x 385. An empty one leaves the frame in charge, as in the 500 x 500 case.
        shown->setPreferredContentSize(c.preferred);
        owner->presentViewControllerAsPopover(shown, c.rect, *anchor, c.edge, PopoverBehavior::transient);
        Popover* popover = shown->popover();
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(popover->window()->frame(), c.expected);
        EXPECT_EQ(popover->edge(), c.shownEdge);
        EXPECT_EQ(shown->view()->frame().size, c.expected.size);
        EXPECT_EQ(shown->presentingViewController(), owner.get());
        EXPECT_TRUE(popover->window()->isKeyWindow());
        // Dismissal from the presented side works at once, without a pump, and hands key status
        // back to the owner's window.
        shown->dismissController(nullptr);
        EXPECT_EQ(shown->popover(), nullptr);
        EXPECT_TRUE(window->isKeyWindow());
    }
    EXPECT_TRUE(owner->presentedPopovers().empty());
    // Popovers took key status during the loop, but the main window must still be the owner's.
    EXPECT_EQ(Application::shared().mainWindow(), window.get());
}

TEST_F(PopoverTest, aTransientPopoverClosesOnAClickOutsideOrEscape) {
    auto presenter = std::make_shared<RecordingPresenter>();
    PopoverPresenter::setShared(presenter);
    auto shown = make<Shown>();
    shown->setPreferredContentSize({100, 100});
    owner->presentViewControllerAsPopover(shown, anchor->bounds(), *anchor, RectEdge::maxX, PopoverBehavior::transient);
    ASSERT_NE(shown->popover(), nullptr);
    // This reference is used only while the popover is up; later presentations fetch their window
    // afresh.
    Window& host = *shown->popover()->window();
    EXPECT_EQ(journal, (std::vector<std::string>{"in window", "appear"}));

    EventInjector(host).click({50, 50});  // inside: stays
    pump();
    ASSERT_NE(shown->popover(), nullptr);

    journal.clear();
    EventInjector(*window).click({10, 10});
    EXPECT_NE(shown->popover(), nullptr);  // closes at the next pump, not inside the click
    pump();
    EXPECT_EQ(shown->popover(), nullptr);
    // Closing mirrors opening: the controller hears of it while its view is still in the window.
    EXPECT_EQ(journal, (std::vector<std::string>{"disappear", "out of window"}));
    EXPECT_EQ(presenter->calls, (std::vector<std::string>{"show ", "close"}));

    // The same controller can be presented again after its popover has closed.
    owner->presentViewControllerAsPopover(shown, anchor->bounds(), *anchor, RectEdge::maxX, PopoverBehavior::transient);
    ASSERT_NE(shown->popover(), nullptr);
    EventInjector(*shown->popover()->window()).keyDown(53, "\x1b");
    // Unlike the outside click, Escape closes the popover within the key press, so no pump comes
    // first.
    EXPECT_EQ(shown->popover(), nullptr);

    // One the application closes itself ignores both.
    owner->presentViewControllerAsPopover(shown, anchor->bounds(), *anchor, RectEdge::maxX,
                                          PopoverBehavior::applicationDefined);
    EventInjector(*window).click({10, 10});
    pump();
    EventInjector(*shown->popover()->window()).keyDown(53, "\x1b");
    // Neither the click nor Escape may close this one; only the explicit dismissal below does.
    ASSERT_NE(shown->popover(), nullptr);
    owner->dismissViewController(*shown);
    EXPECT_EQ(shown->popover(), nullptr);
}

// The press that closes a transient popover goes no further, as a desktop user expects; a
// semi-transient one lets it through to the window clicked. The next press reaches the window.
TEST_F(PopoverTest, anOutsideClickClosesTheTransientPopoverAndIsSpentOnIt) {
    struct Case {
        PopoverBehavior behavior;
        int pressesReachingTheWindow;
    };
    for (const Case c : {Case{PopoverBehavior::transient, 0}, Case{PopoverBehavior::semitransient, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.behavior));
        // Covers the point (10, 10) clicked below, so its counter tells whether a press got
        // through to the window.
        auto beneath = make<PressableView>(Rect{0, 0, 100, 100});
        owner->view()->addSubview(beneath);
        auto shown = make<Shown>();
        shown->setPreferredContentSize({100, 100});
        owner->presentViewControllerAsPopover(shown, anchor->bounds(), *anchor, RectEdge::maxX, c.behavior);
        ASSERT_NE(shown->popover(), nullptr);
        EventInjector input(*window);
        input.click({10, 10});
        pump();
        EXPECT_EQ(shown->popover(), nullptr);
        // Transient gives 0 here and semi-transient 1; the click after it must add one in both
        // cases, giving 1 and 2.
        EXPECT_EQ(beneath->presses, c.pressesReachingTheWindow);
        input.click({10, 10});
        EXPECT_EQ(beneath->presses, c.pressesReachingTheWindow + 1);
        // Taken out so that the next round's view is the only one under the click.
        beneath->removeFromSuperview();
    }
}

TEST_F(PopoverTest, anAnchorOutsideAnyWindowShowsNothing) {
    auto loose = make<View>(Rect{0, 0, 10, 10});
    auto shown = make<Shown>();
    owner->presentViewControllerAsPopover(shown, loose->bounds(), *loose, RectEdge::maxX, PopoverBehavior::transient);
    EXPECT_EQ(shown->popover(), nullptr);
    EXPECT_TRUE(owner->presentedPopovers().empty());
    // The refusal is not silent: one debug line is written, and the controller is left without a
    // popover.
    EXPECT_EQ(debugLines().size(), 1u);
}

}  // namespace
}  // namespace kit
