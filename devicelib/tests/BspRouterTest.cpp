/*
 * Tests the packet router through its public pieces: counted library start and stop, port binding,
 * the route table, header coding, and delivery from link buffers or between datagrams. The fixture
 * starts the library for each test and expects the final stop to succeed. Packets enter either as
 * a submitted buffer, whose completion is awaited, or through a datagram's send, which reports the
 * receiver's result. They leave through a bound datagram or a recording route target. Negative
 * codes are specific to the reason for the failure, so the tests compare exact values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BspDatagram.h"
#include "BspPacket.h"
#include "BspRouter.h"
#include "Semaphore.h"

namespace {

// The node part of an address is the high byte and the port the low one: port 5 on this node is
// 0x0105.
constexpr uint16_t kBase = 0x0100;

// Lets a datagram go at the end of its scope, before the fixture stops the library.
struct DatagramDeleter {
    void operator()(BspDatagram* datagram) const { BspDestroyDatagram(datagram); }
};
using Datagram = std::unique_ptr<BspDatagram, DatagramDeleter>;

Datagram makeDatagram() {
    return Datagram(BspCreateDatagram());
}

// Builds header and payload in one piece. The header's length field counts the payload alone, so 5
// payload bytes make a packet of 13.
std::vector<uint8_t> packetBytes(uint8_t type, uint16_t source, uint16_t destination,
                                 const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(kBspHeaderSize);
    BspEncodeHeader({type, kBspEndpointField, static_cast<uint16_t>(payload.size()), source,
                     destination},
                    bytes.data());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A route target towards another node: keeps a copy of every packet and completes it.
class RecordingTarget : public BspRouteTarget {
public:
    explicit RecordingTarget(uint16_t limit) : limit_(limit) {}
    int32_t Receive(BspPacket* packet) override {
        std::vector<uint8_t> bytes(packet->totalLength);
        // Copied before the completion below, since a completed packet's bytes may be released
        // with its buffer.
        BspPacketCopy(packet, 0, bytes.data(), packet->totalLength);
        packets.push_back(bytes);
        BspCompletePacket(packet, 0);
        return 0;
    }
    uint16_t SizeLimit() const override { return limit_; }
    std::vector<std::vector<uint8_t>> packets;  // router thread, read after a Sync

private:
    uint16_t limit_;
};

// A transport's buffer whose completion is awaited.
struct SubmittedBuffer {
    explicit SubmittedBuffer(std::vector<uint8_t> content, uint32_t kind = kBspBufferPackets)
        : bytes(std::move(content)) {
        Semaphore_Create(&done, 0, 0);
        buffer.kind = kind;
        // An empty buffer is passed as null with length 0.
        buffer.data = bytes.empty() ? nullptr : bytes.data();
        buffer.length = static_cast<uint32_t>(bytes.size());
        // The result is stored before the post, so whoever returns from the wait sees it.
        buffer.completion = [](BspPacketBuffer*, void* context, int32_t code) {
            auto* self = static_cast<SubmittedBuffer*>(context);
            self->result = code;
            Semaphore_Post(self->done);
        };
        // The callback comes back through this pointer, so the object must stay where it is until
        // the completion has been awaited.
        buffer.context = this;
    }
    ~SubmittedBuffer() { Semaphore_Destroy(&done); }
    int32_t wait() {
        Semaphore_Wait(done);
        return result;
    }
    std::vector<uint8_t> bytes;
    BspPacketBuffer buffer{};
    BspSemaphore* done = nullptr;
    // Starts at a value that none of the completions expected in these tests deliver.
    std::atomic<int32_t> result{1};
};

// Each successful start needs its own stop. The second start only raises the count: its address
// 0x0700 is ignored and the router stays the same. The router is gone after the second stop, and a
// third one is refused.
TEST(BspLibraryTest, initialisationIsCounted) {
    EXPECT_EQ(BspCheckInit(), -1);
    EXPECT_EQ(BspCreateDatagram(), nullptr);
    EXPECT_EQ(BspGetLink(), nullptr);
    EXPECT_EQ(BspTerminate(), -1);

    ASSERT_EQ(BspInit(kBase), 0);
    BspRouter* router = BspGetRouter();
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(BspInit(0x0700), 0);
    EXPECT_EQ(BspGetRouter(), router);
    EXPECT_EQ(router->BaseAddress(), kBase);
    EXPECT_EQ(BspTerminate(), 0);
    EXPECT_EQ(BspCheckInit(), 0);
    EXPECT_EQ(BspTerminate(), 0);
    EXPECT_EQ(BspGetRouter(), nullptr);
    EXPECT_EQ(BspTerminate(), -1);

    int owner = 0;
    // A null owner is refused with its own code, even while the library is not running.
    EXPECT_EQ(BspCreateChannel(nullptr, 0, 0, "channel", 512), -1);
    EXPECT_EQ(BspCreateChannel(&owner, 0, 0, "channel", 512), -2);
}

class BspRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BspInit(kBase), 0);
        router = BspGetRouter();
        link = BspGetLink();
    }
    void TearDown() override { EXPECT_EQ(BspTerminate(), 0); }
    BspRouter* router = nullptr;
    BspLink* link = nullptr;
};

TEST_F(BspRouterTest, bindHandsOutPortsAndRefusesTakenOnes) {
    Datagram first = makeDatagram();
    Datagram second = makeDatagram();
    uint16_t address = 0;
    // Port 0 asks for an automatic one; these start at 128, which gives 0x0180.
    EXPECT_EQ(first->Bind(0, 0, &address), 0);
    EXPECT_EQ(address, 0x0180);
    EXPECT_EQ(second->Bind(0, 0, &address), 0);
    EXPECT_EQ(address, 0x0181);

    // Binding again releases the previous port.
    EXPECT_EQ(first->Bind(5, 0, &address), 0);
    EXPECT_EQ(address, 0x0105);
    Datagram third = makeDatagram();
    EXPECT_EQ(third->Bind(5, 0, nullptr), -6);
    // The first datagram moved from 0x0180 to port 5, so the lowest free automatic port is 0x0180
    // again.
    EXPECT_EQ(third->Bind(0, 0, &address), 0);
    EXPECT_EQ(address, 0x0180);

    // An unknown remote gives the port back.
    Datagram fourth = makeDatagram();
    // No route covers 0x0934, so the bind fails as a whole and leaves no local address. The next
    // call gets 0x0182, the first port after the two still taken. A remote on this node is
    // accepted although nothing is bound there.
    EXPECT_EQ(fourth->Bind(0, 0x0934, &address), -21);
    EXPECT_EQ(fourth->LocalAddress(), 0);
    EXPECT_EQ(fourth->Bind(0, 0x0134, &address), 0);
    EXPECT_EQ(address, 0x0182);
    EXPECT_EQ(fourth->RemoteAddress(), 0x0134);
}

TEST_F(BspRouterTest, automaticPortsEndAt238) {
    std::vector<Datagram> taken;
    for (uint32_t port = 128; port <= 238; ++port) {
        // Kept in the vector because destroying a datagram would free its port again.
        taken.push_back(makeDatagram());
        uint16_t address = 0;
        ASSERT_EQ(taken.back()->Bind(0, 0, &address), 0);
        ASSERT_EQ(address, kBase | port);
    }
    Datagram late = makeDatagram();
    EXPECT_EQ(late->Bind(0, 0, nullptr), -19);
    // The ports above stay free for explicit binding.
    EXPECT_EQ(late->Bind(239, 0, nullptr), 0);
    EXPECT_EQ(late->Bind(255, 0, nullptr), 0);
}

// Bits set in a mask are ignored when addresses are compared: value 0x0200 with mask 0x00FF covers
// 0x0200 to 0x02FF, and with 0x0FFF it covers 0x0000 to 0x0FFF. Both match 0x0234, and the
// narrower one must win whatever the order of adding.
TEST_F(BspRouterTest, theSmallestMatchingMaskWinsTheEarlierOnEqualMasks) {
    RecordingTarget narrow(100);
    RecordingTarget wide(100);
    RecordingTarget same(100);
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, BspRouteTarget*>> entries;  // (mask, target), value 0x0200
        BspRouteTarget* expected;
    };
    const Case cases[] = {
        {"narrowFirst", {{0x00FF, &narrow}, {0x0FFF, &wide}}, &narrow},
        {"wideFirst", {{0x0FFF, &wide}, {0x00FF, &narrow}}, &narrow},
        {"equalMasks", {{0x00FF, &narrow}, {0x00FF, &same}}, &narrow},
        {"onlyWide", {{0x0FFF, &wide}}, &wide},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (const auto& [mask, target] : testCase.entries) {
            ASSERT_EQ(link->AddRoute(0x0200, mask, target), 0);
        }
        EXPECT_EQ(link->FindRoute(0x0234), testCase.expected);
        // Only the wide entry covers 0x0334.
        bool hasWide = false;
        for (const auto& entry : testCase.entries) {
            hasWide = hasWide || entry.second == &wide;
        }
        EXPECT_EQ(link->FindRoute(0x0334), hasWide ? &wide : nullptr);
        for (BspRouteTarget* target : {static_cast<BspRouteTarget*>(&narrow),
                                       static_cast<BspRouteTarget*>(&wide),
                                       static_cast<BspRouteTarget*>(&same)}) {
            // Empties the table for the next row. Removing a target that was not added in this row
            // is harmless.
            link->RemoveRoutes(target);
        }
    }
    // The local node's own route is the table's first entry.
    EXPECT_EQ(link->FindRoute(0x0142), router->Manager());
}

TEST_F(BspRouterTest, theRouteTableHoldsSixtyFourEntries) {
    RecordingTarget target(100);
    // The local port manager holds the first entry.
    for (int i = 1; i < 64; ++i) {
        ASSERT_EQ(link->AddRoute(static_cast<uint16_t>(i << 8), 0xFF, &target), 0) << i;
    }
    EXPECT_EQ(link->AddRoute(0x7F00, 0xFF, &target), -31);
}

// Multi-byte fields are stored low byte first, the third byte is 0, and the fourth holds the type
// in its high 4 bits and the field in the 2 bits below. Type 1 with field 2 gives 0x18, type 2
// with field 2 gives 0x28.
TEST(BspPacketTest, headerEncoding) {
    struct Case {
        BspHeader header;
        std::vector<uint8_t> bytes;
        BspHeader decoded;
    };
    const Case cases[] = {
        {{1, 2, 5, 0x0180, 0x0181},
         {0x05, 0x00, 0x00, 0x18, 0x80, 0x01, 0x81, 0x01},
         {1, 2, 5, 0x0180, 0x0181}},
        {{2, 2, 0x0102, 0x0A0B, 0x0C0D},
         {0x02, 0x01, 0x00, 0x28, 0x0B, 0x0A, 0x0D, 0x0C},
         {2, 2, 0x0102, 0x0A0B, 0x0C0D}},
        // Only the low 4 bits of the type and the low 2 bits of the field are kept.
        {{0x1F, 0x07, 0xFFFF, 0xFFFF, 0x0000},
         {0xFF, 0xFF, 0x00, 0xFC, 0xFF, 0xFF, 0x00, 0x00},
         {0x0F, 0x03, 0xFFFF, 0xFFFF, 0x0000}},
    };
    for (const Case& testCase : cases) {
        std::vector<uint8_t> bytes(8);
        BspEncodeHeader(testCase.header, bytes.data());
        EXPECT_EQ(bytes, testCase.bytes);
        // Decodes the expected bytes rather than the encoder's output, so that matching mistakes
        // in both directions cannot cancel out.
        BspHeader decoded = BspDecodeHeader(testCase.bytes.data());
        EXPECT_EQ(decoded.type, testCase.decoded.type);
        EXPECT_EQ(decoded.field, testCase.decoded.field);
        EXPECT_EQ(decoded.length, testCase.decoded.length);
        EXPECT_EQ(decoded.source, testCase.decoded.source);
        EXPECT_EQ(decoded.destination, testCase.decoded.destination);
    }
}

TEST_F(BspRouterTest, aLinkBufferIsCutIntoItsWholePackets) {
    Datagram first = makeDatagram();
    Datagram second = makeDatagram();
    ASSERT_EQ(first->Bind(10, 0, nullptr), 0);
    ASSERT_EQ(second->Bind(11, 0, nullptr), 0);
    std::vector<uint8_t> one = packetBytes(1, 0x0901, 0x010A, {1, 2, 3, 4, 5});
    std::vector<uint8_t> two = packetBytes(1, 0x0902, 0x010B, {6, 7, 8, 9, 10, 11, 12, 13});
    std::vector<uint8_t> content = one;
    // The first packet is 13 bytes long, so three bytes of padding put the second at offset 16.
    // The padding is not in the first header's length.
    content.resize(16);  // payload padded to a multiple of 4
    content.insert(content.end(), two.begin(), two.end());
    ASSERT_EQ(content.size(), 32u);
    // Six trailing bytes: too short for a header, never read as one.
    content.insert(content.end(), {0x05, 0x00, 0x00, 0x18, 0x0A, 0x01});
    SubmittedBuffer submitted(content);
    ASSERT_EQ(link->SubmitBuffer(&submitted.buffer), 0);

    std::vector<uint8_t> received(64);
    // The length returned covers header and payload but not the padding.
    ASSERT_EQ(first->Receive(received.data(), 64), 13);
    received.resize(13);
    EXPECT_EQ(received, one);
    received.resize(64);
    ASSERT_EQ(second->Receive(received.data(), 64), 16);
    received.resize(16);
    EXPECT_EQ(received, two);
    // The buffer completes once both packets are done.
    EXPECT_EQ(submitted.wait(), 0);
}

// A refused buffer reports its code through the completion. One with good packets and one whose
// packets cannot be delivered both complete with 0, because a dropped packet is not an error of
// the buffer.
TEST_F(BspRouterTest, buffersThatHoldNoPacketsAreRefused) {
    Datagram endpoint = makeDatagram();
    ASSERT_EQ(endpoint->Bind(10, 0, nullptr), 0);
    SubmittedBuffer otherKind(packetBytes(1, 0x0901, 0x010A, {1}), 7);
    link->SubmitBuffer(&otherKind.buffer);
    EXPECT_EQ(otherKind.wait(), -3);
    SubmittedBuffer empty({});
    link->SubmitBuffer(&empty.buffer);
    EXPECT_EQ(empty.wait(), -3);
    // A header announcing more than the buffer holds ends it; nothing is delivered.
    std::vector<uint8_t> cut = packetBytes(1, 0x0901, 0x010A, std::vector<uint8_t>(40, 9));
    // The header announces 40 payload bytes, 48 with the header, but only 30 are left.
    cut.resize(30);
    SubmittedBuffer truncated(cut);
    link->SubmitBuffer(&truncated.buffer);
    EXPECT_EQ(truncated.wait(), 0);
    // A packet for a port where nothing is bound is dropped and the buffer still completes.
    SubmittedBuffer unbound(packetBytes(1, 0x0901, 0x0177, {1, 2, 3, 4}));
    link->SubmitBuffer(&unbound.buffer);
    EXPECT_EQ(unbound.wait(), 0);
    // Each packet descriptor has gone back to the pool, also on the paths that drop packets.
    EXPECT_EQ(Pool_InUse(router->Descriptors()), 0u);
}

// The first payload word of a type 2 packet carries a hop count and a path size. Forwarding adds
// one to the count and lowers the size to the target's limit of 512 if it is larger: 2000 becomes
// 512, 300 stays.
TEST_F(BspRouterTest, aRoutedPacketCountsTheHopAndKeepsTheSmallerPathSize) {
    RecordingTarget target(512);
    ASSERT_EQ(link->AddRoute(0x0500, 0xFF, &target), 0);
    struct Case {
        uint32_t routeWord;
        uint32_t expected;
    };
    const Case cases[] = {
        {BspRouteWord(0, 0xFFFF), BspRouteWord(1, 512)},
        {BspRouteWord(0xFF, 2000), BspRouteWord(0, 512)},  // the hop count wraps
        {BspRouteWord(3, 300), BspRouteWord(4, 300)},
    };
    for (const Case& testCase : cases) {
        std::vector<uint8_t> payload(8, 0xEE);
        BspWriteWord(payload.data(), testCase.routeWord);
        SubmittedBuffer submitted(packetBytes(2, 0x0101, 0x0505, payload));
        link->SubmitBuffer(&submitted.buffer);
        // The target records a packet before completing it, and the buffer completes after its
        // packets. The copy is therefore there once the wait returns.
        EXPECT_EQ(submitted.wait(), 0);
        ASSERT_FALSE(target.packets.empty());
        EXPECT_EQ(BspReadWord(target.packets.back().data() + kBspHeaderSize), testCase.expected);
    }
    // The target lives on this stack, so its route has to go before the scope ends.
    link->RemoveRoutes(&target);
}

TEST_F(BspRouterTest, datagramsTravelBetweenTwoThreads) {
    Datagram sender = makeDatagram();
    Datagram receiver = makeDatagram();
    uint16_t receiverAddress = 0;
    uint16_t senderAddress = 0;
    ASSERT_EQ(receiver->Bind(0, 0, &receiverAddress), 0);
    ASSERT_EQ(sender->Bind(0, receiverAddress, &senderAddress), 0);

    std::vector<int32_t> lengths;
    std::vector<std::vector<uint8_t>> packets;
    std::thread receiving([&] {
        for (int i = 0; i < 2; ++i) {
            // Sixteen bytes hold the 8-byte header and up to 8 bytes of payload. The 5-byte
            // message fits with 13; the 9-byte one would need 17, and both sides then get -42.
            std::vector<uint8_t> buffer(16);
            int32_t length = receiver->Receive(buffer.data(), 16);
            lengths.push_back(length);
            buffer.resize(length > 0 ? length : 0);
            packets.push_back(buffer);
        }
    });
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(sender->Send(hello, sizeof(hello)), 0);
    std::vector<uint8_t> large(9, 1);
    EXPECT_EQ(sender->Send(large.data(), 9), -42);
    // The vectors are filled by the other thread without a lock, so they may be read only after
    // the join.
    receiving.join();
    ASSERT_EQ(lengths, (std::vector<int32_t>{13, -42}));
    EXPECT_EQ(packets[0], packetBytes(1, senderAddress, receiverAddress,
                                      std::vector<uint8_t>(hello, hello + 5)));
}

// The code tells how far a send got: -4 without a local port or without a remote, -34 when the
// remote port on this node has nobody bound to it.
TEST_F(BspRouterTest, sendsWithoutAReceiverFail) {
    Datagram sender = makeDatagram();
    const uint8_t byte = 1;
    EXPECT_EQ(sender->Send(&byte, 1), -4);
    ASSERT_EQ(sender->Bind(0, 0, nullptr), 0);
    EXPECT_EQ(sender->Send(&byte, 1), -4);  // no remote
    ASSERT_EQ(sender->Bind(0, 0x0120, nullptr), 0);
    EXPECT_EQ(sender->Send(&byte, 1), -34);
    // An address that no route covers is refused as in a bind.
    EXPECT_EQ(sender->SetDozore(0x0920), -21);
}

TEST_F(BspRouterTest, sendToCarriesTheCallersOwnHeader) {
    Datagram sender = makeDatagram();
    Datagram receiver = makeDatagram();
    uint16_t receiverAddress = 0;
    ASSERT_EQ(receiver->Bind(0, 0, &receiverAddress), 0);
    ASSERT_EQ(sender->Bind(0, 0, nullptr), 0);
    // A type 2 packet with a made-up source: the caller's bytes travel unchanged.
    std::vector<uint8_t> bytes = packetBytes(2, 0x0777, receiverAddress, {0, 0, 0xFF, 0xFF, 42});
    int32_t sent = 1;
    // Sent from a second thread so that this one is free to receive meanwhile. The 13 bytes
    // include the caller's header of 8.
    std::thread sending([&] { sent = sender->SendTo(receiverAddress, bytes.data(), 13); });
    std::vector<uint8_t> received(32);
    ASSERT_EQ(receiver->Receive(received.data(), 32), 13);
    sending.join();
    // Read after the join, since the other thread writes it.
    EXPECT_EQ(sent, 0);
    received.resize(13);
    EXPECT_EQ(received, bytes);
    // Sending to an address also makes it the datagram's remote; the bind above had set none.
    EXPECT_EQ(sender->RemoteAddress(), receiverAddress);
}

}  // namespace
