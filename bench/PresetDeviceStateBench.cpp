// The electric default preset on its way to and from the vezurozer: buildDeviceState,
// fromDeviceData and isSameDeviceData over the committed symbol table (89 names) and over a
// 1000-name table whose first 911 names are fillers, so every symbol lookup walks past them;
// and setParamChecked, the model-checked write of one knob turn. The backup road of a whole
// device (five slots read through fromDeviceData, then the setlist saved as compressed text) and
// the restore road (the text loaded, then five toDeviceData).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianSetlist.h"
#include "IZqEditorEngine.h"
#include "IZqLibrarianService.h"
#include "QorEditorLibUtils.h"
#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "ZqBuffer.h"
#include "ZqMutex.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"
#include "TestPaths.h"

namespace {

std::string fileText(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error. Binary mode keeps the bytes
    // exactly as stored.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Just enough engine for the preset and the setlist to reach the utilities and the device.
class BenchEngine : public IZqEditorEngine {
public:
    DeviceSpecificEditorLibUtils* utilities() override { return &utils; }
    ZqMutex& lock() override { return lock_; }
    const DeviceDataContext* activeDeviceDataContext() override { return context; }
    // Notifications are dropped, so the timings include no observer work.
    void post(const ZqString&, const ZqVariant&) override {}
    ZqString GetApplicationName() const override { return ZqString(); }
    uint32_t GetApplicationVersion() const override { return 0; }
    IZqLibrarianService* librarianService() override { return nullptr; }

    QorEditorLibUtils utils;
    // Stays null until World has built its symbol table and preset.
    const DeviceDataContext* context = nullptr;

private:
    ZqMutex lock_;
};

// Five slots that all hold the same stream; writes are dropped.
class BenchService : public IZqLibrarianService {
public:
    explicit BenchService(const ZqBuffer& stream) : stream_(stream) {}
    uint32_t deviceId() const override { return 0x240002; }
    uint32_t firmwareVersion() const override { return 0; }
    uint32_t getPresetCount() const override { return 5; }
    int32_t readObject(uint32_t, ZqBuffer& out) override {
        out.allocate();
        out.append(stream_.data(), stream_.length());
        return 0;
    }
    int32_t writeObject(const ZqBuffer&, uint32_t) override { return 0; }

private:
    // Only a reference is kept, so the stream must outlive the service. The benchmarks ensure this
    // by declaring the World first.
    const ZqBuffer& stream_;
};

// The engine, the model definitions, a symbol table and the default preset, set up once.
struct World {
    // The order matters: the models are loaded and the device set before the definitions are
    // published, and both the engine and the definitions are in place before the preset is created
    // and imported.
    explicit World(int fillers) {
        defs = ZqZeDorModelDefs::acquire();
        for (const char* models : {"qor-effects.models", "qor-amps.models"}) {
            const std::string text = fileText(std::string(ZQ_RESOURCES) + "/" + models);
            ZqBuffer buffer;
            buffer.append(text.data(), text.size());
            defs->loadFromJSONText(buffer);
        }
        defs->setDevice(0x240002, 0);
        engine.utils.setDeviceId(0x240002);
        ZqZeDorRegistrations::setSharedEngine(&engine);
        ZqZeDorRegistrations::publishModelDefs(defs);

        std::vector<std::string> names;
        for (int i = 0; i < fillers; ++i) {
            char name[40];
            // The zero-padded number keeps the names distinct, from ZqBenchFiller0000State to
            // ZqBenchFiller0910State for 911 fillers. Each has 22 characters, well within the
            // buffer.
            std::snprintf(name, sizeof name, "ZqBenchFiller%04dState", i);
            names.push_back(name);
        }
        std::vector<std::string> listed;
        readNameList(std::string(ZQ_SYMTAB_NAMES) + "/XjMainSymTab.txt", listed);
        names.insert(names.end(), listed.begin(), listed.end());
        image = buildSymbolTableImage(names);
        // The image is a member declared before symbols, so the bytes passed here remain valid
        // until after the table is destroyed.
        symbols.attach(image.data(), image.size(), false);
        // The context points at a member of this object, and the engine later points at the
        // context. That holds because World can be neither copied nor moved, given its unique_ptr
        // members and its declared destructor.
        context = DeviceDataContext{0x240002, 0, &symbols};

        const std::string text = fileText(std::string(ZQ_RESOURCES) + "/default_preset.json");
        preset = std::make_unique<EditorLibrarianPreset>(0xFFFFFFFF, 0);
        preset->importFromText(text.data(), text.size(), 1, 0);
        // The twin is cloned straight after the import, with no edit in between, so
        // BM_IsSameDeviceData compares a preset with its own copy. The twin owns the clone.
        twin.reset(static_cast<EditorLibrarianPreset*>(preset->clone()));
        // This one stream is the input of BM_FromDeviceData and of every slot that BenchService
        // reads.
        preset->toDeviceData(&context, &stream, nullptr);
        engine.context = &context;
    }
    ~World() {
        // Withdraws the shared pointers while the engine and the definitions still exist, then
        // gives back what acquire took.
        ZqZeDorRegistrations::publishModelDefs(nullptr);
        ZqZeDorRegistrations::setSharedEngine(nullptr);
        ZqZeDorModelDefs::release();
    }

    BenchEngine engine;
    ZqZeDorModelDefs* defs = nullptr;
    std::vector<uint8_t> image;
    SymbolTable symbols;
    DeviceDataContext context;
    std::unique_ptr<EditorLibrarianPreset> preset;
    std::unique_ptr<EditorLibrarianPreset> twin;
    ZqBuffer stream;
};

int fillersOf(const benchmark::State& state) {
    // The name list holds 89 names, so 911 fillers bring the table to 1000. Any nonzero argument
    // selects the large table.
    return state.range(0) == 0 ? 0 : 1000 - 89;
}

void BM_BuildDeviceState(benchmark::State& state) {
    World world(fillersOf(state));
    for (auto _ : state) {
        // A new buffer for each iteration means that its allocation and growth are part of the
        // measured time.
        ZqBuffer out(kZqBufferGrowDoubling, 256);
        benchmark::DoNotOptimize(
            world.engine.utils.buildDeviceState(world.preset.get(), &out, &world.symbols));
    }
    // The size comes from the stream that toDeviceData made during setup, not from the buffer
    // filled in the loop.
    state.counters["bytes"] = static_cast<double>(world.stream.length());
}
BENCHMARK(BM_BuildDeviceState)->Arg(0)->Arg(1000);

void BM_FromDeviceData(benchmark::State& state) {
    World world(fillersOf(state));
    // One target is reused, so from the second iteration on each load replaces a state that was
    // already loaded.
    EditorLibrarianPreset target(0xFFFFFFFF, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target.fromDeviceData(&world.context, world.stream.data(),
                                                       world.stream.length(), nullptr, 1));
    }
}
BENCHMARK(BM_FromDeviceData)->Arg(0)->Arg(1000);

void BM_IsSameDeviceData(benchmark::State& state) {
    World world(fillersOf(state));
    for (auto _ : state) {
        benchmark::DoNotOptimize(world.preset->isSameDeviceData(&world.context, *world.twin));
    }
}
BENCHMARK(BM_IsSameDeviceData)->Arg(0)->Arg(1000);

void BM_SetParamCheckedKnobTurn(benchmark::State& state) {
    World world(0);
    const ZqString group("QorGroupAmp");
    const ZqString param("Gain");
    float gain = 0.0f;
    for (auto _ : state) {
        // Each turn writes a value different from the last. The gain climbs 0.25, 0.5 and so on to
        // 10, then drops to 0; quarters are exact in a float, so the limit is met precisely after
        // 40 steps.
        gain = gain >= 10.0f ? 0.0f : gain + 0.25f;
        benchmark::DoNotOptimize(world.preset->setParamChecked(group, param, ZqVariant(gain), 0));
    }
}
BENCHMARK(BM_SetParamCheckedKnobTurn);

void BM_BackupRoad(benchmark::State& state) {
    World world(0);
    BenchService service(world.stream);
    for (auto _ : state) {
        // The setlist, payload and text are new each time, so nothing read in one backup is left
        // for the next, and building them is part of the time.
        EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
        ZqVariant payload(kVarDictionary);
        ZqVariant results;
        ZqBuffer text;
        setlist.readFromDevice(&service, payload);
        benchmark::DoNotOptimize(setlist.saveToText(text, results, true));
    }
}
BENCHMARK(BM_BackupRoad);

void BM_RestoreRoad(benchmark::State& state) {
    World world(0);
    BenchService service(world.stream);
    ZqBuffer text;
    {
        // The backup is made once, outside the timing, and the block destroys the source setlist
        // so that only the text reaches the restore loop.
        EditorLibrarianSetlist setlist(&world.engine, 0xFFFFFFFF, 0);
        ZqVariant payload(kVarDictionary);
        ZqVariant results;
        setlist.readFromDevice(&service, payload);
        setlist.saveToText(text, results, true);
    }
    for (auto _ : state) {
        EditorLibrarianSetlist setlist(&world.engine, 0x240002, 0);
        ZqVariant results;
        setlist.loadFromText(text, results);
        // The count is taken from the loaded setlist, so the number of presets converted follows
        // what the text contained.
        for (uint32_t i = 0; i < setlist.getPresetCount(); ++i) {
            // Every preset is written to its own buffer, which is discarded straight away; no
            // device write is part of this measurement.
            ZqBuffer out(kZqBufferGrowDoubling, 256);
            benchmark::DoNotOptimize(
                setlist.getPreset(i)->toDeviceData(&world.context, &out, nullptr));
        }
    }
}
BENCHMARK(BM_RestoreRoad);

}  // namespace
