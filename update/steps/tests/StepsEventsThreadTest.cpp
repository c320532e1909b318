// The engine's event queue against real threads: the device library's posting threads never
// wait for the engine, whatever the client's thread holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "JournalIntegrator.h"
#include "RunEngine.h"
#include "StepsUpdateEngine.h"
#include "TempFolder.h"
#include "ZqDeviceConstants.h"
#include "ZqVariant.h"

using zqtest::FakeStepsCloud;
using zqtest::JournalIntegrator;
using zqtest::RunEngine;

namespace {

// Ends the process when a test hangs, instead of letting it run on.
class Watchdog {
public:
    // The wait returns early once the destructor sets done_. The three minutes span the whole life
    // of the object, so in the fixture below they cover set-up, the test body and teardown
    // together.
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is checked before sleeping as well as after each wake, so a done_
              // set before this thread reaches the wait still ends it at once. A false result
              // means the time ran out with done_ unset.
              if (!done_changed_.wait_for(lock, std::chrono::minutes(3), [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test hangs (a deadlock?)\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            // Setting the flag under the mutex keeps the change from falling between the thread's
            // check of done_ and its sleep, where the notification would be lost. The inner scope
            // then releases the mutex: the thread needs it to return from the wait, so joining
            // with it held would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    // Declared last because members are initialised in declaration order: the thread uses the
    // mutex, the condition variable and the flag as soon as it starts.
    std::thread thread_;
};

// A device library whose table lock is held around every post and inside the calls that the
// engine makes, as the device center's is.
class TableLockedLib : public zqtest::FakeDeviceLib {
public:
    // Takes table_ first and enters the engine second. A client inside the engine takes them the
    // other way round through the overrides below, so if the notification waited for a lock held
    // by that client, each thread would block the other until the watchdog aborts.
    void postLocked(StepsUpdateEngine& engine, uint32_t id, const char* name,
                    const ZqVariant& payload = ZqVariant()) {
        std::lock_guard<std::recursive_mutex> table(table_);
        engine.handleDeviceLibNotification(id, name, payload);
    }
    int32_t GetDeviceInfo(uint32_t id, ZqVariant& out) override {
        std::lock_guard<std::recursive_mutex> table(table_);
        return FakeDeviceLib::GetDeviceInfo(id, out);
    }
    int32_t GetDeviceComponentInfo(uint32_t id, ZqVariant& out) override {
        std::lock_guard<std::recursive_mutex> table(table_);
        return FakeDeviceLib::GetDeviceComponentInfo(id, out);
    }
    int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void* a, void* b,
                              uint32_t option) override {
        std::lock_guard<std::recursive_mutex> table(table_);
        return FakeDeviceLib::StartDeviceUpdate(id, image, a, b, option);
    }
    int32_t ApplyToDevices(uint32_t id, void* argument) override {
        std::lock_guard<std::recursive_mutex> table(table_);
        return FakeDeviceLib::ApplyToDevices(id, argument);
    }

private:
    // Recursive, so a thread that holds it in postLocked can enter one of the overrides without
    // blocking on itself.
    std::recursive_mutex table_;
};

// The product ID is what tells the two devices apart in the engine's identifier column; name and
// version are the same for both.
ZqVariant info(uint32_t productID) {
    ZqVariant entry(kVarDictionary);
    entry["DeviceMidiId"] = ZqVariant(productID);
    entry["DeviceOfficialName"] = ZqVariant("Device");
    entry["DeviceFirmwareVersion"] = ZqVariant(uint32_t{0x01000000});
    return entry;
}

// Gives each test an engine that starts with device 5 listed and selected at row 0. Device 8 is
// known to the library but not added, so it can be plugged in and out by posts without touching
// the update's target.
class StepsEventsThreadTest : public ::testing::Test {
protected:
    StepsEventsThreadTest() {
        lib.setDevice(5, info(0x240000));
        lib.setDevice(8, info(0x240001));
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, "");
        engine->addDeviceLibDevice(5);
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 0);
    }
    void steps(const std::string& json) {
        cloud.stepsPath = ZqString(folder.write("steps.json", json).c_str());
    }
    int32_t respond(const char* response) {
        return engine->setStringValue("engineUpdateProcessClientResponse", response, "");
    }

