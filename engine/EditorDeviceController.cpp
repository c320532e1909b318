/*
 * Carries editor commands over an IDevicePort as frames: a header with a command word and a length
 * word, then the payload. transact() writes the frame through send(), which queues a token for the
 * reply, and then waits; receive(), running on another thread meanwhile, reads a frame and passes
 * a reply to its token or an event to its handler. Frames carry no request number, so replies are
 * matched to commands by order alone. When a frame breaks off, rest_ keeps count of the bytes
 * still to come: senders wait for them and receive() drops them. init() comes first, and release()
 * ends the channel.
 */
#include "EditorDeviceController.h"

#include <algorithm>
#include <cstring>

#include "CommandFrameReader.h"
#include "ComputeCrc32.h"
#include "IDevicePort.h"
#include "ZqMsgPortResult.h"
#include "ZqTime.h"

namespace {

constexpr uint32_t kNothingPieceSize = 8;
constexpr uint32_t kStatusSize = 4;

// Commands to the device.
enum EditorCommand : uint32_t {
    kGetVersion = 1,
    kGetSymbolTableSize = 2,
    kReadSymbolTable = 3,
    kVerifySymbolTable = 4,
    kReadWord = 5,
    kReadWordArray = 6,
    kGetBlockAsset = 7,
    kSetBlockAsset = 8,
    kGetParam = 9,
    kSetParam = 10,
    kGetGlobalParam = 11,
    kSetGlobalParam = 12,
    kGetSystemSetting = 13,
    kSetSystemSetting = 14,
    kGetModifiedState = 15,
};

// Payload size of each event type, 2 to 6: shorter events are dropped, longer ones refused.
constexpr uint32_t kEventPayloadSize[] = {16, 8, 16, 12, 12};

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void putWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// Each byte is widened before the shift: left as a promoted int, a byte of 0x80 or more shifted by
// 24 would run into the sign bit.
uint32_t getWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Takes eight bytes, the type word and then the raw bits. A signed 5, type 2, is written as 02 00
// 00 00 05 00 00 00.
void putValue(uint8_t* at, DeviceValue value) {
    putWord(at, value.type);
    putWord(at + 4, value.bits);
}

// The type word is taken as it comes, with no check against the known types; fromDeviceValue() in
// the interface refuses the others.
DeviceValue getValue(const uint8_t* at) { return DeviceValue{getWord(at), getWord(at + 4)}; }

}  // namespace

EditorDeviceController::EditorDeviceController() = default;

EditorDeviceController::~EditorDeviceController() { release(); }

// A second call on an initialised channel changes nothing and returns success, so the token counts
// and the port of the first call stay in force.
int32_t EditorDeviceController::init(IDevicePort* port, uint32_t transferTokens,
                                     uint32_t eventTokens, uint32_t eventBufferSize) {
    handlerLock_.lock();
    int32_t result = kZqEngineOK;
    if (!initialised_ && !transfers_.init(transferTokens)) {
        // Released: a released channel is not made again.
        result = kZqChannelFailed;
    } else if (!initialised_) {
        port_.store(port);
        eventTokens_ = std::make_unique<DeviceEventToken[]>(eventTokens);
        freeEvents_ = nullptr;
        // Linked from the back so that tokens are handed out in array order: with three tokens the
        // list becomes 0, 1, 2, then null. With none it stays empty, and registering a handler
        // fails for lack of room.
        for (uint32_t i = eventTokens; i > 0; --i) {
            eventTokens_[i - 1].next = freeEvents_;
            freeEvents_ = &eventTokens_[i - 1];
        }
        eventBuffer_ = std::make_unique<uint8_t[]>(eventBufferSize);
        eventBufferSize_ = eventBufferSize;
        initialised_ = true;
    }
    handlerLock_.unlock();
    return result;
}

