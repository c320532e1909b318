// The main container's `set` as the engine's thread runs it: the registry takes its lock and
// fans the value out to the container, which finds the pair among its fourteen, checks the
// value's type and posts the action to the main queue. The engine's thread must never wait on
// screen work, so the figure to read is ns per value beside the 16 ms frame. The floor is the
// same fan-out to an empty container, whose `set` only answers. The main queue is drained
// outside the timing every 1,000 values.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Kit.h"
#include "MainContainerViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "VirtualDispatchClock.h"

namespace {

constexpr int kDrainEvery = 1000;

class EmptyContainer : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue&, bool) override { return 0; }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"systemState", "engineInterfaceConnectedToDevice"}}; }

private:
    std::string uuid_ = "empty";
};

struct Rig {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    ParamValueServer registry;
    Rig() { kit::initialize(queue); }
};

// A value whose action is posted (the Bool "engineInterfaceConnectedToDevice").
void containerSetPosting(benchmark::State& state) {
    Rig rig;
    auto container = kit::make<MainContainerViewController>();
    rig.registry.registerContainer(container);
    int sinceDrain = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.registry.setBoolValue(true, "systemState", "engineInterfaceConnectedToDevice", true));
        if (++sinceDrain == kDrainEvery) {
            state.PauseTiming();
            rig.queue.runPending();
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    rig.queue.runPending();
    rig.registry.unregisterContainer(*container);
}
BENCHMARK(containerSetPosting)->Unit(benchmark::kNanosecond);

// "engineProgress" outside the progressive overlay: answered without posting.
void containerSetAnswered(benchmark::State& state) {
    Rig rig;
    auto container = kit::make<MainContainerViewController>();
    rig.registry.registerContainer(container);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.registry.setFloatValue(42.5f, "systemState", "engineProgress", true));
    }
    rig.registry.unregisterContainer(*container);
}
BENCHMARK(containerSetAnswered)->Unit(benchmark::kNanosecond);

void emptyContainerSet(benchmark::State& state) {
    Rig rig;
    auto container = std::make_shared<EmptyContainer>();
    rig.registry.registerContainer(container);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.registry.setBoolValue(true, "systemState", "engineInterfaceConnectedToDevice", true));
    }
}
BENCHMARK(emptyContainerSet)->Unit(benchmark::kNanosecond);

}  // namespace
