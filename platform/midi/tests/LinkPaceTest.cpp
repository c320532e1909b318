/*
 * Checks how long messages take on a paced MIDI link. The first tests use made-up time points: a
 * LinkPace turns bytes into units and units into slots, and a LinkDirection remembers what is
 * already queued, so the order of reserve calls decides each answer. The last test paces a device
 * of the virtual service, sends both ways, and reads the arrivals and the summed bound only after
 * the service reports idle.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "LinkPace.h"
#include "MidiPlatform.h"
#include "VirtualMidiService.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A time point this far into the steady clock's count, far from any real "now".
Clock::time_point at(microseconds since) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

TEST(LinkPace, unitsAndSlotsOfEachKind) {
    const LinkPace usb = LinkPace::usbFullSpeed();
    EXPECT_EQ(usb.slot(), milliseconds(1));
    EXPECT_EQ(usb.unitsPerSlot(), 16u);
    EXPECT_EQ(usb.unitsFor(48), 16u);
    // Three bytes fill a unit and a started unit counts whole, so 49 bytes need 17 units, one more
    // than a frame holds, and the time doubles.
    EXPECT_EQ(usb.unitsFor(49), 17u);
    EXPECT_EQ(usb.messageTime(48), milliseconds(1));
    EXPECT_EQ(usb.messageTime(49), milliseconds(2));
    // One fragment of 253 bytes: 85 events, six frames.
    EXPECT_EQ(usb.messageTime(253), milliseconds(6));

    const LinkPace ble = LinkPace::bluetoothLE(7500, 20, 2);
    EXPECT_EQ(ble.slot(), microseconds(7500));
    EXPECT_EQ(ble.unitsFor(18), 1u);
    // A packet carries 18 message bytes here and two packets share an event, so byte 37 opens a
    // third packet and with it a second event.
    EXPECT_EQ(ble.unitsFor(19), 2u);
    EXPECT_EQ(ble.messageTime(36), microseconds(7500));
    EXPECT_EQ(ble.messageTime(37), microseconds(15000));

    const LinkPace instant;
    EXPECT_FALSE(instant.paced());
    EXPECT_EQ(instant.messageTime(1000).count(), 0);
}

TEST(LinkPace, messagesArriveAtTheEndOfTheSlotThatCarriesTheirLastUnit) {
    struct Case {
        const char* what;
        microseconds queuedAt;
        uint32_t bytes;
        microseconds arrives;
    };
    // One USB direction, messages in this order.
    const std::vector<Case> cases = {
        {"a short message in the running frame", microseconds(10'250), 9, microseconds(11'000)},
        {"the next one shares that frame", microseconds(10'400), 33, microseconds(11'000)},
        {"one that no longer fits spills into the next frame", microseconds(10'500), 9,
         microseconds(12'000)},
        {"a long one takes whole frames after the queue", microseconds(10'600), 253,
         microseconds(17'000)},
        {"a message queued after the link went idle starts afresh", microseconds(30'100), 3,
         microseconds(31'000)},
    };
    const LinkPace usb = LinkPace::usbFullSpeed();
    // One direction serves all the cases, because each result builds on the units reserved before
    // it. The first three messages take 3 + 11 + 3 = 17 units, one more than the frame from 10 to
    // 11 ms holds; the 85 units of the long one make 102, which reaches into the seventh frame,
    // ending at 17 ms.
    LinkDirection direction;
    for (const Case& c : cases) {
        EXPECT_EQ(direction.reserve(usb, at(c.queuedAt), c.bytes), at(c.arrives)) << c.what;
    }

    // Bluetooth LE: connection events 15 ms apart, one 20-byte packet each.
    LinkDirection air;
    const LinkPace ble = LinkPace::bluetoothLE();
    EXPECT_EQ(air.reserve(ble, at(microseconds(1'000)), 9), at(microseconds(15'000)));
    // Forty bytes need three packets of 18. The event at 15 ms is taken by the message before, so
    // they use those at 30, 45 and 60 ms.
    EXPECT_EQ(air.reserve(ble, at(microseconds(2'000)), 40), at(microseconds(60'000)));

    LinkDirection none;
    EXPECT_EQ(none.reserve(LinkPace{}, at(microseconds(5)), 1000), at(microseconds(5)));
}

}  // namespace

namespace {

// Keeps each received packet as a message of its own. The lock lets the callback run on another
// thread than the test body.
struct Arrivals {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
    static void read(const MIDIPacketList* list, void* refCon, void*) {
        auto* self = static_cast<Arrivals*>(refCon);
        const MIDIPacket* packet = &list->packet[0];
        std::lock_guard<std::mutex> guard(self->lock);
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            const uint8_t* bytes = MIDIPacketBytes(packet);
            self->messages.emplace_back(bytes, bytes + packet->length);
            packet = MIDIPacketNext(packet);
        }
    }
};

// Needs a length of at least 2 for both markers to stand; a length of 3 gives F0 11 F7.
std::vector<uint8_t> sysEx(size_t length) {
    std::vector<uint8_t> bytes(length, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(PacedService, messagesCrossInOrderAndTheBoundCountsEachOne) {
    auto service = VirtualMidiService::installNew();
    const auto refs = service->addDevice({"Qor10Zr", "Taloran", "Qor", {{"Port 1", {"Qor10Zr"}, {"Qor10Zr"}}}});
    service->setLinkPace(refs.device, LinkPace::usbFullSpeed());
    MIDIClientRef client = 0;
    ASSERT_EQ(MIDIClientCreate("paced", nullptr, nullptr, &client), noErr);
    Arrivals arrivals;
    MIDIPortRef input = 0;
    ASSERT_EQ(MIDIInputPortCreate(client, "in", &Arrivals::read, &arrivals, &input), noErr);
    ASSERT_EQ(MIDIPortConnectSource(input, refs.sources[0], nullptr), noErr);

    // From the device: 32 events (two frames), then one event (one frame), in that order.
    const std::vector<uint8_t> longer = sysEx(96);
    const std::vector<uint8_t> shorter = sysEx(3);
    ASSERT_EQ(service->injectBytes(refs.sources[0], longer), noErr);
    ASSERT_EQ(service->injectBytes(refs.sources[0], shorter), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    {
        std::lock_guard<std::mutex> guard(arrivals.lock);
        EXPECT_EQ(arrivals.messages, (std::vector<std::vector<uint8_t>>{longer, shorter}));
    }
    EXPECT_EQ(service->linkBound(refs.device), milliseconds(3));

    // To the device: a short message takes one frame.
    MIDIPortRef output = 0;
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &output), noErr);
    std::vector<uint32_t> storage(64, 0);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    MIDIPacketListAdd(list, storage.size() * 4, MIDIPacketListInit(list), 0, 3, note);
    ASSERT_EQ(MIDISend(output, refs.destinations[0], list), noErr);
    ASSERT_TRUE(service->waitUntilIdle());
    ASSERT_EQ(service->sentTo(refs.destinations[0]).size(), 1u);
    // Each message is rounded up to whole frames by itself, and both directions add to one bound:
    // 2 + 1 + 1 = 4 ms, although the 34 units together would fit in three frames.
    EXPECT_EQ(service->linkBound(refs.device), milliseconds(4));

    // Instant again: the count goes with the pace.
    service->setLinkPace(refs.device, LinkPace{});
    EXPECT_EQ(service->linkBound(refs.device).count(), 0);
    MIDIClientDispose(client);
    MidiService::install(nullptr);
}

}  // namespace
