/*
 * Measures the USB image update at two levels: the chunk checksum alone, with zlib's adler32
 * beside it, and a whole 1 MiB update session. The session runs the real engine, device, stream
 * and control endpoint over a fake USB library, whose handlers pass each request to a simulated
 * device in the same process. The figures therefore show software cost and the number of control
 * transfers, not bus speed.
 */
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Checksum.h"
#include "DeviceTransportDescriptor.h"
#include "FakeUsbLib.h"
#include "IO_Stream.h"
#include "SimulatedImageDevice.h"
#include "UpdateDevice.h"
#include "UpdateEngine.h"
#include "ZqControlRequestIoStream.h"
#include "ZqLibUsbControlEndpointItf.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t v = 1;
    // A linear congruential generator, with unsigned wrap-around intended. Bits 16 to 23 are taken
    // because the lowest bits of such a generator repeat after few steps. The first state is
    // 1103527590, which gives the byte 198.
    for (uint8_t& b : bytes) b = uint8_t((v = v * 1103515245u + 12345u) >> 16);
    return bytes;
}

void BM_DoChecksum_1MiB_4ByteWords(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kMiB);
    for (auto _ : state) {
        ZqUUE::ChunkChecksum sums;
        // The count is in words, not bytes: 1 MiB is 262,144 words of 4.
        ZqUUE::DoChecksum(sums, data.data(), 4, uint32_t(data.size() / 4));
        benchmark::DoNotOptimize(sums);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_DoChecksum_1MiB_4ByteWords);

void BM_Adler32_1MiB_Peer(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kMiB);
    for (auto _ : state) {
        // The inner call with a null buffer returns Adler-32's starting value, which the outer
        // call needs.
        benchmark::DoNotOptimize(adler32(adler32(0, nullptr, 0), data.data(), uInt(data.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_Adler32_1MiB_Peer);

// The simulated device behind the libusb fake and a real control endpoint.
struct Rig {
    // Order matters here: the endpoint is built from usb and the transport points at ids, so both
    // come first and are destroyed last.
    zqtest::FakeUsbLib usb;
    zqtest::SimulatedImageDevice sim;
    ZqUsbTransport ids;
    DeviceTransportDescriptor transport{kZqTransportUsb, &ids};
    ZqLibUsbControlEndpointItf endpoint{usb};
    ZqControlRequestIoStream stream;
    size_t transfers = 0;

    Rig() {
        ids.vendorId = 0x1209;
        ids.productId = 0x0D0E;
        usb.addDevice(zqtest::FakeUsbDevice(ids.vendorId, ids.productId));
        // Both handlers capture this, so a Rig must stay at one address once built; the benchmark
        // keeps it behind a unique_ptr.
        usb.setPeer({[this](const zqtest::FakeUsbRequest& request) {
                         ++transfers;
                         sim.StreamOut(request.sent.data(), uint32_t(request.sent.size()));
                         usb.clearRequests();
                         return int(request.length);
                     },
                     [this](const zqtest::FakeUsbRequest& request, unsigned char* data) {
                         ++transfers;
                         // The device may give fewer bytes than requested, and that count is
                         // returned as the transfer's result.
                         const int given = int(sim.StreamIn(data, request.length));
                         usb.clearRequests();
                         return given;
                     }});
        // The endpoint needs its transport before Open, and the ids in it match those of the fake
        // device added above.
        endpoint.SetTransport(&transport);
        endpoint.Open();
        stream.Init(&endpoint);
        sim.images = {zqtest::SimImage{0, 1, 1, 2, 4, 0}};
    }
};

void BM_Transfer_1MiB_ControlRequests(benchmark::State& state) {
    const std::vector<uint8_t> image = Pattern(kMiB);
    ZqUUE::ImageInfo info;
    info.imageId = 0;
    info.version = 2;
    info.wordSize = 4;
    info.wordCount = uint32_t(kMiB / 4);
    ZqUUE::UpdateOptions options;
    options.force = 1;
    options.largestTransfer = 512;
    size_t transfers = 0;
    for (auto _ : state) {
        // A new rig for each pass keeps state from an earlier session out of the next; building it
        // is not timed.
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        state.ResumeTiming();
        ZqUUE::UpdateDevice device(&rig->stream);
        ZqUUE::UpdateEngine engine;
        ZqUUE::MemoryInStream words(image.data(), image.size());
        // The calls run in this order and stop at the first failure, so a session that did not
        // start is never updated.
        if (engine.InitSession(&device) != ZqUUE::kUUEOk || engine.DoUpdate(info, &words, options, nullptr) != 0 ||
            engine.EndSession() != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        // Copied out now because the rig is gone by the time the counter is set. Each rig counts
        // from zero, so this is the number for one session, not a sum over passes.
        transfers = rig->transfers;
        state.PauseTiming();
        // The comparison and the teardown stay outside the timed part.
        if (rig->sim.receivedWords[0] != image) state.SkipWithError("device received other words");
        rig.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
    state.counters["control_transfers_per_MiB"] = double(transfers);
}
BENCHMARK(BM_Transfer_1MiB_ControlRequests)->Unit(benchmark::kMillisecond);

}  // namespace
