// Throughput of the MIDI input parser over packets of 1, 3 and 256 bytes, and of the byte ring's
// append and consume. Neither has a peer library doing the same job.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BspRingBuffer.h"
#include "IZqMidiInputCallback.h"
#include "MidiPlatform.h"
#include "VirtualMidiService.h"
#include "ZqMIDIInPortCoreMIDI_DevLib.h"
#include "ZqTime.h"

namespace {

class CountingCallback : public IZqMidiInputCallback {
public:
    int32_t OnSysEx(IZqMidiInPort*, const uint8_t*, uint32_t length) override {
        bytes += length;
        return 0;
    }
    int32_t OnShortMessage(IZqMidiInPort*, const uint8_t*) override {
        ++messages;
        return 0;
    }
    uint64_t bytes = 0;
    uint64_t messages = 0;
};

// 64 KB of traffic as a vezurozer sends it: SysEx fragments of 60 bytes between runs of notes
// and controller changes with running status, and a clock byte now and then.
std::vector<uint8_t> traffic() {
    std::vector<uint8_t> bytes;
    while (bytes.size() < 65536) {
        bytes.push_back(0xF0);
        for (int i = 0; i < 58; ++i) {
            bytes.push_back(static_cast<uint8_t>(i & 0x7F));
        }
        bytes.push_back(0xF7);
        bytes.insert(bytes.end(),
                     {0x90, 0x40, 0x7F, 0x40, 0x00, 0xB0, 0x07, 0x64, 0xF8, 0x0A, 0x20});
    }
    return bytes;
}

// Packet lists of one packet each, pieceSize bytes per packet.
std::vector<std::vector<uint32_t>> packetLists(const std::vector<uint8_t>& bytes,
                                               std::size_t pieceSize) {
    std::vector<std::vector<uint32_t>> lists;
    for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        std::size_t length = std::min(pieceSize, bytes.size() - offset);
        std::vector<uint32_t> storage(
            (kMIDIPacketListHeaderSize + kMIDIPacketHeaderSize + length) / 4 + 2);
        auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
        MIDIPacketListAdd(list, storage.size() * 4, MIDIPacketListInit(list), 0, length,
                          bytes.data() + offset);
        lists.push_back(std::move(storage));
    }
    return lists;
}

void InputParsing(benchmark::State& state) {
    ZqSetTimeScale(0.0);
    auto service = VirtualMidiService::installNew();
    service->addDevice({"Qor10Zr", "", "", {{"", {"Qor10Zr"}, {"Qor10Zr"}}}});
    MIDIClientRef client = 0;
    MIDIClientCreate("bench", nullptr, nullptr, &client);
    CountingCallback callback;
    ZqMIDIInPortCoreMIDI_DevLib port(client, 0);
    port.Open(&callback);
    port.Connect();
    const auto bytes = traffic();
    const auto lists = packetLists(bytes, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& storage : lists) {
            port.OnPacketList(reinterpret_cast<const MIDIPacketList*>(storage.data()));
        }
        benchmark::DoNotOptimize(callback.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    port.Close();
    MidiService::install(nullptr);
    ZqSetTimeScale(1.0);
}
BENCHMARK(InputParsing)->Arg(1)->Arg(3)->Arg(256);

void RingAppendConsume(benchmark::State& state) {
    std::vector<uint8_t> storage(4096);
    BspRingBuffer ring;
    ring.Init(storage.data(), 1, storage.size());
    const auto chunk = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> in(chunk, 0x5A);
    std::vector<uint8_t> out(chunk);
    for (auto _ : state) {
        ring.Write(in.data(), chunk);
        ring.Read(out.data(), chunk);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}
BENCHMARK(RingAppendConsume)->Arg(16)->Arg(256)->Arg(1500);

}  // namespace
