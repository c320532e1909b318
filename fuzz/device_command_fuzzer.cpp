// What each command of the two device channels makes of the vezurozer's reply
// (engine/LibrarianDeviceController.h, engine/EditorDeviceController.h): the librarian's version,
// symbol table, preset count, names, descriptor, words, object size, object and object info,
// impulse-response size, data and chunks, and the editor's word, value, status and array
// commands, each run as a caller runs it while a port answers its frame with the fuzzer's reply.
//
// The port plays the device: when a command's frame is whole, it puts the input's reply on the
// read side and runs the channel's receive on it (as the receive thread would), then fails what
// is still pending (as a lost device does), so no command waits.
//
// Properties: each command writes exactly the frame its table gives (command, length, payload,
// the bytes that follow); against a model of one well-formed reply (after drained type-0
// frames) each command's result and every value it hands out are the model's: a reply longer
// than the room or shorter than the command requires fails it, a negative status refuses it,
// names are taken with their length within the capacity (else -19) and the reply (else -1),
// the descriptor's size is the product of its three size words; a librarian write pauses
// exactly when a reply came; any other reply ends the command with one of the channel's codes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ComputeCrc32.h"
#include "DeviceValue.h"
#include "EditorDeviceController.h"
#include "FuzzSupport.h"
#include "IDevicePort.h"
#include "LibrarianDeviceController.h"
#include "ZqEngineResult.h"

namespace {

// Reads four bytes as a little-endian word and takes any byte past the end as zero: {0x34, 0x12}
// at offset 0 gives 0x1234. The model relies on this, since it reads words from the empty data of
// a rejected reply, and from replies that end inside a word, before it looks at the result.
uint32_t wordOf(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
        if (offset + k < bytes.size()) {
            word |= uint32_t{bytes[offset + k]} << (8 * k);
        }
    }
    return word;
}

// memcmp, for counts of 0 too (an empty vector's data may be null).
int compareBytes(const void* a, const void* b, size_t count) {
    return count == 0 ? 0 : std::memcmp(a, b, count);
}

// The inverse of wordOf: the low byte goes first, so 0x1234 is appended as 34 12 00 00. Both the
// replies fed to the channel and the frames expected from it are built with it, so a change of
// byte order here has to be made in wordOf too.
void putWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
}

// How the device answers one command.
struct Answer {
    // Only kFrame is described by the model. kRaw sends the payload with no header of its own, so
    // its bytes may spell any header, good or bad; kSilent sends nothing at all, not even the
    // type-0 frames.
    enum Kind { kFrame, kRaw, kSilent };
    Kind kind = kSilent;
    uint32_t nothingFrames = 0;   // type-0 frames of 8 bytes before the reply
    std::vector<uint8_t> payload; // the reply's payload (kFrame), or the raw bytes (kRaw)
    // Lays the answer out as the bytes the device would send. One type-0 frame before a reply with
    // a 4-byte payload gives 16 + 8 + 4 = 28 bytes: type, length and eight filler bytes, then the
    // reply's header and its payload.
    std::vector<uint8_t> stream() const {
        std::vector<uint8_t> bytes;
        if (kind == kSilent) {
            return bytes;
        }
        for (uint32_t i = 0; i < nothingFrames; ++i) {
            putWord(bytes, 0);
            putWord(bytes, 8);
            bytes.insert(bytes.end(), 8, 0xEE);
        }
        if (kind == kFrame) {
            putWord(bytes, 1);
            // The length is taken from the payload actually held, so a kFrame answer is well
            // formed however many bytes the input supplied. Wrong lengths can only come from raw
            // answers.
            putWord(bytes, static_cast<uint32_t>(payload.size()));
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
};

// A port that records every frame written and answers each whole frame with the next answer.
class DevicePort : public IDevicePort {
public:
    using Receive = int32_t (*)(void* channel);
    using FailPending = void (*)(void* channel);

    // Must run before the first command, as Write calls both functions without testing them. They
    // take an untyped pointer so that one port class serves either controller; channel has to be
    // the object the two functions cast it back to.
    void attach(void* channel, Receive receive, FailPending failPending) {
        channel_ = channel;
        receive_ = receive;
        failPending_ = failPending;
    }
    // Starts a new command: the answer is queued and the record of the last command's writes is
    // dropped, so the frame checks see one command only. Bytes still unread from the last answer
    // stay in read_ until the next whole frame replaces them.
    void expect(const Answer& answer) {
        answer_ = answer.stream();
        frames_.clear();
        partial_.clear();
        overrun_ = false;
    }
    const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }
    bool overrun() const { return overrun_; }
    bool pendingFrame() const { return !partial_.empty(); }

    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    // Gives what is there, up to length, and returns 0 once the answer is used up instead of
    // blocking. With 3 bytes left, a read of 8 returns 3.
    int32_t Read(uint8_t* buffer, uint32_t length) override {
        const size_t count = std::min<size_t>(length, read_.size() - position_);
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // count of 0.
        if (count != 0) {
            std::memcpy(buffer, read_.data() + position_, count);
        }
        position_ += count;
        return static_cast<int32_t>(count);
    }
    // All or nothing: with 3 bytes left, a request for 8 returns 0 and consumes none of them, so a
    // later Read can still take those 3.
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override {
        if (read_.size() - position_ < length) {
            return 0;
        }
        return Read(buffer, length);
    }
    // Gathers the written pieces until a frame is whole, so a channel may send header and payload
    // in one call or in several. Once it is whole, the answer is delivered inside this same call:
    // the channel's receive runs on the caller's own stack, and the command's transfer is settled
    // before Write returns.
    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        partial_.insert(partial_.end(), bytes, bytes + length);
        if (partial_.size() < 8) {
            return static_cast<int32_t>(length);
        }
        // The frame's second word counts the bytes after the 8-byte header: a frame with one
        // payload word declares 4 and is whole at 12 bytes. Until 8 bytes have arrived that word
        // cannot be read, hence the early return above.
        const size_t whole = 8 + size_t{wordOf(partial_, 4)};
        if (partial_.size() > whole) {
            // The excess bytes stay in the recorded frame, so a failed check shows them. The flag
            // is needed besides, because the frame still counts as one whole frame.
            overrun_ = true;
        }
        if (partial_.size() < whole) {
            return static_cast<int32_t>(length);
        }
        frames_.push_back(partial_);
        partial_.clear();
        // The device answers the first frame of the command; what is left of the answer goes
        // with it.
        read_ = std::move(answer_);
        // A moved-from vector has no guaranteed contents. Clearing it makes sure that a second
        // frame written by the same command finds nothing to read instead of the answer again.
        answer_.clear();
        position_ = 0;
        // A framed answer holds at most seven type-0 frames and one reply, so sixteen rounds are
        // enough even if each receive takes a single frame. The bound also ends the loop when
        // receive reports success without consuming anything.
        for (int round = 0; round < 16 && position_ < read_.size(); ++round) {
            if (receive_(channel_) < 0) {
                break;
            }
        }
        // This has to come after the receive loop: called earlier, it would fail the command
        // before its reply was read. It runs after a receive error too, since the break only
        // leaves the loop.
        failPending_(channel_);
        return static_cast<int32_t>(length);
    }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return nullptr; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }

private:
    void* channel_ = nullptr;
    Receive receive_ = nullptr;
    FailPending failPending_ = nullptr;
    // Queued by expect and moved to read_ by the first whole frame, so a channel that reads before
    // it has sent its command does not see the new answer.
    std::vector<uint8_t> answer_;
    std::vector<uint8_t> read_;
    // Stays at or below read_.size(): Read advances it by no more than what is left, and Write
    // sets it to 0 whenever it replaces read_. The subtractions in Read and ReadExact would wrap
    // without that.
    size_t position_ = 0;
    std::vector<uint8_t> partial_;
    std::vector<std::vector<uint8_t>> frames_;
    bool overrun_ = false;
};

// The model of one well-formed reply to a command: room for the payload after the status,
// bytes the payload must carry at least (status included), whether a status leads it.
struct ReplyModel {
    bool status = true;
    uint64_t capacity = 0;
    // Counts the status word, while capacity does not. For a status followed by one word the model
    // is {true, 4, 8}: at most 4 + 4 bytes and at least 8, so exactly 8 bytes pass. Mixing up the
    // two conventions would shift one of the limits by four.
    uint64_t required = 0;
    // A longer reply than the room fails with this code (the librarian gives -1, the editor the
    // reader's -19).
    int32_t tooLong = kZqChannelFailed;
};

// When the model rejects the reply, data stays empty, and words read from it come out as 0. Code
// that derives lengths from it must therefore test result before trusting them.
struct Outcome {
    int32_t result = 0;
    std::vector<uint8_t> data;  // the payload after the status, when the model takes the reply
};

// The tests are ordered, as a reply can fail more than one. With {true, 4, 8}, 9 bytes give
// tooLong whatever their status, 7 bytes give kZqChannelFailed, 8 bytes starting with FF FF FF FF
// are refused, and 8 bytes starting with a zero word yield the last 4 as data. It is also called
// for raw and silent answers, where checkResult and taken ignore what it returns.
Outcome modelReply(const Answer& answer, const ReplyModel& model) {
    Outcome outcome;
    const uint64_t statusBytes = model.status ? 4 : 0;
    const uint64_t length = answer.payload.size();
    // The sum is made in 64 bits because the object read passes rooms up to 2^32; in 32 bits a
    // room of 2^32 - 4 plus the status would become 0 and reject every reply.
    if (length > model.capacity + statusBytes) {
        outcome.result = model.tooLong;
    } else if (length < model.required || length < statusBytes) {
        outcome.result = kZqChannelFailed;
    } else if (model.status && static_cast<int32_t>(wordOf(answer.payload, 0)) < 0) {
        // The status is a signed word, so any value from 0x80000000 up refuses the command. Zero
        // and positive values count as accepted, and the value itself is not passed on.
        outcome.result = kZqChannelFailed;
    } else {
        outcome.data.assign(answer.payload.begin() + static_cast<long>(statusBytes),
                            answer.payload.end());
    }
    return outcome;
}

// The bytes of data at offset, zero past its end (the channels' reply buffers start zeroed).
std::vector<uint8_t> slice(const std::vector<uint8_t>& data, size_t offset, size_t count) {
    std::vector<uint8_t> out(count, 0);
    for (size_t i = 0; i < count && offset + i < data.size(); ++i) {
        out[i] = data[offset + i];
    }
    return out;
}

// The length is given apart from the payload instead of being computed from it, so each caller
// states both and a channel that declares a length other than the bytes it sends does not match.
std::vector<uint8_t> frameOf(uint32_t command, uint32_t length,
                             const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    putWord(frame, command);
    putWord(frame, length);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t value : values) {
        putWord(out, value);
    }
    return out;
}

// Holds what the checks of one command share. port and answer must be set before a run function is
// called, and the run function sets what before its first check so that failures name the command.
struct Context {
    DevicePort* port = nullptr;
    const Answer* answer = nullptr;
    std::string what;

