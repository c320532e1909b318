// A knob turn (getParamDef) over 200 models, symbol lookups over a 1000-name table, and the
// parse of a 4 KB device state stream. Beside the lookup, the CRC-32 of one name with our
// routine and with zlib's crc32 shows what the per-lookup CRC costs.
// Symbol lookups as the engine makes them, once for every symbol of a device message: in a
// 2000-name table a first hit, a last hit and a miss by name, and names by index, beside a
// std::unordered_map<std::string_view, uint32_t> and a std::vector<std::string_view> over the
// same image. "allocs/lookup" counts allocations (C allocator and small blocks) and must stay 0.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"
#include "Crc32.h"
#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "TaggedValueCodec.h"
#include "ZqZeDorModelDefs.h"

namespace {

std::vector<std::string> symbolNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "ZqBenchModel%04dParamState", i);
        names.push_back(name);
    }
    return names;
}

void BM_ModelDefsGetParamDef(benchmark::State& state) {
    ZqZeDorModelDefs* defs = ZqZeDorModelDefs::acquire();
    std::string json = "[";
    for (int m = 0; m < 200; ++m) {
        char model[512];
        std::snprintf(model, sizeof model,
                      "%s{\"symbolicID\": \"Model%03d\", \"params\": ["
                      "{\"symbolicID\": \"Gain\", \"valueType\": 1, \"min\": 0.0, \"max\": 10.0},"
                      "{\"symbolicID\": \"Mode\", \"valueType\": 0, \"min\": 0, \"max\": 5},"
                      "{\"symbolicID\": \"On\", \"valueType\": 2}]}",
                      m == 0 ? "" : ",", m);
        json += model;
    }
    json += "]";
    ZqBuffer text;
    text.append(json.data(), json.size());
    defs->loadFromJSONText(text);
    const ZqString model("Model137");
    const ZqString param("Gain");
    const ZqVariant value(7.25f);
    for (auto _ : state) {
        ZqVariant out;
        benchmark::DoNotOptimize(defs->getParamDef(model, param, value, out, 0));
    }
    ZqZeDorModelDefs::release();
}
BENCHMARK(BM_ModelDefsGetParamDef);

void BM_SymbolTableIndexOfName(benchmark::State& state) {
    const std::vector<std::string> names = symbolNames(1000);
    const std::vector<uint8_t> image = buildSymbolTableImage(names);
    SymbolTable table;
    table.attach(image.data(), image.size(), false);
    // The middle of the table: half the entries are walked before the match.
    const char* name = names[500].c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.indexOfName(name));
    }
}
BENCHMARK(BM_SymbolTableIndexOfName);

// The size sweep: a lookup of every name of a 100- and a 1000-name table in turn (items are
// lookups), so the growth target reads the cost per lookup at the larger table against the
// smaller.
void BM_SymbolTableIndexOfNameSweep(benchmark::State& state) {
    const std::vector<std::string> names = symbolNames(int(state.range(0)));
    const std::vector<uint8_t> image = buildSymbolTableImage(names);
    SymbolTable table;
    table.attach(image.data(), image.size(), false);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.indexOfName(names[next].c_str()));
        next = next + 1 == names.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SymbolTableIndexOfNameSweep)->Arg(100)->Arg(1000);

// One 2000-name image, a table that borrows it, and the peers' views into its name pool.
struct LookupTables {
    static constexpr uint32_t kNames = 2000;

    LookupTables() : names(symbolNames(kNames)), image(buildSymbolTableImage(names)) {
        table.attach(image.data(), image.size(), false);
        for (uint32_t index = 0; index < kNames; ++index) {
            const char* name = table.nameAtIndex(index);
            byName.emplace(std::string_view(name), index);
            byIndex.emplace_back(name);
        }
    }

    std::vector<std::string> names;
    std::vector<uint8_t> image;
    SymbolTable table;
    std::unordered_map<std::string_view, uint32_t> byName;
    std::vector<std::string_view> byIndex;
};

LookupTables& lookupTables() {
    static LookupTables shared;
    return shared;
}

// The name of a lookup case, held by the caller as its own text, not a pointer into the image.
const char* lookupName(int64_t lookupCase) {
    static const std::string missing = "ZqBenchModel9999ParamState";
    const LookupTables& tables = lookupTables();
    switch (lookupCase) {
        case 0:
            return tables.names.front().c_str();
        case 1:
            return tables.names.back().c_str();
        default:
            return missing.c_str();
    }
}
const char* const kLookupLabels[] = {"first hit", "last hit", "miss"};

void reportLookupAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/lookup"] = static_cast<double>(zqbench::allocations() - before) /
                                      static_cast<double>(state.iterations());
}

void BM_SymbolLookupIndexOfName(benchmark::State& state) {
    const SymbolTable& table = lookupTables().table;
    const char* name = lookupName(state.range(0));
    state.SetLabel(kLookupLabels[state.range(0)]);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.indexOfName(name));
    }
    reportLookupAllocations(state, before);
}
BENCHMARK(BM_SymbolLookupIndexOfName)->DenseRange(0, 2);

void BM_SymbolLookupUnorderedMap(benchmark::State& state) {
    const auto& byName = lookupTables().byName;
    const char* name = lookupName(state.range(0));
    state.SetLabel(kLookupLabels[state.range(0)]);
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        const auto found = byName.find(std::string_view(name));
        benchmark::DoNotOptimize(found == byName.end() ? -1 : static_cast<int32_t>(found->second));
    }
    reportLookupAllocations(state, before);
}
BENCHMARK(BM_SymbolLookupUnorderedMap)->DenseRange(0, 2);

void BM_SymbolLookupNameAtIndex(benchmark::State& state) {
    const SymbolTable& table = lookupTables().table;
    uint32_t index = 0;
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.nameAtIndex(index));
        index = index + 1 == LookupTables::kNames ? 0 : index + 1;
    }
    reportLookupAllocations(state, before);
}
BENCHMARK(BM_SymbolLookupNameAtIndex);

void BM_SymbolLookupVector(benchmark::State& state) {
    const auto& byIndex = lookupTables().byIndex;
    uint32_t index = 0;
    const uint64_t before = zqbench::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(index < byIndex.size() ? byIndex[index].data() : nullptr);
        index = index + 1 == LookupTables::kNames ? 0 : index + 1;
    }
    reportLookupAllocations(state, before);
}
BENCHMARK(BM_SymbolLookupVector);

void BM_SymbolNameCrc32(benchmark::State& state) {
    const std::string name = symbolNames(1)[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(calcCrc32(name.data(), name.size(), kCrc32Polynomial));
    }
}
BENCHMARK(BM_SymbolNameCrc32);

void BM_SymbolNameCrc32Zlib(benchmark::State& state) {
    const std::string name = symbolNames(1)[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    }
}
BENCHMARK(BM_SymbolNameCrc32Zlib);

class CountingDelegate : public EditorLibrarianPresetParserDelegate {
public:
    int32_t HandleAsset(uint32_t) override { return ++events; }
    int32_t HandleStateValue(uint32_t, const TaggedValue*) override { return ++events; }
    int32_t HandleGlobalValue(uint32_t, const TaggedValue*) override { return ++events; }
    int32_t HandleSlotStart(uint32_t) override { return ++events; }
    int32_t HandleSlotEnd(uint32_t) override { return ++events; }
    int32_t HandleSectionStart(uint32_t, uint32_t) override { return ++events; }
    int32_t HandleSectionEnd(uint32_t, uint32_t) override { return ++events; }
    int32_t events = 0;
};

void BM_StreamParse4K(benchmark::State& state) {
    // The program's shape, filled with model slots until the stream nears 4096 bytes.
    uint8_t buffer[4096];
    TaggedValueCodec writer(256);
    writer.beginWrite(buffer, sizeof buffer);
    const TaggedValue name = TaggedValue::makeText("Benchmark preset");
    writer.beginPresetSection(kPresetSectionArg);
    writer.writeValue(0, &name);
    writer.endPresetSection();
    writer.beginToneSection(kToneSectionArg);
    writer.beginSlot(1);
    StateValueEntry states[16];
    for (uint32_t i = 0; i < 16; ++i) {
        states[i].key = 100 + i;
        states[i].value = TaggedValue::makeWord(kTagFloat, 0x3F000000u + i);
    }
    uint32_t slot = 2;
    for (;;) {
        uint32_t before = 0;
        writer.getLength(&before);
        if (before + 10 + 10 + 10 + 16 * 10 + 6 + 12 > sizeof buffer) {
            break;
        }
        writer.beginSlot(slot++);
        writer.writeAsset(500 + slot, 16, states);
        writer.endSlot();
    }
    writer.endSlot();
    writer.endToneSection();
    uint32_t length = 0;
    writer.getLength(&length);
    TaggedValueCodec reader(256);
    for (auto _ : state) {
        CountingDelegate delegate;
        benchmark::DoNotOptimize(reader.parse(&delegate, buffer, length));
        benchmark::DoNotOptimize(delegate.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_StreamParse4K);

}  // namespace
