#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingDelegate.h"
#include "TempFolder.h"
#include "TestDevice.h"
#include "VirtualMidiService.h"
#include "ZqDeviceCenterBase.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqTime.h"

namespace {

namespace fs = std::filesystem;

// What the next created device answers to Initialize, and how many devices are alive.
std::atomic<int32_t> gInitializeResult{0};
// Atomic because the detection thread creates and deletes devices while a test body reads the
// count. TearDown expects it to be back at 0.
std::atomic<int> gLiveDevices{0};
// Slept at the start of each Initialize, which stretches identification so that scans on several
// threads overlap.
std::atomic<int> gInitializeDelayMs{0};

// A vezurozer stand-in: it keeps the MIDI device ID that detection gave its transport and
// answers Initialize as the test asks.
class CenterTestDevice : public TestDevice {
public:
    explicit CenterTestDevice(IZqDeviceOwner* owner) : TestDevice(owner) { ++gLiveDevices; }
    ~CenterTestDevice() override { --gLiveDevices; }

    // The payload is cast to ZqMidiTransport without a look at the record's kind, so this device
    // must be created for MIDI records alone.
    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(gInitializeDelayMs.load()));
        const int32_t result = SetTransport(transport, filter);
        // A negative answer from SetTransport ends the call before the payload is read or an ID is
        // set.
        if (result < 0) {
            return result;
        }
        // The ID is stored before the configured result is returned, so a device told to answer an
        // error still carries it.
        setMidiDeviceId(static_cast<uint32_t>(
            static_cast<const ZqMidiTransport*>(transport->payload)->midiDeviceId));
        return gInitializeResult.load();
    }
    int32_t Open() override {
        portsOpen_.store(true);
        return 0;
    }
    int32_t Close() override {
        portsOpen_.store(false);
        return 0;
    }
    // The argument is ignored, which is why the tests can pass nullptr.
    int32_t Apply(void*) override { return applyResult; }
    // A vezurozer identifies itself again when its transport comes back.
    int32_t Reactivate(const DeviceTransportDescriptor*, uint32_t) override { return 0; }

    // Sets state and readiness independently, so a test can build combinations such as hidden yet
    // ready.
    void hide(uint32_t state, bool ready) {
        ChangeState(state);
        ready_.store(ready);
    }

    int32_t applyResult = 0;
};

// Hands over a raw pointer that the center must delete. Because the fixture registers this
// factory, InspectableCenter::device() can cast what it finds to CenterTestDevice.
ZqMidiDevice* makeTestDevice(IZqDeviceOwner* owner) {
    return new CenterTestDevice(owner);
}

// Initialize refuses a null filter with kZqDeviceCenterNoFilter, so tests that want every device
// still have to pass one.
bool acceptEverything(ZqVariant*) {
    return true;
}

