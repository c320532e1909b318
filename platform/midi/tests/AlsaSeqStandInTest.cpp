#if ZQ_HAVE_ALSA

// The ALSA backend on the sequencer stand-in: bytes both ways as sequencer events, a device that
// leaves in the middle of a SysEx transfer, output back-pressure and the backend's own teardown.
// These run everywhere; the rows on a real sequencer run only where one opens.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlsaSeqMidiService.h"
#include "AlsaSequencerStandIn.h"
#include "MidiPlatform.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sysexOf(std::size_t length) {
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i) {
        message[i] = static_cast<uint8_t>((i * 7 + 3) & 0x7F);
    }
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

template <typename Done>
bool eventually(Done done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What reached an input port: the packets' bytes in order, one entry per packet.
struct Arrivals {
    std::mutex lock;
    std::vector<Bytes> packets;

    static void read(const MIDIPacketList* list, void* refCon, void*) {
        auto* self = static_cast<Arrivals*>(refCon);
        std::lock_guard<std::mutex> guard(self->lock);
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            self->packets.emplace_back(packet->data, packet->data + packet->length);
            packet = MIDIPacketNext(packet);
        }
    }
    Bytes joined() {
        std::lock_guard<std::mutex> guard(lock);
        Bytes all;
        for (const Bytes& packet : packets) {
            all.insert(all.end(), packet.begin(), packet.end());
        }
        return all;
    }
};

// Every completion of every request, with its status.
struct Completions {
    std::mutex lock;
    std::condition_variable changed;
    std::map<MIDISysexSendRequest*, std::vector<OSStatus>> statuses;

    static void complete(MIDISysexSendRequest* request) {
        auto* self = static_cast<Completions*>(request->completionRefCon);
        std::lock_guard<std::mutex> guard(self->lock);
        self->statuses[request].push_back(request->status);
        self->changed.notify_all();
    }
    bool waitFor(MIDISysexSendRequest* request) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return !statuses[request].empty(); });
    }
    std::vector<OSStatus> of(MIDISysexSendRequest* request) {
        std::lock_guard<std::mutex> guard(lock);
        return statuses[request];
    }
};

class AlsaSeqStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        service = AlsaSeqMidiService::openOn(sequencer->open(), &error);
        ASSERT_NE(service, nullptr) << error;
        MidiService::install(service);
        ASSERT_EQ(MIDIClientCreate("test", nullptr, nullptr, &client), noErr);
        ASSERT_EQ(MIDIInputPortCreate(client, "in", &Arrivals::read, &arrivals, &input), noErr);
        ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    }
    void TearDown() override {
        if (client != 0) {
            MIDIClientDispose(client);
        }
        peer.reset();
        MidiService::install(nullptr);
        service.reset();
    }

    // Plugs a device of one port that is a source and a destination; its two endpoints.
    std::pair<MIDIEndpointRef, MIDIEndpointRef> plug(const std::string& name) {
        peer = sequencer->addPeer(name);
        port = peer->addPort(name, true, true);
        MIDIEndpointRef source = 0;
        MIDIEndpointRef destination = 0;
        eventually([&] {
            for (ItemCount i = 0; i < MIDIGetNumberOfDevices(); ++i) {
                std::string listed;
                MIDIObjectGetStringProperty(MIDIGetDevice(i), kMIDIPropertyName, &listed);
                const MIDIEntityRef entity = MIDIDeviceGetEntity(MIDIGetDevice(i), 0);
                if (listed == name && MIDIEntityGetNumberOfSources(entity) == 1) {
                    source = MIDIEntityGetSource(entity, 0);
                    destination = MIDIEntityGetDestination(entity, 0);
                    return true;
                }
            }
            return false;
        });
        return {source, destination};
    }
    void prepare(MIDISysexSendRequest& request, MIDIEndpointRef destination, const Bytes& bytes) {
        request.destination = destination;
        request.data = bytes.data();
        request.bytesToSend = static_cast<uint32_t>(bytes.size());
        request.complete = false;
        request.completionProc = &Completions::complete;
        request.completionRefCon = &completions;
    }

    std::shared_ptr<AlsaSequencerStandIn> sequencer = AlsaSequencerStandIn::create();
    std::shared_ptr<AlsaSeqMidiService> service;
    std::unique_ptr<AlsaSequencerStandIn::Peer> peer;
    int port = -1;
    MIDIClientRef client = 0;
    MIDIPortRef input = 0;
    MIDIPortRef output = 0;
    Arrivals arrivals;
    Completions completions;
};

