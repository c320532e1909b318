/*
 * Sends librarian commands to the device as frames and pairs the replies with them. A command
 * fills a Request and passes it to transact(), which takes a token, writes the frame and waits,
 * while another thread keeps calling receive() to read frames and complete tokens. beginReply() is
 * told nothing about the frame, so pairing rests on order: a token is taken and its frame written
 * under one send lock. init() must come before any command; release() clears the port, and later
 * commands fail on that. impulseLock_ guards the staging buffer shared by whole impulse-response
 * reads and reversed writes.
 */
#include "LibrarianDeviceController.h"

#include <algorithm>
#include <cstring>

#include "CommandFrameReader.h"
#include "IDevicePort.h"
#include "ZqTime.h"

namespace {

// Step in which the body of a kMessageNothing frame is read off and dropped.
constexpr uint32_t kNothingPieceSize = 8;
// The status word in front of a reply's data. It counts towards the bytes a reply must have, but
// transact() takes it off the count given to the caller.
constexpr uint32_t kStatusSize = 4;

// These values go out as the first word of a frame, so an existing number must not change.
enum LibrarianCommand : uint32_t {
    kGetVersion = 1,
    kGetSymbolTableSize = 2,
    kReadSymbolTable = 3,
    kVerifySymbolTableChecksum = 4,
    kGetPresetCount = 5,
    kGetObjectName = 6,
    kGetToneId = 7,
    kGetChangeStamp = 8,
    kReadPresetWord = 9,
    kMoveObject = 10,
    kGetObjectSize = 11,
    kReadObject = 12,
    kWriteObject = 13,
    kSelectPreset = 14,
    kGetObjectInfo = 15,
    kReadImpulseResponse = 16,
    kWriteImpulseResponse = 17,
    kGetImpulseResponseInfo = 18,
    kReadPresetWordAlternate = 19,
    kSendNameText = 22,
    kGetImpulseResponseName = 23,
    kRenameImpulseResponse = 24,
    kReadImpulseResponseChunk = 25,
};

// The record before an object's bytes: {index; size + 12; then the 12-byte object prefix}.
constexpr uint32_t kObjectRecordSize = 20;
// The record before impulse-response data: {index; size + 72; descriptor; 2048}.
constexpr uint32_t kImpulseRecordSize = 80;
constexpr uint32_t kImpulseRecordTrailer = 2048;
constexpr uint32_t kNameTextKind = 4;
constexpr uint32_t kChunkSizeWord = 64;
// Descriptor fields the channel reads: the record size, the name, the three size factors.
constexpr uint32_t kDescriptorNameOffset = 8;
// getImpulseResponseSize() multiplies the three words found at these offsets.
constexpr uint32_t kDescriptorSizeOffsets[] = {40, 44, 48};
// Reply of command 15: 16 unused bytes, tone identity, change stamp, size, name length, name.
constexpr uint32_t kObjectInfoReplySize = 104;
// 16 unused + 8 identity + 4 stamp + 4 size + 4 name length = 36, which leaves 104 - 36 = 68 bytes
// for the name.
constexpr uint32_t kObjectInfoNameOffset = 36;

// Writes the low byte first whatever the host's byte order, and needs no alignment: 0x12345678
// becomes 78 56 34 12.
void putWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t getWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The low word comes first, in line with the byte order inside a word.
uint64_t getLong(const uint8_t* at) {
    return static_cast<uint64_t>(getWord(at)) | static_cast<uint64_t>(getWord(at + 4)) << 32;
}

// Gives ZqSleep the shape of a PauseFunction; the context is not needed.
void sleepPause(uint32_t ms, void*) { ZqSleep(ms); }

}  // namespace

// pause_ is set from the start and never becomes null, so writeObject() calls it without a check.
LibrarianDeviceController::LibrarianDeviceController() : pause_(&sleepPause) {}

LibrarianDeviceController::~LibrarianDeviceController() { release(); }

// Sets the channel up once. A further call while it is initialised returns success and keeps the
// first port and token count.
int32_t LibrarianDeviceController::init(IDevicePort* port, uint32_t tokens) {
    stateLock_.lock();
    int32_t result = kZqEngineOK;
    if (!initialised_ && !transfers_.init(tokens)) {
        // Released: a released channel is not made again.
        result = kZqChannelFailed;
    } else if (!initialised_) {
        port_.store(port);
        sendBuffer_ = std::make_unique<uint8_t[]>(kSendBufferSize);
        // Holds a descriptor with the data right behind it, which is how the reply to a whole
        // impulse-response read is laid out.
        impulseBuffer_ =
            std::make_unique<uint8_t[]>(kDescriptorSize + kImpulseResponseDataSize);
        initialised_ = true;
    }
    stateLock_.unlock();
    return result;
}