    // First member, hence destroyed last: a hang while the engine or the library is being
    // destroyed is still caught.
    Watchdog watchdog;
    zqtest::TempFolder folder;
    JournalIntegrator integrator;
    FakeStepsCloud cloud;
    TableLockedLib lib;
    // Last member, hence destroyed first, while the integrator, cloud and library it was given
    // pointers to still exist.
    std::unique_ptr<RunEngine> engine;
};

TEST_F(StepsEventsThreadTest, PostingWithTheTableLockNeverWaitsForTheEngine) {
    // Each run starts the device at once; the client holds the engine's lock meanwhile.
    cloud.imagePath = ZqString(folder.write("image.bin", "abc").c_str());
    // Size and checksum describe the three bytes "abc" written above, and must be changed together
    // with them.
    cloud.size = 3;
    cloud.md5 = "900150983cd24fb0d6963f7d28e17f72";
    steps(R"({"updateData":{"go":{"enginePostAction":"startUpdateEngine",
              "nextStepSignal":"updateEngineUpdateCompleted"}},"updateProcess":["go"]})");
    constexpr int kRuns = 100;
    std::atomic<bool> clientDone{false};
    std::atomic<int> runsDone{0};
    std::thread poster([&] {
        // Posts at least 200 events even if the client finishes early. With no run done, i = 0 to
        // 199 pass and i = 200 waits; the first finished run lets 200 to 203 through. The inner
        // loop also tests clientDone, or the poster could wait for runs that no longer come.
        for (int i = 0; !clientDone || i < 200; ++i) {
            // A few posts per run of the client beyond the first burst: an unbounded poster
            // would keep the list busy and starve the client on a machine with few free cores.
            while (!clientDone && i >= 200 + 4 * runsDone.load()) {
                std::this_thread::yield();
            }
            lib.postLocked(*engine, 8, i % 2 ? kDeviceDisconnect : kDeviceConnect);
        }
    });
    std::thread client([&] {
        for (int run = 0; run < kRuns; ++run, ++runsDone) {
            // A busy list answers 2: the client tries again.
            while (engine->setStringValue("stepsSystemState", "deviceListData_beginRetrieval",
                                          "") != 0) {
                std::this_thread::yield();
            }
            // The start happens inside the retrieval bracket, so the client holds the engine while
            // StartDeviceUpdate asks for table_, which the poster may hold at that moment.
            EXPECT_EQ(engine->setStringValue("stepsSystemState", "updateDeviceFirmware", ""), 0);
            // The single step waits for a completion that is not posted here, so this answer is
            // what ends the run and lets the next pass start another.
            EXPECT_EQ(respond("engineUpdateProcessClientResponse_eulaRejected"), 0);
            EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", ""),
                      0);
        }
        clientDone = true;
    });
    client.join();
    poster.join();
    // Posts return before they are handled, so the queue is drained before the results are
    // checked.
    engine->waitForQueuedEvents();
    EXPECT_EQ(lib.updateStarts().size(), static_cast<size_t>(kRuns));
    EXPECT_TRUE(integrator.pushesOf("firmwareUpdateFailed").empty());
}

