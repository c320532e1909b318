#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "Application.h"
#include "DispatchClock.h"
#include "EventLoop.h"
#include "Kit.h"
#include "MainLoopBridge.h"
#include "MainQueue.h"
#include "Screenshot.h"

namespace kit::qt {
namespace {

// A bridge on a real-clock main queue; a guard ends a loop that would otherwise never end.
class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareRendering();
        initialize(queue_);
    }
    void TearDown() override { initialize(zq::dispatch::MainQueue::shared()); }
    // Runs Qt's loop (or `run`, which runs it) until something quits it; false when the guard had to.
    bool exec(const std::function<void()>& run = [] { QCoreApplication::exec(); }) {
        bool guarded = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guarded = true;
            QCoreApplication::quit();
        });
        guard.start(20000);
        run();
        return !guarded;
    }

    zq::dispatch::MainQueue queue_{zq::dispatch::DispatchClock::steady()};
};

TEST_F(LoopTest, aWorkersPostRunsInsideExecAndEndsIt) {
    MainLoopBridge bridge(queue_);
    bool ran = false;
    std::thread worker([&] {
        queue_.async([&] {
            ran = true;
            QCoreApplication::quit();
        });
    });
    const bool ended = exec();
    worker.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ran);
}

// A window that keeps itself open when Qt asks it to close, as every kit window's host does (the
// kit decides what its close box does).
class StubbornWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Once the kit has decided to end (Ctrl+Q, the Quit item), the loop ends whatever windows are
// open: Qt does not first ask them to close.
TEST_F(LoopTest, quittingEndsTheLoopWithWindowsOpen) {
    MainLoopBridge bridge(queue_);
    StubbornWindow main;
    StubbornWindow other;
    main.show();
    other.show();
    queue_.async([&] { bridge.quit(); });
    EXPECT_TRUE(exec());
}

TEST_F(LoopTest, delayedWorkRunsFromTheTimer) {
    MainLoopBridge bridge(queue_);
    std::vector<int> order;
    queue_.asyncAfter(std::chrono::milliseconds(30), [&] {
        order.push_back(2);
        QCoreApplication::quit();
    });
    queue_.async([&] { order.push_back(1); });
    EXPECT_TRUE(exec());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A message box opened inside a main-queue task keeps the queue waiting until a timer answers
// it; opened from outside a task (input), the queue runs while it is up.
TEST_F(LoopTest, aModalBoxHoldsQueuedWorkOnlyWhenOpenedFromATask) {
    struct Case {
        bool fromTask;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {true, {"open", "answered", "closed", "posted"}},
        {false, {"open", "posted", "answered", "closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromTask ? "from a task" : "from input");
        MainLoopBridge bridge(queue_);
        std::vector<std::string> order;
        auto openBox = [&] {
            order.push_back("open");
            queue_.async([&] {
                order.push_back("posted");
                if (c.fromTask) QCoreApplication::quit();
            });
            QMessageBox box;
            box.setText("Replace the preset?");
            int ticks = 0;
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                // Answer once the posted work ran, or after a while if it is held.
                const bool postedRan = std::find(order.begin(), order.end(), "posted") != order.end();
                if (postedRan || ++ticks == 10) {
                    answer.stop();
                    order.push_back("answered");
                    box.done(0);
                }
            });
            answer.start(10);
            box.exec();
            order.push_back("closed");
            if (!c.fromTask) QCoreApplication::quit();
        };
        if (c.fromTask) {
            queue_.async(openBox);
        } else {
            QTimer::singleShot(0, openBox);
        }
        EXPECT_TRUE(exec());
        EXPECT_EQ(order, c.order);
    }
}

class QuitRecorder : public ApplicationDelegate {
public:
    explicit QuitRecorder(std::vector<std::string>& order) : order_(order) {}
    void applicationWillTerminate(Application&) override { order_.push_back("will terminate"); }

private:
    std::vector<std::string>& order_;
};

// A quit requested from another thread (a termination signal) while a message box opened inside a
// main-queue task holds the queue: the box closes, the task ends, and the quit behind it runs and
// ends the application's loop.
TEST_F(LoopTest, aQuitRequestEndsABoxThatHoldsTheQueue) {
    auto bridge = std::make_shared<MainLoopBridge>(queue_);
    EventLoop::setShared(bridge);
    Application::setShared(make<Application>());
    std::vector<std::string> order;
    auto delegate = std::make_shared<QuitRecorder>(order);
    Application::shared().setDelegate(delegate);
    std::thread signal;
    queue_.async([&] {
        QMessageBox box;
        box.setText("Update Available");
        QTimer::singleShot(50, [&] { signal = std::thread([] { Application::requestTermination(); }); });
        box.exec();
        order.push_back("box closed");
    });
    const bool quit = exec([] { Application::shared().run(); });
    if (signal.joinable()) signal.join();
    EXPECT_TRUE(quit) << "the box held the quit";
    EXPECT_EQ(order, (std::vector<std::string>{"box closed", "will terminate"}));
    EventLoop::setShared(nullptr);
    Application::setShared(nullptr);
}

}  // namespace
}  // namespace kit::qt
