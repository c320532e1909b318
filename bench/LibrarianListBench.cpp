#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiscardingGraphicsContext.h"
#include "KitScreenRig.h"
#include "LibrarianScenes.h"
#include "LibrarianViewController.h"
#include "SerialQueue.h"
#include "SimLibrarianDevice.h"
#include "UiRegistry.h"

namespace {

// A 1,000-row build takes about 64 MB. With glibc's thresholds where a fresh process has them,
// the tear-down of each build hands that memory back to the system and the next build faults it
// in again (about four page faults per row), while a 10-row build reuses what it freed: the
// growth row then read the page faults, not the list. The thresholds are set as a program that
// has run for a while has them (as bench_json does), so every size builds into a kept heap.
[[maybe_unused]] const bool kSteadyAllocator = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    return true;
}();

struct NoOverlay : BlastShieldDelegate {
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

PlatformValue strings(const std::vector<std::string>& items) {
    PlatformValue::Array list;
    for (const auto& item : items) list.push_back(PlatformValue::string(item));
    return PlatformValue::array(std::move(list));
}

// `count` presets (500 unless said) in no order, the edit buffer holding the 250th.
void scriptMyTones(FakeEngineBridge& bridge, int count = 500) {
    std::vector<std::string> names, ids;
    for (int index = 0; index < count; ++index) {
        names.push_back((index % 2 ? "Tone " : "tone ") + std::to_string((index * 7919) % count));
        ids.push_back("id-" + std::to_string(index));
    }
    bridge.setReadAnswer("cloud", "userCloudPresetData",
                         PlatformValue::dictionary({{"devicePresetData_namesListKey", strings(names)},
                                                    {"userCloudPresetData_presetIDsListKey", strings(ids)}}));
    bridge.setReadAnswer("systemState", "currentPresetData",
                         PlatformValue::dictionary({{"currentPresetData_sourceKey", PlatformValue::integer(1)},
                                                    {"currentPresetData_iDKey", PlatformValue::string("id-250")}}));
}

// The panel in the rig's window, its reads on a queue of the rig's clock.
struct LibrarianRig {
    KitScreenRig rig{kit::Rect{0, 0, 323, 600}};
    zq::dispatch::SerialQueue background{"bench librarian", rig.clock};
    NoOverlay overlay;
    std::shared_ptr<LibrarianViewController> panel;
    kit::DiscardingGraphicsContext context;

    // `script` answers the engine's reads before the panel first reads them.
    LibrarianRig(LibrarianMode mode, const std::function<void(FakeEngineBridge&)>& script) {
        librarian::registerScenes(kit::UiRegistry::shared());
        rig.bridge->setReadAnswer("cloud", "loginStatus", PlatformValue::integer(1));
        script(*rig.bridge);
        panel = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay));
        panel->backgroundQueue = &background;
        panel->currentMode = mode;
        rig.window->setContentViewController(panel);
        drain();
    }
    ~LibrarianRig() {
        rig.window->setContentViewController(nullptr);
        drain();
    }
    // Runs the background reads and what they hand the main queue until both are idle.
    void drain() {
        do {
            background.waitUntilIdle(std::chrono::seconds(10));
            rig.queue.runPending();
        } while (!background.isIdle());
    }
    // One rebuild as the engine's list change starts it, the active row resolved, one display.
    void rebuild(std::optional<int64_t> active, std::optional<std::vector<int64_t>> edits) {
        panel->syncListViewWithEngineWithActiveItemRestorationID(active, std::move(edits));
        drain();
        panel->updateActiveListItem();
        drain();
        rig.window->displayIfNeeded(context);
    }
};

void BM_MyTonesRebuild500(benchmark::State& state) {
    LibrarianRig bench(LibrarianMode::userCloudPreset, [](FakeEngineBridge& bridge) { scriptMyTones(bridge); });
    bench.rebuild(std::nullopt, std::nullopt);
    for (auto _ : state) bench.rebuild(std::nullopt, std::nullopt);
    state.counters["rows"] = double(bench.panel->listViewController->childrenInUseCount().value_or(0));
}
BENCHMARK(BM_MyTonesRebuild500)->Unit(benchmark::kMillisecond);

// The first build, which makes the rows of a My Tones list of 10 to 1,000 presets (the panel was
// showing an empty list), in wall time: the rows are laid out once, so the cost per row stays
// flat as the list grows.
void BM_MyTonesFirstBuild(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The panel starts on an empty My Tones list.
        auto bench = std::make_unique<LibrarianRig>(LibrarianMode::userCloudPreset, [](FakeEngineBridge& bridge) {
            bridge.setReadAnswer("cloud", "userCloudPresetData",
                                 PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({})},
                                                            {"userCloudPresetData_presetIDsListKey", strings({})}}));
        });
        scriptMyTones(*bench->rig.bridge, count);
        state.ResumeTiming();
        bench->rebuild(std::nullopt, std::nullopt);
        state.PauseTiming();
        if (bench->panel->listViewController->childrenInUseCount().value_or(0) != count) {
            state.SkipWithError("the list does not hold every preset");
        }
        bench.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
// The 10-row build takes about a millisecond, so it is made fifty times: five builds were too
// few to give the cost per row that the growth row divides by.
BENCHMARK(BM_MyTonesFirstBuild)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_MyTonesFirstBuild)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_DeviceRebuild5(benchmark::State& state) {
    LibrarianRig bench(LibrarianMode::devicePreset, [](FakeEngineBridge& bridge) {
        SimLibrarianDevice device(bridge);
        device.setPresets({"Clean", "Crunch", "Lead", "Ambient", "Bass"},
                          std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        device.setConnected(true);
        device.loadSlot(2);
    });
    bench.panel->isConnectedToDevice = true;
    bench.rebuild(2, std::vector<int64_t>{0, 3});
    for (auto _ : state) bench.rebuild(2, std::vector<int64_t>{0, 3});
}
BENCHMARK(BM_DeviceRebuild5)->Unit(benchmark::kMicrosecond);

// The floor: the same read and stable sort on lowered keys into plain vectors.
void BM_MyTonesParseAndSortFloor500(benchmark::State& state) {
    KitScreenRig rig(kit::Rect{0, 0, 10, 10});
    scriptMyTones(*rig.bridge);
    for (auto _ : state) {
        const auto dictionary = rig.bridge->getDictionaryValueForGroupID("cloud", "userCloudPresetData").value();
        const auto* names = dictionary.at("devicePresetData_namesListKey").arrayValue();
        const auto* ids = dictionary.at("userCloudPresetData_presetIDsListKey").arrayValue();
        std::vector<std::string> sortedNames, sortedIDs;
        for (size_t index = 0; index < names->size(); ++index) {
            sortedNames.push_back(*(*names)[index].stringValue());
            sortedIDs.push_back(*(*ids)[index].stringValue());
        }
        LibrarianViewController::sortByLoweredName(sortedNames, sortedIDs);
        benchmark::DoNotOptimize(sortedNames);
        benchmark::DoNotOptimize(sortedIDs);
    }
}
BENCHMARK(BM_MyTonesParseAndSortFloor500)->Unit(benchmark::kMicrosecond);

}  // namespace
