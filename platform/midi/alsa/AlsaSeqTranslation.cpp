/*
 * Translates between MIDI bytes and ALSA sequencer events, paces long SysEx transfers and maps
 * sequencer addresses to source endpoints. For pacing, a transfer is cut into chunks, each chunk's
 * offset gives its due time, and the caller's write gets it once that time has come. The codec
 * keeps one parser across calls, so a message split between two encode calls is still completed.
 */
#include "AlsaSeqTranslation.h"

#include <algorithm>

namespace {

// The parser's buffer: large enough for every short message and one SysEx chunk.
constexpr std::size_t kParserBufferBytes = kAlsaSysexChunkBytes;

}  // namespace

// Returns offset and size pairs in order. With a chunk size of K, a length of 2K + 10 gives (0,
// K), (K, K), (2K, 10); an exact multiple gets no empty tail, and length 0 gives no chunks.
std::vector<std::pair<std::size_t, std::size_t>> AlsaSysexChunks(std::size_t length) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    chunks.reserve(length / kAlsaSysexChunkBytes + 1);
    for (std::size_t offset = 0; offset < length; offset += kAlsaSysexChunkBytes) {
        chunks.emplace_back(offset, std::min(kAlsaSysexChunkBytes, length - offset));
    }
    return chunks;
}

std::chrono::nanoseconds AlsaSysexDueTime(std::size_t offset, int32_t bytesPerSecond) {
    if (bytesPerSecond <= 0) {
        return std::chrono::nanoseconds{0};
    }
    // Whole seconds and the rest apart, so that no product leaves 64 bits.
    const auto bytes = static_cast<uint64_t>(offset);
    const auto rate = static_cast<uint64_t>(bytesPerSecond);
    // Offset 7000 at 3000 bytes per second: 2 s plus 1000 * 10^9 / 3000, so 2,333,333,333 ns.
    const uint64_t nanoseconds =
        bytes / rate * 1'000'000'000ull + bytes % rate * 1'000'000'000ull / rate;
    return std::chrono::nanoseconds{static_cast<int64_t>(nanoseconds)};
}

OSStatus AlsaSendPacedSysex(const uint8_t* data, std::size_t length, int32_t bytesPerSecond,
                            AlsaPacingClock& clock,
                            const std::function<OSStatus(const uint8_t*, std::size_t)>& write) {
    const std::chrono::nanoseconds start = clock.now();
    for (const auto& [offset, size] : AlsaSysexChunks(length)) {
        // Counted from the common start, not from the previous chunk, so time spent in write does
        // not add up as drift. The first chunk is due at once.
        const std::chrono::nanoseconds due = start + AlsaSysexDueTime(offset, bytesPerSecond);
        if (clock.now() < due && !clock.waitUntil(due)) {
            return kMIDIMessageSendErr;
        }
        if (OSStatus status = write(data + offset, size); status != noErr) {
            return status;
        }
    }
    return noErr;
}

AlsaMidiEventCodec::AlsaMidiEventCodec() {
    snd_midi_event_t* parser = nullptr;
    if (snd_midi_event_new(kParserBufferBytes, &parser) == 0) {
        parser_.reset(parser);
        // Makes decode put a status byte on every message instead of using running status.
        snd_midi_event_no_status(parser, 1);
    }
}

void AlsaMidiEventCodec::encode(const uint8_t* data, std::size_t length,
                                const std::function<void(const snd_seq_event_t&)>& out) {
    if (!parser_) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        if (snd_midi_event_encode_byte(parser_.get(), data[i], &event) == 1 &&
            event.type != SND_SEQ_EVENT_NONE) {
            // A SysEx event points into the parser's buffer, so the callback must use or copy it
            // before returning.
            out(event);
        }
    }
}

std::vector<uint8_t> AlsaMidiEventCodec::decode(const snd_seq_event_t& event) {
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        const auto* bytes = static_cast<const uint8_t*>(event.data.ext.ptr);
        if (bytes == nullptr) {
            return {};
        }
        return std::vector<uint8_t>(bytes, bytes + event.data.ext.len);
    }
    if (!parser_) {
        return {};
    }
    unsigned char buffer[16];
    const long count = snd_midi_event_decode(parser_.get(), buffer, sizeof buffer, &event);
    if (count <= 0) {
        return {};
    }
    return std::vector<uint8_t>(buffer, buffer + count);
}

void AlsaSeqSourceTable::bind(int client, int port, MIDIEndpointRef source) {
    sources_[{client, port}] = source;
}

void AlsaSeqSourceTable::dropClient(int client) {
    std::erase_if(sources_, [client](const auto& entry) { return entry.first.first == client; });
}

// Returns 0 for an address that was never bound or whose client was dropped.
MIDIEndpointRef AlsaSeqSourceTable::find(int client, int port) const {
    auto found = sources_.find({client, port});
    return found != sources_.end() ? found->second : 0;
}