// Exposes the operation lock so a test can see whether a notification arrives under it.
class InspectableCenter : public ZqMIDIDeviceCenter {
public:
    // The table lock covers the lookup alone. The returned pointer stays valid only as long as the
    // center keeps the device, so use it while nothing can remove or terminate it.
    CenterTestDevice* device(uint32_t handle) {
        tableLock_.lock();
        auto* found = static_cast<CenterTestDevice*>(FindDevice(handle));
        tableLock_.unlock();
        return found;
    }
    // The attempt is made on a thread of its own, so a lock held by the caller counts as taken
    // even if its owner could enter it again. The join makes the write to the local flag visible
    // before it is read.
    bool operationLockFreeElsewhere() {
        bool free = false;
        std::thread other([&] {
            free = operationLock_.tryLock();
            if (free) {
                operationLock_.unlock();
            }
        });
        other.join();
        return free;
    }
    // Runs on the posting thread when a notification is posted, whichever way it takes (by the
    // device or by its handle), before the center does anything with it.
    void holdPosts(std::function<void(const std::string& name)> hold) {
        // Posting threads may be reading the hook while a test replaces it. Passing nullptr
        // switches it off.
        std::lock_guard<std::mutex> guard(holdLock_);
        hold_ = std::move(hold);
    }
    void PostNotification(ZqDevice* device, const ZqString& name, ZqVariant* payload) override {
        hold(name);
        ZqMIDIDeviceCenter::PostNotification(device, name, payload);
    }

protected:
    // The route by handle: it needs no device pointer, so it can still run after the device has
    // been deleted.
    void DeliverNotification(uint32_t id, const ZqString& name, ZqVariant* payload) override {
        hold(name);
        ZqMIDIDeviceCenter::DeliverNotification(id, name, payload);
    }

private:
    // The hook is copied under the lock and called after the lock is released. A hook may block
    // for a long time, and calling it under holdLock_ would stop every other post and holdPosts()
    // as well.
    void hold(const ZqString& name) {
        std::function<void(const std::string&)> hold;
        {
            std::lock_guard<std::mutex> guard(holdLock_);
            hold = hold_;
        }
        // Calling an empty std::function throws, and the hook is empty unless a test has set one.
        if (hold) {
            hold(name.text());
        }
    }

    std::mutex holdLock_;
    std::function<void(const std::string&)> hold_;
};

// Uses one name in every name field of the spec, so the center meets the tested name whichever of
// them it reads.
VirtualMidiService::DeviceSpec deviceNamed(const std::string& name) {
    return {name, "Corvalt", name, {{name, {name}, {name}}}};
}

// The center is declared after the service and the delegate it uses, so it would be destroyed
// before them even without the explicit reset in TearDown.
struct DeviceCenterTest : ::testing::Test {
    void SetUp() override {
        // Runs the library's scaled waits at a hundredth of their length: one of 1 s takes 10 ms.
        // The sleeps written in the tests themselves are not scaled.
        ZqSetTimeScale(0.01);
        midi = VirtualMidiService::installNew();
        // These globals outlive a test, so values left by the previous one must be cleared.
        gInitializeResult = 0;
        gInitializeDelayMs = 0;
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&makeTestDevice);
        // Removes preferences and logs left by earlier tests. XDG_DATA_HOME must be set, since a
        // path cannot be built from the null that getenv returns otherwise.
        fs::remove_all(fs::path(std::getenv("XDG_DATA_HOME")) / "Corvalt");
    }
    void TearDown() override {
        // The center goes first: its devices must be deleted before the live count is checked, and
        // its detection thread must not outlast the factory.
        center.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        ZqSetTimeScale(1.0);
        EXPECT_EQ(gLiveDevices.load(), 0);
    }

    // The delegate is attached after Initialize, so devices plugged in before start() are listed
    // at once but their first "DeviceConnect" is not recorded. Counts in the tests depend on this
    // order.
    void start() {
        center = std::make_unique<InspectableCenter>();
        ASSERT_EQ(center->Initialize(nullptr, &acceptEverything, true), 0);
        center->SetNotificationDelegate(&delegate, nullptr);
    }
    // Keeps the center's order. Several tests compare whole vectors, so they also check that this
    // order is stable.
    std::vector<uint32_t> listed() {
        ZqArray<unsigned int> ids(8, 8);
        center->GetDeviceIDs(ids);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ids.count(); ++i) {
            out.push_back(ids[i]);
        }
        return out;
    }
    uint32_t midiIdOf(uint32_t handle) {
        ZqVariant info;
        center->GetDeviceInfo(handle, info);
        return info["DeviceMidiId"].toUInt32();
    }

    std::shared_ptr<VirtualMidiService> midi;
    RecordingDelegate delegate;
    std::unique_ptr<InspectableCenter> center;
};

