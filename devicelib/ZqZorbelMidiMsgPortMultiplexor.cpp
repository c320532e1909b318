#include "ZqZorbelMidiMsgPortMultiplexor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "SysExPacking.h"
#include "ZqMsgPortResult.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqThreadPool.h"
#include "ZqTime.h"

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
// The maker's three-byte SysEx manufacturer ID.
constexpr uint8_t kManufacturerId[3] = {0x00, 0x01, 0x0C};
constexpr uint8_t kSevenBits = 0x7F;
constexpr uint8_t kLowNibble = 0x0F;

// Byte offsets of the fragment header.
constexpr uint32_t kManufacturerOffset = 1;
constexpr uint32_t kFamilyOffset = 4;
constexpr uint32_t kModelOffset = 5;
constexpr uint32_t kTagOffset = 6;
constexpr uint32_t kChannelOffset = 7;
constexpr uint32_t kSequenceOffset = 8;
constexpr uint32_t kIndexOffset = 9;
constexpr uint32_t kLengthHighOffset = 10;
constexpr uint32_t kLengthLowOffset = 11;

// The family byte is bits 16 to 22 of the device ID, the model byte its low byte.
constexpr uint32_t kFamilyShift = 16;
constexpr uint32_t kModelMask = 0xFF;

// Attach goes on once the receive thread runs, after one second at most.
constexpr uint32_t kAttachWaitMs = 1000;

}  // namespace

ZqZorbelMidiMsgPortMultiplexor::ZqZorbelMidiMsgPortMultiplexor(uint32_t deviceId)
    : ZqMsgPortMultiplexor(deviceId) {}

ZqZorbelMidiMsgPortMultiplexor::~ZqZorbelMidiMsgPortMultiplexor() {
    stopRequested_ = true;
    wakeRequested_ = true;
    if (ZqSystemMidiMsgPort* port = devicePort_) {
        port->WakeReaders();
    }
    if (threadStarted_) {
        ZqThreadPool::instance()->requestStop(receiveThread_);
        ZqThreadPool::instance()->waitForThread(receiveThread_, kZqWaitForever);
    }
    // A Write in progress on another thread still uses the send contexts and buffer: none
    // survives the destructor. A Write on a port that is closed or whose device went away
    // gives up at its current fragment, so this wait is short.
    std::lock_guard<ZqMutex> send(sendLock_);
}

int32_t ZqZorbelMidiMsgPortMultiplexor::Attach(ZqSystemMidiMsgPort* port) {
    if (port == nullptr) {
        return kZqPortNullArgument;
    }
    SetPort(port);
    // A receive thread asleep on the previous port moves over to this one at once.
    ZqSystemMidiMsgPort* previous = devicePort_.exchange(port);
    if (previous != nullptr && previous != port) {
        wakeRequested_ = true;
        previous->WakeReaders();
    }
    if (threadStarted_) {
        return kZqPortOK;
    }
    sendBuffer_.reset(new uint8_t[kContextCount * kContextBufferSize]);
    receiveBuffer_.reset(new uint8_t[kContextCount * kContextBufferSize]);
    for (uint32_t i = 0; i < kContextCount; ++i) {
        sendContexts_[i].buffer = sendBuffer_.get() + i * kContextBufferSize;
        freeSendContexts_.addTail(&sendContexts_[i]);
        receiveContexts_[i].buffer = receiveBuffer_.get() + i * kContextBufferSize;
        freeReceiveContexts_.addTail(&receiveContexts_[i]);
    }
    running_ = false;
    stopRequested_ = false;
    started_.reset();
    if (!ZqThreadPool::instance()->startThread(ThreadProc, this, &receiveThread_)) {
        return kZqPortNotImplemented;
    }
    threadStarted_ = true;
    started_.wait(kAttachWaitMs);
    return kZqPortOK;
}

ZorbelMessageFragmentContext* ZqZorbelMidiMsgPortMultiplexor::TakeContext(
    ZqList<ZorbelMessageFragmentContext*>& list) {
    if (list.count() == 0) {
        return nullptr;
    }
    ZorbelMessageFragmentContext* context = list.begin().value();
    list.removeHead();
    return context;
}

