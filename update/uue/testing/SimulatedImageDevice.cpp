/*
 * Plays the device side of the image transfer. Both front ends, SPSI frames and a raw byte stream,
 * wrap a request in a Reader and pass it with a Writer to Answer, which parses the fields, updates
 * the model and writes the reply. State carries over between commands: 1 sets the field widths for
 * later ones, 5 selects the image, 6 resets the expected chunk index and 7 delivers the chunks.
 * The front ends differ in alignment, in framing and in a few reply fields.
 */
#include "SimulatedImageDevice.h"

#include <algorithm>
#include <cstring>

namespace zqtest {
namespace {

constexpr uint8_t kStreamHeader[3] = {0xAA, 0x00, 0x00};

// The second sum adds up the running first sum, which makes it depend on word order: words 1, 2, 3
// give 6 and 10, but 3, 2, 1 give 6 and 14. Both wrap at 32 bits. wordSize may be at most 4, as a
// larger shift would be undefined.
void Sums(const uint8_t* data, uint32_t wordSize, uint32_t count, uint32_t& first, uint32_t& second) {
    first = second = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        for (uint32_t b = 0; b < wordSize; ++b) word |= uint32_t(data[i * wordSize + b]) << (8 * b);
        first += word;
        second += first;
    }
}

}  // namespace

// Little-endian fields; with alignment (SPSI) each starts at a multiple of its width from the
// start of the buffer. Reading past the end yields zeros and marks the reader short.
struct SimulatedImageDevice::Reader {
    const std::vector<uint8_t>& bytes;
    size_t at;
    bool align;
    bool shortOfBytes = false;
    // With alignment, a 4-byte field at position 5 is read from 8 and leaves the position at 12;
    // without it, bytes 5 to 8 are read. The position advances even when bytes are missing.
    uint32_t field(uint32_t width) {
        if (align) at = (at + width - 1) / width * width;
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i)
            if (at + i < bytes.size() && i < 4) v |= uint32_t(bytes[at + i]) << (8 * i);
        if (at + width > bytes.size()) shortOfBytes = true;
        at += width;
        return v;
    }
    // The result points into bytes, so it must be used before that buffer is changed; it is null
    // when the block is not entirely there.
    const uint8_t* raw(uint32_t elementSize, uint32_t count) {
        if (align) at = (at + elementSize - 1) / elementSize * elementSize;
        const size_t size = size_t(elementSize) * count;
        const uint8_t* p = at + size <= bytes.size() ? bytes.data() + at : nullptr;
        if (!p) shortOfBytes = true;
        at += size;
        return p;
    }
};

struct SimulatedImageDevice::Writer {
    bool align;
    std::vector<uint8_t> bytes;
    // A 1-byte field followed by a 4-byte one takes 8 bytes with alignment, 3 of them zeros, and 5
    // without.
    void field(uint32_t value, uint32_t width) {
        while (align && bytes.size() % width) bytes.push_back(0);
        for (uint32_t i = 0; i < width; ++i) bytes.push_back(i < 4 ? uint8_t(value >> (8 * i)) : 0);
    }
};

