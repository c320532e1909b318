/*
 * Sends the data of a firmware image to a device as a file dump in MIDI SysEx messages, using two
 * threads. The update thread checks and unpacks the image, sends a header, numbered packets and an
 * end message, and waits on replyEvent_ after the header and each packet. The receive thread reads
 * the port, stores the device's answer in replyState_ and then sets the event. State and event are
 * cleared before each of these sends, so an early answer is not lost. A stop raises stopped_
 * before it sets the event, and the waiting code looks at that flag first.
 */
#include "ZqMidiFileDumpUpdateEngine.h"

#include <cstring>

#include "ZqTime.h"
#include "ZqUpdateEngineResult.h"

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;
constexpr uint8_t kMakerId[3] = {0x00, 0x01, 0x0C};
// The start byte, three bytes of kMakerId, two device bytes and the opcode: 1 + 3 + 2 + 1 = 7. A
// handshake adds a packet number and the end byte, which makes 9.
constexpr uint32_t kPrefixLength = 7;
constexpr uint32_t kHandshakeLength = 9;
constexpr uint8_t kFileType[4] = {'B', 'I', 'N', ' '};
// MIDI data bytes carry 7 bits, so seven image bytes travel as eight: one byte with their top
// bits, then the seven low parts.
constexpr uint32_t kGroupSize = 7;

// The wire byte of each opcode, by MKSysexOpcode value.
constexpr uint8_t kOpcodeBytes[7] = {0x01, 0x02, 0x7C, 0x7D, 0x7E, 0x7F, 0x7B};
constexpr uint8_t kWaitByte = 0x7C;
constexpr uint8_t kCancelByte = 0x7D;
constexpr uint8_t kNakByte = 0x7E;
constexpr uint8_t kAckByte = 0x7F;

// The receive thread sleeps on the port until an answer arrives, or is woken by a stop. This
// bounds one sleep in case a port can only poll; the thread looks at its flags after each.
constexpr uint32_t kAnswerWaitMs = 100;
// Start waits at most this long for the receive thread to run before it starts sending.
constexpr uint32_t kReceiveStartWaitMs = 1000;

}  // namespace

ZqMidiFileDumpUpdateEngine::ZqMidiFileDumpUpdateEngine(uint32_t deviceId, uint32_t deviceIdMask,
                                                       uint32_t packetSize,
                                                       const char* imageName)
    : ZqGenericUpdateEngine(deviceId, deviceIdMask),
      packetSize_(packetSize),
      sysExDeviceId_(deviceId) {
    // The last byte of the array is not written here, so a name that is cut ends in a zero only
    // while imageName_ starts out zeroed.
    if (imageName != nullptr) {
        std::strncpy(imageName_, imageName, sizeof imageName_ - 1);
    }
}

ZqMidiFileDumpUpdateEngine::~ZqMidiFileDumpUpdateEngine() {
    StopThreads();
}

void ZqMidiFileDumpUpdateEngine::StopThreads() {
    // Both threads end before the engine goes: the update thread is woken from any wait and
    // sends nothing more; the receive thread may still poll when the update thread never
    // started.
    stopped_ = true;
    replyState_ = kReplyStopped;
    replyEvent_.set();
    ZqThreadPool* pool = ZqThreadPool::instance();
    const uint32_t self = pool->currentThreadId();
    // A thread waiting for itself would never end, so a call on the update thread skips this wait.
    if (updateThreadId_ != 0 && updateThreadId_ != self) {
        pool->waitForThread(updateThreadId_, kZqWaitForever);
        updateThreadId_ = 0;
    }
    stopReceiveThread();
}

// The header and the packets are built in this buffer. Without it both senders answer
// kZqUpdateDeviceRefused, so this has to run before the transfer.
int32_t ZqMidiFileDumpUpdateEngine::AllocateBuffers() {
    sysExBuffer_ = std::make_unique<uint8_t[]>(kSysExBufferSize);
    return 0;
}

void ZqMidiFileDumpUpdateEngine::SetSysExDeviceId(uint32_t deviceId) {
    sysExDeviceId_ = deviceId;
}