// Returns as soon as the frame is written, without waiting for the reply. On success the token
// stays queued for receiveReply(), so replyBuffer and outcome must stay valid until the transfer
// is finished or abandoned.
int32_t EditorDeviceController::send(uint32_t command, const uint8_t* payload, uint32_t length,
                                     uint8_t* replyBuffer, uint64_t replyCapacity,
                                     EditorXferToken** tokenOut,
                                     ChannelTransferOutcome* outcome, uint64_t required) {
    IDevicePort* port = port_.load();
    if (port == nullptr) {
        return kZqChannelFailed;
    }
    // Written only once the rest of a frame that broke off has come (or counts as lost): its
    // reply must not be taken for that rest.
    rest_.awaitPaid();
    EditorXferToken* token = nullptr;
    // Held from taking the token until the payload is written. Replies are matched by order, so
    // tokens must queue in the order their frames go out, and no other sender may write between a
    // header and its payload.
    transfers_.lockSending();
    const int32_t taken = transfers_.acquire(
        replyBuffer, replyCapacity, outcome,
        [required](EditorXferToken& t) { t.required = required; }, &token);
    // No token could be had, so nothing has been written and there is nothing to take back.
    if (taken < 0) {
        transfers_.unlockSending();
        return taken;
    }
    // Noted before the writes, so that withdraw() can be told which use of the token is meant and
    // not just which token.
    const uint32_t use = token->use;
    // Example: kGetBlockAsset with its four-byte payload has the header 07 00 00 00 04 00 00 00.
    uint8_t header[kHeaderSize];
    putWord(header, command);
    putWord(header + 4, length);
    int32_t written = port->Write(header, kHeaderSize);
    if (written >= 0 && length != 0) {
        written = port->Write(payload, length);
    }
    transfers_.unlockSending();
    // The command did not go out whole, so its token is taken out of the queue; left there, it
    // would receive the reply meant for the next command. Only a caller that passed an outcome has
    // something to settle.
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

// Handles one frame, or the remainder of a broken one, per call and is meant to be called again
// and again. A negative result may come from the port, from the framing or from an event handler.
int32_t EditorDeviceController::receive() {
    IDevicePort* port = port_.load();
    if (port == nullptr) {
        return kZqChannelFailed;
    }
    CommandFrameReader reader(port);
    // Comes before the header is read: with 6 bytes still owed, the next 6 bytes on the port are
    // old payload and would otherwise be read as part of a header.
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
        // Read to its own end: a payload left behind would be taken for the next header.
        uint64_t rest = 0;
        const int32_t dropped = reader.drop(header.length, kNothingPieceSize, nullptr, &rest);
        rest_.owe(rest, kReplyWaitMs);
        // A successful drop is reported as plain success, whatever count it returned.
        return dropped < 0 ? dropped : kZqEngineOK;
    }
    if (header.type == kMessageReply) {
        return receiveReply(header.length);
    }
    if (header.type >= kFirstEventType && header.type <= kLastEventType) {
        return receiveEvent(header.type, header.length);
    }
    return kZqChannelUnknownMessage;
}

// Gives the reply to the command whose turn it is and reads the payload straight into that
// command's buffer.
int32_t EditorDeviceController::receiveReply(uint32_t length) {
    // Null means that no command is waiting for a reply, so there is no buffer to read into.
    EditorXferToken* token = transfers_.beginReply();
    if (token == nullptr) {
        return kZqChannelFailed;
    }
    CommandFrameReader::ReplyTarget target;
    // A no-wait command has a null buffer and a capacity of 0; its reply still passes through
    // here, which keeps the following replies matched to their own commands.
    target.buffer = token->replyBuffer;
    target.capacity = token->replyCapacity;
    target.required = token->required;
    const CommandFrameReader::Reply reply =
        CommandFrameReader(port_.load()).readReply(length, target);
    // Owed before the caller learns of the failure, so that its next command waits for the rest.
    rest_.owe(reply.rest, kReplyWaitMs);
    // Set before endReply(), which lets the waiting command go on and read its outcome.
    token->received = reply.received;
    transfers_.endReply(token, reply.failure, [](EditorXferToken&) {});
    // Two results leave here: reply.failure went to the command through its token, while
    // reply.code tells the caller of receive() how the reading itself went.
    return reply.code;
}