// A name has to be accepted first and then matched to an identification row; "Ferrow 999" passes
// the first step and fails the second. "Qor30Zr WIRELESS" and "Qor30ZrA WIRELESS" must give
// 0x240002 and 0x240003, so the longer name may not fall into the shorter one's row.
TEST_F(DeviceCenterTest, recognisesSourcesByNameAndIdentifiesThemByPrefix) {
    const struct {
        const char* name;
        uint32_t midiDeviceId;  // 0: no device object
    } cases[] = {
        {"Qor10Zr", 0x240000},
        {"Qor10Zr WIRELESS", 0x240000},  // the first row takes any "Qor10Zr..." name
        {"Qor30Zr WIRELESS", 0x240002},
        {"Qor30ZrA WIRELESS", 0x240003},
        {"LE_QorZr 2", 0x240002},
        {"Qor30Zr", 0},        // shorter than every accepted name it starts
        {"Ferrow 60-112", 0},  // recognised, but no device class of this system
        {"Ferrow 999", 0},     // accepted name without an identification row
        {"qor10zr", 0},        // names compare case-sensitively
        {"Something else", 0},
    };
    for (const auto& c : cases) {
        // The source exists before the center does, so Initialize itself finds it and the list can
        // be read without waiting.
        midi = VirtualMidiService::installNew();
        auto refs = midi->addDevice(deviceNamed(c.name));
        start();
        const auto ids = listed();
        if (c.midiDeviceId == 0) {
            EXPECT_TRUE(ids.empty()) << c.name;
        } else {
            ASSERT_EQ(ids.size(), 1u) << c.name;
            EXPECT_EQ(midiIdOf(ids[0]), c.midiDeviceId) << c.name;
        }
        center.reset();
    }
}

TEST_F(DeviceCenterTest, arrivalsRemovalsAndReturnsKeepTheHandle) {
    start();
    EXPECT_TRUE(listed().empty());

    auto refs = midi->addDevice(deviceNamed("Qor30Zr WIRELESS"));
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const auto ids = listed();
    ASSERT_EQ(ids.size(), 1u);
    const uint32_t handle = ids[0];
    EXPECT_EQ(delegate.posted()[0].deviceId, handle);

    // Another device arriving rescans: the known vezurozer is left alone.
    midi->addDevice(deviceNamed("Unrelated synth"));
    midi->addDevice(deviceNamed("Ferrow 60-112"));
    // Nothing is posted when a source is ignored, so the test can only give detection some time
    // and then check that the count has not moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate.count("DeviceConnect"), 1u);
    EXPECT_EQ(listed(), ids);

    // Unplugged: parked with exactly one "DeviceDisconnect"; opening it is refused.
    midi->removeDevice(refs.device);
    ASSERT_TRUE(delegate.waitFor("DeviceDisconnect"));
    EXPECT_TRUE(listed().empty());
    ZqArray<unsigned int> parked(8, 8);
    center->GetParkedDeviceIDs(parked);
    ASSERT_EQ(parked.count(), 1u);
    EXPECT_EQ(parked[0], handle);
    // A parked device is still known by its handle, so the answer is an inactive transport and not
    // the kZqDeviceCenterNoSuchDevice that an unknown handle gets.
    EXPECT_EQ(center->OpenDevice(handle), kZqDeviceCenterTransportInactive);
    EXPECT_EQ(center->CloseDevice(handle), kZqDeviceCenterTransportInactive);

    // Plugged in again: the same handle comes back.
    midi->addDevice(deviceNamed("Qor30Zr WIRELESS"));
    // The second argument is a running total: the first arrival counts as 1, so the return is
    // complete at 2.
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 2));
    EXPECT_EQ(listed(), ids);
    EXPECT_EQ(delegate.posted().back().deviceId, handle);
    EXPECT_EQ(delegate.count("DeviceDisconnect"), 1u);
}

