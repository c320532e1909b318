#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceTransportDescriptor.h"
#include "FakeDeviceOwner.h"
#include "MidiPlatform.h"
#include "ScopedTimeScale.h"
#include "TransportRefusalCases.h"
#include "SysExPacking.h"
#include "VirtualMidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "UpdateEngineListener.h"
#include "ZqBuffer.h"
#include "ZqThreadPool.h"
#include "ZqZorbelDevice.h"

// The Zorbel vezurozer device on its own, against a peer on the virtual MIDI system that answers
// the identity and version requests with golden replies of the family.

namespace {

using Bytes = std::vector<uint8_t>;
using zqtest::acceptAll;

// The universal identity reply: exactly 17 bytes.
Bytes universalReply() {
    return {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x22, 0x00,
            0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};
}

// The maker's identity message: the text at byte 10 ends with its 00 at byte 21, the firmware
// name at byte 22, and the version text 11 bytes after the end of the first text.
Bytes identityMessage(uint8_t family, uint8_t model, const std::string& firmware,
                      const std::string& version) {
    Bytes m = {0xF0, 0x00, 0x01, 0x0C, family, model, 0x00, 0x00, 0x06, 0x02};
    const std::string text = "Marlok V 20";  // bytes 10 to 20, its 00 at 21
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0x00);
    m.insert(m.end(), firmware.begin(), firmware.end());
    m.resize(32, 0x00);  // 21 + 11
    m.insert(m.end(), version.begin(), version.end());
    m.push_back(0x00);
    m.push_back(0xF7);
    return m;
}

// The version reply: the transmitter flag, then the receiver's and the transmitter's 13-byte
// records packed 7 bits to 8 (the first 28 bytes, four whole groups).
Bytes versionReply(uint8_t model, bool transmitter, const Bytes& receiverRecord,
                   const Bytes& transmitterRecord) {
    Bytes records = receiverRecord;
    records.resize(13, 0);
    records.insert(records.end(), transmitterRecord.begin(), transmitterRecord.end());
    records.resize(28, 0);
    Bytes packed(32);
    packSysEx7Bit(packed.data(), records.data(), static_cast<uint32_t>(records.size()));
    Bytes m = {0xF0, 0x00, 0x01, 0x0C, 0x22, model, 0x7C, static_cast<uint8_t>(transmitter ? 1 : 0)};
    m.insert(m.end(), packed.begin(), packed.end());
    m.push_back(0xF7);
    return m;
}

// A Zorbel vezurozer as far as its identity goes: it answers the identity request and the
// version query with the replies it is given and logs every SysEx message.
class ZorbelPeer {
public:
    ZorbelPeer(VirtualMidiService& service, const std::string& name) : service_(service) {
        refs_ = service.addDevice({name, "Corvalt", "Marlok V", {{"", {name}, {name}}}});
        service.setDestinationHandler(
            refs_.destinations.at(0),
            [this](MIDIEndpointRef, const VirtualMidiService::SentMessage& sent) {
                if (sent.kind != VirtualMidiService::SentMessage::Kind::Sysex) {
                    return;
                }
                std::vector<Bytes> replies;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(sent.bytes);
                    if (sent.bytes.size() == 6 && sent.bytes[1] == 0x7E) {
                        replies = identityReplies_;
                    } else if (sent.bytes.size() == 9 && sent.bytes[6] == 0x7C) {
                        replies = versionReplies_;
                    }
                }
                for (const Bytes& reply : replies) {
                    service_.injectBytes(refs_.sources.at(0), reply);
                }
            });
    }
    ~ZorbelPeer() {
        service_.setDestinationHandler(refs_.destinations.at(0), nullptr);
        service_.waitUntilIdle();
        service_.removeDevice(refs_.device);
    }
    void answerIdentity(std::vector<Bytes> replies) {
        std::lock_guard<std::mutex> lock(mutex_);
        identityReplies_ = std::move(replies);
    }
    void answerVersions(std::vector<Bytes> replies) {
        std::lock_guard<std::mutex> lock(mutex_);
        versionReplies_ = std::move(replies);
    }
    std::vector<Bytes> received() {
        service_.waitUntilIdle();
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    VirtualMidiService& service_;
    VirtualMidiService::DeviceRefs refs_;
    std::mutex mutex_;
    std::vector<Bytes> received_;
    std::vector<Bytes> identityReplies_;
    std::vector<Bytes> versionReplies_;
};

class ZqZorbelDeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        device.reset();
        peer.reset();
        MidiService::install(nullptr);
        service.reset();
    }

    int32_t initializeMidi(const std::string& name) {
        device = std::make_unique<ZqZorbelDevice>(&owner);
        ZqMidiTransport midi;
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        midi.midiDeviceId = 0x220000;
        DeviceTransportDescriptor record{kZqTransportMidi, &midi};
        return device->Initialize(&record, acceptAll);
    }

    zqtest::ScopedTimeScale scale{0.1};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<ZorbelPeer> peer;
    FakeDeviceOwner owner;
    std::unique_ptr<ZqZorbelDevice> device;
};

