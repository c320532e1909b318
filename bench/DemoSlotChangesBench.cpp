// The whole application as `--demo` starts it, offscreen through the Qt backend on the real clock,
// while the user switches presets with the toolbar's five slot buttons: each change is a click on
// the next slot's button, and the next click comes once the engine has published
// "presetDidChange" and the toolbar shows the slot's preset name.
// - heap_growth_kb_per_1000: the heap in use after 1,100 changes less that after the first 100,
//   each read once the application has been idle for a second, per 1,000 changes; the first 100
//   fill what fills once (the models' pages, the registry's pairs, the allocator's free lists),
//   so what remains is what the changes keep. The heap in use is the bytes the C allocator has
//   handed out and not taken back, counted at its entry points in this binary (every thread,
//   every block at its usable size), with the core's small blocks counted one by one: the 64 KiB
//   chunks they are cut from, which the C allocator sees whole whether their blocks are used or
//   free, are taken out and the bytes of the blocks in use put in (the binary links the counting
//   copy of the small-block allocator);
// - glibc_heap_growth_kb_per_1000: the same growth read from glibc's own count (mallinfo2), for
//   comparison only: it counts as in use the freed blocks that glibc's per-thread caches (35
//   threads here) keep for reuse, and those caches fill by chance over thousands of changes: it
//   read 45-60 KiB per 1,000 changes, and still climbed between 2,100 and 6,100 changes while the
//   blocks in use stayed flat;
// - small_block_growth_kb_per_1000: the small blocks' share of that growth;
// - rss_growth_kb_per_1000: the resident set over the same changes, per 1,000;
// - change_ms: the mean wall time of one change, click to the name shown.
// The family runs in a child process of its own, as the engine and the MIDI system live for the
// process and the application starts once; the child hands its figures over a pipe.
// QORDOZORE_BENCH_SLOT_CHANGES sets the number of measured changes (1,000 by default);
// QORDOZORE_BENCH_IN_PROCESS=1 runs the family in the benchmark's own process (once), for a heap
// profiler that follows no fork. A profiler that takes the C allocator's entry points by
// preloading (heaptrack) sees none of this binary's allocations, as the binary defines those entry
// points itself (AllocationCounter.h): profile a build without them.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#define ZQ_BENCH_COUNT_HEAP_BYTES
#include "AllocationCounter.h"
#include "Application.h"
#include "ApplicationComposition.h"
#include "Button.h"
#include "DemoVezurozer.h"
#include "EventRoutingApplication.h"
#include "Kit.h"
#include "MainContainerViewController.h"
#include "MainQueue.h"
#include "MainWindowController.h"
#include "ParamValueServer.h"
#include "QorDozoreApplication.h"
#include "QorPresetSelectorViewController.h"
#include "QorToolBarViewController.h"
#include "QtBackend.h"
#include "TextField.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "VirtualMidiService.h"
#include "Window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiguresCount = 5;
using Figures = std::array<double, kFiguresCount>;
constexpr int kWarmUpChanges = 100;
constexpr double kSettleSeconds = 3.0;
constexpr double kQuietSeconds = 1.0;

int measuredChanges() {
    const char* text = std::getenv("QORDOZORE_BENCH_SLOT_CHANGES");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 1000;
}

double smallBlockBytes() {
    return static_cast<double>(ZqSmallBlocks::blockBytesInUse());
}

double heapBytes() {
    return static_cast<double>(zqbench::heapBytesInUse() - ZqSmallBlocks::chunkBytes()) + smallBlockBytes();
}

double glibcHeapBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) - static_cast<double>(ZqSmallBlocks::chunkBytes()) +
           smallBlockBytes();
}

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Counts "presetDidChange" on the thread that publishes it.
class ChangeWatch : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string&, const ParamValue&, bool) override {
        if (paramID == "presetDidChange") changes.fetch_add(1);
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"systemState", "presetDidChange"}}; }

    std::atomic<int> changes{0};

private:
    std::string uuid_ = "bench-change-watch";
};

