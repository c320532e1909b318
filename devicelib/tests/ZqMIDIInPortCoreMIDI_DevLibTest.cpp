/*
 * Drives a MIDI input port with packets injected at a virtual source and compares what reaches its
 * callback with the expected text. Bytes go from the injected packet lists through the connected
 * port's parser into a recorder, which turns them into lines that show both the kind of event and
 * where a SysEx message was cut into pieces. The other tests cover the port's life cycle: it must
 * be opened before it can connect, parser state does not survive a reconnection, and errors of the
 * MIDI system come back as port codes.
 */
#include <gtest/gtest.h>

#include "IZqMidiInputCallback.h"
#include "MidiPortTestSupport.h"
#include "ZqMIDIInPortCoreMIDI_DevLib.h"
#include "ZqMsgPortResult.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PacketLists = std::vector<std::vector<Bytes>>;

// Records what the parser delivers: "S:<bytes>" for a SysEx piece, "M:<4 bytes>" for a short
// message.
class Recorder : public IZqMidiInputCallback {
public:
    int32_t OnSysEx(IZqMidiInPort*, const uint8_t* bytes, uint32_t length) override {
        // The lock lets callbacks arrive on one thread while the test reads the events on another.
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back("S:" + zqtest::hexBytes(bytes, length));
        return 0;
    }
    int32_t OnShortMessage(IZqMidiInPort*, const uint8_t message[4]) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Four bytes are logged whatever the message's length, so the expected lines also check
        // that unused bytes are zero: C0 05 must show as "C0 05 00 00".
        events_.push_back("M:" + zqtest::hexBytes(message, 4));
        return 0;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
};

class InPortTest : public zqtest::MidiPortFixture {
protected:
    // Sends one inner list per call, as one packet list, then waits for the service to go idle;
    // without the wait the events could be compared before they were delivered.
    void inject(const PacketLists& lists) {
        for (const auto& packets : lists) {
            ASSERT_EQ(service->injectPackets(device.sources[0], packets), noErr);
        }
        ASSERT_TRUE(service->waitUntilIdle());
    }
};

struct ParseCase {
    const char* what;
    PacketLists input;
    std::vector<std::string> expected;
};

