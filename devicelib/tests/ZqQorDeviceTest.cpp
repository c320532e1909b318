#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTransportDescriptor.h"
#include "FakeCommandService.h"
#include "DeviceTestSupport.h"
#include "FakeDeviceOwner.h"
#include "IDevicePort.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "TransportRefusalCases.h"
#include "VirtualMidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqQorDevice.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"

namespace {

using zqtest::acceptAll;
using zqtest::eventually;
using zqtest::refuseAll;

using Bytes = std::vector<uint8_t>;
using Model = QorSimulator::Model;

bool isVersionQuery(const Bytes& m) {
    return m.size() == 9 && m[0] == 0xF0 && m[4] == 0x22 && m[6] == 0x7C;
}

size_t versionQueries(const QorSimulator& sim) {
    size_t n = 0;
    for (const Bytes& m : sim.received()) {
        n += isVersionQuery(m) ? 1 : 0;
    }
    return n;
}

class ZqQorDeviceTest : public ::testing::Test {
protected:
    // A third of the fixed waits: the identity dialogue's reads then span 600 ms, which a fully
    // loaded machine (the whole suite at once, several times over the cores) still meets.
    void SetUp() override { ZqSetTimeScale(0.3); }
    void TearDown() override {
        device.reset();
        sims.clear();
        MidiService::install(nullptr);
        service.reset();
        ZqSetTimeScale(1.0);
        ZqSetReplyTimeScale(-1.0);
    }

    QorSimulator& plug(Model model,
                       QorSimulator::Transport transport = QorSimulator::Transport::Usb) {
        sims.push_back(std::make_unique<QorSimulator>(service, model, transport));
        sims.back()->plug();
        return *sims.back();
    }

    // The record that detection builds for a vezurozer source: its display name and the ID
    // that the name names (0x240002 for the Bluetooth LE name).
    static ZqMidiTransport recordFor(const QorSimulator& sim) {
        ZqMidiTransport midi;
        const std::string name = sim.endpointName();
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        if (name.rfind("LE_QorZr", 0) == 0) {
            midi.midiDeviceId = 0x240002;
        } else if (name.rfind("Qor30ZrA", 0) == 0) {
            midi.midiDeviceId = 0x240003;
        } else if (name.rfind("Qor30Zr", 0) == 0) {
            midi.midiDeviceId = 0x240002;
        } else {
            midi.midiDeviceId = 0x240000;
        }
        return midi;
    }

    int32_t initialize(const QorSimulator& sim, ZqDeviceFilter filter = acceptAll) {
        device = std::make_unique<ZqQorDevice>(&owner);
        ZqMidiTransport midi = recordFor(sim);
        DeviceTransportDescriptor record{kZqTransportMidi, &midi};
        return device->Initialize(&record, filter);
    }

