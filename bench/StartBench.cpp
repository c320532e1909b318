// The whole program's start as a user meets it: the program as app/main.cpp makes it, run with
// `--demo` by its probe (start_probe: the same main with a watch on the main window's paints)
// from the fork until the first frame painted with the filled editor and then the application's
// own quit, to the exit (the process, Qt, the demonstration vezurozer and its cloud, the engine,
// the device found and synchronised, the filled editor painted, the quit), beside a bare Qt main
// window that quits after its first paint (start_peer_window), both offscreen. The two run in
// turn, one process at a time, from the same home, after one untimed run of each (the
// demonstration's home and the caches then exist, as for a user who has started it before and
// accepted the agreement). Counters, medians of the runs of a repetition:
// - demo_s, window_s: wall time from the fork to the exit;
// - demo_rss_mib, window_rss_mib: the peak resident memory of the process;
// - the probe's steps, seconds from the fork and resident MiB at each: main_s (the dynamic
//   loader), backend_s (Qt and the kit's backend up), first_frame_s (the first paint of the
//   main window), sync_s ("deviceSyncCompleted"), filled_frame_s (the first frame painted with
//   the filled editor), main_returned_s (the quit's tear-down done), and *_rss_mib beside each.
// A run that does not end with status 0 or misses a step fails the benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRunsPerRepetition = 8;

const char* const kSteps[] = {"main", "backend", "first_frame", "sync", "filled_frame", "main_returned"};

struct Run {
    bool ok = false;
    double seconds = 0;
    double rssMiB = 0;
    // The probe's steps: seconds from the fork and resident MiB.
    std::map<std::string, std::pair<double, double>> steps;
};

// With `stepsFile`, the child is told the fork's moment and where to write its steps.
Run runProgram(const std::vector<std::string>& command, const std::string& stepsFile = {}) {
    std::vector<char*> argv;
    for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        if (!stepsFile.empty()) {
            ::setenv("QORDOZORE_START_PROBE_STEPS", stepsFile.c_str(), 1);
            ::setenv("QORDOZORE_START_PROBE_T0", std::to_string(start.time_since_epoch().count()).c_str(), 1);
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!stepsFile.empty()) {
        std::ifstream in(stepsFile);
        std::string name;
        double seconds = 0, kib = 0;
        while (in >> name >> seconds >> kib) run.steps.emplace(name, std::make_pair(seconds, kib / 1024.0));
        std::filesystem::remove(stepsFile);
        for (const char* step : kSteps) run.ok = run.ok && run.steps.count(step) != 0;
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A home of its own, with the agreement accepted in the demonstration's settings.
std::filesystem::path prepareHome() {
    char pattern[] = "/tmp/qordozore-start-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return {};
    const std::filesystem::path root(pattern);
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path demoHome = root / "data" / "Taloran" / "Qor Dozore Demo";
    UserDefaults defaults((demoHome / ".config" / "Qor Dozore" / "UserDefaults.plist").string());
    if (defaults.setBool("EulaAccepted", true) != UserDefaults::Status::Ok) return {};
    return root;
}

void BM_StartToReadyAndExit(benchmark::State& state) {
    const std::filesystem::path root = prepareHome();
    if (root.empty()) {
        state.SkipWithError("no home for the runs");
        return;
    }
    const std::vector<std::string> demo = {START_PROBE_PROGRAM, "--demo"};
    const std::vector<std::string> window = {START_PEER_WINDOW_PROGRAM};
    const std::string stepsFile = (root / "steps.txt").string();
    if (!runProgram(demo, stepsFile).ok || !runProgram(window).ok) {
        state.SkipWithError("a first run did not end with status 0 after the filled editor's frame");
        std::filesystem::remove_all(root);
        return;
    }
    std::vector<double> demoSeconds, windowSeconds, demoMemory, windowMemory;
    std::map<std::string, std::vector<double>> stepSeconds, stepMemory;
    for (auto _ : state) {
        for (int i = 0; i < kRunsPerRepetition; ++i) {
            const Run ours = runProgram(demo, stepsFile);
            const Run peer = runProgram(window);
            if (!ours.ok || !peer.ok) {
                state.SkipWithError("a run did not end with status 0 after the filled editor's frame");
                demoSeconds.clear();
                break;
            }
            for (const auto& [step, figures] : ours.steps) {
                stepSeconds[step].push_back(figures.first);
                stepMemory[step].push_back(figures.second);
            }
            demoSeconds.push_back(ours.seconds);
            windowSeconds.push_back(peer.seconds);
            demoMemory.push_back(ours.rssMiB);
            windowMemory.push_back(peer.rssMiB);
        }
        if (demoSeconds.empty()) break;
        state.SetIterationTime(median(demoSeconds));
    }
    std::filesystem::remove_all(root);
    if (demoSeconds.empty()) return;
    state.counters["demo_s"] = median(demoSeconds);
    state.counters["window_s"] = median(windowSeconds);
    state.counters["demo_rss_mib"] = median(demoMemory);
    state.counters["window_rss_mib"] = median(windowMemory);
    for (const char* step : kSteps) {
        state.counters[std::string(step) + "_s"] = median(stepSeconds[step]);
        state.counters[std::string(step) + "_rss_mib"] = median(stepMemory[step]);
    }
}
BENCHMARK(BM_StartToReadyAndExit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
