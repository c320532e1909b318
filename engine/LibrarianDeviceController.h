#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ChannelTransferQueue.h"
#include "CommandFrameReader.h"
#include "ZqMutex.h"

class IDevicePort;

// One pending command of the librarian channel. Its status word goes to the caller's storage.
struct LibrarianXferToken : ChannelXferToken {
    void markReleased() override {
        ChannelXferToken::markReleased();
        if (statusDestination != nullptr) {
            *statusDestination = kZqChannelReleased;
        }
    }
    void forgetCaller() override {
        ChannelXferToken::forgetCaller();
        statusDestination = nullptr;
    }

    uint32_t expectedType = 1;
    int32_t* statusDestination = nullptr;
    uint32_t command = 0;
};

// The librarian command channel over one message port of the device (not owned, never opened or
// closed here): stored objects, their names and sizes, slot moves and preset selection, framed
// as the editor channel's commands and answered strictly in order. It carries no device events.
// Any thread may send; only the owner's receive thread calls receive. Small commands leave in one
// port write through a 512-byte send buffer; sending and receiving allocate nothing. Frames are
// described in docs/CommandFrames.md.
class LibrarianDeviceController {
public:
    static constexpr uint32_t kMessageNothing = 0;
    static constexpr uint32_t kMessageReply = 1;

    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint32_t kSendBufferSize = 512;
    static constexpr uint32_t kTransferTokenCount = 512;
    static constexpr uint32_t kObjectPrefixSize = 12;
    static constexpr uint32_t kDescriptorSize = 68;
    static constexpr uint32_t kDescriptorNameSize = 32;
    static constexpr uint32_t kImpulseResponseDataSize = 8192;
    static constexpr uint32_t kImpulseResponseChunkSize = 128;
    static constexpr uint32_t kMaxObjectNameLength = 64;
    static constexpr uint32_t kMaxImpulseResponseNameLength = 32;

    // Default waits; the object transfer's wait and the pause after a write come from the owner.
    static constexpr uint32_t kReplyWaitMs = 15000;
    static constexpr uint32_t kObjectNameWaitMs = 1000;
    static constexpr uint32_t kImpulseResponseNameWaitMs = 4000;
    static constexpr uint32_t kMoveWaitMs = 18500;

    // How the pause after a write is taken; ZqSleep unless a test hands its own.
    using PauseFunction = void (*)(uint32_t ms, void* context);

    LibrarianDeviceController();
    virtual ~LibrarianDeviceController();
    LibrarianDeviceController(const LibrarianDeviceController&) = delete;
    LibrarianDeviceController& operator=(const LibrarianDeviceController&) = delete;

    // Keeps the port and makes the tokens and the buffers; nothing when initialised, and
    // kZqChannelFailed once released (the owner makes a new channel instead).
    int32_t init(IDevicePort* port, uint32_t tokens);
    // The wait of an object read or write and the pause after a write (defaults 15000 and 0).
    void setObjectTransferTimes(uint32_t replyTimeoutMs, uint32_t writeSettleMs);
    void setPauseFunction(PauseFunction pause, void* context);

    // Queues a command and writes its frame, whose length field is headerLength (larger than the
    // payload when more bytes follow). A frame that cannot be written is withdrawn.
    int32_t send(uint32_t command, const uint8_t* payload, uint32_t length, uint32_t headerLength,
                 int32_t* statusDestination, uint8_t* replyBuffer, uint64_t replyCapacity,
                 LibrarianXferToken** tokenOut, ChannelTransferOutcome* outcome = nullptr);
    int32_t receive();
    void failPendingTransfers();
    void waitUntilIdle();
    // Fails every transfer and forgets the port; the tokens stay until the channel is deleted
    // (see ChannelTransferQueue::release). A released channel is not initialised again.
    void release();