    // Stops the polling thread and puts the SysEx port up alone, as identification does, so
    // that a test can hold the dialogue itself.
    void openForDialogue() {
        device->Stop();
        device->ClosePorts();
        ASSERT_EQ(device->OpenPorts(kDeviceInfoMode), 0);
        ASSERT_EQ(device->Open(), 0);
    }

    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::vector<std::unique_ptr<QorSimulator>> sims;
    FakeDeviceOwner owner;
    std::unique_ptr<ZqQorDevice> device;
};

TEST_F(ZqQorDeviceTest, IdentifiesEachModelAndConnects) {
    struct Case {
        Model model;
        QorSimulator::Transport transport;
        uint32_t midiId;
        const char* official;
        const char* shortName;
        bool acoustic;
        uint32_t transportType;
    };
    const Case cases[] = {
        {Model::Qor10Zr, QorSimulator::Transport::Usb, 0x240000, "Qor 10Zr", "Qor-10Zr", false, 0},
        {Model::Qor10ZrWireless, QorSimulator::Transport::Usb, 0x240001, "Qor 10Zr Wireless",
         "Qor-10ZrW", false, 0},
        {Model::Qor30ZrWireless, QorSimulator::Transport::Usb, 0x240002, "Qor 30Zr Wireless",
         "Qor-30ZrW", false, 0},
        {Model::Qor30ZrAcoustic, QorSimulator::Transport::Usb, 0x240003, "Qor 30Zr Acoustic",
         "Qor-30ZrA", true, 0},
        {Model::Qor10ZrWireless, QorSimulator::Transport::BluetoothLe, 0x240001,
         "Qor 10Zr Wireless", "Qor-10ZrW", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.official);
        QorSimulator& sim = plug(c.model, c.transport);
        sim.setFirmwareVersionText("1.3.1.0.j");
        ASSERT_EQ(initialize(sim), 0);
        EXPECT_EQ(device->GetMidiDeviceId(), c.midiId);
        EXPECT_STREQ(device->GetOfficialName().text(), c.official);
        EXPECT_STREQ(device->GetDeviceName().text(), c.shortName);
        EXPECT_EQ(device->IsAcoustic(), c.acoustic);
        EXPECT_EQ(device->GetTransportType(), c.transportType);
        EXPECT_EQ(device->GetBootedFirmware(), ZqQorDevice::kFirmwareMain);
        EXPECT_EQ(device->GetFirmwareVersion(), 0x0131006Au);
        EXPECT_STREQ(device->GetFirmwareVersionText().text(), "1.31.0j");
        EXPECT_STREQ(device->GetInputPortName().text(), "Qor");
        EXPECT_EQ(device->GetState(), kDeviceStatePortsOpen);
        EXPECT_TRUE(device->IsPolling());
        EXPECT_NE(device->GetMsgPort(kEditorMode), nullptr);
        EXPECT_NE(device->GetMsgPort(kLibrarianMode), nullptr);
        EXPECT_EQ(device->GetMsgPort(kDebugMode), nullptr);
        EXPECT_EQ(device->GetMsgPort(5), nullptr);

        ZqVariant info;
        device->GetDeviceInfo(info);
        EXPECT_EQ(info.get("DeviceMidiId").toUInt32(), c.midiId);
        EXPECT_STREQ(info.get("Provider").string()->text(), "Taloran");
        EXPECT_STREQ(info.get("DeviceModel").string()->text(), "Qor");
        EXPECT_FALSE(info.get("DeviceSupportsComponentUpdates").toBool());

        const uint32_t pollThread = device->GetPollThreadId();
        device.reset();
        EXPECT_FALSE(ZqThreadPool::instance()->isRunning(pollThread));
        sims.clear();
    }
}

TEST_F(ZqQorDeviceTest, TransportsWithoutAModelAreRefusedBeforeAnyDialogue) {
    zqtest::expectTransportsWithoutAModelRefused(
        [this] { return std::make_unique<ZqQorDevice>(&owner); }, 0x7185);
}

TEST_F(ZqQorDeviceTest, UpdaterBootTakesVersionFromComponentOne) {
    QorSimulator& sim = plug(Model::Qor30ZrWireless);
    sim.setFirmwareVersionText("1.3.0.2.b");
    sim.setComponent(1, {0x01300262, 0x11, 0x22});
    sim.setComponent(4, {0x02000000, 0x00, 0x33});  // word A 0: absent
    sim.reboot(QorSimulator::Firmware::Updater);

    ASSERT_EQ(initialize(sim), 0);
    EXPECT_EQ(device->GetBootedFirmware(), ZqQorDevice::kFirmwareUpdater);
    EXPECT_EQ(device->GetFirmwareVersion(), 0x01300262u);
    EXPECT_STREQ(device->GetFirmwareVersionText().text(), "1.30.2b");
    const ZqQorComponentEntry one = device->GetComponent(1);
    EXPECT_EQ(one.present, 1);
    EXPECT_EQ(one.wordA, 0x11u);
    EXPECT_EQ(one.wordB, 0x22u);
    const ZqQorComponentEntry four = device->GetComponent(4);
    EXPECT_EQ(four.present, 0);
    EXPECT_EQ(four.version, 0u);
    EXPECT_STREQ(four.versionText.text(), "Unknown");

    // With the updater there is no multiplexor: only the SysEx port, and the device counts as
    // connected at once.
    EXPECT_EQ(device->GetState(), kDeviceStateConnected);
    EXPECT_EQ(device->GetMsgPort(kEditorMode), nullptr);
    EXPECT_NE(device->GetMsgPort(kUpdateMode), nullptr);
    EXPECT_EQ(device->GetMsgPort(kUpdateMode), device->GetMsgPort(kDeviceInfoMode));
}

TEST_F(ZqQorDeviceTest, RefusedIdentityRepliesLeaveTheDeviceUnidentified) {
    struct Case {
        const char* what;
        QorSimulator::Faults faults;
    };
    std::vector<Case> cases;
    cases.push_back({"silent", {}});
    cases.back().faults.silent = true;
    cases.push_back({"16-byte universal reply", {}});
    cases.back().faults.universalReplyLength = 16;
    cases.push_back({"18-byte universal reply", {}});
    cases.back().faults.universalReplyLength = 18;
    cases.push_back({"family 22", {}});
    cases.back().faults.replyFamily = 0x22;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator& sim = plug(Model::Qor10Zr);
        sim.setFaults(c.faults);
        EXPECT_EQ(initialize(sim), kZqDeviceNoIdentityReply);
        EXPECT_EQ(device->GetBootedFirmware(), ZqQorDevice::kFirmwareUnidentified);
        EXPECT_EQ(device->GetMidiDeviceId(), 0x240002u) << "the provisional identity stays";
        EXPECT_FALSE(device->IsPolling());
        EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
        EXPECT_TRUE(device->IdentificationEvent().wait(0));
        device.reset();
        sims.clear();
    }
}

