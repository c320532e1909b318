/*
 * Times the firmware-update code and sets two of its paths beside plain zlib: the image checksum
 * beside crc32, and the extraction of an image beside a bare uncompress. All input comes from one
 * fixed-seed generator, so the runs work on the same bytes. compressedImage wraps those bytes in a
 * chunked container, which both the extraction and the file dump take as input. The encoding and
 * dump benchmarks drive the update engine through in-process ports, one that swallows messages and
 * one that queues an answer for the engine to read back, so no device or cable time is in the
 * figures.
 */
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PackUimgImageFile.h"
#include "ZqFirmwareImage.h"
#include "ZqGenericUpdateEngine.h"
#include "ZqMidiFileDumpUpdateEngine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Firmware-like bytes: runs of repeated words with some noise, so zlib has work of the usual
// kind to do.
Bytes firmwareBytes(size_t count) {
    // The generator is made anew with the same seed on each call, so equal sizes give equal bytes.
    std::mt19937 random(42);
    Bytes bytes(count);
    for (size_t index = 0; index < count; ++index) {
        // In each block of 64 bytes the first 48 hold the block's number and the last 16 are
        // random. Index 130 is byte 2 of block 2 and becomes 2; index 180 is byte 52 of that block
        // and becomes noise. The block number wraps to 0 after 256 blocks.
        bytes[index] = (index % 64) < 48 ? static_cast<uint8_t>(index / 64)
                                         : static_cast<uint8_t>(random());
    }
    return bytes;
}

// Shifting from the top byte down gives the same order on any host: 0x240000 is appended as 00 24
// 00 00.
void putBigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The id must have at least four characters, and its terminator is not copied. The length counts
// the data alone, so the 52-byte HEAD takes 60 bytes in the image.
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

// Builds the container in memory: FORM, a length, the type ZqFF, then the chunks HEAD, dinf and
// data. Only the data chunk is compressed.
CompressedImage compressedImage(size_t size) {
    const Bytes plain = firmwareBytes(size);
    // compressBound gives the worst case for the buffer; compress2 then replaces packedSize with
    // the size really used, and the resize below drops the unused tail.
    uLongf packedSize = compressBound(plain.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, plain.data(), plain.size(), 6);
    packed.resize(packedSize);

    Bytes head;
    // The last word is the size before compression, which is what a reader needs to know for its
    // output buffer.
    for (const uint32_t word : {0u, 0u, 0x240000u, 1u, static_cast<uint32_t>(size)}) {
        putBigEndian(head, word);
    }
    // The five words fill 20 bytes; the resize adds 32 zero bytes to reach the chunk's 52.
    head.resize(52);
    Bytes dinf;
    for (const uint32_t word : {1u, 1u, 0u, static_cast<uint32_t>(size)}) {
        putBigEndian(dinf, word);
    }
    // The type opens the body, so the FORM length counts it: 4 + 60 for HEAD + 24 for dinf + 8 +
    // the packed bytes, which is 96 more than the packed size.
    Bytes body = {'Z', 'q', 'F', 'F'};
    putChunk(body, "HEAD", head);
    putChunk(body, "dinf", dinf);
    putChunk(body, "data", packed);
    CompressedImage result;
    result.image = {'F', 'O', 'R', 'M'};
    putBigEndian(result.image, static_cast<uint32_t>(body.size()));
    result.image.insert(result.image.end(), body.begin(), body.end());
    result.packed = packed;
    // The header is parsed from the finished bytes rather than filled in by hand, so it agrees
    // with the image handed out beside it.
    readImageHeader(result.image.data(), static_cast<uint32_t>(result.image.size()),
                    result.header);
    return result;
}

// Packing a 1 MiB transmitter image: read twice, checksummed, scrambled and written.
void BM_PackUimgImageFile(benchmark::State& state) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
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
    // rmdir removes only an empty folder, so both files go first.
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

// The zlib counterpart of BM_UimgCrc32, run over the same bytes and sizes. At 64 bytes the fixed
// cost of a call shows; at 1 MiB the cost per byte dominates.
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
        // The extracted buffer belongs to the caller, so it is freed on each pass, inside the
        // timed part.
        delete[] data;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ...and its floor: a bare uncompress of the same bytes into a buffer of the same size.
