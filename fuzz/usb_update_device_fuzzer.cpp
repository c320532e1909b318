// The update device over a plain byte stream (update/engines/usb/UpdateDevice.h): the replies a
// device sends to the update commands through USB vendor control requests.
//
// The input is a list of commands: a selector byte (the command, modulo 12), an argument byte, a
// length byte and that many reply bytes, which the stream hands out for that command's reads (a
// read the rest cannot fill fails, as a control transfer does).
//
// Properties, against a model of the reply fields (back to back, little-endian at the widths
// the device announced: small fields at the small width, counts at the count width, statuses at
// 4 bytes; counts above 65535 taken as 65535): every command's result and every value it hands
// out are the model's; the first read that fails ends the command with 0x80000008 and reads
// nothing more; widths are taken only from a whole query reply with widths 1 to 4; the request
// is the command's header and number, then its fields at the current widths.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "UUEExceptions.h"
#include "UpdateDevice.h"
#include "ZqIoStreamItf.h"

namespace {

using namespace ZqUUE;

// Plays both directions of the control pipe for one command at a time. Reads are served from
// `reply`, and writes are gathered so that the request can be compared afterwards. The fuzzer loop
// refills and resets it before each command.
class ReplyStream : public ZqIoStreamItf {
public:
    std::vector<uint8_t> reply;
    // Stays at or below reply.size(), so the subtraction in Read cannot wrap. It must go back to 0
    // whenever `reply` is replaced.
    size_t position = 0;
    // Collects all writes since the last clear, so a request compares equal however many Write
    // calls the device splits it into.
    std::vector<uint8_t> written;

    int32_t Read(uint8_t* buffer, uint32_t length) override {
        if (reply.size() - position < length) {
            // A short read uses up the rest of the reply. With 3 bytes left, a failed 4-byte read
            // leaves nothing, so a following 1-byte read fails too instead of picking up a stray
            // byte. The caller's buffer is left untouched.
            position = reply.size();
            return -9102;
        }
        std::copy_n(reply.begin() + static_cast<long>(position), length, buffer);
        position += length;
        return 0;
    }
    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        written.insert(written.end(), bytes, bytes + length);
        return 0;
    }
    int32_t Seek(int64_t, uint32_t) override { return -3; }
    int32_t Tell(uint32_t) override { return 0; }
};

// The reply as the model reads it.
class Fields {
public:
    // The bytes are held by reference, so the reply must be in place before the model is built and
    // must not change while it reads. The widths are copied, so a query that updates the caller's
    // widths does not affect the model of the same round.
    Fields(const std::vector<uint8_t>& bytes, const SpsiFieldWidths& widths)
        : bytes_(bytes), widths_(widths) {}

