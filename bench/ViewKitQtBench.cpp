// The view kit's Qt backend: a frame of a 1280 x 800 window holding 2,000 layer-backed labelled
// views (40 rows of 50) painted by WindowHost into an image, in full and with one view dirty.
// The peer is Qt itself: a plain QWidget tree of 2,000 children of the same geometry, fills and
// texts, rendered with QWidget::render into an image of the same size. Runs offscreen.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "QtBackend.h"
#include "View.h"
#include "VirtualDispatchClock.h"
#include "Window.h"
#include "WindowHost.h"

namespace {

// Paints the same grid of labels through two toolkits so that their frame times can be compared.
// The kit scene is built and laid out once, then its window is rendered into one reused image,
// either whole or limited to a single view's area. The widget tree is rendered into an image of
// the same format. Both sides share the constants below, but the kit measures y from the bottom
// and Qt from the top, so positions are converted where the two meet.
constexpr int rows = 40;
constexpr int columns = 50;
constexpr int windowWidth = 1280;
constexpr int windowHeight = 800;
// The cast keeps the fraction: integer division would give 25, not 25.6, and leave 30 points free
// at the right.
constexpr double cellWidth = double(windowWidth) / columns;
constexpr double cellHeight = double(windowHeight) / rows;

// The platform is read when the Qt application is created, so the variable must be set first. Both
// the kit scene and the widget benchmark call this, as either may run first.
void makeApplication() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kit::qt::application();
}

class LabelledView : public kit::View {
public:
    LabelledView(kit::Rect frame, std::string text)
        : kit::View(frame), text_(kit::AttributedString(std::move(text), kit::Font::system(11))) {}
    void draw(kit::GraphicsContext& context, kit::Rect) override { context.drawText(text_, bounds()); }

private:
    kit::AttributedString text_;
};

struct KitScene {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    std::shared_ptr<kit::Window> window;
    std::vector<std::shared_ptr<kit::View>> views;
    QImage image{windowWidth, windowHeight, QImage::Format_ARGB32_Premultiplied};

    KitScene() {
        makeApplication();
        kit::initialize(queue);
        window = kit::make<kit::Window>(kit::Rect{0, 0, double(windowWidth), double(windowHeight)});
        window->setContentView(kit::make<kit::View>(kit::Rect{0, 0, double(windowWidth), double(windowHeight)}));
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                // Rows count down from the top while y grows upwards: row 0 gets y = 800 - 20 =
                // 780 and row 39 gets 0.
                const kit::Rect frame{column * cellWidth, windowHeight - (row + 1) * cellHeight, cellWidth - 2, cellHeight - 2};
                auto view = kit::make<LabelledView>(frame, "Slot " + std::to_string(row * columns + column));
                view->setWantsLayer(true);
                view->layer()->setBackgroundColor(kit::Color::darkGray());
                window->contentView()->addSubview(view);
                views.push_back(view);
            }
        }
        // Settles the layout here, so that it does not fall into the first timed frame.
        window->layoutIfNeeded();
    }
};

void qtFullFrame(benchmark::State& state) {
    KitScene scene;
    for (auto _ : state) {
        // Made anew for each frame; its destructor ends painting on the image before the next pass
        // opens another.
        QPainter painter(&scene.image);
        kit::qt::WindowHost::render(*scene.window, painter);
    }
}
BENCHMARK(qtFullFrame)->Unit(benchmark::kMillisecond);

void qtOneDirtyViewFrame(benchmark::State& state) {
    KitScene scene;
    // Index 20 * 50 + 25 = 1025, a view near the middle.
    const kit::View& dirty = *scene.views[rows / 2 * columns + columns / 2];
    const kit::Rect frame = dirty.frame();
    // Turns the frame into Qt's top-down coordinates. The view spans y 380 to 398, so its top edge
    // lies at 800 - 398 = 402, with x = 640.
    const QRectF area(frame.minX(), windowHeight - frame.maxY(), frame.width(), frame.height());
    for (auto _ : state) {
        QPainter painter(&scene.image);
        kit::qt::WindowHost::render(*scene.window, painter, area);
    }
}
BENCHMARK(qtOneDirtyViewFrame)->Unit(benchmark::kMicrosecond);

class LabelledWidget : public QWidget {
public:
    LabelledWidget(QWidget* parent, QString text) : QWidget(parent), text_(std::move(text)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(85, 85, 85));
        painter.setPen(QColor(255, 255, 255, 217));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
};

void qwidgetTreeFrame(benchmark::State& state) {
    makeApplication();
    QWidget root;
    root.resize(windowWidth, windowHeight);
    root.setAutoFillBackground(true);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // The parent owns its children, so root deletes them all when it goes out of scope.
            auto* child = new LabelledWidget(&root, QStringLiteral("Slot %1").arg(row * columns + column));
            // Widget geometry is in whole pixels, so fractions are cut off: column 1 starts at 25
            // instead of 25.6, and each child is 23 by 18.
            child->setGeometry(int(column * cellWidth), int(row * cellHeight), int(cellWidth - 2), int(cellHeight - 2));
        }
    }
    QImage image(windowWidth, windowHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        root.render(&image);
    }
}
BENCHMARK(qwidgetTreeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
