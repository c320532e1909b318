#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeCommandService.h"
#include "IDevicePort.h"
#include "QorSimulator.h"
#include "RecordedQorDevices.h"
#include "RecordingDelegate.h"
#include "VirtualMidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqMsgPortResult.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"

// The vezurozer device as detection creates and drives it: a simulated vezurozer plugged into
// the virtual MIDI system is found by the device center, identified by its SysEx replies, listed,
// opened, and its client channels carry bytes; unplugging it parks it and stops its thread.

namespace {

using Bytes = std::vector<uint8_t>;
using Model = QorSimulator::Model;

// The engine bridge's filter: the four vezurozer models only.
std::atomic<int> gFilterCalls{0};
bool vezurozersOnly(ZqVariant* info) {
    ++gFilterCalls;
    if (info == nullptr || info->dictionary() == nullptr) {
        return false;
    }
    return (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
}
bool refuseEverything(ZqVariant*) {
    ++gFilterCalls;
    return false;
}

class QorDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fifth of the fixed waits; the vezurozer's replies are waited for as long as on a
        // user's machine, so that a loaded machine's late answer still identifies it.
        ZqSetTimeScale(0.2);
        ZqSetReplyTimeScale(1.0);
        gFilterCalls = 0;
        zqtest::RecordedQorDevices::clear();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&zqtest::RecordedQorDevices::create);
        std::filesystem::remove_all(std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                                    "Corvalt");
    }
    void TearDown() override {
        center.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        sim.reset();
        MidiService::install(nullptr);
        service.reset();
        ZqSetTimeScale(1.0);
        ZqSetReplyTimeScale(-1.0);
    }

    void start(ZqDeviceFilter filter = vezurozersOnly) {
        center = std::make_unique<ZqMIDIDeviceCenter>();
        center->SetNotificationDelegate(&delegate, nullptr);
        ASSERT_EQ(center->Initialize(nullptr, filter, true), 0);
    }
    // Opened, the device's editor channel carries a message both ways.
    void expectTheEditorChannelCarriesAMessageBothWays(uint32_t id, QorSimulator& qor) {
        ASSERT_EQ(center->OpenDevice(id), 0);
        IDevicePort* editor = center->GetDeviceMsgPort(id, kEditorMode);
        ASSERT_NE(editor, nullptr);
        const Bytes header = {0x10, 0, 0, 0, 2, 0, 0, 0};
        ASSERT_GE(editor->Write(header.data(), static_cast<uint32_t>(header.size())), 0);
        EXPECT_EQ(qor.readChannel(0, header.size(), 3000), header);
        ASSERT_TRUE(qor.writeChannel(0, header));
        Bytes received(header.size());
        ASSERT_EQ(editor->ReadExact(received.data(), 8), 8);
        EXPECT_EQ(received, header);
    }
    QorSimulator& plug(Model model, const char* version = "1.3.1.0.j") {
        sim = std::make_unique<QorSimulator>(service, model);
        sim->setFirmwareVersionText(version);
        sim->plug();
        return *sim;
    }
    std::vector<uint32_t> listed() {
        ZqArray<unsigned int> ids(8, 8);
        center->GetDeviceIDs(ids);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ids.count(); ++i) {
            out.push_back(ids[i]);
        }
        return out;
    }
    ZqQorDevice* created() { return zqtest::RecordedQorDevices::last(); }

    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<QorSimulator> sim;
    RecordingDelegate delegate;
    std::unique_ptr<ZqMIDIDeviceCenter> center;
};