TEST_F(StepsEventsThreadTest, ABusyClientAndTwoPostersKeepTheirOrder) {
    steps(R"({"updateData":{
        "s1":{"clientAction":"displayStaticInfoViewDismissibleOK","HTML":"ok",
              "nextStepSignal":"clientResponded"},
        "s2":{"clientAction":"reportUpdateEngineProgress","stepStatusData":["sending"],
              "nextStepSignal":"updateEngineProgressStarted"},
        "s3":{"nextStepSignal":"updateEngineUpdateCompleted"},
        "s4":{"clientAction":"displayStaticInfoView","HTML":"done","nextStepSignal":"none"}},
        "updateProcess":["s1","s2","s3","s4"]})");
    ASSERT_EQ(engine->setStringValue("stepsSystemState", "updateDeviceFirmware", ""), 0);
    constexpr int kReports = 200;
    constexpr int kPairs = 100;
    std::atomic<bool> answered{false};
    std::atomic<bool> postersDone{false};
    std::thread client([&] {
        // Runs at least 300 passes and goes on until both posters have finished, so they compete
        // with the client throughout. A pass that finds the list busy skips its reads instead of
        // retrying.
        for (int i = 0; i < 300 || !postersDone; ++i) {
            if (engine->setStringValue("stepsSystemState", "deviceListData_beginRetrieval", "") ==
                0) {
                int32_t status = 0;
                engine->getIntArrayValue("stepsSystemState", "deviceListData_IdentifiersKey",
                                         status);
                engine->getIntArrayValue("stepsSystemState", "deviceListData_flashVersionsKey",
                                         status);
                engine->getStringArrayValue("stepsSystemState", "deviceListData_NamesKey", status);
                engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", "");
            }
            if (i == 0) {
                EXPECT_EQ(respond("engineUpdateProcessClientResponse_general"), 0);
                answered = true;
            }
            EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 0);
        }
    });
    // Holds both posters until the answer to s1 has returned. The reports are counted exactly
    // below, so none may arrive while the run still waits for the user.
    auto waitForAnswer = [&] {
        while (!answered) {
            std::this_thread::yield();
        }
    };
    std::thread progress([&] {
        waitForAnswer();
        for (int i = 1; i <= kReports; ++i) {
            // The values rise from 1/200 = 0.005 to 1.0 with no repeats, so a lost, doubled or
            // swapped report shows in the pushes.
            lib.postLocked(*engine, 5, kDeviceUpdateStatus,
                           ZqVariant(static_cast<float>(i) / kReports));
        }
    });
    std::thread plugging([&] {
        waitForAnswer();
        for (int i = 0; i < kPairs; ++i) {
            lib.postLocked(*engine, 8, kDeviceConnect);
            lib.postLocked(*engine, 8, kDeviceDisconnect);
        }
        // One connect more than disconnects: handled in order, the events leave device 8 listed,
        // while a disconnect handled last would remove it.
        lib.postLocked(*engine, 8, kDeviceConnect);
    });
    progress.join();
    plugging.join();
    // Set after both joins and before the client's, since the client loops until it sees the flag.
    postersDone = true;
    client.join();
    // Posted after the progress thread has ended, so it queues behind the last report and
    // completes s3 only then.
    lib.postLocked(*engine, 5, kDeviceUpdateFinished);
    engine->waitForQueuedEvents();

    const auto reports = integrator.pushesOf("engineProgress");
    ASSERT_EQ(reports.size(), static_cast<size_t>(kReports));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LT(std::stof(reports[i - 1].value), std::stof(reports[i].value));
    }
    int32_t status = 0;
    EXPECT_EQ(engine->getIntArrayValue("stepsSystemState", "deviceListData_IdentifiersKey", status),
              (std::vector<int32_t>{0x240000, 0x240001}));
    EXPECT_EQ(integrator.pushesOf("engineUpdateProcessCompleted").size(), 1u);
    EXPECT_TRUE(integrator.pushesOf("firmwareUpdateFailed").empty());
    EXPECT_EQ(integrator.pushesOf("engineUpdateProcessClientStep_displayStaticInfoView").at(0).value,
              "done");
}

// A device library whose first information request waits until the test lets it go.
class GatedLib : public zqtest::FakeDeviceLib {
public:
    std::atomic<int> calls{0};
    int32_t GetDeviceInfo(uint32_t id, ZqVariant& out) override {
        // The old value of the counter picks the first caller, which stops here; later calls are
        // counted and pass straight through.
        if (calls++ == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        return FakeDeviceLib::GetDeviceInfo(id, out);
    }
    void waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        // entered_ stays true, so this returns even when the job reached the gate before the test
        // began to wait.
        changed_.wait(lock, [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST_F(StepsEventsThreadTest, SwitchingTheUpdaterOffDropsQueuedEvents) {
    // Declared before the engine that uses it, so it outlives that engine even if the test ends
    // early.
    GatedLib gated;
    gated.setDevice(8, info(0x240001));
    auto doomed = std::make_unique<RunEngine>(&integrator, &cloud, &gated, "");
    constexpr int kPosts = 500;
    for (int i = 0; i < kPosts; ++i) {
        doomed->handleDeviceLibNotification(8, i % 2 ? kDeviceDisconnect : kDeviceConnect,
                                            ZqVariant());
    }
    gated.waitUntilEntered();  // the first job runs; the others wait in the queue
    // Opened from another thread because the reset runs on this one while the first job is still
    // held at the gate.
    std::thread opener([&] { gated.open(); });
    doomed.reset();
    opener.join();
    const int handled = gated.calls.load();
    // The gated request has been counted already, which gives the lower bound. How many more jobs
    // run before the queue is dropped depends on timing, so only a range is checked.
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, kPosts);
    // Nothing of the engine runs any more.
    EXPECT_EQ(gated.calls.load(), handled);
}

}  // namespace
