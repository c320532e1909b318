/*
 * Checks how sequencer clients turn into MIDI devices, first on plain data and then against a live
 * sequencer where one opens. The mapping tests feed hand-made client descriptions and events to
 * the static functions of AlsaSeqMidiService, and use a local VirtualMidiService as the device
 * model, so they need no sequencer. One of them rebuilds the receive path from a source table, a
 * decoder and that model. The last two tests touch the process-wide service: they skip themselves
 * when the environment does not fit, and end by installing a null service so that later tests do
 * not inherit theirs.
 */
#if ZQ_HAVE_ALSA

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlsaSeqMidiService.h"
#include "MidiPlatform.h"

namespace {

using ClientInfo = AlsaSeqMidiService::ClientInfo;
using Announce = AlsaSeqMidiService::Announce;

// The two flags of a port decide its endpoints: port 0 is a source and a destination, port 1 a
// source only. That gives two sources and one destination, three endpoints from two ports. The
// client number is 24 each time, so two clients built here share their addresses and differ only
// in name.
ClientInfo twoPortClient(const std::string& name) {
    return {24, name, {{0, "MIDI 1", true, true}, {1, "Aux In", true, false}}};
}

TEST(AlsaSeqMidiServiceMappingTest, aClientIsOneDeviceWithOneEntityOfItsPorts) {
    auto spec = AlsaSeqMidiService::deviceSpecFor(twoPortClient("Qor10Zr"));
    EXPECT_EQ(spec.name, "Qor10Zr");
    ASSERT_EQ(spec.entities.size(), 1u);
    EXPECT_EQ(spec.entities[0].name, "Qor10Zr");
    EXPECT_EQ(spec.entities[0].sources, (std::vector<std::string>{"MIDI 1", "Aux In"}));
    EXPECT_EQ(spec.entities[0].destinations, (std::vector<std::string>{"MIDI 1"}));

    // Device, entity, two sources, one destination.
    auto ids = AlsaSeqMidiService::uniqueIDsFor(twoPortClient("Qor10Zr"));
    ASSERT_EQ(ids.size(), 5u);
    // The same names give the same IDs after a replug (another client number), other names
    // other IDs; a port that is source and destination has two.
    ClientInfo replugged = twoPortClient("Qor10Zr");
    replugged.client = 130;
    EXPECT_EQ(AlsaSeqMidiService::uniqueIDsFor(replugged), ids);
    EXPECT_NE(AlsaSeqMidiService::uniqueIDsFor(twoPortClient("Qor10Zr 2"))[0], ids[0]);
    // IDs come in the order device, entity, sources, destinations, so index 2 is "MIDI 1" as a
    // source and index 4 the same port as a destination. The direction has to count in the ID,
    // since the names alone are equal.
    EXPECT_NE(ids[2], ids[4]);
    for (MIDIUniqueID id : ids) {
        EXPECT_NE(id, 0);
    }
}

// Both devices ask for 77, 78 and 79. The first gets them as asked; the second's device moves past
// all three to 80, and its destination, which asked for 79, ends at 82, with 81 left for the
// entity between them.
TEST(AlsaSeqMidiServiceMappingTest, uniqueIdsThatCollideTakeTheNextFreeOne) {
    VirtualMidiService model;
    VirtualMidiService::DeviceOptions options;
    options.uniqueIDs = {77, 78, 79};
    options.maxSysExSpeed = AlsaSeqMidiService::kDefaultSysexSpeed;
    auto first = model.addDevice({"A", "", "", {{"A", {"out"}, {}}}}, options);
    auto second = model.addDevice({"B", "", "", {{"B", {}, {"in"}}}}, options);
    int32_t id = 0;
    ASSERT_EQ(model.getIntegerProperty(first.device, kMIDIPropertyUniqueID, &id), noErr);
    EXPECT_EQ(id, 77);
    ASSERT_EQ(model.getIntegerProperty(second.device, kMIDIPropertyUniqueID, &id), noErr);
    EXPECT_EQ(id, 80);
    ASSERT_EQ(model.getIntegerProperty(second.destinations[0], kMIDIPropertyUniqueID, &id), noErr);
    EXPECT_EQ(id, 82);
    int32_t speed = 0;
    ASSERT_EQ(model.getIntegerProperty(second.destinations[0], kMIDIPropertyMaxSysExSpeed, &speed),
              noErr);
    // The option given for the whole device is read back from its destination endpoint, where a
    // sender looks up the pace of a transfer.
    EXPECT_EQ(speed, 131072);
}

TEST(AlsaSeqMidiServiceMappingTest, announceEventsBecomeClientUpdatesAndRemovals) {
    // The expected action names only a client, although the events also carry a port. A port that
    // starts, changes or exits therefore refreshes its whole client; only the exit of the client
    // itself removes it. An empty action means the event is ignored.
    struct Case {
        snd_seq_event_type_t type;
        bool fromAnnounce;
        AlsaSeqMidiService::AnnounceAction expected;
    };
    const std::vector<Case> cases = {
        {SND_SEQ_EVENT_CLIENT_START, true, {Announce::UpdateClient, 24}},
        {SND_SEQ_EVENT_CLIENT_CHANGE, true, {Announce::UpdateClient, 24}},
        {SND_SEQ_EVENT_PORT_START, true, {Announce::UpdateClient, 24}},
        {SND_SEQ_EVENT_PORT_CHANGE, true, {Announce::UpdateClient, 24}},
        {SND_SEQ_EVENT_PORT_EXIT, true, {Announce::UpdateClient, 24}},
        {SND_SEQ_EVENT_CLIENT_EXIT, true, {Announce::RemoveClient, 24}},
        {SND_SEQ_EVENT_PORT_SUBSCRIBED, true, {}},
        // The same event from an ordinary port is no announcement.
        {SND_SEQ_EVENT_CLIENT_EXIT, false, {}},
        {SND_SEQ_EVENT_NOTEON, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = c.type;
        // The source says who sent the event, and data.addr says whom it is about. Only the pair
        // of system client and announce port makes an announcement; client 24 sending the same
        // type itself must change nothing.
        event.source.client = c.fromAnnounce ? SND_SEQ_CLIENT_SYSTEM : 24;
        event.source.port = c.fromAnnounce ? SND_SEQ_PORT_SYSTEM_ANNOUNCE : 0;
        event.data.addr.client = 24;
        event.data.addr.port = 1;
        EXPECT_EQ(AlsaSeqMidiService::announceAction(event), c.expected);
    }
}

// The receive path without a sequencer: an event is looked up by its source address, decoded
// and handed to the inner service as one packet. A client that leaves drops its addresses, so a
// departed port's address delivers nothing, and a new port at the same address reaches only the
// connections made to it, never the old connection's refCon.
TEST(AlsaSeqMidiServiceMappingTest, aDepartedPortsAddressDeliversNothing) {
    VirtualMidiService model;
    AlsaSeqSourceTable table;
    AlsaMidiEventCodec decoder;
    ASSERT_TRUE(decoder.valid());
    // The callback logs the connection's refCon, which tells through which connection a packet
    // came. The lock is there because delivery may run on another thread than the test.
    struct Received {
        std::mutex lock;
        std::vector<void*> connections;
    } received;
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(model.clientCreate("test", nullptr, nullptr, &client), noErr);
    ASSERT_EQ(model.inputPortCreate(
                  client, "in",
                  [](const MIDIPacketList*, void* refCon, void* connection) {
                      auto* log = static_cast<Received*>(refCon);
                      std::lock_guard<std::mutex> guard(log->lock);
                      log->connections.push_back(connection);
                  },
                  &received, &port),
              noErr);
    // Lists the client in the model and ties the address of its first port to the first source
    // endpoint, the two steps that make incoming events deliverable. Only port 0 is bound, so port
    // 1 of the client has no entry in the table.
    auto list = [&](const ClientInfo& info) {
        auto refs = model.addDevice(AlsaSeqMidiService::deviceSpecFor(info));
        table.bind(info.client, info.ports[0].port, refs.sources.at(0));
        return refs;
    };
    // Plays one clock event from an address through lookup, decoding and injection. An address
    // without an entry yields 0 and nothing is injected. Waiting until the model is idle lets the
    // caller check for an empty log without racing a late delivery.
    auto clockFrom = [&](int sender, int sourcePort) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = SND_SEQ_EVENT_CLOCK;
        event.source.client = static_cast<unsigned char>(sender);
        event.source.port = static_cast<unsigned char>(sourcePort);
        const MIDIEndpointRef source = table.find(sender, sourcePort);
        if (source != 0) {
            ASSERT_EQ(model.injectPackets(source, {decoder.decode(event)}), noErr);
        }
        ASSERT_TRUE(model.waitUntilIdle());
    };
    // Empties the log as it reads it, so each check sees only what arrived since the one before.
    auto take = [&] {
        std::lock_guard<std::mutex> guard(received.lock);
        return std::exchange(received.connections, {});
    };

    // Only the address of this variable matters: it is the connection's identity in the log, and
    // its value is not read.
    int oldConnection = 0;
    auto old = list(twoPortClient("Qor10Zr"));
    ASSERT_EQ(model.portConnectSource(port, old.sources[0], &oldConnection), noErr);
    clockFrom(24, 0);
    EXPECT_EQ(take(), std::vector<void*>{&oldConnection});

    // The client leaves: its addresses go before its device does.
    table.dropClient(24);
    ASSERT_EQ(model.removeDevice(old.device), noErr);
    EXPECT_EQ(table.find(24, 0), 0u);
    clockFrom(24, 0);
    clockFrom(24, 1);
    EXPECT_TRUE(take().empty());

    // Another client gets the same address: only its own connection hears it.
    int newConnection = 0;
    auto fresh = list(twoPortClient("Controller"));
    // The address 24:0 is used again but the endpoint is a new one. The input port is still open,
    // so a reused endpoint reference could let the old connection hear the new client.
    EXPECT_NE(fresh.sources[0], old.sources[0]);
    clockFrom(24, 0);
    EXPECT_TRUE(take().empty());  // not connected yet
    ASSERT_EQ(model.portConnectSource(port, fresh.sources[0], &newConnection), noErr);
    clockFrom(24, 0);
    EXPECT_EQ(take(), std::vector<void*>{&newConnection});
}

// Where no sequencer opens (no /dev/snd, no permission), the process runs on the virtual
// service and its status says why, with the system's error text.
TEST(AlsaSeqMidiServiceTest, withoutASequencerTheVirtualServiceRunsAndTheStatusSaysWhy) {
    std::string error;
    auto alsa = AlsaSeqMidiService::open(&error);
    if (alsa) {
        GTEST_SKIP() << "a sequencer is open here";
    }
    EXPECT_FALSE(error.empty());
    // This has to be read before current() is called, because an empty name is how the test knows
    // that no backend has been chosen yet. Once one is chosen, the outcome says nothing about the
    // fallback.
    if (!MidiService::backendStatus().backend.empty()) {
        GTEST_SKIP() << "a backend was chosen earlier in this process";
    }
    auto service = MidiService::current();
    EXPECT_NE(std::dynamic_pointer_cast<VirtualMidiService>(service), nullptr);
    auto status = MidiService::backendStatus();
    EXPECT_EQ(status.backend, "virtual");
    // The reason may hold more than the system's text, so the error of the test's own failed open
    // is searched for within it.
    EXPECT_NE(status.reason.find(error), std::string::npos) << status.reason;
    MidiService::install(nullptr);
}

// With a sequencer: a second client with a port appears as a device with its endpoint, and its
// leaving removes it; notices arrive only when this thread pumps.
TEST(AlsaSeqMidiServiceTest, aSecondSequencerClientComesAndGoesAsADevice) {
    std::string error;
    auto alsa = AlsaSeqMidiService::open(&error);
    if (!alsa) {
        GTEST_SKIP() << "no sequencer: " << error;
    }
    MidiService::install(alsa);
    // No lock guards this vector, which works because the notify callback runs on this thread,
    // inside the pump below.
    std::vector<int32_t> notices;
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate(
                  "test",
                  [](const MIDINotification* message, void* refCon) {
                      static_cast<std::vector<int32_t>*>(refCon)->push_back(message->messageID);
                  },
                  &notices, &client),
              noErr);
    snd_seq_t* peer = nullptr;
    ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(peer, "Zq Probe Peer");
    // The read capabilities make the port a source and the write capabilities a destination, hence
    // the one of each expected below. The call returns the port number, or a negative value on
    // failure.
    ASSERT_GE(snd_seq_create_simple_port(peer, "Peer Port",
                                         SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                             SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC),
              0);
    // Searches by name because a real sequencer may list other clients too, so neither an index
    // nor the device count identifies the peer. It returns 0 when the peer is absent, which serves
    // both the arrival and the removal check.
    auto findPeer = [] {
        for (ItemCount i = 0; i < MIDIGetNumberOfDevices(); ++i) {
            std::string name;
            MIDIObjectGetStringProperty(MIDIGetDevice(i), kMIDIPropertyName, &name);
            if (name == "Zq Probe Peer") {
                return MIDIGetDevice(i);
            }
        }
        return MIDIDeviceRef{0};
    };
    // Polls for up to 500 times 10 ms, about five seconds, since the service learns of the peer
    // asynchronously. The condition is evaluated once more at the end, so it must be repeatable.
    auto waitFor = [](auto done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return findPeer() != 0; }));
    MIDIDeviceRef device = findPeer();
    MIDIEntityRef entity = MIDIDeviceGetEntity(device, 0);
    ASSERT_EQ(MIDIEntityGetNumberOfSources(entity), 1u);
    ASSERT_EQ(MIDIEntityGetNumberOfDestinations(entity), 1u);
    std::string name;
    EXPECT_EQ(MIDIObjectGetStringProperty(MIDIEntityGetSource(entity, 0), kMIDIPropertyName, &name),
              noErr);
    EXPECT_EQ(name, "Peer Port");
    // The device is already listed here while its notices still wait: the device list does not
    // depend on the pump.
    EXPECT_TRUE(notices.empty());  // nothing until pumped
    MIDIRunLoopRunOnce();
    EXPECT_FALSE(notices.empty());

    snd_seq_close(peer);
    ASSERT_TRUE(waitFor([&] { return findPeer() == 0; }));
    // The old device reference stays usable after the removal: it counts no entities and answers a
    // property read with an error.
    EXPECT_EQ(MIDIDeviceGetNumberOfEntities(device), 0u);
    EXPECT_EQ(MIDIObjectGetStringProperty(device, kMIDIPropertyName, &name), kMIDIObjectNotFound);
    MIDIClientDispose(client);
    MidiService::install(nullptr);
}

}  // namespace

#endif  // ZQ_HAVE_ALSA
