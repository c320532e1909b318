#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DetectionFakes.h"
#include "ZqDeviceConstants.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"

// Detection as a whole process sees it: the MIDI client of the detection thread, the thread
// registry that the library shares, and device threads that report while they are stopped.

namespace {

// The detection thread's 2000 ms passes shrink to 20 ms.
constexpr double kTimeScale = 0.01;

bool acceptEveryDevice(ZqVariant*) {
    return true;
}

// Polls a condition in real time, generously bounded; for states that the detection thread
// reaches on its own schedule.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class DeviceDetectionTest : public testing::Test {
protected:
    void SetUp() override {
        service = std::make_shared<CountingMidiService>();
        MidiService::install(service);
        FakeQorDevice::script = &script;
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&FakeQorDevice::create);
        ZqSetTimeScale(kTimeScale);
        center = std::make_unique<ZqMIDIDeviceCenter>();
    }

    void TearDown() override {
        // Workers that a stuck Stop left behind still use their devices.
        EXPECT_TRUE(eventually([&] { return script.liveWorkers.load() == 0; }));
        center.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        ZqSetTimeScale(1.0);
        MidiService::install(nullptr);
    }

    int32_t initialize() { return center->Initialize(nullptr, &acceptEveryDevice, true); }

    uint32_t listedCount() {
        ZqArray<unsigned int> ids(8, 8);
        center->GetDeviceIDs(ids);
        return ids.count();
    }

    FakeDeviceScript script;
    std::shared_ptr<CountingMidiService> service;
    std::unique_ptr<ZqMIDIDeviceCenter> center;
    RecordingDelegate delegate;
};

}  // namespace

TEST_F(DeviceDetectionTest, sourcesWithoutAnyMidiDeviceAreIgnored) {
    service->addNamedDevice("Qor10Zr");
    service->noDevices = true;
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(script.constructed.load(), 0);
    EXPECT_EQ(listedCount(), 0u);
}

TEST_F(DeviceDetectionTest, terminateEndsTheDetectionThreadAndItsClientAndInitializeStartsOne) {
    ASSERT_EQ(initialize(), 0);
    ASSERT_TRUE(eventually([&] { return service->liveClientCount() == 1; }));

    EXPECT_EQ(center->Terminate(), 0);
    EXPECT_EQ(service->liveClientCount(), 0);

    ASSERT_EQ(initialize(), 0);
    // A second Initialize while initialised changes nothing.
    ASSERT_EQ(initialize(), 0);
    ASSERT_TRUE(eventually([&] { return service->createdClientCount() == 2; }));
    EXPECT_EQ(service->liveClientCount(), 1);

    // The one thread that runs now serves arrivals, once.
    center->SetNotificationDelegate(&delegate, nullptr);
    service->addNamedDevice("Qor10Zr");
    ASSERT_TRUE(delegate.waitFor(kDeviceConnect));
    service->addNamedDevice("LE_QorZr");
    ASSERT_TRUE(delegate.waitFor(kDeviceConnect, 2));
    EXPECT_EQ(script.constructed.load(), 2);

    center.reset();
    EXPECT_EQ(service->liveClientCount(), 0);
}

// Without a scan of its own, Initialize returns while the detection thread has not even made its
// client; the thread's first scan then finds the device present at the start and the one that
// came before the client existed, each announced once.
TEST_F(DeviceDetectionTest, initializeWithoutAScanLeavesTheFirstScanToTheDetectionThread) {
    service->addNamedDevice("Qor10Zr");
    service->holdClients(true);
    center->SetNotificationDelegate(&delegate, nullptr);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        EXPECT_EQ(center->Initialize(nullptr, &acceptEveryDevice, false), 0);
        returned = true;
    });
    const bool returnedWhileHeld = eventually([&] { return returned.load(); });
    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_EQ(script.constructed.load(), 0);
    service->addNamedDevice("LE_QorZr");
    service->holdClients(false);
    caller.join();

    ASSERT_TRUE(delegate.waitFor(kDeviceConnect, 2));
    EXPECT_EQ(script.constructed.load(), 2);
    EXPECT_EQ(listedCount(), 2u);
    EXPECT_EQ(delegate.count(kDeviceConnect), 2u);
}