// Records that end the identification before any dialogue.
TEST_F(ZqZorbelDeviceTest, TransportsWithoutAModelAreRefusedBeforeAnyDialogue) {
    zqtest::expectTransportsWithoutAModelRefused(
        [this] { return std::make_unique<ZqZorbelDevice>(&owner); }, 0x506D);
}

// The golden identity of a "Marlok V 20" with its main firmware: the model row with its own
// minimum, the version text 11 bytes after the identity text, the version query that follows
// in the same identification, and the information dictionary of a model without a receiver.
TEST_F(ZqZorbelDeviceTest, IdentityOfTheMainFirmware) {
    peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 20");
    peer->answerIdentity({universalReply(), identityMessage(0x22, 5, "main", "2.0.0.1.a")});
    ASSERT_EQ(initializeMidi("Marlok V 20"), 0);
    EXPECT_EQ(device->GetMidiDeviceId(), 0x220005u);
    EXPECT_STREQ(device->GetOfficialName().text(), "Marlok V 20");
    EXPECT_EQ(device->GetMinimumFirmware(), 0x01000100u);
    EXPECT_EQ(device->GetBootedFirmware(), ZqZorbelDevice::kFirmwareMain);
    EXPECT_STREQ(device->GetFirmwareVersionText().text(), "2.00.1a");
    EXPECT_EQ(device->GetFirmwareVersion(), 0x02000161u);
    EXPECT_STREQ(device->GetInputPortName().text(), "Marlok V 20");

    size_t versionQueries = 0;
    for (const Bytes& m : peer->received()) {
        versionQueries += m == Bytes{0xF0, 0x00, 0x01, 0x0C, 0x22, 0x05, 0x7C, 0x00, 0xF7};
    }
    EXPECT_GE(versionQueries, 1u);

    ZqVariant info;
    device->GetDeviceInfo(info);
    ZqDevice& base = *device;
    ZqVariant plain;
    base.ZqDevice::GetDeviceInfo(plain);
    EXPECT_EQ(info.count(), plain.count() + 1);
    EXPECT_EQ(info.get("BootedFirmwareType").toInt32(), 1);
    EXPECT_STREQ(info.get("Provider").string()->text(), "Corvalt");
    ZqVariant components;
    device->GetComponentInfo(components);
    EXPECT_EQ(components.count(), 1u);
}

// A maker's identity message carrying the Qor family's byte is not this family's.
TEST_F(ZqZorbelDeviceTest, IdentityOfAnotherFamilyIsRefused) {
    zqtest::ScopedTimeScale shorter(0.001);
    peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 20");
    peer->answerIdentity({universalReply(), identityMessage(0x24, 5, "main", "2.0.0.1.a")});
    EXPECT_EQ(initializeMidi("Marlok V 20"), kZqDeviceNoIdentityReply);
    EXPECT_EQ(device->GetMidiDeviceId(), 0x220000u) << "the provisional identity stays";
    EXPECT_TRUE(device->AccessSemaphore().wait(0));
    device->AccessSemaphore().signal();
}

// A device that never answers: -9402 after its 300 identity attempts, with the ports released,
// the semaphore free and the identification event set.
TEST_F(ZqZorbelDeviceTest, SilenceEndsTheIdentificationAfterItsAttempts) {
    // The reply waits shrink enough for 300 attempts to pass quickly, yet each identity request's
    // completion still has 100 ms: at a thousandth of its length a loaded machine's late
    // completion left the output busy and the next request unsent.
    zqtest::ScopedTimeScale shorter(0.001, 0.02);
    peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 20");
    EXPECT_EQ(initializeMidi("Marlok V 20"), kZqDeviceNoIdentityReply);
    size_t requests = 0;
    for (const Bytes& m : peer->received()) {
        requests += m == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    }
    EXPECT_EQ(requests, 300u);
    EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
    EXPECT_TRUE(device->IdentificationEvent().wait(0));
    EXPECT_TRUE(device->AccessSemaphore().wait(0));
    device->AccessSemaphore().signal();
}

