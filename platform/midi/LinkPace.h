#pragma once

#include <chrono>
#include <cstdint>

// The pace of a MIDI link, for the in-process MIDI system: by default bytes cross at once; a
// paced link carries them as a USB full-speed MIDI cable or a Bluetooth LE MIDI connection does,
// so that what waits on the link takes the time a user would see.
//
// Both kinds cut time into slots of fixed length that carry a fixed number of units:
// - USB full-speed: 1 ms frames of 16 four-byte events, each event carrying 3 SysEx bytes;
// - Bluetooth LE: connection events one interval apart, each carrying a number of packets whose
//   payload, less the header and timestamp bytes, carries MIDI bytes.
// Bytes queued while a slot runs go out in that slot if it still has room, else in the next
// ones; they arrive at the end of the slot that carries their last unit.
struct LinkPace {
    enum class Kind { Instant, UsbFullSpeed, BluetoothLE };
    Kind kind = Kind::Instant;
    // Bluetooth LE only: the connection interval, the bytes of one packet's payload (an ATT
    // payload of 20 bytes for the default MTU of 23) and the packets one connection event takes.
    uint32_t bleIntervalUs = 15000;
    uint32_t blePacketBytes = 20;
    uint32_t blePacketsPerEvent = 1;

    static LinkPace usbFullSpeed() { return LinkPace{Kind::UsbFullSpeed}; }
    static LinkPace bluetoothLE(uint32_t intervalUs = 15000, uint32_t packetBytes = 20,
                                uint32_t packetsPerEvent = 1) {
        return LinkPace{Kind::BluetoothLE, intervalUs, packetBytes, packetsPerEvent};
    }

    bool paced() const { return kind != Kind::Instant; }
    // Length of one slot.
    std::chrono::nanoseconds slot() const;
    // Units one slot carries.
    uint32_t unitsPerSlot() const;
    // Units a message of this many bytes needs.
    uint32_t unitsFor(uint32_t bytes) const;
    // The link's own time for one message of this many bytes when it finds the link idle at a
    // slot's start: its whole slots.
    std::chrono::nanoseconds messageTime(uint32_t bytes) const;
};

// One direction of a paced link: which slot was last used and how full it is.
class LinkDirection {
public:
    using Clock = std::chrono::steady_clock;
    // When a message of this many bytes, queued now, arrives at the far end; the slots it takes
    // are reserved. An instant link answers now.
    Clock::time_point reserve(const LinkPace& pace, Clock::time_point now, uint32_t bytes);

private:
    int64_t slot_ = -1;
    uint32_t used_ = 0;
};