// The child's whole run; answers the figures (negative ones for steps that never came).
Figures runFamily(bool acoustic) {
    Figures figures{-1, -1, -1, -1, -1};
    char pattern[] = "/tmp/qordozore-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return figures;
    const std::filesystem::path root(pattern);
    for (const char* name : {"home", "config", "data", "tmp"}) std::filesystem::create_directories(root / name);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        UserDefaults defaults((root / "config" / "Qor Dozore" / "UserDefaults.plist").string());
        defaults.setBool("EulaAccepted", true);
    }

    AppOptions options;
    options.demo = acoustic ? AppOptions::DemoModel::acoustic : AppOptions::DemoModel::qor30Wireless;
    options.midi = AppOptions::Midi::virtualSystem;
    const auto service = VirtualMidiService::installNew();
    const AppComposition composition = applicationComposition();
    auto vezurozer = composition.plugDemo(options.demo.value(), service);
    auto cloud = composition.startDemoCloud();
    const auto& presets = DemoVezurozer::presets(demonstrationModel(options.demo.value()));

    kit::initialize(zq::dispatch::MainQueue::shared());
    int argc = 1;
    char name[] = "qordozore";
    char* argv[] = {name, nullptr};
    kit::qt::install(argc, argv, {"Qor Dozore", "qordozore", {}});

    auto watch = std::make_shared<ChangeWatch>();
    ParamValueServer::sharedInstance()->registerContainer(watch);

    QorDozoreApplication::Started started = QorDozoreApplication::start(composition, options);
    const auto toolbar = [&]() -> QorToolBarViewController* {
        if (!started.mainWindowController || !started.mainWindowController->isWindowLoaded()) return nullptr;
        auto* container =
            dynamic_cast<MainContainerViewController*>(started.mainWindowController->window()->contentViewController());
        return container ? dynamic_cast<QorToolBarViewController*>(container->toolbarViewController().get()) : nullptr;
    };
    const auto shownName = [&] {
        QorToolBarViewController* bar = toolbar();
        const auto field = bar ? bar->presetNameTextField.lock() : nullptr;
        return field ? field->stringValue() : std::string();
    };

    const int measured = measuredChanges();
    const int total = kWarmUpChanges + measured;
    enum class Step { waiting, settling, clicking, changing, quiet } step = Step::waiting;
    int done = 0;
    int expectedChanges = 0;
    std::size_t slot = DemoVezurozer::currentSlot;
    double heapAfterWarmUp = 0;
    double glibcHeapAfterWarmUp = 0;
    double rssAfterWarmUp = 0;
    double smallAfterWarmUp = 0;
    Clock::time_point stepStart = Clock::now();
    Clock::time_point measuredStart;
    const auto deadline = Clock::now() + std::chrono::seconds(60) + std::chrono::seconds(2) * total;
    const auto since = [&](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    auto driver = kit::Timer::scheduledTimer(0.005, true, [&](kit::Timer& timer) {
        const auto finish = [&] {
            timer.invalidate();
            kit::Application::shared().terminate(nullptr);
        };
        if (Clock::now() > deadline) return finish();
        QorToolBarViewController* bar = toolbar();
        switch (step) {
        case Step::waiting:
            if (bar != nullptr && QorDozoreApplication::screensReady(*started.mainWindowController) &&
                bar->deviceIsConnected.load() && shownName() == presets.at(slot).name) {
                step = Step::settling;
                stepStart = Clock::now();
            }
            break;
        case Step::settling:
            if (since(stepStart) >= kSettleSeconds) step = Step::clicking;
            break;
        case Step::clicking: {
            slot = (slot + 1) % presets.size();
            const auto button = bar && bar->devicePresetSelector
                                    ? bar->devicePresetSelector->presetButtons.at(slot).lock()
                                    : nullptr;
            if (!button) return finish();
            expectedChanges = watch->changes.load() + 1;
            button->performClick();
            step = Step::changing;
            break;
        }
        case Step::changing:
            if (watch->changes.load() < expectedChanges || shownName() != presets.at(slot).name) break;
            ++done;
            if (done == kWarmUpChanges || done == total) {
                step = Step::quiet;
                stepStart = Clock::now();
            } else {
                step = Step::clicking;
            }
            break;
        case Step::quiet:
            if (since(stepStart) < kQuietSeconds) break;
            if (done == kWarmUpChanges) {
                heapAfterWarmUp = heapBytes();
                glibcHeapAfterWarmUp = glibcHeapBytes();
                rssAfterWarmUp = residentBytes();
                smallAfterWarmUp = smallBlockBytes();
                measuredStart = Clock::now();
                step = Step::clicking;
                break;
            }
            const double perThousand = 1000.0 / measured;
            figures[0] = (heapBytes() - heapAfterWarmUp) / 1024.0 * perThousand;
            figures[1] = (residentBytes() - rssAfterWarmUp) / 1024.0 * perThousand;
            figures[2] = (since(measuredStart) - kQuietSeconds) * 1000.0 / measured;
            figures[3] = (smallBlockBytes() - smallAfterWarmUp) / 1024.0 * perThousand;
            figures[4] = (glibcHeapBytes() - glibcHeapAfterWarmUp) / 1024.0 * perThousand;
            return finish();
        }
    });
    started.application->run();
    if (started.readyWatch) started.readyWatch->invalidate();
    ParamValueServer::sharedInstance()->unregisterContainer(*watch);
    std::filesystem::remove_all(root);
    return figures;
}

void BM_DemoSlotChanges(benchmark::State& state) {
    const bool acoustic = state.range(0) != 0;
    Figures figures{-1, -1, -1, -1, -1};
    const char* inProcess = std::getenv("QORDOZORE_BENCH_IN_PROCESS");
    for (auto _ : state) {
        if (inProcess != nullptr && std::string(inProcess) == "1") {
            figures = runFamily(acoustic);
            continue;
        }
        int pipe[2];
        if (::pipe(pipe) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            const Figures measured = runFamily(acoustic);
            (void)!::write(pipe[1], measured.data(), sizeof(measured));
            ::close(pipe[1]);
            std::_Exit(0);  // the quit already ran; nothing of the parent's is the child's to end
        }
        ::close(pipe[1]);
        const ssize_t got = ::read(pipe[0], figures.data(), sizeof(figures));
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof(figures))) {
            state.SkipWithError("the application's run ended without its figures");
            return;
        }
    }
    if (figures[2] < 0) {
        state.SkipWithError("the slot changes did not all complete in time");
        return;
    }
    state.counters["heap_growth_kb_per_1000"] = figures[0];
    state.counters["rss_growth_kb_per_1000"] = figures[1];
    state.counters["change_ms"] = figures[2];
    state.counters["small_block_growth_kb_per_1000"] = figures[3];
    state.counters["glibc_heap_growth_kb_per_1000"] = figures[4];
}
BENCHMARK(BM_DemoSlotChanges)->ArgName("acoustic")->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
