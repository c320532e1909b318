#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <optional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "FirmwareImageBuilder.h"
#include "IZqDeviceLib.h"
#include "MidiPlatform.h"
#include "PackUimgImageFile.h"
#include "QorSimulator.h"
#include "RecordingDelegate.h"
#include "ScopedTimeScale.h"
#include "TempFolder.h"
#include "UpdateEngineListener.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqThreadPool.h"

// The vezurozer's firmware update as the device library runs it: through the device center
// and detection, against the simulated vezurozer, which reboots into its updater, takes the
// file dump and restarts into its main firmware.

namespace {

using zqtest::eventually;

using zqtest::Bytes;
using Model = QorSimulator::Model;
using Firmware = QorSimulator::Firmware;

bool vezurozersOnly(ZqVariant* info) {
    return info != nullptr && (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
}

// Switches of the device class that the tests' detection creates.
std::atomic<bool> gFailPacker{false};
std::atomic<bool> gSlowUpdaterConnect{false};

// The vezurozer device with two seams turned: a packer that fails after writing its output
// file, and a reconnection to the updater that takes its time (real time, not scaled), so that
// an update preparation that did not wait for it would open its ports first.
class SeamedQorDevice : public ZqQorDevice {
public:
    using ZqQorDevice::ZqQorDevice;

    int32_t Connect(const DeviceTransportDescriptor* transport) override {
        if (gSlowUpdaterConnect.load() && GetBootedFirmware() == kFirmwareUpdater) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return ZqQorDevice::Connect(transport);
    }

protected:
    int32_t PackImageFile(const ZqString& argument, const ZqString& outputPath) override {
        if (gFailPacker.load()) {
            std::ofstream(outputPath.text()) << "half a container";
            return -1;
        }
        return ZqQorDevice::PackImageFile(argument, outputPath);
    }
};

std::mutex gCreatedLock;
std::vector<ZqQorDevice*> gCreated;
ZqMidiDevice* createSeamed(IZqDeviceOwner* owner) {
    auto* device = new SeamedQorDevice(owner);
    std::lock_guard<std::mutex> guard(gCreatedLock);
    gCreated.push_back(device);
    return device;
}

bool isRebootCommand(const Bytes& m) {
    return m.size() == 9 && m[0] == 0xF0 && m[4] == 0x22 && m[6] == 0x7A && m[7] == 0;
}

size_t rebootCommands(const QorSimulator& qor) {
    size_t n = 0;
    for (const Bytes& m : qor.received()) {
        n += isRebootCommand(m) ? 1 : 0;
    }
    return n;
}

// The dump's header, data and end messages among what the simulator received.
std::vector<Bytes> dumpMessages(const QorSimulator& qor) {
    std::vector<Bytes> out;
    for (const Bytes& m : qor.received()) {
        if (m.size() >= 8 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C &&
            (m[6] == 0x01 || m[6] == 0x02 || m[6] == 0x7B)) {
            out.push_back(m);
        }
    }
    return out;
}

std::vector<std::string> folderEntries(const ZqString& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.text(), error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class QorUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFailPacker = false;
        gSlowUpdaterConnect = false;
        ZqSelectedAccessoryMidiId = 0;
        {
            std::lock_guard<std::mutex> guard(gCreatedLock);
            gCreated.clear();
        }
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&createSeamed);
    }
    void TearDown() override {
        center.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        sim.reset();
        MidiService::install(nullptr);
        service.reset();
        ZqSelectedAccessoryMidiId = 0;
    }

