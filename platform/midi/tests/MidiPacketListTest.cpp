/*
 * Builds packet lists in plain aligned buffers and reads them back, to pin down the memory layout.
 * Each add is given the packet the previous one returned, and walk then finds the packets again
 * from the count and the stored lengths alone, so a wrong size or padding shows up as wrong bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MidiPlatform.h"

namespace {

std::vector<std::vector<uint8_t>> walk(const MIDIPacketList* list) {
    std::vector<std::vector<uint8_t>> packets;
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        packets.emplace_back(MIDIPacketBytes(packet), MIDIPacketBytes(packet) + packet->length);
        packet = MIDIPacketNext(packet);
    }
    return packets;
}

TEST(MidiPacketList, packetsOfOddLengthsWalkBackInOrder) {
    alignas(4) uint8_t storage[256] = {};
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    MIDIPacket* packet = MIDIPacketListInit(list);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x90, 0x40, 0x7F}, {0xC0, 0x05}, {0xF8}, {0xF0, 0x01, 0x02, 0x03, 0xF7}};
    for (const auto& bytes : expected) {
        // All four packets carry the same time, 7, so the count of 4 below also shows that packets
        // of equal time are not merged into one.
        packet = MIDIPacketListAdd(list, sizeof storage, packet, 7, bytes.size(), bytes.data());
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(packet) % 4, 0u);
    }
    EXPECT_EQ(list->numPackets, 4u);
    EXPECT_EQ(walk(list), expected);
}

TEST(MidiPacketList, addRefusesWhatDoesNotFitAndKeepsTheList) {
    alignas(4) uint8_t storage[32] = {};
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    MIDIPacket* packet = MIDIPacketListInit(list);
    const uint8_t bytes[18] = {0xF0};
    // 4 (list header) + 10 (packet header) + 18 = 32 bytes: fits exactly.
    packet = MIDIPacketListAdd(list, sizeof storage, packet, 0, sizeof bytes, bytes);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(MIDIPacketListAdd(list, sizeof storage, packet, 0, 1, bytes), nullptr);
    EXPECT_EQ(list->numPackets, 1u);
    // Even an empty packet needs 4 + 10 = 14 bytes, so a size of 13 is refused.
    EXPECT_EQ(MIDIPacketListAdd(list, 13, MIDIPacketListInit(list), 0, 0, nullptr), nullptr);
}

TEST(MidiPacketList, packetsLongerThanTheDeclaredRecordWalkByTheirStoredLength) {
    // 319 and 700 bytes: both longer than the 256 bytes the record declares.
    alignas(4) uint8_t storage[1200] = {};
    auto* list = reinterpret_cast<MIDIPacketList*>(storage);
    MIDIPacket* packet = MIDIPacketListInit(list);
    std::vector<std::vector<uint8_t>> expected;
    for (std::size_t length : {319u, 3u, 700u}) {
        std::vector<uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The value changes from byte to byte, so data copied from or read at a shifted
            // position does not compare equal.
            bytes[i] = static_cast<uint8_t>(i * 7);
        }
        packet = MIDIPacketListAdd(list, sizeof storage, packet, 0, bytes.size(), bytes.data());
        ASSERT_NE(packet, nullptr);
        expected.push_back(bytes);
    }
    EXPECT_EQ(walk(list), expected);
    // The next packet starts right after the data, rounded up to 4 bytes.
    const auto* first = &list->packet[0];
    // For the first packet this is 10 + 319 = 329 bytes, rounded up to 332.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(MIDIPacketNext(first)) -
                  reinterpret_cast<const uint8_t*>(first),
              (10 + 319 + 3) / 4 * 4);
}

}  // namespace