TEST_F(QorDetectionTest, PluggedVezurozerIsIdentifiedOpenedAndCarriesBothChannels) {
    start();
    QorSimulator& qor = plug(Model::Qor30ZrAcoustic);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const std::vector<uint32_t> ids = listed();
    ASSERT_EQ(ids.size(), 1u);
    const uint32_t id = ids[0];

    ZqVariant info;
    center->GetDeviceInfo(id, info);
    EXPECT_EQ(info.get("DeviceMidiId").toUInt32(), 0x240003u);
    EXPECT_STREQ(info.get("DeviceOfficialName").string()->text(), "Qor 30Zr Acoustic");
    EXPECT_STREQ(info.get("DeviceFirmwareVersionString").string()->text(), "1.31.0j");
    EXPECT_EQ(center->GetDeviceState(id), static_cast<uint32_t>(kDeviceStatePortsOpen));

    ASSERT_EQ(center->OpenDevice(id), 0);
    EXPECT_TRUE(center->IsDeviceOpen(id));
    IDevicePort* editor = center->GetDeviceMsgPort(id, kEditorMode);
    IDevicePort* librarian = center->GetDeviceMsgPort(id, kLibrarianMode);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(librarian, nullptr);
    EXPECT_EQ(center->GetDeviceMsgPort(id, kDebugMode), nullptr);

    const Bytes header = {0x10, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_GE(editor->Write(header.data(), static_cast<uint32_t>(header.size())), 0);
    EXPECT_EQ(qor.readChannel(0, header.size(), 3000), header);
    const Bytes answer = {0x20, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(qor.writeChannel(1, answer));
    Bytes received(answer.size());
    ASSERT_EQ(librarian->ReadExact(received.data(), 8), 8);
    EXPECT_EQ(received, answer);

    // The engine's handshake outcome on the librarian channel makes the device connected.
    librarian->NotifyObservers("HandshakeSucceeded", ZqVariant());
    EXPECT_EQ(center->GetDeviceState(id), static_cast<uint32_t>(kDeviceStateConnected));
    const RecordingDelegate::Posted last = delegate.posted().back();
    EXPECT_EQ(last.name, "DeviceState");
    EXPECT_EQ(last.deviceId, id);
    EXPECT_EQ(last.state, static_cast<int32_t>(kDeviceStateConnected));
    editor->NotifyObservers("HandshakeFailed", ZqVariant(static_cast<int32_t>(-9303)));
    EXPECT_EQ(center->GetDeviceState(id), static_cast<uint32_t>(kDeviceStateConnectionFailed));
}

TEST_F(QorDetectionTest, EachModelAndTheBluetoothNameIsIdentified) {
    struct Case {
        Model model;
        QorSimulator::Transport transport;
        uint32_t midiId;
        uint32_t transportType;
    };
    const Case cases[] = {
        {Model::Qor10Zr, QorSimulator::Transport::Usb, 0x240000, 0},
        {Model::Qor10ZrWireless, QorSimulator::Transport::Usb, 0x240001, 0},
        {Model::Qor30ZrWireless, QorSimulator::Transport::Usb, 0x240002, 0},
        {Model::Qor30ZrAcoustic, QorSimulator::Transport::Usb, 0x240003, 0},
        {Model::Qor10Zr, QorSimulator::Transport::BluetoothLe, 0x240000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.midiId);
        start();
        sim = std::make_unique<QorSimulator>(service, c.model, c.transport);
        sim->setFirmwareVersionText("1.3.1.0.j");
        sim->plug();
        ASSERT_TRUE(delegate.waitFor("DeviceConnect", 1 + (&c - cases)));
        const std::vector<uint32_t> ids = listed();
        ASSERT_EQ(ids.size(), 1u);
        ZqVariant info;
        center->GetDeviceInfo(ids[0], info);
        EXPECT_EQ(info.get("DeviceMidiId").toUInt32(), c.midiId);
        EXPECT_EQ(info.get("TransportType").toUInt32(), c.transportType);
        center.reset();
        sim.reset();
    }
}

TEST_F(QorDetectionTest, VezurozerBootedIntoItsUpdaterIsConnectedWithoutChannels) {
    start();
    QorSimulator& qor = plug(Model::Qor10Zr);
    qor.reboot(QorSimulator::Firmware::Updater);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const std::vector<uint32_t> ids = listed();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(center->GetDeviceState(ids[0]), static_cast<uint32_t>(kDeviceStateConnected));
    EXPECT_EQ(center->GetDeviceMsgPort(ids[0], kEditorMode), nullptr);
    EXPECT_NE(center->GetDeviceMsgPort(ids[0], kUpdateMode), nullptr);
    ASSERT_NE(created(), nullptr);
    EXPECT_EQ(created()->GetBootedFirmware(), ZqQorDevice::kFirmwareUpdater);
}

TEST_F(QorDetectionTest, RefusedDeviceIsNeitherListedNorKept) {
    start(refuseEverything);
    plug(Model::Qor10Zr);
    ASSERT_TRUE([] {
        for (int i = 0; i < 1000 && gFilterCalls.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return gFilterCalls.load() > 0;
    }());
    // Two more detection passes: nothing is announced, nothing listed.
    ZqSleep(2 * ZqMIDIDeviceCenter::kDetectionPassMs);
    EXPECT_EQ(delegate.count("DeviceConnect"), 0u);
    EXPECT_TRUE(listed().empty());
}

TEST_F(QorDetectionTest, UnplugParksTheDeviceAndAReturnBringsItBack) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const uint32_t id = listed().at(0);
    ASSERT_EQ(center->OpenDevice(id), 0);
    FakeCommandService editor(center->GetDeviceMsgPort(id, kEditorMode));
    FakeCommandService librarian(center->GetDeviceMsgPort(id, kLibrarianMode));
    ZqQorDevice* device = created();
    ASSERT_NE(device, nullptr);
    const uint32_t pollThread = device->GetPollThreadId();
    ASSERT_NE(pollThread, 0u);

    qor.unplug();
    ASSERT_TRUE(delegate.waitFor("DeviceDisconnect"));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(center->OpenDevice(id), kZqDeviceCenterTransportInactive);
    EXPECT_EQ(center->GetDeviceMsgPort(id, kEditorMode), nullptr);
    EXPECT_FALSE(editor.attached());
    EXPECT_FALSE(librarian.attached());
    EXPECT_FALSE(device->IsPolling());
    EXPECT_FALSE(ZqThreadPool::instance()->isRunning(pollThread));

    // Plugged in again: the parked device is identified anew under the same handle.
    qor.plug();
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 2));
    EXPECT_EQ(listed(), std::vector<uint32_t>{id});
    EXPECT_EQ(created(), device) << "no second device object";
    EXPECT_TRUE(device->IsPolling());
    ASSERT_EQ(center->OpenDevice(id), 0);
    EXPECT_NE(center->GetDeviceMsgPort(id, kEditorMode), nullptr);
}