    // A center and a vezurozer it has found and announced; the device's handle.
    uint32_t connect(Model model = Model::Qor30ZrWireless, Firmware firmware = Firmware::Main) {
        sim = std::make_unique<QorSimulator>(service, model);
        sim->setFirmwareVersionText("1.3.1.0.j");
        if (firmware == Firmware::Updater) {
            sim->reboot(Firmware::Updater);
        } else {
            sim->plug();
        }
        center = std::make_unique<ZqMIDIDeviceCenter>();
        center->SetNotificationDelegate(&delegate, nullptr);
        EXPECT_EQ(center->Initialize(nullptr, vezurozersOnly, true), 0);
        EXPECT_TRUE(delegate.waitFor("DeviceConnect"));
        ZqArray<unsigned int> ids(8, 8);
        center->GetDeviceIDs(ids);
        EXPECT_EQ(ids.count(), 1u);
        return ids.count() > 0 ? ids[0] : 0;
    }
    // A fresh start for the next case of a table.
    void disconnectAll() {
        center.reset();
        sim.reset();
        delegate.clear();
        std::lock_guard<std::mutex> guard(gCreatedLock);
        gCreated.clear();
    }
    ZqQorDevice* device() {
        std::lock_guard<std::mutex> guard(gCreatedLock);
        return gCreated.empty() ? nullptr : gCreated.back();
    }
    int32_t startUpdate(uint32_t id, const Bytes& image, uint32_t target) {
        ZqBuffer buffer;
        buffer.append(image.data(), image.size());
        return center->StartDeviceUpdate(id, buffer, nullptr, nullptr, target);
    }
    // The semaphore is free: taken here and given back at once. The polling thread takes it
    // for a moment every round, which a short wait rides out.
    bool accessFree() {
        if (!device()->AccessSemaphore().wait(1000)) {
            return false;
        }
        device()->AccessSemaphore().signal();
        return true;
    }
    // The names posted, each "DeviceState" with its state.
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const RecordingDelegate::Posted& p : delegate.posted()) {
            out.push_back(p.name == "DeviceState" ? "DeviceState " + std::to_string(p.state)
                                                  : p.name);
        }
        return out;
    }
    // True when the expected names occur in this order among the posted ones.
    bool inOrder(const std::vector<std::string>& expected) {
        const std::vector<std::string> all = sequence();
        auto at = all.begin();
        for (const std::string& name : expected) {
            at = std::find(at, all.end(), name);
            if (at == all.end()) {
                return false;
            }
            ++at;
        }
        return true;
    }

    // A tenth of the fixed waits; the vezurozer's replies are waited for as long as on a user's
    // machine, so that a loaded machine's late answer is not taken for none.
    zqtest::ScopedTimeScale scale{0.1, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<QorSimulator> sim;
    RecordingDelegate delegate;
    std::unique_ptr<ZqMIDIDeviceCenter> center;
};

// From the main firmware: reboot, parking and taking back, the dump, and the restart into the
// new main firmware, with the notifications in the order the update steps follow them.
TEST_F(QorUpdateTest, VezurozerImageEndToEnd) {
    const uint32_t id = connect();
    QorSimulator& qor = *sim;
    ZqQorDevice* qorDevice = device();
    std::mutex textLock;
    std::string textAtFinish;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == "DeviceUpdateStarting") {
            qor.setVersionAfterReboot("1.4.0.0.a");
        } else if (name == "DeviceUpdateFinished") {
            std::lock_guard<std::mutex> guard(textLock);
            textAtFinish = qorDevice->GetFirmwareVersionText().text();
        }
    });
    const Bytes data = zqtest::patternBytes(3000);
    ASSERT_EQ(startUpdate(id, zqtest::validImage(data, 0x240000), 0), 1);

    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished")) << testing::PrintToString(sequence());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(textLock);
        return textAtFinish == "Waiting for Qor to reset...";
    }));
    ASSERT_TRUE(qor.waitForDumps(1, 10000));
    EXPECT_EQ(qor.dumpedImage(), data);
    EXPECT_EQ(qor.dumpedImageName(), "Marlok V.bin");
    EXPECT_EQ(rebootCommands(qor), 1u);

    // Restarted into the new main firmware, found again under the same handle.
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 3));
    ZqVariant info;
    ASSERT_EQ(center->GetDeviceInfo(id, info), 0);
    EXPECT_STREQ(info.get("DeviceFirmwareVersionString").string()->text(), "1.40.0a");
    EXPECT_EQ(qorDevice->GetBootedFirmware(), ZqQorDevice::kFirmwareMain);

    // The reactivation's "DeviceConnect" races the preparation; the rest is in order.
    EXPECT_TRUE(inOrder({"DeviceConnect", "DeviceDisconnect", "DeviceConnect", "DeviceUpdateFinished",
                         "DeviceDisconnect", "DeviceConnect"}));
    EXPECT_TRUE(inOrder({"DeviceDisconnect", "DeviceState 3", "DeviceUpdateStarting",
                         "DeviceUpdateStatus", "DeviceState 0", "DeviceUpdateFinished",
                         "DeviceDisconnect", "DeviceConnect"}));
    std::vector<float> progress;
    for (const RecordingDelegate::Posted& p : delegate.posted()) {
        if (p.name == "DeviceUpdateStatus") {
            progress.push_back(p.value);
        }
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(delegate.count("DeviceUpdateProcessFinished"), 0u);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
    // Given back (the polling thread, running again, takes it for its rounds).
    EXPECT_TRUE(eventually([&] { return accessFree(); }));
}