bool SimulatedImageDevice::Answer(uint32_t command, Reader& in, Writer& out, Front front) {
    const bool stream = front == Front::stream;
    int32_t status = 0;
    if (auto it = scriptedStatus.find(command); it != scriptedStatus.end()) status = it->second;
    const SimImage* image = nullptr;
    // If no entry has the current ID, image stays null and chunks are treated as 1-byte words;
    // among duplicate IDs the last entry wins.
    for (const SimImage& candidate : images)
        if (candidate.id == currentImage_) image = &candidate;

    // Request fields first: a stream request that is not complete yet changes nothing.
    uint32_t args[5] = {};
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    switch (command) {
    case 1: case 2: case 3: case 6: case 8: case 9:
        break;
    case 4: case 11:
        args[0] = in.field(w3_);
        break;
    case 5: {
        args[0] = in.field(w3_);
        for (int i = 1; i < 5; ++i) args[i] = in.field(w2_);  // flags, word count, fifth, sixth
        const uint32_t blob = in.field(w2_);
        if (blob) in.raw(1, blob);
        const uint32_t pairs = in.field(w2_);
        // Stopping at the first missing byte keeps a large pair count in a short request from
        // spinning through the loop.
        for (uint32_t i = 0; i < pairs && i < 0x10000 && !in.shortOfBytes; ++i) {
            in.field(w3_);
            in.field(w3_);
            in.field(w2_);
        }
        break;
    }
    case 7: {
        for (int i = 0; i < 3; ++i) args[i] = in.field(w2_);  // index, first sum, second sum
        count = in.field(w2_);
        data = in.raw(image ? image->wordSize : 1, count);
        break;
    }
    case 10: case 12:
        args[0] = in.field(w3_);
        args[1] = in.field(w3_);
        break;
    default:
        return false;
    }
    // A stream request can be parsed again once more bytes arrive, so it is neither logged nor
    // applied yet. An SPSI frame is all there will be: missing fields count as zero, and a chunk
    // with its words cut off has null data and fails the checksum test.
    if (stream && in.shortOfBytes) return false;
    commandLog.push_back(command);

    switch (command) {
    case 1: {
        const bool bad = badQueryReplies > 0;
        if (bad) --badQueryReplies;
        for (uint32_t v : {interfaceVersion, firstWidth, countWidth, bad ? 0u : smallWidth}) out.field(v, 1);
        // Widths outside 1 to 4 are announced but not adopted: zero would divide by zero in the
        // aligned codec, and a value holds just 4 bytes.
        if (!bad && firstWidth >= 1 && firstWidth <= 4 && countWidth >= 1 && countWidth <= 4 && smallWidth >= 1 &&
            smallWidth <= 4) {
            // The new widths hold from the next command on.
            pendingWidths_ = true;
        }
        break;
    }
    case 2: case 6: case 8: case 9:
        if (command == 6) expectedChunk_ = 0;
        out.field(uint32_t(status), 4);
        break;
    case 3:
        out.field(imageCount == UINT32_MAX ? uint32_t(images.size()) : imageCount, w3_);
        out.field(0, w2_);
        out.field(0, w2_);
        break;
    case 4: {
        SimImage record{};
        // The argument is a position in the table, unlike the image ID of command 5; a position
        // past the end is answered with the default record.
        if (args[0] < images.size()) record = images[args[0]];
        out.field(record.status, w3_);
        out.field(record.version, 4);
        out.field(record.type, w3_);
        out.field(record.wordSize, w3_);
        out.field(0, w3_);
        out.field(record.selectionFlag, w3_);
        out.field(0, w2_);
        break;
    }
    case 5:
        currentImage_ = args[0];
        // The stream reply starts with a decision word. Refusal, 0, adds a 4-byte zero, 1
        // continues with the chunk limits, and other values are sent alone. SPSI goes straight to
        // the limits.
        if (stream) {
            out.field(negotiationDecision, w3_);
            if (negotiationDecision == 0) {
                out.field(0, 4);
                break;
            }
            if (negotiationDecision != 1) break;
        }
        // The lookup alone creates an empty entry, so an image that was accepted but got no chunks
        // still shows up.
        receivedWords[currentImage_];
        out.field(maxChunkSize, w2_);
        out.field(uint32_t(timeouts.size()), w2_);
        for (const SimTimeout& t : timeouts) {
            out.field(t.key, w3_);
            out.field(t.kind, w3_);
            out.field(t.value, w2_);
        }
        break;
    case 7: {
        const uint32_t wordSize = image ? image->wordSize : 1;
        uint32_t s1 = 0, s2 = 0;
        if (data) Sums(data, wordSize, count, s1, s2);
        // A scripted status comes first, then the index, then the sums. A rejected chunk stores
        // nothing and leaves expectedChunk_ alone, so the host can send the same index again.
        if (status == 0 && args[0] != expectedChunk_) status = kSimBadChunkIndex;
        if (status == 0 && (!data || s1 != args[1] || s2 != args[2])) status = kSimBadChecksum;
        if (status == 0) {
            auto& words = receivedWords[currentImage_];
            words.insert(words.end(), data, data + size_t(wordSize) * count);
            chunkSizes.push_back(count);
            ++expectedChunk_;
        }
        chunkStatuses.push_back(status);
        uint32_t wish = 0;
        // Rejected chunks use up a wish too, as one is taken for each reply.
        if (!nextChunkWishes.empty()) {
            wish = nextChunkWishes.front();
            nextChunkWishes.pop_front();
        }
        out.field(uint32_t(status), 4);
        out.field(wish, stream ? w3_ : w2_);
        break;
    }
    case 10:
        out.field(uint32_t(status), 4);
        out.field(0, w3_);
        out.field(0, w3_);
        break;
    case 11:
        out.field(uint32_t(status), 4);
        break;
    case 12:
        out.field(args[0], w2_);
        out.field(0, w2_);
        out.field(0, w2_);
        out.field(0, w2_);
        break;
    }
    if (pendingWidths_) {
        pendingWidths_ = false;
        w2_ = countWidth;
        w3_ = smallWidth;
    }
    return true;
}