// Reads the payload into the shared event buffer and calls one handler. receive() has already
// checked the type, so type - kFirstEventType stays inside both tables.
int32_t EditorDeviceController::receiveEvent(uint32_t type, uint32_t length) {
    IDevicePort* port = port_.load();
    // Tested before reading, because the whole payload goes into a buffer of this size.
    if (length > eventBufferSize_) {
        return kZqChannelNoRoom;
    }
    if (length != 0) {
        uint64_t taken = 0;
        const int32_t count = CommandFrameReader(port).read(eventBuffer_.get(), length, &taken);
        if (count == kZqPortStrictReadTimedOut) {
            // If 10 of 16 bytes came before the time-out, 6 are owed. The minimum keeps the
            // unsigned subtraction from wrapping should taken exceed length.
            rest_.owe(length - std::min<uint64_t>(taken, length), kReplyWaitMs);
        }
        if (count < 0) {
            return count;
        }
        // The read ended early without an error: the event is incomplete, so it is dropped without
        // calling a handler.
        if (static_cast<uint32_t>(count) < length) {
            return kZqEngineOK;
        }
    }
    // A short event would leave the previous event's bytes in the buffer for its handler.
    if (length < kEventPayloadSize[type - kFirstEventType]) {
        // For type 3 the table asks for 8 bytes: an event of 7 ends here, while one of 8 or more
        // goes on to the handler.
        return kZqEngineOK;
    }
    handlerLock_.lock();
    DeviceEventToken* found = handlers_[type - kFirstEventType];
    // Entries registered with a null handler are passed over. Only the first usable one, the
    // oldest, is called; later registrations wait until it is removed.
    while (found != nullptr && found->handler == nullptr) {
        found = found->next;
    }
    // Copied under the lock and called after it is released, so a handler can register or
    // unregister without blocking on handlerLock_. It also means that a handler may still be
    // running, with its context, when unregisterEventHandler() returns.
    const EventHandler handler = found != nullptr ? found->handler : nullptr;
    void* const context = found != nullptr ? found->context : nullptr;
    handlerLock_.unlock();
    if (handler == nullptr) {
        return kZqEngineOK;
    }
    // The buffer is used again for the next event, so a handler must copy what it wants to keep.
    // Its return value becomes the result of receive().
    return handler(eventBuffer_.get(), length, context);
}

// Wakes the waiting commands with a failure but keeps the port, the handlers and the event buffer,
// unlike release().
void EditorDeviceController::failPendingTransfers() {
    if (transfers_.initialised()) {
        transfers_.failPending();
    }
    // The channel ends: no sender waits for the rest of a frame any more.
    rest_.clear();
}

void EditorDeviceController::waitUntilIdle() { transfers_.waitUntilIdle(); }

// Transfers end first, so that commands are let go before the port and the event storage
// disappear. On a repeated call the initialised_ test skips the event storage, which is already
// gone.
void EditorDeviceController::release() {
    transfers_.release();
    rest_.clear();
    handlerLock_.lock();
    if (initialised_) {
        // The list heads point into eventTokens_, so they are cleared before the array is freed.
        for (DeviceEventToken*& list : handlers_) {
            list = nullptr;
        }
        freeEvents_ = nullptr;
        eventTokens_.reset();
        eventBuffer_.reset();
        eventBufferSize_ = 0;
        initialised_ = false;
    }
    // From here on send() and receive() find no port and return kZqChannelFailed.
    port_.store(nullptr);
    handlerLock_.unlock();
}

