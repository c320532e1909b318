// The SPSI update device's reading of the answers a device sends through the SI message layer
// (update/uue/UpdateSpsiDevice.h, ZqSIMsgLayer.h): query, session, device and image information,
// negotiation, chunks and their statuses, each answer a frame of the SI transport.
//
// Properties: whatever comes back (a frame cut short, a foreign address or sequence, a length
// that lies, no frame at all), a command ends with a result or with the layer's own exception,
// never another one; the field widths a query announces are taken only when each is 1 to 4 bytes,
// otherwise the device keeps those it had; a count read from an answer never exceeds the
// device's limit; every value a command reads from the reply its transaction took is what a
// model of the SPSI fields reads there (each field at its wire width, aligned to a multiple of
// it from the message's start, little-endian, 0 where the message has no whole field left,
// counts above 65535 taken as 65535); a reply with the request's own address and sequence whose
// length word counts the words it carries (the transaction header's at least) is taken; a query's
// widths are taken exactly when each is 1 to 4 bytes; every request is whole words that its
// length word counts, and a negotiation or chunk request carries its blob or words.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IZqSIService.h"
#include "UUEExceptions.h"
#include "UpdateSpsiDevice.h"
#include "ZqSIMsgLayer.h"

namespace {

using namespace ZqUUE;

constexpr size_t kLongReplyBytes = 70000;

// The transport: each frame sent is answered at once from the fuzzer's bytes. An answer is a
// control byte (bit 0: no answer; bit 1: the frame's own header and address bytes instead of
// the request's; bit 2: the length word from the bytes instead of the frame's length; bit 3: the
// payload bytes repeated to 70,000 bytes, a reply past 64 KiB), a length byte, and that many
// payload bytes after the two address bytes.
class AnsweringTransport : public IZqSIService {
public:
    explicit AnsweringTransport(zqfuzz::ByteReader& reader) : reader_(reader) {}

    UUEResult SendMessage(const uint8_t header[4], const uint8_t* payload,
                          uint32_t payloadBytes) override {
        // A request is whole words, padded, and its length word counts them.
        ZQ_FUZZ_CHECK(payloadBytes % 4 == 0 &&
                          (header[2] | uint32_t{header[3]} << 8) * 4 == payloadBytes,
                      "a request of " + std::to_string(payloadBytes) + " bytes is framed as " +
                          std::to_string(header[2] | uint32_t{header[3]} << 8) + " words");
        lastRequest.assign(payload, payload + payloadBytes);
        const uint8_t control = reader_.byte();
        const size_t length = reader_.byte();
        if ((control & 1) != 0 || reader_.atEnd()) {
            return kUUEOk;
        }
        std::vector<uint8_t> body(2);
        uint8_t answerHeader[4] = {};
        if ((control & 2) != 0 || payloadBytes < 2) {
            for (uint8_t& byte : answerHeader) {
                byte = reader_.byte();
            }
            body[0] = reader_.byte();
            body[1] = reader_.byte();
        } else {
            answerHeader[0] = payload[0];
            answerHeader[1] = header[1];
            body[0] = header[0];
            body[1] = payload[1];
        }
        const std::vector<uint8_t> rest = reader_.bytes(length);
        body.insert(body.end(), rest.begin(), rest.end());
        if ((control & 8) != 0 && !rest.empty()) {
            // A reply past 64 KiB (its word count still within 16 bits): the bytes repeated.
            for (size_t at = 0; body.size() < kLongReplyBytes; ++at) {
                body.push_back(rest[at % rest.size()]);
            }
        }
        if ((control & 4) == 0) {
            const size_t words = body.size() / 4;
            answerHeader[2] = static_cast<uint8_t>(words);
            answerHeader[3] = static_cast<uint8_t>(words >> 8);
        }
        // A copy of the list: a filter may unregister itself while it is called.
        const std::set<IMsgFilter*> filters = filters_;
        bool taken = false;
        for (IMsgFilter* filter : filters) {
            if (filter->FilterMessage(answerHeader, body.data(), static_cast<uint32_t>(body.size())) ==
                1) {
                claimed_.insert(filter);
                // The reply message: the frame's words after the 4-byte transaction header.
                const size_t frame = (answerHeader[2] | size_t{answerHeader[3]} << 8) * 4;
                lastReply.assign(body.begin() + 4, body.begin() + static_cast<long>(frame));
                taken = true;
                break;
            }
        }
        // An answer with the request's own address and sequence whose length word counts the
        // words it carries, at least the transaction header's, is the transaction's reply.
        ZQ_FUZZ_CHECK(taken || (control & 6) != 0 || payloadBytes < 2 || body.size() < 4,
                      "a whole reply of " + std::to_string(body.size()) +
                          " bytes to the transaction's own request was not taken");
        return kUUEOk;
    }
    UUEResult RegisterFilter(IMsgFilter* filter) override {
        filters_.insert(filter);
        claimed_.erase(filter);
        return kUUEOk;
    }
    void UnregisterFilter(IMsgFilter* filter) override {
        filters_.erase(filter);
        claimed_.erase(filter);
    }
    UUEResult WaitForReply(IMsgFilter* filter, uint32_t) override {
        return claimed_.count(filter) != 0 ? kUUEOk : kUUENoReply;
    }