int32_t ZqZorbelMidiMsgPortMultiplexor::Write(uint32_t channel, const uint8_t* bytes,
                                              uint32_t length) {
    // The sequence table and the wire have room for five channels only, and bytes for a channel
    // nobody listens on would only confuse the device's own bookkeeping.
    if (channel >= kChannelCount || !HasClient(channel)) {
        return kZqPortNullArgument;
    }
    if (length == 0) {
        return kZqPortOK;
    }
    ZqSystemMidiMsgPort* port = devicePort_;
    if (bytes == nullptr || port == nullptr) {
        return kZqPortNullArgument;
    }

    std::lock_guard<ZqMutex> send(sendLock_);
    const uint8_t sequence = sequenceNumbers_[channel]++;
    const uint32_t fragments = (length + kMaxFragmentData - 1) / kMaxFragmentData;
    int32_t result = kZqPortOK;
    uint32_t offset = 0;
    for (uint32_t index = 0; index < fragments; ++index) {
        const uint32_t chunk = std::min(length - offset, kMaxFragmentData);
        ZorbelMessageFragmentContext* context = TakeContext(freeSendContexts_);
        if (context == nullptr) {
            return kZqPortNoFragmentContext;
        }
        context->modelByte = static_cast<uint8_t>(deviceId_ & kModelMask);
        context->channel = static_cast<uint8_t>(channel);
        context->sequenceNumber = sequence & kSevenBits;
        // A message of more than 128 fragments would otherwise put a status byte inside the
        // SysEx; the receiver does not look at the index, so it wraps like the sequence number.
        context->fragmentIndex = static_cast<uint8_t>(index & kSevenBits);
        context->dataLength = static_cast<uint16_t>(chunk);

        uint8_t* out = context->buffer;
        out[0] = kSysExStart;
        std::memcpy(out + kManufacturerOffset, kManufacturerId, sizeof kManufacturerId);
        out[kFamilyOffset] = static_cast<uint8_t>((deviceId_ >> kFamilyShift) & kSevenBits);
        out[kModelOffset] = context->modelByte;
        out[kTagOffset] = kFragmentTag;
        out[kChannelOffset] = context->channel;
        out[kSequenceOffset] = context->sequenceNumber;
        out[kIndexOffset] = context->fragmentIndex;
        out[kLengthHighOffset] = static_cast<uint8_t>(((chunk - 1) >> 4) & kLowNibble);
        out[kLengthLowOffset] = static_cast<uint8_t>((chunk - 1) & kLowNibble);
        context->packedLength =
            static_cast<uint16_t>(packSysEx7Bit(out + kHeaderSize, bytes + offset, chunk));
        out[kHeaderSize + context->packedLength] = kSysExEnd;

        // A failed fragment on a live port does not stop the rest: the device's frame parser
        // resynchronises on the stream, and the caller learns of the last fragment's fate. A
        // port that closed or whose device went away fails every further fragment, so the
        // write ends there with that failure.
        result = port->SendSysEx(out, kHeaderSize + context->packedLength + 1);
        freeSendContexts_.addTail(context);
        if (result < 0 && !port->IsLinkAlive()) {
            return result;
        }
        offset += chunk;
        if (fragments >= 2 && index + 1 < fragments) {
            ZqSleep(kFragmentGapMs);
        }
    }
    return result;
}

int32_t ZqZorbelMidiMsgPortMultiplexor::ResetSequenceNumbers() {
    std::lock_guard<ZqMutex> send(sendLock_);
    std::fill(std::begin(sequenceNumbers_), std::end(sequenceNumbers_), uint8_t{0});
    return kZqPortOK;
}

int32_t ZqZorbelMidiMsgPortMultiplexor::NoOp() {
    return kZqPortOK;
}

int32_t ZqZorbelMidiMsgPortMultiplexor::ThreadProc(void* multiplexor) {
    return static_cast<int32_t>(
        static_cast<ZqZorbelMidiMsgPortMultiplexor*>(multiplexor)->ReceiveLoop());
}

uint64_t ZqZorbelMidiMsgPortMultiplexor::ReceiveLoop() {
    running_ = true;
    started_.set();
    std::unique_ptr<uint8_t[]> message(new uint8_t[kContextBufferSize]);
    while (!stopRequested_) {
        // Cleared before the port is read: a request made after this point either names the
        // port read below or is seen by the wait, under that port's ring lock. The destructor
        // asks to stop before it asks to wake: a stop that this clear may have hidden is seen
        // by the check that follows it.
        wakeRequested_ = false;
        if (stopRequested_) {
            break;
        }
        ZqSystemMidiMsgPort* port = devicePort_;
        if (port == nullptr) {
            ZqSleep(kReceiveWaitMs);
            continue;
        }
        // Sleeps until a message arrives, the destructor wakes it or an Attach moves it to
        // another port, then takes everything that is waiting. No time-out: an idle device
        // costs no wake-ups.
        port->WaitForSysEx(kZqWaitForever, &wakeRequested_);
        while (!stopRequested_) {
            std::memset(message.get(), 0, kContextBufferSize);
            const int32_t length = port->ReadSysEx(message.get(), kContextBufferSize);
            if (length <= 0) {
                break;
            }
            HandleMessage(message.get(), static_cast<uint32_t>(length));
        }
    }
    running_ = false;
    return 0;
}

void ZqZorbelMidiMsgPortMultiplexor::HandleMessage(const uint8_t* message, uint32_t length) {
    // Longer messages were cut off by the buffer; everything that is not a fragment of the
    // maker's ID is some other dialogue's business.
    if (length < kMinFragmentSize || length > kContextBufferSize ||
        std::memcmp(message + kManufacturerOffset, kManufacturerId, sizeof kManufacturerId) != 0 ||
        message[kTagOffset] != kFragmentTag) {
        return;
    }
    // The table lock is held across the delivery so that a client being unregistered (and then
    // destroyed by its owner) is never handed bytes after UnregisterClient has returned.
    std::lock_guard<ZqMutex> table(tableLock_);
    ZorbelMessageFragmentContext* context = TakeContext(freeReceiveContexts_);
    if (context == nullptr) {
        return;
    }
    context->modelByte = message[kModelOffset];
    context->channel = message[kChannelOffset];
    context->sequenceNumber = message[kSequenceOffset];
    context->fragmentIndex = message[kIndexOffset];
    context->dataLength = static_cast<uint16_t>((message[kLengthHighOffset] & kLowNibble) * 16 +
                                                (message[kLengthLowOffset] & kLowNibble) + 1);
    context->packedLength = static_cast<uint16_t>(length - kHeaderSize - 1);

    ZqMultiplexedClientMsgPort* client = ClientLocked(context->channel);
    if (context->modelByte == (deviceId_ & kModelMask) && client != nullptr &&
        context->packedLength != 0) {
        const uint32_t unpacked =
            unpackSysEx7Bit(context->buffer, message + kHeaderSize, context->packedLength);
        // A header that claims more than the fragment carries gets only what was unpacked.
        client->Deliver(context->buffer, std::min<uint32_t>(context->dataLength, unpacked));
    }
    freeReceiveContexts_.addTail(context);
}