    // The command wrote exactly one frame, this one.
    void checkFrame(const std::vector<uint8_t>& expected) const {
        ZQ_FUZZ_CHECK(!port->overrun() && !port->pendingFrame() && port->frames().size() == 1,
                      what + ": wrote " + std::to_string(port->frames().size()) +
                          " whole frames (overrun " + std::to_string(port->overrun()) + ")");
        // Indexing the first frame is valid only when there is one, so the comparison does not
        // rest on what the check above does after a failure.
        if (port->frames().size() == 1) {
            ZQ_FUZZ_CHECK(port->frames()[0] == expected,
                          what + ": wrote " + zqfuzz::hexPrefix(port->frames()[0].data(),
                                                                port->frames()[0].size()) +
                              " instead of " +
                              zqfuzz::hexPrefix(expected.data(), expected.size()));
        }
    }
    void checkNothingSent() const {
        // The overrun flag needs no test here: Write records a frame whenever it sets that flag,
        // so an empty list already rules it out. A frame begun but not finished shows up as
        // pending.
        ZQ_FUZZ_CHECK(port->frames().empty() && !port->pendingFrame(),
                      what + ": a command refused before sending wrote a frame");
    }
    // For an answer the model does not describe, only the channel's codes may come back.
    bool modelled() const { return answer->kind == Answer::kFrame; }
    void checkResult(int32_t result, const Outcome& expected) const {
        if (modelled()) {
            ZQ_FUZZ_CHECK(result == expected.result,
                          what + ": result " + std::to_string(result) + " instead of " +
                              std::to_string(expected.result) + " for a reply of " +
                              std::to_string(answer->payload.size()) + " bytes");
        } else {
            // Zero is allowed because raw bytes may happen to form a good reply. The check
            // therefore only catches a result outside the channel's own set, such as a byte count
            // or a code from another layer.
            ZQ_FUZZ_CHECK(result == 0 || result == kZqChannelFailed ||
                              result == kZqChannelReleased || result == kZqChannelNoRoom ||
                              result == kZqChannelClosed,
                          what + ": result " + std::to_string(result) + " for a raw answer");
        }
    }
    // Output values are compared only when model and channel both accept the reply. After a raw
    // answer they are not compared even if the command returned 0, because the model has nothing
    // to compare them with.
    bool taken(int32_t result, const Outcome& expected) const {
        return modelled() && result == 0 && expected.result == 0;
    }
};