// The polling cycle runs the ports for its own version queries without the device counting as
// opened: the engine's OpenDevice in the middle of a cycle cuts it short and opens the device
// instead of being refused as "already open".
TEST_F(QorDetectionTest, AnOpenDuringAPollingCycleOpensTheDevice) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const uint32_t id = listed().at(0);
    QorSimulator::Faults slow;
    slow.replyDelayMs = 5000;
    qor.setFaults(slow);
    qor.clearReceived();
    ASSERT_TRUE(qor.waitForReceived(1, 10000)) << "no polling cycle began";
    EXPECT_FALSE(center->IsDeviceOpen(id));
    ASSERT_NO_FATAL_FAILURE(expectTheEditorChannelCarriesAMessageBothWays(id, qor));
}

// Pulled out and plugged in again at once, the vezurozer's old endpoints are gone before the
// center looks: the entry bound to them is announced gone and the device comes back bound to
// the new ones, whether the engine had it open or it was idle, and its channel carries bytes.
TEST_F(QorDetectionTest, AnUnplugAndAnInstantReplugGiveAWorkingDevice) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const uint32_t id = listed().at(0);
    ZqQorDevice* device = created();
    for (bool opened : {true, false, true}) {
        SCOPED_TRACE(opened ? "opened" : "idle");
        if (opened) {
            ASSERT_EQ(center->OpenDevice(id), 0);
        }
        const size_t disconnects = delegate.count("DeviceDisconnect");
        const size_t connects = delegate.count("DeviceConnect");
        qor.unplug();
        qor.plug();
        ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects + 1));
        EXPECT_EQ(delegate.count("DeviceDisconnect"), disconnects + 1);
        EXPECT_EQ(listed(), std::vector<uint32_t>{id});
        EXPECT_EQ(created(), device) << "no second device object";

        ASSERT_NO_FATAL_FAILURE(expectTheEditorChannelCarriesAMessageBothWays(id, qor));
        center->CloseDevice(id);
    }
    // Nothing more was announced after the last replug.
    ZqSleep(ZqMIDIDeviceCenter::kDetectionPassMs);
    EXPECT_EQ(delegate.count("DeviceDisconnect"), 3u);
    EXPECT_EQ(delegate.count("DeviceConnect"), 4u);
}