void SimulatedImageDevice::AttachSpsi(LoopbackSIService& transport) {
    transport.SetResponder([this](const SIFrame& request) { return AnswerSpsi(request); });
}

std::vector<SIFrame> SimulatedImageDevice::AnswerSpsi(const SIFrame& request) {
    // Request payload: a, sequence, 0, 0, then the command and its fields; alignment counts from
    // the payload's start. Reply fields follow the reply's own 4-byte header and align from there.
    Reader in{request.payload, 4, true};
    const uint32_t command = in.field(w3_);
    Writer out{true, {}};
    if (!Answer(command, in, out, Front::spsi)) return {};

    SIFrame reply;
    // Addresses are swapped and the sequence echoed, which is what Transaction::FilterMessage
    // compares. With 5 bytes of fields the payload is 9 bytes, padded to 12, and the header
    // announces 3 words.
    reply.payload = {request.header[0], request.payload[1], 0, 0};
    reply.payload.insert(reply.payload.end(), out.bytes.begin(), out.bytes.end());
    while (reply.payload.size() % 4) reply.payload.push_back(0);
    const size_t words = reply.payload.size() / 4;
    reply.header = {request.payload[0], request.header[1], uint8_t(words), uint8_t(words >> 8)};
    return {reply};
}

void SimulatedImageDevice::StreamOut(const uint8_t* bytes, uint32_t length) {
    streamRequest_.insert(streamRequest_.end(), bytes, bytes + length);
    for (;;) {
        // Bytes before a request header are noise: the device looks for the next header.
        size_t start = 0;
        while (start + 3 <= streamRequest_.size() && std::memcmp(&streamRequest_[start], kStreamHeader, 3) != 0)
            ++start;
        // When no header is found the last two bytes survive, as they may begin one: of 11 22 AA
        // 00, the AA 00 stays until the next piece arrives.
        streamRequest_.erase(streamRequest_.begin(), streamRequest_.begin() + std::min(start, streamRequest_.size()));
        if (streamRequest_.size() < 4) return;
        Reader in{streamRequest_, 4, false};
        Writer out{false, {}};
        if (!Answer(streamRequest_[3], in, out, Front::stream)) {
            if (in.shortOfBytes) return;  // the rest of the request is still to come
            // An unknown command has no known length, so just its 4 header bytes are dropped and
            // the search resumes behind them.
            streamRequest_.erase(streamRequest_.begin(), streamRequest_.begin() + 4);
            continue;
        }
        // Erased only after Answer returned, because chunk data is read directly from this buffer;
        // in.at is now the request's full length.
        streamRequest_.erase(streamRequest_.begin(), streamRequest_.begin() + std::min(in.at, streamRequest_.size()));
        streamReply_.insert(streamReply_.end(), out.bytes.begin(), out.bytes.end());
    }
}

uint32_t SimulatedImageDevice::StreamIn(uint8_t* buffer, uint32_t length) {
    uint32_t given = 0;
    while (given < length && !streamReply_.empty()) {
        buffer[given++] = streamReply_.front();
        streamReply_.pop_front();
    }
    return given;
}

}  // namespace zqtest