TEST_F(DeviceCenterTest, overlappingScansCreateOneDevicePerTransport) {
    start();
    // Set after start() and before the device is added, so the arriving device's identification is
    // the slow one.
    gInitializeDelayMs = 20;  // a slow identification widens the window for a second scan
    midi->addDevice(deviceNamed("Qor10Zr"));
    std::vector<std::thread> scanners;
    for (int i = 0; i < 4; ++i) {
        scanners.emplace_back([this] { center->ScanSources(); });
    }
    scanners.emplace_back([this] { center->RefreshDevices(false); });
    for (auto& scanner : scanners) {
        scanner.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the detection thread's pass
    // Counts live objects, which also reveals a duplicate that was created but never listed.
    EXPECT_EQ(gLiveDevices.load(), 1);
    EXPECT_EQ(delegate.count("DeviceConnect"), 1u);
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(DeviceCenterTest, suspendParksEverythingAndResumeBringsItBack) {
    midi->addDevice(deviceNamed("Qor10Zr"));
    midi->addDevice(deviceNamed("Qor30ZrA WIRELESS"));
    start();
    const auto ids = listed();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(center->OpenDevice(ids[0]), 0);

    EXPECT_EQ(center->SuspendDeviceDetection(), 0);
    // Read without waiting: both notices must have been posted by the time the suspend call
    // returns.
    EXPECT_EQ(delegate.count("DeviceDisconnect"), 2u);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(center->IsDeviceOpen(ids[0]));  // closed before it was parked

    EXPECT_EQ(center->ResumeDeviceDetection(), 0);
    // Two and not four, because the connections made during start() came before the delegate was
    // attached.
    EXPECT_EQ(delegate.count("DeviceConnect"), 2u);
    EXPECT_EQ(listed(), ids);
    EXPECT_FALSE(center->IsResumingDetection());
}

TEST_F(DeviceCenterTest, listsOnlyVisibleDevicesAndAppliesToAll) {
    midi->addDevice(deviceNamed("Qor10Zr"));
    midi->addDevice(deviceNamed("Qor30Zr WIRELESS"));
    midi->addDevice(deviceNamed("Qor30ZrA WIRELESS"));
    start();
    const auto ids = listed();
    ASSERT_EQ(ids.size(), 3u);
    CenterTestDevice* hidden = center->device(ids[0]);
    CenterTestDevice* hiddenUnlessReady = center->device(ids[1]);
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(hiddenUnlessReady, nullptr);

    // Being ready does not help a device in the hidden state, while the other state follows
    // readiness: ids[1] is listed while ready and drops out once its flag is false.
    hidden->hide(kDeviceStateHidden, true);
    hiddenUnlessReady->hide(kDeviceStateHiddenUnlessReady, true);
    EXPECT_EQ(listed(), (std::vector<uint32_t>{ids[1], ids[2]}));
    EXPECT_FALSE(center->IsDeviceIDListed(ids[0]));
    hiddenUnlessReady->hide(kDeviceStateHiddenUnlessReady, false);
    EXPECT_EQ(listed(), (std::vector<uint32_t>{ids[2]}));
    EXPECT_EQ(center->GetDeviceState(ids[1]), uint32_t{kDeviceStateHiddenUnlessReady});

    // A device that is not ready refuses updates and Apply; Apply to all reports a failure.
    EXPECT_EQ(center->ApplyToDevices(ids[1], nullptr), kZqDeviceCenterNotReady);
    EXPECT_EQ(center->CancelDeviceUpdate(ids[1]), kZqDeviceCenterNotReady);
    // Handle 0 addresses all devices. ids[1] is still not ready here, yet the result is 0, so such
    // a device does not make the whole call fail.
    EXPECT_EQ(center->ApplyToDevices(0, nullptr), 0);
    // The failing device is the hidden one, so the -5 shows that Apply to all reaches devices the
    // list leaves out.
    hidden->applyResult = -5;
    EXPECT_EQ(center->ApplyToDevices(0, nullptr), -5);
    EXPECT_EQ(center->ApplyToDevices(ids[2], nullptr), 0);
}

TEST_F(DeviceCenterTest, openPostsActiveDeviceOutsideTheOperationLock) {
    midi->addDevice(deviceNamed("Qor10Zr"));
    start();
    const uint32_t handle = listed().at(0);

    bool lockWasFree = false;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == "ActiveDevice") {
            lockWasFree = center->operationLockFreeElsewhere();
        }
    });
    EXPECT_EQ(center->OpenDevice(handle), 0);
    EXPECT_EQ(delegate.count("ActiveDevice"), 1u);
    EXPECT_TRUE(lockWasFree);
    EXPECT_TRUE(center->IsDeviceOpen(handle));
    // Opening an open device or closing a closed one is an error, and neither posts another
    // "ActiveDevice": the count below stays 1.
    EXPECT_EQ(center->OpenDevice(handle), kZqDeviceCenterOpenState);
    EXPECT_EQ(center->CloseDevice(handle), 0);
    EXPECT_EQ(center->CloseDevice(handle), kZqDeviceCenterOpenState);
    EXPECT_EQ(delegate.count("ActiveDevice"), 1u);
    // The reaction refers to a local of this test, so it is removed before that local ends.
    delegate.setReaction(nullptr);
}

