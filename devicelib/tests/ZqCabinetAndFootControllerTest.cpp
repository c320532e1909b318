#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "FakeDeviceOwner.h"
#include "FirmwareImageBuilder.h"
#include "IZqDeviceLib.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "RecordingDelegate.h"
#include "ScopedTimeScale.h"
#include "TestDeviceCenter.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqDunmereDevice.h"
#include "ZqKolvyMkIIIDevice.h"

// The powered cabinet, the foot controller and its accessory against the simulated device's
// profiles of their families, through the MIDI layer and a test device center.

namespace {

using zqtest::eventually;
using zqtest::acceptAll;

using Bytes = std::vector<uint8_t>;
using Firmware = QorSimulator::Firmware;

size_t countMessages(const QorSimulator& sim, const Bytes& message) {
    size_t n = 0;
    for (const Bytes& m : sim.received()) {
        n += m == message ? 1 : 0;
    }
    return n;
}

ZqMidiDevice* createCabinet(IZqDeviceOwner* owner) {
    return new ZqDunmereDevice(owner);
}

class CabinetAndFootControllerTest : public ::testing::Test {
protected:
    void TearDown() override {
        center.reset();
        device.reset();
        sims.clear();
        MidiService::install(nullptr);
        service.reset();
    }

    QorSimulator& plug(const QorSimulator::Profile& profile, uint8_t model,
                       const std::string& version = "2.1.0.0.a") {
        sims.push_back(std::make_unique<QorSimulator>(service, profile, model));
        sims.back()->setFirmwareVersionText(version);
        sims.back()->plug();
        return *sims.back();
    }

    // A MIDI record by the source's name, or a USB record of the product.
    int32_t initializeMidi(ZqMidiDevice& made, const std::string& name, uint32_t id) {
        ZqMidiTransport midi;
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        midi.midiDeviceId = id;
        DeviceTransportDescriptor record{kZqTransportMidi, &midi};
        return made.Initialize(&record, acceptAll);
    }
    int32_t initializeUsb(ZqMidiDevice& made, uint16_t product, ZqDeviceFilter filter = acceptAll) {
        ZqUsbTransport usb;
        usb.productId = product;
        DeviceTransportDescriptor record{kZqTransportUsb, &usb};
        return made.Initialize(&record, filter);
    }

