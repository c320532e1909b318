// The bridge over the real engine and device library, connected to the simulated vezurozer
// through the virtual MIDI service, with the engine's send loop running.
//
// A knob step: one float write of the amp knob through ParamValueServer::setParamValue, down the
// facade and the integrator to the engine's throttled store (the send loop takes it to the device
// later, off the caller's thread): CPU per call. The floor is the engine's own SetGroupParamValue
// with the same group, parameter and value, in the same binary.
//
// A knob turned on the device: from the simulator's event frame to the screen log's `set`, through
// the MIDI service, the device library's multiplexor (its readers wake on arrival), the engine
// and the bridge: wall time per event.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.setParamValue(group, param, FloatParamValue{value}));
        value = nextValue(value);
    }
}
BENCHMARK(BM_KnobStepThroughWholeStack);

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