// A restart's Terminate on one thread while another (the engine's event thread, choosing the
// device after a disconnection) opens the device: the open's announcement is held after the
// open let go of the operation lock until Terminate has deleted the device, and still reaches
// the delegate with the handle without touching the deleted device.
TEST_F(DeviceCenterTest, aTerminateBetweenOpenAndItsAnnouncementDeletesNothingInUse) {
    midi->addDevice(deviceNamed("Qor10Zr"));
    start();
    const uint32_t handle = listed().at(0);

    std::mutex mutex;
    std::condition_variable changed;
    bool announcing = false;
    bool terminated = false;
    // Other notifications pass straight through, so only the thread announcing the open is held,
    // and Terminate can run meanwhile.
    center->holdPosts([&](const std::string& name) {
        if (name != "ActiveDevice") {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        announcing = true;
        changed.notify_all();
        // A bound against hangs only.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return terminated; });
    });
    // A value that success cannot produce, so the later check for 0 proves that OpenDevice
    // returned.
    int32_t opened = -1;
    std::thread events([&] { opened = center->OpenDevice(handle); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return announcing; }));
    }
    EXPECT_EQ(center->Terminate(), 0);
    // Checked while the opening thread is still held in the hook, so the announcement certainly
    // continues after the device is gone.
    EXPECT_EQ(gLiveDevices.load(), 0) << "Terminate kept the device";
    {
        std::lock_guard<std::mutex> lock(mutex);
        terminated = true;
    }
    changed.notify_all();
    // The join must come before opened is read and before the hook, which refers to this test's
    // locals, is taken out.
    events.join();
    center->holdPosts(nullptr);

    EXPECT_EQ(opened, 0);
    const auto posted = delegate.posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().name, "ActiveDevice");
    EXPECT_EQ(posted.back().deviceId, handle);
    EXPECT_TRUE(listed().empty());
}

TEST_F(DeviceCenterTest, unknownHandlesAreErrors) {
    start();
    // Starts as an array so that the change to an empty dictionary is visible. The component query
    // below must turn the same variant back into an array, even though it fails too.
    ZqVariant info(kVarArray);
    EXPECT_EQ(center->GetDeviceInfo(77, info), kZqDeviceCenterUnknownDevice);
    EXPECT_EQ(info.type(), kVarDictionary);
    EXPECT_EQ(info.count(), 0u);
    EXPECT_EQ(center->GetDeviceComponentInfo(77, info), kZqDeviceCenterUnknownDevice);
    EXPECT_EQ(info.type(), kVarArray);
    // Open and close report an unknown handle with a different code from the other calls.
    EXPECT_EQ(center->OpenDevice(77), kZqDeviceCenterNoSuchDevice);
    EXPECT_EQ(center->CloseDevice(77), kZqDeviceCenterNoSuchDevice);
    EXPECT_EQ(center->DeviceExtension(77, nullptr), kZqDeviceCenterUnknownDevice);
    EXPECT_EQ(center->CancelDeviceUpdate(77), kZqDeviceCenterUnknownDevice);
    EXPECT_EQ(center->ApplyToDevices(77, nullptr), kZqDeviceCenterUnknownDevice);
    EXPECT_EQ(center->ApplyToDevices(0, nullptr), kZqDeviceCenterUnknownDevice);  // no devices
    EXPECT_EQ(center->GetDeviceMsgPort(77, kEditorMode), nullptr);
    EXPECT_EQ(center->GetDeviceState(77), 0u);
    EXPECT_FALSE(center->IsDeviceReady(77));
    EXPECT_FALSE(center->IsRavoltDevice(77));
}