TEST_F(DeviceDetectionTest, destroyingTheLibraryLeavesTheThreadRegistryToItsOtherUsers) {
    std::atomic<bool> release{false};
    struct Context {
        std::atomic<bool>* release;
    } context{&release};
    uint32_t otherThread = 0;
    ASSERT_TRUE(ZqThreadPool::instance()->startThread(
        [](void* argument) -> int32_t {
            auto* c = static_cast<Context*>(argument);
            while (!c->release->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 7;
        },
        &context, &otherThread));

    ASSERT_EQ(initialize(), 0);
    center.reset();

    EXPECT_TRUE(ZqThreadPool::instance()->isRunning(otherThread));
    release = true;
    EXPECT_EQ(ZqThreadPool::instance()->waitForThread(otherThread, kZqWaitForever), 7);
}

TEST_F(DeviceDetectionTest, aDeviceThreadThatReportsWhileStoppingIsNotWaitedForUnderALock) {
    // The device's worker reports "DeviceState" on its way out; the delegate then asks for the
    // device list, which needs the center's locks. Whoever stops the device must hold none.
    script.withWorker = true;
    service->addNamedDevice("Qor10Zr");
    const auto secondRefs = service->addNamedDevice("LE_QorZr");
    ASSERT_EQ(initialize(), 0);
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == kDeviceState) {
            ZqArray<unsigned int> ids(8, 8);
            center->GetDeviceIDs(ids);
        }
    });
    center->SetNotificationDelegate(&delegate, nullptr);

    // Parked by an unplug (a rescan on the detection thread) ...
    ASSERT_EQ(service->removeDevice(secondRefs.device), noErr);
    ASSERT_TRUE(delegate.waitFor(kDeviceDisconnect));
    // ... and by suspension on this thread.
    EXPECT_EQ(center->SuspendDeviceDetection(), 0);
    ASSERT_TRUE(delegate.waitFor(kDeviceDisconnect, 2));
    ASSERT_TRUE(eventually([&] { return script.liveWorkers.load() == 0; }));
    EXPECT_EQ(script.stuckStops.load(), 0);
    EXPECT_EQ(delegate.count(kDeviceState), 2u);
}

TEST_F(DeviceDetectionTest, aRescanNeverShowsAPresentDeviceAsGone) {
    // Another thread keeps asking for the device list. Each rescan, once it has found a device
    // again but before taking it back (both devices are pending then), goes on only when a query
    // of that thread is under way, so that every rescan meets a query whatever the scheduling.
    std::mutex queryLock;
    std::condition_variable queryChanged;
    uint64_t queriesStarted = 0;
    uint64_t queriesAnswered = 0;
    int shortLists = 0;
    std::atomic<bool> rescanWaitsForAQuery{false};
    int rescansMetAQuery = 0;  // touched by the rescanning thread, this one
    script.onFoundAgain = [&] {
        if (!rescanWaitsForAQuery.exchange(false)) {
            return;
        }
        std::unique_lock<std::mutex> lock(queryLock);
        if (queryChanged.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return queriesStarted > queriesAnswered; })) {
            ++rescansMetAQuery;
        }
    };
    service->addNamedDevice("Qor10Zr");
    service->addNamedDevice("LE_QorZr");
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(listedCount(), 2u);
    center->SetNotificationDelegate(&delegate, nullptr);
    // Slow scans, so that a query that were not held off would land amid one.
    script.matchDelayMs = 5;

    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done.load()) {
            {
                std::lock_guard<std::mutex> guard(queryLock);
                ++queriesStarted;
            }
            queryChanged.notify_all();
            const uint32_t listed = listedCount();
            {
                std::lock_guard<std::mutex> guard(queryLock);
                ++queriesAnswered;
                if (listed != 2u) {
                    ++shortLists;
                }
            }
        }
    });
    for (int i = 0; i < 3; ++i) {
        rescanWaitsForAQuery = true;
        EXPECT_EQ(center->ResumeDeviceDetection(), 0);
    }
    done = true;
    asker.join();
    script.onFoundAgain = nullptr;
    EXPECT_EQ(rescansMetAQuery, 3);
    EXPECT_EQ(shortLists, 0);
    EXPECT_EQ(listedCount(), 2u);
    EXPECT_EQ(delegate.count(kDeviceDisconnect), 0u);
}