// Takes an entry from one pool shared by the event types, so many handlers for one event leave
// fewer for the others. A type outside the event range registers nothing and still returns
// success.
int32_t EditorDeviceController::registerEventHandler(uint32_t type, EventHandler handler,
                                                     void* context) {
    if (type < kFirstEventType || type > kLastEventType) {
        return kZqEngineOK;
    }
    handlerLock_.lock();
    // The free list is also empty before init() and after release(), so registering then gives the
    // same answer as a full pool.
    DeviceEventToken* token = freeEvents_;
    if (token == nullptr) {
        handlerLock_.unlock();
        return kZqChannelNoRoom;
    }
    freeEvents_ = token->next;
    token->handler = handler;
    token->context = context;
    token->next = nullptr;
    // Walks the links themselves and not the entries, so an empty list needs no special case.
    // Appending keeps the oldest registration at the front, where receiveEvent() looks first.
    DeviceEventToken** tail = &handlers_[type - kFirstEventType];
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = token;
    handlerLock_.unlock();
    return kZqEngineOK;
}

// Removes the oldest entry of the type: with A and then B registered, the first call removes A,
// and B gets the events from then on. A second call removes B, and a third fails.
int32_t EditorDeviceController::unregisterEventHandler(uint32_t type) {
    if (type < kFirstEventType || type > kLastEventType) {
        return kZqChannelFailed;
    }
    handlerLock_.lock();
    DeviceEventToken* oldest = handlers_[type - kFirstEventType];
    if (oldest == nullptr) {
        handlerLock_.unlock();
        return kZqChannelFailed;
    }
    handlers_[type - kFirstEventType] = oldest->next;
    // Cleared before the entry returns to the pool, so an unused entry holds no old handler or
    // context.
    oldest->handler = nullptr;
    oldest->context = nullptr;
    oldest->next = freeEvents_;
    freeEvents_ = oldest;
    handlerLock_.unlock();
    return kZqEngineOK;
}

// Sends a command and blocks until its reply has come or ms has passed. The result is a send
// error, the time-out or the failure noted in the outcome; a status word inside the reply is left
// for the caller to judge.
int32_t EditorDeviceController::transact(uint32_t command, const uint8_t* payload,
                                         uint32_t length, uint8_t* reply, uint64_t capacity,
                                         uint32_t ms, uint64_t* received, uint64_t required) {
    EditorXferToken* token = nullptr;
    ChannelTransferOutcome outcome;
    const int32_t sent =
        send(command, payload, length, reply, capacity, &token, &outcome, required);
    if (sent < 0) {
        return sent;
    }
    // The token points at outcome and the reply buffer, which often lie on a caller's stack, so
    // this must not return while the token can still write to them. When await() gives up,
    // abandon() decides: true means that the outcome is valid after all and is used as usual.
    if (!transfers_.await(token, outcome, ms) && !transfers_.abandon(token, outcome, ms)) {
        // Given up; the late reply, should it come, is read and dropped in its place.
        return kZqChannelTimedOut;
    }
    if (received != nullptr) {
        *received = outcome.received;
    }
    return outcome.failure;
}

// For commands answered by a status word alone. The word is read as signed: FF FF FF FF is -1 and
// gives kZqChannelFailed, while 0 or a positive word gives success. The device's own code is not
// passed on.
int32_t EditorDeviceController::statusCommand(uint32_t command, const uint8_t* payload,
                                              uint32_t length) {
    uint8_t reply[kStatusSize] = {};
    const int32_t result = transact(command, payload, length, reply, sizeof reply, kReplyWaitMs,
                                    nullptr, sizeof reply);
    if (result < 0) {
        return result;
    }
    return static_cast<int32_t>(getWord(reply)) < 0 ? kZqChannelFailed : kZqEngineOK;
}

// For commands answered by a status word followed by a value. The value is stored whatever the
// status says, so callers must go by the result. out must not be null; the getters check it first.
int32_t EditorDeviceController::valueCommand(uint32_t command, const uint8_t* payload,
                                             uint32_t length, DeviceValue* out) {
    *out = DeviceValue{};
    uint8_t reply[kStatusSize + DeviceValue::kSize] = {};
    const int32_t result = transact(command, payload, length, reply, sizeof reply, kReplyWaitMs,
                                    nullptr, sizeof reply);
    *out = getValue(reply + kStatusSize);
    if (result < 0) {
        return result;
    }
    return static_cast<int32_t>(getWord(reply)) < 0 ? kZqChannelFailed : kZqEngineOK;
}

