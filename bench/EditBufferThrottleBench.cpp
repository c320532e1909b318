// Throttle coalescing of the edit buffer against the simulated vezurozer on the virtual MIDI
// system, the throttle loop at its real 100 ms interval (no peer). A burst of 10 000 writes over
// 8 parameters: the parameter frames that reach the device per drain step (target at most 1),
// the drain steps until every parameter's last value arrived, and whether it did. Then the CPU
// time of one write into the store (applyParamValue with sending on) for a changed and an
// unchanged value; the goal is that a knob turn reaches the send queue well under 50 us.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "IDevicePort.h"
#include "LibrarianFirmwareService.h"
#include "MidiPlatform.h"
#include "QorEditorLibUtils.h"
#include "QorSimulator.h"
#include "SimulatedVezurozer.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqDeviceLibMode.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqVariant.h"

namespace {

using Clock = std::chrono::steady_clock;
using SimValue = QorSimulator::DeviceValue;

constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;
constexpr int kWrites = 10000;
constexpr double kIntervalMs = 100.0;

struct Param {
    const char* group;
    const char* param;
    const char* block;
};

// Eight float parameters of the electric default preset whose ranges hold 1 to 2.
constexpr Param kParams[] = {
    {"QorGroupAmp", "Gain", "Amp"},
    {"QorGroupAmp", "Bass", "Amp"},
    {"QorGroupAmp", "Mid", "Amp"},
    {"QorGroupAmp", "Treble", "Amp"},
    {"QorGroupFX2Effect", "Depth", "FX2"},
    {"QorGroupFX4EffectReverb", "Decay", "FX4"},
    {"QorGroupFX2Effect", "Rate", "FX2"},
    {"QorGroupFX1Compressor", "Ratio", "FX1"},
};

// The simulated vezurozer found and opened by the device library, the shared engine over its
// resources, both services handshaken and the offline edit buffer of the engine attached to them.
class Rig {
public:
    Rig() : device_("throttle-bench") {
        if (!device_.opened()) {
            return;
        }
        const std::filesystem::path& folder = device_.folder();
        engine_ = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(2, false));
        engine_->Initialize(ZqString(folder.string().c_str()));
        const QorEditorLibUtils names;
        QorSimulator& sim = device_.sim();
        const uint32_t device = sim.midiDeviceId();
        const ZqString table(
            (folder / names.getSymbolTableFileName(device, sim.editorVersion()).text())
                .string()
                .c_str());
        const ZqString cache((folder / "cache").string().c_str());
        editor_ = std::make_unique<EditorFirmwareService>(table, cache, device, 0, kInline,
                                                          device_.port(kEditorMode));
        librarian_ = std::make_unique<LibrarianFirmwareService>(table, cache, device, 0, kInline,
                                                                device_.port(kLibrarianMode));
        if (editor_->start() != 0 || librarian_->start() != 0) {
            return;
        }
        buffer_ = engine_->activeEditBuffer();
        buffer_->attachServices(editor_.get(), librarian_.get(), 1);
        ready_ = buffer_->throttleLoopRunning();
    }
    ~Rig() {
        if (buffer_ != nullptr) {
            buffer_->detachServices();
            buffer_->joinStoppedLoops();
        }
        if (editor_ != nullptr) {
            editor_->stop();
            librarian_->stop();
        }
        editor_.reset();
        librarian_.reset();
        delete engine_;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ready() const { return ready_; }
    EditBufferContext& buffer() { return *buffer_; }
    QorSimulator& sim() { return device_.sim(); }

private:
    SimulatedVezurozer device_;
    EditorLibrarian* engine_ = nullptr;
    std::unique_ptr<EditorFirmwareService> editor_;
    std::unique_ptr<LibrarianFirmwareService> librarian_;
    EditBufferContext* buffer_ = nullptr;
    bool ready_ = false;
};

size_t parameterFrames(const QorSimulator& sim) {
    size_t count = 0;
    for (const auto& frame :
         sim.frames(QorSimulator::kEditorChannel, QorSimulator::Frame::Direction::FromHost)) {
        count += frame.type == 10 ? 1 : 0;
    }
    return count;
}

float valueOfWrite(int write) {
    return 1.0f + static_cast<float>(write % 1000) / 1000.0f;
}

void BM_ThrottleBurst(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the simulated vezurozer could not be connected");
        return;
    }
    double framesPerStep = 0;
    double steps = 0;
    bool allArrived = false;
    for (auto _ : state) {
        rig.sim().clearFrames();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kWrites; ++i) {
            const Param& p = kParams[i % 8];
            rig.buffer().applyParamValue(p.group, p.param, ZqVariant(valueOfWrite(i)), false, true,
                                         false);
        }
        // The last value of each parameter must arrive; give it a generous real-time bound.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline && !allArrived) {
            allArrived = true;
            for (int k = 0; k < 8; ++k) {
                const int last = kWrites - 8 + k;
                const auto value = rig.sim().param(kParams[k].block, kParams[k].param);
                allArrived = allArrived && value.has_value() &&
                             *value == SimValue::ofFloat(valueOfWrite(last));
            }
            if (!allArrived) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        const double elapsedMs =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        steps = elapsedMs / kIntervalMs + 1;
        framesPerStep = static_cast<double>(parameterFrames(rig.sim())) / steps;
    }
    state.counters["frames_per_drain_step"] = framesPerStep;
    state.counters["drain_steps"] = steps;
    state.counters["all_last_values_arrived"] = allArrived ? 1 : 0;
}
BENCHMARK(BM_ThrottleBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU of one write into the store while the throttle loop runs; arg 1 changes the value every
// time, arg 0 writes the stored value again.
void BM_ApplyParamValue(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the simulated vezurozer could not be connected");
        return;
    }
    const bool changing = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        const float value = changing ? valueOfWrite(++i) : 1.5f;
        benchmark::DoNotOptimize(
            rig.buffer().applyParamValue("QorGroupAmp", "Gain", ZqVariant(value), false, true, true));
    }
}
BENCHMARK(BM_ApplyParamValue)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