// Librarian commands.
void runLibrarian(LibrarianDeviceController& channel, Context& c, uint8_t op, uint32_t slot,
                  uint8_t argument, uint32_t& pauses) {
    const Answer& answer = *c.answer;
    // Kept so that the object write can tell its own pause from those of earlier commands; the
    // counter runs on over the whole input.
    const uint32_t before = pauses;
    switch (op % 22) {
        case 0:
        case 1:
        case 2: {  // version, symbol-table size, preset count: a word, no status
            const uint32_t command = op % 22 == 0 ? 1 : op % 22 == 1 ? 2 : 5;
            c.what = "librarian command " + std::to_string(command);
            // A recognizable filler: if the command returns 0 without storing its word, the filler
            // is still there and differs from the model unless the reply carried that very value.
            uint32_t out = 0x5A5A5A5A;
            const int32_t result = command == 1   ? channel.getVersion(&out)
                                   : command == 2 ? channel.getSymbolTableSize(&out)
                                                  : channel.getPresetCount(&out);
            c.checkFrame(frameOf(command, 0, {}));
            // Without a status, room and requirement are both 4, so only a reply of exactly four
            // bytes passes, and its word is taken as it is, even with the top bit set.
            const Outcome expected = modelReply(answer, {false, 4, 4});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(out == wordOf(expected.data, 0), c.what + ": another word");
            }
            break;
        }
        case 3: {  // the symbol table into a buffer of the argument's size
            c.what = "librarian command 3";
            // Sizes run from 1 to 64; an argument of 64 gives 1 again. The vector has exactly the
            // size told to the channel, so a write past it leaves the allocation instead of
            // landing in spare room.
            std::vector<uint8_t> buffer(argument % 64 + 1, 0xA5);
            uint64_t received = 99;
            const int32_t result = channel.readSymbolTable(
                buffer.data(), static_cast<uint32_t>(buffer.size()), &received);
            c.checkFrame(frameOf(3, 0, {}));
            // Nothing is required of this reply: an empty one is a success with received 0, and
            // only one longer than the buffer fails.
            const Outcome expected = modelReply(answer, {false, buffer.size(), 0});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(received == expected.data.size() &&
                                  compareBytes(buffer.data(), expected.data.data(),
                                              expected.data.size()) == 0,
                              c.what + ": another image");
            }
            break;
        }
        case 4: {  // status-only commands: checksum, move, select
            const uint32_t kind = argument % 3;
            const uint32_t command = kind == 0 ? 4 : kind == 1 ? 10 : 14;
            c.what = "librarian command " + std::to_string(command);
            int32_t result = 0;
            if (command == 4) {
                result = channel.verifySymbolTableChecksum(slot);
                c.checkFrame(frameOf(4, 4, words({slot})));
            } else if (command == 10) {
                // The exclusive or with a nonzero constant makes the second word differ from the
                // slot for every slot, so a frame with the two swapped or one repeated is noticed.
                result = channel.moveObject(slot, slot ^ 0x55);
                c.checkFrame(frameOf(10, 8, words({slot, slot ^ 0x55})));
            } else {
                result = channel.selectPreset(slot);
                c.checkFrame(frameOf(14, 4, words({slot})));
            }
            // No room beyond the status and 4 bytes required: the reply must be the status alone.
            // A fifth byte already makes it too long.
            c.checkResult(result, modelReply(answer, {true, 0, 4}));
            break;
        }
        case 5:
        case 6: {  // object and impulse-response names
            const bool object = op % 22 == 5;
            const uint32_t command = object ? 6 : 23;
            const uint32_t limit = object ? 64 : 32;
            c.what = "librarian command " + std::to_string(command);
            // Runs from 0 to 79 and so falls on both sides of the 64 and 32 byte limits. The
            // buffer gets one byte more, filled with 'x', to show whether anything, a terminator
            // included, is written after the name.
            const uint32_t capacity = argument % 80;
            std::vector<char> out(capacity + 1, 'x');
            const int32_t result = object
                                       ? channel.getObjectName(slot, out.data(), capacity)
                                       : channel.getImpulseResponseName(slot, out.data(), capacity);
            c.checkFrame(frameOf(command, 4, words({slot})));
            // After the status come a length word and up to limit name bytes. The 8 required bytes
            // are status and length word, which also means that an accepted reply leaves at least
            // 4 bytes of data and the subtraction of 4 below cannot wrap.
            Outcome expected = modelReply(answer, {true, 4 + uint64_t{limit}, 8});
            const uint32_t length = wordOf(expected.data, 0);
            // Room is tested before the reply's own size. Take 12 bytes, with status 0, a length
            // word of 6 and four name bytes: a capacity of 5 gives kZqChannelNoRoom, while a
            // capacity of 10 passes this test and gives kZqChannelFailed, as 6 exceeds the 4 bytes
            // present.
            if (expected.result == 0 && (length > capacity || length > limit)) {
                expected.result = kZqChannelNoRoom;
            } else if (expected.result == 0 && length > expected.data.size() - 4) {
                expected.result = kZqChannelFailed;  // the name is longer than its reply
            }
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                const std::vector<uint8_t> name = slice(expected.data, 4, length);
                ZQ_FUZZ_CHECK(compareBytes(out.data(), name.data(), length) == 0 &&
                                  out[length] == 'x',
                              c.what + ": another name, or more than its length");
            }
            break;
        }
        case 7:
        case 8:
        case 9: {  // descriptor: name from it, size from it, the descriptor itself
            const uint32_t use = op % 22 - 7;
            c.what = "librarian command 18 (" + std::to_string(use) + ")";
            // Only 72 bytes pass, the status and the 68-byte descriptor. In the descriptor, the
            // checks below take the name from bytes 8 to 39 and the three size words from bytes
            // 40, 44 and 48.
            Outcome expected = modelReply(answer, {true, 68, 72});
            int32_t result = 0;
            if (use == 0) {
                const uint32_t capacity = argument % 48;
                std::vector<char> out(capacity + 1, 'x');
                result = channel.getImpulseResponseNameFromInfo(slot, out.data(), capacity);
                // Here the capacity is judged before sending, unlike the name commands above,
                // which send first and then compare with the length in the reply. The queued
                // answer is left unused, and the next expect replaces it.
                if (capacity < 32) {
                    ZQ_FUZZ_CHECK(result == kZqChannelNoRoom, c.what + ": no room, no -19");
                    c.checkNothingSent();
                    break;
                }
                c.checkFrame(frameOf(18, 4, words({slot})));
                c.checkResult(result, expected);
                if (c.taken(result, expected)) {
                    // The name is a fixed field of 32 bytes and all of them are compared,
                    // including any after a zero byte. The byte after it must keep its 'x', so no
                    // terminator is added.
                    const std::vector<uint8_t> name = slice(expected.data, 8, 32);
                    ZQ_FUZZ_CHECK(compareBytes(out.data(), name.data(), 32) == 0 && out[32] == 'x',
                                  c.what + ": another name");
                }
            } else if (use == 1) {
                uint64_t size = 7;
                result = channel.getImpulseResponseSize(&size, slot);
                c.checkFrame(frameOf(18, 4, words({slot})));
                c.checkResult(result, expected);
                if (c.taken(result, expected)) {
                    // The first factor is widened so that the whole product is formed in 64 bits:
                    // words of 0x10000, 0x10000 and 1 give 2^32, where 32-bit arithmetic would
                    // give 0. Three very large words can still wrap at 64 bits, and the channel is
                    // held to the same wrapped value.
                    const uint64_t product = uint64_t{wordOf(expected.data, 40)} *
                                             wordOf(expected.data, 44) * wordOf(expected.data, 48);
                    ZQ_FUZZ_CHECK(size == product, c.what + ": another size");
                }
            } else {
                // One byte more than the descriptor; it keeps its 0xA5 unless the channel writes
                // past the 68 bytes.
                uint8_t descriptor[69];
                std::memset(descriptor, 0xA5, sizeof descriptor);
                result = channel.getImpulseResponseInfo(descriptor, slot);
                c.checkFrame(frameOf(18, 4, words({slot})));
                c.checkResult(result, expected);
                if (c.taken(result, expected)) {
                    ZQ_FUZZ_CHECK(compareBytes(descriptor, expected.data.data(), 68) == 0 &&
                                      descriptor[68] == 0xA5,
                                  c.what + ": another descriptor");
                }
            }
            break;
        }
        case 10:
        case 11:
        case 12:
        case 13: {  // words: preset word (9 or 19), change stamp, object size
            const uint32_t kind = op % 22 - 10;
            const uint32_t command = kind == 0 ? 9 : kind == 1 ? 19 : kind == 2 ? 8 : 11;
            c.what = "librarian command " + std::to_string(command);
            uint32_t out = 0x5A5A5A5A;
            uint64_t size = 0x5A5A5A5A;
            int32_t result = 0;
            if (kind < 2) {
                // The last argument selects which of the two preset words is read: 0 must send
                // command 9 and 1 must send command 19.
                result = channel.readPresetWord(slot, &out, kind);
            } else if (kind == 2) {
                result = channel.getChangeStamp(slot, &out);
            } else {
                result = channel.getObjectSize(slot, &size);
                // Narrowing lets the check below share out with the other kinds. Its extra test,
                // size == out, then covers the upper half: a size with stray high bits would match
                // the word but not itself once narrowed.
                out = static_cast<uint32_t>(size);
            }
            c.checkFrame(frameOf(command, 4, words({slot})));
            const Outcome expected = modelReply(answer, {true, 4, 8});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(out == wordOf(expected.data, 0) && (kind < 3 || size == out),
                              c.what + ": another word");
            }
            break;
        }
        case 14: {  // tone identity
            c.what = "librarian command 7";
            uint64_t out = 0x5A5A5A5A;
            const int32_t result = channel.getToneId(slot, &out);
            c.checkFrame(frameOf(7, 4, words({slot})));
            const Outcome expected = modelReply(answer, {true, 8, 12});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                // The low word comes first: words 1 and 2 make 0x0000000200000001. The second word
                // is widened before the shift, since shifting a 32-bit value by 32 is undefined.
                const uint64_t identity =
                    uint64_t{wordOf(expected.data, 0)} | uint64_t{wordOf(expected.data, 4)} << 32;
                ZQ_FUZZ_CHECK(out == identity, c.what + ": another identity");
            }
            break;
        }
        case 15: {  // object image into a buffer of the argument's size
            c.what = "librarian command 12";
            std::vector<uint8_t> buffer(size_t{argument} * 4 + 1, 0xA5);
            // The top arguments give a room at the edge of 32 bits (2^32 - 5 to 2^32), where the
            // room with the status word passes 32 bits; the buffer holds what the reply carries,
            // as the channel reads no more than the reply.
            uint64_t capacity = buffer.size();
            if (argument >= 0xFA) {
                capacity = 0xFFFFFFFBull + (argument - 0xFAu);
                buffer.resize(std::max(buffer.size(), answer.payload.size()), 0xA5);
            }
            uint64_t size = 99;
            const int32_t result = channel.readObject(slot, buffer.data(), capacity, &size);
            c.checkFrame(frameOf(12, 4, words({slot})));
            // Only the status is required, so an object of no bytes is a success with size 0.
            const Outcome expected = modelReply(answer, {true, capacity, 4});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                // The size is compared first, and the && keeps the byte comparison from running
                // with a count that may exceed either buffer.
                ZQ_FUZZ_CHECK(size == expected.data.size() &&
                                  compareBytes(buffer.data(), expected.data.data(), size) == 0,
                              c.what + ": another image");
            }
            break;
        }
        case 16: {  // object write: record, bytes, then the pause when a reply came
            c.what = "librarian command 13";
            // One byte more than the object, so that an empty object still has its bytes.
            std::vector<uint8_t> object(size_t{argument} + 1);
            for (size_t i = 0; i < object.size(); ++i) {
                object[i] = static_cast<uint8_t>(i * 7 + argument);
            }
            const uint32_t size = argument;
            const int32_t result = channel.writeObject(slot, object.data(), size);
            // The second word counts what follows it: the three words 0, 1 and 0 (12 bytes) and
            // the object. For 5 bytes it is 17, and the frame's length is 5 + 20 = 25, as that
            // includes the first two words as well.
            std::vector<uint8_t> payload = words({slot, size + 12, 0, 1, 0});
            payload.insert(payload.end(), object.begin(), object.begin() + size);
            c.checkFrame(frameOf(13, size + 20, payload));
            c.checkResult(result, modelReply(answer, {true, 0, 4}));
            // The pause depends on a reply having come, not on what it said: a refused or overlong
            // reply must cause one too. For a raw answer nothing is asserted, since its bytes may
            // or may not have counted as a reply.
            if (c.modelled()) {
                ZQ_FUZZ_CHECK(pauses == before + 1, c.what + ": no pause after a reply");
            } else if (answer.kind == Answer::kSilent) {
                ZQ_FUZZ_CHECK(pauses == before, c.what + ": a pause without a reply");
            }
            break;
        }
        case 17: {  // impulse-response write, its words reversed or not
            c.what = "librarian command 17";
            const bool reverse = (argument & 1) != 0;
            // The top arguments give 8191 to 8193 bytes, around the 8192 that words reversed
            // may take at most.
            const size_t length =
                argument >= 0xFA ? 8191 + (argument - 0xFAu) / 2 : size_t{argument} * 3;
            // The extra byte gives even an empty write a real address. The expected frame is built
            // from the copy in data, which the channel is not given.
            std::vector<uint8_t> storage(length + 1);
            for (size_t i = 0; i < storage.size(); ++i) {
                storage[i] = static_cast<uint8_t>(i);
            }
            const std::vector<uint8_t> data(storage.begin(), storage.end() - 1);
            uint8_t descriptor[68];
            for (uint32_t i = 0; i < sizeof descriptor; ++i) {
                descriptor[i] = static_cast<uint8_t>(0x80 + i);
            }
            const auto size = static_cast<uint32_t>(data.size());
            const int32_t result =
                channel.writeImpulseResponse(slot, storage.data(), size, descriptor, reverse);
            // The limit holds for the reversed case alone; the same 8193 bytes in their given
            // order must be sent.
            if (reverse && size > 8192) {
                ZQ_FUZZ_CHECK(result == kZqChannelNoRoom,
                              c.what + ": " + std::to_string(size) + " bytes reversed not refused");
                c.checkNothingSent();
                break;
            }
            // The second word again counts what follows it: the word 68, 64 descriptor bytes, the
            // word 2048 and the data, so size + 72. With the first two words the frame's length is
            // size + 80. The descriptor's first four bytes are not sent; the word 68 stands before
            // the other 64.
            std::vector<uint8_t> payload = words({slot, size + 72, 68});
            payload.insert(payload.end(), descriptor + 4, descriptor + 68);
            putWord(payload, 2048);
            if (reverse) {
                // Whole words change places while the bytes inside each keep their order, and one
                // to three left-over bytes stay at the end. With an argument of 3 the data is 0 to
                // 8 and must be sent as 4 5 6 7 0 1 2 3 8.
                const size_t count = data.size() / 4;
                for (size_t i = 0; i < count; ++i) {
                    payload.insert(payload.end(), data.begin() + static_cast<long>((count - 1 - i) * 4),
                                   data.begin() + static_cast<long>((count - i) * 4));
                }
                payload.insert(payload.end(), data.begin() + static_cast<long>(count * 4),
                               data.end());
            } else {
                payload.insert(payload.end(), data.begin(), data.end());
            }
            c.checkFrame(frameOf(17, size + 80, payload));
            c.checkResult(result, modelReply(answer, {true, 0, 4}));
            break;
        }
        case 18: {  // name text and impulse-response rename
            // The top bit picks the command and the other seven give a length from 0 to 127, which
            // reaches past both the 32 bytes of a rename and the 64 of a name text.
            const bool rename = (argument & 0x80) != 0;
            const uint32_t length = argument & 0x7F;
            c.what = rename ? "librarian command 24" : "librarian command 22";
            std::string text(length, 'n');
            const int32_t result = rename ? channel.renameImpulseResponse(text.data(), length, slot)
                                          : channel.sendNameText(text.data(), length);
            if (length > (rename ? 32u : 64u)) {
                ZQ_FUZZ_CHECK(result == kZqChannelNoRoom, c.what + ": a long name not refused");
                c.checkNothingSent();
                break;
            }
            // The rename's count includes the closing zero byte; the name text carries no count,
            // only the word 4. For five characters the payloads are 8 + 5 + 1 = 14 and 4 + 5 + 1 =
            // 10 bytes, and the frame's length follows from them.
            std::vector<uint8_t> payload = rename ? words({slot, length + 1}) : words({4});
            payload.insert(payload.end(), text.begin(), text.end());
            payload.push_back(0);
            c.checkFrame(frameOf(rename ? 24 : 22, static_cast<uint32_t>(payload.size()), payload));
            c.checkResult(result, modelReply(answer, {true, 0, 4}));
            break;
        }
        case 19: {  // impulse-response data and descriptor in one reply
            c.what = "librarian command 16";
            std::vector<uint8_t> bytes(8192 + 1, 0xA5);
            uint8_t descriptor[68 + 1];
            std::memset(descriptor, 0xA5, sizeof descriptor);
            uint64_t size = 99;
            const int32_t result = channel.readImpulseResponse(slot, bytes.data(), &size, descriptor);
            c.checkFrame(frameOf(16, 4, words({slot})));
            // The reply has one valid size: 4 + 68 + 8192 = 8264 bytes, the descriptor before the
            // data. Both buffers have a spare byte, so that a write past either one shows in the
            // check.
            const Outcome expected = modelReply(answer, {true, 68 + 8192, 4 + 68 + 8192});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(size == 8192 &&
                                  compareBytes(descriptor, expected.data.data(), 68) == 0 &&
                                  compareBytes(bytes.data(), expected.data.data() + 68, 8192) == 0 &&
                                  descriptor[68] == 0xA5 && bytes[8192] == 0xA5,
                              c.what + ": other data or descriptor");
            }
            break;
        }
        case 20: {  // one chunk of impulse-response data
            c.what = "librarian command 25";
            uint8_t out[128 + 1];
            std::memset(out, 0xA5, sizeof out);
            const int32_t result = channel.readImpulseResponseChunk(slot, argument, out);
            // The chunk number goes out as the third word unchanged, over its whole range from 0
            // to 255, and the reply must be exactly the status and 128 bytes.
            c.checkFrame(frameOf(25, 12, words({slot, 64, argument})));
            const Outcome expected = modelReply(answer, {true, 128, 132});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(compareBytes(out, expected.data.data(), 128) == 0 && out[128] == 0xA5,
                              c.what + ": another chunk");
            }
            break;
        }
        default: {  // object information
            c.what = "librarian command 15";
            const uint32_t capacity = argument % 80;
            std::vector<char> name(capacity + 1, 'x');
            uint64_t tone = 1;
            uint32_t stamp = 1;
            uint32_t size = 1;
            const int32_t result =
                channel.getObjectInfo(slot, &tone, &stamp, &size, name.data(), capacity);
            c.checkFrame(frameOf(15, 4, words({slot})));
            // The data holds the tone identity at 16, the stamp at 24, the size at 28, the name's
            // length at 32 and the name from 36 on. The 40 bytes required are the status and
            // everything before the name, so the subtraction of 36 below cannot wrap; the room of
            // 104 leaves 68 for the name.
            Outcome expected = modelReply(answer, {true, 104, 4 + 36});
            const uint32_t length = wordOf(expected.data, 32);
            // Recorded before the name is judged, because the other fields are handed out even
            // when the name then fails. With 46 bytes of data, a name length of 12 and a capacity
            // of 20, only 10 name bytes are there: the result is kZqChannelFailed, yet tone, stamp
            // and size must be those of the reply.
            bool fieldsRead = expected.result == 0;
            if (expected.result == 0 && (length > capacity || length > 104 - 36)) {
                expected.result = kZqChannelNoRoom;
            } else if (expected.result == 0 && length > expected.data.size() - 36) {
                expected.result = kZqChannelFailed;  // the name is longer than its reply
            }
            c.checkResult(result, expected);
            if (c.modelled() && fieldsRead && result == expected.result) {
                const uint64_t identity = uint64_t{wordOf(expected.data, 16)} |
                                          uint64_t{wordOf(expected.data, 20)} << 32;
                ZQ_FUZZ_CHECK(tone == identity && stamp == wordOf(expected.data, 24) &&
                                  size == wordOf(expected.data, 28),
                              c.what + ": other fields");
            }
            if (c.taken(result, expected)) {
                const std::vector<uint8_t> text = slice(expected.data, 36, length);
                ZQ_FUZZ_CHECK(compareBytes(name.data(), text.data(), length) == 0 &&
                                  name[length] == 'x',
                              c.what + ": another name, or more than its length");
            }
            break;
        }
    }
}