// The reply is a bare word with no status before it, so a word with its top bit set is an ordinary
// value and not an error. When no reply came, *out is 0.
int32_t EditorDeviceController::wordCommand(uint32_t command, uint32_t* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    *out = 0;
    uint8_t reply[4] = {};
    const int32_t result =
        transact(command, nullptr, 0, reply, sizeof reply, kReplyWaitMs, nullptr, sizeof reply);
    *out = getWord(reply);
    return result;
}

// Passes no buffer and no outcome, but send() still takes a token, so the device's reply is read
// and dropped in its turn. Many such calls in a row can therefore use up the free tokens.
int32_t EditorDeviceController::noWaitCommand(uint32_t command, const uint8_t* payload,
                                              uint32_t length) {
    return send(command, payload, length, nullptr, 0, nullptr);
}

int32_t EditorDeviceController::getVersion(uint32_t* out) { return wordCommand(kGetVersion, out); }

int32_t EditorDeviceController::getSymbolTableSize(uint32_t* out) {
    return wordCommand(kGetSymbolTableSize, out);
}

int32_t EditorDeviceController::readSymbolTable(uint8_t* buffer, uint32_t size,
                                                uint64_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    if (buffer == nullptr || size == 0) {
        return kZqChannelMissingArgument;
    }
    // Waits without a time limit: only the reply, or a failure such as the one
    // failPendingTransfers() sets, ends it. No required size is named, so the caller has to
    // compare *received with size.
    return transact(kReadSymbolTable, nullptr, 0, buffer, size, kZqWaitForever, received);
}

int32_t EditorDeviceController::verifySymbolTable(const uint8_t* image, uint32_t size) {
    if (image == nullptr) {
        return kZqChannelMissingArgument;
    }
    // Only the checksum goes to the device, not the image, so the command has four payload bytes
    // whatever the table's size.
    return verifySymbolTableChecksum(ComputeCrc32(image, size));
}

int32_t EditorDeviceController::verifySymbolTableChecksum(uint32_t crc) {
    uint8_t payload[4];
    putWord(payload, crc);
    return statusCommand(kVerifySymbolTable, payload, sizeof payload);
}

int32_t EditorDeviceController::readWord(uint32_t* out) { return wordCommand(kReadWord, out); }

int32_t EditorDeviceController::readWordArray(uint32_t* out, uint32_t count) {
    if (out == nullptr || count == 0) {
        return kZqChannelMissingArgument;
    }
    // Cleared first, so words that did not arrive read as 0.
    std::fill(out, out + count, 0u);
    // The words are read straight into the caller's array, then put into host order.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    // Widened before multiplying: a count of 0x40000000 gives 4294967296 bytes, which would wrap
    // to 0 in 32 bits.
    const uint64_t size = static_cast<uint64_t>(count) * 4;
    const int32_t result =
        transact(kReadWordArray, nullptr, 0, bytes, size, kReplyWaitMs, nullptr, size);
    // Converted in place, each word from its own four bytes. This also runs after a failure, so
    // the words that did arrive are in host order.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t word[4];
        std::memcpy(word, bytes + i * 4, 4);
        out[i] = getWord(word);
    }
    return result;
}

// Unlike getParam(), it refuses kNoIndex as the block. The reply is a status word followed by the
// asset's index, which is stored even when the status reports a failure.
int32_t EditorDeviceController::getBlockAsset(uint32_t block, uint32_t* outAsset) {
    if (outAsset == nullptr || block == kNoIndex) {
        return kZqChannelMissingArgument;
    }
    *outAsset = 0;
    uint8_t payload[4];
    putWord(payload, block);
    uint8_t reply[kStatusSize + 4] = {};
    const int32_t result = transact(kGetBlockAsset, payload, sizeof payload, reply, sizeof reply,
                                    kReplyWaitMs, nullptr, sizeof reply);
    *outAsset = getWord(reply + kStatusSize);
    if (result < 0) {
        return result;
    }
    return static_cast<int32_t>(getWord(reply)) < 0 ? kZqChannelFailed : kZqEngineOK;
}

