/*
 * Drives a simulated MIDI instrument from the host side and compares the exact bytes that come
 * back. The fixture installs a fresh virtual MIDI service for each test; a simulator is created on
 * it and plugged in, and a host listens to the simulator's source and sends to its destination.
 * Delivery is treated as asynchronous, so tests wait for messages, notices or idleness before
 * checking results. Endpoints belong to one plugging-in, so the host has to listen again after a
 * replug or a reboot. The tests cover the request dialogue, fragmented channel streams, firmware
 * dumps into the updater, and faults that alter, cut or delay the traffic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "FragmentCodec.h"
#include "RawMidiHost.h"
#include "VirtualMidiService.h"
#include "ZqTime.h"

// Every expected byte below is typed in from the device's message tables; none is computed by
// the code under test.

namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAreArray;
using Model = QorSimulator::Model;
using Firmware = QorSimulator::Firmware;

// Upper limit for the waits that should succeed. The one check that nothing arrives passes 100
// instead, because that wait has to run out in full before the test can go on.
constexpr uint32_t kWaitMs = 3000;

// The standard MIDI identity request: 7E marks a universal non-real-time message, 7F addresses any
// device and 06 01 asks for the identity. The simulator answers with two messages, the universal
// reply first and the maker's own second.
const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Byte 4 is 22 in these queries and 24 in the replies, byte 5 is the model and byte 6 selects the
// query. A model byte other than the simulator's own gets no answer.
const Bytes kVersionQuery = {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x7C, 0x00, 0xF7};
const Bytes kComponentQuery1 = {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x04, 0x01, 0xF7};
// 0B is component 11, which setGoldenState leaves unset, so this query exercises the answer for an
// absent component.
const Bytes kComponentQuery11 = {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x04, 0x0B, 0xF7};
// Byte 4 is 51 in the request and 50 in the reply; byte 5 is the index asked for here, but the
// value found there in the reply.
const Bytes kVendorRequest20 = {0xF0, 0x43, 0x7D, 0x10, 0x51, 0x20, 0xF7};

// Model 2 running its main firmware 1.3.1.0.j.
const Bytes kUniversalReply = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x24,
                               0x00, 0x02, 0x00, 0x01, 0x03, 0x01, 0x00, 0xF7};
// Bytes 1-3 maker ID, 4 family, 5 model, 8-9 = 06 02, a text from byte 10 ending in the 00 at
// byte 21, "main" and 00 at bytes 22-26, and the version text 16 bytes after that 00 (byte 37).
const Bytes kMakerIdentityMain = {
    0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x00, 0x00, 0x06, 0x02,              // 0-9
    0x54, 0x61, 0x6C, 0x6F, 0x72, 0x61, 0x6E, 0x20, 0x51, 0x6F, 0x72, 0x00,  // 10-21
    0x6D, 0x61, 0x69, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 22-33
    0x00, 0x00, 0x00,                                                        // 34-36
    0x31, 0x2E, 0x33, 0x2E, 0x31, 0x2E, 0x30, 0x2E, 0x6A, 0x00, 0xF7};       // 37-47

// Receiver 1.31.0j, user code 12, wafer lot 01 02 03 04, wafer 3, die 5/6; transmitter 2.05.1,
// user code 1, wafer lot 80 90 A0 B0, wafer 4, die 0A/0B. The 26 record bytes are packed in four
// groups of eight, the first byte of each holding the top bits.
const Bytes kVersionReply = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x7C, 0x01,  //
                             0x00, 0x01, 0x1F, 0x00, 0x6A, 0x12, 0x01, 0x02,  //
                             0x00, 0x03, 0x04, 0x03, 0x05, 0x06, 0x00, 0x02,  //
                             0x07, 0x05, 0x01, 0x00, 0x01, 0x00, 0x10, 0x20,  //
                             0x40, 0x30, 0x04, 0x0A, 0x0B, 0x00, 0x00, 0x00,  //
                             0xF7};

// Component 1: version 0x0131006A, word A 2, word B 0x12345678, as nibbles least significant first.
const Bytes kComponentReply1 = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x6E, 0x01,  //
                                0x0A, 0x06, 0x00, 0x00, 0x01, 0x03, 0x01, 0x00,  //
                                0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                                0xF7};
// An absent component is still answered at full length: 8 header bytes, 24 zero nibbles for the
// version and the two words, and F7, 33 bytes in all.
const Bytes kComponentReply11Absent = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x6E, 0x0B,  //
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
                                       0xF7};
// The 05 is the value stored under index 20, not an index, so the reply alone does not tell which
// request it belongs to.
const Bytes kVendorReply05 = {0xF0, 0x43, 0x7D, 0x10, 0x50, 0x05, 0xF7};

// Loads the state that the reply constants above encode. The two have to change together: a new
// value here needs its bytes typed into the matching constant.
void setGoldenState(QorSimulator& sim) {
    sim.setFirmwareVersionText("1.3.1.0.j");
    sim.setReceiver({1, 31, 0, 'j', 0x12, 0x01020304, 3, 5, 6});
    // The fourth field is the letter after the version, as 'j' is for the receiver. With no letter
    // it is 0 and shows up as a 00 byte in the packed record.
    sim.setTransmitter({2, 5, 1, 0, 1, 0x8090A0B0, 4, 0x0A, 0x0B});
    sim.setTransmitterPresent(true);
    // The version puts 1.31.0j into one word: 01, 31, 00 and 6A, the code of 'j'. Sent least
    // significant nibble first, it becomes 0A 06 00 00 01 03 01 00.
    sim.setComponent(1, {0x0131006A, 2, 0x12345678});
    sim.setVendorValue(0x20, 5);
}

// Makes test data in which misplaced pieces show. Since 37 is odd, any 256 bytes in a row are all
// different, and many have the top bit set, which exercises the 7-bit packing. It starts 0B 30 55
// 7A 9F C4 E9, and byte 210, the first of a second fragment, is 65.
Bytes pattern(std::size_t length) {
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return data;
}

// Gives each test its own MIDI service and shortened delays. Simulators and hosts are locals of
// the test body, so they are destroyed before TearDown takes the service away.
class QorSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Shrinks the simulator's delays to a hundredth, so a delay set to 20000 ms takes 200 ms
        // of real time.
        ZqSetTimeScale(0.01);
        service = VirtualMidiService::installNew();
    }
    void TearDown() override {
        // Uninstalls the service before the fixture drops its own reference, so no later MIDI call
        // is directed to it.
        MidiService::install(nullptr);
        service.reset();
        // The scale is set through a free function and outlives the fixture; left at 0.01 it would
        // carry over into tests that run later in the same process.
        ZqSetTimeScale(1);
    }

    // Plugs the simulator in and points the host at it.
    void connect(QorSimulator& sim, RawMidiHost& host) {
        // Plugging in comes first because source() names an endpoint only while the device is
        // plugged in; it is 0 after an unplug.
        sim.plug();
        host.listenTo(sim.source());
    }

    // Sends a request and returns the first count messages that come back.
    std::vector<Bytes> ask(QorSimulator& sim, RawMidiHost& host, const Bytes& request,
                           std::size_t count) {
        // Empties the host's record, packets included, so that the count below covers only what
        // arrives from here on.
        host.clear();
        host.sendSysex(sim.destination(), request);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a timeout the function returns fewer messages than asked for, and
        // callers check the size before indexing.
        EXPECT_TRUE(host.waitForMessages(count, kWaitMs));
        std::vector<Bytes> messages = host.messages();
        // Cuts off anything beyond count, so a surplus reply does not show in the result; a test
        // that cares about one looks at host.messages() itself.
        messages.resize(std::min(messages.size(), count));
        return messages;
    }

    std::shared_ptr<VirtualMidiService> service;
};

std::string stringProperty(MIDIObjectRef object) {
    std::string value;
    MIDIObjectGetStringProperty(object, kMIDIPropertyName, &value);
    return value;
}

// One host watches all five cases, so its notice counts keep growing: in the third case it waits
// for 3 arrivals and 2 departures after the plug, then for 3 and 3 after the unplug.
TEST_F(QorSimulatorTest, presentsTheModelsUsbNamesAndTheBluetoothName) {
    struct Case {
        Model model;
        QorSimulator::Transport transport;
        const char* name;
        // The top byte is the family 24 and the low byte is the model number that the messages
        // carry in byte 5. The transport changes the name but not this ID, as the last two cases
        // show.
        uint32_t deviceId;
    };
    const Case cases[] = {
        {Model::Qor10Zr, QorSimulator::Transport::Usb, "Qor10Zr", 0x240000},
        {Model::Qor10ZrWireless, QorSimulator::Transport::Usb, "Qor10Zr WIRELESS", 0x240001},
        {Model::Qor30ZrWireless, QorSimulator::Transport::Usb, "Qor30Zr WIRELESS", 0x240002},
        {Model::Qor30ZrAcoustic, QorSimulator::Transport::Usb, "Qor30ZrA WIRELESS", 0x240003},
        {Model::Qor30ZrAcoustic, QorSimulator::Transport::BluetoothLe, "LE_QorZr", 0x240003},
    };
    RawMidiHost host;
    int plugs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QorSimulator sim(service, c.model, c.transport);
        EXPECT_EQ(sim.midiDeviceId(), c.deviceId);
        // A simulator that has been built but not plugged in is invisible to MIDI. From the second
        // case on, this also shows that the case before left nothing behind.
        EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
        sim.plug();
        ++plugs;
        // Fatal on failure, as are the two counts after it, because the endpoint lookups with
        // index 0 need exactly this device to be present.
        ASSERT_TRUE(host.waitForNotices(plugs, plugs - 1, kWaitMs));
        ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
        ASSERT_EQ(MIDIGetNumberOfDestinations(), 1u);
        EXPECT_EQ(MIDIGetSource(0), sim.source());
        EXPECT_EQ(MIDIGetDestination(0), sim.destination());
        EXPECT_EQ(stringProperty(sim.device()), c.name);
        EXPECT_EQ(stringProperty(sim.source()), c.name);
        EXPECT_EQ(stringProperty(sim.destination()), c.name);
        sim.unplug();
        EXPECT_TRUE(host.waitForNotices(plugs, plugs, kWaitMs));
        EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
        EXPECT_EQ(sim.source(), 0u);
    }
}

// A single simulator answers all the cases in turn, so the test also shows that one request does
// not disturb the answer to the next.
TEST_F(QorSimulatorTest, answersEveryRequestOfTheDialogueWithItsReplyBytes) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    setGoldenState(sim);
    RawMidiHost host;
    connect(sim, host);

    struct Case {
        const char* name;
        Bytes request;
        // The replies in the order expected; the identity request is the one case with two of
        // them.
        std::vector<Bytes> replies;
    };
    const Case cases[] = {
        {"identity", kIdentityRequest, {kUniversalReply, kMakerIdentityMain}},
        {"version", kVersionQuery, {kVersionReply}},
        {"component 1", kComponentQuery1, {kComponentReply1}},
        {"component 11 absent", kComponentQuery11, {kComponentReply11Absent}},
        {"vendor 20", kVendorRequest20, {kVendorReply05}},
        {"vendor 21 unset",
         {0xF0, 0x43, 0x7D, 0x10, 0x51, 0x21, 0xF7},
         {{0xF0, 0x43, 0x7D, 0x10, 0x50, 0x00, 0xF7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> replies = ask(sim, host, c.request, c.replies.size());
        ASSERT_EQ(replies.size(), c.replies.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_THAT(replies[i], ElementsAreArray(c.replies[i]));
        }
    }
    // The log holds one entry for each of the six requests, and the simulator's own replies are
    // not entered in it.
    EXPECT_EQ(sim.received().size(), std::size(cases));
}

TEST_F(QorSimulatorTest, ignoresRequestsForAnotherModelOrComponent) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    setGoldenState(sim);
    std::vector<Bytes> unknown;
    // The hook may run on a different thread from the test body, so both sides take this lock
    // before touching the vector.
    std::mutex unknownLock;
    sim.setUnknownSysExHook([&](const Bytes& message) {
        std::lock_guard<std::mutex> guard(unknownLock);
        unknown.push_back(message);
    });
    RawMidiHost host;
    connect(sim, host);

    // Nothing comes back for the first three; the vendor reply that follows proves they were
    // handled, since the simulator answers in order.
    host.sendSysex(sim.destination(), {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x01, 0x7C, 0x00, 0xF7});
    // Byte 4 is 24, the family byte of replies, where a query has 22. The model matches, so the
    // message reaches the hook as unknown instead of being passed over.
    host.sendSysex(sim.destination(), {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x7C, 0x00, 0xF7});
    // Component 0C is 12. Component 11 is answered with zeros even when absent, while 12 is not
    // answered at all.
    host.sendSysex(sim.destination(), {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x04, 0x0C, 0xF7});
    std::vector<Bytes> replies = ask(sim, host, kVendorRequest20, 1);
    // Looks at the host's full record, since ask trims its result to one message and would hide an
    // extra reply.
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_THAT(replies[0], ElementsAreArray(kVendorReply05));

    // Another model's request is not for this device; the other two are unknown to it.
    std::lock_guard<std::mutex> guard(unknownLock);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0][4], 0x24);
    EXPECT_EQ(unknown[1][7], 0x0C);
}

// Follows one device through two restarts, main to updater by a SysEx command and back to main by
// a direct call. Each restart takes the device off the MIDI system and brings it back, adding one
// departure and one arrival to the host's notices.
TEST_F(QorSimulatorTest, rebootCommandBringsTheDeviceBackInItsUpdaterWithTheNewVersion) {
    QorSimulator sim(service, Model::Qor10Zr);
    sim.setVersionAfterReboot("1.4.0.0.b");
    RawMidiHost host;
    connect(sim, host);
    // Settles the count at one arrival before the command goes out, so that the 2 and 1 awaited
    // next can only come from the restart.
    ASSERT_TRUE(host.waitForNotices(1, 0, kWaitMs));

    // Opcode 7A asks the device to restart into its updater; the model byte is 00 for this model.
    host.sendSysex(sim.destination(), {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x00, 0x7A, 0x00, 0xF7});
    ASSERT_TRUE(host.waitForNotices(2, 1, kWaitMs));
    ASSERT_TRUE(sim.waitUntilBooted(Firmware::Updater, kWaitMs));
    EXPECT_EQ(sim.rebootCount(), 1u);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
    // The restart gave the device a new source, and the host would hear nothing through the old
    // one.
    host.listenTo(sim.source());

    std::vector<Bytes> identity = ask(sim, host, kIdentityRequest, 2);
    ASSERT_EQ(identity.size(), 2u);
    // The name is read from bytes 22 to 29, so the message has to be longer than that before
    // iterators are formed into it.
    ASSERT_GE(identity[1].size(), 31u);
    EXPECT_EQ(identity[1][5], 0x00);
    const Bytes updater = {0x75, 0x70, 0x64, 0x61, 0x74, 0x65, 0x72, 0x00};  // "updater" 00
    EXPECT_THAT(Bytes(identity[1].begin() + 22, identity[1].begin() + 30),
                ElementsAreArray(updater));

    // Component 1 holds the main firmware: 1.40.0b is 0x01400062.
    std::vector<Bytes> component =
        ask(sim, host, {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x00, 0x04, 0x01, 0xF7}, 1);
    ASSERT_EQ(component.size(), 1u);
    // Bytes 8 to 15 hold the version as nibbles, lowest first, so 01400062 reads 02 06 00 00 00 04
    // 01 00. The text 1.4.0.0.b gives it by joining its second and third parts into 40, with 62 as
    // the code of 'b'.
    EXPECT_THAT(Bytes(component[0].begin() + 8, component[0].begin() + 16),
                ElementsAreArray(Bytes{0x02, 0x06, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00}));

    // Back into the main firmware, which now names the new version.
    sim.reboot(Firmware::Main);
    // Third arrival and second departure, counted from the start of the test.
    ASSERT_TRUE(host.waitForNotices(3, 2, kWaitMs));
    host.listenTo(sim.source());
    identity = ask(sim, host, kIdentityRequest, 2);
    ASSERT_EQ(identity.size(), 2u);
    const Bytes mainAndVersion = {0x6D, 0x61, 0x69, 0x6E, 0x00};
    EXPECT_THAT(Bytes(identity[1].begin() + 22, identity[1].begin() + 27),
                ElementsAreArray(mainAndVersion));
    const Bytes version = {0x31, 0x2E, 0x34, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x62, 0x00, 0xF7};
    // Compares up to the end of the message, so the 00 and F7 have to follow the text directly.
    EXPECT_THAT(Bytes(identity[1].begin() + 37, identity[1].end()), ElementsAreArray(version));
}

TEST_F(QorSimulatorTest, reassemblesChannelStreamsFromTheHostsFragments) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    RawMidiHost host;
    connect(sim, host);

    // One byte 41 on channel 0, cut over three packets.
    const Bytes first = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4D, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    // The cuts fall after byte 2, inside the maker ID, and after byte 13, the payload byte itself.
    // The simulator has to join packets into a message before it can look at the fragment.
    ASSERT_EQ(host.sendPackets(sim.destination(), {Bytes(first.begin(), first.begin() + 3),
                                                   Bytes(first.begin() + 3, first.begin() + 14),
                                                   Bytes(first.begin() + 14, first.end())}),
              noErr);
    EXPECT_THAT(sim.readChannel(0, 1, kWaitMs), ElementsAreArray(Bytes{0x41}));

    // Byte 80 packs as the group 40 00 00 00 00 00 00 00.
    host.sendSysex(sim.destination(),
                   {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4D, 0x01, 0x05, 0x00, 0x00,
                    0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7});
    // Bit 6 of a group's first byte is the top bit of the first data byte, and bit 0 that of the
    // seventh, so 40 followed by 00 gives back 80. The channel accepts a stream whose first
    // sequence number is 5.
    EXPECT_THAT(sim.readChannel(1, 1, kWaitMs), ElementsAreArray(Bytes{0x80}));

    // 211 bytes in two fragments; a fragment for model 1 in between is not for this device.
    const Bytes data = pattern(211);
    // A full fragment carries 210 bytes, 30 groups of 7. The arguments after the model are
    // channel, sequence number and fragment index; sequence 6 follows the 5 used just before.
    host.sendSysex(sim.destination(),
                   fragment(0x02, 1, 6, 0, Bytes(data.begin(), data.begin() + 210)));
    // Differs from the fragment before it only in model and data. If it were taken, 55 would end
    // up in the stream or upset the message being assembled.
    host.sendSysex(sim.destination(), fragment(0x01, 1, 6, 0, {0x55}));
    host.sendSysex(sim.destination(),
                   fragment(0x02, 1, 6, 1, Bytes(data.begin() + 210, data.end())));
    EXPECT_THAT(sim.readChannel(1, 211, kWaitMs), ElementsAreArray(data));
    ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
    // Nothing is left over once the expected bytes are read, so neither the group padding nor the
    // foreign 55 entered a stream.
    EXPECT_EQ(sim.channelAvailable(1), 0u);
    EXPECT_EQ(sim.channelAvailable(0), 0u);
}

// Bytes 7 to 11 of a fragment are the channel, the sequence number, the fragment index and the
// data length minus one as two nibbles, high one first. For 210 bytes that is 209, or D1, sent as
// 0D 01; for a single byte it is 00 00.
TEST_F(QorSimulatorTest, fragmentsChannelWritesWithItsModelByteAndPerChannelSequence) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    RawMidiHost host;
    connect(sim, host);

    ASSERT_TRUE(sim.writeChannel(0, {0x41}));
    ASSERT_TRUE(host.waitForMessages(1, kWaitMs));
    EXPECT_THAT(
        host.messages()[0],
        ElementsAreArray(Bytes{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4D, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));

    const Bytes data = pattern(211);
    ASSERT_TRUE(sim.writeChannel(1, data));
    ASSERT_TRUE(sim.writeChannel(0, {0x42}));
    // One message from the first write, two from the 211 bytes and one from the last write make
    // four.
    ASSERT_TRUE(host.waitForMessages(4, kWaitMs));
    std::vector<Bytes> messages = host.messages();
    const Bytes& full = messages[1];
    const Bytes& rest = messages[2];
    // 12 header bytes, 30 groups of 8 and F7 make 253; the single leftover byte still takes a
    // whole group, which makes 21.
    ASSERT_EQ(full.size(), 253u);
    EXPECT_THAT(Bytes(full.begin() + 4, full.begin() + 12),
                ElementsAreArray(Bytes{0x24, 0x02, 0x4D, 0x01, 0x00, 0x00, 0x0D, 0x01}));
    ASSERT_EQ(rest.size(), 21u);
    EXPECT_THAT(Bytes(rest.begin() + 4, rest.begin() + 12),
                ElementsAreArray(Bytes{0x24, 0x02, 0x4D, 0x01, 0x00, 0x01, 0x00, 0x00}));
    // Strips the header and F7 before unpacking. The first group arrives as 07 0B 30 55 7A 1F 44
    // 69: the 07 sets the top bits of the last three bytes, giving back 9F C4 E9.
    Bytes joined = unpackGroups(Bytes(full.begin() + 12, full.end() - 1));
    Bytes tail = unpackGroups(Bytes(rest.begin() + 12, rest.end() - 1));
    // The last group unpacks to seven bytes of which six are padding; the length field says that
    // only the first is data.
    joined.push_back(tail[0]);
    EXPECT_THAT(joined, ElementsAreArray(data));
    // Channel 0's second message carries sequence 1, whatever channel 1 did.
    EXPECT_EQ(messages[3][7], 0x00);
    EXPECT_EQ(messages[3][8], 0x01);

    // A channel number the simulator does not accept is reported by the return value.
    EXPECT_FALSE(sim.writeChannel(5, {0x01}));
}

TEST_F(QorSimulatorTest, channelHandlerCanAnswerOnTheChannel) {
    QorSimulator sim(service, Model::Qor30ZrAcoustic);
    // The handler writes to the channel while it is being called with that channel's data, so
    // writeChannel has to work from inside a handler.
    sim.setChannelHandler(0, [&sim](const Bytes& data) {
        Bytes echo = data;
        echo.push_back(0x7E);
        sim.writeChannel(0, echo);
    });
    RawMidiHost host;
    connect(sim, host);

    host.sendSysex(sim.destination(), fragment(0x03, 0, 0, 0, {0x01, 0x02}));
    ASSERT_TRUE(host.waitForMessages(1, kWaitMs));
    EXPECT_THAT(
        host.messages()[0],
        ElementsAreArray(Bytes{0xF0, 0x00, 0x01, 0x0C, 0x24, 0x03, 0x4D, 0x00, 0x00, 0x00, 0x00,
                               0x02, 0x00, 0x01, 0x02, 0x7E, 0x00, 0x00, 0x00, 0x00, 0xF7}));
    // Data passed to a handler is not also kept for readChannel; otherwise two bytes would be
    // waiting here.
    EXPECT_EQ(sim.channelAvailable(0), 0u);
}

// Each case changes one thing about a reply and lists the complete messages expected, so bytes
// that the fault should leave alone are checked too.
TEST_F(QorSimulatorTest, replyFaultsChangeTheBytesTheHostSees) {
    struct Case {
        const char* name;
        QorSimulator::Faults faults;
        Bytes request;
        std::vector<Bytes> replies;
    };
    // Builds a Faults with its defaults and lets the given lambda change a field, so that each
    // case in the table fits into one expression.
    auto faults = [](auto change) {
        QorSimulator::Faults f;
        change(f);
        return f;
    };
    Bytes makerThreeDots(kMakerIdentityMain.begin(), kMakerIdentityMain.begin() + 44);
    makerThreeDots.insert(makerThreeDots.end(), {0x00, 0xF7});  // "1.3.1.0" 00 F7
    Bytes componentFamily22 = kComponentReply11Absent;
    componentFamily22[4] = 0x22;
    Bytes componentModel4 = kComponentReply11Absent;
    componentModel4[5] = 0x04;
    // Takes off the last nibble and F7 and puts F7 back, which leaves 23 nibbles where a full
    // reply has 24.
    Bytes componentShort(kComponentReply11Absent.begin(), kComponentReply11Absent.end() - 2);
    componentShort.push_back(0xF7);
    // 8 header bytes and 24 packed ones: three groups, which hold 21 of the 26 record bytes.
    Bytes versionShort(kVersionReply.begin(), kVersionReply.begin() + 32);
    versionShort.push_back(0xF7);

    const Case cases[] = {
        {"universal reply of 16 bytes",
         faults([](auto& f) { f.universalReplyLength = 16; }),
         kIdentityRequest,
         {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x02, 0x00, 0x01, 0x03, 0x01,
           0xF7},
          kMakerIdentityMain}},
        {"universal reply of 18 bytes",
         faults([](auto& f) { f.universalReplyLength = 18; }),
         kIdentityRequest,
         {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x02, 0x00, 0x01, 0x03, 0x01,
           0x00, 0x00, 0xF7},
          kMakerIdentityMain}},
        {"three-dot version text",
         faults([](auto& f) { f.threeDotVersionText = true; }),
         kIdentityRequest,
         {kUniversalReply, makerThreeDots}},
        {"wrong family byte",
         faults([](auto& f) { f.replyFamily = 0x22; }),
         kComponentQuery11,
         {componentFamily22}},
        {"wrong model byte",
         faults([](auto& f) { f.replyModel = 0x04; }),
         kComponentQuery11,
         {componentModel4}},
        {"short component payload",
         faults([](auto& f) { f.shortPayload = true; }),
         kComponentQuery11,
         {componentShort}},
        {"short version payload: three packed groups",
         faults([](auto& f) { f.shortPayload = true; }),
         kVersionQuery,
         {versionShort}},
        {"real-time bytes inside SysEx are invisible once assembled",
         faults([](auto& f) { f.realtimeEvery = 3; }),
         kVendorRequest20,
         {kVendorReply05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, so no fault carries over into the next one.
        QorSimulator sim(service, Model::Qor30ZrWireless);
        setGoldenState(sim);
        sim.setFaults(c.faults);
        RawMidiHost host;
        connect(sim, host);
        std::vector<Bytes> replies = ask(sim, host, c.request, c.replies.size());
        ASSERT_EQ(replies.size(), c.replies.size());
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_THAT(replies[i], ElementsAreArray(c.replies[i]));
        }
    }
}

TEST_F(QorSimulatorTest, packetFaultsSplitMessagesAndInterleaveClockBytes) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    setGoldenState(sim);
    RawMidiHost host;
    connect(sim, host);

    QorSimulator::Faults faults;
    // Offsets need not be in order, and those past the end have no effect: the reply has 7 bytes,
    // so only the cut at 3 applies and gives packets of 3 and 4 bytes.
    faults.splitAt = {10, 3, 40};
    sim.setFaults(faults);
    ask(sim, host, kVendorRequest20, 1);
    std::vector<Bytes> packets = host.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_THAT(packets[0], ElementsAreArray(Bytes{0xF0, 0x43, 0x7D}));
    EXPECT_THAT(packets[1], ElementsAreArray(Bytes{0x10, 0x50, 0x05, 0xF7}));

    faults.splitAt = {5};
    // A clock byte F8 follows every second message byte, and the cut is counted with the clock
    // bytes included: F0 43 F8 7D 10 are the five bytes before it, and the next F8 opens the
    // second packet.
    faults.realtimeEvery = 2;
    sim.setFaults(faults);
    ask(sim, host, kVendorRequest20, 1);
    packets = host.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_THAT(packets[0], ElementsAreArray(Bytes{0xF0, 0x43, 0xF8, 0x7D, 0x10}));
    EXPECT_THAT(packets[1], ElementsAreArray(Bytes{0xF8, 0x50, 0x05, 0xF8, 0xF7}));
    // The host's assembled message is free of F8, since MIDI allows real-time bytes inside SysEx
    // without making them part of it.
    EXPECT_THAT(host.messages()[0], ElementsAreArray(kVendorReply05));
}

TEST_F(QorSimulatorTest, silentDeviceAnswersNothingButLogsEverything) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    QorSimulator::Faults faults;
    faults.silent = true;
    sim.setFaults(faults);
    RawMidiHost host;
    connect(sim, host);

    host.sendSysex(sim.destination(), kIdentityRequest);
    // A note-on with running status, a clock byte inside a SysEx message, and a message cut
    // short by a status byte, which is lost.
    ASSERT_EQ(host.sendPackets(sim.destination(), {{0x90, 0x40, 0x7F, 0x41, 0x00},
                                                   {0xF0, 0x43, 0xF8, 0x7D, 0x10, 0x51, 0x20, 0xF7},
                                                   {0xF0, 0x01, 0xC0, 0x05}}),
              noErr);
    // Six entries: the identity request, two notes, the clock byte, the vendor request and the
    // program change.
    ASSERT_TRUE(sim.waitForReceived(6, kWaitMs));
    ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
    EXPECT_FALSE(host.waitForMessages(1, 100));
    // The second note is logged with its status 90 filled in. The clock byte comes before the
    // SysEx message that contained it, because that message is complete only at its F7.
    EXPECT_THAT(sim.received(), ElementsAreArray(std::vector<Bytes>{kIdentityRequest,
                                                                    {0x90, 0x40, 0x7F},
                                                                    {0x90, 0x41, 0x00},
                                                                    {0xF8},
                                                                    kVendorRequest20,
                                                                    {0xC0, 0x05}}));
    sim.clearReceived();
    EXPECT_TRUE(sim.received().empty());
}

TEST_F(QorSimulatorTest, delayedReplyArrivesLate) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    setGoldenState(sim);
    QorSimulator::Faults faults;
    faults.replyDelayMs = 30000;  // 300 ms under the test's time scale
    sim.setFaults(faults);
    RawMidiHost host;
    connect(sim, host);

    // A busy machine can only make the reply later still.
    const auto sent = std::chrono::steady_clock::now();
    host.sendSysex(sim.destination(), kVendorRequest20);
    ASSERT_TRUE(host.waitForMessages(1, kWaitMs));
    // Only a lower limit is checked, against a steady clock that was read before sending, so
    // changes to the system time cannot disturb the result.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_THAT(host.messages()[0], ElementsAreArray(kVendorReply05));
}

TEST_F(QorSimulatorTest, unplugsBetweenTheTwoIdentityReplies) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    setGoldenState(sim);
    QorSimulator::Faults faults;
    // Counts messages sent by the device: the universal reply goes out, then the device is gone
    // before the maker's identity follows.
    faults.unplugAfterMessages = 1;
    sim.setFaults(faults);
    RawMidiHost host;
    connect(sim, host);
    ASSERT_TRUE(host.waitForNotices(1, 0, kWaitMs));

    host.sendSysex(sim.destination(), kIdentityRequest);
    ASSERT_TRUE(host.waitForNotices(1, 1, kWaitMs));
    ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
    EXPECT_FALSE(sim.plugged());
    EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_THAT(host.messages()[0], ElementsAreArray(kUniversalReply));
    // The fault works once and then sets itself back to -1, which means off. That is why the
    // device can be plugged in again below without a call to setFaults.
    EXPECT_EQ(sim.faults().unplugAfterMessages, -1);

    // Plugged in again, it answers whole dialogues.
    connect(sim, host);
    EXPECT_EQ(ask(sim, host, kIdentityRequest, 2).size(), 2u);
}

TEST_F(QorSimulatorTest, unknownSysExGoesToTheHookWhichMayAnswer) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    // Atomic because the hook may run on a different thread from the one that reads the count.
    std::atomic<int> calls{0};
    sim.setUnknownSysExHook([&](const Bytes& message) {
        ++calls;
        // The size is tested first so that reading byte 1 stays inside the message.
        if (message.size() == 4 && message[1] == 0x7D) {
            sim.sendToHost({0xF0, 0x7D, 0x02, 0xF7});
        }
    });
    RawMidiHost host;
    connect(sim, host);

    std::vector<Bytes> replies = ask(sim, host, {0xF0, 0x7D, 0x01, 0xF7}, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_THAT(replies[0], ElementsAreArray(Bytes{0xF0, 0x7D, 0x02, 0xF7}));
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace

// Here the limits count what the device receives, in messages or in bytes, and -1 switches a limit
// off. Each query is 9 bytes long, so 14 bytes end 5 bytes into the second query and only the
// first one is logged.
TEST_F(QorSimulatorTest, unplugsAfterMessagesOrBytesReceived) {
    const Bytes versionQuery = {0xF0, 0x00, 0x01, 0x0C, 0x22, 0x02, 0x7C, 0x00, 0xF7};
    struct Case {
        const char* what;
        int messages;
        long bytes;
        std::size_t logged;  // messages the simulator saw before it went
    };
    const Case cases[] = {
        {"after two messages", 2, -1, 2},
        {"after 14 bytes: in the middle of the second message", -1, 14, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator sim(service, Model::Qor30ZrWireless);
        RawMidiHost host;
        connect(sim, host);
        QorSimulator::Faults faults;
        faults.unplugAfterReceivedMessages = c.messages;
        faults.unplugAfterReceivedBytes = c.bytes;
        sim.setFaults(faults);
        // Read before the first send, because the device may be gone while the loop is still
        // running.
        const MIDIEndpointRef destination = sim.destination();
        for (int i = 0; i < 3; ++i) {
            host.sendSysex(destination, versionQuery);
        }
        ASSERT_TRUE(host.waitForNotices(1, 1, kWaitMs));
        EXPECT_FALSE(sim.plugged());
        EXPECT_EQ(sim.received().size(), c.logged);
        service->waitUntilIdle();
        // Checked again once the service has delivered everything, so a query that arrives after
        // the unplug would be noticed if it were logged.
        EXPECT_EQ(sim.received().size(), c.logged);
    }
}

TEST_F(QorSimulatorTest, aChannelMessageHalfSentBeforeAnUnplugIsNotCarriedOnAfterThePlug) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    RawMidiHost host;
    connect(sim, host);
    // 200 ms (real) between fragments: the unplug and plug fall between the first two.
    sim.setFragmentIntervalMs(20000);
    // Five full fragments at 200 ms intervals need about 800 ms, and the call returns without
    // waiting for them, which leaves time to pull the plug after the first.
    ASSERT_TRUE(sim.writeChannel(0, pattern(5 * 210)));
    ASSERT_TRUE(host.waitForMessages(1, kWaitMs));
    sim.unplug();
    sim.plug();
    // Removes the fragment that did arrive, so that the count below covers only the time after the
    // new plug.
    host.clear();
    host.listenTo(sim.source());
    sim.setFragmentIntervalMs(0);
    ASSERT_TRUE(sim.writeChannel(0, {0x42}));
    ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
    service->waitUntilIdle();
    const std::vector<Bytes> messages = host.messages();
    // Any of the four fragments still outstanding from the first write would raise this count.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0][9], 0x00);                  // fragment index 0
    // The abandoned message used up sequence number 0, and the replug does not start the channel's
    // numbering again.
    EXPECT_EQ(messages[0][8], 0x01);                  // the channel's next sequence number
    EXPECT_EQ(unpackGroups(Bytes(messages[0].begin() + 12, messages[0].end() - 1))[0], 0x42);
}

// Three fragments are sent, and the fault is applied to the middle one. Reading only bytes 8 and 9
// of each message is enough to tell the faults apart, and comparing whole vectors also catches a
// missing or extra fragment.
TEST_F(QorSimulatorTest, fragmentFaultsChangeWhichFragmentsTheHostSees) {
    using Fault = QorSimulator::Faults::FragmentFault;
    struct Case {
        const char* what;
        Fault fault;
        Bytes indices;
        Bytes sequences;
    };
    const Case cases[] = {
        {"none", Fault::None, {0, 1, 2}, {0, 0, 0}},
        {"drop", Fault::Drop, {0, 2}, {0, 0}},
        {"duplicate", Fault::Duplicate, {0, 1, 1, 2}, {0, 0, 0, 0}},
        {"reorder", Fault::Reorder, {0, 2, 1}, {0, 0, 0}},
        {"wrong sequence", Fault::WrongSequence, {0, 1, 2}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorSimulator sim(service, Model::Qor30ZrWireless);
        RawMidiHost host;
        connect(sim, host);
        QorSimulator::Faults faults;
        faults.fragmentFault = c.fault;
        // Counted from 0, so this is the second of the three fragments.
        faults.faultyFragment = 1;
        sim.setFaults(faults);
        ASSERT_TRUE(sim.writeChannel(0, pattern(3 * 210)));
        ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
        service->waitUntilIdle();
        Bytes indices;
        Bytes sequences;
        for (const Bytes& m : host.messages()) {
            indices.push_back(m[9]);
            sequences.push_back(m[8]);
        }
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(sequences, c.sequences);
    }
}


namespace {

// A dump of 9 bytes named "fw": the header, one packet of a group of 7 and a group of 2 (its
// high-bit bytes 0x41 and 0x20), and the end message, typed from the message table.
const Bytes kDumpData = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87, 0x08, 0x89};
// Opcode 01 with the type "BIN ", the size 9 with its lowest byte first, and then the name, which
// runs up to F7.
const Bytes kDumpHeader = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x01, 'B', 'I',
                           'N',  ' ',  0x09, 0x00, 0x00, 0x00, 'f',  'w', 0xF7};
// 0A is the number of packed bytes minus one, 11 here, and 60 is the exclusive or of those 11.
// Unlike a channel fragment, the last group is not padded: 20 08 09 stands for two bytes, and bit
// 5 gives the second its top bit, making 89.
const Bytes kDumpPacket0 = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x02, 0x00, 0x0A, 0x41, 0x01,
                            0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x20, 0x08, 0x09, 0x60, 0xF7};
const Bytes kDumpEnd = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x7B, 0x00, 0xF7};

// The updater's short answer: 7F accepts, 7E refuses, 7D cancels and 7C asks to wait. Byte 7 is
// the packet number, which is also 0 in the answer to the header.
Bytes dumpAnswer(uint8_t opcode, uint8_t packet, uint8_t model = 0x02) {
    return {0xF0, 0x00, 0x01, 0x0C, 0x24, model, opcode, packet, 0xF7};
}

}  // namespace

TEST_F(QorSimulatorTest, updaterTakesAFileDumpAndRestartsIntoMain) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    sim.setVersionAfterReboot("1.5.0.0.c");
    sim.setRebootDelayMs(10);
    // Done before the plug, so the host meets the device in its updater from the start.
    sim.reboot(Firmware::Updater);
    RawMidiHost host;
    connect(sim, host);

    EXPECT_EQ(ask(sim, host, kDumpHeader, 1), std::vector<Bytes>{dumpAnswer(0x7F, 0)});
    Bytes broken = kDumpPacket0;
    // Byte 20 is the checksum. It turns from 60 into 61 while the data stays right, so only the
    // checksum can cause the refusal.
    broken[20] ^= 0x01;
    EXPECT_EQ(ask(sim, host, broken, 1), std::vector<Bytes>{dumpAnswer(0x7E, 0)})
        << "a wrong checksum is refused";
    // The same packet number is accepted after the refusal, so a refused packet can simply be sent
    // again.
    EXPECT_EQ(ask(sim, host, kDumpPacket0, 1), std::vector<Bytes>{dumpAnswer(0x7F, 0)});
    host.sendSysex(sim.destination(), kDumpEnd);
    // The test waits for no reply to the end message; the finished dump is seen on the simulator
    // itself.
    ASSERT_TRUE(sim.waitForDumps(1, kWaitMs));
    EXPECT_EQ(sim.dumpedImage(), kDumpData);
    EXPECT_EQ(sim.dumpedImageName(), "fw");
    ASSERT_TRUE(sim.waitUntilBooted(Firmware::Main, kWaitMs));
    // The updater went on to the main firmware by itself once the dump had ended, without a call
    // to reboot.
    EXPECT_EQ(sim.firmwareVersionText(), "1.5.0.0.c");
}

// Pulled out as a dump packet arrives, the updater answers nothing and is found again in its
// updater; the version set for after a dump waits for a dump that ends, past the reboot before.
TEST_F(QorSimulatorTest, updaterPulledOutInADumpThenTheNextDumpBringsItsVersion) {
    QorSimulator sim(service, Model::Qor30ZrWireless);
    sim.setFirmwareVersionText("1.3.1.0.j");
    sim.setVersionAfterDump("1.6.0.0.b");
    sim.setRebootDelayMs(10);
    sim.reboot(Firmware::Updater);
    // Going into the updater leaves the version as it was; a version set with setVersionAfterDump
    // is held back until a dump completes.
    EXPECT_EQ(sim.firmwareVersionText(), "1.3.1.0.j");
    RawMidiHost host;
    connect(sim, host);
    ASSERT_EQ(ask(sim, host, kDumpHeader, 1), std::vector<Bytes>{dumpAnswer(0x7F, 0)});
    QorSimulator::Faults faults;
    faults.dumpFault = QorSimulator::Faults::DumpFault::Unplug;
    // Set only after the header has been accepted, so that the unplug strikes the data packet.
    sim.setFaults(faults);
    host.clear();
    host.sendSysex(sim.destination(), kDumpPacket0);
    // The header and the packet. The packet is logged although the device goes away without
    // answering it.
    ASSERT_TRUE(sim.waitForReceived(2, kWaitMs));
    ASSERT_TRUE(sim.waitUntilIdle(kWaitMs));
    // Both the simulator and the service have to be idle before the silence below proves anything.
    service->waitUntilIdle();
    EXPECT_FALSE(sim.plugged());
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(sim.dumpCount(), 0u);

    sim.setFaults({});
    connect(sim, host);
    ASSERT_TRUE(sim.waitUntilBooted(Firmware::Updater, kWaitMs));
    // The dump starts over from its header; the one broken off counted as no dump and leaves
    // nothing to carry on.
    EXPECT_EQ(ask(sim, host, kDumpHeader, 1), std::vector<Bytes>{dumpAnswer(0x7F, 0)});
    EXPECT_EQ(ask(sim, host, kDumpPacket0, 1), std::vector<Bytes>{dumpAnswer(0x7F, 0)});
    host.sendSysex(sim.destination(), kDumpEnd);
    ASSERT_TRUE(sim.waitForDumps(1, kWaitMs));
    EXPECT_EQ(sim.dumpedImage(), kDumpData);
    ASSERT_TRUE(sim.waitUntilBooted(Firmware::Main, kWaitMs));
    EXPECT_EQ(sim.firmwareVersionText(), "1.6.0.0.b");
}

// Each case sends a good header and then one good packet, so a change in the answer comes from the
// fault alone.
TEST_F(QorSimulatorTest, dumpFaultsChangeTheUpdatersAnswers) {
    using DumpFault = QorSimulator::Faults::DumpFault;
    struct Case {
        const char* name;
        DumpFault fault;
        // Left empty, the answer carries the device's own model byte; a value replaces it, as in
        // the last case, which has no dump fault.
        std::optional<uint8_t> replyModel;
        std::vector<Bytes> answers;  // to the first sending of packet 0
    } cases[] = {
        {"nakOnce", DumpFault::NakOnce, {}, {dumpAnswer(0x7E, 0)}},
        {"waitThenAck", DumpFault::WaitThenAck, {}, {dumpAnswer(0x7C, 0), dumpAnswer(0x7F, 0)}},
        {"ackOtherPacket", DumpFault::AckOtherPacket, {}, {dumpAnswer(0x7F, 1)}},
        {"unknownOpcode", DumpFault::UnknownOpcode, {}, {dumpAnswer(0x70, 0)}},
        {"cancel", DumpFault::Cancel, {}, {dumpAnswer(0x7D, 0)}},
        {"otherModel", DumpFault::None, 0x03, {dumpAnswer(0x7F, 0, 0x03)}},
    };
    for (const Case& test : cases) {
        QorSimulator sim(service, Model::Qor30ZrWireless);
        sim.reboot(Firmware::Updater);
        RawMidiHost host;
        connect(sim, host);
        // The header is exchanged before the faults are set, because they would otherwise be able
        // to affect its answer as well.
        ASSERT_EQ(ask(sim, host, kDumpHeader, 1).size(), 1u) << test.name;
        QorSimulator::Faults faults;
        faults.dumpFault = test.fault;
        faults.replyModel = test.replyModel;
        sim.setFaults(faults);
        // Asks for as many messages as the case lists: two for waitThenAck, where 7C comes before
        // 7F, and one for the others.
        EXPECT_EQ(ask(sim, host, kDumpPacket0, test.answers.size()), test.answers) << test.name;
    }
}
