#include <gtest/gtest.h>

#include <thread>
#include <future>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceTransportDescriptor.h"
#include "IDevicePort.h"
#include "MidiPlatform.h"
#include "ScriptedQor.h"
#include "VirtualMidiService.h"
#include "ZqString.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqVariant.h"

namespace {

using zqtest::Bytes;
using zqtest::ScopedTimeScale;
using zqtest::ScriptedQor;

constexpr uint32_t kDeviceInfoMode = 4;

class NameLog : public IDevicePortObserver {
public:
    void OnPortNotification(IDevicePort*, const ZqString& name, const ZqVariant&) override {
        names.emplace_back(name.text());
    }
    std::vector<std::string> names;
};

class SysExPortTest : public ::testing::Test {
protected:
    void TearDown() override {
        MidiService::install(nullptr);
        service.reset();
    }

    std::unique_ptr<ZqSystemMidiMsgPort> openPort(const DeviceTransportDescriptor* transport,
                                                  const char* name = "Qor") {
        auto port = std::make_unique<ZqSystemMidiMsgPort>(transport, kDeviceInfoMode, name, name);
        EXPECT_EQ(port->Bind(), 0);
        EXPECT_EQ(port->Open(), 0);
        return port;
    }

    // Reads every complete message waiting in the port.
    static std::vector<Bytes> drain(ZqSystemMidiMsgPort& port) {
        std::vector<Bytes> messages;
        Bytes buffer(512);
        while (int32_t length =
                   port.ReadSysEx(buffer.data(), static_cast<uint32_t>(buffer.size()))) {
            messages.emplace_back(buffer.begin(), buffer.begin() + std::min<int32_t>(length, 512));
        }
        return messages;
    }

    // The fixed waits shrink; a send's completion keeps its whole length, so a loaded machine's
    // late completion is not taken for a send that never completes.
    ScopedTimeScale scale{0.01, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
};

struct MidiTransportRecord {
    explicit MidiTransportRecord(const char* name) {
        std::strncpy(midi.name, name, sizeof midi.name - 1);
        record.kind = kZqTransportMidi;
        record.payload = &midi;
    }
    ZqMidiTransport midi;
    DeviceTransportDescriptor record;
};

TEST_F(SysExPortTest, bindsTheFirstEndpointsWhoseNamesContainThePortNames) {
    service->addDevice({"Other", "", "", {{"", {"Other Out"}, {"Other In"}}}});
    ScriptedQor first(*service, "Qor30Zr WIRELESS");
    ScriptedQor second(*service, "Qor10Zr");
    auto port = openPort(nullptr);
    EXPECT_EQ(port->GetSourceIndex(), 1);
    EXPECT_EQ(port->GetDestinationIndex(), 1);

    ZqSystemMidiMsgPort unmatched(nullptr, kDeviceInfoMode, "Zz", "Zz");
    EXPECT_EQ(unmatched.Bind(), -9403);
    EXPECT_EQ(unmatched.Open(), -9404);
    ZqSystemMidiMsgPort unnamed(nullptr, kDeviceInfoMode, "", "");
    EXPECT_EQ(unnamed.Bind(), -9403);
}

TEST_F(SysExPortTest, bindTakesTheEndpointsOfTheDetectedDevice) {
    // A stray port whose name contains "Qor" comes first; detection named the real device.
    ScriptedQor stray(*service, "Qor Virtual Thru");
    ScriptedQor real(*service, "Qor30Zr WIRELESS");
    MidiTransportRecord transport("Qor30Zr WIRELESS");
    auto port = openPort(&transport.record);
    EXPECT_EQ(port->GetSourceIndex(), 1);
    EXPECT_EQ(port->GetDestinationIndex(), 1);

    const Bytes identity = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_EQ(port->SendSysEx(identity.data(), 6), 0);
    EXPECT_EQ(real.received(), std::vector<Bytes>{identity});
    EXPECT_TRUE(stray.received().empty());

    // Detection keeps only the first 127 bytes of a long display name.
    const std::string longName(100, 'Q');
    const auto longRefs =
        service->addDevice({longName, "", "", {{"", {"Qor " + std::string(60, 's')}, {"Qor"}}}});
    const std::string longDisplay = longName + ":Qor " + std::string(60, 's');
    MidiTransportRecord truncated(longDisplay.substr(0, 127).c_str());
    auto longPort = openPort(&truncated.record);
    EXPECT_EQ(MIDIGetSource(static_cast<ItemCount>(longPort->GetSourceIndex())),
              longRefs.sources.at(0));
    EXPECT_EQ(MIDIGetDestination(static_cast<ItemCount>(longPort->GetDestinationIndex())),
              longRefs.destinations.at(0));

    // When the detected device is gone, nothing else is bound in its place.
    MidiTransportRecord gone("Qor10Zr");
    ZqSystemMidiMsgPort orphan(&gone.record, kDeviceInfoMode, "Qor", "Qor");
    EXPECT_EQ(orphan.Bind(), -9403);
}

TEST_F(SysExPortTest, repeatedBindDisposesTheEarlierClient) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    ZqSystemMidiMsgPort port(nullptr, kDeviceInfoMode, "Zz", "Zz");
    std::vector<MIDIClientRef> clients;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(port.Bind(), -9403);
        clients.push_back(port.GetClient());
    }
    // Every client but the current one is gone; Unbind disposes the last.
    EXPECT_EQ(MIDIClientDispose(clients[0]), kMIDIInvalidClient);
    EXPECT_EQ(MIDIClientDispose(clients[1]), kMIDIInvalidClient);
    EXPECT_EQ(port.Unbind(), 0);
    EXPECT_EQ(MIDIClientDispose(clients[2]), kMIDIInvalidClient);
}

