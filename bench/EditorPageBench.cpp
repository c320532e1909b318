#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "BenchCatalogue.h"
#include "DiscardingGraphicsContext.h"
#include "EditorScenes.h"
#include "EditorViewController.h"
#include "KitScreenRig.h"
#include "MidiLearnScenes.h"
#include "Storyboard.h"
#include "UiRegistry.h"

namespace {

std::string shippedCatalogue() {
    std::ifstream in(ASSET_DEFS);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine's answers of a connected vezurozer of the family.
void answerFamily(FakeEngineBridge& bridge, bool acoustic) {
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
        rig.queue.runPending();
        rig.window->displayIfNeeded(context);
        const auto built = std::chrono::steady_clock::now();
        page->unregisterFromParamValueServer();
        page->viewPointer()->removeFromSuperview();
        page->removeFromParentViewController();
        page.reset();
        rig.queue.runPending();
        const auto done = std::chrono::steady_clock::now();
        buildSeconds += std::chrono::duration<double>(built - start).count();
        teardownSeconds += std::chrono::duration<double>(done - built).count();
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["build_ms"] = buildSeconds * 1000 / n;
    state.counters["teardown_ms"] = teardownSeconds * 1000 / n;
}
BENCHMARK(BM_EditorPage)->Arg(0)->Arg(1)->ArgName("acoustic")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
