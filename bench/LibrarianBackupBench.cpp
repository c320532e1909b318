// The backup road through the whole stack (no peer library does this job): "get_setlist" of the
// simulated vezurozer's five preset slots, from the engine's object read to the compressed
// setlist text, against its floor in the same binary, five bare object reads (librarian command
// 12) over the same channel. Each reports the wall time and, as counters, the CPU time of the
// calling thread (where the slots are converted and the setlist written) and of the whole
// process (the simulator and the virtual MIDI system included) per backup. The goal is that the
// device link, not our CPU, bounds a backup: the multiplexor sustains about 60 KB/s.
//
// The slots hold the electric default preset's device state stream, which the stream builder
// writes at about 600 bytes; the device's slots take up to 4 KiB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedEngine.h"
#include "LinkContract.h"
#include "LinkPace.h"
#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "LibrarianFirmwareService.h"
#include "SymbolTable.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

constexpr uint32_t kSlots = 5;

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Fills the five slots with the default preset's stream under other names; the byte size of one.
size_t fillSlots(EngineRig& rig, const std::filesystem::path& folder) {
    QorSimulator& sim = rig.sim();
    ZqBuffer text;
    if (ZqFile::readFile(ZqString((folder / "default_preset.json").string().c_str()), 1u << 20,
                         text) < 0) {
        return 0;
    }
    const std::vector<uint8_t> image = sim.symbolTableImage();
    SymbolTable table;
    if (table.attach(image.data(), image.size(), true) != 0) {
        return 0;
    }
    const DeviceDataContext context{sim.midiDeviceId(), sim.editorVersion(), &table};
    size_t size = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        EditorLibrarianPreset preset(sim.midiDeviceId(), sim.editorVersion());
        if (preset.importFromText(reinterpret_cast<const char*>(text.data()), text.length(), 1,
                                  0) < 0) {
            return 0;
        }
        const std::string name = "Backup Slot " + std::to_string(i);
        preset.setParamValue(ZqVariant(int32_t{2}), ZqVariant("name"), ZqVariant(name.c_str()));
        ZqBuffer stream;
        if (preset.toDeviceData(&context, &stream, nullptr) < 0) {
            return 0;
        }
        sim.setSlot(i, {std::vector<uint8_t>(stream.data(), stream.data() + stream.length()), name,
                        i + 1});
        size = stream.length();
    }
    return size;
}

template <class Body>
void measure(benchmark::State& state, EngineRig& rig, size_t slotBytes, Body body) {
    double callerCpu = 0;
    double processCpu = 0;
    for (auto _ : state) {
        const double caller = cpuSeconds(RUSAGE_THREAD);
        const double process = cpuSeconds(RUSAGE_SELF);
        if (!body()) {
            state.SkipWithError("the device did not answer");
            return;
        }
        callerCpu += cpuSeconds(RUSAGE_THREAD) - caller;
        processCpu += cpuSeconds(RUSAGE_SELF) - process;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["caller_cpu_ms"] = callerCpu * 1e3 / runs;
    state.counters["process_cpu_ms"] = processCpu * 1e3 / runs;
    state.counters["slot_bytes"] = static_cast<double>(slotBytes);
    state.SetBytesProcessed(static_cast<int64_t>(runs * static_cast<double>(slotBytes * kSlots)));
    (void)rig;
}

// Over the instant link the simulated vezurozer sends the fragments of a reply with no interval
// between them: by default it leaves them 5 ms apart, as the device does, which on its own made
// each slot's 3-fragment reply wait 10 ms (the paced row below keeps that interval).
void BM_BackupFiveSlots(benchmark::State& state) {
    EngineRig rig("backup-bench");
    const size_t slotBytes = rig.ready() ? fillSlots(rig, rig.folder()) : 0;
    if (slotBytes == 0) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    rig.sim().setFragmentIntervalMs(0);
    const ZqString url("zqdevice://0x00240002:/preset/0");
    measure(state, rig, slotBytes, [&] {
        ZqBuffer data;
        int32_t kind = -1;
        ZqString name;
        return rig.engine()->getObjectData(url, data, &kind, name) == 0 && kind == 2;
    });
}
BENCHMARK(BM_BackupFiveSlots)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same backup over a link paced as USB full-speed MIDI; bound_s is the link's own time for
// the messages of one backup, each taken alone.
void BM_BackupFiveSlotsOverUsb(benchmark::State& state) {
    EngineRig rig("backup-usb-bench");
    const size_t slotBytes = rig.ready() ? fillSlots(rig, rig.folder()) : 0;
    if (slotBytes == 0) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    const LinkPace pace = LinkPace::usbFullSpeed();
    rig.device().pace(pace);
    const std::chrono::nanoseconds bound = rig.device().linkBound();
    const uint64_t bytes = rig.device().linkBytes();
    const ZqString url("zqdevice://0x00240002:/preset/0");
    measure(state, rig, slotBytes, [&] {
        ZqBuffer data;
        int32_t kind = -1;
        ZqString name;
        return rig.engine()->getObjectData(url, data, &kind, name) == 0 && kind == 2;
    });
    const double runs = static_cast<double>(state.iterations());
    state.counters["bound_s"] =
        std::chrono::duration<double>(rig.device().linkBound() - bound).count() / runs;
    // The bytes' own time on the link, whole events and no whole slots: what the backup costs
    // when only the link's bytes bound it. A slower link raises it; a backup that our own work
    // bounds instead misses it.
    const double crossed = static_cast<double>(rig.device().linkBytes() - bytes) / runs;
    const double eventsPerSecond =
        pace.unitsPerSlot() / std::chrono::duration<double>(pace.slot()).count();
    state.counters["link_bytes"] = crossed;
    state.counters["bytes_bound_s"] =
        static_cast<double>(pace.unitsFor(static_cast<uint32_t>(crossed))) / eventsPerSecond;
    // The row's bound, the link's contract for the backup: per slot, readObject (librarian
    // command 12: header and slot index in one write) and its reply (header, status, the 12-byte
    // object prefix and the slot's bytes); nothing else crosses for a family whose slot count is
    // known without asking.
    std::chrono::nanoseconds contract{0};
    for (uint32_t i = 0; i < kSlots; ++i) {
        contract += linkcontract::commandAndReply(pace, {8 + 4},
                                                  static_cast<uint32_t>(8 + 4 + 12 + slotBytes));
    }
    state.counters["contract_s"] = std::chrono::duration<double>(contract).count();
}
BENCHMARK(BM_BackupFiveSlotsOverUsb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FiveBareSlotReads(benchmark::State& state) {
    EngineRig rig("backup-floor-bench");
    const size_t slotBytes = rig.ready() ? fillSlots(rig, rig.folder()) : 0;
    if (slotBytes == 0) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    rig.sim().setFragmentIntervalMs(0);  // the instant link, as for the backup above
    const std::shared_ptr<LibrarianFirmwareService> librarian = rig.engine()->librarianService();
    measure(state, rig, slotBytes, [&] {
        for (uint32_t i = 0; i < kSlots; ++i) {
            ZqBuffer data;
            if (librarian->readObject(i, data) < 0) {
                return false;
            }
        }
        return true;
    });
}
BENCHMARK(BM_FiveBareSlotReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