// The transmitter's image goes out wrapped by the packer, addressed to the vezurozer that
// carries it, and the temporary files go with the update.
TEST_F(QorUpdateTest, TransmitterImageIsWrappedAndAddressedToTheVezurozer) {
    zqtest::TempFolder temp;
    for (const uint32_t accessory : {0x190103u, 0x19010Au}) {
        SCOPED_TRACE(accessory);
        const uint32_t id = connect(Model::Qor30ZrWireless, Firmware::Updater);
        ZqSelectedAccessoryMidiId = accessory;
        const Bytes raw = zqtest::patternBytes(1500, accessory);
        ASSERT_EQ(startUpdate(id, zqtest::validImage(raw, accessory), 1), 1);
        ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
        ASSERT_TRUE(sim->waitForDumps(1, 10000));

        const std::string rawPath = temp.write("raw.bin", std::string(raw.begin(), raw.end()));
        const std::string packedPath = temp.file("packed.bin");
        ASSERT_EQ(PackUimgImageFile(ZqString(("wgit=" + rawPath).c_str()),
                                    ZqString(packedPath.c_str())),
                  0);
        const std::string packed = zqtest::TempFolder::read(packedPath);
        EXPECT_EQ(sim->dumpedImage(), Bytes(packed.begin(), packed.end()));
        EXPECT_EQ(sim->dumpedImageName(), "Marlok V W40Tx.bin");
        const std::vector<Bytes> dump = dumpMessages(*sim);
        ASSERT_FALSE(dump.empty());
        for (const Bytes& m : dump) {
            EXPECT_EQ(m[4], 0x24);
            EXPECT_EQ(m[5], 0x02);
        }

        const ZqString folder = ZqQorDevice::UpdateTemporaryFolder();
        struct stat status {};
        ASSERT_EQ(::stat(folder.text(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_TRUE(folderEntries(folder).empty());
        disconnectAll();
    }
}

// Every way an update fails before or at the engine's start: "DeviceUpdateFailed" once, the
// ports released, the semaphore free and no temporary file left.
TEST_F(QorUpdateTest, FailedUpdatesReleasePortsAndSemaphore) {
    struct Case {
        const char* what;
        Bytes image;
        uint32_t target;
        uint32_t accessory;
        bool failPacker;
        bool withoutBeginUpdate;
    };
    const Bytes data = zqtest::patternBytes(500);
    const Case cases[] = {
        {"no image", {}, 0, 0, false, true},
        {"image for another family", zqtest::validImage(data, 0x220000), 0, 0, false, false},
        {"empty image", {}, 0, 0, false, false},
        {"packer fails", zqtest::validImage(data, 0x190103), 1, 0x190103, true, false},
        {"no transmitter generation", zqtest::validImage(data, 0x190103), 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t id = connect(Model::Qor10ZrWireless, Firmware::Updater);
        ZqSelectedAccessoryMidiId = c.accessory;
        gFailPacker = c.failPacker;
        if (c.withoutBeginUpdate) {
            EXPECT_EQ(device()->RunUpdate(), -2);
        } else {
            ASSERT_EQ(startUpdate(id, c.image, c.target), 1);
        }
        ASSERT_TRUE(delegate.waitFor("DeviceUpdateFailed"));
        ASSERT_TRUE(eventually([&] { return !device()->IsUpdateThreadRunning(); }));
        EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 1u);
        EXPECT_EQ(delegate.count("DeviceUpdateFinished"), 0u);
        EXPECT_EQ(center->GetDeviceMsgPort(id, kUpdateMode), nullptr);
        EXPECT_EQ(center->GetDeviceState(id), static_cast<uint32_t>(kDeviceStateClosed));
        EXPECT_FALSE(device()->IsUpdating());
        EXPECT_TRUE(accessFree());
        EXPECT_EQ(rebootCommands(*sim), 0u) << "the updater runs already";
        EXPECT_TRUE(folderEntries(ZqQorDevice::UpdateTemporaryFolder()).empty());
        disconnectAll();
    }
}

// A poll cycle with a vezurozer that answers no version query waits out every read of its
// three queries and holds the semaphore longer than the update's attempts to take it last. The
// update, asked for right after the cycle's first query went out, makes the cycle give way and
// runs.
TEST_F(QorUpdateTest, AnUpdateDoesNotWaitOutAPollCycle) {
    const uint32_t id = connect();
    // The update's attempts at the semaphore last 900 ms here, not the tenth of the fixture
    // (225 ms, within which two loaded cores did not always let the polling thread wake and leave
    // its cycle), and the cycle's unanswered reads are stretched to outlast them.
    zqtest::ScopedTimeScale longerAttempts{0.4, 8.0};
    QorSimulator::Faults faults;
    faults.silentToVersionQueries = true;
    sim->setFaults(faults);
    const auto versionQueries = [&] {
        size_t n = 0;
        for (const Bytes& m : sim->received()) {
            n += m.size() == 9 && m[0] == 0xF0 && m[4] == 0x22 && m[6] == 0x7C ? 1 : 0;
        }
        return n;
    };
    const size_t before = versionQueries();
    ASSERT_TRUE(eventually([&] { return versionQueries() > before; })) << "no poll cycle";

    ASSERT_EQ(startUpdate(id, zqtest::validImage(zqtest::patternBytes(500), 0x240000), 0), 1);
    ASSERT_TRUE(eventually([&] {
        return delegate.count("DeviceUpdateFinished") + delegate.count("DeviceUpdateFailed") > 0;
    }));
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u) << testing::PrintToString(sequence());
    EXPECT_EQ(delegate.count("DeviceUpdateFinished"), 1u);
    EXPECT_EQ(rebootCommands(*sim), 1u);
}

// A vezurozer that does not come back after the reboot, or comes back under a name detection
// does not take: -9207 once the scaled 40000 ms are over, and a semaphore that someone else
// took meanwhile stays theirs.
TEST_F(QorUpdateTest, VezurozerNotBackAfterTheReboot) {
    struct Case {
        const char* what;
        std::optional<std::string> name;
    };
    const Case cases[] = {{"never back", std::nullopt}, {"back under another name", "Vexil Box"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t id = connect();
        QorSimulator::Faults faults;
        faults.presentedName = c.name;
        sim->setFaults(faults);
        if (!c.name) {
            sim->setRebootDelayMs(3600000);
        }
        ZqQorDevice* qorDevice = device();
        ASSERT_EQ(startUpdate(id, zqtest::validImage(zqtest::patternBytes(500), 0x240000), 0), 1);
        const uint32_t updateThread = qorDevice->GetUpdateThreadId();
        ASSERT_TRUE(delegate.waitFor("DeviceDisconnect")) << "the vezurozer was sent to reboot";
        // The 40000 ms wait for its return shortened further, once the round trips before the
        // reboot are over (at this scale a busy machine could time them out).
        zqtest::ScopedTimeScale shorter(0.02);
        ASSERT_TRUE(qorDevice->AccessSemaphore().wait(0xFFFFFFFF));  // another holder
        EXPECT_EQ(ZqThreadPool::instance()->waitForThread(updateThread, 0xFFFFFFFF), -9207);
        EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 1u);
        EXPECT_FALSE(qorDevice->AccessSemaphore().wait(0)) << "still held by the other holder";
        qorDevice->AccessSemaphore().signal();
        EXPECT_EQ(rebootCommands(*sim), 1u);
        disconnectAll();
    }
}

// The engine's statuses through the listener, on a device prepared for an update (updater
// booted, semaphore taken, SysEx port open in update mode).
TEST_F(QorUpdateTest, EngineStatusesBecomeNotifications) {
    struct Case {
        uint32_t status;
        const char* posted;  // null: nothing
        bool ends;
    };
    const Case cases[] = {
        {kUpdateStarted, "DeviceUpdateStarting", false},
        {kUpdateUnknown, nullptr, false},
        {kUpdateCancelled, "DeviceUpdateCancelled", true},
        {kUpdateSuspended, "DeviceUpdateSuspended", false},
        {kUpdateFailed, "DeviceUpdateFailed", true},
        {kUpdateComplete, "DeviceUpdateFinished", true},
        {0, nullptr, false},
        {7, nullptr, false},
    };
    const uint32_t id = connect(Model::Qor10Zr, Firmware::Updater);
    ZqQorDevice* qorDevice = device();
    bool releasedBeforePost = false;
    ZqString textAtPost;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name.rfind("DeviceUpdate", 0) == 0) {
            releasedBeforePost = qorDevice->GetMsgPort(kUpdateMode) == nullptr && accessFree();
            textAtPost = qorDevice->GetFirmwareVersionText();
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(qorDevice->IdentifyModel(), 0);
        ASSERT_EQ(qorDevice->GetBootedFirmware(), ZqQorDevice::kFirmwareUpdater);
        ASSERT_EQ(qorDevice->WillBeginUpdate(), 0);
        ASSERT_EQ(center->GetDeviceState(id), static_cast<uint32_t>(kDeviceStateUpdateReady));
        delegate.clear();

        qorDevice->OnUpdateStatus(c.status, 0);
        const std::vector<RecordingDelegate::Posted> posted = delegate.posted();
        std::vector<std::string> updateNames;
        for (const auto& p : posted) {
            if (p.name != "DeviceState") {
                updateNames.push_back(p.name);
            }
        }
        EXPECT_EQ(updateNames, c.posted ? std::vector<std::string>{c.posted}
                                        : std::vector<std::string>{});
        if (c.ends) {
            EXPECT_TRUE(releasedBeforePost);
            EXPECT_EQ(qorDevice->GetBootedFirmware(), ZqQorDevice::kFirmwareUnidentified);
        } else {
            EXPECT_NE(qorDevice->GetMsgPort(kUpdateMode), nullptr);
            EXPECT_FALSE(accessFree());
            qorDevice->OnUpdateEngineFinished();
        }
        if (c.status == kUpdateComplete) {
            EXPECT_STREQ(textAtPost.text(), "Waiting for Qor to reset...");
        }
        EXPECT_TRUE(accessFree());
    }
}

// CancelDeviceUpdate leaves the update running; Stop ends it and waits for the engine, whose
// failure is posted before Stop returns.
TEST_F(QorUpdateTest, CancelDeviceUpdateGoesOnAndStopEndsTheDump) {
    const Bytes image = zqtest::validImage(zqtest::patternBytes(2000), 0x240000);
    {
        const uint32_t id = connect(Model::Qor10Zr, Firmware::Updater);
        ASSERT_EQ(startUpdate(id, image, 0), 1);
        ASSERT_TRUE(delegate.waitFor("DeviceUpdateStarting"));
        EXPECT_EQ(center->CancelDeviceUpdate(id), 0);
        ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
        EXPECT_TRUE(sim->waitForDumps(1, 10000));
        EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
        disconnectAll();
    }
    {
        // The engine waits 10000 ms (here 5 s) for what follows a WAIT: Stop comes meanwhile.
        zqtest::ScopedTimeScale longer(0.5);
        const uint32_t id = connect(Model::Qor10Zr, Firmware::Updater);
        // The updater answers a data packet with WAIT and then nothing: the engine waits.
        QorSimulator::Faults faults;
        faults.dumpFault = QorSimulator::Faults::DumpFault::WaitThenSilence;
        faults.dumpFaultPacket = 3;
        sim->setFaults(faults);
        ASSERT_EQ(startUpdate(id, image, 0), 1);
        ASSERT_TRUE(eventually([&] { return dumpMessages(*sim).size() >= 5; }));
        device()->Stop();
        EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 1u);
        EXPECT_FALSE(device()->IsUpdating());
        EXPECT_EQ(device()->GetMsgPort(kUpdateMode), nullptr);
        EXPECT_TRUE(accessFree());
        EXPECT_FALSE(ZqThreadPool::instance()->isRunning(device()->GetUpdateThreadId()));
        EXPECT_EQ(sim->dumpCount(), 0u);
    }
}