TEST_F(ZqQorDeviceTest, ModelByteOutsideTheTableKeepsTheProvisionalIdentity) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    sim.setFirmwareVersionText("1.3.1.0.j");
    QorSimulator::Faults faults;
    faults.replyModel = 4;
    sim.setFaults(faults);
    ASSERT_EQ(initialize(sim), 0);
    EXPECT_EQ(device->GetMidiDeviceId(), 0x240002u);
    EXPECT_STREQ(device->GetOfficialName().text(), "Qor 30Zr Wireless");
    EXPECT_EQ(device->GetBootedFirmware(), ZqQorDevice::kFirmwareMain);
}

TEST_F(ZqQorDeviceTest, ThreeDotVersionTextReadsUnknown) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    sim.setFirmwareVersionText("1.3.1.0.j");
    QorSimulator::Faults faults;
    faults.threeDotVersionText = true;
    sim.setFaults(faults);
    ASSERT_EQ(initialize(sim), 0);
    EXPECT_STREQ(device->GetFirmwareVersionText().text(), "Unknown");
    EXPECT_EQ(device->GetFirmwareVersion(), 0u);
}

TEST_F(ZqQorDeviceTest, FilterRefusalLeavesTheDeviceUnconnected) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    EXPECT_EQ(initialize(sim, refuseAll), kZqDeviceNoModel);
    EXPECT_FALSE(device->IsPolling());
    EXPECT_EQ(device->GetMsgPort(kEditorMode), nullptr);
    EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
}