// The reply time applies to object reads and writes, the settle time to object writes. Both are
// atomic and are read anew by each command, so a change reaches the next one.
void LibrarianDeviceController::setObjectTransferTimes(uint32_t replyTimeoutMs,
                                                       uint32_t writeSettleMs) {
    objectWaitMs_.store(replyTimeoutMs);
    writeSettleMs_.store(writeSettleMs);
}

// Passing null brings back the real sleep. The context is stored first so that it is in place by
// the time the new function can be seen.
void LibrarianDeviceController::setPauseFunction(PauseFunction pause, void* context) {
    pauseContext_.store(context);
    pause_.store(pause != nullptr ? pause : &sleepPause);
}

// Starts a transfer and returns once the frame is written, without waiting for the reply. The
// status destination, reply buffer and outcome are filled in later from the receive side, so they
// must outlive the transfer.
int32_t LibrarianDeviceController::send(uint32_t command, const uint8_t* payload,
                                        uint32_t length, uint32_t headerLength,
                                        int32_t* statusDestination, uint8_t* replyBuffer,
                                        uint64_t replyCapacity, LibrarianXferToken** tokenOut,
                                        ChannelTransferOutcome* outcome) {
    Request request;
    request.command = command;
    request.payload = payload;
    request.length = length;
    request.headerLength = headerLength;
    if (port_.load() == nullptr) {
        return kZqChannelFailed;
    }
    // Written only once the rest of a frame that broke off has come (or counts as lost): its
    // reply must not be taken for that rest.
    rest_.awaitPaid();
    LibrarianXferToken* token = nullptr;
    // Held from taking the token until the frame is out. If two senders could interleave here,
    // each might receive the other's reply.
    transfers_.lockSending();
    // The token's fields are filled in before the frame is written, so a reply that comes at once
    // finds them complete.
    const int32_t taken = transfers_.acquire(
        replyBuffer, replyCapacity, outcome,
        [&](LibrarianXferToken& t) {
            t.command = command;
            t.expectedType = kMessageReply;
            t.statusDestination = statusDestination;
            t.required = statusDestination != nullptr ? kStatusSize : 0;
        },
        &token);
    if (taken < 0) {
        transfers_.unlockSending();
        return taken;
    }
    // Noted before the write, so that withdraw() can tell this use of the token from another one.
    const uint32_t use = token->use;
    const int32_t written = writeFrame(request);
    transfers_.unlockSending();
    // No reply is expected for a frame that failed to go out. Left in line, the token would take
    // the reply meant for the next command.
    if (written < 0) {
        transfers_.withdraw(token, use);
        if (outcome != nullptr) {
            transfers_.settle(token, *outcome);
        }
        return written;
    }
    if (tokenOut != nullptr) {
        *tokenOut = token;
    }
    return kZqEngineOK;
}

// Called with the send lock held. Header and payload share one write through the send buffer
// when they fit; bytes that follow the frame go out with one more write.
int32_t LibrarianDeviceController::writeFrame(const Request& request) {
    // Loaded again under the send lock, as release() may have cleared the port since the caller
    // looked.
    IDevicePort* port = port_.load();
    if (port == nullptr) {
        return kZqChannelFailed;
    }
    uint8_t* buffer = sendBuffer_.get();
    int32_t written = 0;
    if (buffer != nullptr && request.length + kHeaderSize <= kSendBufferSize) {
        // The header's length word covers all that follows it, trailing bytes included, while
        // request.length is the payload alone. An object write of 100 bytes has length 20,
        // trailingLength 100 and headerLength 120.
        putWord(buffer, request.command);
        putWord(buffer + 4, request.headerLength);
        if (request.length != 0) {
            std::memcpy(buffer + kHeaderSize, request.payload, request.length);
        }
        written = port->Write(buffer, request.length + kHeaderSize);
    } else {
        // Taken when the payload is too large for the send buffer or the buffer is gone. The
        // payload then goes out straight from the caller's memory.
        uint8_t header[kHeaderSize];
        putWord(header, request.command);
        putWord(header + 4, request.headerLength);
        written = port->Write(header, kHeaderSize);
        if (written >= 0 && request.length != 0) {
            written = port->Write(request.payload, request.length);
        }
    }
    if (written >= 0 && request.trailingLength != 0) {
        written = port->Write(request.trailing, request.trailingLength);
    }
    return written;
}

