// The demonstration vezurozer's session through the bridge, the engine and the device library
// as the program runs them (the screens played by the bridge rig's harness, which answers the
// device's arrival with the connect command from a thread of its own), on the real clock:
// - stall_s: how long the creating thread (the screens' main thread) is held by the bridge's
//   start while the vezurozer is found, identified and opened;
// - ready_s: from the start to "deviceSyncCompleted" and the dirty state after it;
// - idle_cpu_pct: the CPU of the whole process (the simulator and the MIDI system included) over
//   two idle seconds once connected, in % of a core, and idle_wakeups_per_s: how often a thread of
//   the process waited per second over the same time;
// - quit_s: the application's quit (the device released, the engine torn down).
// One session per repetition.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "SimulatedBridge.h"

namespace {

using Seconds = std::chrono::duration<double>;

// Times a thread of the process gave up its core to wait (voluntary context switches of every
// thread, the ended ones included): each wake-up of an idle process ends in one, and other
// processes' load adds none, unlike the CPU time, which their cache traffic and the clock's
// speed move.
double processWaits() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_DemoSession(benchmark::State& state) {
    SimulatedBridge::Setup setup;
    setup.shippedFamily = true;
    setup.timeScale = 1.0;
    if (state.range(0) != 0) {
        setup.model = QorSimulator::Model::Qor30ZrAcoustic;
    }
    double stall = 0;
    double ready = 0;
    double idle = 0;
    double wakeups = 0;
    double quit = 0;
    for (auto _ : state) {
        SimulatedBridge rig(setup);
        const auto start = std::chrono::steady_clock::now();
        rig.start();
        const auto started = std::chrono::steady_clock::now();
        const auto synced = rig.screens().waitFor("systemState", "deviceSyncCompleted");
        if (!synced ||
            !rig.screens().waitFor("systemState", "currentPresetDirtyState", std::nullopt, *synced)) {
            state.SkipWithError("the demonstration vezurozer did not connect");
            return;
        }
        const auto connected = std::chrono::steady_clock::now();
        // The connection's own after-work (the slot names, the first throttle passes) ends.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpu = processCpuSeconds();
        const double waitsBefore = processWaits();
        const auto idleStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idleSeconds = Seconds(std::chrono::steady_clock::now() - idleStart).count();
        idle += (processCpuSeconds() - cpu) / idleSeconds * 100.0;
        // The benchmark's own sleep ends in one wait; it is not the process's.
        wakeups += (processWaits() - waitsBefore - 1) / idleSeconds;
        const auto quitStart = std::chrono::steady_clock::now();
        rig.quit();
        const auto quitEnd = std::chrono::steady_clock::now();
        stall += Seconds(started - start).count();
        ready += Seconds(connected - start).count();
        quit += Seconds(quitEnd - quitStart).count();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["stall_s"] = stall / runs;
    state.counters["ready_s"] = ready / runs;
    state.counters["idle_cpu_pct"] = idle / runs;
    state.counters["idle_wakeups_per_s"] = wakeups / runs;
    state.counters["quit_s"] = quit / runs;
}
BENCHMARK(BM_DemoSession)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