TEST_F(ZqQorDeviceTest, VersionQueryIsGatedByFirmwareExceptOnTheAcousticModel) {
    struct Case {
        Model model;
        const char* version;
        bool sent;
    };
    const Case cases[] = {
        {Model::Qor10Zr, "1.3.1.0.i", false},
        {Model::Qor10Zr, "1.3.1.0.j", true},
        {Model::Qor30ZrAcoustic, "1.0.0.0.a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        QorSimulator& sim = plug(c.model);
        sim.setFirmwareVersionText(c.version);
        ASSERT_EQ(initialize(sim), 0);
        openForDialogue();
        sim.clearReceived();
        const int32_t result = device->QueryVersions();
        EXPECT_EQ(result, c.sent ? 0 : kZqDeviceNotSupported);
        ASSERT_TRUE(sim.waitUntilIdle(2000));
        EXPECT_EQ(versionQueries(sim), c.sent ? 1u : 0u);
        // The transmitter's entry counts the version replies only where the device asks for them.
        ZqVariant components;
        device->GetComponentInfo(components);
        EXPECT_EQ(components[1U].get("DeviceVersionReplyCount").type(),
                  c.sent ? kVarUInt32 : kVarPointer);
        device.reset();
        sims.clear();
    }
}

TEST_F(ZqQorDeviceTest, VersionReplyFillsTraceRecordsAndInformation) {
    QorSimulator& sim = plug(Model::Qor10ZrWireless);
    sim.setFirmwareVersionText("1.3.1.0.j");
    QorSimulator::TraceRecord receiver;
    receiver.major = 1;
    receiver.minor = 31;
    receiver.letter = 'j';
    receiver.userCode = 0x12;
    receiver.waferLot = 0x01020304;
    receiver.waferNumber = 3;
    receiver.dieX = 5;
    receiver.dieY = 6;
    sim.setReceiver(receiver);
    QorSimulator::TraceRecord transmitter;
    transmitter.major = 2;
    transmitter.minor = 5;
    transmitter.build = 1;
    transmitter.userCode = 1;
    transmitter.waferLot = 0xA0B0C0D;
    sim.setTransmitter(transmitter);
    sim.setTransmitterPresent(true);
    ASSERT_EQ(initialize(sim), 0);
    openForDialogue();

    ASSERT_EQ(device->QueryVersions(), 0);
    EXPECT_TRUE(device->IsTransmitterPresent());
    EXPECT_EQ(device->GetReceiverUniqueId(), 0x12010203041850C0ull);
    EXPECT_EQ(device->GetReceiverRecord().firmwareVersion, 0x0131006Au);
    EXPECT_EQ(device->GetTransmitterRecord().waferLot, 0xA0B0C0Du);
    EXPECT_EQ(device->GetTransmitterMidiId(), 0x19010Au);

    ZqVariant info;
    device->GetDeviceInfo(info);
    EXPECT_STREQ(info.get("DeviceUniqueIdString").string()->text(), "12010203041850c0");
    ZqVariant components;
    device->GetComponentInfo(components);
    ASSERT_EQ(components.count(), 2u);
    const ZqVariant& tx = (*components.array())[1];
    EXPECT_STREQ(tx.get("DeviceFirmwareVersionString").string()->text(), "2.05.1");
    EXPECT_EQ(tx.get("DeviceFirmwareVersion").toUInt32(), 0x02050100u);
    EXPECT_STREQ(tx.get("DeviceMidiId").string()->text(), "1638666");
    EXPECT_EQ(tx.get("DeviceUniqueIdString").string()->length(), 16u);
    EXPECT_EQ(tx.get("DeviceVersionReplyCount").type(), kVarUInt32);
    const uint32_t replies = tx.get("DeviceVersionReplyCount").toUInt32();

    // An unknown transmitter generation clears the flag even though the reply sets it.
    transmitter.userCode = 2;
    sim.setTransmitter(transmitter);
    ASSERT_EQ(device->QueryVersions(), 0);
    EXPECT_FALSE(device->IsTransmitterPresent());
    EXPECT_EQ(device->GetTransmitterMidiId(), 0xFFFFFFFFu);
    device->GetComponentInfo(components);
    const ZqVariant& none = (*components.array())[1];
    EXPECT_STREQ(none.get("DeviceMidiId").string()->text(), "");
    EXPECT_EQ(none.get("DeviceFirmwareVersion").type(), kVarPointer) << "absent";
    // Every reply taken counts, one that finds no transmitter as well.
    EXPECT_EQ(none.get("DeviceVersionReplyCount").toUInt32(), replies + 1);

    // A payload of three groups is refused, and an unanswered query finds nothing: nothing
    // changes, and neither counts as a reply.
    transmitter.userCode = 0;
    sim.setTransmitter(transmitter);
    for (const bool shortPayload : {true, false}) {
        QorSimulator::Faults faults;
        faults.shortPayload = shortPayload;
        faults.versionQueriesUnanswered = shortPayload ? 0 : 1;
        sim.setFaults(faults);
        ASSERT_EQ(device->QueryVersions(), 0);
        EXPECT_FALSE(device->IsTransmitterPresent());
        EXPECT_EQ(device->GetTransmitterMidiId(), 0xFFFFFFFFu);
        EXPECT_EQ(device->GetVersionReplyCount(), replies + 1);
    }
}

TEST_F(ZqQorDeviceTest, VendorRequestStoresTheReplyValue) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    sim.setVendorValue(0x12, 5);
    ASSERT_EQ(initialize(sim), 0);
    openForDialogue();
    EXPECT_EQ(device->SendVendorRequest(0x12), 0);
    EXPECT_EQ(device->GetVendorReply(), 5);
    QorSimulator::Faults faults;
    faults.silent = true;
    sim.setFaults(faults);
    EXPECT_EQ(device->SendVendorRequest(0x12), kZqDeviceNoIdentityReply);
    EXPECT_EQ(device->GetVendorReply(), 0);
}