// Reads at most one frame per call and is meant to be called in a loop from a single thread. A
// command waiting in transact() gets its reply only through this.
int32_t LibrarianDeviceController::receive() {
    IDevicePort* port = port_.load();
    if (port == nullptr) {
        return kZqChannelFailed;
    }
    CommandFrameReader reader(port);
    // Must come before any header is read: bytes left from a broken frame would otherwise be taken
    // for the next header.
    if (rest_.owed() != 0) {
        // What is still to come of a frame that broke off is dropped in its place first.
        return reader.dropRest(rest_);
    }
    CommandFrameReader::Header header;
    const int32_t read = reader.readHeader(&header);
    if (read < 0) {
        return read;
    }
    if (header.type == kMessageNothing) {
        // Drained to its own end: reading on until the port runs dry would swallow the frames
        // that follow.
        uint64_t rest = 0;
        // If the body does not arrive in full, the number of missing bytes is recorded, and the
        // next receive() drops them first.
        reader.drop(header.length, kNothingPieceSize, nullptr, &rest);
        rest_.owe(rest, kReplyWaitMs);
        return kZqEngineOK;
    }
    if (header.type != kMessageReply) {
        return kZqChannelUnknownMessage;
    }
    return receiveReply(header.type, header.length);
}

// Completes the token whose turn it is with the body of the current frame, writing the data
// straight into that command's reply buffer.
int32_t LibrarianDeviceController::receiveReply(uint32_t type, uint32_t length) {
    LibrarianXferToken* token = transfers_.beginReply();
    if (token == nullptr) {
        return kZqChannelFailed;
    }
    // Tokens are used again, so the count of an earlier transfer must not show through.
    token->received = 0;
    CommandFrameReader::Reply reply;
    if (type != token->expectedType &&
        (token->replyBuffer != nullptr || token->statusDestination != nullptr)) {
        reply.code = reply.failure = kZqChannelFailed;
    } else {
        CommandFrameReader::ReplyTarget target;
        target.withStatus = token->statusDestination != nullptr;
        target.buffer = token->replyBuffer;
        target.capacity = token->replyCapacity;
        target.required = token->required;
        reply = CommandFrameReader(port_.load()).readReply(length, target);
        // Counted only if the command asked for a status or for data. The count includes the
        // status word.
        if (target.buffer != nullptr || target.withStatus) {
            token->received = reply.received;
        }
        // Owed before the caller learns of the failure, so that its next command waits for the
        // rest.
        rest_.owe(reply.rest, kReplyWaitMs);
    }
    // The status is written in the callback, not after endReply(): once the transfer has ended, a
    // waiting transact() may return, and the Result that the pointer leads to goes with it. A
    // failed transfer stores kZqChannelFailed in place of a status.
    transfers_.endReply(token, reply.failure, [&](LibrarianXferToken& t) {
        if (t.statusDestination != nullptr) {
            *t.statusDestination = reply.failure == kZqEngineOK ? reply.status : kZqChannelFailed;
        }
    });
    // The waiting command got reply.failure through the token; the receive loop gets reply.code.
    return reply.code;
}

// Ends the waiting transfers but keeps port and buffers, which go only in release().
void LibrarianDeviceController::failPendingTransfers() {
    if (transfers_.initialised()) {
        transfers_.failPending();
    }
    // The channel ends: no sender waits for the rest of a frame any more.
    rest_.clear();
}

void LibrarianDeviceController::waitUntilIdle() { transfers_.waitUntilIdle(); }

// Can be called repeatedly, and the destructor does so: a second call finds initialised_ false and
// leaves the buffers alone.
void LibrarianDeviceController::release() {
    // Has to come first. A command waiting for its reply may hold impulseLock_, which is needed
    // below, and gives it up only once its transfer has ended.
    transfers_.release();
    rest_.clear();
    stateLock_.lock();
    if (initialised_) {
        // Keeps the staging buffer from being freed while an impulse-response command is still
        // copying to or from it.
        impulseLock_.lock();
        sendBuffer_.reset();
        impulseBuffer_.reset();
        impulseLock_.unlock();
        initialised_ = false;
    }
    // From here on transact() and send() fail at their first check.
    port_.store(nullptr);
    stateLock_.unlock();
}

