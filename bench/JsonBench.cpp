// JSON text of variant trees beside nlohmann-json and RapidJSON's own document (the floor), on
// one fixture shaped like the system's preset files; and the ordered dictionary beside std::map.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ZqDictionary.h"
#include "ZqVariant.h"

namespace {

// glibc raises its mmap and trim thresholds as a program frees large blocks, and below them it
// hands the top of the heap back to the system at each free: RapidJSON's document, which grows
// in 64 KB pieces, read the 10 MB library in 17 ms or in 70 ms (a page fault every few
// kilobytes) depending on which benchmarks had run before it in the process. The thresholds
// are set once, before any benchmark, to the highest that glibc itself would reach, as a
// program that has run for a while has them, so that every row of this binary sees the same
// allocator whatever ran before it.
[[maybe_unused]] const bool kSteadyAllocator = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return true;
}();

// A small linear congruential generator, so the fixture is the same on every run and machine.
class Sequence {
public:
    uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33);
    }
    uint32_t below(uint32_t bound) { return next() % bound; }
    float fraction() { return static_cast<float>(below(10000)) / 10000.0f; }

private:
    uint64_t state_ = 0x5EEDu;
};

// About `bytes` of JSON (100 KB for the fixed rows): a file envelope around a list of presets,
// each with strings, integers, floats and booleans in nested objects and arrays.
std::string makeFixture(size_t bytes) {
    static const char* const kModels[] = {"Crunch", "Clean", "Lead", "Bright", "Warm", "Heavy"};
    static const char* const kBlocks[] = {"drive", "amp", "cab", "delay", "reverb", "chorus"};
    Sequence sequence;
    std::string text = "{\n  \"schema\": \"qor.preset.library\",\n  \"version\": 5,\n";
    text += "  \"meta\": {\"deviceId\": 2359299, \"firmware\": 4294967295, \"acoustic\": false},\n";
    text += "  \"data\": {\n    \"presets\": [\n";
    char line[256];
    for (int preset = 0; text.size() < bytes; ++preset) {
        std::snprintf(line, sizeof line,
                      "%s      {\n        \"name\": \"%s %d \\u00e9dition\",\n"
                      "        \"index\": %d,\n        \"tempo\": %.1f,\n"
                      "        \"favourite\": %s,\n        \"blocks\": [\n",
                      preset == 0 ? "" : ",\n", kModels[sequence.below(6)], preset, preset,
                      60.0 + sequence.below(1200) / 10.0, sequence.below(2) ? "true" : "false");
        text += line;
        for (int block = 0; block < 6; ++block) {
            std::snprintf(
                line, sizeof line,
                "%s          {\"type\": \"%s\", \"enabled\": %s, \"model\": %u, "
                "\"params\": {\"gain\": %.4f, \"level\": %.4f, \"tone\": %.4f, "
                "\"mix\": %.4f, \"steps\": [%u, %u, %u]}}",
                block == 0 ? "" : ",\n", kBlocks[block], sequence.below(2) ? "true" : "false",
                sequence.below(60), sequence.fraction(), sequence.fraction(), sequence.fraction(),
                sequence.fraction(), sequence.below(128), sequence.below(128), sequence.below(128));
            text += line;
        }
        text += "\n        ]\n      }";
    }
    text += "\n    ]\n  }\n}\n";
    return text;
}

const std::string& fixture() {
    static const std::string text = makeFixture(100 * 1024);
    return text;
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

ZqBuffer fixtureBuffer() {
    return bufferOf(fixture());
}

// The sweep's fixtures, 10 KB to 10 MB, made once each.
const std::string& sweepFixture(int64_t kibibytes) {
    static std::map<int64_t, std::string> made;
    auto found = made.find(kibibytes);
    if (found == made.end()) {
        found = made.emplace(kibibytes, makeFixture(size_t(kibibytes) * 1024)).first;
    }
    return found->second;
}

void BM_FromJSON_ZqVariant(benchmark::State& state) {
    const ZqBuffer input = fixtureBuffer();
    for (auto _ : state) {
        ZqVariant value;
        if (!ZqVariant::fromJSON(input, value)) {
            state.SkipWithError("fixture did not parse");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().size()));
}
BENCHMARK(BM_FromJSON_ZqVariant);

void BM_FromJSON_Nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(fixture());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().size()));
}
BENCHMARK(BM_FromJSON_Nlohmann);

