/*
 * Tests the stream connection in two ways: against a scripted peer on a bare datagram endpoint,
 * and as two real connections joined to each other. The scripted peer builds and decodes each
 * segment byte by byte, so sequence numbers, flags, credit and routing can be checked or
 * deliberately broken. Segments reach it through a receive callback that queues them, and the test
 * thread takes them from that queue with a time limit. Calls that wait for the other end, such as
 * Connect, Accept and Close, mostly run on a helper thread while the test thread plays the
 * opposite part. The fixture starts the library before a test's streams and peers exist and
 * terminates it after they are gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "BspDatagram.h"
#include "BspPacket.h"
#include "BspRouter.h"
#include "BspStreamConnection.h"

namespace {

using namespace std::chrono_literals;
using Connection = BspStreamConnection;

constexpr uint16_t kBase = 0x0100;
// Closes that must succeed get a bound no loaded machine reaches; the short default keeps
// connections that a test leaves open from delaying its end.
constexpr int32_t kGenerousCloseBoundMs = 10000;
// Flag values are taken from the class itself, so the tests check which flags a segment carries,
// not which bit stands for each one.
constexpr uint8_t kOpen = Connection::kFlagOpen;
constexpr uint8_t kClose = Connection::kFlagClose;
constexpr uint8_t kData = Connection::kFlagData;
constexpr uint8_t kCredit = Connection::kFlagCredit;
constexpr uint8_t kKeepAlive = Connection::kFlagKeepAlive;
constexpr uint8_t kKeepAliveRequested = Connection::kFlagKeepAliveRequested;

// Streams come from BspCreateStream and must go back through BspDestroyStream, not delete.
// unique_ptr skips the deleter for a null pointer, so a failed creation can be held in a Stream
// too.
struct StreamDeleter {
    void operator()(Connection* connection) const { BspDestroyStream(connection); }
};
using Stream = std::unique_ptr<Connection, StreamDeleter>;

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The i >> 8 term keeps blocks of 256 bytes from being equal, since i * 7 alone repeats
        // every 256 bytes in 8 bits. With seed 1, byte 0 is 1 and byte 256 is 1 + 1792 + 1 = 1794,
        // which is 2 after the cut to 8 bits. Data shifted by a whole block therefore still
        // compares as different.
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// A segment as the peer decodes it, with its own reading of the wire format.
struct Segment {
    uint8_t type = 0;
    uint16_t source = 0;
    uint16_t destination = 0;
    // Stays 0 for type 1, which has no route word; only type 2 carries one.
    uint32_t routeWord = 0;
    uint8_t sequence = 0;
    uint8_t flags = 0;
    // A running total of bytes the receiver allows since the connection opened, not an amount
    // added to earlier credit.
    uint32_t credit = 0;
    std::vector<uint8_t> data;
};

uint32_t word(const std::vector<uint8_t>& bytes, size_t offset) {
    // Reads four bytes, lowest first, and needs offset + 4 bytes to be present. The top byte is
    // widened to uint32_t before the shift because a value of 0x80 or more, shifted by 24 as an
    // int, would run into the sign bit.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void putWord(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The far end of a connection, scripted by the test on a datagram endpoint: it decodes every
// segment the connection sends and sends hand-made segments back.
class ScriptedPeer {
public:
    ScriptedPeer() : endpoint_(BspCreateDatagram()) {
        // The callback is set before Bind, so no segment can arrive at the bound address while
        // nobody is there to queue it. The lambda captures nothing, as a plain function pointer
        // requires, and gets its object through the context argument.
        endpoint_->SetReceiveCallback(
            [](void* context, BspPacket* packet) -> int32_t {
                static_cast<ScriptedPeer*>(context)->take(packet);
                return 0;
            },
            this);
        endpoint_->Bind(0, 0, &address);
    }
    // The destructor body runs before the members are destroyed, so the endpoint goes first and
    // the mutex and queue that its callback uses outlive it.
    ~ScriptedPeer() { BspDestroyDatagram(endpoint_); }

    std::optional<Segment> next(std::chrono::milliseconds within = 2000ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers segments queued before the wait began as well as spurious wake-ups.
        // An empty result means that the time ran out, which tests also use to prove silence, as
        // in next(200ms).
        if (!arrived_.wait_for(lock, within, [this] { return !segments_.empty(); })) {
            return std::nullopt;
        }
        Segment segment = segments_.front();
        segments_.pop_front();
        return segment;
    }
    // Waits for the next segment that carries one of `flags`, skipping others.
    std::optional<Segment> nextWith(uint8_t flags) {
        // Each round gets a fresh 2000 ms, so the total wait can be longer when other segments
        // keep arriving. Skipped segments are gone from the queue and cannot be examined later.
        while (auto segment = next()) {
            if ((segment->flags & flags) != 0) {
                return segment;
            }
        }
        return std::nullopt;
    }
    // Builds the payload first because the first header word holds its length. The caller picks
    // the sequence number and nothing is checked, so a script can send repeated numbers or excess
    // data on purpose.
    int32_t send(uint16_t to, uint8_t sequence, uint8_t flags, uint32_t credit,
                 const std::vector<uint8_t>& data = {}, bool routed = false,
                 uint32_t routeWord = 0) {
        std::vector<uint8_t> payload;
        if (routed) {
            putWord(payload, routeWord);
        }
        // The sequence number sits in bits 8 to 15 and the flags in the top byte, mirroring what
        // take() reads back.
        putWord(payload, static_cast<uint32_t>(sequence) << 8 | static_cast<uint32_t>(flags) << 24);
        putWord(payload, credit);
        payload.insert(payload.end(), data.begin(), data.end());
        std::vector<uint8_t> bytes;
        // The type is in the top four bits and the payload length in the low 16, not counting the
        // two header words. A plain segment without data has 8 payload bytes and gives 0x18000008;
        // a routed one has 12 and gives 0x2800000C.
        uint32_t word0 = static_cast<uint32_t>(routed ? 2 : 1) << 28 | 2u << 26 |
                         static_cast<uint32_t>(payload.size());
        putWord(bytes, word0);
        // Destination in the upper half, source in the lower half. The source is this peer's own
        // address, which the connection compares with the one it is connected to.
        putWord(bytes, static_cast<uint32_t>(to) << 16 | address);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return endpoint_->SendTo(to, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    uint16_t address = 0;

private:
    void take(BspPacket* packet) {
        // The bytes are copied out before the packet is completed, and everything after that works
        // on the copy, so the packet is not touched once it has been handed back.
        std::vector<uint8_t> bytes(packet->totalLength);
        BspPacketCopy(packet, 0, bytes.data(), packet->totalLength);
        BspCompletePacket(packet, 0);
        Segment segment;
        uint32_t word0 = word(bytes, 0);
        segment.type = static_cast<uint8_t>(word0 >> 28);
        uint32_t length = word0 & 0xFFFF;
        // The length field leaves out the 8 header bytes: a segment with 100 bytes of data and no
        // route word announces 108 and arrives as 116 bytes.
        EXPECT_EQ(length + 8, bytes.size());
        segment.source = static_cast<uint16_t>(word(bytes, 4));
        segment.destination = static_cast<uint16_t>(word(bytes, 4) >> 16);
        size_t offset = 8;
        // A route word pushes the stream header back by four bytes, so data starts at byte 16 in
        // type 1 and at byte 20 in type 2.
        if (segment.type == 2) {
            segment.routeWord = word(bytes, offset);
            offset += 4;
        }
        uint32_t stream0 = word(bytes, offset);
        segment.sequence = static_cast<uint8_t>(stream0 >> 8);
        segment.flags = static_cast<uint8_t>(stream0 >> 24);
        segment.credit = word(bytes, offset + 4);
        segment.data.assign(bytes.begin() + static_cast<long>(offset) + 8, bytes.end());
        // Decoding needs no lock because the segment is still local; only the queue is shared with
        // the waiting test thread.
        std::lock_guard<std::mutex> lock(mutex_);
        segments_.push_back(segment);
        arrived_.notify_all();
    }

    BspDatagram* endpoint_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Segment> segments_;
};

// Waits (briefly) until the connection reaches `state`.
bool reaches(Connection* connection, int32_t state, std::chrono::milliseconds within = 3000ms) {
    auto end = std::chrono::steady_clock::now() + within;
    // Polls every 2 ms, so a state that lasts for less than that can be missed. Wait only for
    // states that persist until the test itself does something.
    while (connection->State() != state) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class BspStreamConnectionTest : public ::testing::Test {
public:
    // Streams and peers must be locals of the test body, so that they are destroyed before
    // TearDown terminates the library.
    void SetUp() override { ASSERT_EQ(BspInit(kBase), 0); }
    void TearDown() override { EXPECT_EQ(BspTerminate(), 0); }

    // A connection (bound at an automatic port) connected to the scripted peer, which answers
    // the open with `peerCredit`. The open segment the connection sent is kept in `opening`.
    Stream connectToPeer(ScriptedPeer& peer, uint32_t peerCredit, int32_t idleMs = 0,
                         int32_t keepAliveMs = 0, uint32_t receiveSize = 1024) {
        Stream connection(BspCreateStream(receiveSize, 1024));
        EXPECT_NE(connection, nullptr);
        // The peer answers no close unless a script says so; destroying the connection then
        // ends its close quickly.
        connection->SetCloseBoundForTesting(100);
        connection->SetTimeouts(idleMs, keepAliveMs);
        EXPECT_EQ(connection->Bind(0, &address), 0);
        // Starts at 1 so that the later check for 0 proves that Connect returned success. The same
        // trick is used for the other results that a helper thread fills in.
        int32_t connected = 1;
        // Connect does not return until the open is answered, so it runs on its own thread while
        // this one plays the peer. The answer uses up the peer's sequence number 1, so scripts go
        // on from 2.
        std::thread connecting([&] { connected = connection->Connect(peer.address); });
        opening = peer.next();
        EXPECT_TRUE(opening.has_value());
        peer.send(address, 1, kOpen, peerCredit, {}, true, 0xFFFF0000u);
        connecting.join();
        EXPECT_EQ(connected, 0);
        return connection;
    }

    uint16_t address = 0;
    std::optional<Segment> opening;
};

// Uses TEST without the fixture because the first check needs a library that has not been
// initialised. The stream is reset by hand before BspTerminate, since its own scope would end too
// late.
TEST(BspStreamLibraryTest, streamsNeedAnInitialisedLibrary) {
    EXPECT_EQ(BspCreateStream(64, 64), nullptr);
    ASSERT_EQ(BspInit(kBase), 0);
    EXPECT_EQ(BspCreateStream(0, 64), nullptr);
    Stream stream(BspCreateStream(64, 64));
    EXPECT_NE(stream, nullptr);
    stream.reset();
    EXPECT_EQ(BspTerminate(), 0);
}

// One row of the test table. The script returns void because gtest's ASSERT macros leave the
// enclosing function with a plain return; in a script they end only that script.
struct ProtocolCase {
    const char* name;
    std::function<void(BspStreamConnectionTest&, ScriptedPeer&)> script;
};

class BspStreamProtocolTest : public BspStreamConnectionTest,
                              public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(BspStreamProtocolTest, script) {
    ScriptedPeer peer;
    GetParam().script(*this, peer);
}

const ProtocolCase kProtocolCases[] = {
    {"openWithoutIdleTimeoutAsksNoKeepAlive",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         const Segment& open = *test.opening;
         EXPECT_EQ(open.type, 2);
         EXPECT_EQ(open.routeWord, 0xFFFF0000u);  // hop 0, the route's size limit
         EXPECT_EQ(open.sequence, 1);
         EXPECT_EQ(open.flags, kOpen);
         EXPECT_EQ(open.credit, 1024u);
         EXPECT_EQ(open.source, test.address);
         EXPECT_EQ(open.destination, peer.address);
         EXPECT_EQ(connection->State(), Connection::kEstablished);
         EXPECT_EQ(connection->PathSize(), 0xFFFF);
         // Without an idle time-out nothing is sent while the connection is idle.
         EXPECT_FALSE(peer.next(300ms).has_value());
     }},
    {"openWithIdleTimeoutAsksForKeepAlive",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         // The idle time-out of 60000 ms is far too long to fire here, while the 60 ms keep-alive
         // interval fits easily within the 2000 ms that next() waits.
         Stream connection = test.connectToPeer(peer, 100, 60000, 60);
         EXPECT_EQ(test.opening->flags, kOpen | kKeepAliveRequested);
         auto keepAlive = peer.next();
         ASSERT_TRUE(keepAlive.has_value());
         EXPECT_EQ(keepAlive->type, 1);
         EXPECT_EQ(keepAlive->flags, kKeepAlive);
         EXPECT_EQ(keepAlive->sequence, 2);
     }},
    {"repeatedSequenceNumberFails",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         peer.send(test.address, 2, kCredit, 200);
         EXPECT_EQ(connection->State(), Connection::kEstablished);
         // Sequence number 2 was already used by the credit before it, so this segment breaks the
         // order although its credit is valid. The state is read straight after send without
         // waiting, so the check relies on delivery being finished when SendTo returns.
         peer.send(test.address, 2, kCredit, 300);
         EXPECT_EQ(connection->State(), -4);
         uint8_t byte;
         EXPECT_EQ(connection->Read(&byte, 1), -4);
         EXPECT_EQ(connection->Write(&byte, 1), -4);
     }},
    {"creditLimitsWhatIsSent",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         std::vector<uint8_t> bytes = pattern(300, 1);
         // Write accepts all 300 bytes because they fit the 1024-byte transmit ring, although
         // credit lets only 100 of them leave. The later limit of 400 covers the total of 300, so
         // the other 200 follow in one segment.
         EXPECT_EQ(connection->Write(bytes.data(), 300), 300);
         auto first = peer.nextWith(kData);
         ASSERT_TRUE(first.has_value());
         EXPECT_EQ(first->data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
         EXPECT_FALSE(peer.next(200ms).has_value());
         peer.send(test.address, 2, kCredit, 400);
         auto second = peer.nextWith(kData);
         ASSERT_TRUE(second.has_value());
         EXPECT_EQ(second->data, std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));
         EXPECT_EQ(second->sequence, first->sequence + 1);
     }},
    {"creditIsComparedModuloTwoToThe32",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         // A limit that wrapped past zero still leaves credit; one far ahead in the other
         // direction leaves none.
         Stream connection = test.connectToPeer(peer, 0x80000001u);
         // With nothing sent yet, a limit of 0x80000001 is a negative distance when read as a
         // signed 32-bit number, so nothing may go. A limit of 4 then frees 4 bytes, and a limit
         // of 10 frees 10 - 4 = 6 more.
         std::vector<uint8_t> bytes = pattern(10, 3);
         connection->Write(bytes.data(), 10);
         EXPECT_FALSE(peer.next(200ms).has_value());
         peer.send(test.address, 2, kCredit, 4);
         auto data = peer.nextWith(kData);
         ASSERT_TRUE(data.has_value());
         EXPECT_EQ(data->data.size(), 4u);
         peer.send(test.address, 3, kCredit, 10);
         data = peer.nextWith(kData);
         ASSERT_TRUE(data.has_value());
         EXPECT_EQ(data->data.size(), 6u);
     }},
    {"dataBeyondTheReceiveRingFails",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100, 0, 0, 64);
         EXPECT_EQ(test.opening->credit, 64u);
         peer.send(test.address, 2, kData, 100, pattern(40, 1));
         EXPECT_EQ(connection->State(), Connection::kEstablished);
         // Nobody has read the first 40 bytes, so 25 more make 65, one byte over the 64-byte ring
         // that the open announced as credit.
         peer.send(test.address, 3, kData, 100, pattern(25, 1));
         EXPECT_EQ(connection->State(), -4);
     }},
    {"peerCloseLeavesTheWaitingBytesToRead",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         std::vector<uint8_t> data = pattern(5, 9);
         peer.send(test.address, 2, kData, 100, data);
         peer.send(test.address, 3, kClose, 100);
         EXPECT_EQ(connection->State(), Connection::kPeerClosed);
         std::vector<uint8_t> buffer(8);
         // Read normally waits for the full count; after the peer's close it returns the 5 bytes
         // that are left, and the next call returns 0 to mark the end of the stream.
         EXPECT_EQ(connection->Read(buffer.data(), 8), 5);
         buffer.resize(5);
         EXPECT_EQ(buffer, data);
         EXPECT_EQ(connection->Read(buffer.data(), 5), 0);
         EXPECT_EQ(connection->Write(buffer.data(), 1), -4);
         // Our close now ends it at once; the bound only guards against a loaded machine.
         connection->SetCloseBoundForTesting(kGenerousCloseBoundMs);
         EXPECT_EQ(connection->Close(), 0);
         EXPECT_EQ(connection->State(), Connection::kClosed);
         EXPECT_TRUE(peer.nextWith(kClose).has_value());
     }},
    {"ourCloseThenThePeers",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         connection->SetCloseBoundForTesting(kGenerousCloseBoundMs);
         int32_t closed = 1;
         // Close waits for the peer's close, so it needs its own thread. Each side counts its own
         // segments, which is why both closes carry sequence number 2.
         std::thread closing([&] { closed = connection->Close(); });
         auto close = peer.nextWith(kClose);
         ASSERT_TRUE(close.has_value());
         EXPECT_EQ(close->sequence, 2);
         EXPECT_TRUE(reaches(connection.get(), Connection::kClosing));
         peer.send(test.address, 2, kClose, 100);
         closing.join();
         EXPECT_EQ(closed, 0);
         EXPECT_EQ(connection->State(), Connection::kClosed);
     }},
    {"unansweredCloseIsBounded",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         connection->SetCloseBoundForTesting(100);
         EXPECT_EQ(connection->Close(), -28);
         EXPECT_EQ(connection->State(), -28);
         // Bytes the peer never gives credit for hold the close no longer.
         ScriptedPeer stingy;
         Stream starved = test.connectToPeer(stingy, 0);
         uint8_t byte = 1;
         // Write succeeds because the byte only has to fit the transmit ring; with a credit of 0
         // it stays there.
         EXPECT_EQ(starved->Write(&byte, 1), 1);
         EXPECT_EQ(starved->Close(), -28);
     }},
    {"wrongStatesAndArguments",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         EXPECT_EQ(connection->Listen(), -4);
         EXPECT_EQ(connection->Accept(), -4);
         EXPECT_EQ(connection->Connect(peer.address), -4);
         EXPECT_EQ(connection->Skip(-1, 1), -43);
         EXPECT_EQ(connection->Skip(1, 0), -43);
         // Abort itself reports success, while the connection keeps -12 as its state and returns
         // it from later reads.
         EXPECT_EQ(connection->Abort(), 0);
         EXPECT_EQ(connection->State(), -12);
         uint8_t byte;
         EXPECT_EQ(connection->Read(&byte, 1), -12);
     }},
    {"linkGoneFailsTheConnection",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         std::thread reading([&] {
             uint8_t byte;
             EXPECT_EQ(connection->Read(&byte, 1), -37);
         });
         // Nothing makes sure that the reader is already waiting when the event is raised. Both
         // orders must give -37, either by waking the Read or by refusing it.
         BspGetLink()->RaiseEvent(kBspEventLinkDown);
         reading.join();
         EXPECT_EQ(connection->State(), -37);
     }},
    {"segmentsFromAnotherAddressAreDropped",
     [](BspStreamConnectionTest& test, ScriptedPeer& peer) {
         Stream connection = test.connectToPeer(peer, 100);
         ScriptedPeer stranger;
         // Had this close been accepted, the connection would have left the established state.
         stranger.send(test.address, 9, kClose, 0);
         EXPECT_EQ(connection->State(), Connection::kEstablished);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BspStreamProtocolTest, ::testing::ValuesIn(kProtocolCases),
                         [](const ::testing::TestParamInfo<ProtocolCase>& param) {
                             // gtest builds the test name from this, so case names must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

TEST_F(BspStreamConnectionTest, aListeningSideAcceptsAScriptedOpen) {
    Stream listener(BspCreateStream(256, 1024));
    listener->SetCloseBoundForTesting(100);
    uint16_t listening = 0;
    ASSERT_EQ(listener->Bind(0, &listening), 0);
    EXPECT_EQ(listener->Accept(), -4);  // not listening
    ASSERT_EQ(listener->Listen(), 0);
    ScriptedPeer peer;
    int32_t accepted = 1;
    // The open may arrive before this thread reaches Accept; listening has already begun, and the
    // test expects success in either order.
    std::thread accepting([&] { accepted = listener->Accept(); });
    // A path of 300 bytes, keep-alive requested: the listener adopts the default time-outs.
    peer.send(listening, 1, kOpen | kKeepAliveRequested, 50, {}, true, 300u << 16 | 2);
    accepting.join();
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(listener->PathSize(), 300);
    EXPECT_EQ(listener->IdleTimeout(), 4000);
    EXPECT_EQ(listener->KeepAliveInterval(), 1000);
    auto answer = peer.next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->type, 2);
    EXPECT_EQ(answer->flags, kOpen);
    EXPECT_EQ(answer->credit, 256u);
    // Segments are cut to the path size: 300 - 16 bytes of data at most, within the credit.
    peer.send(listening, 2, kCredit, 1000);
    std::vector<uint8_t> bytes = pattern(600, 5);
    ASSERT_EQ(listener->Write(bytes.data(), 600), 600);
    ASSERT_EQ(listener->Flush(0), 0);
    std::vector<uint8_t> received;
    // The 600 bytes split into 284 + 284 + 32. The credit was raised from 50 to 1000 before the
    // Write, so only the path size cuts the segments. nextWith skips keep-alives that the adopted
    // 1000 ms interval may put in between.
    for (size_t expected : {284u, 284u, 32u}) {
        auto data = peer.nextWith(kData);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->data.size(), expected);
        received.insert(received.end(), data->data.begin(), data->data.end());
    }
    EXPECT_EQ(received, bytes);
}

// ---- two real connections ----

struct Pair {
    Stream connector;
    Stream acceptor;
};

// Joins two real connections in this process. Time-outs are set on the connector only, so tests
// can see what the acceptor adopts from the open it receives.
Pair connectPair(uint32_t receiveSize, uint32_t transmitSize, int32_t connectorIdle,
                 int32_t connectorKeepAlive) {
    Pair pair{Stream(BspCreateStream(receiveSize, transmitSize)),
              Stream(BspCreateStream(receiveSize, transmitSize))};
    uint16_t accepting = 0;
    EXPECT_EQ(pair.acceptor->Bind(0, &accepting), 0);
    EXPECT_EQ(pair.acceptor->Listen(), 0);
    EXPECT_EQ(pair.connector->Bind(0, nullptr), 0);
    // Tests that do not close both sides in order end quickly on destruction.
    pair.connector->SetCloseBoundForTesting(100);
    pair.acceptor->SetCloseBoundForTesting(100);
    pair.connector->SetTimeouts(connectorIdle, connectorKeepAlive);
    int32_t accepted = 1;
    // Accept and Connect each wait for the other side, so one of them has to run on a second
    // thread.
    std::thread acceptingThread([&] { accepted = pair.acceptor->Accept(); });
    EXPECT_EQ(pair.connector->Connect(accepting), 0);
    acceptingThread.join();
    EXPECT_EQ(accepted, 0);
    return pair;
}

TEST_F(BspStreamConnectionTest, bytesTravelBothWaysThroughSmallRings) {
    // Odd ring sizes make every transfer wrap at a different place.
    Pair pair = connectPair(1000, 700, 0, 0);
    // The sizes run from a single byte, through 999, one below the receive ring, to 4096 and
    // 65536, which exceed both rings together (1700 bytes). The large ones finish only if reading
    // frees space and new credit keeps reaching the sender.
    for (size_t size : {size_t{1}, size_t{7}, size_t{999}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> there = pattern(size, 1);
        std::vector<uint8_t> back = pattern(size, 2);
        std::vector<uint8_t> receivedThere(size);
        std::vector<uint8_t> receivedBack(size);
        int32_t readThere = 0;
        int32_t readBack = 0;
        // The acceptor must read while the connector is still writing, or a large Write would wait
        // for ever on full rings. Its results are checked only after the join, which makes them
        // visible to this thread.
        std::thread acceptorSide([&] {
            readThere = pair.acceptor->Read(receivedThere.data(), static_cast<int32_t>(size));
            EXPECT_EQ(pair.acceptor->Write(back.data(), static_cast<int32_t>(size)),
                      static_cast<int32_t>(size));
        });
        EXPECT_EQ(pair.connector->Write(there.data(), static_cast<int32_t>(size)),
                  static_cast<int32_t>(size));
        readBack = pair.connector->Read(receivedBack.data(), static_cast<int32_t>(size));
        acceptorSide.join();
        EXPECT_EQ(readThere, static_cast<int32_t>(size));
        EXPECT_EQ(readBack, static_cast<int32_t>(size));
        EXPECT_TRUE(receivedThere == there);
        EXPECT_TRUE(receivedBack == back);
    }
    // An orderly close from one side, then the other.
    pair.connector->SetCloseBoundForTesting(kGenerousCloseBoundMs);
    pair.acceptor->SetCloseBoundForTesting(kGenerousCloseBoundMs);
    // The first Close waits until the acceptor closes too, so it runs beside the steps below. The
    // acceptor first sees the peer's close, then reads end of stream, and only then closes its own
    // side.
    std::thread closing([&] { EXPECT_EQ(pair.connector->Close(), 0); });
    EXPECT_TRUE(reaches(pair.acceptor.get(), Connection::kPeerClosed));
    uint8_t byte;
    EXPECT_EQ(pair.acceptor->Read(&byte, 1), 0);
    EXPECT_EQ(pair.acceptor->Close(), 0);
    closing.join();
    EXPECT_EQ(pair.connector->State(), Connection::kClosed);
    EXPECT_EQ(pair.acceptor->State(), Connection::kClosed);
}

TEST_F(BspStreamConnectionTest, anAcceptorWithoutTimeoutsAdoptsTheDefaultsWhenAsked) {
    // A connector with an idle time-out puts the keep-alive request into its open, and that makes
    // the acceptor take 4000 and 1000 ms. Without the request both values stay at -1. The
    // connector's own 60000 and 30000 are not passed on.
    Pair asked = connectPair(256, 256, 60000, 30000);
    EXPECT_EQ(asked.acceptor->IdleTimeout(), 4000);
    EXPECT_EQ(asked.acceptor->KeepAliveInterval(), 1000);
    Pair notAsked = connectPair(256, 256, 0, 0);
    EXPECT_EQ(notAsked.acceptor->IdleTimeout(), -1);
    EXPECT_EQ(notAsked.acceptor->KeepAliveInterval(), -1);
}

TEST_F(BspStreamConnectionTest, aSilentPeerEndsTheConnectionAfterTheIdleTimeout) {
    // The acceptor keeps alive only every 1000 ms; the connector gives up after 150 ms.
    Pair pair = connectPair(256, 256, 150, 100000);
    std::thread reading([&] {
        uint8_t byte;
        // No data is ever written, so this Read can end only through the idle time-out, and it
        // returns the same -28 that the state then keeps.
        EXPECT_EQ(pair.connector->Read(&byte, 1), -28);
    });
    reading.join();
    EXPECT_EQ(pair.connector->State(), -28);
    // A failed connection closes at once and can connect again.
    EXPECT_EQ(pair.connector->Close(), 0);
    EXPECT_EQ(pair.connector->State(), Connection::kClosed);
}

}  // namespace