// A SysEx message the device sends cut into events with a clock between two of them arrives
// whole with the clock in its own packet; what we send goes out as SysEx events of at most the
// chunk size, whole and in order, and a short message as one event.
TEST_F(AlsaSeqStandInTest, bytesCrossTheSequencerBothWays) {
    const auto [source, destination] = plug("Qor10Zr");
    ASSERT_NE(source, 0u);
    ASSERT_EQ(MIDIPortConnectSource(input, source, nullptr), noErr);

    const Bytes incoming = sysexOf(1000);
    const Bytes head(incoming.begin(), incoming.begin() + 300);
    const Bytes tail(incoming.begin() + 300, incoming.end());
    peer->sendSysex(port, head, 100);
    snd_seq_event_t clock;
    snd_seq_ev_clear(&clock);
    clock.type = SND_SEQ_EVENT_CLOCK;
    peer->sendEvent(port, clock);
    peer->sendSysex(port, tail, 100);
    ASSERT_TRUE(eventually([&] { return arrivals.joined().size() == incoming.size() + 1; }));
    Bytes sysex;
    int clocks = 0;
    {
        std::lock_guard<std::mutex> guard(arrivals.lock);
        for (const Bytes& packet : arrivals.packets) {
            if (packet == Bytes{0xF8}) {
                ++clocks;
            } else {
                sysex.insert(sysex.end(), packet.begin(), packet.end());
            }
        }
    }
    EXPECT_EQ(clocks, 1);
    EXPECT_EQ(sysex, incoming);

    const Bytes outgoing = sysexOf(2000);
    MIDISysexSendRequest request;
    prepare(request, destination, outgoing);
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    ASSERT_TRUE(completions.waitFor(&request));
    EXPECT_EQ(completions.of(&request), std::vector<OSStatus>{noErr});
    const AlsaSequencerStandIn::Peer::Received received = peer->take();
    EXPECT_EQ(received.sysex, outgoing);
    for (std::size_t size : received.sysexEvents) {
        EXPECT_LE(size, kAlsaSysexChunkBytes);
    }

    alignas(4) uint8_t storage[64];
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    const uint8_t noteOn[] = {0x90, 60, 100};
    MIDIPacketListAdd(list, sizeof storage, MIDIPacketListInit(list), 0, sizeof noteOn, noteOn);
    ASSERT_EQ(MIDISend(output, destination, list), noErr);
    AlsaSequencerStandIn::Peer::Received notes;
    ASSERT_TRUE(eventually([&] {
        const auto taken = peer->take();
        notes.otherEvents += taken.otherEvents;
        return notes.otherEvents == 1;
    }));
}

// A device that reads slowly holds a transfer back (the sequencer answers "try again"); the
// transfer goes on as the device reads, loses nothing and completes once. A flush while it is
// held back ends it, and the destination takes the next message.
TEST_F(AlsaSeqStandInTest, outputBackPressureHoldsATransferWithoutLosingIt) {
    const auto [source, destination] = plug("Qor10Zr");
    ASSERT_NE(destination, 0u);
    peer->setRoom(2);
    const Bytes outgoing = sysexOf(8 * kAlsaSysexChunkBytes);
    MIDISysexSendRequest request;
    prepare(request, destination, outgoing);
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    ASSERT_TRUE(peer->waitForSysex(2 * kAlsaSysexChunkBytes));
    EXPECT_FALSE(request.complete);
    Bytes received;
    ASSERT_TRUE(eventually([&] {
        const auto taken = peer->take();
        received.insert(received.end(), taken.sysex.begin(), taken.sysex.end());
        return request.complete.load();
    }));
    const auto rest = peer->take();
    received.insert(received.end(), rest.sysex.begin(), rest.sysex.end());
    EXPECT_EQ(received, outgoing);
    EXPECT_EQ(completions.of(&request), std::vector<OSStatus>{noErr});

    peer->setRoom(1);
    MIDISysexSendRequest held;
    prepare(held, destination, outgoing);
    ASSERT_EQ(MIDISendSysex(&held), noErr);
    ASSERT_TRUE(peer->waitForSysex(1));
    auto flushing = std::async(std::launch::async, [&] { return MIDIFlushOutput(destination); });
    ASSERT_EQ(flushing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(flushing.get(), noErr);
    peer->take();
    peer->setRoom(0);
    const Bytes next = sysexOf(16);
    MIDISysexSendRequest after;
    prepare(after, destination, next);
    ASSERT_EQ(MIDISendSysex(&after), noErr);
    ASSERT_TRUE(completions.waitFor(&after));
    EXPECT_EQ(completions.of(&after), std::vector<OSStatus>{noErr});
    EXPECT_EQ(peer->take().sysex, next);
}

// The device leaves in the middle of a SysEx transfer, ours to it paced slowly and its own to
// us half sent: our request completes once with the removal's failure, never a second time; the
// connection ends; the endpoints answer errors; the device plugged in again has new endpoints
// that carry a whole message.
TEST_F(AlsaSeqStandInTest, aDeviceLeavingMidSysexEndsTheTransferOnceAndHangsNothing) {
    const auto [source, destination] = plug("Qor10Zr");
    ASSERT_NE(source, 0u);
    ASSERT_EQ(MIDIPortConnectSource(input, source, nullptr), noErr);
    // A chunk every 20 ms: the transfer would take well over a second.
    ASSERT_EQ(MIDIObjectSetIntegerProperty(destination, kMIDIPropertyMaxSysExSpeed,
                                           static_cast<int32_t>(50 * kAlsaSysexChunkBytes)),
              noErr);
    const Bytes outgoing = sysexOf(64 * kAlsaSysexChunkBytes);
    MIDISysexSendRequest request;
    prepare(request, destination, outgoing);
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    ASSERT_TRUE(peer->waitForSysex(kAlsaSysexChunkBytes));
    const Bytes incoming = sysexOf(600);
    peer->sendSysex(port, Bytes(incoming.begin(), incoming.begin() + 300), 100);
    ASSERT_TRUE(eventually([&] { return arrivals.joined().size() == 300; }));

    peer->unplug();
    ASSERT_TRUE(completions.waitFor(&request));
    EXPECT_EQ(completions.of(&request), std::vector<OSStatus>{kMIDIUnknownEndpoint});
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.bytesToSend, 0u);
    ASSERT_TRUE(eventually([&] { return MIDIGetNumberOfDevices() == 0; }));
    EXPECT_EQ(MIDIFlushOutput(destination), kMIDIUnknownEndpoint);
    EXPECT_EQ(MIDIPortDisconnectSource(input, source), kMIDINoConnection);
    MIDIEntityRef entity = 0;
    EXPECT_EQ(MIDIEndpointGetEntity(source, &entity), kMIDIObjectNotFound);
    EXPECT_EQ(arrivals.joined().size(), 300u);

    const auto [again, againDestination] = plug("Qor10Zr");
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, source);
    EXPECT_NE(againDestination, destination);
    ASSERT_EQ(MIDIPortConnectSource(input, again, nullptr), noErr);
    peer->sendSysex(port, incoming, 100);
    ASSERT_TRUE(eventually([&] { return arrivals.joined().size() == 900; }));
    const Bytes all = arrivals.joined();
    EXPECT_EQ(Bytes(all.begin() + 300, all.end()), incoming);
    EXPECT_EQ(completions.of(&request).size(), 1u);
}

