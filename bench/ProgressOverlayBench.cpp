// The progress overlay's countdown tick: the remaining-time text, the label and bar update and
// the display cycle of the overlay (from its nib, in a 640 x 400 window) into a recording
// context, against a 10 ms tick. The floor is snprintf of the same text.
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "AppSupportScenes.h"
#include "BlastShield.h"
#include "Kit.h"
#include "MainQueue.h"
#include "Nib.h"
#include "RecordingGraphicsContext.h"
#include "UiRegistry.h"
#include "VirtualDispatchClock.h"
#include "Window.h"

namespace {

void countdownTick(benchmark::State& state) {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    kit::UiRegistry::resetShared();
    appsupport::registerScenes(kit::UiRegistry::shared());
    auto window = kit::make<kit::Window>(kit::Rect{0, 0, 640, 400});
    const auto objects = kit::Nib::loadTopLevelObjects("BlastShield", nullptr);
    auto shield = std::dynamic_pointer_cast<BlastShield>(objects->front());
    window->contentView()->addSubview(shield);
    window->makeKeyAndOrderFront();
    // Long enough that every tick of the run writes the hours, minutes and seconds form.
    shield->showCountdownBlastShield("Syncing Device Presets...", 1e7);
    kit::RecordingGraphicsContext context;
    window->displayIfNeeded(context);
    for (auto _ : state) {
        clock.advance(std::chrono::milliseconds(10));
        shield->updateTimeRemaining();
        context.clear();
        window->displayIfNeeded(context);
        benchmark::DoNotOptimize(context.commands().data());
    }
    shield->hideBlastShield();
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