// The version reply fills the receiver's and the transmitter's records; the information of a
// model with a receiver carries the receiver, and the transmitter becomes the second component.
TEST_F(ZqZorbelDeviceTest, ReceiverAndTransmitterInTheInformation) {
    struct Case {
        uint8_t transmitterCode;
        bool present;
        size_t components;
        const char* name;
    };
    const Case cases[] = {
        {0, true, 2, "SKYLO W40T"},
        {1, true, 2, "SKYLO W40TII"},
        {2, false, 1, nullptr},  // an unknown generation clears the flag although byte 7 is 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.transmitterCode));
        peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 60");
        peer->answerIdentity({universalReply(), identityMessage(0x22, 1, "main", "2.1.0.0.b")});
        // Receiver 1.02.3, code 12, lot 01 02 03 04, wafer 3, die X 5, die Y 6; transmitter
        // 3.45.6c with a lot whose top byte is 0.
        const Bytes receiver = {1, 2, 3, 0, 0x12, 0x01, 0x02, 0x03, 0x04, 0x03, 0x05, 0x06, 0};
        const Bytes transmitter = {3, 45, 6, 'c', c.transmitterCode, 0, 0, 0, 9, 1, 2, 3, 0};
        peer->answerVersions({versionReply(1, true, receiver, transmitter)});
        ASSERT_EQ(initializeMidi("Marlok V 60"), 0);
        EXPECT_EQ(device->GetMidiDeviceId(), 0x220001u);
        EXPECT_EQ(device->GetReceiverUniqueId(), 0x12010203041850C0ull);
        EXPECT_EQ(device->IsTransmitterPresent(), c.present);

        ZqVariant info;
        device->GetDeviceInfo(info);
        EXPECT_STREQ(info.get("DeviceUniqueIdString").string()->text(), "12010203041850c0");
        EXPECT_STREQ(info.get("EmbeddedWirelessReceiverFirmwareVersionString").string()->text(),
                     "1.02.3");
        EXPECT_EQ(info.get("TraceIdUserDefinedCode").toUInt32(), 0x12u);
        ZqVariant components;
        device->GetComponentInfo(components);
        ASSERT_EQ(components.count(), c.components);
        if (c.name != nullptr) {
            ZqVariant second = components[1];
            EXPECT_STREQ(second.get("DeviceName").string()->text(), c.name);
            EXPECT_EQ(second.get("ComponentHandle").toInt32(), 1);
            EXPECT_STREQ(second.get("DeviceFirmwareVersionString").string()->text(), "3.45.6c");
            // The unique ID keeps its 16 digits with a zero top byte.
            EXPECT_EQ(second.get("DeviceUniqueIdString").string()->length(), 16u);
            EXPECT_EQ(std::string(second.get("DeviceUniqueIdString").string()->text()).substr(0, 2),
                      std::string(c.transmitterCode == 0 ? "00" : "01"));
        }
        device.reset();
        peer.reset();
    }
}

// Updates that fail before an engine runs post "DeviceUpdateFailed": no image, and a
// transmitter update while the device found no transmitter.
TEST_F(ZqZorbelDeviceTest, UpdatesWithoutImageOrTransmitterFail) {
    peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 60");
    peer->answerIdentity({universalReply(), identityMessage(0x22, 1, "updater", "")});
    ASSERT_EQ(initializeMidi("Marlok V 60"), 0);
    ASSERT_EQ(device->GetBootedFirmware(), ZqZorbelDevice::kFirmwareUpdater);

    EXPECT_EQ(device->RunUpdate(), -2);
    EXPECT_EQ(owner.count("DeviceUpdateFailed"), 1u);

    ASSERT_EQ(device->IdentifyModel(), 0);  // the failure left the firmware unidentified
    ZqBuffer image;
    const uint8_t bytes[64] = {};
    image.append(bytes, sizeof bytes);
    ASSERT_EQ(device->BeginUpdate(image, ZqZorbelDevice::kUpdateTargetTransmitter), 1);
    const uint32_t thread = device->GetUpdateThreadId();
    EXPECT_EQ(ZqThreadPool::instance()->waitForThread(thread, 0xFFFFFFFF), -9213);
    EXPECT_EQ(owner.count("DeviceUpdateFailed"), 2u);
    EXPECT_EQ(device->GetMsgPort(kUpdateMode), nullptr);
}

// A completed update leaves the version text waiting for the reset and a component update
// pending, which the next re-identification ends with one "DeviceUpdateProcessFinished".
TEST_F(ZqZorbelDeviceTest, CompletedUpdateEndsAtTheNextReidentification) {
    peer = std::make_unique<ZorbelPeer>(*service, "Marlok V 60");
    peer->answerIdentity({universalReply(), identityMessage(0x22, 1, "updater", "")});
    ASSERT_EQ(initializeMidi("Marlok V 60"), 0);
    ASSERT_EQ(device->WillBeginUpdate(), 0);
    device->BeginComponentUpdate(ZqZorbelDevice::kUpdateTargetTransmitter);

    device->OnUpdateStatus(kUpdateComplete, 0);
    EXPECT_TRUE(device->IsComponentUpdatePending());
    EXPECT_STREQ(device->GetFirmwareVersionText().text(), "Waiting for Marlok V to reset...");
    EXPECT_EQ(owner.count("DeviceUpdateFinished"), 1u);
    EXPECT_EQ(owner.count("DeviceUpdateProcessFinished"), 0u);

    ASSERT_EQ(device->Reactivate(device->GetTransport(), 1), 0);
    EXPECT_FALSE(device->IsComponentUpdatePending());
    ASSERT_EQ(owner.count("DeviceUpdateProcessFinished"), 1u);
    for (const FakeDeviceOwner::Posted& p : owner.posted()) {
        if (p.name == "DeviceUpdateProcessFinished") {
            EXPECT_EQ(p.payload.get("updateComponentHandle").toUInt32(), 1u);
            EXPECT_EQ(p.payload.get("preUpdateComponents").count(), 1u);
            EXPECT_EQ(p.payload.get("postUpdateComponents").count(), 1u);
        }
    }
}

}  // namespace
