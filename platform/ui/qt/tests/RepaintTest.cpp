#include <functional>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QPaintEvent>
#include <QRegion>

#include <gtest/gtest.h>

#include "Application.h"
#include "GraphicsContext.h"
#include "Menu.h"
#include "QtTestSupport.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// The region Qt asks a host to paint, collected over the frames since the last look.
class PaintedRegion : public QObject {
public:
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// An idle window is painted only where something changed, so what the kit marks must cover every
// place whose picture changed: a view that is hidden leaves its place, and a view that moves
// leaves its old place as well as taking a new one. (Windows that animated without end hid both.)
class RepaintTest : public QtKitFixture {};

TEST_F(RepaintTest, aViewHiddenOrMovedHasItsOldPlacePaintedAgain) {
    auto window = make<Window>(Rect{0, 0, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    auto cover = make<View>(Rect{10, 10, 50, 30});
    auto mover = make<View>(Rect{100, 50, 40, 20});
    window->contentView()->addSubview(cover);
    window->contentView()->addSubview(mover);
    window->orderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    QCoreApplication::processEvents();

    PaintedRegion region;
    host->installEventFilter(&region);
    const auto paintedAfter = [&](const std::function<void()>& change) {
        region.painted = QRegion();
        change();
        WindowHost::syncAll();
        QCoreApplication::processEvents();
        return region.painted;
    };
    EXPECT_TRUE(paintedAfter([] {}).isEmpty()) << "nothing changed, nothing painted";

    const QRect coverPlace = host->rectOfView(*cover).toAlignedRect();
    EXPECT_TRUE(paintedAfter([&] { cover->setHidden(true); }).contains(coverPlace));

    const QRect oldPlace = host->rectOfView(*mover).toAlignedRect();
    const QRegion moved = paintedAfter([&] { mover->setFrameOrigin({20, 60}); });
    EXPECT_TRUE(moved.contains(oldPlace));
    EXPECT_TRUE(moved.contains(host->rectOfView(*mover).toAlignedRect()));

    host->removeEventFilter(&region);
    window->orderOut();
    WindowHost::syncAll();
}

// Marks another view for display from its own drawing, once (a knob sets its value label as it
// draws).
class MarkingView : public View {
public:
    using View::View;
    std::function<void()> onDraw;
    void draw(GraphicsContext&, Rect) override {
        if (auto once = std::move(onDraw)) {
            onDraw = {};
            once();
        }
    }
};

// What a view's drawing changes elsewhere is painted without further input or queue work (it
// waited for them: a knob's value label stayed half drawn after a drag). A view marking itself at
// every draw does not keep the window painting.
TEST_F(RepaintTest, whatADrawingChangesElsewhereIsPaintedBeforeTheWindowGoesIdle) {
    auto window = make<Window>(Rect{0, 0, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    auto knob = make<MarkingView>(Rect{10, 10, 40, 40});
    auto label = make<View>(Rect{100, 60, 60, 20});
    window->contentView()->addSubview(knob);
    window->contentView()->addSubview(label);
    window->orderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    QCoreApplication::processEvents();

    PaintedRegion region;
    host->installEventFilter(&region);
    const auto settle = [] {
        for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
    };
    knob->onDraw = [&] { label->setNeedsDisplay(); };
    knob->setNeedsDisplay();
    WindowHost::syncAll();
    settle();
    EXPECT_TRUE(region.painted.contains(host->rectOfView(*label).toAlignedRect()));
    EXPECT_FALSE(label->needsDisplay());

    // Marking itself at every draw: a few follow-ups, then the window is idle.
    int draws = 0;
    std::function<void()> again = [&] {
        ++draws;
        knob->setNeedsDisplay();
        knob->onDraw = again;
    };
    knob->onDraw = again;
    knob->setNeedsDisplay();
    WindowHost::syncAll();
    settle();
    EXPECT_GE(draws, 2);
    EXPECT_LE(draws, 5);

    host->removeEventFilter(&region);
    window->orderOut();
    WindowHost::syncAll();
}

// Fills itself red and counts its drawings.
class CountingView : public View {
public:
    using View::View;
    int draws = 0;
    void draw(GraphicsContext& context, Rect) override {
        ++draws;
        context.setFillColor(Color::rgb(1, 0, 0));
        context.fillRect(bounds());
    }
};

// Below the main window's menu bar, a view marked alone is drawn again in the area Qt clears for
// it. A view lower than the menu bar (a knob's value label) was cleared and not drawn: its box
// was compared with the cleared area shifted by the bar's height.
TEST_F(RepaintTest, aMarkedViewBelowTheMenuBarIsDrawnAgain) {
    auto main = make<Menu>("Main");
    main->addItem("File", "")->setSubmenu(make<Menu>("File"));
    Application::shared().setMainMenu(main);
    auto window = make<Window>(Rect{0, 0, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    auto low = make<CountingView>(Rect{20, 10, 40, 12});
    auto high = make<CountingView>(Rect{100, 80, 40, 12});
    window->contentView()->addSubview(low);
    window->contentView()->addSubview(high);
    window->makeKeyAndOrderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    ASSERT_GT(host->contentTop(), 12) << "the menu bar must be taller than the views";
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();

    for (CountingView* view : {low.get(), high.get()}) {
        PaintedRegion region;
        host->installEventFilter(&region);
        const int before = view->draws;
        view->setNeedsDisplay();
        WindowHost::syncAll();
        for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
        host->removeEventFilter(&region);
        const QRect place = host->rectOfView(*view).toAlignedRect();
        ASSERT_TRUE(region.painted.contains(place));
        EXPECT_GT(view->draws, before) << "the view at y " << view->frame().minY() << " was cleared and not drawn";
        // What the screen holds (the window's backing store, not a new rendering): still red.
        const QImage shown = host->screen()->grabWindow(host->winId()).toImage();
        EXPECT_TRUE(colourNear(shown, place.center().x(), place.center().y(), QColor(255, 0, 0)));
    }
    window->orderOut();
    WindowHost::syncAll();
}

}  // namespace
}  // namespace kit::qt