// Carries out one command from start to end on the caller's thread. The failure of the transfer
// goes into code and the device's own answer into status; resultOf() merges the two.
LibrarianDeviceController::Result LibrarianDeviceController::transact(const Request& request) {
    Result result;
    if (port_.load() == nullptr) {
        result.code = kZqChannelFailed;
        return result;
    }
    // Written only once the rest of a frame that broke off has come (or counts as lost), as in
    // send.
    rest_.awaitPaid();
    // The token refers to this outcome, and to result.status, while the transfer runs. Every way
    // out below must therefore settle or abandon the token before the stack frame goes.
    ChannelTransferOutcome outcome;
    LibrarianXferToken* token = nullptr;
    transfers_.lockSending();
    const int32_t taken = transfers_.acquire(
        request.reply, request.capacity, &outcome,
        [&](LibrarianXferToken& t) {
            t.command = request.command;
            t.expectedType = kMessageReply;
            t.statusDestination = request.withStatus ? &result.status : nullptr;
            // The fewest bytes a usable reply has. getToneId() needs 4 + 8 = 12, getVersion(),
            // which has no status word, just 4.
            t.required = (request.withStatus ? kStatusSize : 0) + request.minimum;
        },
        &token);
    if (taken < 0) {
        transfers_.unlockSending();
        result.code = taken;
        return result;
    }
    const int32_t written = writeFrame(request);
    transfers_.unlockSending();
    if (written < 0) {
        // Taken out of line as in send(), then settled, so that nothing refers to the local
        // outcome after the return.
        transfers_.withdraw(token, outcome.use);
        transfers_.settle(token, outcome);
        result.code = written;
        return result;
    }
    // When the wait runs out, abandon() decides. If it returns true the outcome is used as though
    // the wait had succeeded; if false the command has timed out.
    if (!transfers_.await(token, outcome, request.waitMs) &&
        !transfers_.abandon(token, outcome, request.waitMs)) {
        // Given up; the late reply, should it come, is read and dropped in its place.
        result.code = kZqChannelTimedOut;
        return result;
    }
    // True even for a reply that failed, and false only if the channel was released. writeObject()
    // depends on this to know whether to pause.
    result.replied = outcome.failure != kZqChannelReleased;
    result.code = outcome.failure != kZqEngineOK ? kZqChannelFailed : kZqEngineOK;
    // The received count includes the status word; what the caller gets follows it.
    const uint64_t statusBytes = request.withStatus ? kStatusSize : 0;
    // With a status word, 12 bytes received leave 8 for the caller. A reply of 4 bytes or fewer
    // gives 0 instead of wrapping round.
    result.received = outcome.received > statusBytes ? outcome.received - statusBytes : 0;
    return result;
}

// Every failure of a transfer that got no usable reply reads -1, as does a refusing status; a
// time-out reads -28 and a write failure the port's code.
int32_t LibrarianDeviceController::resultOf(const Result& result) {
    // The transfer's own failure comes first, because a status means something only if a reply
    // arrived. A positive status counts as success.
    if (result.code < 0) {
        return result.code;
    }
    return result.status < 0 ? kZqChannelFailed : kZqEngineOK;
}