TEST_F(ZqQorDeviceTest, OpenClientPortsCarryBytesToTheirChannels) {
    QorSimulator& sim = plug(Model::Qor30ZrWireless);
    sim.setFirmwareVersionText("1.3.1.0.j");
    ASSERT_EQ(initialize(sim), 0);
    ASSERT_EQ(device->Open(), 0);
    EXPECT_TRUE(device->ArePortsOpen());
    IDevicePort* editor = device->GetMsgPort(kEditorMode);
    IDevicePort* librarian = device->GetMsgPort(kLibrarianMode);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(librarian, nullptr);
    EXPECT_EQ(editor->GetMode(), kEditorMode);
    EXPECT_EQ(librarian->GetMode(), kLibrarianMode);
    // A second Open leaves the open ports alone.
    EXPECT_EQ(device->Open(), 0);
    EXPECT_EQ(device->GetMsgPort(kEditorMode), editor);

    const Bytes toEditor = {1, 2, 3, 4, 5, 6, 7, 8, 0x80, 0xFF};
    ASSERT_GE(editor->Write(toEditor.data(), static_cast<uint32_t>(toEditor.size())), 0);
    EXPECT_EQ(sim.readChannel(0, toEditor.size(), 3000), toEditor);

    Bytes toLibrarian(300);
    for (size_t i = 0; i < toLibrarian.size(); ++i) {
        toLibrarian[i] = static_cast<uint8_t>(i * 7);
    }
    // The read waits for the vezurozer's second fragment as long as on a user's machine: the
    // wait ends as the fragment comes, and a loaded machine's late fragment is no stall.
    ZqSetReplyTimeScale(1.0);
    ASSERT_TRUE(sim.writeChannel(1, toLibrarian));
    Bytes received(toLibrarian.size());
    ASSERT_EQ(librarian->ReadExact(received.data(), static_cast<uint32_t>(received.size())),
              static_cast<int32_t>(received.size()));
    EXPECT_EQ(received, toLibrarian);

    // While the engine has the ports open the polling thread sends no query.
    sim.clearReceived();
    ZqSleep(3 * ZqQorDevice::kPollIntervalMs);
    EXPECT_EQ(versionQueries(sim), 0u);

    // Closed again, the next cycles query the transmitter and put the editor ports back.
    ASSERT_EQ(device->Close(), 0);
    ASSERT_TRUE(eventually([&] { return versionQueries(sim) >= 3; }));
    ASSERT_TRUE(eventually([&] { return device->GetMsgPort(kLibrarianMode) != nullptr; }));
}

TEST_F(ZqQorDeviceTest, HandshakeNamesFromClientPortsBecomeStates) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    ASSERT_EQ(initialize(sim), 0);
    ASSERT_EQ(device->Open(), 0);
    IDevicePort* editor = device->GetMsgPort(kEditorMode);
    IDevicePort* librarian = device->GetMsgPort(kLibrarianMode);
    const size_t before = owner.count("DeviceState");

    editor->NotifyObservers("HandshakeSucceeded", ZqVariant());
    EXPECT_EQ(device->GetState(), kDeviceStatePortsOpen);
    EXPECT_EQ(owner.count("DeviceState"), before);

    librarian->NotifyObservers("HandshakeSucceeded", ZqVariant());
    EXPECT_EQ(device->GetState(), kDeviceStateConnected);
    librarian->NotifyObservers("HandshakeSucceeded", ZqVariant());
    EXPECT_EQ(owner.count("DeviceState"), before + 1) << "a repeated state is not posted";

    editor->NotifyObservers("HandshakeFailed", ZqVariant(static_cast<int32_t>(-1)));
    EXPECT_EQ(device->GetState(), kDeviceStateConnectionFailed);
    EXPECT_EQ(device->GetPreviousState(), kDeviceStateConnected);
    librarian->NotifyObservers("HandshakeSucceeded", ZqVariant());
    librarian->NotifyObservers("ConnectionFailed", ZqVariant(static_cast<int32_t>(-1)));
    EXPECT_EQ(device->GetState(), kDeviceStateConnectionFailed);

    const std::vector<FakeDeviceOwner::Posted> posted = owner.posted();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().name, "DeviceState");
    EXPECT_EQ(posted.back().payload.get("DeviceState").toInt32(),
              static_cast<int32_t>(kDeviceStateConnectionFailed));
}

