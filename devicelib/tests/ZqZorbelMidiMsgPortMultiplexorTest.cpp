#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "QorSimulator.h"
#include "ScriptedQor.h"
#include "VirtualMidiService.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

using zqtest::Bytes;
using zqtest::ScopedTimeScale;
using zqtest::ScriptedQor;
using Strictness = ZqMultiplexedClientMsgPort::Strictness;

constexpr uint32_t kDeviceId = 0x240002;
constexpr uint32_t kEditorMode = 2;
constexpr uint32_t kLibrarianMode = 3;

// A fragment laid out by hand from the wire table: header, packed data as given, F7.
Bytes fragment(uint8_t model, uint8_t channel, uint8_t sequence, uint8_t index, uint8_t lengthHigh,
               uint8_t lengthLow, const Bytes& packed) {
    Bytes bytes = {0xF0, 0x00,    0x01,     0x0C,  0x24,       model,
                   0x4D, channel, sequence, index, lengthHigh, lengthLow};
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    bytes.push_back(0xF7);
    return bytes;
}

// "hello" as one packed group, and the fragment that carries it to channel 0 of model 02.
const Bytes kHelloPacked = {0x00, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00};
const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

class MultiplexorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Bind(), 0);
        ASSERT_EQ(port.Open(), 0);
        ASSERT_EQ(multiplexor->Attach(&port), 0);
        // Attach waits a bounded (scaled) time for the receive thread; a loaded machine can
        // start it later.
        ASSERT_TRUE(zqtest::eventually([&] { return multiplexor->IsRunning(); }));
        for (auto* client : {&editor, &librarian}) {
            ASSERT_EQ(client->Attach(multiplexor.get(), Strictness::kStrict), 0);
            ASSERT_EQ(multiplexor->RegisterClient(client->GetChannel(), client), 0);
            ASSERT_EQ(client->Open(), 0);
        }
    }
    void TearDown() override {
        multiplexor.reset();
        port.Close();
    }

    int32_t write(ZqMultiplexedClientMsgPort& client, const Bytes& bytes) {
        return client.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Waits (for real, up to two seconds) until the client holds at least count bytes.
    static bool waitForBytes(ZqMultiplexedClientMsgPort& client, uint32_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (client.GetWaitingCount() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static Bytes take(ZqMultiplexedClientMsgPort& client, uint32_t count) {
        Bytes bytes(count);
        EXPECT_EQ(client.ReadExact(bytes.data(), count), static_cast<int32_t>(count));
        return bytes;
    }

    ScopedTimeScale scale{0.1};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    ScriptedQor qor{*service, "Qor30Zr WIRELESS"};
    ZqSystemMidiMsgPort port{nullptr, kEditorMode, "Qor", "Qor"};
    std::unique_ptr<ZqZorbelMidiMsgPortMultiplexor> multiplexor =
        std::make_unique<ZqZorbelMidiMsgPortMultiplexor>(kDeviceId);
    ZqMultiplexedClientMsgPort editor{0, kEditorMode};
    ZqMultiplexedClientMsgPort librarian{1, kLibrarianMode};
};

TEST_F(MultiplexorTest, oneByteWriteIsOneFragmentWithTheHeaderBytes) {
    ASSERT_EQ(write(editor, {0x41}), 0);
    const Bytes expected = {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4D, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    EXPECT_EQ(qor.received(), std::vector<Bytes>{expected});
}

TEST_F(MultiplexorTest, writesSplitAfter210BytesUnderOneSequenceNumber) {
    Bytes data(211);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(write(librarian, Bytes(data.begin(), data.begin() + 210)), 0);
    ASSERT_EQ(write(librarian, data), 0);
    const std::vector<Bytes> sent = qor.received();
    ASSERT_EQ(sent.size(), 3u);

    // 210 bytes: one full fragment, length nibbles of 209, 240 packed bytes.
    EXPECT_EQ(sent[0].size(), 253u);
    EXPECT_EQ(Bytes(sent[0].begin() + 7, sent[0].begin() + 12),
              (Bytes{0x01, 0x00, 0x00, 0x0D, 0x01}));
    // 211 bytes: fragments 0 and 1 of sequence 1, the second with one byte and nibbles 00 00.
    EXPECT_EQ(sent[1].size(), 253u);
    EXPECT_EQ(Bytes(sent[1].begin() + 7, sent[1].begin() + 12),
              (Bytes{0x01, 0x01, 0x00, 0x0D, 0x01}));
    const uint8_t last = data[210];
    EXPECT_EQ(sent[2], fragment(0x02, 0x01, 0x01, 0x01, 0x00, 0x00,
                                {static_cast<uint8_t>(last >> 7 << 6),
                                 static_cast<uint8_t>(last & 0x7F), 0, 0, 0, 0, 0, 0}));
    for (const Bytes& f : sent) {
        for (size_t i = 1; i + 1 < f.size(); ++i) {
            ASSERT_LT(f[i], 0x80) << "byte " << i;
        }
    }
}

TEST_F(MultiplexorTest, sequenceNumbersAdvancePerChannelAndWrapAtSevenBits) {
    const Bytes one = {0x01};
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(write(librarian, one), 0);
    }
    ASSERT_EQ(write(librarian, {}), 0);  // sends nothing and uses up no number
    ASSERT_EQ(write(librarian, one), 0);
    ASSERT_EQ(write(editor, one), 0);
    std::vector<Bytes> sent = qor.received();
    ASSERT_EQ(sent.size(), 130u);
    EXPECT_EQ(sent[1][8], 0x01);
    EXPECT_EQ(sent[127][8], 0x7F);
    EXPECT_EQ(sent[128][8], 0x00);  // channel 1 wrapped
    EXPECT_EQ(sent[129][7], 0x00);
    EXPECT_EQ(sent[129][8], 0x00);  // channel 0 unaffected

    ASSERT_EQ(multiplexor->ResetSequenceNumbers(), 0);
    ASSERT_EQ(write(librarian, one), 0);
    EXPECT_EQ(qor.received().back()[8], 0x00);
}

TEST_F(MultiplexorTest, writesOnChannelsWithoutAClientAreRefused) {
    const Bytes one = {0x01};
    EXPECT_EQ(multiplexor->Write(2, one.data(), 1), -4);
    EXPECT_EQ(multiplexor->Write(5, one.data(), 1), -4);
    EXPECT_EQ(multiplexor->Write(0xFFFFFFFF, one.data(), 1), -4);
    EXPECT_TRUE(qor.received().empty());
}

TEST_F(MultiplexorTest, deliversOnlyFragmentsForThisModelAndARegisteredChannel) {
    const std::vector<Bytes> ignored = {
        fragment(0x03, 0x00, 0, 0, 0x00, 0x04, kHelloPacked),  // another model
        fragment(0x02, 0x02, 0, 0, 0x00, 0x04, kHelloPacked),  // free channel
        fragment(0x02, 0x05, 0, 0, 0x00, 0x04, kHelloPacked),  // no such channel
        fragment(0x02, 0x7F, 0, 0, 0x00, 0x04, kHelloPacked),
        {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4E, 0, 0, 0, 0, 4, 0, 'x', 0, 0, 0, 0, 0, 0, 0xF7},
        {0xF0, 0x00, 0x01, 0x0D, 0x24, 0x02, 0x4D, 0, 0, 0, 0, 4, 0, 'x', 0, 0, 0, 0, 0, 0, 0xF7},
        {0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x4D, 0, 0, 0, 0, 4, 0xF7},  // too short
    };
    for (const Bytes& message : ignored) {
        qor.send(message);
    }
    // Fragments are taken in arrival order, so once these arrived the others were looked at.
    qor.send(fragment(0x02, 0x00, 0, 0, 0x00, 0x04, kHelloPacked));
    qor.send(fragment(0x02, 0x01, 0, 0, 0x00, 0x04, kHelloPacked));
    ASSERT_TRUE(waitForBytes(librarian, 5));
    ASSERT_TRUE(waitForBytes(editor, 5));
    EXPECT_EQ(take(editor, 5), kHello);
    EXPECT_EQ(take(librarian, 5), kHello);
    EXPECT_EQ(editor.GetWaitingCount(), 0u);
}

TEST_F(MultiplexorTest, lengthBeyondTheCarriedDataIsClamped) {
    // The header claims 14 bytes, one packed group carries 7; a stale receive buffer must not
    // make up the difference.
    qor.send(fragment(0x02, 0x00, 0, 0, 0x00, 0x04,
                      {0x7F, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}));
    qor.send(fragment(0x02, 0x00, 1, 0, 0x00, 0x0D, {0x00, 9, 9, 9, 9, 9, 9, 9}));
    qor.send(fragment(0x02, 0x00, 2, 0, 0x00, 0x04, kHelloPacked));
    ASSERT_TRUE(waitForBytes(editor, 17));
    const Bytes expected = {0x81, 0x82, 0x83, 0x84, 0x85, 9,   9,   9,  9,
                            9,    9,    9,    'h',  'e',  'l', 'l', 'o'};
    EXPECT_EQ(take(editor, 17), expected);
    EXPECT_EQ(editor.GetWaitingCount(), 0u);
}

// The receive loop sleeps on the port: with its safety time-out stretched to minutes, a message
// still reaches its client at once, a burst is taken whole, and the destructor still ends the
// loop at once. A loop that missed a wake-up would hang here.
TEST_F(MultiplexorTest, receiveLoopWakesOnArrivalAndOnDestruction) {
    ScopedTimeScale slow(10000.0);
    for (uint8_t sequence = 0; sequence < 3; ++sequence) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop is asleep
        for (uint8_t burst = 0; burst < 4; ++burst) {
            qor.send(fragment(0x02, 0x00, sequence, burst, 0x00, 0x04, kHelloPacked));
        }
        ASSERT_TRUE(waitForBytes(editor, 20)) << "round " << int{sequence};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(take(editor, 5), kHello);
        }
    }
    auto destroyed = std::async(std::launch::async, [&] { multiplexor.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Attaching another port moves the sleeping loop over to it without waiting out its time-out.
TEST_F(MultiplexorTest, receiveLoopFollowsAReattachedPort) {
    ScriptedQor other{*service, "Qor60Zr"};
    ZqSystemMidiMsgPort second{nullptr, kEditorMode, "Qor60Zr", "Qor60Zr"};
    ASSERT_EQ(second.Bind(), 0);
    ASSERT_EQ(second.Open(), 0);
    ScopedTimeScale slow(10000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop is asleep on port
    ASSERT_EQ(multiplexor->Attach(&second), 0);
    other.send(fragment(0x02, 0x01, 0, 0, 0x00, 0x04, kHelloPacked));
    ASSERT_TRUE(waitForBytes(librarian, 5));
    EXPECT_EQ(take(librarian, 5), kHello);
    multiplexor.reset();
}

TEST_F(MultiplexorTest, channelsRoundTripThroughALoopbackPeer) {
    qor.setEcho(true);
    // A command-channel frame: 8-byte header then the payload, as two writes.
    Bytes payload(1000);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i ^ 0xA5);
    }
    const Bytes header = {'H', 'D', 'R', 0, 0xE8, 0x03, 0, 0};
    std::thread other([&] { ASSERT_EQ(write(librarian, payload), 0); });
    ASSERT_EQ(write(editor, header), 0);
    ASSERT_EQ(write(editor, payload), 0);
    other.join();
    EXPECT_EQ(take(editor, 8), header);
    EXPECT_EQ(take(editor, 1000), payload);
    EXPECT_EQ(take(librarian, 1000), payload);
}

TEST_F(MultiplexorTest, unregisteredClientIsNeverDeliveredTo) {
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            service->injectBytes(qor.source(),
                                 fragment(0x02, 0x02, 0, 0, 0x00, 0x04, kHelloPacked));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto debug = std::make_unique<ZqMultiplexedClientMsgPort>(2, kEditorMode);
        ASSERT_EQ(debug->Attach(multiplexor.get(), Strictness::kLenient), 0);
        ASSERT_EQ(multiplexor->RegisterClient(2, debug.get()), 0);
        ASSERT_EQ(debug->Open(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(multiplexor->UnregisterClient(2), 0);
        const uint32_t after = debug->GetWaitingCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(debug->GetWaitingCount(), after);
    }
    stop = true;
    peer.join();
}

// The simulated vezurozer keeps its own fragment codec; both ends must agree on every byte,
// also when its messages arrive split over packets with clock bytes inside the SysEx. The
// read's stall bound stays unscaled: nothing here waits for it, and a loaded machine can pause
// between two fragments for longer than a tenth of it.
TEST(MultiplexorWithSimulator, channelsCarryFramesBothWays) {
    auto service = VirtualMidiService::installNew();
    QorSimulator sim(service, QorSimulator::Model::Qor30ZrWireless);
    QorSimulator::Faults faults;
    faults.splitAt = {5, 40};
    faults.realtimeEvery = 50;
    sim.setFaults(faults);
    sim.plug();

    ZqSystemMidiMsgPort port(nullptr, kEditorMode, "Qor", "Qor");
    ASSERT_EQ(port.Bind(), 0);
    ASSERT_EQ(port.Open(), 0);
    auto multiplexor = std::make_unique<ZqZorbelMidiMsgPortMultiplexor>(sim.midiDeviceId());
    ASSERT_EQ(multiplexor->Attach(&port), 0);
    ZqMultiplexedClientMsgPort editor(0, kEditorMode);
    ZqMultiplexedClientMsgPort librarian(1, kLibrarianMode);
    for (auto* client : {&editor, &librarian}) {
        ASSERT_EQ(client->Attach(multiplexor.get(), Strictness::kStrict), 0);
        ASSERT_EQ(multiplexor->RegisterClient(client->GetChannel(), client), 0);
        ASSERT_EQ(client->Open(), 0);
    }

    Bytes frame(700);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    ASSERT_EQ(editor.Write(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    EXPECT_EQ(sim.readChannel(0, frame.size(), 5000), frame);

    ASSERT_TRUE(sim.writeChannel(1, frame));
    Bytes back(frame.size());
    ASSERT_EQ(librarian.ReadExact(back.data(), static_cast<uint32_t>(back.size())),
              static_cast<int32_t>(back.size()));
    EXPECT_EQ(back, frame);
    EXPECT_EQ(editor.GetWaitingCount(), 0u);

    multiplexor.reset();
    port.Close();
}

// A vezurozer pulled out while a 10-fragment write is going out, at the first, a middle and the
// last fragment: the write stops at that fragment and fails at once (it used to keep sending,
// one 6.25 s busy wait per fragment).
TEST(MultiplexorUnplug, aWriteStopsAtTheFragmentWhoseDeviceWentAway) {
    ScopedTimeScale scale{1.0};
    for (size_t unplugAt : {0u, 4u, 9u}) {
        SCOPED_TRACE(unplugAt);
        auto service = VirtualMidiService::installNew();
        auto refs = service->addDevice(
            {"Qor30Zr WIRELESS", "Taloran", "Qor", {{"", {"Qor30Zr WIRELESS"}, {"Qor30Zr WIRELESS"}}}});
        std::atomic<size_t> fragments{0};
        service->setDestinationHandler(
            refs.destinations[0], [&](MIDIEndpointRef, const VirtualMidiService::SentMessage&) {
                if (fragments.fetch_add(1) == unplugAt) {
                    service->removeDevice(refs.device);
                }
            });
        ZqSystemMidiMsgPort port{nullptr, kEditorMode, "Qor", "Qor"};
        ASSERT_EQ(port.Bind(), 0);
        ASSERT_EQ(port.Open(), 0);
        auto multiplexor = std::make_unique<ZqZorbelMidiMsgPortMultiplexor>(kDeviceId);
        ASSERT_EQ(multiplexor->Attach(&port), 0);
        ZqMultiplexedClientMsgPort editor{0, kEditorMode};
        ASSERT_EQ(editor.Attach(multiplexor.get(), Strictness::kStrict), 0);
        ASSERT_EQ(multiplexor->RegisterClient(0, &editor), 0);
        ASSERT_EQ(editor.Open(), 0);

        const Bytes data(10 * ZqZorbelMidiMsgPortMultiplexor::kMaxFragmentData, 0x55);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(editor.Write(data.data(), static_cast<uint32_t>(data.size())), -9413);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
        EXPECT_EQ(fragments.load(), unplugAt + 1);
        multiplexor->UnregisterClient(0);
        multiplexor.reset();
        MidiService::install(nullptr);
    }
}

// The owner deletes the multiplexor while a write is still sending (its output never
// completes): the destructor waits for that write, which ends once the port is closed.
TEST_F(MultiplexorTest, destructionWaitsForTheWriteInProgress) {
    service->setSysexCompletion(qor.destination(), VirtualMidiService::SysexCompletion::Never);
    const Bytes data(5 * ZqZorbelMidiMsgPortMultiplexor::kMaxFragmentData, 0x11);
    auto writing = std::async(std::launch::async, [&] {
        return editor.Write(data.data(), static_cast<uint32_t>(data.size()));
    });
    while (service->sentTo(qor.destination()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto destroyed = std::async(std::launch::async, [&] { multiplexor.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    ASSERT_EQ(port.Close(), 0);
    destroyed.get();
    EXPECT_EQ(writing.get(), -9413);
    EXPECT_EQ(service->sentTo(qor.destination()).size(), 1u);
}

// A damaged channel message from the vezurozer (a fragment left out, sent twice, sent late or
// under a wrong sequence number): the receiver does not check sequence numbers, so the client
// gets the fragments' data as they came; nothing crashes or hangs, and the next message arrives
// whole behind it (the engine's frames catch the damaged one). The fragment gaps run at a
// tenth; the read's stall bound keeps its whole second: every byte the read waits for comes, and
// a loaded machine can hold the receive thread for longer than a tenth of it.
TEST(MultiplexorWithSimulator, fragmentFaultsDamageOneMessageAndTheNextArrivesWhole) {
    using Fault = QorSimulator::Faults::FragmentFault;
    ScopedTimeScale scale(0.1, 1.0);
    Bytes message(3 * ZqZorbelMidiMsgPortMultiplexor::kMaxFragmentData);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    auto chunk = [&](size_t n) {
        const auto begin = message.begin() + static_cast<std::ptrdiff_t>(n * 210);
        return Bytes(begin, begin + 210);
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char* what;
        Fault fault;
        Bytes delivered;
    };
    const Case cases[] = {
        {"dropped", Fault::Drop, join({chunk(0), chunk(2)})},
        {"duplicated", Fault::Duplicate, join({chunk(0), chunk(1), chunk(1), chunk(2)})},
        {"reordered", Fault::Reorder, join({chunk(0), chunk(2), chunk(1)})},
        {"wrong sequence number", Fault::WrongSequence, message},
    };
    const Bytes next = {0x10, 0x20, 0x30, 0x40, 0x50};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto service = VirtualMidiService::installNew();
        QorSimulator sim(service, QorSimulator::Model::Qor30ZrWireless);
        sim.plug();
        ZqSystemMidiMsgPort port(nullptr, kEditorMode, "Qor", "Qor");
        ASSERT_EQ(port.Bind(), 0);
        ASSERT_EQ(port.Open(), 0);
        auto multiplexor = std::make_unique<ZqZorbelMidiMsgPortMultiplexor>(sim.midiDeviceId());
        ASSERT_EQ(multiplexor->Attach(&port), 0);
        ZqMultiplexedClientMsgPort editor(0, kEditorMode);
        ASSERT_EQ(editor.Attach(multiplexor.get(), Strictness::kStrict), 0);
        ASSERT_EQ(multiplexor->RegisterClient(0, &editor), 0);
        ASSERT_EQ(editor.Open(), 0);

        QorSimulator::Faults faults;
        faults.fragmentFault = c.fault;
        faults.faultyFragment = 1;
        sim.setFaults(faults);
        ASSERT_TRUE(sim.writeChannel(0, message));
        ASSERT_TRUE(sim.waitUntilIdle(5000));
        sim.setFaults({});
        ASSERT_TRUE(sim.writeChannel(0, next));
        const Bytes expected = join({c.delivered, next});
        Bytes received(expected.size());
        ASSERT_EQ(editor.ReadExact(received.data(), static_cast<uint32_t>(received.size())),
                  static_cast<int32_t>(received.size()));
        EXPECT_EQ(received, expected);
        EXPECT_EQ(editor.GetWaitingCount(), 0u);
        multiplexor.reset();
        port.Close();
        MidiService::install(nullptr);
    }
}

}  // namespace