TEST_F(DeviceCenterTest, initialisationResultsDecideWhatIsAnnounced) {
    const struct {
        int32_t result;
        const char* notification;
        size_t listed;
    } cases[] = {
        {0, "DeviceConnect", 1},
        {kZqDeviceVerifyingEnvironment, "DeviceVerifyingEnvironment", 1},
        {kZqDeviceInterlockHeld, "DeviceInterlockHeld", 0},
        {kZqDeviceNoModel, nullptr, 0},
    };
    for (const auto& c : cases) {
        midi = VirtualMidiService::installNew();
        // The delegate outlives each center, so without this the posts of the previous case would
        // spoil the exact count below.
        delegate.clear();
        start();
        // Must be set before the device is added, because the detection thread may initialize it
        // right away.
        gInitializeResult = c.result;
        midi->addDevice(deviceNamed("Qor10Zr"));
        if (c.notification != nullptr) {
            ASSERT_TRUE(delegate.waitFor(c.notification)) << c.result;
            EXPECT_EQ(delegate.posted().size(), 1u);
            if (c.listed == 0) {
                // A held interlock leaves no listed device, so its notice carries 0 in place of a
                // handle.
                EXPECT_EQ(delegate.posted()[0].deviceId, 0u);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(delegate.posted().empty());
        }
        // A refused device is deleted by the detection thread after its notice is posted and
        // the center's locks are released, so its end is awaited rather than assumed.
        for (int i = 0; i < 500 && gLiveDevices.load() != static_cast<int>(c.listed); ++i) {
            // Polls for at most 500 times 10 ms, about 5 s, before the checks below decide.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(listed().size(), c.listed) << c.result;
        EXPECT_EQ(gLiveDevices.load(), static_cast<int>(c.listed));
        center.reset();
        gInitializeResult = 0;
    }
}

TEST_F(DeviceCenterTest, preferencesAreRewrittenAndTheTraceLogFollowsThem) {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "Corvalt" / "ZqDeviceLib";
    start();
    EXPECT_FALSE(center->HasTraceLog());
    const std::string prefs = zqtest::TempFolder::read(folder / "ZqDeviceLib.prefs");
    for (const char* key :
         {"UpdaterLogToFile", "Sample Key", "Integer Key", "Float Key", "Bool Key"}) {
        EXPECT_NE(prefs.find(key), std::string::npos) << key;
    }
    EXPECT_FALSE(fs::exists(folder / "UpdateLog.txt"));
    // The first center has to be gone before the file is replaced, so that a new one reads the
    // edited preferences when it starts.
    center.reset();

    zqtest::TempFolder scratch;
    scratch.write("prefs", R"({"UpdaterLogToFile": true, "Mine": 7})");
    // The first center has already written this file, and without the overwrite option copy_file
    // would fail on it.
    fs::copy_file(scratch.path() / "prefs", folder / "ZqDeviceLib.prefs",
                  fs::copy_options::overwrite_existing);
    start();
    EXPECT_TRUE(center->HasTraceLog());
    EXPECT_TRUE(fs::exists(folder / "UpdateLog.txt"));
    const std::string rewritten = zqtest::TempFolder::read(folder / "ZqDeviceLib.prefs");
    EXPECT_NE(rewritten.find("Mine"), std::string::npos);  // other entries survive
    EXPECT_NE(rewritten.find("Sample Key"), std::string::npos);
}

TEST_F(DeviceCenterTest, terminateAndInitializeKeepOneDetectionThread) {
    start();
    EXPECT_TRUE(center->IsDetectionRunning());
    EXPECT_EQ(center->Initialize(nullptr, &acceptEverything, true), 0);  // already: nothing
    EXPECT_EQ(center->Terminate(), 0);
    EXPECT_FALSE(center->IsDetectionRunning());
    EXPECT_EQ(center->Initialize(nullptr, nullptr, true), kZqDeviceCenterNoFilter);
    EXPECT_FALSE(center->IsDetectionRunning());

    // After a restart the detection thread notices arrivals again.
    EXPECT_EQ(center->Initialize(nullptr, &acceptEverything, true), 0);
    EXPECT_TRUE(center->IsDetectionRunning());
    // The delegate is not attached again after the restart, so the notice awaited here also shows
    // that Terminate and Initialize keep it.
    midi->addDevice(deviceNamed("Qor10Zr"));
    EXPECT_TRUE(delegate.waitFor("DeviceConnect"));
}

TEST_F(DeviceCenterTest, bspDescriptorsRunOutAndStartAgainAfterTerminate) {
    start();
    BspConnectionDescriptor descriptor{};
    // There are 16 descriptors before the supply ends. Byte 4 runs 3, 7, 11 and so on up to 4 * 15
    // + 3 = 63, and the seventeenth request is refused.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(center->GetNextBspConnection(descriptor), 0) << i;
        EXPECT_EQ(descriptor.bytes[0], 0x10);
        EXPECT_EQ(descriptor.bytes[4], 4 * i + 3);
    }
    EXPECT_EQ(descriptor.bytes[1], 0x30);
    EXPECT_EQ(center->GetNextBspConnection(descriptor), kZqDeviceCenterNoBspConnection);
    center->Terminate();
    // Terminate starts the sequence over, so the next descriptor is the first one again, compared
    // on its leading 8 bytes.
    ASSERT_EQ(center->GetNextBspConnection(descriptor), 0);
    const uint8_t first[8] = {0x10, 0x00, 0x01, 0x02, 0x03, 0xED, 0xEF, 0xF0};
    EXPECT_EQ(std::memcmp(descriptor.bytes, first, 8), 0);
}

TEST(DeviceLibTest, oneLibraryPerProcess) {
    VirtualMidiService::installNew();
    EXPECT_EQ(GetZqDeviceLib(), nullptr);
    IZqDeviceLib* library = CreateZqDeviceLib();
    ASSERT_NE(library, nullptr);
    // A second create returns the same object and adds no reference: after two creates, the single
    // destroy below leaves no library.
    EXPECT_EQ(CreateZqDeviceLib(), library);
    EXPECT_EQ(GetZqDeviceLib(), library);
    DestroyZqDeviceLib(library);
    EXPECT_EQ(GetZqDeviceLib(), nullptr);
}

TEST(DeviceLibModeTest, namesModes) {
    EXPECT_STREQ(ZqDeviceLibModeName(kNoMode), "kNoMode");
    EXPECT_STREQ(ZqDeviceLibModeName(kEditorMode), "kEditorMode");
    EXPECT_STREQ(ZqDeviceLibModeName(kDebugMode), "kDebugMode");
    // Values without a name give a fixed text, from 13 up to the largest 32-bit value, so callers
    // can print the result without a null check.
    EXPECT_STREQ(ZqDeviceLibModeName(13), "kUnknownMode");
    EXPECT_STREQ(ZqDeviceLibModeName(0xFFFFFFFF), "kUnknownMode");
}

}  // namespace
