#include <functional>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QRegion>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kit::qt