const char* ZqMidiFileDumpUpdateEngine::OpcodeName(uint32_t opcode) {
    static const char* const kNames[7] = {
        "kMKSysexOpcode_FileDumpHeader", "kMKSysexOpcode_FileDumpDataPacket",
        "kMKSysexOpcode_HandshakeWait",  "kMKSysexOpcode_HandshakeCancel",
        "kMKSysexOpcode_HandshakeNAK",   "kMKSysexOpcode_HandshakeACK",
        "kMKSysexOpcode_HandshakeEOF",
    };
    return opcode < 7 ? kNames[opcode] : "Unknown";
}

bool ZqMidiFileDumpUpdateEngine::StartThread(ZqThreadPool::ThreadProc procedure,
                                             uint32_t* threadId) {
    return ZqThreadPool::instance()->startThread(procedure, this, threadId);
}

int32_t ZqMidiFileDumpUpdateEngine::Start(IZqSysExMessagePort* port, const uint8_t* image,
                                          uint32_t size) {
    reserved_ = 0;
    image_ = image;
    imageSize_ = size;
    port_ = port;
    if (port == nullptr || image == nullptr || size == 0) {
        return kZqUpdateBadArgument;
    }
    // The count byte of a packet is 7-bit, and the largest message must fit the SysEx buffer.
    if (packetSize_ == 0 || packetSize_ % 8 != 0 || packetSize_ > kMaxPacketSize) {
        return kZqUpdateBadArgument;
    }
    receiveRunning_ = false;
    receiveStop_ = false;
    // Reset before the thread exists, because the thread sets the event; a reset after the start
    // could wipe the signal and cost the full wait.
    receiveStarted_.reset();
    uint32_t receiveId = 0;
    if (!StartThread(&ZqMidiFileDumpUpdateEngine::ReceiveThreadProc, &receiveId)) {
        return kZqUpdateFailed;
    }
    // Stored before the update thread starts, as RunUpdate stops the receive thread through this
    // ID.
    receiveThreadId_ = receiveId;
    // Goes on as soon as the thread runs (a thread that never does still lets the update start
    // after the wait, as the answers then simply never come).
    receiveStarted_.wait(kReceiveStartWaitMs);
    uint32_t updateId = 0;
    if (!StartThread(&ZqGenericUpdateEngine::UpdateThreadProc, &updateId)) {
        // The receive thread goes on polling until the destructor stops it.
        return kZqUpdateFailed;
    }
    updateThreadId_ = updateId;
    return 0;
}

int32_t ZqMidiFileDumpUpdateEngine::ReceiveThreadProc(void* engine) {
    static_cast<ZqMidiFileDumpUpdateEngine*>(engine)->ReceiveThread();
    return 0;
}

// Runs until a flag, a stop request from the pool or a read error ends it. A message without the
// bytes of kMakerId is dropped without waking the update thread.
void ZqMidiFileDumpUpdateEngine::ReceiveThread() {
    receiveRunning_ = true;
    receiveAlive_ = 1;
    receiveStarted_.set();
    ZqThreadPool* pool = ZqThreadPool::instance();
    const uint32_t self = pool->currentThreadId();
    uint8_t buffer[kReadBufferSize];
    while (receiveRunning_ && !stopped_ && !receiveStop_ && !pool->isStopRequested(self)) {
        std::memset(buffer, 0, sizeof buffer);
        const int32_t length = port_->ReadSysEx(buffer, sizeof buffer);
        if (length < 0) {
            // A read error is passed on as a CANCEL, so the update thread gives up at once instead
            // of waiting for its time-out.
            replyState_ = kReplyCancel;
            replyEvent_.set();
            break;
        }
        if (length == 0) {
            // Sleeps until the next answer arrives; a stop sets the flag and wakes it.
            port_->WaitForSysEx(kAnswerWaitMs, &receiveStop_);
            continue;
        }
        // Bytes a short message lacks read as 0: the buffer was cleared before the read.
        if (std::memcmp(buffer + 1, kMakerId, sizeof kMakerId) != 0) {
            continue;
        }
        // Read once, so that both bytes are compared with the same ID even if SetSysExDeviceId
        // changes it meanwhile.
        const uint32_t id = sysExDeviceId_;
        if (buffer[4] != ((id >> 16) & 0x7F) || buffer[5] != (id & 0x7F)) {
            // An answer for another device only wakes the update thread.
            replyEvent_.set();
            continue;
        }
        uint32_t state = kReplyUnknownOpcode;
        switch (buffer[6]) {
            case kWaitByte:
                state = kReplyWait;
                break;
            case kCancelByte:
                state = kReplyCancel;
                break;
            case kNakByte:
                state = kReplyNak;
                break;
            case kAckByte:
                state = kReplyAck;
                break;
            default:
                break;
        }
        // The number is stored before the state, so that an update thread that sees the new ACK or
        // NAK also finds the packet it belongs to.
        if (state == kReplyNak || state == kReplyAck) {
            answeredPacket_ = buffer[7];
        }
        replyState_ = state;
        replyEvent_.set();
    }
    receiveAlive_ = 0;
}