// The reply is the bare value with no status word, and the local reply starts zeroed, so the
// result reads 0 if nothing arrives.
int32_t LibrarianDeviceController::getVersion(uint32_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t reply[4] = {};
    Request request;
    request.command = kGetVersion;
    request.withStatus = false;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// Works like getVersion(): no payload goes out and no status comes back.
int32_t LibrarianDeviceController::getSymbolTableSize(uint32_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t reply[4] = {};
    Request request;
    request.command = kGetSymbolTableSize;
    request.withStatus = false;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// The reply goes directly into the caller's buffer. The received count is reported on failure too,
// so a caller can see how much of it was filled.
int32_t LibrarianDeviceController::readSymbolTable(uint8_t* buffer, uint32_t size,
                                                   uint64_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    if (buffer == nullptr || size == 0) {
        return kZqChannelMissingArgument;
    }
    Request request;
    request.command = kReadSymbolTable;
    request.withStatus = false;
    request.reply = buffer;
    request.capacity = size;
    // No time-out applies: the wait ends with the reply, or when failPendingTransfers() or
    // release() ends the transfer.
    request.waitMs = kZqWaitForever;
    const Result result = transact(request);
    if (received != nullptr) {
        *received = result.received;
    }
    return resultOf(result);
}

// The librarian never asks the device about a symbol table: the check sends nothing.
int32_t LibrarianDeviceController::verifySymbolTable(const uint8_t*, uint32_t) {
    return kZqEngineOK;
}

// Sends the checksum and gets no data back; the device's answer is the status alone.
int32_t LibrarianDeviceController::verifySymbolTableChecksum(uint32_t crc) {
    uint8_t payload[4];
    putWord(payload, crc);
    Request request;
    request.command = kVerifySymbolTableChecksum;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    return resultOf(transact(request));
}

// An empty request answered by one word without a status. The control interface checks preset
// slots against this number.
int32_t LibrarianDeviceController::getPresetCount(uint32_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t reply[4] = {};
    Request request;
    request.command = kGetPresetCount;
    request.withStatus = false;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// Shared by both name commands. The reply is a status, a length word and the name's bytes; a name
// of 4 characters therefore leaves 8 bytes after the status. The name is copied without a closing
// NUL, so the caller has to clear its buffer first.
int32_t LibrarianDeviceController::readName(uint32_t command, uint32_t slot, char* out,
                                            uint32_t capacity, uint32_t maxLength,
                                            uint32_t waitMs) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[4];
    putWord(payload, slot);
    // Sized for the longest object name; a command's maxLength must not be larger than that, since
    // it sets the capacity below.
    uint8_t reply[4 + kMaxObjectNameLength] = {};
    Request request;
    request.command = command;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = 4 + maxLength;
    // Makes sure the length word is there, which also keeps the later received - 4 from wrapping.
    // The name itself may be empty.
    request.minimum = 4;
    request.waitMs = waitMs;
    const Result replied = transact(request);
    const int32_t result = resultOf(replied);
    if (result < 0) {
        return result;
    }
    const uint32_t length = getWord(reply);
    // A length beyond the largest name would read past the reply.
    if (length > capacity || length > maxLength) {
        return kZqChannelNoRoom;
    }
    // A name longer than the bytes that came with it: the reply was cut short.
    if (length > replied.received - 4) {
        return kZqChannelFailed;
    }
    std::memcpy(out, reply + 4, length);
    return kZqEngineOK;
}

// Differs from the impulse-response name only in command, longest name and waiting time.
int32_t LibrarianDeviceController::getObjectName(uint32_t slot, char* out, uint32_t capacity) {
    return readName(kGetObjectName, slot, out, capacity, kMaxObjectNameLength,
                    kObjectNameWaitMs);
}

int32_t LibrarianDeviceController::getImpulseResponseName(uint32_t slot, char* out,
                                                          uint32_t capacity) {
    return readName(kGetImpulseResponseName, slot, out, capacity, kMaxImpulseResponseNameLength,
                    kImpulseResponseNameWaitMs);
}

// Reads straight into the caller's buffer, which must hold kDescriptorSize bytes. It is cleared
// first, so nothing from an earlier read remains after a failure.
int32_t LibrarianDeviceController::readDescriptor(uint32_t slot, uint8_t* descriptor) {
    std::memset(descriptor, 0, kDescriptorSize);
    uint8_t payload[4];
    putWord(payload, slot);
    Request request;
    request.command = kGetImpulseResponseInfo;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = descriptor;
    request.capacity = request.minimum = kDescriptorSize;
    return resultOf(transact(request));
}

// Takes the name from its fixed field in the descriptor. The field is copied whole, and a name
// that fills it has no NUL.
int32_t LibrarianDeviceController::getImpulseResponseNameFromInfo(uint32_t slot, char* out,
                                                                  uint32_t capacity) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    // The copy has a fixed size, so even a short name needs room for the complete field.
    if (capacity < kDescriptorNameSize) {
        return kZqChannelNoRoom;
    }
    uint8_t descriptor[kDescriptorSize];
    const int32_t result = readDescriptor(slot, descriptor);
    if (result < 0) {
        return result;
    }
    std::memcpy(out, descriptor + kDescriptorNameOffset, kDescriptorNameSize);
    return kZqEngineOK;
}

// Only the lowest bit of flags counts: 1 and 3 choose the alternate command, 0 and 2 the usual
// one.
int32_t LibrarianDeviceController::readPresetWord(uint32_t slot, uint32_t* out, uint32_t flags) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    uint8_t reply[4] = {};
    Request request;
    request.command = (flags & 1) != 0 ? kReadPresetWordAlternate : kReadPresetWord;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// The identity is 8 bytes with the low word first; a shorter reply does not meet the minimum.
int32_t LibrarianDeviceController::getToneId(uint32_t slot, uint64_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    uint8_t reply[8] = {};
    Request request;
    request.command = kGetToneId;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getLong(reply);
    return result;
}

// The one-word form of a slot query: the slot goes out, a status and the stamp come back.
int32_t LibrarianDeviceController::getChangeStamp(uint32_t slot, uint32_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    uint8_t reply[4] = {};
    Request request;
    request.command = kGetChangeStamp;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// The destination comes first, both in the parameters and on the wire; swapping them would move
// the wrong object. The command has a waiting time of its own.
int32_t LibrarianDeviceController::moveObject(uint32_t destination, uint32_t source) {
    uint8_t payload[8];
    putWord(payload, destination);
    putWord(payload + 4, source);
    Request request;
    request.command = kMoveObject;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.waitMs = kMoveWaitMs;
    return resultOf(transact(request));
}

// The device sends 32 bits, widened here to the caller's 64.
int32_t LibrarianDeviceController::getObjectSize(uint32_t slot, uint64_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    uint8_t reply[4] = {};
    Request request;
    request.command = kGetObjectSize;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = request.minimum = sizeof reply;
    const int32_t result = resultOf(transact(request));
    *out = getWord(reply);
    return result;
}

// Delivers the object with its prefix still in front, and the caller takes that off. The buffer is
// not cleared here, and outSize reports what arrived even when the command failed.
int32_t LibrarianDeviceController::readObject(uint32_t slot, uint8_t* buffer, uint64_t capacity,
                                              uint64_t* outSize) {
    if (buffer == nullptr || outSize == nullptr) {
        return kZqChannelMissingArgument;
    }
    *outSize = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    Request request;
    request.command = kReadObject;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = buffer;
    request.capacity = capacity;
    // No minimum is set, so a short or empty object is not an error; the caller goes by outSize.
    request.waitMs = objectWaitMs_.load();
    const Result result = transact(request);
    *outSize = result.received;
    return resultOf(result);
}

// Takes the object without its prefix and builds one itself. The bytes are sent from the caller's
// memory after the record, without being copied.
int32_t LibrarianDeviceController::writeObject(uint32_t slot, const uint8_t* bytes,
                                               uint32_t size) {
    if (bytes == nullptr) {
        return kZqChannelMissingArgument;
    }
    uint8_t record[kObjectRecordSize];
    putWord(record, slot);
    // For an object of 100 bytes this word is 112, object plus prefix. The header's length is 120,
    // as it also counts the index and this word.
    putWord(record + 4, size + kObjectPrefixSize);
    // The prefix is the same for each object: the words 0, 1 and 0.
    putWord(record + 8, 0);
    putWord(record + 12, 1);
    putWord(record + 16, 0);
    Request request;
    request.command = kWriteObject;
    request.payload = record;
    request.length = sizeof record;
    request.headerLength = size + kObjectRecordSize;
    request.trailing = bytes;
    request.trailingLength = size;
    request.waitMs = objectWaitMs_.load();
    const Result result = transact(request);
    // The device needs a moment after storing; it follows a reply whatever its status, never a
    // time-out.
    if (result.replied) {
        // Runs on the caller's thread with none of the channel's locks held. A caller that holds a
        // lock of its own keeps it through the pause.
        pause_.load()(writeSettleMs_.load(), pauseContext_.load());
    }
    return resultOf(result);
}

// Sends a record with the descriptor, then the data, on request with its 4-byte words in reverse
// order.
int32_t LibrarianDeviceController::writeImpulseResponse(uint32_t slot, const uint8_t* bytes,
                                                        uint32_t size, const uint8_t* descriptor,
                                                        bool reverse) {
    if (bytes == nullptr || descriptor == nullptr) {
        return kZqChannelMissingArgument;
    }
    uint8_t record[kImpulseRecordSize];
    putWord(record, slot);
    // Counts what follows this word: 80 - 8 = 72 bytes of record plus the data. For 8192 bytes
    // that gives 8264, and the header's length is 8272.
    putWord(record + 4, size + kImpulseRecordSize - 8);
    std::memcpy(record + 8, descriptor, kDescriptorSize);
    // Has to follow the copy: it replaces the descriptor's first word with the real record size,
    // whatever the caller had there.
    putWord(record + 8, kDescriptorSize);
    putWord(record + 8 + kDescriptorSize, kImpulseRecordTrailer);
    Request request;
    request.command = kWriteImpulseResponse;
    request.payload = record;
    request.length = sizeof record;
    request.headerLength = size + kImpulseRecordSize;
    request.trailing = bytes;
    request.trailingLength = size;
    // Held until the transfer is over, because the reversed data is sent straight out of the
    // staging buffer and another command would overwrite it.
    impulseLock_.lock();
    if (reverse) {
        // The 4-byte words go last first; the bytes inside a word keep their order. The staging
        // buffer holds one response's data; longer data is not reversed into it.
        if (impulseBuffer_ == nullptr || size > kImpulseResponseDataSize) {
            impulseLock_.unlock();
            return kZqChannelNoRoom;
        }
        uint8_t* reversed = impulseBuffer_.get();
        // For 10 bytes there are 2 words: bytes 4 to 7 go first, then 0 to 3. The odd bytes 8 and
        // 9 keep their place at the end.
        const uint32_t words = size / 4;
        for (uint32_t i = 0; i < words; ++i) {
            std::memcpy(reversed + i * 4, bytes + (words - 1 - i) * 4, 4);
        }
        std::memcpy(reversed + words * 4, bytes + words * 4, size % 4);
        request.trailing = reversed;
    }
    const int32_t result = resultOf(transact(request));
    impulseLock_.unlock();
    return result;
}

// Sends text with no slot; the payload holds only the fixed kind word.
int32_t LibrarianDeviceController::sendNameText(const char* text, uint32_t length) {
    if (text == nullptr) {
        return kZqChannelMissingArgument;
    }
    if (length > kMaxObjectNameLength) {
        return kZqChannelNoRoom;
    }
    uint8_t kind[4];
    putWord(kind, kNameTextKind);
    // One byte longer than the longest name and zeroed, so the text gets its closing NUL. A name
    // of 4 characters sends 5 bytes here, and the header's length is 4 + 5 = 9.
    uint8_t name[kMaxObjectNameLength + 1] = {};
    std::memcpy(name, text, length);
    Request request;
    request.command = kSendNameText;
    request.payload = kind;
    request.length = sizeof kind;
    request.headerLength = sizeof kind + length + 1;
    request.trailing = name;
    request.trailingLength = length + 1;
    return resultOf(transact(request));
}

// The length is given without a NUL, but the record and the frame count one: for 4 characters the
// record says 5 and the header 8 + 5 = 13.
int32_t LibrarianDeviceController::renameImpulseResponse(const char* text, uint32_t length,
                                                         uint32_t slot) {
    if (text == nullptr) {
        return kZqChannelMissingArgument;
    }
    if (length > kMaxImpulseResponseNameLength) {
        return kZqChannelNoRoom;
    }
    uint8_t record[8];
    putWord(record, slot);
    putWord(record + 4, length + 1);
    uint8_t name[kMaxImpulseResponseNameLength + 1] = {};
    std::memcpy(name, text, length);
    Request request;
    request.command = kRenameImpulseResponse;
    request.payload = record;
    request.length = sizeof record;
    request.headerLength = sizeof record + length + 1;
    request.trailing = name;
    request.trailingLength = length + 1;
    return resultOf(transact(request));
}

// Works the size out from the descriptor and does not read the data. Factors of 2, 16 and 4 give
// 128; one factor of 0 makes the size 0.
int32_t LibrarianDeviceController::getImpulseResponseSize(uint64_t* out, uint32_t slot) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t descriptor[kDescriptorSize];
    const int32_t result = readDescriptor(slot, descriptor);
    if (result < 0) {
        return result;
    }
    uint64_t product = 1;
    for (uint32_t offset : kDescriptorSizeOffsets) {
        product *= getWord(descriptor + offset);
    }
    *out = product;
    return kZqEngineOK;
}

// One reply brings descriptor and data together. It lands in the staging buffer and is split only
// on success, so the caller's two buffers stay untouched on failure. outBytes needs room for
// kImpulseResponseDataSize bytes, which arrive in the device's word order.
int32_t LibrarianDeviceController::readImpulseResponse(uint32_t slot, uint8_t* outBytes,
                                                       uint64_t* outSize,
                                                       uint8_t* outDescriptor) {
    if (outBytes == nullptr || outSize == nullptr || outDescriptor == nullptr) {
        return kZqChannelMissingArgument;
    }
    *outSize = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    // Kept until the results are copied out, as another impulse-response command would reuse the
    // staging buffer and release() would free it.
    impulseLock_.lock();
    // The buffer exists only between init() and release().
    if (impulseBuffer_ == nullptr) {
        impulseLock_.unlock();
        return kZqChannelFailed;
    }
    uint8_t* staging = impulseBuffer_.get();
    std::memset(staging, 0, kDescriptorSize + kImpulseResponseDataSize);
    Request request;
    request.command = kReadImpulseResponse;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = staging;
    // With the minimum equal to the capacity, a partial response does not pass as a whole one.
    request.capacity = request.minimum = kDescriptorSize + kImpulseResponseDataSize;
    const int32_t result = resultOf(transact(request));
    if (result == kZqEngineOK) {
        std::memcpy(outDescriptor, staging, kDescriptorSize);
        std::memcpy(outBytes, staging + kDescriptorSize, kImpulseResponseDataSize);
        *outSize = kImpulseResponseDataSize;
    }
    impulseLock_.unlock();
    return result;
}

// Fetches one piece, counted from 0. Putting the pieces together, and turning round their word
// order, is left to the caller.
int32_t LibrarianDeviceController::readImpulseResponseChunk(uint32_t slot, uint32_t chunk,
                                                            uint8_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    std::memset(out, 0, kImpulseResponseChunkSize);
    uint8_t payload[12];
    putWord(payload, slot);
    putWord(payload + 4, kChunkSizeWord);
    putWord(payload + 8, chunk);
    Request request;
    request.command = kReadImpulseResponseChunk;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = out;
    request.capacity = request.minimum = kImpulseResponseChunkSize;
    return resultOf(transact(request));
}

int32_t LibrarianDeviceController::getImpulseResponseInfo(uint8_t* outDescriptor,
                                                          uint32_t slot) {
    // Needed before the call, since readDescriptor() clears the buffer straight away.
    if (outDescriptor == nullptr) {
        return kZqChannelMissingArgument;
    }
    return readDescriptor(slot, outDescriptor);
}

// The reply carries a status and no data. The slot is sent as given; range checks belong to the
// caller.
int32_t LibrarianDeviceController::selectPreset(uint32_t slot) {
    uint8_t payload[4];
    putWord(payload, slot);
    Request request;
    request.command = kSelectPreset;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    return resultOf(transact(request));
}

// Gets identity, stamp, size and name in one exchange. The name is copied without a closing NUL,
// so outName should be cleared beforehand.
int32_t LibrarianDeviceController::getObjectInfo(uint32_t slot, uint64_t* outToneId,
                                                 uint32_t* outStamp, uint32_t* outSize,
                                                 char* outName, uint32_t capacity) {
    if (outToneId == nullptr || outStamp == nullptr || outSize == nullptr ||
        outName == nullptr) {
        return kZqChannelMissingArgument;
    }
    *outToneId = 0;
    *outStamp = 0;
    *outSize = 0;
    uint8_t payload[4];
    putWord(payload, slot);
    uint8_t reply[kObjectInfoReplySize] = {};
    Request request;
    request.command = kGetObjectInfo;
    request.payload = payload;
    request.length = request.headerLength = sizeof payload;
    request.reply = reply;
    request.capacity = sizeof reply;
    // The fixed fields must all be present; a shorter name is allowed. This also keeps the later
    // received - 36 from wrapping.
    request.minimum = kObjectInfoNameOffset;
    const Result replied = transact(request);
    const int32_t result = resultOf(replied);
    if (result < 0) {
        return result;
    }
    *outToneId = getLong(reply + 16);
    *outStamp = getWord(reply + 24);
    *outSize = getWord(reply + 28);
    // The three numbers are already stored at this point, so they are filled in even if the name
    // is refused below.
    const uint32_t length = getWord(reply + 32);
    // Limits the copy twice: by the caller's room and by the 68 name bytes the local reply can
    // hold.
    if (length > capacity || length > kObjectInfoReplySize - kObjectInfoNameOffset) {
        return kZqChannelNoRoom;
    }
    // A name longer than the bytes that came with it: the reply was cut short.
    if (length > replied.received - kObjectInfoNameOffset) {
        return kZqChannelFailed;
    }
    std::memcpy(outName, reply + kObjectInfoNameOffset, length);
    return kZqEngineOK;
}