    std::vector<uint8_t> lastReply;
    std::vector<uint8_t> lastRequest;

private:
    zqfuzz::ByteReader& reader_;
    std::set<IMsgFilter*> filters_;
    std::set<IMsgFilter*> claimed_;
};

constexpr uint32_t kMaxCommands = 32;

bool sameWidths(const SpsiFieldWidths& a, const SpsiFieldWidths& b) {
    return a.interfaceVersion == b.interfaceVersion && a.firstWidth == b.firstWidth &&
           a.countWidth == b.countWidth && a.smallWidth == b.smallWidth;
}

// The SPSI fields of a reply message as the model reads them.
class Fields {
public:
    Fields(const std::vector<uint8_t>& message, const SpsiFieldWidths& widths)
        : message_(message), widths_(widths) {}

    uint32_t get(uint32_t wire, uint32_t member = 4) {
        const size_t start = (position_ + wire - 1) / wire * wire;
        if (start >= message_.size()) {
            position_ = message_.size();
            return 0;
        }
        if (message_.size() - start < wire) {
            position_ = start;
            return 0;
        }
        uint32_t value = 0;
        for (uint32_t k = 0; k < wire && k < member && k < 4; ++k) {
            value |= uint32_t{message_[start + k]} << (8 * k);
        }
        position_ = start + wire;
        return value;
    }
    uint32_t small(uint32_t member = 4) { return get(widths_.smallWidth, member); }
    uint32_t count() { return get(widths_.countWidth); }
    uint32_t entries() { return std::min<uint32_t>(count(), UpdateSpsiDevice::kMaxCount); }
    uint32_t status() { return get(4); }
    void pairs(std::vector<uint64_t>& out) {
        const uint32_t n = entries();
        out.push_back(n);
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(small());
            out.push_back(small());
            out.push_back(count());
        }
    }

private:
    const std::vector<uint8_t>& message_;
    SpsiFieldWidths widths_;
    size_t position_ = 0;
};

void pairsOf(const std::vector<PairEntry>& pairs, std::vector<uint64_t>& out) {
    out.push_back(pairs.size());
    for (const PairEntry& p : pairs) {
        out.insert(out.end(), {p.key, p.first, p.second});
    }
}