// Does not wait for the update thread, which ends later, at its next look at stopped_. StopThreads
// is what waits for it.
int32_t ZqMidiFileDumpUpdateEngine::Cancel() {
    stopped_ = true;
    receiveRunning_ = false;
    wakeReceiveThread();
    // Woken, the thread leaves at once; the wait keeps its bound of 100 ms in finer steps.
    for (int attempt = 0; attempt < 100 && receiveAlive_ != 0; ++attempt) {
        ZqSleep(1);
    }
    // Set after the wait, since a receive thread still in its loop could overwrite it with a late
    // answer. In this state SendCancel sends nothing.
    replyState_ = kReplyStopped;
    replyEvent_.set();
    return 0;
}

void ZqMidiFileDumpUpdateEngine::wakeReceiveThread() {
    // Raised before the wake, so that the woken thread finds it set and does not go back to sleep.
    receiveStop_ = true;
    // The port outlives a running transfer, not a finished one: only a thread still in its
    // loop is woken through it.
    IZqSysExMessagePort* port = port_;
    if (port != nullptr && receiveAlive_ != 0) {
        port->WakeReaders();
    }
}

void ZqMidiFileDumpUpdateEngine::stopReceiveThread() {
    receiveRunning_ = false;
    wakeReceiveThread();
    // RunUpdate and StopThreads both come here. The exchange gives the ID to one of them, and the
    // other finds 0 and does not wait again.
    const uint32_t id = receiveThreadId_.exchange(0);
    if (id != 0) {
        ZqThreadPool* pool = ZqThreadPool::instance();
        pool->requestStop(id);
        pool->waitForThread(id, kZqWaitForever);
    }
}

void ZqMidiFileDumpUpdateEngine::reportStatus(uint32_t status) {
    if (listener_ != nullptr) {
        listener_->OnUpdateStatus(status, 0);
    }
}

int32_t ZqMidiFileDumpUpdateEngine::RunUpdate() {
    // 1 means that each packet needs an answer, 0 that silence is accepted (open loop).
    // SendHeaderAndWait settles it for the rest of the transfer.
    handshakeMode_ = 1;
    ReportProgress(0.0f);
    reportStatus(kUpdateStarted);
    int32_t result = kZqUpdateFailed;
    if (port_ != nullptr) {
        // An exception becomes a plain failure, so that the receive thread is still stopped and
        // the final status still reported.
        try {
            result = transfer();
        } catch (...) {
            result = kZqUpdateFailed;
        }
    }
    // Comes before the final status, so that the port is no longer being read when the listener
    // learns that the update is over.
    stopReceiveThread();
    reportStatus(result < 0 ? kUpdateFailed : kUpdateComplete);
    return result;
}

// Checks and unpacks the image before the first message goes out, so an image for another device
// sends nothing.
int32_t ZqMidiFileDumpUpdateEngine::transfer() {
    ImageHeader header{};
    // The mask is applied to the engine's ID only: ID 0x00120034 with mask 0xFFFF0000 accepts an
    // image made for 0x00120000, not one for 0x00120034.
    if (readImageHeader(image_, imageSize_, header) != 0 ||
        header.targetDeviceId != (deviceId_ & deviceIdMask_)) {
        return kZqUpdateFailed;
    }
    ZqArray<DataInfo> records(8, 8);
    if (readImageDeviceInfo(image_, imageSize_, records) != 0 || records.count() != 1) {
        return kZqUpdateFailed;
    }
    uint8_t* extracted = nullptr;
    uint32_t size = 0;
    const int32_t opened = OpenImageFile(image_, imageSize_, header, extracted, size);
    // Takes ownership before the checks, so that each return below frees the bytes.
    std::unique_ptr<uint8_t[]> data(extracted);
    if (opened != 0 || !data || size == 0) {
        return kZqUpdateFailed;
    }
    if (listener_ != nullptr) {
        // The listener may hand back other new[] bytes in place of these (and free these).
        uint8_t* bytes = data.release();
        const int32_t answer = listener_->GetUpdateImage(&records[0], bytes, size);
        // Whatever pointer comes back is owned again before the answer is looked at, so a refusal
        // frees it too.
        data.reset(bytes);
        if (answer < 0 || !data) {
            return kZqUpdateFailed;
        }
    }
    int32_t result = SendHeaderAndWait(size);
    if (result < 0) {
        return result;
    }
    uint32_t remaining = size;
    uint32_t packetNumber = 0;
    // Ends because a successful packet consumes at least one byte: remaining is above 0 and Start
    // has refused a packet size of 0.
    while (remaining > 0) {
        uint32_t consumed = 0;
        result = SendPacketAndWait(data.get(), size, remaining, packetNumber, consumed);
        if (result < 0) {
            return result;
        }
        remaining -= consumed;
        // The number has one 7-bit byte on the wire, so packet 127 is followed by 0.
        packetNumber = (packetNumber + 1) & 0x7F;
        ReportProgress(static_cast<float>(size - remaining) / static_cast<float>(size));
    }
    // No answer to the EOF is awaited; the result of sending it is the result of the transfer.
    return SendHandshake(kMKSysexOpcode_HandshakeEOF, 0);
}