void BM_Uncompress(benchmark::State& state) {
    const CompressedImage image = compressedImage(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The buffer is allocated and freed inside the loop because the extraction benchmark also
        // pays for its buffer on each pass.
        auto* data = new uint8_t[static_cast<size_t>(state.range(0))];
        // uncompress reads this as the buffer's capacity and overwrites it with the bytes
        // produced, so it is set again for each pass.
        uLongf size = static_cast<uLongf>(state.range(0));
        benchmark::DoNotOptimize(
            uncompress(data, &size, image.packed.data(), image.packed.size()));
        delete[] data;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A device that answers every header and packet with ACK at once.
class AckingPort : public IZqSysExMessagePort {
public:
    // The length check covers the reads up to byte 7. A message of kind 0x02 gets its byte 7
    // echoed, so 05 is answered with 7F 05 F7 at the end; kind 0x01 gets 0 there. Other messages
    // are accepted without an answer.
    int32_t SendSysEx(const uint8_t* bytes, uint32_t length) override {
        if (length >= 8 && (bytes[6] == 0x01 || bytes[6] == 0x02)) {
            std::lock_guard<std::mutex> guard(mutex_);
            answers_.push_back({0xF0, 0x00, 0x01, 0x0C, bytes[4], bytes[5], 0x7F,
                                bytes[6] == 0x02 ? bytes[7] : uint8_t{0}, 0xF7});
        }
        return 0;
    }
    int32_t ReadSysEx(uint8_t* buffer, uint32_t size) override {
        // The reading thread's CPU clock, for the receive thread's share of the work.
        clockid_t clock = 0;
        pthread_getcpuclockid(pthread_self(), &clock);
        timespec now{};
        clock_gettime(clock, &now);
        // The thread clock runs from the thread's start, so each reading replaces the last instead
        // of being added to it.
        readerCpuNs = static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                      static_cast<uint64_t>(now.tv_nsec);
        std::lock_guard<std::mutex> guard(mutex_);
        // An empty queue returns 0 at once; this port does not block its reader.
        if (answers_.empty()) {
            return 0;
        }
        const Bytes answer = answers_.front();
        answers_.pop_front();
        std::memcpy(buffer, answer.data(), std::min<size_t>(size, answer.size()));
        return static_cast<int32_t>(answer.size());
    }
    std::atomic<uint64_t> readerCpuNs{0};

private:
    std::mutex mutex_;
    std::deque<Bytes> answers_;
};

// Turns the end callback into a blocking wait. Zero means not ended, so both end codes must differ
// from zero. Nothing resets ended_, so each dump needs a new listener.
class EndListener : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        if (status == kUpdateFailed || status == kUpdateComplete) {
            std::lock_guard<std::mutex> guard(mutex_);
            ended_ = status;
            changed_.notify_all();
        }
    }
    void OnUpdateProgress(float) override {}
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }
    uint32_t wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate is tested before sleeping, so an end reported before wait() is called is
        // not lost.
        changed_.wait(guard, [this] { return ended_ != 0; });
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t ended_ = 0;
};

// Encoding of data packets, measured through whole packets sent to a port that takes them.
class EncodingEngine : public ZqMidiFileDumpUpdateEngine {
public:
    EncodingEngine() : ZqMidiFileDumpUpdateEngine(0x240000, 0xFFFFFF00, 128, "bench") {
        AllocateBuffers();
    }
    int32_t encode(IZqSysExMessagePort* port, const Bytes& data) {
        Start(port, nullptr, 0);  // stores the port only
        uint32_t consumed = 0;
        uint32_t packet = 0;
        // Each call reports how much it took, and that moves the offset on; the loop relies on at
        // least one byte being consumed per packet.
        for (uint32_t offset = 0; offset < data.size(); offset += consumed) {
            SendDataPacket(data.data() + offset, static_cast<uint32_t>(data.size()) - offset,
                           packet, consumed);
            // The number runs from 0 to 127 and back to 0, which keeps it within the seven bits of
            // a MIDI data byte.
            packet = (packet + 1) & 0x7F;
        }
        return 0;
    }
};

class NullPort : public IZqSysExMessagePort {
public:
    int32_t SendSysEx(const uint8_t*, uint32_t) override { return 0; }
    int32_t ReadSysEx(uint8_t*, uint32_t) override { return 0; }
};

void BM_EncodeDataPackets(benchmark::State& state) {
    const Bytes data = firmwareBytes(static_cast<size_t>(state.range(0)));
    EncodingEngine engine;
    NullPort port;
    for (auto _ : state) {
        engine.encode(&port, data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A whole dump of 1 MiB at packet size 32 against a device that answers at once; the counter
// "receive_cpu_ms" is the receive thread's CPU time per dump.
void BM_FileDump(benchmark::State& state) {
    const CompressedImage image = compressedImage(static_cast<size_t>(state.range(0)));
    double receiveCpuNs = 0;
    for (auto _ : state) {
        AckingPort port;
        EndListener listener;
        {
            // The inner block destroys the engine while its port and listener still exist, and
            // before the CPU figure is read.
            ZqMidiFileDumpUpdateEngine engine(0x240000, 0xFFFFFF00, 32, "bench.bin");
            engine.AllocateBuffers();
            // The listener must be in place before Start: an end that went unheard would leave
            // wait() blocked.
            engine.SetListener(&listener);
            engine.Start(&port, image.image.data(), static_cast<uint32_t>(image.image.size()));
            if (listener.wait() != kUpdateComplete) {
                state.SkipWithError("the dump failed");
                break;
            }
        }
        receiveCpuNs += static_cast<double>(port.readerCpuNs.load());
    }
    state.counters["receive_cpu_ms"] =
        benchmark::Counter(receiveCpuNs / 1e6, benchmark::Counter::kAvgIterations);
    // The rate counts the uncompressed size, although the engine is given the compressed image.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_PackUimgImageFile)->Arg(1 << 20);
BENCHMARK(BM_UimgCrc32)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_OpenImageFile)->Arg(4 << 20);
BENCHMARK(BM_Uncompress)->Arg(4 << 20);
BENCHMARK(BM_EncodeDataPackets)->Arg(1 << 20);
// Real time is used because this thread sleeps in wait() during the dump, which its own CPU time
// would not show.
BENCHMARK(BM_FileDump)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
