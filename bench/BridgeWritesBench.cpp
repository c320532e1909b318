// The knob path: every knob step of the screens is one float write through the bridge facade.
// Measured for "tempo" under "meta" (a preset property, found in the name table) and for a
// parameter of "QorGroupAmp" (outside the table, sent to its engine group), into the bridge's
// test engine, which logs every call. Each has its floor: the engine call the bridge makes for
// it (SetPresetProperty for "tempo", SetGroupParamValue for the amp parameter) called directly
// with the same variants, so the bridge's own cost per step is the difference.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "APIV3Engine.h"
#include "AppDataModel.h"
#include "FakeEditorLibrarian.h"
#include "ParamValueServer.h"
#include "ZqVariant.h"

namespace {

// The engine's call log is emptied this often, inside the timing on both sides.
constexpr int kLogLimit = 4096;

struct Rig {
    Rig() {
        for (const char* write : {"SetParamValue", "SetGroupParamValue", "SetPresetProperty"}) {
            engine.script(write, 0);
        }
        BridgeServices services;
        services.engine = [this] { return &engine; };
        bridge = APIV3Engine::create(registry, catalogue, services, "", "", "");
    }

    FakeEditorLibrarian engine;
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    AppDataModel catalogue;
    std::shared_ptr<APIV3Engine> bridge;
};

void knobThroughBridge(benchmark::State& state, const std::string& group,
                       const std::string& param) {
    Rig rig;
    float value = 0.0F;
    int steps = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.bridge->setFloatValue(value, group, param, false));
        value = value < 1.0F ? value + 0.01F : 0.0F;
        if (++steps == kLogLimit) {
            rig.engine.clearCalls();
            steps = 0;
        }
    }
    if (rig.engine.lastValue("SetGroupParamValue").type() != kVarFloat &&
        rig.engine.lastValue("SetPresetProperty").type() != kVarFloat) {
        state.SkipWithError("the write did not reach the engine");
    }
}

void BM_KnobTempoThroughBridge(benchmark::State& state) {
    knobThroughBridge(state, "meta", "tempo");
}
BENCHMARK(BM_KnobTempoThroughBridge);

void BM_KnobAmpParameterThroughBridge(benchmark::State& state) {
    knobThroughBridge(state, "QorGroupAmp", "gain");
}
BENCHMARK(BM_KnobAmpParameterThroughBridge);

// The floors: the engine call alone, with the variants the bridge makes for each knob.
template <typename Call>
void engineFloor(benchmark::State& state, const char* write, Call call) {
    FakeEditorLibrarian engine;
    engine.script(write, 0);
    float value = 0.0F;
    int steps = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(engine, value));
        value = value < 1.0F ? value + 0.01F : 0.0F;
        if (++steps == kLogLimit) {
            engine.clearCalls();
            steps = 0;
        }
    }
}

void BM_KnobFloorEngineSetGroupParamValue(benchmark::State& state) {
    engineFloor(state, "SetGroupParamValue", [](FakeEditorLibrarian& engine, float value) {
        const ZqVariant group(ZqString("QorGroupAmp"));
        const ZqVariant name(ZqString("gain"));
        return engine.SetGroupParamValue(nullptr, group, name, ZqVariant(value));
    });
}
BENCHMARK(BM_KnobFloorEngineSetGroupParamValue);

// "tempo" under "meta" becomes the preset property "QorPresetParamTempo".
void BM_KnobFloorEngineSetPresetProperty(benchmark::State& state) {
    engineFloor(state, "SetPresetProperty", [](FakeEditorLibrarian& engine, float value) {
        const ZqVariant name(ZqString("QorPresetParamTempo"));
        return engine.SetPresetProperty(name, ZqVariant(value));
    });
}
BENCHMARK(BM_KnobFloorEngineSetPresetProperty);

}  // namespace