int32_t ZqMidiFileDumpUpdateEngine::BuildMessagePrefix(uint8_t* buffer, uint32_t size,
                                                       uint32_t opcode) const {
    if (buffer == nullptr || size < kPrefixLength) {
        return kZqUpdateDeviceRefused;
    }
    // WAIT is only received on this side, and an opcode above EOF would read past kOpcodeBytes.
    if (opcode == kMKSysexOpcode_HandshakeWait || opcode > kMKSysexOpcode_HandshakeEOF) {
        return kZqUpdateBadArgument;
    }
    // Two 7-bit parts of the ID address the device, bits 16 to 22 and bits 0 to 6: 0x00120034
    // gives 12 34. ReceiveThread compares the same two parts in an answer.
    const uint32_t id = sysExDeviceId_;
    buffer[0] = kSysExStart;
    std::memcpy(buffer + 1, kMakerId, sizeof kMakerId);
    buffer[4] = static_cast<uint8_t>((id >> 16) & 0x7F);
    buffer[5] = static_cast<uint8_t>(id & 0x7F);
    buffer[6] = kOpcodeBytes[opcode];
    return 0;
}

int32_t ZqMidiFileDumpUpdateEngine::SendHandshake(uint32_t opcode, uint32_t packetNumber) {
    if (opcode < kMKSysexOpcode_HandshakeCancel || opcode > kMKSysexOpcode_HandshakeEOF ||
        packetNumber > 0x7F) {
        return kZqUpdateBadArgument;
    }
    // Built on the stack: two engines updating two devices share nothing.
    uint8_t message[kHandshakeLength];
    if (const int32_t result = BuildMessagePrefix(message, sizeof message, opcode); result < 0) {
        return result;
    }
    message[7] = static_cast<uint8_t>(packetNumber);
    message[8] = kSysExEnd;
    return port_->SendSysEx(message, sizeof message);
}

// Callers ignore the result and return their own code, so a failing CANCEL does not hide why the
// transfer ended.
int32_t ZqMidiFileDumpUpdateEngine::SendCancel() {
    if (replyState_ == kReplyStopped || port_ == nullptr) {
        return 0;
    }
    return SendHandshake(kMKSysexOpcode_HandshakeCancel, 0);
}

int32_t ZqMidiFileDumpUpdateEngine::SendFileDumpHeader(const char* name, uint32_t size) {
    if (!sysExBuffer_) {
        return kZqUpdateDeviceRefused;
    }
    uint8_t* message = sysExBuffer_.get();
    std::memset(message, 0, packetSize_ + 16);
    const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
    // The fixed parts take 7 + 4 + 4 + 1 = 16 bytes, so a name shorter than packetSize_ keeps the
    // message inside the bytes cleared above.
    if (nameLength >= packetSize_ || size < kMinImageSize || size >= kImageSizeLimit) {
        return kZqUpdateBadArgument;
    }
    BuildMessagePrefix(message, kSysExBufferSize, kMKSysexOpcode_FileDumpHeader);
    uint32_t length = kPrefixLength;
    std::memcpy(message + length, kFileType, sizeof kFileType);
    length += sizeof kFileType;
    // Four 7-bit bytes, lowest first: 1000 goes out as 68 07 00 00, since 0x68 + 7 * 128 = 1000.
    for (uint32_t shift = 0; shift < 28; shift += 7) {
        message[length++] = static_cast<uint8_t>((size >> shift) & 0x7F);
    }
    std::memcpy(message + length, name, nameLength);
    length += static_cast<uint32_t>(nameLength);
    message[length++] = kSysExEnd;
    return port_->SendSysEx(message, length);
}

