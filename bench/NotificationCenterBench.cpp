// Posting one notification through the engine's center beside Boost.Signals2 with the same
// observers, each signal found by name in a std::unordered_map. Names are the shared constants,
// as the engine posts them. "allocs/post" counts allocations (C allocator and small blocks) on
// the posting thread.
#include <benchmark/benchmark.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"
#include "ZqEditorNotifications.h"
#include "ZqVariant.h"
#include "ZqZeDorNotificationCenter.h"

namespace {

constexpr int kMaxObservers = 8;

class Observer : public ZqZeDorNotificationHandler {
public:
    int32_t handleNotification(const ZqString& name, const ZqVariant& userInfo,
                               void* sender) override {
        benchmark::DoNotOptimize(&name);
        benchmark::DoNotOptimize(&userInfo);
        benchmark::DoNotOptimize(sender);
        return 0;
    }
};

void peerObserver(std::string_view name, void* sender, const ZqVariant& userInfo) {
    benchmark::DoNotOptimize(name.data());
    benchmark::DoNotOptimize(sender);
    benchmark::DoNotOptimize(&userInfo);
}

// Names that the engine observes, so the post under test shares the table with them.
const char* const kOtherNames[] = {kEditBuffer_PropChanged, kEditBuffer_PresetSavedToDevice,
                                   kDevice_SettingChanged, kZeDor_TaskProgress};

// One center and one peer per observer count, built before the first iteration of any thread
// and shared by all threads.
struct Fixture {
    using Signal = boost::signals2::signal<void(std::string_view, void*, const ZqVariant&)>;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };

    explicit Fixture(int observerCount) : observers(observerCount) {
        for (Observer& observer : observers) {
            center.addObserver(&observer, kEditBuffer_ParamChanged, nullptr);
            signals[kEditBuffer_ParamChanged].connect(&peerObserver);
            for (const char* name : kOtherNames) {
                center.addObserver(&observer, name, nullptr);
                signals[name].connect(&peerObserver);
            }
        }
    }

    void postPeer(const char* name, void* sender, const ZqVariant& userInfo) {
        const std::string_view key(name);
        auto found = signals.find(key);
        if (found != signals.end()) {
            found->second(key, sender, userInfo);
        }
    }

    std::vector<Observer> observers;
    ZqZeDorNotificationCenter center;
    std::unordered_map<std::string, Signal, Hash, std::equal_to<>> signals;
};

Fixture& fixture(int observerCount) {
    static Fixture one(1);
    static Fixture eight(kMaxObservers);
    return observerCount == 1 ? one : eight;
}

void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/post"] = benchmark::Counter(
        static_cast<double>(zqbench::allocations() - before) /
            static_cast<double>(state.iterations()),
        benchmark::Counter::kAvgThreads);
}

void BM_CenterPost(benchmark::State& state) {
    Fixture& shared = fixture(static_cast<int>(state.range(0)));
    const ZqVariant userInfo(3);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        shared.center.post(kEditBuffer_ParamChanged, &shared, userInfo);
    }
    reportAllocations(state, before);
}

void BM_Signals2Post(benchmark::State& state) {
    Fixture& shared = fixture(static_cast<int>(state.range(0)));
    const ZqVariant userInfo(3);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        shared.postPeer(kEditBuffer_ParamChanged, &shared, userInfo);
    }
    reportAllocations(state, before);
}

void BM_CenterPostUnobserved(benchmark::State& state) {
    Fixture& shared = fixture(1);
    const ZqVariant userInfo(3);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        shared.center.post(kUndoBuffer_Changed, &shared, userInfo);
    }
    reportAllocations(state, before);
}

void BM_Signals2PostUnobserved(benchmark::State& state) {
    Fixture& shared = fixture(1);
    const ZqVariant userInfo(3);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        shared.postPeer(kUndoBuffer_Changed, &shared, userInfo);
    }
    reportAllocations(state, before);
}

void observerCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("observers")->Arg(1)->Arg(kMaxObservers)->Threads(1)->Threads(4);
}

// Builds both fixtures on the main thread, before any benchmark thread can race to them.
const bool kFixturesBuilt = (fixture(1), fixture(kMaxObservers), true);

}  // namespace

BENCHMARK(BM_CenterPost)->Apply(observerCounts);
BENCHMARK(BM_Signals2Post)->Apply(observerCounts);
BENCHMARK(BM_CenterPostUnobserved)->Threads(1)->Threads(4);
BENCHMARK(BM_Signals2PostUnobserved)->Threads(1)->Threads(4);