    // A tenth of the fixed waits; the simulated devices' replies are waited for as long as on a
    // user's machine (a test of a silent device makes its own wait fail fast).
    zqtest::ScopedTimeScale scale{0.1, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::vector<std::unique_ptr<QorSimulator>> sims;
    FakeDeviceOwner owner;
    std::unique_ptr<ZqMidiDevice> device;
    RecordingDelegate delegate;
    std::unique_ptr<zqtest::TestDeviceCenter> center;
};

// ---- the powered cabinet ----

// Records refused before any dialogue, and the provisional identity of the others.
TEST_F(CabinetAndFootControllerTest, CabinetTransportKinds) {
    zqtest::ScopedTimeScale shorter(0.001);
    ZqUsbTransport other;
    other.productId = 0x5067;
    ZqPlatformTransport platform;
    int opaque = 0;
    struct Case {
        const char* what;
        DeviceTransportDescriptor record;
        int32_t result;  // 1: a failure of the (silent) dialogue
        uint32_t id;
    };
    const Case cases[] = {
        {"opaque", {kZqTransportOpaque, &opaque}, 1, 0x230001},
        {"bare", {kZqTransportBare, nullptr}, 1, 0x230001},
        {"platform", {kZqTransportPlatform, &platform}, kZqDeviceTransportNotServed, 0xFFFFFFFF},
        {"another USB product", {kZqTransportUsb, &other}, kZqDeviceNoModel, 0xFFFFFFFF},
        {"USB without payload", {kZqTransportUsb, nullptr}, kZqDeviceTransportRefused, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cabinet = std::make_unique<ZqDunmereDevice>(&owner);
        const int32_t result = cabinet->Initialize(&c.record, acceptAll);
        if (c.result == 1) {
            EXPECT_LT(result, 0);
            EXPECT_STREQ(cabinet->GetInputPortName().text(), "Holbrek 112");
            EXPECT_STREQ(cabinet->GetOfficialName().text(), "Holbrek 112 Plus");
        } else {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(cabinet->GetMidiDeviceId(), c.id);
        EXPECT_EQ(cabinet->GetMsgPort(kUpdateMode), nullptr);
    }
}

// A USB record of the 112 names it provisionally; the cabinet's own model byte 2 then makes it a
// 212 Plus. Over a MIDI record the provisional port name finds no 212 Plus: the Bind calls run
// out and the identification answers their result.
TEST_F(CabinetAndFootControllerTest, CabinetIdentityAndItsPortName) {
    zqtest::ScopedTimeScale shorter(0.01);
    QorSimulator& sim = plug(QorSimulator::CabinetProfile(), 0);
    QorSimulator::Faults f;
    f.replyModel = 2;
    sim.setFaults(f);
    auto cabinet = std::make_unique<ZqDunmereDevice>(&owner);
    initializeUsb(*cabinet, 0x506D);  // connects under the new name, which no endpoint has
    EXPECT_EQ(cabinet->GetMidiDeviceId(), 0x230002u);
    EXPECT_STREQ(cabinet->GetOfficialName().text(), "Holbrek 212 Plus");
    ZqVariant info;
    cabinet->GetDeviceInfo(info);
    EXPECT_STREQ(info.get("DeviceModel").string()->text(), "J5D");
    EXPECT_EQ(info.get("BootedFirmwareType").toInt32(), 1);
    ZqVariant plain;
    cabinet->ZqDevice::GetDeviceInfo(plain);
    EXPECT_EQ(info.count(), plain.count() + 1);
    EXPECT_STREQ(cabinet->GetFirmwareVersionText().text(), "2.10.0a");
    cabinet.reset();
    sims.clear();

    plug(QorSimulator::CabinetProfile(), 2);
    cabinet = std::make_unique<ZqDunmereDevice>(&owner);
    EXPECT_EQ(initializeMidi(*cabinet, "Holbrek 212 Plus", 0x230002), -9403);
    EXPECT_EQ(cabinet->GetMidiDeviceId(), 0x230001u);
    EXPECT_TRUE(sims.back()->received().empty());
}

// The identity dialogue's refusals end in -9402 after the attempts; with the updater the version
// is component 1's and only the SysEx port is opened.
TEST_F(CabinetAndFootControllerTest, CabinetDialogueAndUpdaterPorts) {
    for (const std::size_t length : {std::size_t{16}, std::size_t{18}}) {
        SCOPED_TRACE(length);
        // Short enough for 300 attempts, long enough that each request still reaches the
        // cabinet on a loaded machine: at a two-hundredth, a send's completion wait (25 ms) and
        // its retries of a busy output ran out there now and then, and a request was never sent.
        zqtest::ScopedTimeScale shorter(0.02);
        QorSimulator& sim = plug(QorSimulator::CabinetProfile(), 1);
        QorSimulator::Faults f;
        f.universalReplyLength = length;
        sim.setFaults(f);
        auto cabinet = std::make_unique<ZqDunmereDevice>(&owner);
        EXPECT_EQ(initializeMidi(*cabinet, "Holbrek 112 Plus", 0x230001), kZqDeviceNoIdentityReply);
        // The last requests may still be on their way to the simulator.
        const auto requests = [&sim] {
            size_t count = 0;
            for (const Bytes& m : sim.received()) {
                count += m == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
            }
            return count;
        };
        eventually([&] { return requests() >= 300u; });
        EXPECT_EQ(requests(), 300u);
        sims.clear();
    }

    QorSimulator& sim = plug(QorSimulator::CabinetProfile(), 1);
    sim.reboot(Firmware::Updater);
    sim.setComponent(1, {0x03450061, 2, 0});
    sim.setComponent(4, {0x01000000, 0, 0});
    auto cabinet = std::make_unique<ZqDunmereDevice>(&owner);
    ASSERT_EQ(initializeMidi(*cabinet, "Holbrek 112 Plus", 0x230001), 0);
    EXPECT_EQ(cabinet->GetBootedFirmware(), ZqDunmereDevice::kFirmwareUpdater);
    EXPECT_EQ(cabinet->GetFirmwareVersion(), 0x03450061u);
    EXPECT_STREQ(cabinet->GetComponent(4).versionText.text(), "Unknown");
    EXPECT_NE(cabinet->GetMsgPort(kUpdateMode), nullptr);
    EXPECT_EQ(cabinet->GetMsgPort(kEditorMode), nullptr);
    EXPECT_EQ(cabinet->GetMsgPort(kLibrarianMode), nullptr);
    // Component queries carry 0x22, whatever the cabinet's family.
    EXPECT_EQ(countMessages(sim, {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x01, 0x04, 0x01, 0xF7}), 1u);
    EXPECT_FALSE(cabinet->IsPolling());
}

// From the main firmware through the center: the reboot command with the cabinet's own family
// byte, the dump in the updater and the text every model shows until it is identified again.
TEST_F(CabinetAndFootControllerTest, CabinetUpdateEndToEnd) {
    QorSimulator& sim = plug(QorSimulator::CabinetProfile(), 0);
    center = std::make_unique<zqtest::TestDeviceCenter>(std::vector<zqtest::TestDeviceCenter::Row>{
        {"Holbrek", kZqTransportUsb, 0, 0x506D, &createCabinet}});
    const uint32_t id = zqtest::startWithOneDevice(*center, delegate, acceptAll);
    ASSERT_NE(id, 0u);
    auto* cabinet = static_cast<ZqDunmereDevice*>(center->created().back());
    std::mutex textLock;
    std::string textAtFinish;
    delegate.setReaction([&](uint32_t, const std::string& name) {
        if (name == "DeviceUpdateFinished") {
            std::lock_guard<std::mutex> guard(textLock);
            textAtFinish = cabinet->GetFirmwareVersionText().text();
        }
    });
    const Bytes data = zqtest::patternBytes(2500, 9);
    const Bytes image = zqtest::validImage(data, 0x230000);
    ZqBuffer buffer;
    buffer.append(image.data(), image.size());
    ASSERT_EQ(center->StartDeviceUpdate(id, buffer, nullptr, nullptr, 1), 1);
    ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished"));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(textLock);
        return textAtFinish == "Waiting for Holbrek 112 to reset...";
    }));
    ASSERT_TRUE(sim.waitForDumps(1, 10000));
    EXPECT_EQ(sim.dumpedImage(), data);
    EXPECT_EQ(sim.dumpedImageName(), "Marlok V.bin");
    EXPECT_EQ(countMessages(sim, {0xF0, 0x00, 0x01, 0x0C, 0x23, 0x00, 0x7A, 0x00, 0xF7}), 1u);
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
    ASSERT_TRUE(delegate.waitFor("DeviceConnect", 3));
}

// A second update after the first: its image replaces the first's copy and the earlier engine
// goes before the new one starts.
TEST_F(CabinetAndFootControllerTest, CabinetUpdatesTwice) {
    QorSimulator& sim = plug(QorSimulator::CabinetProfile(), 2);
    sim.reboot(Firmware::Updater);
    center = std::make_unique<zqtest::TestDeviceCenter>(std::vector<zqtest::TestDeviceCenter::Row>{
        {"Holbrek", kZqTransportUsb, 0, 0x5070, &createCabinet}});
    const uint32_t id = zqtest::startWithOneDevice(*center, delegate, acceptAll);
    ASSERT_NE(id, 0u);
    for (const uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const Bytes data = zqtest::patternBytes(900 + seed * 100, seed);
        const Bytes image = zqtest::validImage(data, 0x230000);
        ZqBuffer buffer;
        buffer.append(image.data(), image.size());
        // Ready again once the restarted cabinet is back.
        ASSERT_TRUE(eventually([&] {
            return center->StartDeviceUpdate(id, buffer, nullptr, nullptr, 0) == 1;
        }));
        ASSERT_TRUE(delegate.waitFor("DeviceUpdateFinished", seed));
        ASSERT_TRUE(sim.waitForDumps(seed, 10000));
        EXPECT_EQ(sim.dumpedImage(), data);
        ASSERT_TRUE(sim.waitUntilBooted(Firmware::Main, 10000));
        ASSERT_TRUE(eventually([&] { return center->IsDeviceIDListed(id); }));
    }
    EXPECT_EQ(delegate.count("DeviceUpdateFailed"), 0u);
}

// ---- the foot controller and its accessory ----

// A CoreMIDI record is refused before any port exists; the controller answers without its
// universal reply and is identified by the maker's message alone, from T1 and T3 with the
// application running and from T3 and T1 with the bootloader.
TEST_F(CabinetAndFootControllerTest, FootControllerIdentity) {
    QorSimulator& sim = plug(QorSimulator::FootControllerProfile(), 3, "1.2.3.4.b");
    sim.setBootloaderVersionText("0.9.0.1.a");
    auto controller = std::make_unique<ZqKolvyMkIIIDevice>(&owner);
    EXPECT_EQ(initializeMidi(*controller, "Kolvy 3", 0x110003), kZqDeviceTransportNotServed);
    EXPECT_TRUE(sim.received().empty());

    QorSimulator::Faults f;
    f.universalReplyLength = 16;
    sim.setFaults(f);
    controller = std::make_unique<ZqKolvyMkIIIDevice>(&owner);
    ASSERT_EQ(initializeUsb(*controller, 0x5067), 0);
    EXPECT_EQ(controller->GetMidiDeviceId(), 0x110003u);
    EXPECT_STREQ(controller->GetFirmwareVersionText().text(), "1.23.4b");
    EXPECT_STREQ(controller->GetBootloaderVersionText().text(), "0.90.1a");
    EXPECT_EQ(controller->GetMsgPort(kUpdateMode), nullptr);
    EXPECT_EQ(controller->GetMsgPort(kEditorMode), nullptr);

    sim.reboot(Firmware::Updater);
    ASSERT_EQ(controller->Reactivate(controller->GetTransport(), 1), 0);
    EXPECT_STREQ(controller->GetFirmwareVersionText().text(), "1.23.4b");
    EXPECT_STREQ(controller->GetBootloaderVersionText().text(), "Unknown");
}

// The update goes out from BeginUpdate without a reboot command; completion clears the texts,
// asks the controller again, closes the port and then posts "DeviceUpdateFinished".
TEST_F(CabinetAndFootControllerTest, FootControllerUpdateEndToEnd) {
    QorSimulator& sim = plug(QorSimulator::FootControllerProfile(), 3, "1.2.3.4.b");
    auto controller = std::make_unique<ZqKolvyMkIIIDevice>(&owner);
    ASSERT_EQ(initializeUsb(*controller, 0x5067), 0);
    sim.clearReceived();
    const Bytes data = zqtest::patternBytes(1800, 4);
    const Bytes image = zqtest::validImage(data, 0x110003);
    ZqBuffer buffer;
    buffer.append(image.data(), image.size());
    ASSERT_EQ(controller->BeginUpdate(buffer, 0), 1);
    ASSERT_TRUE(eventually([&] { return owner.count("DeviceUpdateFinished") == 1; }));
    ASSERT_TRUE(sim.waitForDumps(1, 10000));
    EXPECT_EQ(sim.dumpedImage(), data);
    EXPECT_EQ(sim.dumpedImageName(), "Kolvy3.bin");
    EXPECT_EQ(controller->GetMsgPort(kUpdateMode), nullptr);
    EXPECT_FALSE(controller->IsUpdating());
    EXPECT_STREQ(controller->GetFirmwareVersionText().text(), "1.23.4b");
    // No reboot; the identity request after the dump's end.
    size_t identityAfterEnd = 0;
    bool ended = false;
    for (const Bytes& m : sim.received()) {
        EXPECT_FALSE(m.size() == 9 && m[6] == 0x7A);
        ended = ended || (m.size() >= 8 && m[6] == 0x7B);
        identityAfterEnd += ended && m == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    }
    EXPECT_EQ(identityAfterEnd, 1u);
}

// The accessory takes only its own family's identity message, and gets its device ID and
// official name only after the identification, before the filter sees it.
TEST_F(CabinetAndFootControllerTest, AccessoryIdentity) {
    QorSimulator& sim = plug(QorSimulator::FootControllerAccessoryProfile(), 3, "1.0.5.0.c");
    QorSimulator::Faults f;
    f.replyFamily = 0x11;
    sim.setFaults(f);
    auto accessory = std::make_unique<ZqVexilControlDevice>(&owner);
    EXPECT_EQ(initializeUsb(*accessory, 0x4243), kZqDeviceNoIdentityReply);
    sim.setFaults({});

    struct Seen {
        uint32_t id;
        std::string name;
    };
    static std::mutex seenLock;
    static std::vector<Seen> seen;
    seen.clear();
    class Watched : public ZqVexilControlDevice {
    public:
        using ZqVexilControlDevice::ZqVexilControlDevice;
        int32_t RefreshFirmwareVersion() override {
            std::lock_guard<std::mutex> guard(seenLock);
            seen.push_back({GetMidiDeviceId(), GetOfficialName().text()});
            return ZqVexilControlDevice::RefreshFirmwareVersion();
        }
    };
    auto watched = std::make_unique<Watched>(&owner);
    auto filter = [](ZqVariant* info) {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back({info->get("DeviceMidiId").toUInt32(),
                        info->get("DeviceOfficialName").string()->text()});
        return true;
    };
    ASSERT_EQ(initializeUsb(*watched, 0x4243, filter), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 0xFFFFFFFFu);
    EXPECT_EQ(seen[0].name, "Unknown");
    EXPECT_EQ(seen[1].id, 0x210003u);
    EXPECT_EQ(seen[1].name, "Vexil Control");
    EXPECT_STREQ(watched->GetFirmwareVersionText().text(), "1.05.0c");
}

// A cabinet and a foot controller destroyed in the middle of a dump: the engine is cancelled and
// its threads end before the ports go, and nothing hangs.
TEST_F(CabinetAndFootControllerTest, DestroyedInTheMiddleOfAnUpdate) {
    struct Case {
        const char* what;
        QorSimulator::Profile profile;
        uint8_t model;
        uint16_t product;
        uint32_t target;
        std::function<ZqMidiDevice*(IZqDeviceOwner*)> create;
    };
    const Case cases[] = {
        {"cabinet", QorSimulator::CabinetProfile(), 0, 0x506D, 0x230000,
         [](IZqDeviceOwner* o) -> ZqMidiDevice* { return new ZqDunmereDevice(o); }},
        {"foot controller", QorSimulator::FootControllerProfile(), 3, 0x5067, 0x110003,
         [](IZqDeviceOwner* o) -> ZqMidiDevice* { return new ZqKolvyMkIIIDevice(o); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator& sim = plug(c.profile, c.model);
        if (c.product == 0x506D) {
            sim.reboot(Firmware::Updater);
        }
        QorSimulator::Faults f;
        f.dumpFault = QorSimulator::Faults::DumpFault::WaitThenSilence;
        f.dumpFaultPacket = 2;
        sim.setFaults(f);
        FakeDeviceOwner own;
        device.reset(c.create(&own));
        ASSERT_EQ(initializeUsb(*device, c.product), 0);
        const Bytes image = zqtest::validImage(zqtest::patternBytes(3000, 2), c.target);
        ZqBuffer buffer;
        buffer.append(image.data(), image.size());
        ASSERT_EQ(device->BeginUpdate(buffer, 0), 1);
        ASSERT_TRUE(eventually([&] { return own.count("DeviceUpdateStatus") >= 2; }));
        device.reset();
        EXPECT_EQ(own.count("DeviceUpdateFinished"), 0u);
        sims.clear();
    }
}

// A foot controller prepares its update on the caller's thread (its port's Bind retries can
// take 25 s): the center holds no lock meanwhile, so a rescan and the device list go on.
std::mutex gPreparationLock;
std::condition_variable gPreparationChanged;
bool gPreparing = false;
bool gMayGoOn = false;

class SlowPreparation : public ZqKolvyMkIIIDevice {
public:
    using ZqKolvyMkIIIDevice::ZqKolvyMkIIIDevice;
    int32_t WillBeginUpdate() override {
        std::unique_lock<std::mutex> lock(gPreparationLock);
        gPreparing = true;
        gPreparationChanged.notify_all();
        gPreparationChanged.wait(lock, [] { return gMayGoOn; });
        lock.unlock();
        return ZqKolvyMkIIIDevice::WillBeginUpdate();
    }
};

TEST_F(CabinetAndFootControllerTest, CenterGoesOnDuringALongUpdatePreparation) {
    gPreparing = false;
    gMayGoOn = false;
    plug(QorSimulator::FootControllerProfile(), 3, "1.2.3.4.b");
    center = std::make_unique<zqtest::TestDeviceCenter>(std::vector<zqtest::TestDeviceCenter::Row>{
        {"Kolvy 3", kZqTransportUsb, 0, 0x5067,
         [](IZqDeviceOwner* o) -> ZqMidiDevice* { return new SlowPreparation(o); }}});
    const uint32_t id = zqtest::startWithOneDevice(*center, delegate, acceptAll);
    ASSERT_NE(id, 0u);

    const Bytes image = zqtest::validImage(zqtest::patternBytes(500, 1), 0x110003);
    ZqBuffer buffer;
    buffer.append(image.data(), image.size());
    std::atomic<int32_t> started{0};
    std::thread starter([&] { started = center->StartDeviceUpdate(id, buffer, nullptr, nullptr, 0); });
    {
        std::unique_lock<std::mutex> lock(gPreparationLock);
        ASSERT_TRUE(gPreparationChanged.wait_for(lock, std::chrono::seconds(10),
                                                 [] { return gPreparing; }));
    }
    std::atomic<bool> queried{false};
    std::thread other([&] {
        center->RefreshDevices(false);
        ZqArray<unsigned int> listed(8, 8);
        center->GetDeviceIDs(listed);
        ZqVariant info;
        center->GetDeviceInfo(id, info);
        queried = listed.count() == 1;
    });
    const bool wentOn = eventually([&] { return queried.load(); });
    {
        std::lock_guard<std::mutex> lock(gPreparationLock);
        gMayGoOn = true;
        gPreparationChanged.notify_all();
    }
    other.join();
    starter.join();
    EXPECT_TRUE(wentOn);
    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(eventually([&] { return delegate.count("DeviceUpdateFinished") == 1; }));
}

}  // namespace
