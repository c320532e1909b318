// The user cloud preset sync against the simulated service on loopback.
// - One first-fill pass: a logged-in user with 200 presets on the service (https), an empty
//   cache, and the pass from its start to its end notification (manual time). The counter
//   "infoRewriteShare" is the share of the pass that the 200 read-modify-write cycles of
//   "userPresetInfo.json" take outside a pass: 200 stores of the same presets into a fresh cache,
//   less 200 writes of the preset files alone, over the pass time.
// - A sweep over the size of the cache (10 to 5,000 presets already kept): a pass that brings in
//   200 listed presets, so the cost per stored preset shows whether a store inside a pass grows
//   with the presets the cache holds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CloudAssetManager.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "QuietIntegrator.h"
#include "UxWeb.h"
#include "ZqFile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr int kPresets = 200;

std::string presetJSON(int n) {
    // A preset of about 4 KB.
    std::string blocks = "0";
    for (int i = 1; i < 800; ++i) {
        blocks += ", " + std::to_string((i + n) % 128);
    }
    return "{\"data\": {\"meta\": {\"name\": \"Preset " + std::to_string(n) +
           "\"}, \"blocks\": [" + blocks + "]}}";
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// Marks the start and the end of each sync pass; every other report is dropped.
class PassClock : public QuietIntegrator {
public:
    void begin() {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = false;
    }
    // The pass's wall time once it has ended.
    double wait() {
        std::unique_lock<std::mutex> guard(lock_);
        ended_.wait(guard, [&] { return done_; });
        return std::chrono::duration<double>(end_ - start_).count();
    }
    // The CPU time of the whole process (the pass's thread and the service's) during the last
    // pass; the benchmark's own thread only waits meanwhile.
    double cpuSeconds() {
        std::lock_guard<std::mutex> guard(lock_);
        return cpuEnd_ - cpuStart_;
    }

    int32_t pushStringValue(const ZqString&, const ZqString& param, const ZqString&,
                            bool) override {
        const std::string name = param.text() != nullptr ? param.text() : "";
        std::lock_guard<std::mutex> guard(lock_);
        if (name == "userCloudPresetSyncStarted") {
            start_ = Clock::now();
            cpuStart_ = processCpuSeconds();
        } else if (name == "userCloudPresetSyncEnded") {
            end_ = Clock::now();
            cpuEnd_ = processCpuSeconds();
            done_ = true;
            ended_.notify_all();
        }
        return 0;
    }

private:
    static double processCpuSeconds() {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    std::mutex lock_;
    std::condition_variable ended_;
    Clock::time_point start_;
    Clock::time_point end_;
    double cpuStart_ = 0;
    double cpuEnd_ = 0;
    bool done_ = false;
};

// Every manager raises the process-wide client's count and none lowers it, and only the first
// initialisation takes the test endpoint: each run starts and ends with no initialisation left,
// so the next run's managers reach that run's server.
void releaseWebClient() {
    while (UxWeb::initCount() > 0) {
        UxWeb::release();
    }
}

std::string temporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "syncXXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Seconds that 200 stores of the presets into a fresh cache take, less 200 writes of the same
// bytes alone: the read, parse and rewrite of "userPresetInfo.json" as it grows to 200 entries.
double infoRewriteSeconds(const std::vector<ZqBuffer>& files) {
    const std::string root = temporaryFolder();
    double seconds = 0;
    {
        CloudAssetManager manager(nullptr, nullptr, root, "QorBench", "1.0", kKey, 0, false, true,
                                  ".qorzqp", 0x240002u);
        const auto start = Clock::now();
        for (int n = 0; n < kPresets; ++n) {
            manager.storeCloudPresetFile(files[n], std::to_string(100 + n), "posted", 1, true, 0);
        }
        const auto stored = Clock::now();
        for (int n = 0; n < kPresets; ++n) {
            ZqFile(ZqString((root + "/plain" + std::to_string(n)).c_str())).writeAll(files[n]);
        }
        const auto written = Clock::now();
        seconds = std::chrono::duration<double>((stored - start) - (written - stored)).count();
    }
    std::filesystem::remove_all(root);
    return seconds;
}

void BM_FirstFillOf200Presets(benchmark::State& state) {
    releaseWebClient();
    cloudsim::CloudSimServer server(cloudsim::CloudSimServer::Scheme::kHttps);
    cloudsim::CloudService service(server, kKey);
    service.addUser({"ann", "ann@example.invalid", "annsSecret1", false, ""});
    std::vector<ZqBuffer> files;
    for (int n = 0; n < kPresets; ++n) {
        service.addTone("ann", "Preset " + std::to_string(n), presetJSON(n));
        files.push_back(bufferOf(cloudsim::CloudService::withToneId(presetJSON(n), 100 + n)));
    }
    UxWebTestEndpoint endpoint;
    endpoint.secure = true;
    endpoint.port = server.port();
    endpoint.certificateAuthority = cloudsim::TlsMaterial::instance().caCertificate;
    UxWeb::setTestEndpoint(&endpoint);
    CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
    hosts[0] = "127.0.0.1";
    CloudServiceHosts::ScopedOverride scoped(hosts);

    PassClock clock;

    double passSeconds = 0;
    double rewriteSeconds = 0;
    for (auto _ : state) {
        const std::string root = temporaryFolder();
        {
            CloudAssetManager manager(nullptr, &clock, root, "QorBench", "1.0", kKey, 0,
                                      false, true, ".qorzqp", 0x240002u);
            clock.begin();
            if (manager.performLogin("ann", "annsSecret1") != 0) {
                state.SkipWithError("the login failed");
                break;
            }
            const double seconds = clock.wait();
            if (manager.getUserCloudPresetData().size() != 2 * kPresets) {
                state.SkipWithError("the pass did not store every preset");
                break;
            }
            state.SetIterationTime(seconds);
            passSeconds += seconds;
            server.clearRequests();
        }
        std::filesystem::remove_all(root);
        rewriteSeconds += infoRewriteSeconds(files);
    }
    UxWeb::setTestEndpoint(nullptr);
    releaseWebClient();
    if (passSeconds > 0) {
        state.counters["infoRewriteShare"] = rewriteSeconds / passSeconds;
    }
}
BENCHMARK(BM_FirstFillOf200Presets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A cache that already keeps `count` presets in sync (ids 5000000 and up, files and entries),
// written as a program that ran before would leave it.
void fillCache(const std::string& root, int count) {
    std::filesystem::create_directories(root + "/UserCloudPresets");
    std::string info = "{";
    for (int n = 0; n < count; ++n) {
        const std::string id = std::to_string(5000000 + n);
        std::ofstream(root + "/UserCloudPresets/" + id + ".qorzqp", std::ios::binary) << presetJSON(n);
        info += (n == 0 ? "\"" : ", \"") + id +
                "\": {\"revision\": 1, \"state\": 0, \"posted\": \"2026-12-14 21:00:00\"}";
    }
    std::ofstream(root + "/userPresetInfo.json", std::ios::binary) << info << "}";
}

// One pass that brings 200 listed presets into a cache of `count` presets (plain http), in wall
// time from the pass's start to its end. Each preset file is written safely (flushed to the
// disk), so the wall time follows the disk; the counter "stores_per_cpu_s" reads the CPU time of
// the process during the pass instead: it stays flat while the cache grows when a store inside a
// pass costs the same whatever the cache holds.
void BM_SyncPassStoresIntoCache(benchmark::State& state) {
    const int count = int(state.range(0));
    releaseWebClient();
    cloudsim::CloudSimServer server(cloudsim::CloudSimServer::Scheme::kHttp);
    cloudsim::CloudService service(server, kKey);
    service.addUser({"ann", "ann@example.invalid", "annsSecret1", false, ""});
    for (int n = 0; n < kPresets; ++n) {
        service.addTone("ann", "Preset " + std::to_string(n), presetJSON(n));
    }
    UxWebTestEndpoint endpoint;
    endpoint.secure = false;
    endpoint.port = server.port();
    UxWeb::setTestEndpoint(&endpoint);
    CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
    hosts[0] = "127.0.0.1";
    CloudServiceHosts::ScopedOverride scoped(hosts);

    PassClock clock;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const std::string root = temporaryFolder();
        fillCache(root, count);
        {
            CloudAssetManager manager(nullptr, &clock, root, "QorBench", "1.0", kKey, 0,
                                      false, true, ".qorzqp", 0x240002u);
            clock.begin();
            if (manager.performLogin("ann", "annsSecret1") != 0) {
                state.SkipWithError("the login failed");
                break;
            }
            state.SetIterationTime(clock.wait());
            cpuSeconds += clock.cpuSeconds();
            if (manager.getUserCloudPresetData().size() != 2 * size_t(count + kPresets)) {
                state.SkipWithError("the pass did not keep and store every preset");
                break;
            }
            server.clearRequests();
        }
        std::filesystem::remove_all(root);
    }
    UxWeb::setTestEndpoint(nullptr);
    releaseWebClient();
    state.SetItemsProcessed(int64_t(state.iterations()) * kPresets);
    if (cpuSeconds > 0) {
        state.counters["stores_per_cpu_s"] = double(state.iterations()) * kPresets / cpuSeconds;
    }
}
// A store outside a sync pass (a preset the user saves, waiting to be sent) into a cache that
// keeps `count` presets, each store replacing one of them in turn: the preset file and its entry
// in "userPresetInfo.json" reach the disk before the store answers. Wall time per store; the
// growth row compares the cost at 1,000 presets with that at 10.
void BM_StoreOutsidePass(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string root = temporaryFolder();
    fillCache(root, count);
    {
        CloudAssetManager manager(nullptr, nullptr, root, "QorBench", "1.0", kKey, 0, false, true,
                                  ".qorzqp", 0x240002u);
        const ZqBuffer preset = bufferOf(presetJSON(7));
        int n = 0;
        for (auto _ : state) {
            const std::string id = std::to_string(5000000 + n % count);
            if (manager.storeCloudPresetFile(preset, id, "posted", 2, true,
                                              kUserPresetRevisionPending)
                    .empty()) {
                state.SkipWithError("the store failed");
                break;
            }
            ++n;
        }
        ZqVariant info;
        if (!manager.readUserPresetInfo(info) || info.count() != uint32_t(count)) {
            state.SkipWithError("the entries do not read back");
        }
    }
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StoreOutsidePass)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_SyncPassStoresIntoCache)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