// Pulled out in the middle of the dump: the update fails without a hang, and the vezurozer,
// back in its updater, takes a second update without another reboot.
TEST_F(QorUpdateTest, UnplugDuringTheDumpAndRunItAgain) {
    const uint32_t id = connect();
    QorSimulator& qor = *sim;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == "DeviceUpdateStarting") {
            QorSimulator::Faults faults;
            faults.unplugAfterReceivedMessages = 6;
            qor.setFaults(faults);
        }
    });
    const Bytes data = zqtest::patternBytes(2000);
    const Bytes image = zqtest::validImage(data, 0x240000);
    ASSERT_EQ(startUpdate(id, image, 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFailed"));
    ASSERT_TRUE(delegate.waitFor("DeviceDisconnect", 2));
    EXPECT_EQ(qor.dumpCount(), 0u);
    EXPECT_FALSE(qor.plugged());

    delegate.setReaction(nullptr);
    qor.setFaults({});
    qor.plug();
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 3));
    EXPECT_EQ(device()->GetBootedFirmware(), ZqQorDevice::kFirmwareUpdater);
    ASSERT_EQ(startUpdate(id, image, 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    ASSERT_TRUE(qor.waitForDumps(1, 10000));
    EXPECT_EQ(qor.dumpedImage(), data);
    EXPECT_EQ(rebootCommands(qor), 1u);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 1u);
}