int32_t EditorDeviceController::setBlockAsset(uint32_t block, uint32_t asset) {
    if (block == kNoIndex || asset == kNoIndex) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[8];
    putWord(payload, block);
    putWord(payload + 4, asset);
    return statusCommand(kSetBlockAsset, payload, sizeof payload);
}

// Only param is checked against kNoIndex. A block of kNoIndex is sent as it is, which is how the
// interface asks for a parameter without a block.
int32_t EditorDeviceController::getParam(uint32_t block, uint32_t param, DeviceValue* out) {
    if (out == nullptr || param == kNoIndex) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[8];
    putWord(payload, block);
    putWord(payload + 4, param);
    return valueCommand(kGetParam, payload, sizeof payload, out);
}

int32_t EditorDeviceController::setParam(uint32_t block, uint32_t param, DeviceValue value) {
    if (param == kNoIndex) {
        return kZqChannelMissingArgument;
    }
    // Layout: block at 0, parameter at 4, value type at 8 and value bits at 12, sixteen bytes in
    // all.
    uint8_t payload[16];
    putWord(payload, block);
    putWord(payload + 4, param);
    putValue(payload + 8, value);
    return statusCommand(kSetParam, payload, sizeof payload);
}

// Sends the same frame as setParam(), but success means only that it was written; a refusal by the
// device goes unnoticed.
int32_t EditorDeviceController::setParamNoWait(uint32_t block, uint32_t param,
                                               DeviceValue value) {
    if (param == kNoIndex) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[16];
    putWord(payload, block);
    putWord(payload + 4, param);
    putValue(payload + 8, value);
    return noWaitCommand(kSetParam, payload, sizeof payload);
}

int32_t EditorDeviceController::getModifiedState(uint32_t* out) {
    return wordCommand(kGetModifiedState, out);
}

// The index is not checked here, so one that is out of range is left for the device to answer
// through its status word.
int32_t EditorDeviceController::getGlobalParam(uint32_t index, DeviceValue* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[4];
    putWord(payload, index);
    return valueCommand(kGetGlobalParam, payload, sizeof payload, out);
}

int32_t EditorDeviceController::setGlobalParam(uint32_t index, DeviceValue value) {
    // Twelve bytes: the index, then the value's type and its bits. The no-wait form and the system
    // settings use the same layout.
    uint8_t payload[12];
    putWord(payload, index);
    putValue(payload + 4, value);
    return statusCommand(kSetGlobalParam, payload, sizeof payload);
}

int32_t EditorDeviceController::setGlobalParamNoWait(uint32_t index, DeviceValue value) {
    uint8_t payload[12];
    putWord(payload, index);
    putValue(payload + 4, value);
    return noWaitCommand(kSetGlobalParam, payload, sizeof payload);
}

// Differs from getGlobalParam() only in the command word, 13 in place of 11, so the two kinds of
// index do not mix.
int32_t EditorDeviceController::getSystemSetting(uint32_t index, DeviceValue* out) {
    if (out == nullptr) {
        return kZqChannelMissingArgument;
    }
    uint8_t payload[4];
    putWord(payload, index);
    return valueCommand(kGetSystemSetting, payload, sizeof payload, out);
}

int32_t EditorDeviceController::setSystemSetting(uint32_t index, DeviceValue value) {
    uint8_t payload[12];
    putWord(payload, index);
    putValue(payload + 4, value);
    return statusCommand(kSetSystemSetting, payload, sizeof payload);
}

// Returns once the frame is written, so a following getSystemSetting() is what shows whether the
// device took the value.
int32_t EditorDeviceController::setSystemSettingNoWait(uint32_t index, DeviceValue value) {
    uint8_t payload[12];
    putWord(payload, index);
    putValue(payload + 4, value);
    return noWaitCommand(kSetSystemSetting, payload, sizeof payload);
}