void BM_FromJSON_RapidJSONDocument(benchmark::State& state) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(fixture().data(), fixture().size());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().size()));
}
BENCHMARK(BM_FromJSON_RapidJSONDocument);

void BM_ToJSON_ZqVariant(benchmark::State& state) {
    ZqVariant value;
    ZqVariant::fromJSON(fixtureBuffer(), value);
    ZqBuffer output;
    for (auto _ : state) {
        if (!value.toJSON(output)) {
            state.SkipWithError("fixture did not write");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.length()));
}
BENCHMARK(BM_ToJSON_ZqVariant);

void BM_ToJSON_Nlohmann(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(fixture());
    size_t length = 0;
    for (auto _ : state) {
        std::string text = value.dump(2);
        length = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ToJSON_Nlohmann);

void BM_ToJSON_RapidJSONDocument(benchmark::State& state) {
    rapidjson::Document document;
    document.Parse(fixture().data(), fixture().size());
    size_t length = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer text;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        length = text.GetSize();
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ToJSON_RapidJSONDocument);

// The size sweep, 10 KB to 10 MB of the same kind of text: our save and read beside RapidJSON's
// document in its normal mode. The growth target reads the cost per byte at the largest size
// against the smallest.
void sweepArguments(benchmark::internal::Benchmark* bench) {
    for (const int64_t kibibytes : {10, 100, 1000, 10000}) bench->Arg(kibibytes);
}

// Saves again into one buffer, which keeps its storage from save to save; the first save, which
// grows it, is not timed (the row below has that cost).
void BM_ToJSON_Sweep_ZqVariant(benchmark::State& state) {
    const std::string& text = sweepFixture(state.range(0));
    ZqVariant value;
    ZqVariant::fromJSON(bufferOf(text), value);
    ZqBuffer output;
    value.toJSON(output);
    for (auto _ : state) {
        if (!value.toJSON(output)) {
            state.SkipWithError("fixture did not write");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.length()));
}
BENCHMARK(BM_ToJSON_Sweep_ZqVariant)->Apply(sweepArguments)->Unit(benchmark::kMicrosecond);

// Each save into a new buffer, as the system's file saves do: the growth from one block, on
// memory the allocator may have handed back to the system since the last save.
void BM_ToJSON_Sweep_ZqVariantNewBuffer(benchmark::State& state) {
    const std::string& text = sweepFixture(state.range(0));
    ZqVariant value;
    ZqVariant::fromJSON(bufferOf(text), value);
    uint64_t length = 0;
    for (auto _ : state) {
        ZqBuffer output;
        if (!value.toJSON(output)) {
            state.SkipWithError("fixture did not write");
            break;
        }
        length = output.length();
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ToJSON_Sweep_ZqVariantNewBuffer)->Apply(sweepArguments)->Unit(benchmark::kMicrosecond);

void BM_ToJSON_Sweep_RapidJSONDocument(benchmark::State& state) {
    const std::string& text = sweepFixture(state.range(0));
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    size_t length = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer written;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(written);
        writer.SetIndent(' ', 2);
        document.Accept(writer);
        length = written.GetSize();
        benchmark::DoNotOptimize(written.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK(BM_ToJSON_Sweep_RapidJSONDocument)->Apply(sweepArguments)->Unit(benchmark::kMicrosecond);

void BM_FromJSON_Sweep_ZqVariant(benchmark::State& state) {
    const std::string& text = sweepFixture(state.range(0));
    const ZqBuffer input = bufferOf(text);
    for (auto _ : state) {
        ZqVariant value;
        if (!ZqVariant::fromJSON(input, value)) {
            state.SkipWithError("fixture did not parse");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromJSON_Sweep_ZqVariant)->Apply(sweepArguments)->Unit(benchmark::kMicrosecond);

void BM_FromJSON_Sweep_RapidJSONDocument(benchmark::State& state) {
    const std::string& text = sweepFixture(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromJSON_Sweep_RapidJSONDocument)->Apply(sweepArguments)->Unit(benchmark::kMicrosecond);

constexpr int kDictionaryKeys = 100000;

const std::vector<std::string>& keyTexts() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> texts;
        Sequence sequence;
        texts.reserve(kDictionaryKeys);
        for (int i = 0; i < kDictionaryKeys; ++i) {
            texts.push_back("param" + std::to_string(sequence.next()) + "_" + std::to_string(i));
        }
        return texts;
    }();
    return keys;
}

// Inserts every key, finds every key, then removes every key.
void BM_Dictionary_ZqStringKeys(benchmark::State& state) {
    std::vector<ZqString> keys;
    keys.reserve(kDictionaryKeys);
    for (const std::string& text : keyTexts()) {
        keys.emplace_back(text.c_str());
    }
    for (auto _ : state) {
        ZqDictionary<ZqString, int> dictionary;
        for (int i = 0; i < kDictionaryKeys; ++i) {
            dictionary[keys[i]] = i;
        }
        int64_t sum = 0;
        for (const ZqString& key : keys) {
            sum += dictionary.find(key).value();
        }
        benchmark::DoNotOptimize(sum);
        for (const ZqString& key : keys) {
            ZqDictionary<ZqString, int>::Iterator position = dictionary.find(key);
            dictionary.remove(position);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDictionaryKeys);
}
BENCHMARK(BM_Dictionary_ZqStringKeys)->Unit(benchmark::kMillisecond);

void BM_Dictionary_ZqVariantKeys(benchmark::State& state) {
    std::vector<ZqVariant> keys;
    keys.reserve(kDictionaryKeys);
    for (const std::string& text : keyTexts()) {
        keys.emplace_back(text.c_str());
    }
    for (auto _ : state) {
        ZqVariant::Dictionary dictionary;
        for (int i = 0; i < kDictionaryKeys; ++i) {
            dictionary[keys[i]] = int32_t{i};
        }
        int64_t sum = 0;
        for (const ZqVariant& key : keys) {
            sum += dictionary.find(key).value().toInt32();
        }
        benchmark::DoNotOptimize(sum);
        for (const ZqVariant& key : keys) {
            ZqVariant::Dictionary::Iterator position = dictionary.find(key);
            dictionary.remove(position);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDictionaryKeys);
}
BENCHMARK(BM_Dictionary_ZqVariantKeys)->Unit(benchmark::kMillisecond);

void BM_Dictionary_StdMap(benchmark::State& state) {
    const std::vector<std::string>& keys = keyTexts();
    for (auto _ : state) {
        std::map<std::string, int> dictionary;
        for (int i = 0; i < kDictionaryKeys; ++i) {
            dictionary[keys[i]] = i;
        }
        int64_t sum = 0;
        for (const std::string& key : keys) {
            sum += dictionary.find(key)->second;
        }
        benchmark::DoNotOptimize(sum);
        for (const std::string& key : keys) {
            dictionary.erase(dictionary.find(key));
        }
    }
    state.SetItemsProcessed(state.iterations() * kDictionaryKeys);
}
BENCHMARK(BM_Dictionary_StdMap)->Unit(benchmark::kMillisecond);

// The engine's const lookup by text key on a dictionary variant of 1000 members, with the
// allocations per lookup (C allocator and small blocks, AllocationCounter.h).
void BM_VariantGetByText(benchmark::State& state) {
    ZqVariant members(kVarDictionary);
    const std::vector<std::string>& keys = keyTexts();
    constexpr size_t kMembers = 1000;
    for (size_t i = 0; i < kMembers; ++i) {
        members[keys[i].c_str()] = static_cast<int32_t>(i);
    }
    const uint64_t allocationsBefore = zqbench::allocations();
    size_t next = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += members.get(keys[next].c_str()).toInt32();
        next = next + 1 == kMembers ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["allocs/lookup"] =
        static_cast<double>(zqbench::allocations() - allocationsBefore) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_VariantGetByText);

// The counter's own check: a million temporary text keys, each made as a string and freed, must
// count at least one allocation each (a counter blind to the small blocks counted none).
void BM_TemporaryTextKeys(benchmark::State& state) {
    const std::vector<std::string>& keys = keyTexts();
    constexpr size_t kKeys = 1000000;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = zqbench::allocations();
        for (size_t i = 0; i < kKeys; ++i) {
            ZqString key(keys[i % keys.size()].c_str());
            benchmark::DoNotOptimize(key);
        }
        allocations += zqbench::allocations() - before;
    }
    state.counters["allocs/key"] = static_cast<double>(allocations) /
                                   static_cast<double>(state.iterations() * kKeys);
}
BENCHMARK(BM_TemporaryTextKeys)->Unit(benchmark::kMillisecond);

}  // namespace
