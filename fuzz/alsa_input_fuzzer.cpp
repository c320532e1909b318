// The ALSA sequencer backend's input (platform/midi/alsa/AlsaSeqMidiService.h): its receive
// loop and its decoding of sequencer events into MIDI packets, with the system's MIDI event
// decoder, on the sequencer stand-in. A device client with one to three ports (source,
// destination or both) is announced, the backend lists it, a port of the object model connects
// to its sources, and the device sends the fuzzer's events: every MIDI 1.0 event type of the
// sequencer with the fuzzer's channel, note, parameter and value fields, SysEx events whole or in
// pieces with the fuzzer's bytes, events without a MIDI form, and overruns of the backend's
// input queue between them. A marker SysEx ends the input. Among the events the program sends
// to the device's destinations: a SysEx message of the fuzzer's bytes (made 7-bit, between F0
// and F7) in a packet, which the backend's encoder splits into sequencer events, and the
// fuzzer's bytes as they stand in a SysEx request, which the backend sends in paced chunks.
//
// Property of what the program sends: the device receives, before anything else is sent, exactly
// the bytes sent, as SysEx events of 256 bytes and the rest (the largest event the backend hands
// to the sequencer: the request's chunks, the encoder's buffer), and no other event; a request
// completes with noErr.
//
// Property, against a model of the events' MIDI meaning (not the decoder): what reaches the
// port before the marker is, in order and source by source, one packet per event that has a MIDI
// form: a channel message with its status (no running status) and 7-bit data (pitch bend as the
// value + 8192, 14 bits low first; a 14-bit controller below 32 as its MSB and its LSB
// controller 32 above, else as one controller; a (non-)registered parameter as its four
// controllers 99/98 or 101/100 with the parameter's two 7-bit halves, then 6 and 38 with the
// value's), a system message with its data (song position 14 bits low first), a SysEx event's
// bytes as they stand; nothing for an empty SysEx event or an event without a MIDI form; an
// overrun loses nothing here. Each device leaves again and is no longer listed.

#include <cstddef>
#include <cstdint>

#if ZQ_HAVE_ALSA

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzAlsa.h"
#include "FuzzSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The event kinds the input chooses from.
struct AlsaKind {
    snd_seq_event_type_t type;
    uint8_t status;  // the MIDI status (channel messages: the high nibble); 0 for none
};
const AlsaKind kAlsaKinds[] = {
    {SND_SEQ_EVENT_NOTEOFF, 0x80},      {SND_SEQ_EVENT_NOTEON, 0x90},
    {SND_SEQ_EVENT_KEYPRESS, 0xA0},     {SND_SEQ_EVENT_CONTROLLER, 0xB0},
    {SND_SEQ_EVENT_PGMCHANGE, 0xC0},    {SND_SEQ_EVENT_CHANPRESS, 0xD0},
    {SND_SEQ_EVENT_PITCHBEND, 0xE0},    {SND_SEQ_EVENT_CONTROL14, 0xB0},
    {SND_SEQ_EVENT_NONREGPARAM, 0xB0},  {SND_SEQ_EVENT_REGPARAM, 0xB0},
    {SND_SEQ_EVENT_QFRAME, 0xF1},       {SND_SEQ_EVENT_SONGPOS, 0xF2},
    {SND_SEQ_EVENT_SONGSEL, 0xF3},      {SND_SEQ_EVENT_TUNE_REQUEST, 0xF6},
    {SND_SEQ_EVENT_CLOCK, 0xF8},        {SND_SEQ_EVENT_START, 0xFA},
    {SND_SEQ_EVENT_CONTINUE, 0xFB},     {SND_SEQ_EVENT_STOP, 0xFC},
    {SND_SEQ_EVENT_SENSING, 0xFE},      {SND_SEQ_EVENT_RESET, 0xFF},
    // Without a MIDI form: a note with a duration, tempo, a key signature, a user event.
    {SND_SEQ_EVENT_NOTE, 0},            {SND_SEQ_EVENT_TEMPO, 0},
    {SND_SEQ_EVENT_KEYSIGN, 0},         {SND_SEQ_EVENT_USR0, 0},
};
constexpr size_t kAlsaKindCount = sizeof kAlsaKinds / sizeof kAlsaKinds[0];

