#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "LinkPace.h"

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
    EXPECT_EQ(usb.unitsFor(49), 17u);
    EXPECT_EQ(usb.messageTime(48), milliseconds(1));
    EXPECT_EQ(usb.messageTime(49), milliseconds(2));
    // One fragment of 253 bytes: 85 events, six frames.
    EXPECT_EQ(usb.messageTime(253), milliseconds(6));

    const LinkPace ble = LinkPace::bluetoothLE(7500, 20, 2);
    EXPECT_EQ(ble.slot(), microseconds(7500));
    EXPECT_EQ(ble.unitsFor(18), 1u);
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
    LinkDirection direction;
    for (const Case& c : cases) {
        EXPECT_EQ(direction.reserve(usb, at(c.queuedAt), c.bytes), at(c.arrives)) << c.what;
    }

    // Bluetooth LE: connection events 15 ms apart, one 20-byte packet each.
    LinkDirection air;
    const LinkPace ble = LinkPace::bluetoothLE();
    EXPECT_EQ(air.reserve(ble, at(microseconds(1'000)), 9), at(microseconds(15'000)));
    EXPECT_EQ(air.reserve(ble, at(microseconds(2'000)), 40), at(microseconds(60'000)));

    LinkDirection none;
    EXPECT_EQ(none.reserve(LinkPace{}, at(microseconds(5)), 1000), at(microseconds(5)));
}

}  // namespace