TEST_F(SysExPortTest, openAndClosePostOnlyOnChanges) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    ZqSystemMidiMsgPort port(nullptr, kDeviceInfoMode, "Qor", "Qor");
    NameLog log;
    port.AddObserver(&log);
    ASSERT_EQ(port.Bind(), 0);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_EQ(port.Open(), 2);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(log.names,
              (std::vector<std::string>{"WillOpen", "DidOpen", "WillClose", "DidClose"}));
    EXPECT_EQ(port.GetPortTag(), 0u);
    EXPECT_EQ(port.Control(), -3);
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), -1);
    EXPECT_EQ(port.Write(&byte, 1), -1);
    port.RemoveObserver(&log);
}

TEST_F(SysExPortTest, reassemblesSplitMessagesAndSkipsOtherTraffic) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    auto port = openPort(nullptr);
    // A message split over packets, a note and a clock byte in between, a dropped fragment.
    qor.send({0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x10, 0x20, 0xF7}, 3);
    qor.send({0x90, 0x40, 0x7F, 0xF0, 0x05, 0xF8, 0x06, 0xF7});
    qor.send({0xF0, 0x01, 0x02});
    EXPECT_EQ(drain(*port),
              (std::vector<Bytes>{{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x10, 0x20, 0xF7},
                                  {0xF0, 0x05, 0x06, 0xF7}}));
    qor.send({0x03, 0xF7});
    EXPECT_EQ(drain(*port), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0x03, 0xF7}}));
}

TEST_F(SysExPortTest, messageLargerThanTheRingIsDroppedAndLaterOnesArrive) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    auto port = openPort(nullptr);
    qor.send({0xF0, 0x11, 0xF7});
    Bytes huge(70000, 0x22);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    qor.send(huge, 256);
    qor.send({0xF0, 0x33, 0xF7});
    EXPECT_EQ(drain(*port), (std::vector<Bytes>{{0xF0, 0x33, 0xF7}}));

    // The input callback learns of the overflow; everything unread is gone with it.
    qor.send({0xF0, 0x44, 0xF7});
    EXPECT_EQ(port->OnSysEx(nullptr, huge.data(), static_cast<uint32_t>(huge.size())), -9411);
    EXPECT_TRUE(drain(*port).empty());
}