// The engine reads the client ports on threads of its own; when the device goes away (closed,
// unplugged, deleted) they are told to stop and to forget the port before it is freed.
TEST_F(ZqQorDeviceTest, ServicesReadingClientPortsLetGoBeforeThePortsGo) {
    QorSimulator& sim = plug(Model::Qor10Zr);
    ASSERT_EQ(initialize(sim), 0);
    ASSERT_EQ(device->Open(), 0);
    FakeCommandService editor(device->GetMsgPort(kEditorMode));
    FakeCommandService librarian(device->GetMsgPort(kLibrarianMode));
    ZqSleep(100);

    sim.unplug();
    device->Stop();
    device->Disconnect();
    for (const FakeCommandService* fake : {&editor, &librarian}) {
        EXPECT_FALSE(fake->attached());
        ASSERT_GE(fake->names.size(), 2u);
        EXPECT_EQ(fake->names.front(), "WillClose");
        EXPECT_EQ(fake->names.back(), "WillDestroy");
    }
    EXPECT_EQ(device->GetMsgPort(kEditorMode), nullptr);
    EXPECT_EQ(device->GetState(), kDeviceStateClosed);
}

// The polling cycle sends three version queries; the hook runs before each, numbered from 1.
class HookedQorDevice : public ZqQorDevice {
public:
    using ZqQorDevice::ZqQorDevice;
    int32_t QueryVersions() override {
        const int call = ++calls;
        if (beforeQuery) {
            beforeQuery(call);
        }
        return ZqQorDevice::QueryVersions();
    }
    std::function<void(int)> beforeQuery;
    std::atomic<int> calls{0};
};

