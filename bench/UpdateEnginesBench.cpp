#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PackUimgImageFile.h"
#include "ZqFirmwareImage.h"
#include "ZqGenericUpdateEngine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Firmware-like bytes: runs of repeated words with some noise, so zlib has work of the usual
// kind to do.
Bytes firmwareBytes(size_t count) {
    std::mt19937 random(42);
    Bytes bytes(count);
    for (size_t index = 0; index < count; ++index) {
        bytes[index] = (index % 64) < 48 ? static_cast<uint8_t>(index / 64)
                                         : static_cast<uint8_t>(random());
    }
    return bytes;
}

void putBigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void putChunk(Bytes& out, const char* id, const Bytes& data) {
    out.insert(out.end(), id, id + 4);
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

struct CompressedImage {
    Bytes image;
    Bytes packed;
    ImageHeader header;
};

CompressedImage compressedImage(size_t size) {
    const Bytes plain = firmwareBytes(size);
    uLongf packedSize = compressBound(plain.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, plain.data(), plain.size(), 6);
    packed.resize(packedSize);

    Bytes head;
    for (const uint32_t word : {0u, 0u, 0x240000u, 1u, static_cast<uint32_t>(size)}) {
        putBigEndian(head, word);
    }
    head.resize(52);
    Bytes dinf;
    for (const uint32_t word : {1u, 1u, 0u, static_cast<uint32_t>(size)}) {
        putBigEndian(dinf, word);
    }
    Bytes body = {'Z', 'q', 'F', 'F'};
    putChunk(body, "HEAD", head);
    putChunk(body, "dinf", dinf);
    putChunk(body, "data", packed);
    CompressedImage result;
    result.image = {'F', 'O', 'R', 'M'};
    putBigEndian(result.image, static_cast<uint32_t>(body.size()));
    result.image.insert(result.image.end(), body.begin(), body.end());
    result.packed = packed;
    readImageHeader(result.image.data(), static_cast<uint32_t>(result.image.size()),
                    result.header);
    return result;
}

// Packing a 1 MiB transmitter image: read twice, checksummed, scrambled and written.
void BM_PackUimgImageFile(benchmark::State& state) {
    char folder[] = "/tmp/zq-bench-uimg-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string source = std::string(folder) + "/tx.bin";
    const std::string output = std::string(folder) + "/tx.uimg";
    const Bytes bytes = firmwareBytes(static_cast<size_t>(state.range(0)));
    std::FILE* file = std::fopen(source.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    const ZqString argument(("wgit=" + source).c_str());
    const ZqString outputPath(output.c_str());
    for (auto _ : state) {
        if (PackUimgImageFile(argument, outputPath) != 0) {
            state.SkipWithError("packing failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    std::remove(source.c_str());
    std::remove(output.c_str());
    rmdir(folder);
}

void BM_UimgCrc32(benchmark::State& state) {
    const Bytes bytes = firmwareBytes(static_cast<size_t>(state.range(0)));
    uint32_t running = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            UimgCrc32(running, bytes.data(), static_cast<uint32_t>(bytes.size()), true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const Bytes bytes = firmwareBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}

// Extracting and inflating the data of a 4 MiB image...
void BM_OpenImageFile(benchmark::State& state) {
    const CompressedImage image = compressedImage(static_cast<size_t>(state.range(0)));
    ZqGenericUpdateEngine engine(0x240000, 0xFFFFFF00);
    for (auto _ : state) {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (engine.OpenImageFile(image.image.data(), static_cast<uint32_t>(image.image.size()),
                                 image.header, data, size) != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
        delete[] data;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ...and its floor: a bare uncompress of the same bytes into a buffer of the same size.
void BM_Uncompress(benchmark::State& state) {
    const CompressedImage image = compressedImage(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto* data = new uint8_t[static_cast<size_t>(state.range(0))];
        uLongf size = static_cast<uLongf>(state.range(0));
        benchmark::DoNotOptimize(
            uncompress(data, &size, image.packed.data(), image.packed.size()));
        delete[] data;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_PackUimgImageFile)->Arg(1 << 20);
BENCHMARK(BM_UimgCrc32)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_OpenImageFile)->Arg(4 << 20);
BENCHMARK(BM_Uncompress)->Arg(4 << 20);