// An update that the updater refused leaves the vezurozer in its updater and the device without
// ports; asked for again, the update identifies it anew and goes through without another reboot.
TEST_F(QorUpdateTest, RefusedUpdateRunsAgainInTheUpdater) {
    const uint32_t id = connect();
    QorSimulator::Faults faults;
    faults.dumpFault = QorSimulator::Faults::DumpFault::Cancel;
    faults.dumpFaultPacket = 4;
    sim->setFaults(faults);
    const Bytes data = zqtest::patternBytes(1000);
    const Bytes image = zqtest::validImage(data, 0x240000);
    ASSERT_EQ(startUpdate(id, image, 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFailed"));
    ASSERT_TRUE(eventually([&] { return !device()->IsUpdateThreadRunning(); }));
    EXPECT_EQ(center->GetDeviceMsgPort(id, kUpdateMode), nullptr);

    sim->setFaults({});
    ASSERT_EQ(startUpdate(id, image, 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    ASSERT_TRUE(sim->waitForDumps(1, 10000));
    EXPECT_EQ(sim->dumpedImage(), data);
    EXPECT_EQ(rebootCommands(*sim), 1u);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 1u);
}

// The reactivation that finds the updater reconnects the device after its identification has
// woken the preparation; the preparation opens its update ports only after that, so the
// reconnection never takes them away from the engine.
TEST_F(QorUpdateTest, UpdatePortsOpenAfterTheReactivationHasFinished) {
    const uint32_t id = connect();
    gSlowUpdaterConnect = true;
    const Bytes data = zqtest::patternBytes(1000);
    ASSERT_EQ(startUpdate(id, zqtest::validImage(data, 0x240000), 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    ASSERT_TRUE(sim->waitForDumps(1, 10000));
    EXPECT_EQ(sim->dumpedImage(), data);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
}

// A device destroyed while its update preparation waits for the restarted vezurozer ends the
// wait at once.
TEST_F(QorUpdateTest, DestroyedWhileWaitingForTheRestart) {
    const uint32_t id = connect();
    sim->setRebootDelayMs(3600000);
    ASSERT_EQ(startUpdate(id, zqtest::validImage(zqtest::patternBytes(500), 0x240000), 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceDisconnect"));
    const uint32_t updateThread = device()->GetUpdateThreadId();
    ASSERT_TRUE(ZqThreadPool::instance()->isRunning(updateThread));
    center.reset();
    EXPECT_FALSE(ZqThreadPool::instance()->isRunning(updateThread));
}

}  // namespace
