// Stream throughput between two packet-messaging connections on one router, with 4 KiB and
// 64 KiB rings, beside a Unix socket pair moving the same bytes (the floor).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "BspRouter.h"
#include "BspStreamConnection.h"

namespace {

// A whole multiple of kChunk, 16 chunks here: the stream loops and the socket writer stop on chunk
// boundaries, so another size would move more bytes than the rate counts.
constexpr size_t kTransfer = 1 << 20;  // bytes per iteration
constexpr size_t kChunk = 64 << 10;    // bytes per Read and Write call

std::vector<uint8_t> pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps the low byte: index 8 gives 255, index 9 gives 286, stored as 30.
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return bytes;
}

void BM_BspStream(benchmark::State& state) {
    const uint32_t ringSize = static_cast<uint32_t>(state.range(0));
    if (BspInit(0x0100) != 0) {
        state.SkipWithError("BspInit failed");
        return;
    }
    BspStreamConnection* sender = BspCreateStream(ringSize, ringSize);
    BspStreamConnection* receiver = BspCreateStream(ringSize, ringSize);
    uint16_t address = 0;
    receiver->Bind(0, &address);
    receiver->Listen();
    sender->Bind(0, nullptr);
    // Accept runs on its own thread, which leaves this one free to connect to the address that
    // Bind filled in.
    std::thread accepting([&] { receiver->Accept(); });
    if (sender->Connect(address) != 0) {
        state.SkipWithError("Connect failed");
    }
    accepting.join();
    const std::vector<uint8_t> data = pattern(kChunk);
    std::vector<uint8_t> sink(kChunk);
    for (auto _ : state) {
        // One transfer is larger than either ring (1 MiB against 4 KiB or 64 KiB), so the writer
        // needs a reader draining at the same time.
        std::thread writing([&] {
            for (size_t sent = 0; sent < kTransfer; sent += kChunk) {
                sender->Write(data.data(), static_cast<int32_t>(kChunk));
            }
            // The tail leaves now rather than at the next tick.
            sender->Flush(0);
        });
        for (size_t received = 0; received < kTransfer; received += kChunk) {
            receiver->Read(sink.data(), static_cast<int32_t>(kChunk));
        }
        writing.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
    // The two ends close concurrently, and both calls have returned before either stream is
    // destroyed.
    std::thread closing([&] { receiver->Close(); });
    sender->Close();
    closing.join();
    BspDestroyStream(sender);
    BspDestroyStream(receiver);
    BspTerminate();
}
// The argument is the ring size in bytes. Real time is used because this thread's CPU time would
// miss the writing thread's work.
BENCHMARK(BM_BspStream)->Arg(4096)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SocketPair(benchmark::State& state) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const std::vector<uint8_t> data = pattern(kChunk);
    std::vector<uint8_t> sink(kChunk);
    for (auto _ : state) {
        std::thread writing([&] {
            size_t sent = 0;
            while (sent < kTransfer) {
                // A short write resumes inside the pattern: after 1,000 bytes the next call starts
                // at offset 1,000 and asks for 64,536.
                ssize_t n = write(sockets[0], data.data() + sent % kChunk,
                                  kChunk - sent % kChunk);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
        });
        size_t received = 0;
        while (received < kTransfer) {
            // A stream socket may return fewer bytes than asked, so the loop adds up what arrived.
            ssize_t n = read(sockets[1], sink.data(), kChunk);
            if (n <= 0) {
                break;
            }
            received += static_cast<size_t>(n);
        }
        writing.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
    close(sockets[0]);
    close(sockets[1]);
}
BENCHMARK(BM_SocketPair)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