// The marker that ends an input: a SysEx message of the non-commercial ID.
const Bytes kAlsaMarker = {0xF0, 0x7D, 0x51, 0x7A, 0xF7};

// The MIDI bytes of a non-SysEx event, by its meaning.
Bytes midiOf(const AlsaKind& kind, const snd_seq_event_t& e) {
    const uint8_t channel = e.data.note.channel & 0x0F;
    const uint8_t status = static_cast<uint8_t>(kind.status < 0xF0 ? kind.status | channel : kind.status);
    const auto low = [](unsigned v) { return static_cast<uint8_t>(v & 0x7F); };
    const auto high = [](unsigned v) { return static_cast<uint8_t>((v >> 7) & 0x7F); };
    const unsigned value = static_cast<unsigned>(e.data.control.value);
    const unsigned param = e.data.control.param;
    switch (kind.type) {
        case SND_SEQ_EVENT_NOTEOFF:
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_KEYPRESS:
            return {status, low(e.data.note.note), low(e.data.note.velocity)};
        case SND_SEQ_EVENT_CONTROLLER:
            return {status, low(param), low(value)};
        case SND_SEQ_EVENT_PGMCHANGE:
        case SND_SEQ_EVENT_CHANPRESS:
        case SND_SEQ_EVENT_QFRAME:
        case SND_SEQ_EVENT_SONGSEL:
            return {status, low(value)};
        case SND_SEQ_EVENT_PITCHBEND: {
            const unsigned bend = value + 8192u;
            return {status, low(bend), high(bend)};
        }
        case SND_SEQ_EVENT_SONGPOS:
            return {status, low(value), high(value)};
        case SND_SEQ_EVENT_CONTROL14:
            if (param < 32) {
                return {status, static_cast<uint8_t>(param), high(value),
                        status, static_cast<uint8_t>(param + 32), low(value)};
            }
            return {status, low(param), low(value)};
        case SND_SEQ_EVENT_NONREGPARAM:
        case SND_SEQ_EVENT_REGPARAM: {
            const bool registered = kind.type == SND_SEQ_EVENT_REGPARAM;
            return {status, static_cast<uint8_t>(registered ? 101 : 99), high(param),
                    status, static_cast<uint8_t>(registered ? 100 : 98), low(param),
                    status, 6,  high(value),
                    status, 38, low(value)};
        }
        default:
            return kind.status != 0 ? Bytes{status} : Bytes{};
    }
}

struct AlsaExpected {
    uintptr_t source;
    Bytes bytes;
};

