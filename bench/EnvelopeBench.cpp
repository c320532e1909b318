// Envelope write and read of a setlist-sized payload (about 50 KB of JSON), plain and
// compressed, and the Base64 and CRC-32 throughput beside zlib's own crc32 as the peer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "Base64.h"
#include "ComputeCrc32.h"
#include "Crc32.h"
#include "FileEnvelope.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

// Sixty presets of about twenty parameters: the JSON text of a full setlist.
ZqVariant setlistTree() {
    // Each level is filled completely before it is stored in its parent, so the finished tree is
    // right whether storing a variant copies or shares it. Keep that order when adding fields.
    ZqVariant tree(kVarDictionary);
    tree["name"] = ZqVariant("Benchmark setlist");
    ZqVariant presets(kVarArray);
    for (int p = 0; p < 60; ++p) {
        ZqVariant preset(kVarDictionary);
        char name[32];
        std::snprintf(name, sizeof name, "Preset %d", p);
        preset["name"] = ZqVariant(name);
        ZqVariant tone(kVarDictionary);
        for (int g = 0; g < 4; ++g) {
            ZqVariant group(kVarDictionary);
            for (int k = 0; k < 5; ++k) {
                char key[16];
                // The five keys repeat in every group, and the four block names in every preset,
                // so the text is highly repetitive. That favours the zlib rows; more varied names
                // would change their sizes and times.
                std::snprintf(key, sizeof key, "param%d", k);
                // The sum is formed in double and then narrowed to float: preset 2, block 3, param
                // 1 gives 0.74 + 1.5 + 3 = 5.24. The tree holds 60 * 4 * 5 = 1200 such values.
                group[key] = ZqVariant(static_cast<float>(p * 0.37 + k * 1.5 + g));
            }
            char groupName[16];
            std::snprintf(groupName, sizeof groupName, "block%d", g);
            tone[groupName] = group;
        }
        preset["tone"] = tone;
        presets.array()->append(preset);
    }
    tree["presets"] = presets;
    return tree;
}

// The fixed seed gives the same bytes for the same n on every run, so rows of equal size work on
// identical input. Each byte is the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The tree is built ahead of the loop, so only the writing is timed. The output buffer outlives
// the iterations, so its construction is not part of the measured cost.
void writeEnvelope(benchmark::State& state, const char* compression) {
    const ZqVariant tree = setlistTree();
    ZqBuffer out;
    for (auto _ : state) {
        writeEnvelopeText(tree, ZqVariant(), "ZqSetlist", 2, compression, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    // Reported beside the time, so the plain and zlib rows show the size gained for the time
    // spent.
    state.counters["envelope_bytes"] = static_cast<double>(out.length());
}

// The envelope is written once, untimed, with the compression under test, and then read back in
// each iteration.
void readEnvelope(benchmark::State& state, const char* compression) {
    ZqBuffer text;
    writeEnvelopeText(setlistTree(), ZqVariant(), "ZqSetlist", 2, compression, text, nullptr);
    for (auto _ : state) {
        // The results are new objects in every pass, so building and destroying the parsed tree
        // counts towards the read time.
        ZqString schema;
        uint32_t version = 0;
        ZqVariant data;
        ZqVariant meta;
        readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(), schema, version,
                         data, meta, nullptr);
        benchmark::DoNotOptimize(data);
    }
    // The rate counts envelope text as stored, not the JSON it unpacks to, so the bytes per second
    // of the plain and zlib rows have different bases; compare their times instead.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.length()));
}

void BM_WriteEnvelopePlain(benchmark::State& state) {
    writeEnvelope(state, nullptr);
}
void BM_WriteEnvelopeZlib(benchmark::State& state) {
    writeEnvelope(state, "zlib");
}
void BM_ReadEnvelopePlain(benchmark::State& state) {
    readEnvelope(state, nullptr);
}
void BM_ReadEnvelopeZlib(benchmark::State& state) {
    readEnvelope(state, "zlib");
}

void BM_Base64Encode(benchmark::State& state) {
    const auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> text(base64EncodedSize(bytes.size()) + 1);
    for (auto _ : state) {
        base64Encode(bytes.data(), bytes.size(), text.data(), true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Base64Decode(benchmark::State& state) {
    const auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<char> text(base64EncodedSize(bytes.size()) + 1);
    base64Encode(bytes.data(), bytes.size(), text.data(), false);
    // Base64 decodes in groups of three bytes: 51200 bytes need 17067 groups, which span 51201, so
    // the spare room covers a last group written whole.
    std::vector<uint8_t> decoded(bytes.size() + 3);
    for (auto _ : state) {
        uint64_t length = 0;
        // The length passed leaves out the one extra byte that the text buffer was given beyond
        // the encoded size.
        base64Decode(text.data(), text.size() - 1, decoded.data(), &length);
        benchmark::DoNotOptimize(decoded.data());
    }
    // Counts decoded bytes rather than Base64 characters, the same basis as the encode row, so the
    // two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Crc32Ours(benchmark::State& state) {
    const auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(calcCrc32(bytes.data(), bytes.size(), kCrc32Polynomial));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The routine under calcCrc32, on a 16-byte symbol name and a 64 KiB symbol-table image.
void BM_ComputeCrc32(benchmark::State& state) {
    const auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Nothing else uses the checksum, so without this the optimiser could drop the work being
        // measured.
        benchmark::DoNotOptimize(ComputeCrc32(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const auto bytes = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Zero is zlib's starting value for a new checksum. The length narrows to uInt, which is
        // ample for the sizes registered below.
        benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_WriteEnvelopePlain);
BENCHMARK(BM_WriteEnvelopeZlib);
BENCHMARK(BM_ReadEnvelopePlain);
BENCHMARK(BM_ReadEnvelopeZlib);
// 50 << 10 is 51200 bytes, close to the size of the setlist text.
BENCHMARK(BM_Base64Encode)->Arg(50 << 10);
BENCHMARK(BM_Base64Decode)->Arg(50 << 10);
BENCHMARK(BM_Crc32Ours)->Arg(50 << 10);
BENCHMARK(BM_Crc32Zlib)->Arg(50 << 10);
BENCHMARK(BM_ComputeCrc32)->Arg(16)->Arg(64 << 10);
// zlib is registered a second time at the sizes of the row above, so each of our CRC rows has a
// peer on equal input. At 16 bytes the fixed cost of a call weighs most; at 65536 the cost per
// byte does.
BENCHMARK(BM_Crc32Zlib)->Arg(16)->Arg(64 << 10);
