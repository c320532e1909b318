// Reading a 4 MiB big-endian image archive of 4-byte words (one byte reversal per word) beside a
// memcpy of the same bytes, and one SI request/reply exchange of 1 KiB each way through a
// transport that answers at once on the calling thread.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ImageArchive.h"
#include "ZqSIMsgLayer.h"

namespace {

constexpr uint32_t kArchiveWords = (4u << 20) / 4;
constexpr uint32_t kMessageBytes = 1024;

std::vector<uint8_t> BigEndianArchive() {
    ZqUUE::ImageArchive archive;
    auto node = std::make_unique<ZqUUE::ImageArchive::Node>();
    auto image = std::make_unique<ZqUUE::ImageArchive::Image>();
    image->info.wordSize = 4;
    image->info.wordCount = kArchiveWords;
    image->data.resize(size_t(kArchiveWords) * 4);
    for (size_t i = 0; i < image->data.size(); ++i) image->data[i] = static_cast<uint8_t>(i * 31 + 7);
    node->images.push_back(std::move(image));
    archive.nodes.push_back(std::move(node));
    ZqUUE::PlatformMemoryOutStream out;
    archive.Write(out);
    return out.bytes();
}

void BM_ReadBigEndianArchive(benchmark::State& state) {
    const std::vector<uint8_t> bytes = BigEndianArchive();
    for (auto _ : state) {
        ZqUUE::ImageArchive archive;
        ZqUUE::PlatformMemoryInStream in(bytes.data(), bytes.size());
        archive.Read(in);
        benchmark::DoNotOptimize(archive.nodes[0]->images[0]->data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadBigEndianArchive);

void BM_MemcpyFloor(benchmark::State& state) {
    const std::vector<uint8_t> bytes = BigEndianArchive();
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemcpyFloor);

// Keeps the last frame sent and hands it back as the reply, with the address byte and the
// reply's first payload byte swapped the way a device answers.
class EchoTransport : public ZqUUE::IZqSIService {
public:
    ZqUUE::UUEResult SendMessage(const uint8_t header[4], const uint8_t* payload, uint32_t bytes) override {
        std::memcpy(header_, header, 4);
        payload_.assign(payload, payload + bytes);
        return 0;
    }
    ZqUUE::UUEResult RegisterFilter(IMsgFilter* filter) override {
        filter_ = filter;
        return 0;
    }
    void UnregisterFilter(IMsgFilter* filter) override {
        if (filter_ == filter) filter_ = nullptr;
    }
    ZqUUE::UUEResult WaitForReply(IMsgFilter* filter, uint32_t) override {
        const uint8_t host = payload_[0];
        header_[0] = host;
        payload_[0] = device_;
        return filter->FilterMessage(header_, payload_.data(), uint32_t(payload_.size())) == 1 ? 0 : 0x80000010;
    }
    uint8_t device_ = 0x20;

private:
    uint8_t header_[4] = {};
    std::vector<uint8_t> payload_;
    IMsgFilter* filter_ = nullptr;
};

void BM_SIFrameAndUnframe1KiB(benchmark::State& state) {
    EchoTransport transport;
    ZqUUE::ZqSIMsgLayer layer(transport);
    ZqUUE::SIHandle session = ZqUUE::kNoHandle;
    layer.CreateSession(session, 0x10, 0x20, 3);
    std::vector<uint8_t> request(kMessageBytes, 0x5A), reply(kMessageBytes);
    for (auto _ : state) {
        ZqUUE::MsgTransaction exchange;
        exchange.Begin(layer, session);
        exchange.Write(request.data(), 1, kMessageBytes);
        exchange.Transact(5000);
        if (exchange.Read(reply.data(), 1, kMessageBytes) != kMessageBytes) {
            state.SkipWithError("short reply");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kMessageBytes);
}
BENCHMARK(BM_SIFrameAndUnframe1KiB);

}  // namespace
