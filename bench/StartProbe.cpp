// The start row's probe: the program as app/main.cpp makes it (the same composition, the Qt
// backend with the application's icon, QorDozoreApplication::main), run with `--demo`, that asks
// for the application's own quit once a frame of the main window has been painted with the
// filled editor: the screens built, both overlays hidden, the demonstration vezurozer available
// and "deviceSyncCompleted" published. `--quit-when-ready` quits on the ready state alone, which
// may come before any frame of the filled editor is painted.
//
// With QORDOZORE_START_PROBE_STEPS naming a file and QORDOZORE_START_PROBE_T0 the steady clock's
// nanoseconds at the fork (bench_start sets both), the probe writes one line per step: its name,
// the seconds since the fork and the resident memory in KiB at that moment.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "Application.h"
#include "ApplicationComposition.h"
#include "Bundle.h"
#include "MainContainerViewController.h"
#include "ParamValueServer.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace {

using Clock = std::chrono::steady_clock;

class Steps {
public:
    Steps() {
        const char* file = std::getenv("QORDOZORE_START_PROBE_STEPS");
        const char* start = std::getenv("QORDOZORE_START_PROBE_T0");
        if (file == nullptr || start == nullptr) return;
        path_ = file;
        start_ = Clock::time_point(Clock::duration(std::strtoll(start, nullptr, 10)));
    }
    void mark(const char* name) {
        if (path_.empty()) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        long pages = 0, resident = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(statm);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        std::ofstream out(path_, std::ios::app);
        out << name << ' ' << seconds << ' ' << resident * (::sysconf(_SC_PAGESIZE) / 1024) << '\n';
    }

private:
    std::mutex mutex_;
    std::string path_;
    Clock::time_point start_;
};

Steps& steps() {
    static Steps* const shared = new Steps;
    return *shared;
}

// Notes "deviceSyncCompleted" on the thread that publishes it.
class SyncWatch : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string&, const ParamValue&, bool) override {
        if (paramID == "deviceSyncCompleted" && !seen.exchange(true)) steps().mark("sync");
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {{"systemState", "deviceSyncCompleted"}}; }

    std::atomic<bool> seen{false};

private:
    const std::string uuid_ = "start-probe-sync-watch";
};

// Lets each paint of the main window happen, then looks at what it showed.
class FilledFrameWatch : public QObject {
public:
    std::shared_ptr<SyncWatch> sync = std::make_shared<SyncWatch>();

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting_ || quitAsked_) return false;
        auto* host = dynamic_cast<kit::qt::WindowHost*>(object);
        kit::Window* window = host != nullptr ? host->window() : nullptr;
        auto* container =
            window != nullptr ? dynamic_cast<MainContainerViewController*>(window->contentViewController()) : nullptr;
        if (container == nullptr) return false;
        const bool filled = filledEditor(*container);  // what this frame paints
        painting_ = true;
        static_cast<QObject*>(host)->event(event);
        painting_ = false;
        if (!firstFrame_) {
            firstFrame_ = true;
            steps().mark("first_frame");
        }
        if (filled) {
            quitAsked_ = true;
            steps().mark("filled_frame");
            kit::Application::shared().terminate(nullptr);
        }
        return true;
    }

private:
    bool filledEditor(MainContainerViewController& container) const {
        const auto hidden = [](const std::shared_ptr<kit::View>& overlay) { return !overlay || overlay->isHidden(); };
        return sync->seen.load() && container.uIWasCreated() && container.deviceBecameAvailableOnce() &&
               hidden(container.progressiveBlastShield) && hidden(container.staticBlastShield);
    }

    bool painting_ = false;
    bool firstFrame_ = false;
    bool quitAsked_ = false;
};

FilledFrameWatch* gWatch = nullptr;

}  // namespace

int main(int argc, char** argv) {
    steps().mark("main");
    AppComposition composition = applicationComposition();
    composition.installBackend = [](int& count, char** arguments, std::string&) {
        kit::qt::install(count, arguments,
                         {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}});
        gWatch = new FilledFrameWatch;
        ParamValueServer::sharedInstance()->registerContainer(gWatch->sync);
        qApp->installEventFilter(gWatch);
        steps().mark("backend");
        return true;
    };
    composition.uninstallBackend = [] {
        if (gWatch != nullptr) {
            qApp->removeEventFilter(gWatch);
            ParamValueServer::sharedInstance()->unregisterContainer(*gWatch->sync);
        }
        kit::qt::uninstall();
    };
    const int status = QorDozoreApplication::main(argc, argv, composition);
    steps().mark("main_returned");
    return status;
}
