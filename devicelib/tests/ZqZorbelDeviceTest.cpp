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
#include "VirtualMidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqZorbelDevice.h"

// The Zorbel vezurozer device on its own, against a peer on the virtual MIDI system that answers
// the identity and version requests with golden replies of the family.

namespace {

using Bytes = std::vector<uint8_t>;

bool acceptAll(ZqVariant*) {
    return true;
}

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

// A Zorbel vezurozer as far as its identity goes: it answers the identity request with the
// replies it is given and logs every SysEx message.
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
    }
    void answerIdentity(std::vector<Bytes> replies) {
        std::lock_guard<std::mutex> lock(mutex_);
        identityReplies_ = std::move(replies);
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
    ZqUsbTransport unknownProduct;
    unknownProduct.productId = 0x506D;
    ZqPlatformTransport platform;
    struct Case {
        const char* what;
        DeviceTransportDescriptor record;
        int32_t result;
    };
    const Case cases[] = {
        {"USB product without a model", {kZqTransportUsb, &unknownProduct}, kZqDeviceNoModel},
        {"USB record without payload", {kZqTransportUsb, nullptr}, kZqDeviceTransportRefused},
        {"platform record", {kZqTransportPlatform, &platform}, kZqDeviceTransportNotServed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = std::make_unique<ZqZorbelDevice>(&owner);
        EXPECT_EQ(device->Initialize(&c.record, acceptAll), c.result);
        EXPECT_FALSE(device->IsPolling());
        EXPECT_EQ(device->GetMsgPort(kDeviceInfoMode), nullptr);
        if (c.result != kZqDeviceTransportRefused) {
            EXPECT_TRUE(device->IdentificationEvent().wait(0));
        }
    }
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

}  // namespace
