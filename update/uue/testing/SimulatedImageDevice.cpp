#include "SimulatedImageDevice.h"

#include <cstring>

namespace zqtest {
namespace {

// Little-endian fields, each aligned to its width from the start of the buffer.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at;
    uint32_t field(uint32_t width) {
        at = (at + width - 1) / width * width;
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i)
            if (at + i < bytes.size() && i < 4) v |= uint32_t(bytes[at + i]) << (8 * i);
        at += width;
        return v;
    }
    const uint8_t* raw(uint32_t elementSize, uint32_t count) {
        at = (at + elementSize - 1) / elementSize * elementSize;
        const uint8_t* p = at + size_t(elementSize) * count <= bytes.size() ? bytes.data() + at : nullptr;
        at += size_t(elementSize) * count;
        return p;
    }
};

struct Writer {
    std::vector<uint8_t> bytes;
    void field(uint32_t value, uint32_t width) {
        while (bytes.size() % width) bytes.push_back(0);
        for (uint32_t i = 0; i < width; ++i) bytes.push_back(i < 4 ? uint8_t(value >> (8 * i)) : 0);
    }
};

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

void SimulatedImageDevice::AttachSpsi(LoopbackSIService& transport) {
    transport.SetResponder([this](const SIFrame& request) { return AnswerSpsi(request); });
}

std::vector<SIFrame> SimulatedImageDevice::AnswerSpsi(const SIFrame& request) {
    // Request payload: a, sequence, 0, 0, then the command and its fields; alignment counts from
    // the payload's start. Reply fields follow the reply's own 4-byte header and align from there.
    Reader in{request.payload, 4};
    const uint32_t command = in.field(w3_);
    commandLog.push_back(command);
    int32_t status = 0;
    if (auto it = scriptedStatus.find(command); it != scriptedStatus.end()) status = it->second;
    Writer out;
    const SimImage* image = nullptr;
    for (const SimImage& candidate : images)
        if (candidate.id == currentImage_) image = &candidate;

    switch (command) {
    case 1:
        for (uint32_t v : {interfaceVersion, firstWidth, countWidth, smallWidth}) out.field(v, 1);
        break;
    case 2:
    case 6:
    case 8:
    case 9:
        if (command == 6) expectedChunk_ = 0;
        out.field(uint32_t(status), 4);
        break;
    case 3:
        out.field(uint32_t(images.size()), w3_);
        out.field(0, w2_);
        out.field(0, w2_);
        break;
    case 4: {
        const uint32_t index = in.field(w3_);
        SimImage record{};
        if (index < images.size()) record = images[index];
        out.field(record.status, w3_);
        out.field(record.version, 4);
        out.field(record.type, w3_);
        out.field(record.wordSize, w3_);
        out.field(0, w3_);
        out.field(record.selectionFlag, w3_);
        out.field(0, w2_);
        break;
    }
    case 5: {
        currentImage_ = in.field(w3_);
        for (int i = 0; i < 4; ++i) in.field(w2_);  // flags, word count, fifth, sixth
        in.field(w2_);                             // blob count (empty)
        const uint32_t pairs = in.field(w2_);
        for (uint32_t i = 0; i < pairs && i < 0x10000; ++i) {
            in.field(w3_);
            in.field(w3_);
            in.field(w2_);
        }
        receivedWords[currentImage_];
        out.field(maxChunkSize, w2_);
        out.field(uint32_t(timeouts.size()), w2_);
        for (const SimTimeout& t : timeouts) {
            out.field(t.key, w3_);
            out.field(t.kind, w3_);
            out.field(t.value, w2_);
        }
        break;
    }
    case 7: {
        const uint32_t index = in.field(w2_);
        const uint32_t first = in.field(w2_);
        const uint32_t second = in.field(w2_);
        const uint32_t count = in.field(w2_);
        const uint32_t wordSize = image ? image->wordSize : 1;
        const uint8_t* data = in.raw(wordSize, count);
        uint32_t s1 = 0, s2 = 0;
        if (data) Sums(data, wordSize, count, s1, s2);
        if (status == 0 && index != expectedChunk_) status = kSimBadChunkIndex;
        if (status == 0 && (!data || s1 != first || s2 != second)) status = kSimBadChecksum;
        if (status == 0) {
            auto& words = receivedWords[currentImage_];
            words.insert(words.end(), data, data + size_t(wordSize) * count);
            ++expectedChunk_;
        }
        chunkStatuses.push_back(status);
        uint32_t wish = 0;
        if (!nextChunkWishes.empty()) {
            wish = nextChunkWishes.front();
            nextChunkWishes.pop_front();
        }
        out.field(uint32_t(status), 4);
        out.field(wish, w2_);
        break;
    }
    case 10:
        in.field(w3_);
        in.field(w3_);
        out.field(uint32_t(status), 4);
        out.field(0, w3_);
        out.field(0, w3_);
        break;
    case 11:
        in.field(w3_);
        out.field(uint32_t(status), 4);
        break;
    case 12:
        out.field(in.field(w3_), w2_);
        out.field(0, w2_);
        out.field(0, w2_);
        out.field(0, w2_);
        break;
    default:
        return {};
    }
    if (command == 1 && firstWidth >= 1 && firstWidth <= 4 && countWidth >= 1 && countWidth <= 4 &&
        smallWidth >= 1 && smallWidth <= 4) {
        w2_ = countWidth;
        w3_ = smallWidth;
    }

    SIFrame reply;
    reply.payload = {request.header[0], request.payload[1], 0, 0};
    reply.payload.insert(reply.payload.end(), out.bytes.begin(), out.bytes.end());
    while (reply.payload.size() % 4) reply.payload.push_back(0);
    const size_t words = reply.payload.size() / 4;
    reply.header = {request.payload[0], request.header[1], uint8_t(words), uint8_t(words >> 8)};
    return {reply};
}

}  // namespace zqtest