// Runs one command: the values it read against what the model reads from the reply its
// transaction took (at the widths from before the command).
void runCommand(UpdateSpsiDevice& device, AnsweringTransport& transport, uint8_t command,
                uint32_t argument) {
    int32_t status = 0;
    const SpsiFieldWidths before = device.widths();
    // Kept for the process: a count at its limit fills them with some 200,000 values, and
    // growing them again for every command costs more than the reading under test.
    static thread_local std::vector<uint64_t> got;
    static thread_local std::vector<uint64_t> want;
    got.clear();
    want.clear();
    transport.lastReply.clear();
    const auto model = [&](const std::function<void(Fields&, std::vector<uint64_t>&)>& read) {
        Fields fields(transport.lastReply, before);
        read(fields, want);
    };
    const auto statusModel = [](Fields& f, std::vector<uint64_t>& out) {
        out.push_back(f.status());
    };
    switch (command % 12) {
        case 0: {
            DeviceQueryInfo info;
            const UUEResult result = device.QueryDevice(info);
            const SpsiFieldWidths& after = device.widths();
            if (result == kUUEOk) {
                ZQ_FUZZ_CHECK(after.firstWidth >= 1 && after.firstWidth <= 4 &&
                                  after.countWidth >= 1 && after.countWidth <= 4 &&
                                  after.smallWidth >= 1 && after.smallWidth <= 4,
                              "widths outside 1 to 4 were taken");
            } else {
                ZQ_FUZZ_CHECK(sameWidths(before, after), "refused widths changed the device's");
            }
            got = {info.interfaceVersion, info.firstWidth, info.countWidth, info.smallWidth};
            model([](Fields& f, std::vector<uint64_t>& out) {
                for (int k = 0; k < 4; ++k) {
                    out.push_back(f.get(1));
                }
            });
            // The widths are taken exactly when each is 1 to 4 bytes.
            ZQ_FUZZ_CHECK((result == kUUEOk) == std::all_of(want.begin() + 1, want.end(),
                                                             [](uint64_t width) {
                                                                 return width >= 1 && width <= 4;
                                                             }),
                          "widths " + std::to_string(want[1]) + ", " + std::to_string(want[2]) +
                              ", " + std::to_string(want[3]) + " were " +
                              (result == kUUEOk ? "taken" : "refused"));
            break;
        }
        case 1:
            device.BeginSession(status);
            got = {static_cast<uint32_t>(status)};
            model(statusModel);
            break;
        case 2: {
            DeviceInfo info;
            device.GetDeviceInfo(info);
            ZQ_FUZZ_CHECK(info.smallValues.size() <= UpdateSpsiDevice::kMaxCount &&
                              info.pairs.size() <= UpdateSpsiDevice::kMaxCount,
                          "more entries than the limit");
            got = {info.imageCount, info.smallValues.size()};
            for (const SmallEntry& e : info.smallValues) {
                got.insert(got.end(), {e.key, e.value});
            }
            pairsOf(info.pairs, got);
            model([](Fields& f, std::vector<uint64_t>& out) {
                out.push_back(f.small());
                const uint32_t count = f.entries();
                out.push_back(count);
                for (uint32_t i = 0; i < count; ++i) {
                    out.push_back(f.small());
                    out.push_back(f.small(1));
                }
                f.pairs(out);
            });
            break;
        }
        case 3: {
            DevImageInfo info;
            device.GetImageInfo(argument, info);
            ZQ_FUZZ_CHECK(info.pairs.size() <= UpdateSpsiDevice::kMaxCount,
                          "more pairs than the limit");
            got = {info.status, info.version, info.type, info.wordSize, info.unnamedByte,
                   info.selectionFlag};
            pairsOf(info.pairs, got);
            model([](Fields& f, std::vector<uint64_t>& out) {
                out.push_back(f.small());
                out.push_back(f.get(4));
                out.push_back(f.small());
                out.push_back(f.small());
                out.push_back(f.small(1));
                out.push_back(f.small(1));
                f.pairs(out);
            });
            break;
        }
        case 4: {
            const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
            UpdateRequest request;
            request.imageId = argument;
            request.wordCount = 6;
            request.blob = DataBlob{blob, 1, sizeof blob};
            request.pairs = {{1, 2, 3}};
            UpdateConstraints constraints;
            device.NegotiateUpdate(request, constraints);
            ZQ_FUZZ_CHECK(std::search(transport.lastRequest.begin(), transport.lastRequest.end(),
                                      blob, blob + sizeof blob) != transport.lastRequest.end(),
                          "the negotiation's request does not carry its blob");
            ZQ_FUZZ_CHECK(constraints.timeouts.size() <= UpdateSpsiDevice::kMaxCount,
                          "more time-outs than the limit");
            got = {constraints.maxChunkSize};
            pairsOf(constraints.timeouts, got);
            model([](Fields& f, std::vector<uint64_t>& out) {
                out.push_back(f.count());
                f.pairs(out);
            });
            break;
        }
        case 5:
            device.StartUpdate(status);
            got = {static_cast<uint32_t>(status)};
            model(statusModel);
            break;
        case 6: {
            const uint8_t words[8] = {9, 8, 7, 6, 5, 4, 3, 2};
            ChunkInfo chunk;
            chunk.chunkIndex = argument;
            chunk.data = DataBlob{words, 4, 2};
            uint32_t next = 0;
            device.SendChunk(chunk, status, next);
            ZQ_FUZZ_CHECK(std::search(transport.lastRequest.begin(), transport.lastRequest.end(),
                                      words, words + sizeof words) != transport.lastRequest.end(),
                          "the chunk's request does not carry its words");
            got = {static_cast<uint32_t>(status), next};
            model([](Fields& f, std::vector<uint64_t>& out) {
                out.push_back(f.status());
                out.push_back(f.count());
            });
            break;
        }
        case 7:
            device.AbortUpdate(status);
            got = {static_cast<uint32_t>(status)};
            model(statusModel);
            break;
        case 8:
            device.EndUpdate(status);
            got = {static_cast<uint32_t>(status)};
            model(statusModel);
            break;
        case 9: {
            CloseResult result;
            device.CloseSession(static_cast<uint8_t>(argument), status, result);
            got = {static_cast<uint32_t>(status), result.byte, result.word};
            model([](Fields& f, std::vector<uint64_t>& out) {
                out.push_back(f.status());
                out.push_back(f.small(1));
                out.push_back(f.small());
            });
            break;
        }
        case 10:
            device.SendWord(argument, status);
            got = {static_cast<uint32_t>(status)};
            model(statusModel);
            break;
        default: {
            ChunkInfo chunk;
            device.ReadChunk(argument, argument + 1, chunk);
            ZQ_FUZZ_CHECK(chunk.data.data == nullptr &&
                              chunk.data.count <= UpdateSpsiDevice::kMaxCount,
                          "a chunk read hands out data or too large a count");
            got = {chunk.chunkIndex, chunk.firstSum, chunk.secondSum, chunk.data.count};
            model([](Fields& f, std::vector<uint64_t>& out) {
                for (int k = 0; k < 3; ++k) {
                    out.push_back(f.count());
                }
                out.push_back(f.entries());
            });
            break;
        }
    }
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    ZQ_FUZZ_CHECK(got == want,
                  "command " + std::to_string(command % 12 + 1) + ": value " + std::to_string(at) +
                      " of " + std::to_string(got.size()) + " read is " +
                      (at < got.size() ? std::to_string(got[at]) : "missing") + ", the model's " +
                      (at < want.size() ? std::to_string(want[at]) : "missing"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    AnsweringTransport transport(reader);
    ZqSIMsgLayer layer(transport);
    SIHandle session = kNoHandle;
    layer.CreateSession(session, 0x21, 0x05, 0x3C);
    UpdateSpsiDevice device(layer, session);
    for (uint32_t round = 0; round < kMaxCommands && !reader.atEnd(); ++round) {
        const uint8_t command = reader.byte();
        const uint32_t argument = reader.byte();
        try {
            runCommand(device, transport, command, argument);
        } catch (const ZqUUE::Exception&) {
            // The layer's own refusal: the engine turns it into a result code.
        } catch (const std::exception& other) {
            ZQ_FUZZ_CHECK(false, std::string("a command threw another exception: ") + other.what());
        }
    }
    return 0;
}
