// The progress overlay's countdown tick as the running program has it: the remaining-time text,
// the label and bar update, then the window host's repaint of what the tick marked dirty, with
// Qt's painter and text measurer (offscreen), in a 640 x 400 window, against a 10 ms tick. Each
// timed tick crosses a whole second, so its text changes and the label is laid out and drawn
// again (the ticks between only move the bar); the run fails if a tick paints nothing. The floor
// is snprintf of the same text.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <benchmark/benchmark.h>

#include "AppSupportScenes.h"
#include "BlastShield.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Nib.h"
#include "QtBackend.h"
#include "QtTextMeasurer.h"
#include "TextMeasurer.h"
#include "UiRegistry.h"
#include "VirtualDispatchClock.h"
#include "Window.h"
#include "WindowHost.h"

namespace {

// Counts the paints Qt delivers to the window host.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void countdownTick(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kit::qt::application();
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    kit::TextMeasurer::setShared(std::make_shared<kit::qt::QtTextMeasurer>());
    kit::UiRegistry::resetShared();
    appsupport::registerScenes(kit::UiRegistry::shared());
    auto window = kit::make<kit::Window>(kit::Rect{0, 0, 640, 400});
    const auto objects = kit::Nib::loadTopLevelObjects("BlastShield", nullptr);
    auto shield = std::dynamic_pointer_cast<BlastShield>(objects->front());
    window->contentView()->addSubview(shield);
    window->makeKeyAndOrderFront();
    // Long enough that every tick of the run writes the hours, minutes and seconds form.
    shield->showCountdownBlastShield("Syncing Device Presets...", 1e7);
    kit::qt::WindowHost::syncAll();
    QApplication::processEvents();
    kit::qt::WindowHost* host = kit::qt::WindowHost::hostOf(*window);
    if (host == nullptr) {
        state.SkipWithError("the window has no host");
        return;
    }
    PaintCounter counter;
    host->installEventFilter(&counter);
    for (auto _ : state) {
        clock.advance(std::chrono::seconds(1));
        shield->updateTimeRemaining();
        kit::qt::WindowHost::syncAll();
        QApplication::processEvents();
    }
    host->removeEventFilter(&counter);
    if (counter.paints < static_cast<int>(state.iterations())) {
        state.SkipWithError("a tick painted nothing");
    }
    state.counters["paints_per_tick"] =
        static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
    shield->hideBlastShield();
    kit::qt::WindowHost::closeAll();
}
BENCHMARK(countdownTick)->Unit(benchmark::kMicrosecond);

void countdownTextSnprintf(benchmark::State& state) {
    long long total = 9999999;
    char text[128];
    for (auto _ : state) {
        --total;
        std::snprintf(text, sizeof text, "%lld %s,  %lld %s, %lld %s Remaining...", total / 3600, "Hours",
                      (total / 60) % 60, "Minutes", total % 60, "Seconds");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(countdownTextSnprintf)->Unit(benchmark::kMicrosecond);

}  // namespace
