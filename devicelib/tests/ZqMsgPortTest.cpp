/*
 * Tests the base message port: the default answers of its operations, its observer list, and the
 * order in which notifications and list changes from several threads take effect. Observers write
 * to a shared log, and one of them can hold a notification open while other threads line up behind
 * it. The port's counters tell the tests when those threads are really waiting, which makes the
 * order repeatable. A list change waits for running notifications, a later notification waits for
 * that change, and a notification posted from inside a running one goes ahead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZqMsgPort.h"
#include "ZqMsgPortResult.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

// Makes the port's counters of queued and running work readable for the tests and takes over its
// constructors.
class TestPort : public ZqMsgPort {
public:
    using ZqMsgPort::PendingChanges;
    using ZqMsgPort::RunningNotifications;
    using ZqMsgPort::WaitingNotifications;
    using ZqMsgPort::ZqMsgPort;
};

// A shared log of "<observer>:<name>" lines, with the payload's null-ness checked on the way.
struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    bool nonNullPayload = false;
    // Returns a copy and leaves the log as it is, so a second call would give the same lines
    // again.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
};

class Recorder : public IDevicePortObserver {
public:
    // The log is kept by reference. It must outlive the port too, because the port's destructor
    // still notifies its observers.
    Recorder(const char* label, Log& log) : label_(label), log_(log) {}
    void OnPortNotification(IDevicePort*, const ZqString& name, const ZqVariant& payload) override {
        std::lock_guard<std::mutex> guard(log_.lock);
        log_.lines.push_back(label_ + ":" + name.text());
        if (std::string(name.text()) == "WillDestroy" && !payload.isNull()) {
            log_.nonNullPayload = true;
        }
    }

private:
    std::string label_;
    Log& log_;
};

TEST(ZqMsgPort, baseOperationsAnswerTheirDefaults) {
    // Two of the arguments are read back below: 3 is the mode and 7 the port tag.
    TestPort port(3, 7, 1000, 250);
    uint8_t buffer[8];
    EXPECT_EQ(port.Open(), kZqPortOK);
    EXPECT_EQ(port.Close(), kZqPortOK);
    EXPECT_EQ(port.Read(buffer, 8), kZqPortNotImplemented);
    EXPECT_EQ(port.ReadExact(buffer, 8), kZqPortNotImplemented);
    EXPECT_EQ(port.Write(buffer, 8), kZqPortNotImplemented);
    EXPECT_EQ(port.GetMode(), 3u);
    EXPECT_EQ(port.Control(), kZqPortNotSupported);
    EXPECT_EQ(port.GetTransport(), nullptr);
    EXPECT_EQ(port.GetPortTag(), 7u);
}

TEST(ZqMsgPort, observersAreKeptOnceInRegistrationOrder) {
    Log log;
    Recorder a("A", log), b("B", log), c("C", log), stranger("X", log);
    {
        TestPort port(2, 0, 0, 0);
        EXPECT_EQ(port.AddObserver(&a), kZqPortOK);
        EXPECT_EQ(port.AddObserver(&b), kZqPortOK);
        // The repeated add succeeds without a second entry and without moving the observer: the
        // count is 3 after four adds, and A is still notified before C.
        EXPECT_EQ(port.AddObserver(&a), kZqPortOK);
        EXPECT_EQ(port.AddObserver(&c), kZqPortOK);
        EXPECT_EQ(port.ObserverCount(), 3u);
        // Removing an observer that was not registered is no error and leaves the list alone.
        EXPECT_EQ(port.RemoveObserver(&stranger), kZqPortOK);
        EXPECT_EQ(port.RemoveObserver(&b), kZqPortOK);
        EXPECT_EQ(port.NotifyObservers("Ping", ZqVariant(int32_t{5})), kZqPortOK);
        EXPECT_EQ(port.ObserverCount(), 2u);
    }
    // Destruction tells every remaining observer, with a null payload.
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"A:Ping", "C:Ping", "A:WillDestroy", "C:WillDestroy"}));
    EXPECT_FALSE(log.nonNullPayload);
}

// Blocks inside its notification until released, so that a test can line other threads up
// behind a running notification.
class Blocker : public IDevicePortObserver {
public:
    void OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) override {
        // Other names pass straight through, among them the nested post and the WillDestroy of the
        // port's destructor. A second "Hold" would throw, since a promise can be set only once.
        if (std::string(name.text()) != "Hold") {
            return;
        }
        entered.set_value();
        released.wait();
        if (nestedName != nullptr) {
            // Posts on the same thread, while the outer notification is still running.
            port->NotifyObservers(nestedName, ZqVariant());
        }
    }
    std::promise<void> entered;
    std::promise<void> release;
    // Initialized from the promise above it, so the two members must stay in this order.
    std::shared_future<void> released{release.get_future().share()};
    const char* nestedName = nullptr;
};

// Polls without a time limit: a condition that is not met shows as a hanging test, not as a
// failure.
void waitFor(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ZqMsgPort, aNotificationQueuedBehindAnAddReachesTheNewObserver) {
    Log log;
    // Declared before the port, and so destroyed after it; the port still calls its observers
    // while it is being destroyed.
    Blocker blocker;
    Recorder late("Late", log);
    TestPort port(2, 0, 0, 0);
    port.AddObserver(&blocker);
    auto holding = std::async(std::launch::async, [&] { port.NotifyObservers("Hold", {}); });
    blocker.entered.get_future().wait();
    auto adding = std::async(std::launch::async, [&] { port.AddObserver(&late); });
    // The add must be waiting before the notification starts, or "After" could overtake it and
    // miss the new observer.
    waitFor([&] { return port.PendingChanges() == 1; });
    auto notifying = std::async(std::launch::async, [&] { port.NotifyObservers("After", {}); });
    // Released only once the later notification really waits behind the change; released
    // earlier, the test would pass without the queue doing anything.
    waitFor([&] { return port.WaitingNotifications() == 1; });
    // The change is admitted before the later notification, which waits for it.
    blocker.release.set_value();
    holding.get();
    adding.get();
    notifying.get();
    // "Hold" is absent because it was already running when the add was queued, so the new observer
    // was not yet in the list.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"Late:After"}));
}

TEST(ZqMsgPort, anObserverMayPostOnThePortWhileAChangeWaits) {
    Log log;
    Blocker blocker;
    blocker.nestedName = "Nested";
    Recorder watcher("W", log);
    Recorder added("N", log);
    TestPort port(2, 0, 0, 0);
    port.AddObserver(&blocker);
    port.AddObserver(&watcher);
    auto holding = std::async(std::launch::async, [&] { port.NotifyObservers("Hold", {}); });
    blocker.entered.get_future().wait();
    auto adding = std::async(std::launch::async, [&] { port.AddObserver(&added); });
    waitFor([&] { return port.PendingChanges() == 1; });
    blocker.release.set_value();
    // Without the nested post going ahead, the holder would wait for the change and the change
    // for the holder.
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    adding.get();
    // The blocker comes first in the list and posts "Nested" before it returns, so the watcher
    // sees "Nested" before "Hold". The added observer sees neither, as its change waits until both
    // are over.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"W:Nested", "W:Hold"}));
    EXPECT_EQ(port.ObserverCount(), 3u);
    EXPECT_EQ(port.RunningNotifications(), 0u);
}

TEST(ZqMsgPort, notificationsAndChangesFromManyThreadsKeepTheListConsistent) {
    Log log;
    // The recorders are declared before the port because those still registered are notified when
    // it is destroyed.
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < 4; ++i) {
        recorders.push_back(std::make_unique<Recorder>("R", log));
    }
    TestPort port(2, 0, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Even threads notify and odd ones change the list. At i = 0 an odd thread adds
                // recorder 0 and removes recorder 1; at i = 3 it adds 3 and removes 0.
                if (t % 2 == 0) {
                    port.NotifyObservers("Tick", {});
                } else {
                    port.AddObserver(recorders[static_cast<std::size_t>(i % 4)].get());
                    port.RemoveObserver(recorders[static_cast<std::size_t>((i + 1) % 4)].get());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // How many observers remain depends on how the threads interleave. Only the bound is certain:
    // four recorders, each held at most once.
    EXPECT_LE(port.ObserverCount(), 4u);
    // With the threads joined, a count other than zero would mean that a notification or change
    // had not been signed off, and later ones could wait for it forever.
    EXPECT_EQ(port.RunningNotifications(), 0u);
    EXPECT_EQ(port.PendingChanges(), 0u);
}

}  // namespace