    // `wire` is how many bytes the field takes in the reply, and `member` is the size of the
    // variable it lands in. Only a member of 1 changes the value, by keeping its low byte: the
    // bytes 34 12 at width 2 give 0x1234, or 0x34 for a one-byte member.
    uint32_t get(uint32_t wire, uint32_t member = 4) {
        if (!ok || bytes_.size() - position_ < wire) {
            // Failure is sticky. Every later field then reads as 0 and consumes nothing, so the
            // expected text shows 0 for whatever a device could not read and must have left at 0.
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (uint32_t k = 0; k < wire; ++k) {
            value |= uint64_t{bytes_[position_ + k]} << (8 * k);
        }
        position_ += wire;
        return member == 1 ? static_cast<uint32_t>(value & 0xFF) : static_cast<uint32_t>(value);
    }
    uint32_t small(uint32_t member = 4) { return get(widths_.smallWidth, member); }
    uint32_t count() { return get(widths_.countWidth); }
    // A count of 70000 becomes 65535. A count that cannot be read becomes 0, so the list after it
    // is empty.
    uint32_t entries() { return std::min<uint32_t>(count(), 65535); }
    std::string pairs() {
        std::string out = "pairs";
        const uint32_t n = entries();
        // `ok` is tested only before each entry, so an entry that runs out midway still appears,
        // with 0 for its missing fields. With small width 1 and count width 4, an announced pair
        // holding just 05 06 gives "5,6,0", and the device must keep that partly read pair too.
        // The test also ends the loop early when a large count meets a short reply.
        for (uint32_t i = 0; i < n && ok; ++i) {
            const uint32_t key = small();
            const uint32_t first = small();
            const uint32_t second = count();
            out += " " + std::to_string(key) + "," + std::to_string(first) + "," +
                   std::to_string(second);
        }
        return out;
    }
    UUEResult result() const { return ok ? kUUEOk : kUUETransferFailed; }

    // Starts true and is never set back, so one model serves one reply only.
    bool ok = true;

private:
    const std::vector<uint8_t>& bytes_;
    SpsiFieldWidths widths_;
    size_t position_ = 0;
};

// Must produce the same text as Fields::pairs, character for character, because the two strings
// are compared directly.
std::string pairsOf(const std::vector<PairEntry>& pairs) {
    std::string out = "pairs";
    for (const PairEntry& p : pairs) {
        out += " " + std::to_string(p.key) + "," + std::to_string(p.first) + "," +
               std::to_string(p.second);
    }
    return out;
}

std::string n(uint32_t value) {
    return std::to_string(value);
}

// The request bytes the model expects: header, command number, fields at the given widths.
struct Request {
    std::vector<uint8_t> bytes;
    Request(uint8_t command) : bytes{0xAA, 0x00, 0x00, command} {}
    // Writes the low bytes first and drops what does not fit: 500 (0x1F4) goes out as F4 01 at
    // width 2 but as F4 alone at width 1. Bytes beyond the fourth would be zero.
    void put(uint32_t value, uint32_t wire) {
        for (uint32_t k = 0; k < wire; ++k) {
            bytes.push_back(k < 4 ? static_cast<uint8_t>(value >> (8 * k)) : 0);
        }
    }
};

// All values handed out are joined into one text, so a single comparison covers them and a
// mismatch can be printed whole.
struct Outcome {
    UUEResult result = 0;
    std::string values;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader input(data, size);
    ReplyStream stream;
    // One device lives through all rounds, so widths accepted from a query reply govern the
    // requests and replies of the commands after it.
    UpdateDevice device(&stream);
    // Starts from the device's own defaults. After that, only a valid query in case 1 changes it,
    // independently of the device.
    SpsiFieldWidths widths = device.widths();  // the model's widths
    for (int round = 0; round < 24 && !input.atEnd(); ++round) {
        const uint8_t selector = input.byte();
        const uint8_t argument = input.byte();
        const uint8_t length = input.byte();
        // The reply is replaced and the stream reset before the model is built on it. Bytes the
        // previous command left unread are dropped and do not count as an error.
        stream.reply = input.bytes(length);
        stream.position = 0;
        stream.written.clear();
        // Gives 1 to 12: selector 0 is command 1, selector 11 is command 12, and selector 12 is
        // command 1 again. Command 12 is handled by the default branch.
        const uint8_t command = static_cast<uint8_t>(selector % 12 + 1);
        Fields model(stream.reply, widths);
        Request request(command);
        Outcome got;
        Outcome want;
        int32_t status = 0;
        switch (command) {
            case 1: {
                DeviceQueryInfo info;
                // A marker (90 in decimal) that shows whether a failed query leaves the caller's
                // struct alone.
                info.interfaceVersion = 0x5A;
                got.result = device.QueryDevice(info);
                got.values = n(info.interfaceVersion) + " " + n(info.firstWidth) + " " +
                             n(info.countWidth) + " " + n(info.smallWidth);
                // The four query fields take one byte each whatever the current widths are, since
                // this reply is what announces the widths.
                const uint32_t version = model.get(1);
                const uint32_t first = model.get(1);
                const uint32_t counts = model.get(1);
                const uint32_t smalls = model.get(1);
                if (!model.ok) {
                    // Nothing of an incomplete reply may reach `info`: after 3 of the 4 bytes the
                    // marker 90 must still be there.
                    want = {kUUETransferFailed, "90 0 0 0"};
                } else {
                    want.values = n(version) + " " + n(first) + " " + n(counts) + " " + n(smalls);
                    const auto valid = [](uint32_t w) { return w >= 1 && w <= 4; };
                    // One bad width rejects all of them. The reply 1 1 5 1 is still handed out as
                    // "1 1 5 1", but the result is kUUEBadArgument and the old widths stay in
                    // force.
                    if (valid(first) && valid(counts) && valid(smalls)) {
                        want.result = kUUEOk;
                        widths = {version, first, counts, smalls};
                    } else {
                        want.result = kUUEBadArgument;
                    }
                }
                break;
            }
            case 2:
            case 6:
            case 8:
            case 9: {
                got.result = command == 2   ? device.BeginSession(status)
                             : command == 6 ? device.StartUpdate(status)
                             : command == 8 ? device.AbortUpdate(status)
                                            : device.EndUpdate(status);
                got.values = std::to_string(status);
                // The status is handed out, not judged: the reply FF FF FF FF gives -1 together
                // with kUUEOk. Only a status that cannot be read changes the result, and the text
                // is then "0".
                want.values = std::to_string(static_cast<int32_t>(model.get(4)));
                want.result = model.result();
                break;
            }
            case 3: {
                DeviceInfo info;
                got.result = device.GetDeviceInfo(info);
                got.values = n(info.imageCount) + " small";
                for (const SmallEntry& e : info.smallValues) {
                    got.values += " " + n(e.key) + "," + n(e.value);
                }
                got.values += " " + pairsOf(info.pairs);
                want.values = n(model.small()) + " small";
                const uint32_t count = model.entries();
                // As with pairs, an entry cut short is still listed with zeros. The pair list
                // after it then comes out empty, because the failure carries over.
                for (uint32_t i = 0; i < count && model.ok; ++i) {
                    const uint32_t key = model.small();
                    want.values += " " + n(key) + "," + n(model.small(1));
                }
                want.values += " " + model.pairs();
                want.result = model.result();
                break;
            }
            case 4: {
                DevImageInfo info;
                got.result = device.GetImageInfo(argument, info);
                got.values = n(info.status) + " " + n(info.version) + " " + n(info.type) + " " +
                             n(info.wordSize) + " " + n(info.unnamedByte) + " " +
                             n(info.selectionFlag) + " " + pairsOf(info.pairs);
                request.put(argument, widths.smallWidth);
                // Each field is read in a statement of its own, because C++ does not fix the order
                // in which the operands of + are evaluated and the reply must be consumed in
                // order.
                want.values = n(model.small());
                // The version takes four bytes at any small width, unlike the fields around it.
                want.values += " " + n(model.get(4));
                want.values += " " + n(model.small());
                want.values += " " + n(model.small());
                // The next two fields land in one-byte members, so only their low byte is expected
                // even when the small width is larger.
                want.values += " " + n(model.small(1));
                want.values += " " + n(model.small(1));
                want.values += " " + model.pairs();
                want.result = model.result();
                break;
            }
            case 5: {
                UpdateRequest update;
                update.imageId = argument;
                update.flags = 2;
                update.wordCount = 3;
                const uint8_t blob[2] = {7, 9};
                update.blob = DataBlob{blob, 1, 2};
                update.pairs = {{1, 1, 500}};
                UpdateConstraints constraints;
                got.result = device.NegotiateUpdate(update, constraints);
                got.values = n(constraints.maxChunkSize) + " " + pairsOf(constraints.timeouts);
                request.put(argument, widths.smallWidth);
                // These five go out at the count width. The last one is the blob's length,
                // followed by its two raw bytes and then by the pair list with its own count.
                for (uint32_t word : {2u, 3u, 0u, 0u, 2u}) {
                    request.put(word, widths.countWidth);
                }
                request.bytes.push_back(7);
                request.bytes.push_back(9);
                request.put(1, widths.countWidth);
                request.put(1, widths.smallWidth);
                request.put(1, widths.smallWidth);
                request.put(500, widths.countWidth);
                // The first field decides how the rest of the reply is read. Unless it is 1, the
                // constraints must stay at their defaults, "0 pairs".
                const uint32_t decision = model.small();
                if (!model.ok) {
                    want = {kUUETransferFailed, "0 pairs"};
                } else if (decision == 0) {
                    // A refusal carries four more bytes. Their value is not handed out, but they
                    // must be there: 00 followed by only three bytes is a failed transfer, not a
                    // cancelled update.
                    model.get(4);
                    want = {model.ok ? kUUECancelled : kUUETransferFailed, "0 pairs"};
                } else if (decision != 1) {
                    // With any other decision the result does not depend on what follows in the
                    // reply.
                    want = {kUUEFailed, "0 pairs"};
                } else {
                    want.values = n(model.count());
                    want.values += " " + model.pairs();
                    want.result = model.result();
                }
                break;
            }
            case 7: {
                const uint8_t words[4] = {1, 2, 3, 4};
                ChunkInfo chunk;
                chunk.chunkIndex = argument;
                chunk.firstSum = 5;
                chunk.data = DataBlob{words, 1, 4};
                uint32_t next = 0;
                got.result = device.SendChunk(chunk, status, next);
                got.values = std::to_string(status) + " " + n(next);
                // The chunk's header goes out at the count width, so an argument of 200 takes four
                // bytes at width 4. The data follows as raw bytes.
                for (uint32_t word : {uint32_t{argument}, 5u, 0u, 4u}) {
                    request.put(word, widths.countWidth);
                }
                request.bytes.insert(request.bytes.end(), words, words + 4);
                want.values = std::to_string(static_cast<int32_t>(model.get(4)));
                // The next index comes back at the small width, although the chunk index was sent
                // at the count width.
                want.values += " " + n(model.small());
                want.result = model.result();
                break;
            }
            case 10: {
                CloseResult result;
                got.result = device.CloseSession(argument, status, result);
                got.values = std::to_string(status) + " " + n(result.byte) + " " + n(result.word);
                request.put(argument, widths.smallWidth);
                // The request carries a second small field after the argument, and it is expected
                // to be zero.
                request.put(0, widths.smallWidth);
                want.values = std::to_string(static_cast<int32_t>(model.get(4)));
                // The first of the two result fields is cut to its low byte, while the second
                // keeps its full value.
                want.values += " " + n(model.small(1));
                want.values += " " + n(model.small());
                want.result = model.result();
                break;
            }
            case 11: {
                got.result = device.SendWord(argument, status);
                got.values = std::to_string(status);
                request.put(argument, widths.smallWidth);
                want.values = std::to_string(static_cast<int32_t>(model.get(4)));
                want.result = model.result();
                break;
            }
            default: {
                ChunkInfo chunk;
                // The sum is unsigned 32-bit, so argument 255 asks for 256, which goes out as 00
                // at small width 1 and as 00 01 at width 2.
                got.result = device.ReadChunk(argument, argument + 1u, chunk);
                got.values = n(chunk.chunkIndex) + " " + n(chunk.firstSum) + " " +
                             n(chunk.secondSum) + " " + n(chunk.data.count) +
                             (chunk.data.data == nullptr ? "" : " with data");
                request.put(argument, widths.smallWidth);
                request.put(argument + 1u, widths.smallWidth);
                want.values = n(model.count());
                want.values += " " + n(model.count());
                want.values += " " + n(model.count());
                want.values += " " + n(model.entries());
                want.result = model.result();
                break;
            }
        }
        const std::string which =
            "command " + std::to_string(command) + " in round " + std::to_string(round);
        ZQ_FUZZ_CHECK(got.result == want.result, which + " gave " + std::to_string(got.result) +
                                                     ", the model " + std::to_string(want.result));
        ZQ_FUZZ_CHECK(got.values == want.values,
                      which + " read \"" + got.values + "\", the model \"" + want.values + "\"");
        // This is checked even when the reply fails, so the device must have written its whole
        // request by then.
        ZQ_FUZZ_CHECK(
            stream.written == request.bytes,
            which + " wrote " + zqfuzz::hexPrefix(stream.written.data(), stream.written.size()));
        // Compared after every command, not just the query, so widths changed by a rejected reply
        // or by another command show up in the round where it happens.
        const SpsiFieldWidths& now = device.widths();
        ZQ_FUZZ_CHECK(now.interfaceVersion == widths.interfaceVersion &&
                          now.firstWidth == widths.firstWidth &&
                          now.countWidth == widths.countWidth &&
                          now.smallWidth == widths.smallWidth,
                      which + ": the device's widths are not the model's");
    }
    return 0;
}