// Editor commands: no status word apart from the reply's own first word.
void runEditor(EditorDeviceController& channel, Context& c, uint8_t op, uint32_t index,
               uint8_t argument) {
    const Answer& answer = *c.answer;
    // The bits differ from the index for every index, so a frame that puts one in the place of the
    // other does not match. The type runs from 0 to 4.
    const DeviceValue value{argument % 5u, index ^ 0x1234};
    switch (op % 12) {
        case 0:
        case 1:
        case 2:
        case 3: {  // words: version, symbol-table size, word, modified state
            const uint32_t command = op % 12 == 0 ? 1 : op % 12 == 1 ? 2 : op % 12 == 2 ? 5 : 15;
            c.what = "editor command " + std::to_string(command);
            uint32_t out = 0x5A5A5A5A;
            const int32_t result = command == 1   ? channel.getVersion(&out)
                                   : command == 2 ? channel.getSymbolTableSize(&out)
                                   : command == 5 ? channel.readWord(&out)
                                                  : channel.getModifiedState(&out);
            c.checkFrame(frameOf(command, 0, {}));
            // The fourth member replaces the default code for an overlong reply: five bytes here
            // give kZqChannelNoRoom, where the librarian's same command gives kZqChannelFailed.
            // Each model in this function needs it.
            const Outcome expected = modelReply(answer, {false, 4, 4, kZqChannelNoRoom});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(out == wordOf(expected.data, 0), c.what + ": another word");
            }
            break;
        }
        case 4: {  // the symbol table
            c.what = "editor command 3";
            std::vector<uint8_t> buffer(argument % 64 + 1, 0xA5);
            uint64_t received = 99;
            const int32_t result = channel.readSymbolTable(
                buffer.data(), static_cast<uint32_t>(buffer.size()), &received);
            c.checkFrame(frameOf(3, 0, {}));
            const Outcome expected =
                modelReply(answer, {false, buffer.size(), 0, kZqChannelNoRoom});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(received == expected.data.size() &&
                                  compareBytes(buffer.data(), expected.data.data(),
                                              expected.data.size()) == 0,
                              c.what + ": another image");
            }
            break;
        }
        case 5: {  // word array
            c.what = "editor command 6";
            const uint32_t count = argument % 16 + 1;
            // Exactly the words asked for: a read or write past them is the sanitizer's.
            std::vector<uint32_t> out(count, 0x5A5A5A5A);
            const int32_t result = channel.readWordArray(out.data(), count);
            c.checkFrame(frameOf(6, 0, {}));
            // Only a reply with exactly count words succeeds: a short one gives kZqChannelFailed,
            // a long one kZqChannelNoRoom.
            const Outcome expected =
                modelReply(answer, {false, 4 * uint64_t{count}, 4 * uint64_t{count},
                                    kZqChannelNoRoom});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                for (uint32_t i = 0; i < count; ++i) {
                    ZQ_FUZZ_CHECK(out[i] == wordOf(expected.data, 4 * i),
                                  c.what + ": word " + std::to_string(i) + " differs");
                }
            }
            // The array is zeroed first, whatever comes: a reply that fits fills it from its
            // bytes (a short one only its start), none or one too long leaves it zero.
            if (c.modelled() || answer.kind == Answer::kSilent) {
                // For two words and a reply of 6 bytes the command fails, but the first word must
                // be complete and the second must hold the last two bytes in its low half, with
                // zeros above, which is what wordOf yields past the end. Raw answers are left out,
                // as it is unknown how much of them reached the array.
                const bool fits = c.modelled() && answer.payload.size() <= 4 * size_t{count};
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t word = fits ? wordOf(answer.payload, 4 * i) : 0;
                    ZQ_FUZZ_CHECK(out[i] == word, c.what + ": word " + std::to_string(i) + " is " +
                                                      std::to_string(out[i]) + ", not " +
                                                      std::to_string(word));
                }
            }
            break;
        }
        case 6: {  // block asset
            c.what = "editor command 7";
            uint32_t asset = 0x5A5A5A5A;
            const int32_t result = channel.getBlockAsset(index, &asset);
            if (index == EditorDeviceController::kNoIndex) {
                ZQ_FUZZ_CHECK(result == kZqChannelMissingArgument, c.what + ": no block");
                c.checkNothingSent();
                break;
            }
            c.checkFrame(frameOf(7, 4, words({index})));
            const Outcome expected = modelReply(answer, {true, 4, 8, kZqChannelNoRoom});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(asset == wordOf(expected.data, 0), c.what + ": another asset");
            }
            break;
        }
        case 7:
        case 8:
        case 9: {  // values: parameter, global, setting
            const uint32_t kind = op % 12 - 7;
            const uint32_t command = kind == 0 ? 9 : kind == 1 ? 11 : 13;
            c.what = "editor command " + std::to_string(command);
            DeviceValue out{7, 7};
            int32_t result = 0;
            if (kind == 0) {
                result = channel.getParam(argument, index, &out);
                // Of the three reads only the parameter's refuses kNoIndex. The global and the
                // setting send every index as it is, so they have no such branch.
                if (index == EditorDeviceController::kNoIndex) {
                    ZQ_FUZZ_CHECK(result == kZqChannelMissingArgument, c.what + ": no parameter");
                    c.checkNothingSent();
                    break;
                }
                c.checkFrame(frameOf(9, 8, words({argument, index})));
            } else {
                result = kind == 1 ? channel.getGlobalParam(index, &out)
                                   : channel.getSystemSetting(index, &out);
                c.checkFrame(frameOf(command, 4, words({index})));
            }
            // Type and bits are two plain words after the status. The model does not limit the
            // type, so a type word outside the range used for writing must be handed out unchanged
            // as well.
            const Outcome expected = modelReply(answer, {true, 8, 12, kZqChannelNoRoom});
            c.checkResult(result, expected);
            if (c.taken(result, expected)) {
                ZQ_FUZZ_CHECK(out.type == wordOf(expected.data, 0) &&
                                  out.bits == wordOf(expected.data, 4),
                              c.what + ": another value");
            }
            break;
        }
        case 10: {  // status commands: checksum, block asset, parameter, global, setting
            const uint32_t kind = argument % 5;
            int32_t result = 0;
            std::vector<uint8_t> expectedFrame;
            if (kind == 0) {
                c.what = "editor command 4";
                const std::vector<uint8_t> image = words({index, argument});
                result = channel.verifySymbolTable(image.data(), 8);
                // The frame carries only the checksum of the image, so its length is 4 whatever
                // the image's size.
                expectedFrame = frameOf(4, 4, words({ComputeCrc32(image.data(), 8)}));
            } else if (kind == 1) {
                c.what = "editor command 8";
                result = channel.setBlockAsset(argument, index);
                // The word tested is the asset, which is passed second; the block comes from the
                // argument byte.
                if (index == EditorDeviceController::kNoIndex) {
                    ZQ_FUZZ_CHECK(result == kZqChannelMissingArgument, c.what + ": no asset");
                    c.checkNothingSent();
                    break;
                }
                expectedFrame = frameOf(8, 8, words({argument, index}));
            } else if (kind == 2) {
                c.what = "editor command 10";
                result = channel.setParam(argument, index, value);
                if (index == EditorDeviceController::kNoIndex) {
                    ZQ_FUZZ_CHECK(result == kZqChannelMissingArgument, c.what + ": no parameter");
                    c.checkNothingSent();
                    break;
                }
                expectedFrame = frameOf(10, 16, words({argument, index, value.type, value.bits}));
            } else {
                const uint32_t command = kind == 3 ? 12 : 14;
                c.what = "editor command " + std::to_string(command);
                result = kind == 3 ? channel.setGlobalParam(index, value)
                                   : channel.setSystemSetting(index, value);
                expectedFrame = frameOf(command, 12, words({index, value.type, value.bits}));
            }
            c.checkFrame(expectedFrame);
            c.checkResult(result, modelReply(answer, {true, 0, 4, kZqChannelNoRoom}));
            break;
        }
        default: {  // the same without waiting: sent, never failed by the reply
            // Taking the command modulo 3 and the value's type modulo 5 from the same byte still
            // brings up all fifteen pairs over its range.
            const uint32_t kind = argument % 3;
            const uint32_t command = kind == 0 ? 10 : kind == 1 ? 12 : 14;
            c.what = "editor command " + std::to_string(command) + " without a wait";
            int32_t result = 0;
            if (kind == 0) {
                result = channel.setParamNoWait(argument, index, value);
                if (index == EditorDeviceController::kNoIndex) {
                    ZQ_FUZZ_CHECK(result == kZqChannelMissingArgument, c.what + ": no parameter");
                    c.checkNothingSent();
                    break;
                }
                c.checkFrame(frameOf(10, 16, words({argument, index, value.type, value.bits})));
            } else {
                result = kind == 1 ? channel.setGlobalParamNoWait(index, value)
                                   : channel.setSystemSettingNoWait(index, value);
                c.checkFrame(frameOf(command, 12, words({index, value.type, value.bits})));
            }
            // The port delivers its answer here as well, but a refusal, a wrong length, raw bytes
            // or silence must all leave the result at 0. That is why neither modelReply nor
            // checkResult is used; the frame must be the one the waiting command sends.
            ZQ_FUZZ_CHECK(result == 0, c.what + ": result " + std::to_string(result));
            break;
        }
    }
}