// Packs image bytes in groups until packetSize_ wire bytes are filled or the image ends. A
// packetSize_ of 64 holds 8 groups and so carries 56 image bytes; consumed returns that number.
int32_t ZqMidiFileDumpUpdateEngine::SendDataPacket(const uint8_t* source, uint32_t available,
                                                   uint32_t packetNumber, uint32_t& consumed) {
    consumed = 0;
    if (source == nullptr || available == 0 || packetNumber > 0x7F) {
        return kZqUpdateBadArgument;
    }
    if (!sysExBuffer_) {
        return kZqUpdateDeviceRefused;
    }
    uint8_t* message = sysExBuffer_.get();
    BuildMessagePrefix(message, kSysExBufferSize, kMKSysexOpcode_FileDumpDataPacket);
    message[7] = static_cast<uint8_t>(packetNumber);
    uint8_t* encoded = message + 9;
    uint32_t count = 0;
    uint8_t checksum = 0;
    // A full group adds 8 and packetSize_ is a multiple of 8, so count cannot pass it; a shorter
    // group uses up the image and ends the loop.
    while (count < packetSize_ && consumed < available) {
        const uint32_t group =
            available - consumed < kGroupSize ? available - consumed : kGroupSize;
        uint8_t high = 0;
        for (uint32_t index = 0; index < group; ++index) {
            const uint8_t byte = source[consumed + index];
            // The first byte's top bit lands in bit 6, the seventh's in bit 0. The two bytes 80 01
            // become 40 00 01.
            high |= static_cast<uint8_t>((byte >> 7) << (6 - index));
            encoded[count + 1 + index] = byte & 0x7F;
            checksum ^= byte & 0x7F;
        }
        encoded[count] = high;
        checksum ^= high;
        count += 1 + group;
        consumed += group;
    }
    // The wire holds the count less one. For the bytes 40 00 01 count is 3, this byte is 2, the
    // checksum is 0x40 ^ 0x00 ^ 0x01 = 0x41 and the message has 14 bytes. The checksum leaves out
    // the packet number and the count byte.
    message[8] = static_cast<uint8_t>(count - 1);
    message[9 + count] = checksum;
    message[10 + count] = kSysExEnd;
    return port_->SendSysEx(message, 11 + count);
}

bool ZqMidiFileDumpUpdateEngine::waitForReply(uint32_t ms) {
    // The answer ends the wait at once: the time-out bounds a failure only.
    return replyEvent_.wait(ZqReplyWaitMs(ms));
}

// The event is reset first and the state read second; the other way round, an answer arriving in
// between would be wiped and waited for in vain. True means only that something came, so callers
// still look at the state.
bool ZqMidiFileDumpUpdateEngine::waitAfterWait() {
    replyEvent_.reset();
    // An answer that came between the WAIT and the reset of the event is not waited for again.
    return replyState_ != kReplyWait || waitForReply(kWaitAnswerMs);
}

// An ACK, at once or after a WAIT, makes answers compulsory for the packets; silence selects open
// loop; other answers end the transfer with a CANCEL.
int32_t ZqMidiFileDumpUpdateEngine::SendHeaderAndWait(uint32_t size) {
    if (stopped_) {
        return kZqUpdateStopped;
    }
    replyState_ = kReplyAwaiting;
    replyEvent_.reset();
    if (const int32_t sent = SendFileDumpHeader(imageName_, size); sent < 0) {
        return sent;
    }
    const bool answered = waitForReply(kHeaderWaitMs);
    // A stop sets the event as well, so the wait can end as answered without any answer.
    if (stopped_) {
        return kZqUpdateStopped;
    }
    if (!answered) {
        // A device that does not answer the header is driven open loop.
        replyState_ = kReplyAwaiting;
        handshakeMode_ = 0;
        return 0;
    }
    switch (replyState_.load()) {
        case kReplyWait: {
            handshakeMode_ = 1;
            const bool more = waitAfterWait();
            if (stopped_) {
                return kZqUpdateStopped;
            }
            if (!more) {
                SendCancel();
                return kZqUpdateFailed;
            }
            // Only an ACK will do here; a second WAIT counts as a refusal.
            if (replyState_ == kReplyAck) {
                return 0;
            }
            SendCancel();
            return kZqUpdateDeviceRefused;
        }
        case kReplyAck:
            handshakeMode_ = 1;
            return 0;
        // The event came without a new state, as after an answer for another device, so this
        // device counts as silent.
        case kReplyAwaiting:
            handshakeMode_ = 0;
            return 0;
        default:
            handshakeMode_ = 0;
            SendCancel();
            return kZqUpdateDeviceRefused;
    }
}

