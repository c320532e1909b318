// The toolbar's `set` as the engine's thread runs it, under the registry's lock: the registry
// fans a value out to every screen of the main window registered for it, and each screen only
// compares IDs, reads the engine where it must, stores a field and posts to the main queue. The
// figure to read is ns (and heap allocations) per delivery on the engine's thread: it must stay a
// few microseconds, since the registry's lock is held meanwhile. Each iteration is one batch of
// pushes from a fresh engine thread, timed on that thread; the main queue runs the posted view
// work between batches, outside the timing. The floor is the same fan-out to the registry's
// recording container.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "AllocationCounter.h"
#include "AutoLayoutUtils.h"
#include "BlastShieldDelegate.h"
#include "KitScreenRig.h"
#include "LibrarianScenes.h"
#include "MidiLearnScenes.h"
#include "PlatformUtils.h"
#include "RecordingContainer.h"
#include "Storyboard.h"
#include "ToolbarPage.h"
#include "ToolbarScenes.h"

namespace {

constexpr int kBatch = 1000;

struct NoOverlay : BlastShieldDelegate {
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

// The main window's screens: the toolbar (with its slot buttons) and the librarian panel beside
// it, each registered as it registers itself when its view loads (the panel, once it registers,
// joins the fan-out); the copy folder the panel empties lies in a temporary folder.
struct Rig : KitScreenRig {
    std::filesystem::path documents =
        std::filesystem::temp_directory_path() / ("toolbar-bench-" + std::to_string(::getpid()));
    NoOverlay overlay;
    std::shared_ptr<kit::ViewController> toolbar;
    std::shared_ptr<kit::ViewController> librarian;

    Rig() : KitScreenRig(kit::Rect{0, 0, 1400, 700}) {
        std::filesystem::create_directories(documents);
        PlatformUtils::setApplicationDocumentsDirectory(documents);
        toolbar::registerScenes(kit::UiRegistry::shared());
        midilearn::registerScenes(kit::UiRegistry::shared());
        librarian::registerScenes(kit::UiRegistry::shared());
        bridge->setReadAnswer("meta", "currentPresetName", PlatformValue::string("Warm Crunch"));
        bridge->setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
        bridge->setReadAnswer("systemState", "currentPresetData_sourceKey", PlatformValue::integer(0));
        bridge->setReadAnswer("systemState", "currentDevicePresetIndex", PlatformValue::integer(2));
        toolbar = kit::Storyboard::named("QorToolbar")->instantiateController<kit::ViewController>("QorToolbar");
        librarian = librarian::makeLibrarianPanel(overlay);
        for (const auto& screen : {toolbar, librarian}) {
            host->addChildViewController(screen);
            AutoLayoutUtils::addSubview(screen->viewPointer(), host->viewPointer());
        }
        queue.runPending();
    }
    ~Rig() {
        if (auto page = std::dynamic_pointer_cast<ToolbarPage>(toolbar)) page->unregisterFromParamValueServer();
        queue.runPending();
        PlatformUtils::setApplicationDocumentsDirectory({});
        std::error_code ignored;
        std::filesystem::remove_all(documents, ignored);
    }
};

// One batch of pushes from a fresh engine thread; answers the seconds and the allocations the
// batch took on that thread.
template <class Push>
std::pair<double, uint64_t> batchFromEngineThread(Push push) {
    double seconds = 0;
    uint64_t allocations = 0;
    std::thread engine([&] {
        const uint64_t before = zqbench::allocations();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) push(i);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations = zqbench::allocations() - before;
    });
    engine.join();
    return {seconds, allocations};
}

template <class Push, class Drain>
void runBatches(benchmark::State& state, Push push, Drain drain) {
    double totalSeconds = 0;
    uint64_t totalAllocations = 0;
    uint64_t deliveries = 0;
    for (auto _ : state) {
        const auto [seconds, allocations] = batchFromEngineThread(push);
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        totalAllocations += allocations;
        deliveries += kBatch;
        drain();
    }
    state.counters["ns_per_delivery"] = totalSeconds * 1e9 / double(deliveries);
    state.counters["allocs_per_delivery"] = double(totalAllocations) / double(deliveries);
}

void pushDirty(ParamValueServer& registry, int i) {
    benchmark::DoNotOptimize(registry.setBoolValue(i % 2 == 0, "systemState", "currentPresetDirtyState", true));
}

void pushPresetDidChange(ParamValueServer& registry, int i) {
    benchmark::DoNotOptimize(registry.setIntegerValue(i, "systemState", "presetDidChange", true));
}

void BM_DirtyStateToScreens(benchmark::State& state) {
    Rig rig;
    runBatches(state, [&](int i) { pushDirty(*rig.registry, i); }, [&] {
        rig.queue.runPending();
        rig.bridge->clear();
    });
}
BENCHMARK(BM_DirtyStateToScreens)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PresetDidChangeToScreens(benchmark::State& state) {
    Rig rig;
    runBatches(state, [&](int i) { pushPresetDidChange(*rig.registry, i); }, [&] {
        rig.queue.runPending();
        rig.bridge->clear();
    });
}
BENCHMARK(BM_PresetDidChangeToScreens)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The floor: the same fan-out to one recording container (it records each call with its value).
void floorFanOut(benchmark::State& state, void (*push)(ParamValueServer&, int)) {
    KitScreenRig rig(kit::Rect{0, 0, 100, 100});
    auto recorder = std::make_shared<RecordingContainer>(
        "floor", std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "currentPresetDirtyState"},
                                                                    {"systemState", "presetDidChange"}});
    rig.registry->registerContainerWithoutSync(recorder);
    runBatches(state, [&](int i) { push(*rig.registry, i); }, [&] { recorder->clear(); });
    rig.registry->unregisterContainer(*recorder);
}

void BM_DirtyStateToRecordingContainer(benchmark::State& state) { floorFanOut(state, pushDirty); }
BENCHMARK(BM_DirtyStateToRecordingContainer)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PresetDidChangeToRecordingContainer(benchmark::State& state) { floorFanOut(state, pushPresetDidChange); }
BENCHMARK(BM_PresetDidChangeToRecordingContainer)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