// Stands in for the librarian's pause and returns at once, so a write costs no waiting time. The
// context must point to a uint32_t that lives as long as commands run.
void countPause(uint32_t, void* context) { ++*static_cast<uint32_t*>(context); }

// Bounds the work for one input; bytes left after this many commands are not read.
constexpr uint32_t kMaxCommands = 32;

}  // namespace

// Input: a byte choosing the channel (bit 0: the editor's), then per command: the operation, an
// argument byte, a slot or index word, an answer byte (low two bits: 0 a reply frame, 1 a reply
// frame of a repeated pattern, 2 raw bytes, 3 silence; bits 2 to 4: type-0 frames before it), a
// 16-bit length and the bytes (for a pattern: the pattern's length byte and the pattern).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader reader(data, size);
    const bool editor = (reader.byte() & 1) != 0;
    // Declared before the controllers because locals are destroyed in reverse order: the port then
    // outlives the channel that was given its address.
    DevicePort port;
    LibrarianDeviceController librarian;
    EditorDeviceController editorChannel;
    uint32_t pauses = 0;
    if (editor) {
        editorChannel.init(&port, 4, EditorDeviceController::kEventTokenCount,
                           EditorDeviceController::kEventBufferSize);
        // Lambdas without captures convert to the plain function pointers attach takes. Each casts
        // the pointer back to the type passed beside it, so the pair must be changed together.
        port.attach(
            &editorChannel,
            [](void* channel) { return static_cast<EditorDeviceController*>(channel)->receive(); },
            [](void* channel) {
                static_cast<EditorDeviceController*>(channel)->failPendingTransfers();
            });
    } else {
        librarian.init(&port, 4);
        // Set before the first command so that every pause is counted from the start.
        librarian.setPauseFunction(&countPause, &pauses);
        port.attach(
            &librarian,
            [](void* channel) {
                return static_cast<LibrarianDeviceController*>(channel)->receive();
            },
            [](void* channel) {
                static_cast<LibrarianDeviceController*>(channel)->failPendingTransfers();
            });
    }
    // One channel serves all commands of the input, so whatever a raw or silent answer leaves
    // behind in it must not disturb the frame or result of the next command.
    for (uint32_t n = 0; n < kMaxCommands && !reader.atEnd(); ++n) {
        // Every command starts with nine bytes read in a fixed order: 1 + 1 + 4 + 1 + 2. Each read
        // moves the reader on, so reordering these lines changes what saved inputs mean.
        const uint8_t op = reader.byte();
        const uint8_t argument = reader.byte();
        const uint32_t slot = reader.u32();
        const uint8_t kind = reader.byte();
        const uint16_t length = reader.u16();
        Answer answer;
        answer.nothingFrames = (kind >> 2) & 7;
        switch (kind & 3) {
            case 0:
                answer.kind = Answer::kFrame;
                answer.payload = reader.bytes(length);
                break;
            // Lets a few input bytes produce a long reply, such as the 8264 bytes that the
            // impulse-response read accepts, which would otherwise have to be in the input in
            // full.
            case 1: {
                answer.kind = Answer::kFrame;
                const std::vector<uint8_t> pattern = reader.bytes(reader.byte());
                answer.payload.resize(length);
                for (size_t i = 0; i < answer.payload.size(); ++i) {
                    // An empty pattern stands for zeros, which also avoids a remainder by zero.
                    // Such a reply has status 0, so it is accepted wherever its length fits.
                    answer.payload[i] = pattern.empty() ? 0 : pattern[i % pattern.size()];
                }
                break;
            }
            case 2:
                answer.kind = Answer::kRaw;
                answer.payload = reader.bytes(length);
                break;
            default:
                answer.kind = Answer::kSilent;
                break;
        }
        // Must precede the command: it queues the answer that Write will deliver and clears the
        // frames that the checks count. The answer itself stays alive until the end of the round,
        // as the context keeps a pointer to it.
        port.expect(answer);
        Context context;
        context.port = &port;
        context.answer = &answer;
        if (editor) {
            runEditor(editorChannel, context, op, slot, argument);
        } else {
            runLibrarian(librarian, context, op, slot, argument, pauses);
        }
    }
    // Only the controller that was initialized is released; the other was merely constructed.
    if (editor) {
        editorChannel.release();
    } else {
        librarian.release();
    }
    return 0;
}
