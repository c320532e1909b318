// Decoding the first message of a packet, and walking a packet list of 1000 mixed packets, in
// time per packet. There is no peer library for either.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "MIDIPacket.h"

namespace {

using zq::midi::MIDIPacket;

// Both benchmarks draw on these ten messages of 1 to 8 bytes. Each must decode, because
// decodePacket dereferences the result of fromData without a check.
const std::vector<std::vector<uint8_t>> kMixed = {
    {0x90, 60, 100}, {0xB3, 7, 100},
    {0xC2, 5},       {0xE0, 0x00, 0x40},
    {0xF8},          {0xB0, 122, 127},
    {0x80, 60, 0},   {0xF1, 0x35},
    {0xD1, 20},      {0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7},
};

void decodePacket(benchmark::State& state) {
    std::vector<MIDIPacket> packets;
    for (const auto& bytes : kMixed) {
        packets.push_back(*MIDIPacket::fromData(bytes, 0));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(packets[next].message());
        // Wrapping by comparison keeps a division out of the timed loop: next runs from 0 to 9,
        // then returns to 0.
        next = next + 1 == packets.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decodePacket);

void walkList(benchmark::State& state) {
    constexpr int kPackets = 1000;
    // Twelve words give each packet 48 bytes, room for its header and the longest message of 8
    // bytes. The uint32_t elements also give the list four-byte alignment.
    std::vector<uint32_t> storage(kPackets * 12 + 16);
    auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
    const std::size_t listBytes = storage.size() * sizeof(uint32_t);
    ::MIDIPacket* packet = MIDIPacketListInit(list);
    for (int i = 0; i < kPackets; ++i) {
        const auto& bytes = kMixed[static_cast<std::size_t>(i) % kMixed.size()];
        // The returned pointer is where the next packet goes, so it has to be carried from one
        // call to the next.
        packet = MIDIPacketListAdd(list, listBytes, packet, 0, bytes.size(), bytes.data());
    }
    for (auto _ : state) {
        auto packets = zq::midi::MIDIPacketList::packets(list, listBytes);
        benchmark::DoNotOptimize(packets.data());
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(walkList);

}  // namespace
