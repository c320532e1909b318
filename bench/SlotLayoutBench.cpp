#include <benchmark/benchmark.h>

#include <memory>

#include "Kit.h"
#include "MainQueue.h"
#include "SAMPositionManagerViewController.h"
#include "VirtualDispatchClock.h"

namespace {

// The frame rebuild of updateSlots over n slots of one arrangement.
void rebuildFrames(benchmark::State& state, SlotArrangementType arrangement) {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    auto manager = kit::make<SAMPositionManagerViewController>(kit::FromInterfaceFile{});
    manager->setScrollView(kit::make<kit::ScrollView>(kit::Rect{0, 0, 800, 600}));
    manager->maxSlotWidth = manager->maxSlotHeight = 200;
    manager->maxGapBetweenSlotsX = manager->maxGapBetweenSlotsY = 20;
    manager->setCurrentSlotWidth(120);
    manager->setCurrentSlotHeight(80);
    manager->setCurrentGapBetweenSlotsX(8);
    manager->setCurrentGapBetweenSlotsY(8);
    manager->setCurrentLeftMargin(10);
    manager->setCurrentTopMargin(10);
    manager->setPageColumnCount(6);
    manager->slotArrangementType = arrangement;
    manager->slots().assign(size_t(state.range(0)), kit::Rect{});
    for (auto _ : state) {
        manager->updateSlots(true);
        benchmark::DoNotOptimize(manager->slots().back());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_UpdateSlots_VerticalList(benchmark::State& state) { rebuildFrames(state, SlotArrangementType::vertical); }
BENCHMARK(BM_UpdateSlots_VerticalList)->Arg(10)->Arg(100)->Arg(1000);

void BM_UpdateSlots_GridVerticalScroll(benchmark::State& state) {
    rebuildFrames(state, SlotArrangementType::gridVerticalScroll);
}
BENCHMARK(BM_UpdateSlots_GridVerticalScroll)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
