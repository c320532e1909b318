#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "AssetCatalogViewController.h"
#include "BenchCatalogue.h"
#include "DiscardingGraphicsContext.h"
#include "EditorScenes.h"
#include "KitScreenRig.h"
#include "ModelCatalogueFixture.h"
#include "UiRegistry.h"

namespace {

constexpr const char* kGroup = "QorGroupFX2Effect";

std::shared_ptr<AssetCatalogViewController> makeCatalogue(KitScreenRig& rig) {
    auto catalogue = std::dynamic_pointer_cast<AssetCatalogViewController>(
        kit::UiRegistry::shared().instantiateScene("Editor", "AssetCatalogViewController"));
    rig.window->setContentViewController(catalogue);
    return catalogue;
}

// Two rebuilds per iteration: 12 models to 3 (nine tiles into the cache) and back to 12 (the nine
// taken back), each with its display cycle; the figure is per rebuild.
void BM_RebuildTwelveThreeTwelve(benchmark::State& state) {
    BenchCatalogue catalogueData("bench_catalogue", catalogtesting::modelCatalogueFixture());
    KitScreenRig rig(kit::Rect{0, 0, 400, 385});
    editor::registerScenes(kit::UiRegistry::shared());
    auto catalogue = makeCatalogue(rig);
    catalogue->setIDs({kGroup, "mod1"});
    kit::DiscardingGraphicsContext context;
    rig.queue.runPending();
    rig.window->displayIfNeeded(context);
    for (auto _ : state) {
        for (const char* model : {"echo1", "mod1"}) {
            catalogue->setIDs({kGroup, model});
            rig.window->displayIfNeeded(context);
        }
    }
    // Seconds per rebuild (shown with an SI prefix: "u" for microseconds).
    state.counters["s_per_rebuild"] =
        benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RebuildTwelveThreeTwelve)->Unit(benchmark::kMicrosecond);

// A fresh catalogue from the scene showing a category of 30 with the 20th marked, to its first
// display cycle; every tile is new.
void BM_FirstDisplayThirtyTiles(benchmark::State& state) {
    BenchCatalogue catalogueData("bench_catalogue", catalogtesting::modelCatalogueFixture());
    KitScreenRig rig(kit::Rect{0, 0, 400, 385});
    editor::registerScenes(kit::UiRegistry::shared());
    kit::DiscardingGraphicsContext context;
    for (auto _ : state) {
        auto catalogue = makeCatalogue(rig);
        catalogue->setIDs({kGroup, "large20"});
        rig.window->displayIfNeeded(context);
        state.PauseTiming();
        rig.window->setContentViewController(nullptr);
        catalogue.reset();
        // The delayed selection's timer fires into nothing.
        rig.clock.advance(std::chrono::milliseconds(300));
        rig.queue.runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstDisplayThirtyTiles)->Unit(benchmark::kMicrosecond);

}  // namespace
