/*
 * Measures the editor page in two ways: building it and tearing it down, and drawing one more
 * frame of a page that already stands. Both benchmarks write the catalogue into a bench folder,
 * open a rig with a fake engine bridge, register the scenes and set the bridge's answers before
 * the storyboard creates the page. The page then becomes a child of the rig's host controller, and
 * its queued work runs when the rig's queue is drained by hand. Each drain therefore decides which
 * timed phase that work is counted in.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "AutoLayoutUtils.h"
#include "BenchCatalogue.h"
#include "DiscardingGraphicsContext.h"
#include "EditorScenes.h"
#include "EditorViewController.h"
#include "KitScreenRig.h"
#include "MidiLearnScenes.h"
#include "QtBackend.h"
#include "ResourceLocator.h"
#include "ScreenshotRenderer.h"
#include "Storyboard.h"
#include "UiRegistry.h"
#include "TestPaths.h"

namespace {

// Reads the whole file at ASSET_DEFS into memory. A file that cannot be opened gives an empty
// string rather than an error.
std::string shippedCatalogue() {
    std::ifstream in(ASSET_DEFS);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine's answers of a connected vezurozer of the family.
void answerFamily(FakeEngineBridge& bridge, bool acoustic) {
    // The device ID, the amp and the reverb differ between the families; the other effects and the
    // gate are the same, so the two rows differ by little else in the answers.
    const int64_t device = acoustic ? 0x240003 : 0x240002;
    bridge.setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    bridge.setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(device));
    bridge.setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(device));
    bridge.setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID",
                         PlatformValue::string(acoustic ? "Qor10_Aco_Tube1LE" : "Qor10_Lead"));
    bridge.setReadAnswer("QorGroupFX2Effect", "graphSlot_AssetEngineID", PlatformValue::string("QorFX_Phaser"));
    bridge.setReadAnswer("QorGroupFX3EffectEcho", "graphSlot_AssetEngineID", PlatformValue::string("QorFX_Echo"));
    bridge.setReadAnswer("QorGroupFX4EffectReverb", "graphSlot_AssetEngineID",
                         PlatformValue::string(acoustic ? "QorFX_AcousticHall" : "QorFX_HallReverb"));
    bridge.setReadAnswer("QorGroupFX1Compressor", "graphSlot_AssetEngineID", PlatformValue::string("QorFX_Compressor"));
    bridge.setReadAnswer("QorGroupGate", "graphSlot_AssetEngineID", PlatformValue::string("noiseGate"));
}

// One page built and torn down per iteration; the two phases are timed apart (ms).
void BM_EditorPage(benchmark::State& state) {
    const bool acoustic = state.range(0) != 0;
    BenchCatalogue catalogue("bench_editor_page", shippedCatalogue());
    // The same size as the frame given to the page below, so the page fills the window.
    KitScreenRig rig(kit::Rect{0, 0, 1000, 484});
    midilearn::registerScenes(kit::UiRegistry::shared());
    editor::registerScenes(kit::UiRegistry::shared());
    answerFamily(*rig.bridge, acoustic);
    kit::DiscardingGraphicsContext context;
    double buildSeconds = 0;
    double teardownSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = std::dynamic_pointer_cast<EditorViewController>(
            kit::Storyboard::named("Editor")->instantiateInitialController());
        rig.host->addChildViewController(page);
        page->viewPointer()->setFrame({0, 0, 1000, 484});
        rig.host->view()->addSubview(page->viewPointer());
        // Drained before the display and before the clock is read, so that work queued while the
        // page was built counts as build time.
        rig.queue.runPending();
        rig.window->displayIfNeeded(context);
        const auto built = std::chrono::steady_clock::now();
        // The page leaves the value server while it is still whole, then the view tree, then its
        // parent controller.
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
        // Gives up the local reference before the last drain, so that a release here and the work
        // it queues fall into the teardown time.
        page.reset();
        rig.queue.runPending();
        const auto done = std::chrono::steady_clock::now();
        buildSeconds += std::chrono::duration<double>(built - start).count();
        teardownSeconds += std::chrono::duration<double>(done - built).count();
        // With UseManualTime the reported time is this sum of build and teardown; the counters
        // below split it into means per iteration.
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["build_ms"] = buildSeconds * 1000 / n;
    state.counters["teardown_ms"] = teardownSeconds * 1000 / n;
}
BENCHMARK(BM_EditorPage)->Arg(0)->Arg(1)->ArgName("acoustic")->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of the connected standard page in a 1000 x 548 window, painted offscreen into an image
// by the Qt backend (layout, draw, paint), beside the 16 ms frame budget: after the amp grid's
// first knob took a value from the engine (resize 0), or after the window grew or shrank by
// 100 x 40 with the page pinned to it, so every constraint of the page is solved again (resize 1).
void BM_EditorPageFrame(benchmark::State& state) {
    const bool resize = state.range(0) != 0;
    // Must come before the application is created, since Qt picks its platform plugin at that
    // moment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kit::qt::application();
    BenchCatalogue catalogue("bench_editor_page_frame", shippedCatalogue());
    // This overload throws if the link already exists, so each call of the benchmark needs a
    // catalogue folder without an images entry.
    std::filesystem::create_directory_symlink(std::filesystem::path(RESOURCES_FOLDER) / "images", catalogue.folder / "images");
    kit::ResourceLocator::setShared(std::make_shared<kit::BundleResourceLocator>());
    {
        // The inner block ends the page and then the rig before the resource locator is replaced
        // below.
        KitScreenRig rig(kit::Rect{0, 0, 1000, 548});
        midilearn::registerScenes(kit::UiRegistry::shared());
        editor::registerScenes(kit::UiRegistry::shared());
        answerFamily(*rig.bridge, false);
        auto page = std::dynamic_pointer_cast<EditorViewController>(
            kit::Storyboard::named("Editor")->instantiateInitialController());
        rig.host->addChildViewController(page);
        AutoLayoutUtils::addSubview(page->viewPointer(), rig.host->viewPointer());
        rig.queue.runPending();
        // Needs at least one knob in the amp grid, because front() on an empty list is undefined.
        const auto knob = page->ampAssetParamEditorViewController->knobs().front();
        const std::string param = knob->paramDefs().at(0).paramID;
        // One frame is rendered before the clock starts, so that first-time work stays out of the
        // mean.
        benchmark::DoNotOptimize(kit::qt::ScreenshotRenderer::render(*rig.window).constBits());
        int step = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // True for steps 0, 2, 4 and so on: the knob gets 0.3, 0.7, 0.3, and the window goes
            // to 1100 x 588 first, which differs from its starting size. Each resize thus really
            // changes the frame.
            const bool odd = step++ % 2 == 0;
            if (resize)
                rig.window->setFrame(odd ? kit::Rect{0, 0, 1100, 588} : kit::Rect{0, 0, 1000, 548}, true);
            else
                rig.bridge->push("QorGroupAmp", param, FloatParamValue{odd ? 0.3f : 0.7f});
            rig.queue.runPending();
            const auto picture = kit::qt::ScreenshotRenderer::render(*rig.window);
            benchmark::DoNotOptimize(picture.constBits());
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        const double perFrame = elapsed.count() / static_cast<double>(state.iterations());
        state.counters["ms_per_frame"] = perFrame;
        // A mean of 4 ms gives 25, and anything above 100 misses the budget.
        state.counters["budget_percent"] = 100.0 * perFrame / 16.0;
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
        rig.queue.runPending();
    }
    // The locator is shared by the process, so it is replaced here to keep the bundle's pictures
    // out of benchmarks that run later.
    kit::ResourceLocator::setShared(std::make_shared<kit::NoResourceLocator>());
}
BENCHMARK(BM_EditorPageFrame)->Arg(0)->Arg(1)->ArgName("resize")->Unit(benchmark::kMillisecond);

}  // namespace
