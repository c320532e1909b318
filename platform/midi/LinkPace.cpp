/*
 * Works out how long MIDI bytes occupy a link and when they arrive. LinkPace turns bytes into
 * units and units into slots of fixed length, and messageTime() chains those steps for an idle
 * link. LinkDirection::reserve() sets the same figures against a running clock and remembers the
 * last slot and its fill, so successive messages queue behind each other.
 */
#include "LinkPace.h"

#include <algorithm>

namespace {

constexpr uint32_t kUsbFrameNs = 1000000;
constexpr uint32_t kUsbEventsPerFrame = 16;
constexpr uint32_t kUsbBytesPerEvent = 3;
// A Bluetooth LE MIDI packet spends one header byte and one timestamp byte of its payload.
constexpr uint32_t kBleOverheadBytes = 2;

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

}  // namespace

std::chrono::nanoseconds LinkPace::slot() const {
    switch (kind) {
        case Kind::UsbFullSpeed:
            return std::chrono::nanoseconds(kUsbFrameNs);
        case Kind::BluetoothLE:
            return std::chrono::microseconds(std::max<uint32_t>(bleIntervalUs, 1));
        case Kind::Instant:
            break;
    }
    return std::chrono::nanoseconds(0);
}

uint32_t LinkPace::unitsPerSlot() const {
    switch (kind) {
        case Kind::UsbFullSpeed:
            return kUsbEventsPerFrame;
        case Kind::BluetoothLE:
            return std::max<uint32_t>(blePacketsPerEvent, 1);
        case Kind::Instant:
            break;
    }
    return 1;
}

uint32_t LinkPace::unitsFor(uint32_t bytes) const {
    switch (kind) {
        case Kind::UsbFullSpeed:
            return ceilDiv(bytes, kUsbBytesPerEvent);
        case Kind::BluetoothLE: {
            // The default 20-byte payload carries 18 MIDI bytes; a payload no larger than the
            // overhead counts as 1, which keeps the divisor above zero.
            const uint32_t carried =
                blePacketBytes > kBleOverheadBytes ? blePacketBytes - kBleOverheadBytes : 1;
            return ceilDiv(bytes, carried);
        }
        case Kind::Instant:
            break;
    }
    return 0;
}

std::chrono::nanoseconds LinkPace::messageTime(uint32_t bytes) const {
    if (!paced()) {
        return std::chrono::nanoseconds(0);
    }
    // Over USB, 100 bytes need 34 events, which take 3 frames, so 3 ms. An empty message still
    // costs one slot.
    const uint32_t slots = std::max<uint32_t>(ceilDiv(unitsFor(bytes), unitsPerSlot()), 1);
    return slot() * slots;
}

LinkDirection::Clock::time_point LinkDirection::reserve(const LinkPace& pace,
                                                        Clock::time_point now, uint32_t bytes) {
    if (!pace.paced()) {
        return now;
    }
    const int64_t length = pace.slot().count();
    const uint32_t capacity = pace.unitsPerSlot();
    // Slots are counted on the steady clock itself, so every link's frames line up with it.
    const int64_t current = now.time_since_epoch().count() / length;
    // A slot_ at or ahead of the clock keeps its fill, so this message goes behind the bytes
    // already reserved.
    if (current > slot_) {
        slot_ = current;
        used_ = 0;
    }
    uint32_t units = std::max<uint32_t>(pace.unitsFor(bytes), 1);
    // With 34 units and 16 per slot from an empty slot 5, slots 5 and 6 fill up and slot 7 takes
    // 2, so arrival is at the start of slot 8.
    while (units > capacity - used_) {
        units -= capacity - used_;
        ++slot_;
        used_ = 0;
    }
    used_ += units;
    return Clock::time_point(Clock::duration(std::chrono::nanoseconds((slot_ + 1) * length)));
}
