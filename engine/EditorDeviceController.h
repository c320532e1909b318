#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ChannelTransferQueue.h"
#include "CommandFrameReader.h"
#include "DeviceValue.h"
#include "ZqMutex.h"

class IDevicePort;

// One pending command of the editor channel.
struct EditorXferToken : ChannelXferToken {};

// The editor command channel over one message port of the device (not owned, never opened or
// closed here): framed commands answered strictly in sending order, and the device's own events
// between the replies. Any thread may send; only the owner's receive thread calls receive.
// Sending and receiving allocate nothing: tokens, their semaphores and the event buffer are made
// at init. Frames are described in docs/CommandFrames.md.
class EditorDeviceController {
public:
    // Handles one device event on the receive thread; its result becomes receive's result. It
    // must not wait for a reply of this channel.
    using EventHandler = int32_t (*)(const uint8_t* payload, uint32_t length, void* context);

    // Message types from the device.
    static constexpr uint32_t kMessageNothing = 0;
    static constexpr uint32_t kMessageReply = 1;
    static constexpr uint32_t kEventPresetChanged = 2;
    static constexpr uint32_t kEventAssetChanged = 3;
    static constexpr uint32_t kEventParamChanged = 4;
    static constexpr uint32_t kEventGlobalChanged = 5;
    static constexpr uint32_t kEventSettingChanged = 6;

    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    static constexpr uint32_t kReplyWaitMs = 2000;
    static constexpr uint32_t kHeaderSize = 8;

    // What the control interface asks of init.
    static constexpr uint32_t kTransferTokenCount = 512;
    static constexpr uint32_t kEventTokenCount = 7;
    static constexpr uint32_t kEventBufferSize = 16;

    EditorDeviceController();
    virtual ~EditorDeviceController();
    EditorDeviceController(const EditorDeviceController&) = delete;
    EditorDeviceController& operator=(const EditorDeviceController&) = delete;

    // Keeps the port and makes the tokens and the event buffer; nothing when initialised, and
    // kZqChannelFailed once released (the owner makes a new channel instead).
    int32_t init(IDevicePort* port, uint32_t transferTokens, uint32_t eventTokens,
                 uint32_t eventBufferSize);

    // Queues a command and writes its frame (header, then the payload when there is one). The
    // token goes to tokenOut; outcome, when given, is where the caller learns how the transfer
    // ended. A frame that cannot be written is withdrawn and the port's code returned.
    int32_t send(uint32_t command, const uint8_t* payload, uint32_t length, uint8_t* replyBuffer,
                 uint64_t replyCapacity, EditorXferToken** tokenOut,
                 ChannelTransferOutcome* outcome = nullptr, uint64_t required = 0);
    // Reads and handles exactly one message.
    int32_t receive();
    void failPendingTransfers();
    void waitUntilIdle();
    // Fails every transfer and forgets the port; the tokens stay until the channel is deleted
    // (see ChannelTransferQueue::release). A released channel is not initialised again.
    void release();

    // Adds a handler for an event type (2 to 6; other types register nothing); kZqChannelNoRoom
    // when every event token is taken.
    int32_t registerEventHandler(uint32_t type, EventHandler handler, void* context);
    // Removes the oldest handler of the type; kZqChannelFailed when it has none.
    int32_t unregisterEventHandler(uint32_t type);

    virtual int32_t getVersion(uint32_t* out);
    virtual int32_t getSymbolTableSize(uint32_t* out);
    // Waits without limit. The count of image bytes that came goes to received when given.
    virtual int32_t readSymbolTable(uint8_t* buffer, uint32_t size, uint64_t* received = nullptr);
    virtual int32_t verifySymbolTable(const uint8_t* image, uint32_t size);
    virtual int32_t verifySymbolTableChecksum(uint32_t crc);
    virtual int32_t readWord(uint32_t* out);
    virtual int32_t readWordArray(uint32_t* out, uint32_t count);
    virtual int32_t getBlockAsset(uint32_t block, uint32_t* outAsset);
    virtual int32_t setBlockAsset(uint32_t block, uint32_t asset);
    virtual int32_t getParam(uint32_t block, uint32_t param, DeviceValue* out);
    virtual int32_t setParam(uint32_t block, uint32_t param, DeviceValue value);
    virtual int32_t setParamNoWait(uint32_t block, uint32_t param, DeviceValue value);
    virtual int32_t getModifiedState(uint32_t* out);
    virtual int32_t getGlobalParam(uint32_t index, DeviceValue* out);
    virtual int32_t setGlobalParam(uint32_t index, DeviceValue value);
    virtual int32_t setGlobalParamNoWait(uint32_t index, DeviceValue value);
    virtual int32_t getSystemSetting(uint32_t index, DeviceValue* out);
    virtual int32_t setSystemSetting(uint32_t index, DeviceValue value);
    virtual int32_t setSystemSettingNoWait(uint32_t index, DeviceValue value);

    // Commands waiting for their reply.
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
    struct DeviceEventToken {
        EventHandler handler = nullptr;
        void* context = nullptr;
        DeviceEventToken* next = nullptr;
    };
    static constexpr uint32_t kFirstEventType = 2;
    static constexpr uint32_t kLastEventType = 6;
    static constexpr uint32_t kEventTypeCount = kLastEventType - kFirstEventType + 1;

    // Sends a command and waits ms for its reply; the transfer's own failure (kZqChannelFailed
    // for a reply shorter than required bytes), or kZqChannelTimedOut after failing every
    // pending transfer.
    int32_t transact(uint32_t command, const uint8_t* payload, uint32_t length, uint8_t* reply,
                     uint64_t capacity, uint32_t ms, uint64_t* received = nullptr,
                     uint64_t required = 0);
    // A command whose reply is a status word only: kZqChannelFailed when it is negative.
    int32_t statusCommand(uint32_t command, const uint8_t* payload, uint32_t length);
    // A command whose reply is a status word and a DeviceValue, stored whatever the status.
    int32_t valueCommand(uint32_t command, const uint8_t* payload, uint32_t length,
                         DeviceValue* out);
    int32_t wordCommand(uint32_t command, uint32_t* out);
    int32_t noWaitCommand(uint32_t command, const uint8_t* payload, uint32_t length);
    int32_t receiveReply(uint32_t length);
    int32_t receiveEvent(uint32_t type, uint32_t length);

    std::atomic<IDevicePort*> port_{nullptr};
    ChannelTransferQueue<EditorXferToken> transfers_;
    FrameRest rest_;
    ZqMutex handlerLock_;
    std::unique_ptr<DeviceEventToken[]> eventTokens_;
    DeviceEventToken* freeEvents_ = nullptr;
    DeviceEventToken* handlers_[kEventTypeCount] = {};
    std::unique_ptr<uint8_t[]> eventBuffer_;
    uint32_t eventBufferSize_ = 0;
    bool initialised_ = false;
};
