// The bridge over the real engine and device library, connected to the simulated vezurozer
// through the virtual MIDI service, with the engine's send loop running.
//
// A knob step: one float write of the amp knob through ParamValueServer::setParamValue, down the
// facade and the integrator to the engine's throttled store (the send loop takes it to the device
// later, off the caller's thread): CPU per call, and the allocations per call on the calling
// thread (allocs/step). Its row divides it by a fixed reference in the same process
// (BM_KnobStepReference: the least a store of a named value must do, made of the standard
// library's parts: the two names made into strings and looked up in maps of the model's shape,
// a lock taken and the value queued), which no change of ours moves, so the machine's speed and
// load cancel and any regression of the stack, the engine's included, raises the ratio. The
// engine's own SetGroupParamValue with the same group, parameter and value is measured beside
// it (the engine's share of the step).
//
// A knob turned on the device: from the simulator's event frame to the screen log's `set`, through
// the MIDI service, the device library's multiplexor (its readers wake on arrival), the engine
// and the bridge: wall time per event.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "EditorLibrarian.h"
#include "ParamValueServer.h"
#include "SimulatedBridge.h"
#include "ZqVariant.h"

namespace {

// The knob's values walk 0 to 10 in tenths, so every step changes the value. Each is made from
// its count of tenths: summing 0.1 drifts past 10, which the device clamps to its maximum, so
// the screen never showed the value waited for.
float nextValue(float value) {
    const int tenths = static_cast<int>(value * 10.0F + 0.5F);
    return tenths < 100 ? static_cast<float>(tenths + 1) / 10.0F : 0.0F;
}

std::unique_ptr<SimulatedBridge> connectedRig(benchmark::State& state) {
    auto rig = std::make_unique<SimulatedBridge>(1.0);
    if (!rig->startConnected() || rig->knobParam().empty()) {
        state.SkipWithError("the bridge did not connect to the simulated vezurozer");
    }
    return rig;
}

void BM_KnobStepThroughWholeStack(benchmark::State& state) {
    const std::unique_ptr<SimulatedBridge> rig = connectedRig(state);
    ParamValueServer& registry = *rig->registry();
    const std::string group = rig->knobGroup();
    const std::string param = rig->knobParam();
    float value = 0.0F;
    const uint64_t allocationsBefore = zqbench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.setParamValue(group, param, FloatParamValue{value}));
        value = nextValue(value);
    }
    state.counters["allocs/step"] =
        static_cast<double>(zqbench::allocations() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KnobStepThroughWholeStack);

// The fixed reference: a named value stored the plainest way the standard library offers, in
// tables of the model's shape (seven blocks of thirty parameters), with a lock and a queue of
// pending values as a throttled store has them.
void BM_KnobStepReference(benchmark::State& state) {
    const char* const blocks[] = {"GuitarProc", "Amp", "FX1", "FX2", "FX3", "FX4", "StereoImager"};
    std::unordered_map<std::string, std::unordered_map<std::string, float>> store;
    for (const char* block : blocks) {
        for (int i = 0; i < 30; ++i) store[block]["Param" + std::to_string(i)] = 0.0F;
    }
    store["QorGroupAmp"]["Gain"] = 0.0F;
    std::mutex mutex;
    std::vector<std::pair<std::string, float>> pending;
    pending.reserve(64);
    const char* const group = "QorGroupAmp";
    const char* const param = "Gain";
    float value = 0.0F;
    for (auto _ : state) {
        const std::string groupID(group);
        const std::string paramID(param);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            auto found = store.find(groupID);
            if (found != store.end()) {
                auto parameter = found->second.find(paramID);
                if (parameter != found->second.end() && parameter->second != value) {
                    parameter->second = value;
                    if (pending.size() == 64) pending.clear();
                    pending.emplace_back(paramID, value);
                }
            }
        }
        benchmark::DoNotOptimize(pending.data());
        value = nextValue(value);
    }
}
BENCHMARK(BM_KnobStepReference);

void BM_KnobStepFloorEngineSetGroupParamValue(benchmark::State& state) {
    const std::unique_ptr<SimulatedBridge> rig = connectedRig(state);
    EditorLibrarian* engine = EditorLibrarian::shared();
    if (engine == nullptr) {
        state.SkipWithError("no engine");
        return;
    }
    const std::string group = rig->knobGroup();
    const std::string param = rig->knobParam();
    float value = 0.0F;
    for (auto _ : state) {
        const ZqVariant groupID(group.c_str());
        const ZqVariant paramID(param.c_str());
        benchmark::DoNotOptimize(
            engine->SetGroupParamValue(nullptr, groupID, paramID, ZqVariant(value)));
        value = nextValue(value);
    }
}
BENCHMARK(BM_KnobStepFloorEngineSetGroupParamValue);

void BM_DeviceKnobTurnToScreen(benchmark::State& state) {
    const std::unique_ptr<SimulatedBridge> rig = connectedRig(state);
    ScreenLog& screens = rig->screens();
    float value = 0.0F;
    for (auto _ : state) {
        value = nextValue(value);
        const size_t from = screens.size();
        if (!rig->sim().turnKnobOnDevice(rig->ampBlock(), rig->knobParam(),
                                         QorSimulator::DeviceValue::ofFloat(value)) ||
            !screens.waitFor(rig->knobGroup(), rig->knobParam(), FloatParamValue{value}, from)) {
            state.SkipWithError(("the device's knob did not reach the screen: " +
                                 screens.describe(from))
                                    .c_str());
            break;
        }
    }
}
BENCHMARK(BM_DeviceKnobTurnToScreen)->UseRealTime();

}  // namespace