TEST_F(SysExPortTest, aReaderAWholeRingBehindLosesTheOldestMessagesAndIsToldHowMany) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    auto port = openPort(nullptr);
    EXPECT_EQ(port->DroppedMessageCount(), 0u);
    // Two hundred messages of 400 bytes, more than the ring holds, with nobody reading; each
    // carries its number in two data bytes.
    constexpr int kSent = 200;
    for (int i = 0; i < kSent; ++i) {
        Bytes message(400, 0x22);
        message[1] = static_cast<uint8_t>(i % 128);
        message[2] = static_cast<uint8_t>(i / 128);
        message.front() = 0xF0;
        message.back() = 0xF7;
        ASSERT_EQ(port->OnSysEx(nullptr, message.data(), static_cast<uint32_t>(message.size())),
                  0);
    }
    const std::vector<Bytes> kept = drain(*port);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), static_cast<size_t>(kSent));
    const uint64_t lost = kSent - kept.size();
    EXPECT_EQ(port->DroppedMessageCount(), lost);
    // The newest ones survive, whole and in order.
    for (size_t k = 0; k < kept.size(); ++k) {
        ASSERT_EQ(kept[k].size(), 400u);
        EXPECT_EQ(kept[k][1] + 128 * kept[k][2], lost + k);
    }
    // A reader that keeps up loses nothing more.
    qor.send({0xF0, 0x33, 0xF7});
    EXPECT_EQ(drain(*port), (std::vector<Bytes>{{0xF0, 0x33, 0xF7}}));
    EXPECT_EQ(port->DroppedMessageCount(), lost);
}

TEST_F(SysExPortTest, sendingNeedsAnOpenPortAndOutlastsABusyOutput) {
    ScriptedQor qor(*service, "Qor30Zr WIRELESS");
    ZqSystemMidiMsgPort port(nullptr, kDeviceInfoMode, "Qor", "Qor");
    ASSERT_EQ(port.Bind(), 0);
    const Bytes message = {0xF0, 0x01, 0xF7};
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(port.SendSysEx(message.data(), 3), -9413);
    EXPECT_EQ(port.SendShortMessage(note), -9413);
    ASSERT_EQ(port.Open(), 0);

    // An asynchronous send still in flight makes the next send wait for it, not fail.
    service->setSysexCompletion(qor.destination(), VirtualMidiService::SysexCompletion::Delayed,
                                10);
    EXPECT_EQ(port.SendSysExAsync(message.data(), 3), 0);
    EXPECT_EQ(port.SendSysEx(message.data(), 3), 0);
    EXPECT_EQ(port.SendShortMessage(note), 0);
    EXPECT_EQ(qor.received().size(), 2u);

    // A send that never completes times out, and the output then stays busy.
    service->setSysexCompletion(qor.destination(), VirtualMidiService::SysexCompletion::Never);
    {
        ScopedTimeScale failFast{0.01};
        EXPECT_EQ(port.SendSysEx(message.data(), 3), -9414);
    }
    EXPECT_EQ(port.SendSysEx(message.data(), 3), -9400);
    service->completeHeldSysex(qor.destination());
}

// With a send in flight that never completes, the next send retries the busy output for 6.25 s;
// a device that goes away or a port that closes ends the retries at once.
TEST_F(SysExPortTest, busyRetriesEndAtOnceWhenTheDeviceGoesAwayOrThePortCloses) {
    for (bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "device removed" : "port closed");
        ScriptedQor qor(*service, "Qor30Zr WIRELESS");
        ZqSystemMidiMsgPort port(nullptr, kDeviceInfoMode, "Qor", "Qor");
        ASSERT_EQ(port.Bind(), 0);
        ASSERT_EQ(port.Open(), 0);
        service->setSysexCompletion(qor.destination(),
                                    VirtualMidiService::SysexCompletion::Never);
        const Bytes message = {0xF0, 0x01, 0xF7};
        ASSERT_EQ(port.SendSysExAsync(message.data(), 3), 0);
        ZqSetTimeScale(1.0);
        auto retrying = std::async(std::launch::async,
                                   [&] { return port.SendSysEx(message.data(), 3); });
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const auto start = std::chrono::steady_clock::now();
        if (unplug) {
            ASSERT_EQ(service->removeDevice(qor.device()), noErr);
        } else {
            ASSERT_EQ(port.Close(), 0);
        }
        EXPECT_EQ(retrying.get(), -9413);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_FALSE(port.IsLinkAlive());
        EXPECT_EQ(port.SendSysEx(message.data(), 3), -9413);
        ZqSetTimeScale(0.01);
    }
}

}  // namespace
