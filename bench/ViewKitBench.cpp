// View kit: display cycles and hit tests of a window holding 2,000 layer-backed labelled views,
// 40 rows of 50, each pinned by four constraints; animation frames of a 500-row list whose rows'
// top constants all animate; wheel scrolling of a 500-row document. The Qt backend's painting
// comes as a peer with the backend.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "AnimationContext.h"
#include "Application.h"
#include "Event.h"
#include "Kit.h"
#include "LayoutConstraint.h"
#include "MainQueue.h"
#include "RecordingGraphicsContext.h"
#include "ScrollView.h"
#include "View.h"
#include "VirtualDispatchClock.h"
#include "Window.h"

namespace {

// Drives the view kit with drawing sent to a recording context and time kept by a virtual clock.
// Two scene types build the windows: a grid for the display and hit tests, and a list for
// animation and scrolling. Each scene passes its queue to the kit before it makes its window.
// Apart from the hit tests, the benchmarks repeat one pattern: change something, clear the
// recording, then ask the window to display what needs it.
constexpr int rows = 40;
constexpr int columns = 50;
constexpr double windowWidth = 1280;
constexpr double windowHeight = 800;

class LabelledView : public kit::View {
public:
    explicit LabelledView(std::string text) : text_(kit::AttributedString(std::move(text), kit::Font::system(11))) {}
    void draw(kit::GraphicsContext& context, kit::Rect dirty) override {
        context.setStrokeColor(kit::Color::label());
        context.drawText(text_, dirty);
    }

private:
    kit::AttributedString text_;
};

// The clock is declared before the queue because the queue is built from it. Members are destroyed
// in reverse order, so the scene lets go of its views and window while queue and clock still
// exist.
struct Scene {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    std::shared_ptr<kit::Window> window;
    std::vector<std::shared_ptr<kit::View>> views;
    std::shared_ptr<kit::LayoutConstraint> movable;
    kit::RecordingGraphicsContext context;

    Scene() {
        kit::initialize(queue);
        window = kit::make<kit::Window>(kit::Rect{0, 0, windowWidth, windowHeight});
        auto content = window->contentView()->sharedSelf<kit::View>();
        // A cell is 1280 / 50 = 25.6 wide and 800 / 40 = 20 high. Each view is made 2 smaller both
        // ways, 23.6 by 18, which leaves a gap between neighbours.
        const double cellWidth = windowWidth / columns;
        const double cellHeight = windowHeight / rows;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                auto view = kit::make<LabelledView>("Slot " + std::to_string(row * columns + column));
                view->setWantsLayer(true);
                view->layer()->setBackgroundColor(kit::Color::darkGray());
                // The four constraints below are meant to fix the frame alone, so the autoresizing
                // mask must not add its own.
                view->setTranslatesAutoresizingMaskIntoConstraints(false);
                // Added before the constraints that tie the view to content, so both ends are
                // already in one hierarchy.
                content->addSubview(view);
                auto left = kit::LayoutConstraint::make(view, kit::LayoutAttribute::left, content,
                                                        kit::LayoutAttribute::left, 1, column * cellWidth);
                content->addConstraints({left,
                                         kit::LayoutConstraint::make(view, kit::LayoutAttribute::top, content,
                                                                     kit::LayoutAttribute::top, 1, row * cellHeight),
                                         kit::LayoutConstraint::make(view, kit::LayoutAttribute::width, cellWidth - 2),
                                         kit::LayoutConstraint::make(view, kit::LayoutAttribute::height, cellHeight - 2)});
                // Picks row 20, column 25, whose left constant is 25 * 25.6 = 640, the middle of
                // the window.
                if (row == rows / 2 && column == columns / 2) {
                    movable = left;
                }
                views.push_back(view);
            }
        }
        // The first display of the whole grid happens here, outside the timed loops, so those
        // start from a window already laid out and drawn.
        window->displayIfNeeded(context);
    }
};

void fullDisplayCycle(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        // Layout and every labelled view are marked again on each pass; without this, later passes
        // would find nothing changed since the last display.
        scene.window->contentView()->setNeedsLayout();
        for (auto& view : scene.views) {
            view->setNeedsDisplay();
        }
        scene.context.clear();
        scene.window->displayIfNeeded(scene.context);
        benchmark::DoNotOptimize(scene.context.commands().data());
    }
    // The recording is cleared on every pass, so this counts the views of the last frame, not a
    // total over the run.
    state.counters["views drawn"] = static_cast<double>(scene.context.drawnViews().size());
}
BENCHMARK(fullDisplayCycle)->Unit(benchmark::kMillisecond);

void oneConstantCycle(benchmark::State& state) {
    Scene scene;
    const double base = scene.movable->constant();
    bool moved = false;
    for (auto _ : state) {
        // Switches the constant between 640 and 643, so every pass brings a real change and the
        // view never drifts away.
        moved = !moved;
        scene.movable->setConstant(base + (moved ? 3 : 0));
        scene.context.clear();
        scene.window->displayIfNeeded(scene.context);
        benchmark::DoNotOptimize(scene.context.commands().data());
    }
    state.counters["views drawn"] = static_cast<double>(scene.context.drawnViews().size());
}
BENCHMARK(oneConstantCycle)->Unit(benchmark::kMillisecond);