// A device that comes and goes again and again leaves no record of its destinations behind,
// flushed or not, and a transfer its full output holds ends once as it leaves.
TEST_F(AlsaSeqStandInTest, aDeviceComingAndGoingLeavesNoRecordOfItsDestinations) {
    MIDISysexSendRequest held[3];
    for (int round = 0; round < 3; ++round) {
        const auto [source, destination] = plug("Qor10Zr");
        ASSERT_NE(destination, 0u);
        if (round != 1) {
            EXPECT_EQ(MIDIFlushOutput(destination), noErr);
            EXPECT_EQ(service->cutRecordCount(), 1u);
        }
        peer->setRoom(1);
        const Bytes outgoing = sysexOf(8 * kAlsaSysexChunkBytes);
        prepare(held[round], destination, outgoing);
        ASSERT_EQ(MIDISendSysex(&held[round]), noErr);
        ASSERT_TRUE(peer->waitForSysex(1));

        peer->unplug();
        ASSERT_TRUE(completions.waitFor(&held[round]));
        ASSERT_TRUE(eventually([&] { return MIDIGetNumberOfDevices() == 0; }));
        EXPECT_EQ(completions.of(&held[round]), std::vector<OSStatus>{kMIDIUnknownEndpoint});
        EXPECT_EQ(MIDIFlushOutput(destination), kMIDIUnknownEndpoint);
        EXPECT_EQ(service->cutRecordCount(), 0u) << "round " << round;
    }
}

// The backend goes while a transfer is paced out and its receive thread waits for input: the
// teardown returns, and its sequencer client leaves the sequencer.
TEST_F(AlsaSeqStandInTest, theBackendGoesDuringATransferWithoutHanging) {
    const auto [source, destination] = plug("Qor10Zr");
    ASSERT_NE(destination, 0u);
    ASSERT_EQ(MIDIObjectSetIntegerProperty(destination, kMIDIPropertyMaxSysExSpeed,
                                           static_cast<int32_t>(50 * kAlsaSysexChunkBytes)),
              noErr);
    const Bytes outgoing = sysexOf(64 * kAlsaSysexChunkBytes);
    MIDISysexSendRequest request;
    prepare(request, destination, outgoing);
    ASSERT_EQ(MIDISendSysex(&request), noErr);
    ASSERT_TRUE(peer->waitForSysex(kAlsaSysexChunkBytes));
    const std::size_t clientsWithOurs = sequencer->clientCount();

    MIDIClientDispose(client);
    client = 0;
    auto closing = std::async(std::launch::async, [&] {
        MidiService::install(nullptr);
        service.reset();
    });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sequencer->clientCount(), clientsWithOurs - 1);
}

}  // namespace

#endif  // ZQ_HAVE_ALSA
