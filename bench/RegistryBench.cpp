// Parameter registry: an engine-side push fanned out to 1, 4 and 16 containers per pair over 500
// registered pairs, alone and while another thread keeps registering and unregistering. The
// floor is the same two lookups in a std::map of std::map and the same calls, without a lock.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ParamValueServer.h"

namespace {

constexpr int kGroups = 10;
constexpr int kParamsPerGroup = 50;  // 500 pairs

class CountingContainer : public ParamValueContainerDelegate {
public:
    CountingContainer(std::string uuid, std::vector<ParamDef> defs)
        : uuid_(std::move(uuid)), defs_(std::move(defs)) {}
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue& value, bool) override {
        // Makes the compiler treat the value as used, so building it and passing it on cannot be
        // optimised away.
        benchmark::DoNotOptimize(&value);
        ++count_;
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return defs_; }

private:
    std::string uuid_;
    std::vector<ParamDef> defs_;
    // Atomic, so the count stays correct if calls arrive from different threads. The registry and
    // the plain map pay the same for the increment, so it does not distort their comparison.
    std::atomic<int64_t> count_{0};
};

std::string groupName(int g) { return "QorGroup" + std::to_string(g); }
std::string paramName(int p) { return "parameter" + std::to_string(p); }

std::vector<ParamValueContainerDelegate::ParamDef> allPairs() {
    std::vector<ParamValueContainerDelegate::ParamDef> defs;
    // Pairs come out group by group: index 49 is the last parameter of group 0 and index 50 the
    // first of group 1.
    for (int g = 0; g < kGroups; ++g)
        for (int p = 0; p < kParamsPerGroup; ++p) defs.push_back({groupName(g), paramName(p)});
    return defs;
}

void fanOut(benchmark::State& state, bool withRegisteringThread) {
    const int perPair = static_cast<int>(state.range(0));
    ParamValueServer server;
    const auto defs = allPairs();
    std::vector<std::shared_ptr<CountingContainer>> containers;
    for (int c = 0; c < perPair; ++c) {
        // Every container lists all 500 pairs, so each pair gets exactly perPair of them, told
        // apart by the uuids c0, c1 and so on.
        containers.push_back(std::make_shared<CountingContainer>("c" + std::to_string(c), defs));
        server.registerContainer(containers.back());
    }
    std::atomic<bool> stop{false};
    std::thread registering;
    if (withRegisteringThread) {
        // The lambda captures server, defs and stop by reference, so the thread must be joined
        // before fanOut returns.
        registering = std::thread([&] {
            int round = 0;
            // Relaxed order is enough because the flag only ends the loop and publishes no other
            // data; the join does the synchronising.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto& def = defs[static_cast<size_t>(round++) % defs.size()];
                auto transient =
                    std::make_shared<CountingContainer>("transient", std::vector{def});
                server.registerContainer(transient);
                // Removes the container under the one pair it was registered for before the next
                // round starts, so transients do not pile up and the fan-out stays near perPair.
                server.unregisterContainerInGroup(def.groupID, def.paramID, "transient");
            }
        });
    }
    size_t next = 0;
    for (auto _ : state) {
        // Walks through all 500 pairs in turn, so the lookups do not keep hitting one entry.
        const auto& def = defs[next++ % defs.size()];
        benchmark::DoNotOptimize(server.setFloatValue(0.5f, def.groupID, def.paramID, false));
    }
    stop = true;
    // Destroying a thread that is still joinable ends the program. Without the registering thread
    // the object is empty and joinable() is false.
    if (registering.joinable()) registering.join();
    // An item is one container call: 1000 iterations with 16 containers count as 16000.
    state.SetItemsProcessed(state.iterations() * perPair);
}

void registryFanOut(benchmark::State& state) { fanOut(state, false); }
void registryFanOutWhileRegistering(benchmark::State& state) { fanOut(state, true); }

// The floor: the same two lookups and the same calls, no lock and no copy of the list.
void plainMapFanOut(benchmark::State& state) {
    const int perPair = static_cast<int>(state.range(0));
    const auto defs = allPairs();
    std::vector<std::shared_ptr<CountingContainer>> containers;
    for (int c = 0; c < perPair; ++c)
        containers.push_back(std::make_shared<CountingContainer>("c" + std::to_string(c), defs));
    std::map<std::string, std::map<std::string, std::vector<std::shared_ptr<CountingContainer>>>>
        tree;
    // Each pair gets its own list of pointers to the same containers: with 16 of them, 8000
    // pointers to 16 objects.
    for (const auto& def : defs) tree[def.groupID][def.paramID] = containers;
    size_t next = 0;
    for (auto _ : state) {
        const auto& def = defs[next++ % defs.size()];
        const ParamValue value = FloatParamValue{0.5f};
        // Stays 8 if the group is missing and becomes 9 if only the parameter is; otherwise the
        // last container's result stands. Every def was put in the tree, so the loop below always
        // reaches the containers.
        int64_t status = 8;
        auto group = tree.find(def.groupID);
        if (group != tree.end()) {
            auto param = group->second.find(def.paramID);
            status = 9;
            if (param != group->second.end()) {
                status = 0;
                for (const auto& container : param->second)
                    status = container->set(def.paramID, def.groupID, value, false);
            }
        }
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations() * perPair);
}

}  // namespace

// All three benchmarks take the same container counts, so rows with equal arguments can be
// compared directly.
BENCHMARK(registryFanOut)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(registryFanOutWhileRegistering)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(plainMapFanOut)->Arg(1)->Arg(4)->Arg(16);
