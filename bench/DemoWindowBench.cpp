// The whole application as `--demo` starts it, offscreen through the Qt backend on the real clock:
// the shell's start with every screen library, the engine, the device library and the MIDI
// manager, the demonstration vezurozer and its cloud, a user who accepted the agreement earlier.
// - start_to_frame_ms: from the start call to the first rendered frame of the main window;
// - sync_to_filled_ms: from "deviceSyncCompleted" (the engine's thread) to the first rendered
//   frame of the filled editor, the screens' building time;
// - frame_ms: one rendered frame of the filled 1000 x 548 window (mean of 50 repaints);
// - idle_cpu_pct: the CPU of the whole process over 10 s idle after the sync, in % of a core;
// - idle_wakeups_per_s: how often a thread of the process waited per second over the same time
//   (voluntary context switches), which the load of other processes hardly moves.
// Each family runs in a child process of its own, since the engine and the MIDI system live for
// the process and the application starts once; the child hands its figures over a pipe.
// Budgets: 1 s, 200 ms, 16 ms and 1 %.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Application.h"
#include "ApplicationComposition.h"
#include "EventRoutingApplication.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MainWindowController.h"
#include "ParamValueServer.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "VirtualMidiService.h"
#include "Window.h"
#include "WindowHost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiguresCount = 5;
using Figures = std::array<double, kFiguresCount>;
// The connection's after-work (slot names, first throttle passes) runs on for more than a second
// after the filled editor's first frame; the idle time starts once it is over.
constexpr double kSettleSeconds = 3.0;
constexpr double kIdleSeconds = 10.0;
constexpr int kRepaints = 50;

double milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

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

// Takes the time of "deviceSyncCompleted" on the thread that publishes it.
class SyncWatch : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string&, const ParamValue&, bool) override {
        if (paramID == "deviceSyncCompleted" && !seen.exchange(true)) at = Clock::now();
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"systemState", "deviceSyncCompleted"}}; }

    std::atomic<bool> seen{false};
    Clock::time_point at;

private:
    std::string uuid_ = "bench-sync-watch";
};

// Paints the main window's host itself, so that the time after a frame is the frame's end.
class FrameWatch : public QObject {
public:
    std::function<kit::Window*()> mainWindow;
    std::function<void()> onFrame;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting_) return false;
        auto* host = dynamic_cast<kit::qt::WindowHost*>(object);
        if (host == nullptr || host->window() == nullptr || host->window() != mainWindow()) return false;
        painting_ = true;
        static_cast<QObject*>(host)->event(event);
        painting_ = false;
        onFrame();
        return true;
    }

private:
    bool painting_ = false;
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

    kit::initialize(zq::dispatch::MainQueue::shared());
    int argc = 1;
    char name[] = "qordozore";
    char* argv[] = {name, nullptr};
    kit::qt::install(argc, argv, {"Qor Dozore", "qordozore", {}});

    auto sync = std::make_shared<SyncWatch>();
    ParamValueServer::sharedInstance()->registerContainer(sync);

    QorDozoreApplication::Started started;
    bool firstFrame = false;
    bool filledFrame = false;
    FrameWatch frames;
    frames.mainWindow = [&]() -> kit::Window* {
        return started.mainWindowController && started.mainWindowController->isWindowLoaded()
                   ? started.mainWindowController->window()
                   : nullptr;
    };
    const auto start = Clock::now();
    Clock::time_point filledAt;
    frames.onFrame = [&] {
        const auto now = Clock::now();
        if (!firstFrame) {
            firstFrame = true;
            figures[0] = milliseconds(now - start);
        }
        if (!filledFrame && sync->seen.load() && QorDozoreApplication::screensReady(*started.mainWindowController)) {
            filledFrame = true;
            filledAt = now;
            figures[1] = milliseconds(now - sync->at);
        }
    };
    qApp->installEventFilter(&frames);

    started = QorDozoreApplication::start(composition, options);
    double cpuAtIdleStart = 0;
    double waitsAtIdleStart = 0;
    Clock::time_point idleStart;
    std::shared_ptr<kit::Timer> idleEnd;
    enum class Step { waiting, settling, idle } step = Step::waiting;
    const auto deadline = start + std::chrono::seconds(60);
    auto watch = kit::Timer::scheduledTimer(0.05, true, [&](kit::Timer& timer) {
        const auto now = Clock::now();
        const auto finish = [&] {
            timer.invalidate();
            kit::Application::shared().terminate(nullptr);
        };
        if (now > deadline) return finish();
        if (step == Step::waiting && filledFrame) step = Step::settling;
        if (step == Step::settling && now - filledAt >= std::chrono::duration<double>(kSettleSeconds)) {
            step = Step::idle;
            idleStart = Clock::now();
            cpuAtIdleStart = processCpuSeconds();
            waitsAtIdleStart = processWaits();
            // The watch itself sleeps through the idle time: one look at its end.
            timer.invalidate();
            idleEnd = kit::Timer::scheduledTimer(kIdleSeconds, false, [&](kit::Timer&) {
                const double cpu = processCpuSeconds() - cpuAtIdleStart;
                const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
                figures[3] = cpu / idleSeconds * 100.0;
                figures[4] = (processWaits() - waitsAtIdleStart) / idleSeconds;
                kit::Window* window = frames.mainWindow();
                auto* host = window ? kit::qt::WindowHost::hostOf(*window) : nullptr;
                if (host != nullptr && host->width() > 0) {
                    const auto begin = Clock::now();
                    for (int i = 0; i < kRepaints; ++i) host->repaint();
                    figures[2] = milliseconds(Clock::now() - begin) / kRepaints;
                }
                kit::Application::shared().terminate(nullptr);
            });
        }
    });
    started.application->run();
    qApp->removeEventFilter(&frames);
    if (started.readyWatch) started.readyWatch->invalidate();
    ParamValueServer::sharedInstance()->unregisterContainer(*sync);
    std::filesystem::remove_all(root);
    return figures;
}

void BM_DemoWindow(benchmark::State& state) {
    const bool acoustic = state.range(0) != 0;
    Figures figures{-1, -1, -1, -1, -1};
    for (auto _ : state) {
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
    for (double figure : figures) {
        if (figure < 0) {
            state.SkipWithError("the filled editor was not rendered within 60 s");
            return;
        }
    }
    state.counters["start_to_frame_ms"] = figures[0];
    state.counters["sync_to_filled_ms"] = figures[1];
    state.counters["frame_ms"] = figures[2];
    state.counters["idle_cpu_pct"] = figures[3];
    state.counters["idle_wakeups_per_s"] = figures[4];
}
BENCHMARK(BM_DemoWindow)->ArgName("acoustic")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