// Pulled out and plugged in again while the detection thread is still busy announcing another
// vezurozer: the idle device's polling cycle binds the new attachment's endpoints (by name)
// before the removal's notice is looked at. The rescan still takes it for a new attachment: it is
// announced gone and comes back identified anew, instead of being kept on endpoints nobody
// identified without a word to the engine.
TEST_F(QorDetectionTest, AReplugThePollingCycleBindsFirstStillGivesAnIdentifiedDevice) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const uint32_t id = listed().at(0);

    // The detection thread is held in its announcement of a second vezurozer. The hold's state
    // is shared with the reaction, which may still be leaving it when the test ends.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool letGo = false;
    };
    auto hold = std::make_shared<Hold>();
    delegate.setReaction([hold, id](uint32_t deviceId, const std::string& name) {
        if (name != "DeviceConnect" || deviceId == id) {
            return;
        }
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->held = true;
        hold->changed.notify_all();
        hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->letGo; });
    });
    struct Release {
        std::shared_ptr<Hold> hold;
        RecordingDelegate& delegate;
        void operator()() const {
            std::lock_guard<std::mutex> guard(hold->mutex);
            hold->letGo = true;
            hold->changed.notify_all();
        }
        ~Release() {
            (*this)();
            delegate.setReaction(nullptr);
        }
    } release{hold, delegate};
    QorSimulator other(service, Model::Qor30ZrAcoustic);
    other.plug();
    {
        std::unique_lock<std::mutex> lock(hold->mutex);
        ASSERT_TRUE(
            hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->held; }));
    }
    const size_t disconnects = delegate.count("DeviceDisconnect");
    const size_t connects = delegate.count("DeviceConnect");

    qor.unplug();
    qor.clearReceived();
    qor.plug();
    // The polling cycle's queries reach the new attachment: its ports are bound to it.
    const bool polled = qor.waitForReceived(1, 60000);
    release();
    ASSERT_TRUE(polled) << "no polling cycle on the new attachment";

    ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects + 1));
    EXPECT_EQ(delegate.count("DeviceDisconnect"), disconnects + 1);
    ASSERT_NO_FATAL_FAILURE(expectTheEditorChannelCarriesAMessageBothWays(id, qor));
}

// A watcher of a port that records what the port tells it and forgets the port on "WillDestroy".
class PortWatcher : public IDevicePortObserver {
public:
    explicit PortWatcher(IDevicePort* port) : port_(port) { port->AddObserver(this); }
    ~PortWatcher() override {
        if (IDevicePort* port = port_.load()) {
            port->RemoveObserver(this);
        }
    }
    void OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) override {
        std::lock_guard<std::mutex> guard(lock_);
        heard_.emplace_back(name.text());
        if (name == "WillDestroy" && port == port_.load()) {
            port_.store(nullptr);
        }
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> guard(lock_);
        return heard_;
    }

private:
    std::atomic<IDevicePort*> port_;
    std::mutex lock_;
    std::vector<std::string> heard_;
};

