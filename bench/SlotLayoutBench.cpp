#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Kit.h"
#include "MainQueue.h"
#include "SAMPositionManagerViewController.h"
#include "VirtualDispatchClock.h"

namespace {

// A manager of 120 x 80 slots, gaps 8, margins 12 and 10, six columns to a grid page, placing
// without animation, with `count` children.
std::shared_ptr<SAMPositionManagerViewController> makeManager(SlotArrangementType arrangement, int64_t count) {
    auto manager = kit::make<SAMPositionManagerViewController>(kit::FromInterfaceFile{});
    manager->setScrollView(kit::make<kit::ScrollView>(kit::Rect{0, 0, 800, 600}));
    manager->maxSlotWidth = manager->maxSlotHeight = 200;
    manager->maxGapBetweenSlotsX = manager->maxGapBetweenSlotsY = 20;
    manager->setCurrentSlotWidth(120);
    manager->setCurrentSlotHeight(80);
    manager->setCurrentGapBetweenSlotsX(8);
    manager->setCurrentGapBetweenSlotsY(8);
    manager->setCurrentLeftMargin(12);
    manager->setCurrentTopMargin(10);
    manager->setPageColumnCount(6);
    manager->slotArrangementType = arrangement;
    manager->bypassAllAnimations = true;  // zero-duration placement
    for (int64_t i = 0; i < count; ++i) {
        manager->manageChildController(kit::make<SAMDraggableView>(kit::Rect{0, 0, 10, 10}), -1, false);
    }
    return manager;
}

// The frame rebuild of updateSlots over n slots of one arrangement.
void rebuildFrames(benchmark::State& state, SlotArrangementType arrangement) {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    auto manager = makeManager(arrangement, state.range(0));
    queue.runPending();
    for (auto _ : state) {
        manager->updateSlots(true);
        queue.runPending();  // the posted placement completions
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

void BM_UpdateSlots_HorizontalList(benchmark::State& state) { rebuildFrames(state, SlotArrangementType::horizontal); }
BENCHMARK(BM_UpdateSlots_HorizontalList)->Arg(10)->Arg(100)->Arg(1000);

// The refresh after a layout with 500 children: restacking in slot order (0) against optimized mode (1).
void BM_RefreshSlotDecorations(benchmark::State& state) {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    auto manager = makeManager(SlotArrangementType::vertical, 500);
    queue.runPending();
    manager->isInOptimizedMode = state.range(0) == 1;
    for (auto _ : state) manager->refreshSlotDecorations();
}
BENCHMARK(BM_RefreshSlotDecorations)->Arg(0)->Arg(1);

// The refresh of a 500-slot grid of six columns with a centre connector: the path through every
// row and its corners. Optimized mode leaves out the restacking, which the row above measures.
void BM_RefreshSlotDecorations_GridConnector(benchmark::State& state) {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    auto manager = makeManager(SlotArrangementType::gridVerticalScroll, 500);
    manager->connectorLineType = ConnectorLineType::connectThroughCenter;
    manager->currentConnectorGraphicLineWidth = 2;
    manager->updateSlots(true);  // wraps the appended slots into rows of six
    manager->isInOptimizedMode = true;
    queue.runPending();
    for (auto _ : state) {
        manager->refreshSlotDecorations();
        benchmark::DoNotOptimize(manager->connectorView->bezierPath.commands().size());
    }
}
BENCHMARK(BM_RefreshSlotDecorations_GridConnector)->Unit(benchmark::kMicrosecond);

// A sweep of 20 widths over a 30-tile auto-mutating grid: each resize runs the mutation pass.
void BM_AutoMutationWidthSweep(benchmark::State& state) {
    struct Parent : ResizeParentRequestDelegate {
        std::shared_ptr<kit::ScrollView> scroll;
        kit::Rect parentScrollViewFrame() override { return scroll->frame(); }
    };
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    kit::initialize(queue);
    auto manager = kit::make<SAMPositionManagerViewController>(kit::FromInterfaceFile{});
    auto scroll = kit::make<kit::ScrollView>(kit::Rect{0, 0, 800, 600});
    manager->setScrollView(scroll);
    auto parent = std::make_shared<Parent>();
    parent->scroll = scroll;
    manager->resizeParentRequestDelegate = parent;
    manager->autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    manager->minSlotWidth = manager->maxSlotWidth = 160;
    manager->minSlotHeight = manager->maxSlotHeight = 140;
    manager->setCurrentSlotWidth(160);
    manager->setCurrentSlotHeight(140);
    manager->minGapBetweenSlotsX = 1;
    manager->maxGapBetweenSlotsX = 1024;
    manager->minGapBetweenSlotsY = manager->maxGapBetweenSlotsY = 49;
    manager->bypassAllAnimations = true;
    for (int i = 0; i < 30; ++i) {
        manager->manageChildController(kit::make<SAMDraggableView>(kit::Rect{0, 0, 10, 10}), -1, false);
    }
    queue.runPending();
    for (auto _ : state) {
        for (int step = 0; step < 20; ++step) {
            scroll->setFrame({0, 0, 300.0 + 250.0 * step, 600});
            manager->viewDidLayout();
        }
        queue.runPending();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 20);
}
BENCHMARK(BM_AutoMutationWidthSweep);

// Drag steps on a 500-row vertical list (100 x 60 rows) whose content view is sized by its own
// constraints and shown in a scroll view, with a reorder client that allows reorders and the
// child of slot 250 in edit mode. Against the 16 ms frame budget of a pointer drag.
struct DragRig {
    struct Client : ReorderManagementDelegate {
        bool canReorderListItems() override { return true; }
        void childMoved(int64_t, int64_t, std::optional<int64_t>, std::optional<int64_t>, bool) override {}
        void childSelectionGroup(const std::vector<EditSelectionEntry>&, const std::vector<EditSelectionEntry>&,
                                 int64_t, bool) override {}
        void childSelectionGroup(const std::vector<EditSelectionEntry>&,
                                 const std::vector<EditSelectionEntry>&) override {}
    };
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    std::shared_ptr<SAMPositionManagerViewController> manager;
    std::shared_ptr<Client> client = std::make_shared<Client>();
    std::shared_ptr<kit::LayoutConstraint> width, height;

    DragRig() {
        kit::initialize(queue);
        manager = kit::make<SAMPositionManagerViewController>(kit::FromInterfaceFile{});
        auto scroll = kit::make<kit::ScrollView>(kit::Rect{0, 0, 400, 600});
        manager->setScrollView(scroll);
        auto content = manager->contentView();
        content->setTranslatesAutoresizingMaskIntoConstraints(false);
        scroll->setDocumentView(content);
        width = kit::LayoutConstraint::make(content, kit::LayoutAttribute::width, 400);
        height = kit::LayoutConstraint::make(content, kit::LayoutAttribute::height, 600);
        content->addConstraints({width, height});
        manager->contentViewWidthConstraint = width;
        manager->contentViewHeightConstraint = height;
        manager->slotArrangementType = SlotArrangementType::vertical;
        manager->maxSlotWidth = manager->maxSlotHeight = 100;
        manager->maxGapBetweenSlotsY = 4;
        manager->setCurrentSlotWidth(100);
        manager->setCurrentSlotHeight(60);
        manager->setCurrentGapBetweenSlotsY(4);
        manager->setCurrentTopMargin(10);
        for (int i = 0; i < 500; ++i) {
            manager->manageChildController(kit::make<SAMDraggableView>(kit::Rect{0, 0, 10, 10}), -1, false);
        }
        manager->reorderManagementDelegate = client;
        manager->enterEditModeForChildWithSlotID(std::nullopt, 250);
        queue.runPending();
    }
    ~DragRig() { manager->exitEditModeForChildWithSlotID(manager->editTargetedSlotID); }
    void step(double distance) {
        const int64_t slot = manager->editTargetedSlotID;
        manager->childWithSlotID(slot, DragDirectionX::none, distance > 0 ? DragDirectionY::down : DragDirectionY::up,
                                 0, distance);
    }
    // Lets the posted animation ends run, outside the timed part.
    void settle(benchmark::State& state) {
        state.PauseTiming();
        clock.advance(std::chrono::seconds(1));
        queue.runPending();
        state.ResumeTiming();
    }
};

// Each step carries the child's centre into the next slot and back: target search, moveSlot, the
// frame rebuild, the marker refresh and the sibling animation set-up.
void BM_DragStep_IntoNextSlot(benchmark::State& state) {
    DragRig rig;
    for (auto _ : state) {
        rig.step(64);
        rig.step(-64);
        rig.settle(state);
    }
    state.counters["per_step"] = benchmark::Counter(double(state.iterations()) * 2,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DragStep_IntoNextSlot)->Unit(benchmark::kMicrosecond);

// Each step moves the child 5 points within its own slot: the move and the target search only.
void BM_DragStep_WithinSlot(benchmark::State& state) {
    DragRig rig;
    for (auto _ : state) {
        rig.step(5);
        rig.step(-5);
    }
    state.counters["per_step"] = benchmark::Counter(double(state.iterations()) * 2,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DragStep_WithinSlot)->Unit(benchmark::kMicrosecond);

// One auto-scroll tick that carries the dragged child across a slot boundary: the move, the scroll
// request for its frame and the reorder step (the distance per tick is one slot, alternating down
// and up). Against the 25 ms tick interval and the 16 ms frame budget.
void BM_AutoScrollTick_AcrossASlot(benchmark::State& state) {
    DragRig rig;
    SAMPositionManagerViewController& manager = *rig.manager;
    manager.disableAutoScroll = false;
    manager.edgeDragAutoScrollIsActive = true;
    manager.artificialMoveDelta = 64;
    bool down = true;
    for (auto _ : state) {
        manager.autoScrollingYDirection = down ? DragDirectionY::down : DragDirectionY::up;
        manager.performEdgeDragAutoScroll();
        down = !down;
        rig.settle(state);
    }
    manager.edgeDragAutoScrollIsActive = false;
}
BENCHMARK(BM_AutoScrollTick_AcrossASlot)->Unit(benchmark::kMicrosecond);

}  // namespace