    virtual int32_t getVersion(uint32_t* out);
    virtual int32_t getSymbolTableSize(uint32_t* out);
    virtual int32_t readSymbolTable(uint8_t* buffer, uint32_t size, uint64_t* received = nullptr);
    virtual int32_t verifySymbolTable(const uint8_t* image, uint32_t size);
    virtual int32_t verifySymbolTableChecksum(uint32_t crc);
    virtual int32_t getPresetCount(uint32_t* out);
    // Names carry their NUL in their length n; the n bytes are copied when n fits the capacity
    // (else -19) and the reply carries them (else -1).
    virtual int32_t getObjectName(uint32_t slot, char* out, uint32_t capacity);
    virtual int32_t getImpulseResponseName(uint32_t slot, char* out, uint32_t capacity);
    virtual int32_t getImpulseResponseNameFromInfo(uint32_t slot, char* out, uint32_t capacity);
    virtual int32_t readPresetWord(uint32_t slot, uint32_t* out, uint32_t flags);
    virtual int32_t getToneId(uint32_t slot, uint64_t* out);
    virtual int32_t getChangeStamp(uint32_t slot, uint32_t* out);
    virtual int32_t moveObject(uint32_t destination, uint32_t source);
    virtual int32_t getObjectSize(uint32_t slot, uint64_t* out);
    // The object image (12-byte prefix and the object's bytes) goes to buffer; size is the
    // image's length.
    virtual int32_t readObject(uint32_t slot, uint8_t* buffer, uint64_t capacity,
                               uint64_t* outSize);
    virtual int32_t writeObject(uint32_t slot, const uint8_t* bytes, uint32_t size);
    virtual int32_t writeImpulseResponse(uint32_t slot, const uint8_t* bytes, uint32_t size,
                                         const uint8_t* descriptor, bool reverse);
    virtual int32_t sendNameText(const char* text, uint32_t length);
    virtual int32_t renameImpulseResponse(const char* text, uint32_t length, uint32_t slot);
    virtual int32_t getImpulseResponseSize(uint64_t* out, uint32_t slot);
    // outBytes takes 8192 bytes and outDescriptor 68.
    virtual int32_t readImpulseResponse(uint32_t slot, uint8_t* outBytes, uint64_t* outSize,
                                        uint8_t* outDescriptor);
    virtual int32_t readImpulseResponseChunk(uint32_t slot, uint32_t chunk, uint8_t* out);
    virtual int32_t getImpulseResponseInfo(uint8_t* outDescriptor, uint32_t slot);
    virtual int32_t selectPreset(uint32_t slot);
    virtual int32_t getObjectInfo(uint32_t slot, uint64_t* outToneId, uint32_t* outStamp,
                                  uint32_t* outSize, char* outName, uint32_t capacity);

    uint32_t pendingCount() { return transfers_.pendingCount(); }
    // Of those, commands given up by their callers that still await their late replies.
    uint32_t abandonedCount() { return transfers_.abandonedCount(); }
    // Senders held until those late replies come or count as lost.
    uint32_t heldSenders() { return transfers_.heldSenders(); }
    // Bytes still to come of a frame whose reading broke off in a stall of the device, to be
    // dropped in their place; and the senders waiting meanwhile.
    uint64_t restOwed() { return rest_.owed(); }
    uint32_t sendersAwaitingRest() { return rest_.waiting(); }

private:
    struct Request {
        uint32_t command = 0;
        const uint8_t* payload = nullptr;
        uint32_t length = 0;
        uint32_t headerLength = 0;
        // Bytes written after the frame (objects, texts), with one more port write.
        const uint8_t* trailing = nullptr;
        uint32_t trailingLength = 0;
        bool withStatus = true;
        uint8_t* reply = nullptr;
        uint64_t capacity = 0;
        // Bytes after the status that the reply must carry at least.
        uint64_t minimum = 0;
        uint32_t waitMs = kReplyWaitMs;
    };
    struct Result {
        int32_t code = 0;          // the channel's result before the status is looked at
        int32_t status = 0;
        uint64_t received = 0;     // reply bytes after the status
        bool replied = false;      // a reply came (not a time-out or a release)
    };

    Result transact(const Request& request);
    static int32_t resultOf(const Result& result);
    int32_t writeFrame(const Request& request);
    int32_t readName(uint32_t command, uint32_t slot, char* out, uint32_t capacity,
                     uint32_t maxLength, uint32_t waitMs);
    int32_t readDescriptor(uint32_t slot, uint8_t* descriptor);
    int32_t receiveReply(uint32_t type, uint32_t length);

    std::atomic<IDevicePort*> port_{nullptr};
    ChannelTransferQueue<LibrarianXferToken> transfers_;
    FrameRest rest_;
    ZqMutex stateLock_;
    std::unique_ptr<uint8_t[]> sendBuffer_;
    // Staging for impulse-response transfers (descriptor and data), guarded by impulseLock_.
    ZqMutex impulseLock_;
    std::unique_ptr<uint8_t[]> impulseBuffer_;
    std::atomic<uint32_t> objectWaitMs_{kReplyWaitMs};
    std::atomic<uint32_t> writeSettleMs_{0};
    std::atomic<PauseFunction> pause_;
    std::atomic<void*> pauseContext_{nullptr};
    bool initialised_ = false;
};