// A client port taken with a hold (as the engine's connection takes it) stays with its holder
// when the vezurozer is pulled out: its watchers hear it close and be released, it is closed and
// off the multiplexor (a write fails, a read answers nothing), and it is deleted only when the
// holder lets go ("WillDestroy"). A port the device no longer has is not handed out.
TEST_F(QorDetectionTest, AHeldClientPortOutlivesTheDeviceLettingGoOfIt) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    const uint32_t id = listed().at(0);
    ASSERT_EQ(center->OpenDevice(id), 0);
    IDevicePort* editor = center->AcquireDeviceMsgPort(id, kEditorMode);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor, center->GetDeviceMsgPort(id, kEditorMode));
    PortWatcher watcher(editor);

    qor.unplug();
    ASSERT_TRUE(delegate.waitFor("DeviceDisconnect"));
    EXPECT_EQ(center->AcquireDeviceMsgPort(id, kEditorMode), nullptr);
    const std::vector<std::string> heard = watcher.heard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "WillClose"), heard.end());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "Released");
    const Bytes header = {0x10, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(editor->Write(header.data(), static_cast<uint32_t>(header.size())),
              kZqPortNoMultiplexor);
    Bytes received(header.size());
    EXPECT_EQ(editor->Read(received.data(), static_cast<uint32_t>(received.size())), 0);

    editor->Release();
    EXPECT_EQ(watcher.heard().back(), "WillDestroy");
}

// The vezurozer pulled out before a writer on another thread has begun its write: the writer got
// its editor port with a hold before the removal and is held back until the device center has
// parked the device and let go of the port, or until the vezurozer is back and carries a fresh
// port. Its write then fails on the closed port instead of reaching freed memory, its release
// on its own thread deletes the port, and the replugged vezurozer's channel works.
TEST_F(QorDetectionTest, AWriteBegunAfterTheUnplugFailsOnItsHeldPort) {
    ZqSetTimeScale(0.8);
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    size_t connects = 1;
    size_t disconnects = 0;
    for (const bool writeAfterReplug : {false, true}) {
        SCOPED_TRACE(writeAfterReplug ? "write after the replug" : "write while unplugged");
        ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects));
        const uint32_t id = listed().at(0);
        ASSERT_EQ(center->OpenDevice(id), 0);
        IDevicePort* editor = center->AcquireDeviceMsgPort(id, kEditorMode);
        ASSERT_NE(editor, nullptr);
        PortWatcher watcher(editor);

        std::promise<void> go;
        std::shared_future<void> mayWrite = go.get_future().share();
        const Bytes data(64 * 1024, 0x3C);
        auto writing = std::async(std::launch::async, [&data, editor, mayWrite] {
            if (mayWrite.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                editor->Release();
                return 1;
            }
            const int32_t result = editor->Write(data.data(), static_cast<uint32_t>(data.size()));
            editor->Release();
            return static_cast<int>(result);
        });

        qor.unplug();
        ++disconnects;
        ASSERT_TRUE(delegate.waitFor("DeviceDisconnect", disconnects));
        EXPECT_EQ(center->GetDeviceMsgPort(id, kEditorMode), nullptr);
        if (writeAfterReplug) {
            qor.plug();
            ++connects;
            ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects));
        }
        go.set_value();
        ASSERT_EQ(writing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(writing.get(), kZqPortNoMultiplexor);
        EXPECT_EQ(watcher.heard().back(), "WillDestroy");

        if (!writeAfterReplug) {
            qor.plug();
            ++connects;
            ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects));
        }
        ASSERT_EQ(listed(), std::vector<uint32_t>{id});
        ASSERT_NO_FATAL_FAILURE(expectTheEditorChannelCarriesAMessageBothWays(id, qor));
        center->CloseDevice(id);
    }
}

// Between notices the detection thread sleeps a whole pass; a removal's notice wakes it, so the
// unplug is seen at once even when the pass is made far longer than the wait for it.
TEST_F(QorDetectionTest, AnUnplugWakesTheSleepingDetectionThread) {
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect"));
    ZqSetTimeScale(1000.0);
    qor.unplug();
    const bool seen = delegate.waitFor("DeviceDisconnect");
    ZqSetTimeScale(0.2);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(listed().empty());
}