// A cycle compares the transmitter flag after its first reply with the flag after its third:
// a change that all three replies of a cycle see is not announced, one that comes after the
// first reply is announced once (as a changed device list, "DeviceDisconnect" for device 0).
TEST_F(ZqQorDeviceTest, PollingAnnouncesATransmitterThatChangesWithinACycle) {
    struct Case {
        const char* what;
        int plugBeforeCall;
        size_t announcements;
    };
    const Case cases[] = {
        {"plugged between two cycles", 4, 0},
        {"plugged after the first reply of a cycle", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator& sim = plug(Model::Qor10ZrWireless);
        sim.setFirmwareVersionText("1.3.1.0.j");
        FakeDeviceOwner cycleOwner;
        auto hooked = std::make_unique<HookedQorDevice>(&cycleOwner);
        hooked->beforeQuery = [&sim, &c](int call) {
            if (call == c.plugBeforeCall) {
                sim.setTransmitterPresent(true);
            }
        };
        ZqMidiTransport midi = recordFor(sim);
        DeviceTransportDescriptor record{kZqTransportMidi, &midi};
        ASSERT_EQ(hooked->Initialize(&record, acceptAll), 0);
        // Three cycles: the change, then one more cycle that must announce nothing new.
        ASSERT_TRUE(eventually([&] { return hooked->calls.load() >= 9; }));
        EXPECT_TRUE(hooked->IsTransmitterPresent());
        EXPECT_EQ(cycleOwner.count("DeviceDisconnect"), c.announcements);
        for (const FakeDeviceOwner::Posted& p : cycleOwner.posted()) {
            if (p.name == "DeviceDisconnect") {
                EXPECT_EQ(p.deviceId, 0u);
            }
        }
        // After each cycle the editor ports are back.
        ASSERT_TRUE(eventually([&] { return hooked->GetMsgPort(kEditorMode) != nullptr; }));
        // The polling thread calls the override: it stops before the override goes away.
        hooked->Stop();
        hooked.reset();
        sims.clear();
    }
}

// A polling thread caught in the 25 retries of binding a vanished vezurozer holds the ports;
// neither the engine's Open nor Stop waits for the retries to run out.
TEST_F(ZqQorDeviceTest, BindRetriesOfThePollingThreadHoldUpNeitherOpenNorStop) {
    ZqSetTimeScale(1.0);
    service->addDevice({"Other", "Other", "Other", {{"", {"Other"}, {"Other"}}}});
    for (const char* action : {"Open", "Stop"}) {
        SCOPED_TRACE(action);
        QorSimulator& sim = plug(Model::Qor10Zr);
        sim.setFirmwareVersionText("1.3.1.0.j");
        ASSERT_EQ(initialize(sim), 0);
        ASSERT_NE(device->GetMsgPort(kEditorMode), nullptr);
        sim.unplug();
        // The polling thread's next cycle lets go of the editor ports and binds the vanished
        // vezurozer's port again and again.
        ASSERT_TRUE(eventually([&] { return device->GetMsgPort(kEditorMode) == nullptr; }));
        const uint32_t pollThread = device->GetPollThreadId();
        const auto begin = std::chrono::steady_clock::now();
        if (std::string(action) == "Open") {
            EXPECT_LT(device->Open(), 0) << "nothing left to open";
        } else {
            device->Stop();
            EXPECT_FALSE(ZqThreadPool::instance()->isRunning(pollThread));
        }
        const auto took = std::chrono::steady_clock::now() - begin;
        // Without the checks the retries last 25 x 1.5 s = 37.5 s per port set.
        EXPECT_LT(took, std::chrono::seconds(15));
        device.reset();
        sims.clear();
    }
}

// A dialogue send that the vezurozer never completes waits 5 s for its completion and then
// retries the busy output for 6.25 s. Neither Close nor Stop waits for it, whether the send
// belongs to a polling cycle (which holds the ports) or to an identification on another thread.
TEST_F(ZqQorDeviceTest, AStuckDialogueSendHoldsUpNeitherCloseNorStop) {
    // Twice the fixed waits: a Close or Stop that waited for the send would take 10 s, far from
    // what a loaded machine needs for one that does not.
    ZqSetTimeScale(2.0);
    struct Case {
        const char* what;
        bool pollCycle;
        bool stop;
    };
    const Case cases[] = {
        {"Close during a polling cycle", true, false},
        {"Stop during a polling cycle", true, true},
        {"Close during an identification", false, false},
        {"Stop during an identification", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator& sim = plug(Model::Qor10ZrWireless);
        sim.setFirmwareVersionText("1.3.1.0.j");
        ASSERT_EQ(initialize(sim), 0);
        std::future<int32_t> identification;
        if (!c.pollCycle) {
            device->Stop();
        }
        const size_t before = sim.received().size();
        service->setSysexCompletion(sim.destination(), VirtualMidiService::SysexCompletion::Never);
        if (!c.pollCycle) {
            identification = std::async(std::launch::async, [&] { return device->IdentifyModel(); });
        }
        // The polling cycle comes every 2000 ms x 2.
        ASSERT_TRUE(eventually([&] { return sim.received().size() > before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint32_t pollThread = device->GetPollThreadId();
        const auto begin = std::chrono::steady_clock::now();
        if (c.stop) {
            device->Stop();
            EXPECT_FALSE(ZqThreadPool::instance()->isRunning(pollThread));
        } else {
            EXPECT_EQ(device->Close(), 0);
        }
        const auto took = std::chrono::steady_clock::now() - begin;
        // The completion wait alone is 10 s here; a polling slice is 100 ms.
        EXPECT_LT(took, std::chrono::seconds(4));
        if (identification.valid()) {
            EXPECT_EQ(identification.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        }
        device.reset();
        sims.clear();
    }
}

// Re-identification replaces the identity texts while the device center copies them for its
// users; every copy is whole (run under the sanitizers).
TEST_F(ZqQorDeviceTest, DeviceInformationStaysWholeWhileTheDeviceIsIdentifiedAgain) {
    QorSimulator& sim = plug(Model::Qor30ZrWireless);
    sim.setFirmwareVersionText("1.3.1.0.j");
    ASSERT_EQ(initialize(sim), 0);
    device->Stop();
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        while (!done.load()) {
            ZqVariant info;
            device->GetDeviceInfo(info);
            EXPECT_STREQ(info.get("DeviceOfficialName").string()->text(), "Qor 30Zr Wireless");
            EXPECT_EQ(info.get("DeviceMidiId").toUInt32(), 0x240002u);
            ++copies;
        }
    });
    // The identifications are quick: they start once the reader is copying, so they overlap it.
    while (copies.load() == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device->IdentifyModel(), 0);
    }
    done = true;
    reader.join();
    EXPECT_GT(copies.load(), 0);
}

}  // namespace