// The program sends `sent` to a destination of the device (as a packet, or as a SysEx request);
// checks that the device receives exactly those bytes, in SysEx events cut every 256 bytes.
void sendToTheDevice(zqfuzz::AlsaWorld& world, AlsaSequencerStandIn::Peer& peer, MIDIEndpointRef destination,
                     const Bytes& sent, bool asPacket) {
    const std::shared_ptr<AlsaSeqMidiService>& service = world.service();
    const std::string how = asPacket ? "a packet" : "a SysEx request";
    MIDISysexSendRequest request;
    if (asPacket) {
        // Storage for one packet of any length, aligned as a packet list.
        std::vector<uint64_t> storage((sizeof(MIDIPacketList) + sent.size() + 64) / sizeof(uint64_t) + 1);
        auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
        const MIDIPacket* packet = MIDIPacketListAdd(list, storage.size() * sizeof(uint64_t), MIDIPacketListInit(list),
                                                     0, sent.size(), sent.data());
        ZQ_FUZZ_CHECK(packet != nullptr, "a packet of " + std::to_string(sent.size()) + " bytes does not fit");
        ZQ_FUZZ_CHECK(service->send(world.outputPort(), destination, list) == noErr, "a packet is not sent");
    } else {
        request.destination = destination;
        request.data = sent.data();
        request.bytesToSend = static_cast<uint32_t>(sent.size());
        request.complete = false;
        ZQ_FUZZ_CHECK(service->sendSysex(&request) == noErr, "a SysEx request is not taken");
        zqfuzz::AlsaWorld::waitFor([&] { return request.complete.load(); }, "completed a SysEx request");
        ZQ_FUZZ_CHECK(request.status.load() == noErr, "a SysEx request completes with " +
                                                            std::to_string(request.status.load()));
    }
    if (!peer.waitForSysex(sent.size(), 10000)) {
        std::fprintf(stderr, "zqfuzz: the sequencer backend never delivered %s of %zu bytes\n", how.c_str(),
                     sent.size());
        std::abort();
    }
    const AlsaSequencerStandIn::Peer::Received received = peer.take();
    // Pieces of 256 bytes and the rest, counted here rather than by the backend's own cutting.
    std::vector<size_t> modelSizes;
    for (size_t left = sent.size(); left > 0; left -= std::min<size_t>(left, 256)) {
        modelSizes.push_back(std::min<size_t>(left, 256));
    }
    ZQ_FUZZ_CHECK(received.sysex == sent,
                  how + " of " + std::to_string(sent.size()) + " bytes arrives as " +
                      std::to_string(received.sysex.size()) + " bytes " +
                      zqfuzz::hexPrefix(received.sysex.data(), received.sysex.size()) + ", sent " +
                      zqfuzz::hexPrefix(sent.data(), sent.size()));
    ZQ_FUZZ_CHECK(received.sysexEvents == modelSizes,
                  how + " of " + std::to_string(sent.size()) + " bytes arrives in " +
                      std::to_string(received.sysexEvents.size()) + " events, not in pieces of 256 bytes and the rest");
    ZQ_FUZZ_CHECK(received.otherEvents == 0, how + " arrives with other events than SysEx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::AlsaWorld& world = zqfuzz::AlsaWorld::get();
    zqfuzz::ByteReader input(data, size);

    // The device's ports: 1 to 3, each a source, a destination or both.
    const uint8_t layout = input.byte();
    const size_t portCount = 1 + layout % 3;
    struct PortPlan {
        bool source;
        bool destination;
    };
    std::vector<PortPlan> plan;
    for (size_t i = 0; i < portCount; ++i) {
        const unsigned kind = (layout >> (2 + 2 * i)) % 3;
        plan.push_back({kind != 1, kind != 0});
    }
    plan[0].source = true;  // the events need a source
    size_t sources = 0;
    size_t destinations = 0;
    for (const PortPlan& p : plan) {
        sources += p.source ? 1 : 0;
        destinations += p.destination ? 1 : 0;
    }

    const std::string name = "Fuzz Device";
    auto peer = world.sequencer().addPeer(name);
    std::vector<int> ports;
    std::vector<int> sourcePorts;
    for (size_t i = 0; i < plan.size(); ++i) {
        const int port = peer->addPort("port " + std::to_string(i), plan[i].source, plan[i].destination);
        ports.push_back(port);
        if (plan[i].source) {
            sourcePorts.push_back(port);
        }
    }
    MIDIDeviceRef device = 0;
    zqfuzz::AlsaWorld::waitFor([&] { return (device = world.findDevice(name, sources, destinations)) != 0; },
                               "listed the device");
    const std::shared_ptr<AlsaSeqMidiService>& service = world.service();
    const MIDIEntityRef entity = service->deviceEntity(device, 0);
    std::vector<MIDIEndpointRef> endpoints;
    for (size_t i = 0; i < sources; ++i) {
        endpoints.push_back(service->entitySource(entity, i));
        world.connect(endpoints.back(), i);
    }
    std::vector<MIDIEndpointRef> destinationEndpoints;
    for (size_t i = 0; i < destinations; ++i) {
        destinationEndpoints.push_back(service->entityDestination(entity, i));
    }

    std::vector<AlsaExpected> expected;
    while (!input.atEnd()) {
        const uint8_t control = input.byte();
        const size_t from = (control >> 6) % sources;
        const int port = sourcePorts[from];
        const size_t choice = control & 0x3F;
        if (choice < kAlsaKindCount) {
            const AlsaKind& kind = kAlsaKinds[choice];
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            event.type = kind.type;
            snd_seq_ev_set_fixed(&event);
            event.data.note.channel = input.byte();
            if (kind.type == SND_SEQ_EVENT_NOTEON || kind.type == SND_SEQ_EVENT_NOTEOFF ||
                kind.type == SND_SEQ_EVENT_KEYPRESS || kind.type == SND_SEQ_EVENT_NOTE) {
                event.data.note.note = input.byte();
                event.data.note.velocity = input.byte();
            } else {
                event.data.control.param = input.u32();
                event.data.control.value = static_cast<int>(input.u32());
            }
            peer->sendEvent(port, event);
            Bytes bytes = midiOf(kind, event);
            if (!bytes.empty()) {
                expected.push_back({from, std::move(bytes)});
            }
        } else if (choice < kAlsaKindCount + 2) {
            // SysEx: whole, or in pieces of the fuzzer's size.
            const Bytes message = input.bytes(input.u16() % 1024);
            const size_t piece = choice == kAlsaKindCount ? 0 : 1 + input.byte();
            peer->sendSysex(port, message, piece);
            for (size_t offset = 0; offset < message.size(); offset += piece == 0 ? message.size() : piece) {
                const size_t length = piece == 0 ? message.size() : std::min(piece, message.size() - offset);
                expected.push_back({from, Bytes(message.begin() + static_cast<std::ptrdiff_t>(offset),
                                                message.begin() + static_cast<std::ptrdiff_t>(offset + length))});
            }
        } else if (choice == kAlsaKindCount + 2) {
            world.sequencer().overrunInputs();
        } else if (choice == kAlsaKindCount + 4 || choice == kAlsaKindCount + 5) {
            // The program sends to a destination of the device: a SysEx message in a packet, or
            // the bytes as they stand in a SysEx request.
            const bool asPacket = choice == kAlsaKindCount + 4;
            Bytes sent = input.bytes(input.u16() % 1024);
            if (asPacket) {
                for (uint8_t& b : sent) {
                    b &= 0x7F;
                }
                sent.insert(sent.begin(), 0xF0);
                sent.push_back(0xF7);
            }
            if (!destinationEndpoints.empty()) {
                sendToTheDevice(world, *peer, destinationEndpoints[(control >> 6) % destinationEndpoints.size()], sent,
                                asPacket);
            }
        } else {
            // An empty SysEx event.
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            snd_seq_ev_set_sysex(&event, 0, nullptr);
            peer->sendEvent(port, event);
        }
    }
    peer->sendSysex(sourcePorts[0], kAlsaMarker);
    size_t markers = 1;
    for (const AlsaExpected& e : expected) {
        markers += e.bytes == kAlsaMarker ? 1 : 0;
    }
    world.waitForPacket(kAlsaMarker, markers);
    std::vector<zqfuzz::AlsaWorld::Arrival> arrived = world.take();
    for (MIDIEndpointRef endpoint : endpoints) {
        world.disconnect(endpoint);
    }
    peer->unplug();
    zqfuzz::AlsaWorld::waitFor([&] { return service->numberOfDevices() == 0; }, "removed the device");
    // The next input's device may take this one's client number: the backend reads every
    // announcement of this one's leaving first.
    zqfuzz::AlsaWorld::waitFor([&] { return world.sequencer().waitUntilRead(100); },
                               "read the device's leaving");

    // The marker is the last packet to arrive: everything before it came from the events.
    ZQ_FUZZ_CHECK(!arrived.empty() && arrived.back().bytes == kAlsaMarker,
                  "something arrived after the marker");
    arrived.pop_back();
    std::vector<std::vector<Bytes>> got(sources);
    std::vector<std::vector<Bytes>> want(sources);
    for (const auto& a : arrived) {
        got.at(a.source).push_back(a.bytes);
    }
    for (const AlsaExpected& e : expected) {
        want.at(e.source).push_back(e.bytes);
    }
    for (size_t s = 0; s < sources; ++s) {
        if (got[s] == want[s]) {
            continue;
        }
        size_t at = 0;
        while (at < got[s].size() && at < want[s].size() && got[s][at] == want[s][at]) {
            ++at;
        }
        const Bytes none;
        const Bytes& g = at < got[s].size() ? got[s][at] : none;
        const Bytes& w = at < want[s].size() ? want[s][at] : none;
        ZQ_FUZZ_CHECK(false, "source " + std::to_string(s) + ": " + std::to_string(got[s].size()) +
                                 " packets, the model " + std::to_string(want[s].size()) +
                                 "; packet " + std::to_string(at) + " is " +
                                 zqfuzz::hexPrefix(g.data(), g.size()) + ", the model's " +
                                 zqfuzz::hexPrefix(w.data(), w.size()));
    }
    return 0;
}

#else

// Without ALSA there is no sequencer backend to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
    return 0;
}

#endif
