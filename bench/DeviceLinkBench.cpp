// Device work at the link's pace, in wall time: what a user waits for.
// - BM_CommandRoundTrip/0 and /1: GetGroupParamValue of "GuitarVolume", which the engine reads
//   from the simulated vezurozer every time (one editor command and its reply through the client
//   port, the fragment multiplexor, the SysEx port and the in-process MIDI system), over an
//   instant link (/0) and over a link paced as USB full-speed MIDI (/1).
// - BM_FileDumpPerMiB/0 and /1: the firmware file dump of the SysEx port to the simulated
//   vezurozer's updater, which answers every packet at once, over the two links; the time is
//   given per MiB of image data.
// Over the paced link each row gives the link's contract (counter contract_s, for the dump
// contract_s_per_mib): the link's own time for the messages that the device dialogue makes the
// work exchange, in their sizes as the dialogue defines them (LinkContract.h), which no
// implementation can beat and which does not grow when ours sends more. For comparison, bound_s
// (bound_s_per_mib) is the link's own time for every message that did cross it, each taken
// alone. The dump also gives how often a thread of the process went to sleep to wait, per
// data packet (waits_per_packet): every packet and its answer cross several threads (the update
// thread, the MIDI system's two, the simulated vezurozer's, the dump's receive thread), and the
// time of each hand-over, not the work, sets the pace; that time follows the machine's load and
// idle cores, the count hardly.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ConnectedEngine.h"
#include "FirmwareImageBuilder.h"
#include "LinkContract.h"
#include "LinkPace.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "UpdateEngineListener.h"
#include "VirtualMidiService.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqSystemMidiMsgPort.h"

namespace {

using Seconds = std::chrono::duration<double>;

// Times a thread of the whole process went to sleep to wait, so far.
double processWaits() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

void BM_CommandRoundTrip(benchmark::State& state) {
    EngineRig rig("link-round-trip");
    if (!rig.ready()) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    rig.sim().setParam("", "GuitarVolume", QorSimulator::DeviceValue::ofFloat(0.5f));
    if (state.range(0) != 0) {
        rig.device().pace(LinkPace::usbFullSpeed());
    }
    ZqVariant out;
    // One round trip first, so that nothing the connection left behind is counted.
    rig.engine()->GetGroupParamValue(nullptr, ZqVariant("QorZrGroupVolume"),
                                     ZqVariant("GuitarVolume"), out);
    const std::chrono::nanoseconds bound = rig.device().linkBound();
    for (auto _ : state) {
        if (rig.engine()->GetGroupParamValue(nullptr, ZqVariant("QorZrGroupVolume"),
                                             ZqVariant("GuitarVolume"), out) != 0) {
            state.SkipWithError("no volume came back");
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["bound_s"] =
        std::chrono::duration_cast<Seconds>(rig.device().linkBound() - bound).count() / runs;
    // getParam (editor command 9): the 8-byte header and the 8-byte payload, two writes; the
    // reply: header, status and an 8-byte value.
    if (state.range(0) != 0) {
        state.counters["contract_s"] = std::chrono::duration_cast<Seconds>(
            linkcontract::commandAndReply(LinkPace::usbFullSpeed(), {8, 8}, 8 + 4 + 8)).count();
    }
}
BENCHMARK(BM_CommandRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file dump's dialogue for `imageBytes` of image data and an image name of `nameBytes`: the
// header and its answer, each data packet (32 encoded bytes carry 28 image bytes) and its
// answer, then the end message, each message a turn of its own (every message waits for the
// answer to the one before).
std::chrono::nanoseconds fileDumpContract(const LinkPace& pace, size_t imageBytes,
                                          uint32_t nameBytes) {
    constexpr uint32_t kAnswer = 9;  // F0, maker ID, two ID bytes, opcode, packet number, F7
    using linkcontract::turn;
    std::chrono::nanoseconds time = turn(pace, {16 + nameBytes}) + turn(pace, {kAnswer});
    for (size_t left = imageBytes; left > 0;) {
        const size_t taken = left < 28 ? left : 28;
        const size_t encoded = 8 * (taken / 7) + (taken % 7 != 0 ? taken % 7 + 1 : 0);
        time += turn(pace, {static_cast<uint32_t>(11 + encoded)}) + turn(pace, {kAnswer});
        left -= taken;
    }
    return time + turn(pace, {kAnswer});  // the end message
}

class DumpEnd : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> guard(mutex_);
        last_ = status;
        changed_.notify_all();
    }
    void OnUpdateProgress(float) override {}
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }
    // The final status (5 failed, 6 complete), 0 when the dump did not end in time.
    uint32_t wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, std::chrono::minutes(5), [this] { return last_ >= 5; });
        return last_ >= 5 ? last_ : 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t last_ = 0;
};

constexpr char kImageName[] = "Marlok V.bin";

void BM_FileDumpPerMiB(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    // 64 KiB over the paced link (about five seconds at two frames a packet), 256 KiB otherwise.
    const size_t bytes = paced ? 64 * 1024 : 256 * 1024;
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    const zqtest::Bytes image = zqtest::validImage(zqtest::patternBytes(bytes));
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    double seconds = 0;
    double bound = 0;
    double waits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QorSimulator sim(service, QorSimulator::Model::Qor30ZrWireless);
        sim.setRebootDelayMs(10);
        sim.reboot(QorSimulator::Firmware::Updater);
        if (paced) {
            service->setLinkPace(sim.device(), LinkPace::usbFullSpeed());
        }
        ZqSystemMidiMsgPort port(nullptr, 1, "Qor30Zr", "Qor30Zr");
        if (port.Bind() != 0 || port.Open() != 0) {
            state.SkipWithError("the SysEx port did not open");
            break;
        }
        DumpEnd end;
        const std::chrono::nanoseconds before = service->linkBound(sim.device());
        state.ResumeTiming();
        const double waitsBefore = processWaits();
        const auto start = std::chrono::steady_clock::now();
        uint32_t status = 0;
        {
            ZqMidiFileDumpUpdateEngine engine(0x240002, 0xFFFFFF00, 32, kImageName);
            engine.AllocateBuffers();
            engine.SetListener(&end);
            if (engine.Start(&port, image.data(), static_cast<uint32_t>(image.size())) == 0) {
                status = end.wait();
            }
        }
        seconds += Seconds(std::chrono::steady_clock::now() - start).count();
        waits += processWaits() - waitsBefore;
        state.PauseTiming();
        bound += std::chrono::duration_cast<Seconds>(service->linkBound(sim.device()) - before)
                     .count();
        port.Close();
        state.ResumeTiming();
        if (status != 6) {
            state.SkipWithError("the dump did not complete");
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["s_per_mib"] = seconds / runs / mib;
    state.counters["bound_s_per_mib"] = bound / runs / mib;
    if (paced) {
        state.counters["contract_s_per_mib"] =
            Seconds(fileDumpContract(LinkPace::usbFullSpeed(), bytes, sizeof kImageName - 1)).count() /
            mib;
    }
    // A data packet of 32 encoded bytes carries 28 bytes of the image.
    state.counters["waits_per_packet"] = waits / runs / (static_cast<double>(bytes) / 28.0);
    MidiService::install(nullptr);
}
BENCHMARK(BM_FileDumpPerMiB)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
