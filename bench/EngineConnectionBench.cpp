// The engine connected to the simulated vezurozer through the whole stack (device center, client
// ports over the fragment multiplexor, services, edit buffer), with no peer library. The floor is
// BM_ChannelRoundTripLatency of this binary: one 208-byte frame out and back over the same
// multiplexor, whose fixed receive and read polls cost about 10 ms a frame; the engine's share is
// what a call costs above it.
// - BM_EngineSetSystemSetting: SetParamValue of a system setting (editor command 14 and its
//   reply, then "Device_SettingChanged"): latency (real time) and CPU of the calling thread.
// - BM_EngineGetGuitarVolume: GetGroupParamValue of "GuitarVolume", read from the device each time.
// - BM_EngineThrottledSetCall: with the throttle loop running, the CPU of SetGroupParamValue from
//   the call to the throttled store.
// - BM_EngineDrainToWire: one drain step, from the call to the first message the simulator
//   takes in from the virtual wire (the loop's own 100 ms step may drain a value first).
// - BM_EngineLockWaitBehindASilentPush: the vezurozer stops answering the librarian's object
//   writes; a text load pushes the preset while a second thread reads a knob every 10 ms.
//   Counters: the second thread's longest wait (longest_wait_ms) beside what a user tolerates
//   (tolerated_ms, 200), and the push's length (push_ms). The push ends at its first time-out
//   (10 s of the librarian's object wait) and lets the engine's edit-buffer lock go while it
//   waits; before, the longest wait was that time-out (10 s), and before that every attempt's,
//   about 50 s.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "EditBufferContext.h"
#include "EditorLibrarian.h"
#include "IDevicePort.h"
#include "IZeDorNotificationDelegate.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "ConnectedEngine.h"
#include "SimulatedVezurozer.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

void BM_EngineSetSystemSetting(benchmark::State& state) {
    EngineRig rig;
    if (!rig.ready()) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    int32_t value = 0;
    for (auto _ : state) {
        if (rig.engine()->SetParamValue(ZqVariant("QorSystemDeviceFrontLight"), ZqVariant(value)) !=
            0) {
            state.SkipWithError("the device refused the setting");
            return;
        }
        value ^= 1;
    }
}
BENCHMARK(BM_EngineSetSystemSetting)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineGetGuitarVolume(benchmark::State& state) {
    EngineRig rig;
    if (!rig.ready()) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    rig.sim().setParam("", "GuitarVolume", QorSimulator::DeviceValue::ofFloat(0.5f));
    ZqVariant out;
    for (auto _ : state) {
        if (rig.engine()->GetGroupParamValue(nullptr, ZqVariant("QorZrGroupVolume"),
                                             ZqVariant("GuitarVolume"), out) != 0) {
            state.SkipWithError("no volume came back");
            return;
        }
    }
}
BENCHMARK(BM_EngineGetGuitarVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineThrottledSetCall(benchmark::State& state) {
    EngineRig rig;
    if (!rig.ready() || !rig.engine()->activeEditBuffer()->throttleLoopRunning()) {
        state.SkipWithError("no throttle loop");
        return;
    }
    float value = 1.0f;
    for (auto _ : state) {
        rig.engine()->SetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                         ZqVariant(value));
        value = value >= 2.0f ? 1.0f : value + 0.01f;
    }
}
BENCHMARK(BM_EngineThrottledSetCall)->Unit(benchmark::kMicrosecond);

void BM_EngineDrainToWire(benchmark::State& state) {
    EngineRig rig;
    EditBufferContext* buffer = rig.ready() ? rig.engine()->activeEditBuffer() : nullptr;
    if (buffer == nullptr || !buffer->throttleLoopRunning()) {
        state.SkipWithError("no throttle loop");
        return;
    }
    float value = 1.0f;
    for (auto _ : state) {
        rig.sim().clearReceived();
        buffer->queueThrottledParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(value));
        value = value >= 2.0f ? 1.0f : value + 0.01f;
        // The drain step runs on a thread of its own, which waits for its reply; the clock stops
        // at the first message the simulator takes in.
        std::atomic<bool> go{false};
        std::thread drainer([&] {
            while (!go.load()) {
            }
            buffer->sendNextThrottledParam();
        });
        const auto start = std::chrono::steady_clock::now();
        go.store(true);
        const bool arrived = rig.sim().waitForReceived(1, 5000);
        const auto end = std::chrono::steady_clock::now();
        drainer.join();
        if (!arrived) {
            state.SkipWithError("nothing reached the wire");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_EngineDrainToWire)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void BM_EngineLockWaitBehindASilentPush(benchmark::State& state) {
    EngineRig rig;
    if (!rig.ready()) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    // A changed name makes the load push the preset. (Setting the name uploads it, so this is
    // done before the device falls silent.)
    rig.engine()->SetPresetProperty(ZqVariant("name"), ZqVariant("Silent"));
    ZqBuffer text;
    if (rig.engine()->GetPresetData(&text, 0) != 0) {
        state.SkipWithError("no preset text");
        return;
    }
    rig.engine()->SetPresetProperty(ZqVariant("name"), ZqVariant("Other"));
    QorSimulator::Faults faults = rig.sim().faults();
    faults.replyFaults.push_back(
        {QorSimulator::kLibrarianChannel, 13u, QorSimulator::Faults::ReplyFault::Kind::NoReply});
    rig.sim().setFaults(faults);
    double longestMs = 0;
    double pushMs = 0;
    for (auto _ : state) {
        rig.sim().clearFrames();
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread pusher([&] {
            rig.engine()->LoadPresetData(text);
            pushMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               start)
                         .count();
            done.store(true);
        });
        rig.sim().waitForFrames(QorSimulator::kLibrarianChannel,
                                QorSimulator::Frame::Direction::FromHost, 1, 5000);
        ZqVariant out;
        while (!done.load()) {
            const auto asked = std::chrono::steady_clock::now();
            rig.engine()->GetGroupParamValue(nullptr, ZqVariant("QorGroupAmp"), ZqVariant("Gain"),
                                             out);
            const double waited = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count();
            longestMs = std::max(longestMs, waited);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pusher.join();
    }
    state.counters["longest_wait_ms"] = longestMs;
    state.counters["tolerated_ms"] = 200;
    state.counters["push_ms"] = pushMs;
}
BENCHMARK(BM_EngineLockWaitBehindASilentPush)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
