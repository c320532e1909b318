// 7-bit SysEx packing, channel round trips over the SysEx fragment multiplexor on the virtual
// MIDI system with a loopback peer, and the idle cost of the multiplexor's receive loop.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MidiPlatform.h"
#include "SysExPacking.h"
#include "VirtualMidiService.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDeviceId = 0x240002;
// This value serves twice: as the mode of the system port and as the mode of the editor client.
constexpr uint32_t kEditorMode = 2;
constexpr uint32_t kLibrarianMode = 3;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kPayloadSize = 200;

Bytes pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The factor is odd, so all 256 byte values appear before the pattern repeats. It starts
        // 7, 38, 69, 100, 131, so some bytes have the top bit set, which 7-bit packing has to
        // carry separately.
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return bytes;
}

void BM_PackSysEx7Bit(benchmark::State& state) {
    const Bytes data = pattern(static_cast<size_t>(state.range(0)));
    Bytes packed(sysEx7BitPackedLength(static_cast<uint32_t>(data.size())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            packSysEx7Bit(packed.data(), data.data(), static_cast<uint32_t>(data.size())));
        // Makes the compiler assume that the packed bytes are read, so it cannot drop the stores
        // into the buffer.
        benchmark::ClobberMemory();
    }
    // Throughput counts unpacked bytes here and in the unpacking benchmark, so the two rates can
    // be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PackSysEx7Bit)->Arg(210)->Arg(64 * 1024);

void BM_UnpackSysEx7Bit(benchmark::State& state) {
    const Bytes data = pattern(static_cast<size_t>(state.range(0)));
    Bytes packed(sysEx7BitPackedLength(static_cast<uint32_t>(data.size())));
    packSysEx7Bit(packed.data(), data.data(), static_cast<uint32_t>(data.size()));
    // Packing only ever adds bytes, so the packed length is a sufficient size for the unpacked
    // output.
    Bytes out(packed.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            unpackSysEx7Bit(out.data(), packed.data(), static_cast<uint32_t>(packed.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_UnpackSysEx7Bit)->Arg(210)->Arg(64 * 1024);

// A vezurozer stand-in that sends every SysEx it receives straight back, and the editor and
// librarian channels attached to it through the SysEx port and the multiplexor.
class LoopbackRig {
public:
    // Builds the chain from the device inwards: service, device, loopback handler, port,
    // multiplexor, clients. A step that returns nonzero leaves ok_ false and the && chains skip
    // the attach, register and open calls after it, so callers must check ok() before using a
    // channel.
    LoopbackRig() : service_(VirtualMidiService::installNew()) {
        const std::string name = "Qor30Zr WIRELESS";
        refs_ = service_->addDevice({name, "Taloran", "Qor", {{"", {name}, {name}}}});
        const MIDIEndpointRef source = refs_.sources.at(0);
        // The handler captures a plain pointer, so it does not share ownership of the service that
        // it is installed on.
        VirtualMidiService* service = service_.get();
        service_->setDestinationHandler(
            refs_.destinations.at(0),
            [service, source](MIDIEndpointRef, const VirtualMidiService::SentMessage& sent) {
                service->injectBytes(source, sent.bytes);
            });
        port_ = std::make_unique<ZqSystemMidiMsgPort>(nullptr, kEditorMode, "Qor", "Qor");
        ok_ = port_->Bind() == 0 && port_->Open() == 0;
        multiplexor_ = std::make_unique<ZqZorbelMidiMsgPortMultiplexor>(kDeviceId);
        ok_ = ok_ && multiplexor_->Attach(port_.get()) == 0;
        for (auto* client : {&editor, &librarian}) {
            // Each client is attached, then registered under its own channel, then opened. If the
            // editor fails, the librarian is not tried.
            ok_ = ok_ &&
                  client->Attach(multiplexor_.get(),
                                 ZqMultiplexedClientMsgPort::Strictness::kStrict) == 0 &&
                  multiplexor_->RegisterClient(client->GetChannel(), client) == 0 &&
                  client->Open() == 0;
        }
    }
    ~LoopbackRig() {
        // The multiplexor was given a raw pointer to the port, so it has to go first. The loopback
        // handler is removed next and the service drained, so no echo is still under way when the
        // service is uninstalled.
        multiplexor_.reset();
        port_.reset();
        service_->setDestinationHandler(refs_.destinations.at(0), nullptr);
        service_->waitUntilIdle();
        MidiService::install(nullptr);
    }
    bool ok() const { return ok_; }

    // Both clients are declared ahead of the multiplexor, which is handed raw pointers to them, so
    // they are destroyed after it.
    ZqMultiplexedClientMsgPort editor{0, kEditorMode};
    ZqMultiplexedClientMsgPort librarian{1, kLibrarianMode};

private:
    std::shared_ptr<VirtualMidiService> service_;
    VirtualMidiService::DeviceRefs refs_;
    std::unique_ptr<ZqSystemMidiMsgPort> port_;
    std::unique_ptr<ZqZorbelMidiMsgPortMultiplexor> multiplexor_;
    bool ok_ = false;
};

// One command frame (8-byte header, then a 200-byte payload) out and back, one at a time.
void BM_ChannelRoundTripLatency(benchmark::State& state) {
    LoopbackRig rig;
    if (!rig.ok()) {
        state.SkipWithError("rig did not come up");
        return;
    }
    const Bytes header = pattern(kHeaderSize);
    const Bytes payload = pattern(kPayloadSize);
    Bytes back(kHeaderSize + kPayloadSize);
    for (auto _ : state) {
        rig.editor.Write(header.data(), kHeaderSize);
        rig.editor.Write(payload.data(), kPayloadSize);
        // The payload is read only if the whole header arrived. A short read ends the run, since a
        // missing byte would shift every later frame.
        if (rig.editor.ReadExact(back.data(), kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
            rig.editor.ReadExact(back.data() + kHeaderSize, kPayloadSize) !=
                static_cast<int32_t>(kPayloadSize)) {
            state.SkipWithError("frame did not come back");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (kHeaderSize + kPayloadSize));
}
// Real time is used because the echo is waited for, and the CPU time of this thread would leave
// that waiting out.
BENCHMARK(BM_ChannelRoundTripLatency)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames written back to back by one thread while another reads the echoes: sustained payload
// throughput of one channel.
void BM_ChannelSustainedThroughput(benchmark::State& state) {
    LoopbackRig rig;
    if (!rig.ok()) {
        state.SkipWithError("rig did not come up");
        return;
    }
    constexpr int kFrames = 50;
    const Bytes header = pattern(kHeaderSize);
    const Bytes payload = pattern(kPayloadSize);
    for (auto _ : state) {
        // Writing on a second thread lets reading start while frames are still going out, so the
        // 50 frames overlap instead of taking turns. The cost of starting the thread is part of
        // the time, spread over those frames.
        std::thread writer([&] {
            for (int i = 0; i < kFrames; ++i) {
                rig.librarian.Write(header.data(), kHeaderSize);
                rig.librarian.Write(payload.data(), kPayloadSize);
            }
        });
        Bytes back(kHeaderSize + kPayloadSize);
        bool complete = true;
        for (int i = 0; i < kFrames && complete; ++i) {
            complete = rig.librarian.ReadExact(back.data(), kHeaderSize + kPayloadSize) ==
                       static_cast<int32_t>(kHeaderSize + kPayloadSize);
        }
        // The join comes before the check for lost frames, because destroying a thread that is
        // still joinable ends the program.
        writer.join();
        if (!complete) {
            state.SkipWithError("frames were lost");
            return;
        }
    }
    // One iteration moves 50 frames of 208 bytes, 10400 bytes, counted in one direction only.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames *
                            (kHeaderSize + kPayloadSize));
}
BENCHMARK(BM_ChannelSustainedThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

double processCpuSeconds() {
    timespec now{};
    // This clock adds up the CPU time of all threads in the process, so work done by background
    // threads is counted while the calling thread sleeps.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time the process spends per second of wall time while the channels sit idle: with the
// multiplexor's receive loop running (arg 1) and, for comparison, the virtual MIDI system alone
// (arg 0).
void BM_IdleReceiveLoopCpu(benchmark::State& state) {
    // Just one of these two is set. The rig installs a virtual service of its own, so the bare one
    // is created only when there is no rig.
    std::unique_ptr<LoopbackRig> rig;
    std::shared_ptr<VirtualMidiService> bare;
    if (state.range(0) != 0) {
        rig = std::make_unique<LoopbackRig>();
    } else {
        bare = VirtualMidiService::installNew();
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpu += processCpuSeconds() - cpuStart;
        // The elapsed time is measured, not assumed to be 200 ms, because sleep_for may sleep
        // longer than asked.
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    // For example, 0.002 s of CPU time over 1 s of wall time is reported as 2.
    state.counters["cpu_ms_per_s"] = wall > 0 ? cpu / wall * 1000.0 : 0.0;
    // Only the bare service needs removing here, as the rig uninstalls its own in its destructor.
    if (bare) {
        MidiService::install(nullptr);
    }
}
// The count is fixed at five sleeps, about one second per run. Left to itself, the library would
// pick a count from the CPU time, which a sleeping thread hardly uses, and could run for very
// long.
BENCHMARK(BM_IdleReceiveLoopCpu)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
