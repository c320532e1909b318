/*
 * Times a grid of knobs in a kit window without a real drawing target: one benchmark syncs the
 * grid to its asset, the other resizes a grid already synced. Both set up in the same order,
 * catalogue, then rig, then grid, and so tear down in reverse. The display cycle draws into a
 * context that discards its output, so no rasterising is in the figures.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchCatalogue.h"
#include "DiscardingGraphicsContext.h"
#include "EditorScenes.h"
#include "GridCatalogue.h"
#include "KitScreenRig.h"
#include "KnobAssetParamEditorViewController.h"
#include "MidiLearnScenes.h"
#include "UiRegistry.h"

namespace {

constexpr int kParams = 12;

// A catalogue with one asset "twelve" of 12 knob-type parameters as the shared catalogue.
struct Catalogue : BenchCatalogue {
    Catalogue() : BenchCatalogue("bench_knob_grid", gridCatalogue({{"twelve", std::vector<int>(kParams, 1)}})) {}
};

std::shared_ptr<KnobAssetParamEditorViewController> makeGrid(KitScreenRig& rig) {
    // Must come after the rig is built, since its constructor resets the shared UiRegistry, and
    // before the scene is instantiated from it.
    midilearn::registerScenes(kit::UiRegistry::shared());
    editor::registerScenes(kit::UiRegistry::shared());
    auto grid = std::dynamic_pointer_cast<KnobAssetParamEditorViewController>(
        kit::UiRegistry::shared().instantiateScene("Editor", "KnobAssetParamEditorViewController"));
    grid->groupID = "QorGroupAmp";
    grid->uIConfigurationData.availableWidth = 600;
    grid->uIConfigurationData.availableHeight = 330;
    grid->view()->setFrame({0, 0, 600, 330});
    rig.host->view()->addSubview(grid->viewPointer());
    return grid;
}

// A whole rebuild, from the call to the first display cycle.
void BM_SyncToAssetTwelveKnobs(benchmark::State& state) {
    Catalogue catalogue;
    KitScreenRig rig(kit::Rect{0, 0, 640, 360});
    auto grid = makeGrid(rig);
    kit::DiscardingGraphicsContext context;
    for (auto _ : state) {
        benchmark::DoNotOptimize(grid->syncToAsset("twelve"));
        rig.queue.runPending();
        rig.window->displayIfNeeded(context);
    }
    // Done while the rig's registry is still the shared one; the rig's destructor puts the
    // previous one back.
    grid->unregisterKnobs();
}
BENCHMARK(BM_SyncToAssetTwelveKnobs)->Unit(benchmark::kMicrosecond);

// A frame change of the same grid: the knobs re-centred at once, and the display cycle.
void BM_FrameChangeRecentring(benchmark::State& state) {
    Catalogue catalogue;
    KitScreenRig rig(kit::Rect{0, 0, 640, 360});
    auto grid = makeGrid(rig);
    grid->syncToAsset("twelve");
    // Drains what the sync queued, so that the loop doesn't time it.
    rig.queue.runPending();
    kit::DiscardingGraphicsContext context;
    int round = 0;
    for (auto _ : state) {
        // The grid starts 600 wide, so round 0 sets 560, round 1 sets 600, and each pass really
        // changes the width.
        grid->view()->setFrame({0, 0, (round++ % 2 == 0) ? 560.0 : 600.0, 330});
        rig.window->displayIfNeeded(context);
    }
    grid->unregisterKnobs();
}
BENCHMARK(BM_FrameChangeRecentring)->Unit(benchmark::kMicrosecond);

}  // namespace
