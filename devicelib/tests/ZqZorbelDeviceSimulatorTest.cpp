#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "FakeDeviceOwner.h"
#include "FirmwareImageBuilder.h"
#include "IZqDeviceLib.h"
#include "MidiPlatform.h"
#include "PackUimgImageFile.h"
#include "QorSimulator.h"
#include "RecordingDelegate.h"
#include "ScopedTimeScale.h"
#include "TempFolder.h"
#include "TestDeviceCenter.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqTime.h"
#include "ZqZorbelDevice.h"

// The Zorbel vezurozer device against the simulated vezurozer's Zorbel profile: its dialogue
// through the MIDI layer, the poll, and the firmware update through a test device center that
// parks the device while it restarts and takes it back.

namespace {

using zqtest::eventually;
using zqtest::acceptAll;

using Bytes = std::vector<uint8_t>;
using Firmware = QorSimulator::Firmware;

// The filter a center gives the family: the six models only.
bool zorbelsOnly(ZqVariant* info) {
    const uint32_t id = info != nullptr ? info->get("DeviceMidiId").toUInt32() : 0;
    return id >= 0x220000 && id <= 0x220005;
}

size_t countMessages(const QorSimulator& sim, const Bytes& message) {
    size_t n = 0;
    for (const Bytes& m : sim.received()) {
        n += m == message ? 1 : 0;
    }
    return n;
}

bool isVersionQuery(const Bytes& m) {
    return m.size() == 9 && m[4] == 0x22 && m[6] == 0x7C;
}

// Counts the version queries that the device makes and can change the simulator before one.
class HookedZorbelDevice : public ZqZorbelDevice {
public:
    using ZqZorbelDevice::ZqZorbelDevice;
    // The polling thread calls the override: it ends before the override goes.
    ~HookedZorbelDevice() override { Stop(); }
    int32_t QueryVersions() override {
        const int call = ++calls;
        if (beforeQuery) {
            beforeQuery(call);
        }
        return ZqZorbelDevice::QueryVersions();
    }
    std::function<void(int)> beforeQuery;
    std::atomic<int> calls{0};
};

ZqMidiDevice* createZorbel(IZqDeviceOwner* owner) {
    return new ZqZorbelDevice(owner);
}

class ZorbelSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        center.reset();
        device.reset();
        sim.reset();
        MidiService::install(nullptr);
        service.reset();
    }

    QorSimulator& plug(uint8_t model, const std::string& version = "2.1.0.0.a") {
        sim = std::make_unique<QorSimulator>(service, QorSimulator::ZorbelProfile(), model);
        sim->setFirmwareVersionText(version);
        sim->plug();
        return *sim;
    }

    // The record a center builds for a Zorbel source: its name and the family's first ID.
    int32_t initialize(ZqZorbelDevice* made, ZqDeviceFilter filter = acceptAll) {
        ZqMidiTransport midi;
        const std::string name = sim->endpointName();
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        midi.midiDeviceId = 0x220000;
        DeviceTransportDescriptor record{kZqTransportMidi, &midi};
        return made->Initialize(&record, filter);
    }
    int32_t initialize() {
        device = std::make_unique<ZqZorbelDevice>(&owner);
        return initialize(device.get());
    }

    uint32_t connectThroughCenter() {
        center = std::make_unique<zqtest::TestDeviceCenter>(std::vector<zqtest::TestDeviceCenter::Row>{
            {"Marlok V", kZqTransportMidi, 0x220000, 0, &createZorbel}});
        const uint32_t id = zqtest::startWithOneDevice(*center, delegate, zorbelsOnly);
        EXPECT_NE(id, 0u);
        return id;
    }
    ZqZorbelDevice* centerDevice() {
        const auto created = center->created();
        return created.empty() ? nullptr : static_cast<ZqZorbelDevice*>(created.back());
    }
    int32_t startUpdate(uint32_t id, const Bytes& image, uint32_t target) {
        ZqBuffer buffer;
        buffer.append(image.data(), image.size());
        return center->StartDeviceUpdate(id, buffer, nullptr, nullptr, target);
    }
    // The dump's header, data and end messages among what the simulator received.
    std::vector<Bytes> dumpMessages() {
        std::vector<Bytes> out;
        for (const Bytes& m : sim->received()) {
            if (m.size() >= 8 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C &&
                (m[6] == 0x01 || m[6] == 0x02 || m[6] == 0x7B)) {
                out.push_back(m);
            }
        }
        return out;
    }

    // A tenth of the fixed waits; the replies are waited for as long as on a user's machine
    // (the tests of a silent or wrong reply shrink them with their own scale).
    zqtest::ScopedTimeScale scale{0.1, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<QorSimulator> sim;
    FakeDeviceOwner owner;
    std::unique_ptr<ZqZorbelDevice> device;
    RecordingDelegate delegate;
    std::unique_ptr<zqtest::TestDeviceCenter> center;
};

