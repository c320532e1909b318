/*
 * Times a Control Change on its way from a simulated controller to the write the fake engine
 * bridge records, and the manager's packet handler by itself on bound and unbound messages. Each
 * benchmark builds its own rig, binds asset parameters and then feeds it, either through the
 * virtual MIDI system at a fixed pace or by calling the handler directly. Writes for bound
 * messages go through the manager's concurrent queue, so the benchmarks that cause them also enter
 * that queue outside the handler call.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ControllerSimulator.h"
#include "FakeEngineBridge.h"
#include "MidiControlManager.h"
#include "MidiPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

// A manager on a registry of its own with the fake bridge attached, no assignment folder, and a
// controller plugged in on a fresh virtual MIDI system.
struct Rig {
    std::shared_ptr<VirtualMidiService> midi = VirtualMidiService::installNew();
    ControllerSimulator sim{midi};
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<FakeEngineBridge> bridge = std::make_shared<FakeEngineBridge>();
    zq::dispatch::MainQueue mainQueue;
    // Holds the address of mainQueue, so it is declared after it: members are destroyed in reverse
    // order and the manager goes first.
    std::unique_ptr<MidiControlManager> manager;
    ControllerSimulator::Device pedal;
    std::shared_ptr<AssetParam> param = std::make_shared<AssetParam>();

    Rig() {
        registry->setParamValueSetDelegate(bridge);
        registry->setParamValueGetDelegate(bridge);
        MidiControlManager::Environment environment;
        environment.registry = registry;
        environment.mainQueue = &mainQueue;
        environment.documentsFolder = [](std::string& out) {
            out.clear();
            return -422;
        };
        manager = std::make_unique<MidiControlManager>(std::move(environment));
        // Plugged in after the manager exists, so the device arrives as a new one and not as part
        // of the manager's start.
        pedal = sim.plug("Pedal");
        MIDIRunLoopRunOnce();
        param->engineID = "gain";
        param->paramCurveIdentifier = 0;
        param->minEngineValue = 0.0f;
        param->maxEngineValue = 1.0f;
    }

    // Binds `count` asset parameters (distinct groups), channel by channel.
    void bind(int count) {
        // The controller number runs fastest: 130 becomes controller 2 on channel 1. Sixteen
        // channels of 128 controllers leave room for 2,048 bindings.
        for (int i = 0; i < count; ++i)
            manager->assignAssetParam(i % 128, i / 128, "G" + std::to_string(i), param);
    }
};

// Injection of a Control Change to the set interposer's call, at 10,000 messages per second.
void BM_ControlChangeToEngineWrite(benchmark::State& state) {
    Rig rig;
    rig.bind(16);
    constexpr int kMessages = 2000;
    const auto interval = std::chrono::microseconds(100);
    std::vector<Clock::time_point> sent(kMessages), written;
    written.reserve(kMessages);
    std::mutex mutex;
    rig.bridge->setWriteHook([&](const FakeEngineBridge::Call&) {
        const auto now = Clock::now();
        // The time is taken before the lock, so waiting for the mutex does not count as latency.
        std::lock_guard lock(mutex);
        written.push_back(now);
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            written.clear();
        }
        const auto start = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            // Due times count from the start, not from the previous send, so one late message does
            // not shift the rest: message 50 is due at 5 ms. The wait spins because a sleep could
            // overshoot a 100 microsecond gap.
            const auto due = start + interval * i;
            while (Clock::now() < due) {
            }
            sent[static_cast<size_t>(i)] = Clock::now();
            // Cycles through the sixteen bound controllers, the value rising by one per cycle:
            // controller 3 gets 0 at message 3 and 1 at message 19. With 2,000 messages the value
            // ends at 124, so it does not wrap within an iteration.
            rig.sim.sendControlChange(rig.pedal, 0, i % 16, (i / 16) % 128);
        }
        rig.midi->waitUntilIdle();
        rig.manager->concurrentMidiQueue().sync([] {});
        std::lock_guard lock(mutex);
        // Paired by position, which relies on one write per message in sending order. The shorter
        // list ends the loop.
        for (size_t i = 0; i < written.size() && i < sent.size(); ++i)
            latencies.push_back(
                std::chrono::duration<double, std::micro>(written[i] - sent[i]).count());
        rig.bridge->clear();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        // Taken over all iterations together: 10,000 samples put the median at index 5,000 and p99
        // at 9,900.
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// Pacing alone makes an iteration last about 200 ms, so the latency is in the counters, not in the
// reported time.
BENCHMARK(BM_ControlChangeToEngineWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// The handler on a message that no table binds: every lookup runs and misses.
void BM_ProcessUnboundPacket(benchmark::State& state) {
    Rig rig;
    rig.bind(static_cast<int>(state.range(0)));
    // Channel 15, controller 127 would be binding number 2,047, so even the largest argument,
    // 2,000, leaves it free. A larger count could bind it.
    const auto packet = zq::midi::MIDIPacket::make(0xB, 15, 127, 64, 0.0);
    for (auto _ : state) rig.manager->processMidiPacket(*packet);
}
BENCHMARK(BM_ProcessUnboundPacket)->Arg(0)->Arg(100)->Arg(2000);

// The handler on a bound asset parameter: lookup, value conversion and the queued write.
void BM_ProcessBoundPacket(benchmark::State& state) {
    Rig rig;
    // At least one binding, so controller 0 on channel 0, which the packet uses, is bound for
    // argument 0 too.
    rig.bind(std::max<int>(1, static_cast<int>(state.range(0))));
    const auto packet = zq::midi::MIDIPacket::make(0xB, 0, 0, 64, 0.0);
    int64_t n = 0;
    for (auto _ : state) {
        rig.manager->processMidiPacket(*packet);
        // Every 4,096 packets the queue is entered and the bridge cleared with the clock stopped,
        // keeping that upkeep out of the cost per packet.
        if (++n % 4096 == 0) {
            state.PauseTiming();
            rig.manager->concurrentMidiQueue().sync([] {});
            rig.bridge->clear();
            state.ResumeTiming();
        }
    }
    rig.manager->concurrentMidiQueue().sync([] {});
}
BENCHMARK(BM_ProcessBoundPacket)->Arg(0)->Arg(100)->Arg(2000);

}  // namespace
