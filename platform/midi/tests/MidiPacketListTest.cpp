#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MidiPlatform.h"

namespace {

std::vector<std::vector<uint8_t>> walk(const MIDIPacketList* list) {
    std::vector<std::vector<uint8_t>> packets;
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        packets.emplace_back(packet->data, packet->data + packet->length);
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
    EXPECT_EQ(MIDIPacketListAdd(list, 13, MIDIPacketListInit(list), 0, 0, nullptr), nullptr);
}

}  // namespace