// The provisional identity that a transport record gives before any dialogue, left in place by
// a silent device: kinds 1 and 5 the first model under the line's name, kind 2 under the first
// model's name, a USB record the row of its product with the row's minimum.
TEST_F(ZorbelSimulatorTest, ProvisionalIdentityByTransportKind) {
    zqtest::ScopedTimeScale shorter(0.001);
    ZqUsbTransport marlok20;
    marlok20.productId = 0x506F;
    int opaque = 0;
    struct Case {
        const char* what;
        DeviceTransportDescriptor record;
        uint32_t id;
        const char* portName;
        uint32_t firmware;
        uint32_t minimum;
    };
    const Case cases[] = {
        {"opaque", {kZqTransportOpaque, &opaque}, 0x220000, "Marlok V", 0x01000300, 0},
        {"bare", {kZqTransportBare, nullptr}, 0x220000, "Marlok V 30", 0x01000300, 0},
        {"USB 0x506F", {kZqTransportUsb, &marlok20}, 0x220005, "Marlok V 20", 0x01000100,
         0x01000100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = std::make_unique<ZqZorbelDevice>(&owner);
        EXPECT_LT(device->Initialize(&c.record, acceptAll), 0);
        EXPECT_EQ(device->GetMidiDeviceId(), c.id);
        EXPECT_STREQ(device->GetInputPortName().text(), c.portName);
        EXPECT_STREQ(device->GetOutputPortName().text(), c.portName);
        EXPECT_EQ(device->GetFirmwareVersion(), c.firmware);
        EXPECT_EQ(device->GetMinimumFirmware(), c.minimum);
        EXPECT_TRUE(device->IdentificationEvent().wait(0));
    }
}

// Golden replies of the simulator's Zorbel profile, each changing one thing.
TEST_F(ZorbelSimulatorTest, IdentityDialogueAgainstTheSimulator) {
    struct Case {
        const char* what;
        uint8_t model;
        Firmware firmware;
        std::function<void(QorSimulator::Faults&)> fault;
        int32_t result;
        uint32_t id;
        uint32_t booted;
        const char* versionText;
    };
    const Case cases[] = {
        {"the model's main firmware", 1, Firmware::Main, nullptr, 0, 0x220001, 1, "2.10.0a"},
        {"a 16-byte universal reply", 1, Firmware::Main,
         [](QorSimulator::Faults& f) { f.universalReplyLength = 16; }, kZqDeviceNoIdentityReply,
         0x220000, 100, "Unknown"},
        {"an 18-byte universal reply", 1, Firmware::Main,
         [](QorSimulator::Faults& f) { f.universalReplyLength = 18; }, kZqDeviceNoIdentityReply,
         0x220000, 100, "Unknown"},
        {"the vezurozer's family byte", 1, Firmware::Main,
         [](QorSimulator::Faults& f) { f.replyFamily = 0x24; }, kZqDeviceNoIdentityReply,
         0x220000, 100, "Unknown"},
        {"model byte 6 with the main firmware", 1, Firmware::Main,
         [](QorSimulator::Faults& f) { f.replyModel = 6; }, 0, 0x220000, 1, "2.10.0a"},
        {"model byte 6 with the updater", 0, Firmware::Updater,
         [](QorSimulator::Faults& f) { f.replyModel = 6; }, 0, 0x220000, 3, nullptr},
        {"a three-dot version text", 1, Firmware::Main,
         [](QorSimulator::Faults& f) { f.threeDotVersionText = true; }, 0, 0x220001, 1,
         "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zqtest::ScopedTimeScale shorter(c.result == 0 ? 0.1 : 0.001);
        QorSimulator& qor = plug(c.model);
        if (c.firmware == Firmware::Updater) {
            qor.reboot(Firmware::Updater);
        }
        if (c.fault) {
            QorSimulator::Faults f;
            c.fault(f);
            qor.setFaults(f);
        }
        EXPECT_EQ(initialize(), c.result);
        EXPECT_EQ(device->GetMidiDeviceId(), c.id);
        EXPECT_EQ(device->GetBootedFirmware(), c.booted);
        if (c.versionText != nullptr) {
            EXPECT_STREQ(device->GetFirmwareVersionText().text(), c.versionText);
        }
        device.reset();
        sim.reset();
    }
}

// The version query is refused below 2.00.0 plus one and sent from there; a reply with too short
// a payload changes nothing.
TEST_F(ZorbelSimulatorTest, VersionQueryGateAndShortReply) {
    struct Case {
        const char* version;
        bool shortPayload;
        bool sent;
        bool present;
    };
    // 2.0.0.0 packs to 0x02000000; "2.0.0.0.a" to 0x02000061.
    const Case cases[] = {
        {"2.0.0.0.0", false, false, false},
        {"2.0.0.0.a", false, true, true},
        {"2.0.0.0.a", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.shortPayload ? " short" : ""));
        QorSimulator& qor = plug(2, c.version);
        qor.setTransmitterPresent(true);
        QorSimulator::Faults f;
        f.shortPayload = c.shortPayload;
        qor.setFaults(f);
        ASSERT_EQ(initialize(), 0);
        device->Stop();
        size_t queries = 0;
        for (const Bytes& m : qor.received()) {
            queries += isVersionQuery(m) ? 1 : 0;
        }
        EXPECT_EQ(queries > 0, c.sent);
        EXPECT_EQ(device->IsTransmitterPresent(), c.present);
        device.reset();
        sim.reset();
    }
}

// In the updater the firmware version is component 1's; an absent component (word A 0) reads
// "Unknown", and a component the device does not describe keeps what the entry held.
TEST_F(ZorbelSimulatorTest, UpdaterTakesItsVersionFromComponentOne) {
    QorSimulator& qor = plug(1);
    qor.reboot(Firmware::Updater);
    qor.setComponent(1, {0x02300062, 0x00000002, 7});
    qor.setComponent(2, {0x01000000, 0, 0});
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(device->GetBootedFirmware(), ZqZorbelDevice::kFirmwareUpdater);
    EXPECT_EQ(device->GetFirmwareVersion(), 0x02300062u);
    EXPECT_STREQ(device->GetFirmwareVersionText().text(), "2.30.0b");
    EXPECT_EQ(device->GetComponent(1).wordB, 7u);
    EXPECT_EQ(device->GetComponent(2).present, 0);
    EXPECT_STREQ(device->GetComponent(2).versionText.text(), "Unknown");
    // Updater ports: the SysEx port alone.
    EXPECT_NE(device->GetMsgPort(kUpdateMode), nullptr);
    EXPECT_EQ(device->GetMsgPort(kEditorMode), nullptr);
    EXPECT_EQ(device->GetMsgPort(kDebugMode), nullptr);
}

// Firmware below the model's minimum opens with state 6 and still answers 0; a reactivation
// without re-identification only waits; a one-attempt OpenPorts binds once and never sleeps.
TEST_F(ZorbelSimulatorTest, OpenBelowTheMinimumReactivateAndOneBind) {
    plug(5, "1.0.0.0.0");
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(device->GetMinimumFirmware(), 0x01000100u);
    EXPECT_EQ(device->Open(), 0);
    EXPECT_EQ(device->GetState(), kDeviceStateIncompatible);
    EXPECT_EQ(device->GetMsgPort(kDebugMode), nullptr);
    device->Close();
    device->Stop();

    sim->clearReceived();
    EXPECT_EQ(device->Reactivate(device->GetTransport(), 0), 0);
    EXPECT_TRUE(sim->received().empty());

    // A Bind that fails (no endpoint by that name any more) is not retried: under a time
    // scale that stretches the retry wait to hours, the call still comes back.
    // With another device left on the system, a Bind that finds no endpoint by its name fails.
    service->addDevice({"Other", "Other", "Other", {{"", {"Other"}, {"Other"}}}});
    sim->unplug();
    device->ClosePorts();
    zqtest::ScopedTimeScale stretched(10000.0);
    EXPECT_LT(device->OpenPorts(kDeviceInfoMode, 1), 0);
    EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
}

// The poll compares the transmitter flag before its one query with the flag after it: a
// transmitter plugged in between two rounds is announced once, as a changed device list.
TEST_F(ZorbelSimulatorTest, PollAnnouncesATransmitterPluggedBetweenRounds) {
    QorSimulator& qor = plug(1);
    auto hooked = std::make_unique<HookedZorbelDevice>(&owner);
    // Call 1 is the identification's; 2 the first round's; the transmitter comes before 3.
    hooked->beforeQuery = [&qor](int call) {
        if (call == 3) {
            qor.setTransmitterPresent(true);
        }
    };
    ASSERT_EQ(initialize(hooked.get()), 0);
    ASSERT_TRUE(eventually([&] { return hooked->calls.load() >= 5; }));
    EXPECT_TRUE(hooked->IsTransmitterPresent());
    EXPECT_EQ(owner.count("DeviceDisconnect"), 1u);
    for (const FakeDeviceOwner::Posted& p : owner.posted()) {
        if (p.name == "DeviceDisconnect") {
            EXPECT_EQ(p.deviceId, 0u);
        }
    }
    ASSERT_TRUE(eventually([&] { return hooked->GetMsgPort(kEditorMode) != nullptr; }));

    // While the engine has the ports open no round asks anything; after Close the next one
    // does, and puts the editor ports back.
    ASSERT_EQ(hooked->Open(), 0);
    const int before = hooked->calls.load();
    qor.clearReceived();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // three rounds at this scale
    EXPECT_EQ(hooked->calls.load(), before);
    EXPECT_TRUE(qor.received().empty());
    hooked->Close();
    ASSERT_TRUE(eventually([&] { return hooked->calls.load() > before; }));
    ASSERT_TRUE(eventually([&] { return hooked->GetMsgPort(kEditorMode) != nullptr; }));
    hooked->Stop();
}

// From the main firmware, through the center: the reboot command, parking and taking back in
// the updater, the dump of the image as given, and the restart; the re-identification then ends
// the component update with the arrays from before and after.
TEST_F(ZorbelSimulatorTest, VezurozerImageEndToEnd) {
    plug(1);
    const uint32_t id = connectThroughCenter();
    ZqZorbelDevice* zorbel = centerDevice();
    ASSERT_NE(zorbel, nullptr);
    std::mutex textLock;
    std::string textAtFinish;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == "DeviceUpdateStarting") {
            sim->setVersionAfterReboot("2.2.0.0.a");
        } else if (name == "DeviceUpdateFinished") {
            std::lock_guard<std::mutex> guard(textLock);
            textAtFinish = zorbel->GetFirmwareVersionText().text();
        }
    });
    const Bytes data = zqtest::patternBytes(3000);
    ASSERT_EQ(startUpdate(id, zqtest::validImage(data, 0x220000), 0), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(textLock);
        return textAtFinish == "Waiting for Marlok V to reset...";
    }));
    ASSERT_TRUE(sim->waitForDumps(1, 10000));
    EXPECT_EQ(sim->dumpedImage(), data);
    EXPECT_EQ(sim->dumpedImageName(), "Marlok V.bin");
    EXPECT_EQ(countMessages(*sim, {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x01, 0x7A, 0x00, 0xF7}), 1u);

    ASSERT_TRUE(delegate.waitFor("DeviceUpdateProcessFinished"));
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 3));
    EXPECT_EQ(delegate.count("DeviceUpdateProcessFinished"), 1u);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
    ZqVariant info;
    ASSERT_EQ(center->GetDeviceInfo(id, info), 0);
    EXPECT_STREQ(info.get("DeviceFirmwareVersionString").string()->text(), "2.20.0a");
    EXPECT_EQ(zorbel->GetBootedFirmware(), ZqZorbelDevice::kFirmwareMain);
}