TEST_F(InPortTest, parsesShortMessagesAndSysExPiecesFromTheSource) {
    // Traced for the first case: 90 40 7F is a full note message, and the following 40 00 has no
    // status of its own, so it takes the 90 again and becomes a second message.
    const ParseCase cases[] = {
        {"running status", {{{0x90, 0x40, 0x7F, 0x40, 0x00}}}, {"M:90 40 7F 00", "M:90 40 00 00"}},
        {"one data byte per message", {{{0xC0, 0x05, 0x06}}}, {"M:C0 05 00 00", "M:C0 06 00 00"}},
        {"running status across packets",
         {{{0xB1, 0x07}, {0x64, 0x0A, 0x20}}},
         {"M:B1 07 64 00", "M:B1 0A 20 00"}},
        {"SysEx in one packet", {{{0xF0, 0x01, 0x02, 0xF7}}}, {"S:F0 01 02 F7"}},
        {"SysEx over two packets", {{{0xF0, 0x01}, {0x02, 0xF7}}}, {"S:F0 01", "S:02 F7"}},
        {"SysEx over two packet lists", {{{0xF0, 0x01}}, {{0x02, 0xF7}}}, {"S:F0 01", "S:02 F7"}},
        {"system common data is dropped", {{{0xF2, 0x10, 0x20}}}, {}},
        {"quarter frame data is dropped", {{{0xF1, 0x10, 0x40}}}, {}},
        {"data without a status is dropped", {{{0x40, 0x50}}}, {}},
        {"real-time inside SysEx splits the piece",
         {{{0xF0, 0x01, 0xF8, 0x02, 0xF7}}},
         {"S:F0 01", "M:F8 00 00 00", "S:02 F7"}},
        {"real-time just before F7",
         {{{0xF0, 0x01, 0xFE, 0xF7}}},
         {"S:F0 01", "M:FE 00 00 00", "S:F7"}},
        {"real-time inside a channel message",
         {{{0x90, 0x40, 0xF8, 0x7F}}},
         {"M:F8 00 00 00", "M:90 40 7F 00"}},
        {"channel status ends a SysEx message",
         {{{0xF0, 0x01, 0x90, 0x40, 0x7F}}},
         {"S:F0 01", "M:90 40 7F 00"}},
        {"a second F0 ends the first message",
         {{{0xF0, 0x01, 0xF0, 0x02, 0xF7}}},
         {"S:F0 01", "S:F0 02 F7"}},
        {"stray F7 and its data are dropped", {{{0xF7, 0x01}}}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder and port for each case keep a running status or an unfinished SysEx
        // message of one case from changing the next.
        Recorder recorder;
        ZqMIDIInPortCoreMIDI_DevLib port(client, 0);
        ASSERT_EQ(port.Open(&recorder), kZqPortOK);
        ASSERT_EQ(port.Connect(), kZqPortOK);
        inject(c.input);
        EXPECT_EQ(recorder.events(), c.expected);
    }
}

TEST_F(InPortTest, deliversOnlyWhileConnectedAndStartsOverOnEachConnection) {
    Recorder recorder;
    ZqMIDIInPortCoreMIDI_DevLib port(client, 0);
    EXPECT_EQ(port.GetName(), "Qor10Zr");
    // Connecting needs an open port; before Open it is refused with the same code as a missing
    // source.
    EXPECT_EQ(port.Connect(), kZqMidiNoPortOrSource);
    ASSERT_EQ(port.Open(&recorder), kZqPortOK);
    EXPECT_TRUE(port.IsOpen());
    ASSERT_EQ(port.Connect(), kZqPortOK);
    EXPECT_EQ(port.Connect(), kZqPortOK);
    // The SysEx piece is delivered at the end of its packet, though no F7 came, while 90 40 stays
    // in the parser waiting for its second data byte.
    inject({{{0xF0, 0x01}}, {{0x90, 0x40}}});  // a finished piece and half a note-on
    ASSERT_EQ(port.Disconnect(), kZqPortOK);
    EXPECT_EQ(port.Disconnect(), kZqPortOK);
    // Sent while disconnected, this complete message must leave no trace in the recorder.
    inject({{{0xC0, 0x05}}});
    ASSERT_EQ(port.Connect(), kZqPortOK);
    // The half message from before the reconnection is gone: these data bytes have no status.
    inject({{{0x7F, 0x02, 0xF7}}});
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"S:F0 01"}));
    ASSERT_EQ(port.Close(), kZqPortOK);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(InPortTest, failuresOfTheMidiSystemBecomePortCodes) {
    using Op = VirtualMidiService::Operation;
    Recorder recorder;
    // The fixture has no source at this index. Open still succeeds; the missing source shows only
    // at Connect.
    ZqMIDIInPortCoreMIDI_DevLib missing(client, 7);
    ASSERT_EQ(missing.Open(&recorder), kZqPortOK);
    EXPECT_EQ(missing.Connect(), kZqMidiNoPortOrSource);

    ZqMIDIInPortCoreMIDI_DevLib port(client, 0);
    service->setFailure(Op::InputPortCreate, kMIDIInvalidClient);
    EXPECT_EQ(port.Open(&recorder), kZqMidiPortCreateFailed);
    EXPECT_FALSE(port.IsOpen());
    service->clearFailures();
    ASSERT_EQ(port.Open(&recorder), kZqPortOK);
    service->setFailure(Op::PortConnectSource, kMIDINoConnection);
    EXPECT_EQ(port.Connect(), kZqMidiConnectFailed);
    service->clearFailures();
    // The failed Connect left the port open, so it can be tried again without reopening.
    ASSERT_EQ(port.Connect(), kZqPortOK);
    service->setFailure(Op::PortDisconnectSource, kMIDINoConnection);
    EXPECT_EQ(port.Disconnect(), kZqMidiPortDisposeFailed);
    service->setFailure(Op::PortDispose, kMIDIInvalidPort);
    EXPECT_EQ(port.Close(), kZqMidiPortDisposeFailed);
    service->clearFailures();
    // A failed disposal does not make the port unusable: Close can be repeated, and succeeds once
    // the MIDI system cooperates.
    EXPECT_EQ(port.Close(), kZqPortOK);
}

TEST_F(InPortTest, closingAfterTheDeviceWentAwayStillReleasesThePort) {
    Recorder recorder;
    ZqMIDIInPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(&recorder), kZqPortOK);
    ASSERT_EQ(port.Connect(), kZqPortOK);
    ASSERT_EQ(service->removeDevice(device.device), noErr);
    EXPECT_EQ(port.Close(), kZqPortOK);
    EXPECT_FALSE(port.IsOpen());
    // The name is empty although the source existed when the port was constructed, so the port
    // does not hold on to a name from that time.
    EXPECT_EQ(port.GetName(), "");
}

}  // namespace