int32_t ZqMidiFileDumpUpdateEngine::SendPacketAndWait(const uint8_t* image, uint32_t total,
                                                      uint32_t remaining, uint32_t packetNumber,
                                                      uint32_t& consumed) {
    if (stopped_) {
        return kZqUpdateStopped;
    }
    // With a total of 1000 and 888 remaining, the packet starts at byte 112.
    const uint8_t* start = image + (total - remaining);
    replyState_ = kReplyAwaiting;
    replyEvent_.reset();
    if (const int32_t sent = SendDataPacket(start, remaining, packetNumber, consumed); sent < 0) {
        return sent;
    }
    const bool answered = waitForReply(kPacketWaitMs);
    if (stopped_) {
        return kZqUpdateStopped;
    }
    const bool openLoop = handshakeMode_ == 0;
    if (!answered) {
        replyState_ = kReplyAwaiting;
        // In open loop silence is success, and the time-out is what spaces the packets.
        if (openLoop) {
            return 0;
        }
        SendCancel();
        return kZqUpdateNoAnswer;
    }
    switch (replyState_.load()) {
        case kReplyAck:
            // An ACK for another packet means that the two sides disagree about the position in
            // the dump, so it ends the transfer, in open loop too.
            if (answeredPacket_ == packetNumber) {
                return 0;
            }
            SendCancel();
            return kZqUpdateOtherPacket;
        case kReplyNak: {
            if (answeredPacket_ != packetNumber) {
                SendCancel();
                return kZqUpdateOtherPacket;
            }
            // The packet is sent again, at most twice, each time with a short wait.
            for (int resend = 0; resend < 2; ++resend) {
                replyState_ = kReplyAwaiting;
                replyEvent_.reset();
                // The same bytes are encoded again, so the consumed of the first send stands and
                // this count is dropped.
                uint32_t again = 0;
                if (const int32_t sent = SendDataPacket(start, remaining, packetNumber, again);
                    sent < 0) {
                    return sent;
                }
                const bool resent = waitForReply(kResendWaitMs);
                if (stopped_) {
                    return kZqUpdateStopped;
                }
                if (!resent) {
                    replyState_ = kReplyAwaiting;
                    replyEvent_.reset();
                    SendCancel();
                    return kZqUpdateDeviceRefused;
                }
                const uint32_t state = replyState_;
                if (state == kReplyAck) {
                    return 0;
                }
                // Only a NAK to the first resend leads to another, so a packet goes out three
                // times at most.
                if (state != kReplyNak || resend == 1) {
                    replyEvent_.reset();
                    SendCancel();
                    return kZqUpdateDeviceRefused;
                }
            }
            return kZqUpdateDeviceRefused;
        }
        case kReplyWait: {
            const bool more = waitAfterWait();
            if (stopped_) {
                return kZqUpdateStopped;
            }
            if (!more) {
                SendCancel();
                return kZqUpdateNoAnswer;
            }
            // Unlike a NAK that comes directly, a NAK after a WAIT causes no resend.
            if (replyState_ == kReplyAck) {
                if (answeredPacket_ == packetNumber) {
                    return 0;
                }
                SendCancel();
                return kZqUpdateOtherPacket;
            }
            SendCancel();
            return kZqUpdateDeviceRefused;
        }
        // Woken without a new state, which is treated exactly like a time-out.
        case kReplyAwaiting:
            if (openLoop) {
                return 0;
            }
            SendCancel();
            return kZqUpdateNoAnswer;
        case kReplyStopped:
            return kZqUpdateStopped;
        default:  // CANCEL, an unknown opcode
            SendCancel();
            return kZqUpdateDeviceRefused;
    }
}
