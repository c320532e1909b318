// WAV and AIFF write and read of 10 s of 24-bit stereo audio at 48 kHz (2.88 MB of samples),
// loading at once and lazily with the first getData, beside libsndfile on the same bytes.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstring>
#include <vector>

#include "ZqAIFFFile.h"
#include "ZqMemoryFile.h"
#include "ZqMemoryFileStatic.h"
#include "ZqWAVFile.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrames = 10 * kRate;
// 24-bit samples take 3 bytes, so 480000 frames * 2 channels * 3 gives 2880000 bytes.
constexpr int kBytes = kFrames * kChannels * 3;

// The fixed seed gives the same bytes on each call, so runs stay comparable. Unsigned overflow
// wraps by definition, and the top byte is taken because the low bits of such a generator repeat
// after short periods.
std::vector<uint8_t> samples24() {
    std::vector<uint8_t> out(kBytes);
    uint32_t state = 12345;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// Builds the input of both ourRead and peerRead, so the two readers parse identical bytes. The
// result is a copy, as the memory file ends with this function.
template <class Audio>
std::vector<uint8_t> fileImage() {
    Audio audio;
    const std::vector<uint8_t> samples = samples24();
    audio.setData(samples.data(), samples.size());
    audio.setChannels(kChannels);
    audio.setBitsPerSample(24);
    audio.setSampleRate(kRate);
    ZqMemoryFile file;
    audio.write(&file);
    return std::vector<uint8_t>(file.data(), file.data() + file.length());
}

template <class Audio>
void ourWrite(benchmark::State& state) {
    Audio audio;
    const std::vector<uint8_t> samples = samples24();
    audio.setData(samples.data(), samples.size());
    audio.setChannels(kChannels);
    audio.setBitsPerSample(24);
    audio.setSampleRate(kRate);
    for (auto _ : state) {
        // A new file for each pass keeps the growth of its buffer inside the timing, as peerWrite
        // does with its Memory.
        ZqMemoryFile file;
        benchmark::DoNotOptimize(audio.write(&file));
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

template <class Audio>
void ourRead(benchmark::State& state) {
    const std::vector<uint8_t> image = fileImage<Audio>();
    const bool loadNow = state.range(0) != 0;
    for (auto _ : state) {
        // Declared before the audio object, so it is still there when a lazy getData runs and is
        // destroyed after it.
        ZqMemoryFileStatic file(image.data(), image.size());
        Audio audio;
        audio.read(&file, loadNow, "");
        // Called in both modes, so the lazy run also pays for loading its samples.
        benchmark::DoNotOptimize(audio.getData());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// libsndfile's virtual I/O over a byte vector.
struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }
// The new position is not held to the size: it may lie past the end, where memoryRead gives 0
// bytes and memoryWrite grows the vector.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? m->position
                                                 : static_cast<sf_count_t>(m->bytes.size());
    m->position = base + offset;
    return m->position;
}
sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t left = static_cast<sf_count_t>(m->bytes.size()) - m->position;
    // A short read at the end: with 4096 asked and 1000 left it gives 1000, and with the position
    // at or past the end it gives 0.
    const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
    std::memcpy(out, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}
sf_count_t memoryWrite(const void* in, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const size_t end = static_cast<size_t>(m->position + count);
    // Grows only when the write passes the end, so going back to rewrite a header keeps the bytes
    // after it. Writing 44 bytes at position 0 of 100 leaves the size at 100.
    if (end > m->bytes.size()) {
        m->bytes.resize(end);
    }
    std::memcpy(m->bytes.data() + m->position, in, static_cast<size_t>(count));
    m->position += count;
    return count;
}
sf_count_t memoryTell(void* user) { return static_cast<Memory*>(user)->position; }

// The initializers are positional and must keep the order of SF_VIRTUAL_IO: length, seek, read,
// write, tell.
SF_VIRTUAL_IO memoryIO{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

template <class Audio>
void peerRead(benchmark::State& state) {
    Memory memory{fileImage<Audio>()};
    std::vector<int> frames(static_cast<size_t>(kFrames) * kChannels);
    for (auto _ : state) {
        // The previous pass left the position where its reading ended, and the same Memory serves
        // all passes.
        memory.position = 0;
        // libsndfile wants the format field zero when it opens a file for reading, and fills in
        // the rest itself.
        SF_INFO info{};
        SNDFILE* file = sf_open_virtual(&memoryIO, SFM_READ, &info, &memory);
        // The count is in frames, not samples: kFrames frames fill kFrames * 2 ints, the size of
        // the buffer.
        benchmark::DoNotOptimize(sf_readf_int(file, frames.data(), kFrames));
        sf_close(file);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void peerWrite(benchmark::State& state, int format) {
    std::vector<int> frames(static_cast<size_t>(kFrames) * kChannels);
    for (size_t i = 0; i < frames.size(); ++i) {
        // libsndfile takes the upper three bytes of a 32-bit int as the 24-bit sample, so the low
        // byte is cleared: i = 1 gives 0x9E3779B1, stored as 0x9E377900.
        frames[i] = static_cast<int>((i * 2654435761u) & 0xFFFFFF00u);
    }
    for (auto _ : state) {
        Memory memory;
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = format | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open_virtual(&memoryIO, SFM_WRITE, &info, &memory);
        benchmark::DoNotOptimize(sf_writef_int(file, frames.data(), kFrames));
        // Closing completes the file through memoryIO, so it belongs in the timing and must come
        // before memory goes out of scope.
        sf_close(file);
        benchmark::DoNotOptimize(memory.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_WAVWrite(benchmark::State& state) { ourWrite<ZqWAVFile>(state); }
void BM_AIFFWrite(benchmark::State& state) { ourWrite<ZqAIFFFile>(state); }
// Argument 1 loads at once, 0 reads lazily and then loads with the first getData.
void BM_WAVRead(benchmark::State& state) { ourRead<ZqWAVFile>(state); }
void BM_AIFFRead(benchmark::State& state) { ourRead<ZqAIFFFile>(state); }
// The type only chooses the format of the image; libsndfile recognises it from the bytes.
void BM_PeerWAVRead(benchmark::State& state) { peerRead<ZqWAVFile>(state); }
void BM_PeerAIFFRead(benchmark::State& state) { peerRead<ZqAIFFFile>(state); }
void BM_PeerWAVWrite(benchmark::State& state) { peerWrite(state, SF_FORMAT_WAV); }
void BM_PeerAIFFWrite(benchmark::State& state) { peerWrite(state, SF_FORMAT_AIFF); }

}  // namespace

BENCHMARK(BM_WAVWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerWAVWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AIFFWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerAIFFWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WAVRead)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerWAVRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AIFFRead)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerAIFFRead)->Unit(benchmark::kMicrosecond);