// A service of the engine on a client port, as far as writing goes: it writes under its own
// lock when asked to, and told "WillClose" it takes that lock (so it waits for a write in
// progress) before it lets go of the port; "WillDestroy" makes it forget the port.
class WritingService : public IDevicePortObserver {
public:
    WritingService(IDevicePort* port, bool holdsLock) : port_(port), holdsLock_(holdsLock) {
        port->AddObserver(this);
    }
    ~WritingService() override {
        if (IDevicePort* port = port_.load()) {
            port->RemoveObserver(this);
        }
    }
    int32_t write(const Bytes& data) {
        std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
        if (holdsLock_) {
            guard.lock();
        }
        IDevicePort* port = port_.load();
        return port != nullptr ? port->Write(data.data(), static_cast<uint32_t>(data.size())) : -1;
    }
    void OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) override {
        if (name == "WillClose" && holdsLock_) {
            std::lock_guard<std::mutex> guard(lock_);
        } else if (name == "WillDestroy" && port == port_.load()) {
            port_.store(nullptr);
        }
    }

private:
    std::atomic<IDevicePort*> port_;
    const bool holdsLock_;
    std::mutex lock_;
};

// The vezurozer pulled out while the engine writes a 20-fragment message on the editor channel,
// at the first, a middle and the last fragment, with the writer holding a lock of its own (which
// its "WillClose" handler then takes) and without: the write fails at once, the device center
// parks the device and announces it gone soon after the removal, nothing waits out
// the send time-outs, and the vezurozer plugged in again is found and carries its channels.
TEST_F(QorDetectionTest, UnplugDuringAClientWriteHangsNothingAndAReplugWorks) {
    // The 5 s send completion wait keeps its length (the fixture's reply scale) and the busy
    // output's retries become 0.8 of theirs. Both the failed write and the center's notice must
    // come well before either, which shows that nothing waited it out; the bound leaves a loaded
    // machine its margin.
    ZqSetTimeScale(0.8);
    const auto wellUnderTheSendWait = std::chrono::milliseconds(2500);
    struct Case {
        unsigned unplugAtFragment;
        bool writerHoldsLock;
    };
    const Case cases[] = {{0, true}, {9, true}, {19, true}, {0, false}, {9, false}, {19, false}};
    start();
    QorSimulator& qor = plug(Model::Qor10ZrWireless);
    size_t connects = 1;
    size_t disconnects = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fragment " << c.unplugAtFragment
                                        << (c.writerHoldsLock ? ", lock held" : ", no lock"));
        ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects));
        const uint32_t id = listed().at(0);
        ASSERT_EQ(center->OpenDevice(id), 0);
        auto writer = std::make_unique<WritingService>(center->GetDeviceMsgPort(id, kEditorMode),
                                                       c.writerHoldsLock);
        QorSimulator::Faults faults;
        faults.unplugAfterReceivedMessages = static_cast<int>(c.unplugAtFragment) + 1;
        qor.setFaults(faults);

        const Bytes data(20 * 210, 0x3C);
        const auto begin = std::chrono::steady_clock::now();
        auto writing = std::async(std::launch::async, [&] { return writer->write(data); });
        ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto returned = std::chrono::steady_clock::now();
        EXPECT_EQ(writing.get(), -9413);
        EXPECT_LT(returned - begin, wellUnderTheSendWait);
        EXPECT_FALSE(qor.plugged());

        ++disconnects;
        ASSERT_TRUE(delegate.waitFor("DeviceDisconnect", disconnects));
        EXPECT_LT(std::chrono::steady_clock::now() - returned, wellUnderTheSendWait);
        EXPECT_TRUE(listed().empty());
        EXPECT_EQ(center->GetDeviceMsgPort(id, kEditorMode), nullptr);
        writer.reset();

        // Plugged in again: found, opened, and both directions of a channel work.
        qor.setFaults({});
        qor.plug();
        ++connects;
        ASSERT_TRUE(delegate.waitFor("DeviceConnect", connects));
        ASSERT_EQ(listed(), std::vector<uint32_t>{id});
        ASSERT_NO_FATAL_FAILURE(expectTheEditorChannelCarriesAMessageBothWays(id, qor));
        center->CloseDevice(id);
    }
}

}  // namespace