void thousandHitTests(benchmark::State& state) {
    Scene scene;
    // A fixed seed repeats the same points from run to run. The views cover 23.6 * 18 of each 25.6
    // * 20 cell, about 83 percent, so some points fall into the gaps.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0, windowWidth);
    std::uniform_real_distribution<double> y(0, windowHeight);
    std::vector<kit::Point> points;
    for (int i = 0; i < 1000; ++i) {
        points.push_back({x(random), y(random)});
    }
    kit::View& content = *scene.window->contentView();
    for (auto _ : state) {
        for (const auto& point : points) {
            benchmark::DoNotOptimize(content.hitTest(point));
        }
    }
}
BENCHMARK(thousandHitTests)->Unit(benchmark::kMillisecond);

// A list of 500 rows of 24 points, each pinned by its top constant.
constexpr int listRows = 500;
constexpr double rowHeight = 24;

// Fills a container chosen by the caller with the rows. The constructor neither puts that
// container into the window nor displays anything; the caller must do both before timing.
struct ListScene {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<kit::View> list;
    // Inside this struct the name hides the constant rows of the grid, so the loop counts by
    // listRows.
    std::vector<std::shared_ptr<kit::View>> rows;
    std::vector<std::shared_ptr<kit::LayoutConstraint>> tops;
    kit::RecordingGraphicsContext context;

    explicit ListScene(std::shared_ptr<kit::View> container) : list(std::move(container)) {
        kit::initialize(queue);
        window = kit::make<kit::Window>(kit::Rect{0, 0, 400, 600});
        for (int row = 0; row < listRows; ++row) {
            auto view = kit::make<LabelledView>("Preset " + std::to_string(row));
            view->setTranslatesAutoresizingMaskIntoConstraints(false);
            list->addSubview(view);
            // Row 0 starts at 0 and row 499 at 499 * 24 = 11976, so the list needs 12000 in all.
            auto top = kit::LayoutConstraint::make(view, kit::LayoutAttribute::top, list, kit::LayoutAttribute::top, 1,
                                                   row * rowHeight);
            list->addConstraints({top,
                                  kit::LayoutConstraint::make(view, kit::LayoutAttribute::left, list,
                                                              kit::LayoutAttribute::left),
                                  kit::LayoutConstraint::make(view, kit::LayoutAttribute::width, 380),
                                  kit::LayoutConstraint::make(view, kit::LayoutAttribute::height, rowHeight - 2)});
            rows.push_back(view);
            tops.push_back(top);
        }
    }
};

void listAnimationFrame(benchmark::State& state) {
    // The content is 600 high, room for 25 rows of 24; the others lie beyond its lower edge but
    // are still animated and marked.
    auto content = kit::make<kit::View>(kit::Rect{0, 0, 400, 600});
    ListScene scene(content);
    scene.window->setContentView(content);
    scene.window->displayIfNeeded(scene.context);
    // Every row slides down by one row over a long group, so each frame is mid-animation.
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(1e6);
            for (int row = 0; row < listRows; ++row) {
                // Goes through the animator, so the change becomes part of the group instead of a
                // plain set. Row 10, for example, moves from 240 to 264.
                scene.tops[static_cast<std::size_t>(row)]->animator().setConstant((row + 1) * rowHeight);
            }
        },
        {});
    for (auto _ : state) {
        // About one frame at 60 Hz. The step is the same however long the pass really took, so the
        // animation's progress depends on the pass count alone.
        scene.clock.advance(std::chrono::microseconds(16667));
        for (auto& row : scene.rows) {
            // Reading the frame of every row makes the animated positions part of the measured
            // work.
            benchmark::DoNotOptimize(row->presentationFrame());
            row->setNeedsDisplay();
        }
        scene.context.clear();
        scene.window->displayIfNeeded(scene.context);
        benchmark::DoNotOptimize(scene.context.commands().data());
    }
    // The long group may still be running, so it is dropped while the scene and its queue exist
    // and cannot carry over into another benchmark.
    kit::AnimationContext::discardAll();
}
BENCHMARK(listAnimationFrame)->Unit(benchmark::kMillisecond);

void thousandWheelEvents(benchmark::State& state) {
    auto document = kit::make<kit::View>();
    document->setTranslatesAutoresizingMaskIntoConstraints(false);
    ListScene scene(document);
    // The document gets its size from constraints: as wide as the scroll view and 500 * 24 = 12000
    // high against 600 visible, which leaves 11400 to scroll.
    document->addConstraints({kit::LayoutConstraint::make(document, kit::LayoutAttribute::width, 400),
                              kit::LayoutConstraint::make(document, kit::LayoutAttribute::height, listRows * rowHeight)});
    auto scroll = kit::make<kit::ScrollView>(kit::Rect{0, 0, 400, 600});
    scroll->setDocumentView(document);
    scene.window->contentView()->addSubview(scroll);
    scene.window->makeKeyAndOrderFront();
    scene.window->displayIfNeeded(scene.context);
    kit::Application& application = kit::Application::shared();
    for (auto _ : state) {
        // One pass is 1000 events with a display after each. The deltas run 250 times -20, 250
        // times 20, then the same again; they sum to zero, so each pass starts where the last one
        // did.
        for (int i = 0; i < 1000; ++i) {
            // Down the list and back, so no event is lost to clamping at an end.
            const double delta = (i / 250) % 2 == 0 ? -20 : 20;
            application.sendEvent(kit::Event::scrollWheelEvent({200, 300}, delta, 0, scene.window.get()));
            scene.context.clear();
            scene.window->displayIfNeeded(scene.context);
        }
        benchmark::DoNotOptimize(scroll->documentVisibleRect());
    }
}
BENCHMARK(thousandWheelEvents)->Unit(benchmark::kMillisecond);

}  // namespace
