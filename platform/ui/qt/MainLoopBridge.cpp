#include "MainLoopBridge.h"

#include <chrono>
#include <cmath>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QWidget>

#include "Application.h"
#include "MainQueue.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// Rounds of one pump before Qt gets its turn, so work that keeps posting itself cannot starve
// painting and input.
constexpr int roundsPerPump = 1000;

}  // namespace

MainLoopBridge::MainLoopBridge(zq::dispatch::MainQueue& queue) : queue_(queue) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] { pump(); });
    queue_.setWakeHandler([this] { wake(); });
    wake();  // work posted before the bridge existed
}

MainLoopBridge::~MainLoopBridge() {
    // After this no thread calls wake(); queued calls die with the receiver.
    queue_.setWakeHandler({});
}

void MainLoopBridge::wake() {
    if (!wakePosted_.exchange(true)) {
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                wakePosted_ = false;
                pump();
            },
            Qt::QueuedConnection);
    }
}

void MainLoopBridge::pump() {
    // A quit has been asked for (its post woke this pump): the modal sessions end first, so that
    // the task holding the queue with one of them returns and the quit behind it runs.
    if (Application::isTerminating()) {
        endModalSessions();
    }
    // Inside a main-queue task (a modal loop it opened) the queue waits: the pump running that
    // task goes on once the task returns and finds the work then.
    if (queue_.isCurrent() || pumping_) {
        return;
    }
    pumping_ = true;
    int rounds = 0;
    while (queue_.runPending() > 0) {
        if (++rounds == roundsPerPump) {
            wake();
            break;
        }
    }
    pumping_ = false;
    WindowHost::syncAll();
    armTimer();
}

void MainLoopBridge::armTimer() {
    const auto deadline = queue_.nextDeadline();
    if (!deadline) {
        timer_.stop();
        return;
    }
    const auto wait = queue_.clock().realTimeUntil(*deadline);
    if (!wait) {
        timer_.stop();  // a clock only an advance moves
        return;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    timer_.start(static_cast<int>(std::max<long long>(0, std::min<long long>(milliseconds, 24LL * 3600 * 1000))));
}

void MainLoopBridge::run() {
    QCoreApplication::exec();
}

void MainLoopBridge::endModalSessions() {
    // Menus first, then the boxes and panels, innermost first; each closes as cancelled, and its
    // own exec() returns once control is back in its loop.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    QWidget* refused = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == refused) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (modal->isVisible()) refused = modal;
    }
}

void MainLoopBridge::quit() {
    // The kit has decided to end: leave the loop now. Qt's quit() would first ask every window to
    // close and give up when one refuses, and every host refuses (its close box belongs to the
    // kit), so Ctrl+Q did nothing while a second window was open.
    QCoreApplication::exit(0);
}

}  // namespace kit::qt