// The transmitter's image goes out wrapped by the packer and addressed to the vezurozer that
// carries it; the process ends with the transmitter as the component handle.
TEST_F(ZorbelSimulatorTest, TransmitterImageEndToEnd) {
    zqtest::TempFolder temp;
    QorSimulator& qor = plug(3);
    qor.setTransmitterPresent(true);
    qor.setTransmitter({1, 2, 0, 'a', 1, 0x01020304, 3, 5, 6});
    const uint32_t id = connectThroughCenter();
    ZqZorbelDevice* zorbel = centerDevice();
    ASSERT_NE(zorbel, nullptr);
    ASSERT_TRUE(zorbel->IsTransmitterPresent());
    ASSERT_EQ(zorbel->GetTransmitterMidiId(), 0x19010Au);
    ZqVariant before;
    ASSERT_EQ(center->GetDeviceComponentInfo(id, before), 0);
    ASSERT_EQ(before.count(), 2u);

    const Bytes raw = zqtest::patternBytes(1500, 7);
    ASSERT_EQ(startUpdate(id, zqtest::validImage(raw, 0x19010A), 1), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    ASSERT_TRUE(qor.waitForDumps(1, 10000));

    const std::string rawPath = temp.write("raw.bin", std::string(raw.begin(), raw.end()));
    const std::string packedPath = temp.file("packed.bin");
    ASSERT_EQ(PackUimgImageFile(ZqString(("wgit=" + rawPath).c_str()), ZqString(packedPath.c_str())),
              0);
    const std::string packed = zqtest::TempFolder::read(packedPath);
    EXPECT_EQ(qor.dumpedImage(), Bytes(packed.begin(), packed.end()));
    EXPECT_EQ(qor.dumpedImageName(), "Marlok V W40Tx.bin");
    const std::vector<Bytes> dump = dumpMessages();
    ASSERT_FALSE(dump.empty());
    for (const Bytes& m : dump) {
        EXPECT_EQ(m[4], 0x22);
        EXPECT_EQ(m[5], 0x03);
    }

    ASSERT_TRUE(delegate.waitFor("DeviceUpdateProcessFinished"));
    EXPECT_EQ(delegate.count("DeviceUpdateProcessFinished"), 1u);
    EXPECT_FALSE(zorbel->IsComponentUpdatePending());
}

// The transmitter's component dictionary: every key with its type and value, the transmitter
// ID a number here; a unique ID with a zero top byte keeps its 16 digits; in state 5 the
// dictionary is left out.
TEST_F(ZorbelSimulatorTest, TransmitterComponentDictionary) {
    QorSimulator& qor = plug(2);
    qor.setTransmitterPresent(true);
    qor.setTransmitter({3, 45, 6, 'c', 0, 0x00000102, 9, 1, 2});
    ASSERT_EQ(initialize(), 0);
    device->Stop();
    ZqVariant components;
    device->GetComponentInfo(components);
    ASSERT_EQ(components.count(), 2u);
    const ZqVariant t = components[1];
    struct Key {
        const char* key;
        ZqVariantType type;
    };
    const Key keys[] = {
        {"ComponentHandle", kVarInt32},          {"DeviceFirmwareVersion", kVarUInt32},
        {"DeviceFirmwareBuild", kVarUInt32},     {"DeviceFirmwareVersionString", kVarString},
        {"DeviceState", kVarInt32},              {"DeviceSupportsComponentUpdates", kVarBool},
        {"TransportType", kVarUInt32},           {"Provider", kVarString},
        {"DeviceName", kVarString},              {"DeviceOfficialName", kVarString},
        {"DeviceModel", kVarString},             {"DeviceSerialNo", kVarString},
        {"DeviceMidiId", kVarUInt32},            {"TraceIdWaferDieX", kVarUInt32},
        {"TraceIdWaferDieY", kVarUInt32},        {"TraceIdWaferNumber", kVarUInt32},
        {"TraceIdWaferLotNumber", kVarUInt32},   {"TraceIdUserDefinedCode", kVarUInt32},
        {"DeviceUniqueIdString", kVarString},
    };
    EXPECT_EQ(t.count(), std::size(keys));
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(t.get(k.key).type(), k.type);
    }
    EXPECT_EQ(t.get("DeviceMidiId").toUInt32(), 0x190103u);
    EXPECT_STREQ(t.get("DeviceName").string()->text(), "SKYLO W40T");
    EXPECT_STREQ(t.get("Provider").string()->text(), "Corvalt");
    EXPECT_STREQ(t.get("DeviceFirmwareVersionString").string()->text(), "3.45.6c");
    EXPECT_TRUE(t.get("DeviceSupportsComponentUpdates").toBool());
    // Lot 00 00 01 02 under a user code of 0: the top byte is 0.
    EXPECT_STREQ(t.get("DeviceUniqueIdString").string()->text(), "0000000102481040");

    // A completed update: the transmitter's text waits for the reset as the device's does.
    device->BeginComponentUpdate(ZqZorbelDevice::kUpdateTargetTransmitter);
    device->OnUpdateStatus(kUpdateComplete, 0);
    device->GetComponentInfo(components);
    ASSERT_EQ(components.count(), 2u);
    EXPECT_STREQ(components[1].get("DeviceFirmwareVersionString").string()->text(),
                 "Waiting for Marlok V to reset...");

    device->SetDeviceState(kDeviceStateUpdateRequired, 0);
    device->GetComponentInfo(components);
    EXPECT_EQ(components.count(), 1u);
}

}  // namespace
