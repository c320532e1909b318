#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "IO_Stream.h"
#include "IZqSIService.h"
#include "UUEExceptions.h"

// The SI message layer: sessions (one per addressed target), naturally aligned messages, and
// sequence-numbered transactions whose reply filter runs on the transport's receive thread.
// Handles are keys into the layer's tables, so a destroyed or foreign handle is "missing" and
// never reaches freed memory. The tables are used from the caller's thread only.
namespace ZqUUE {

using SIHandle = uint32_t;
inline constexpr SIHandle kNoHandle = 0;

class IMsgLayer {
public:
    virtual ~IMsgLayer() = default;
    virtual UUEResult CreateTransaction(SIHandle session, SIHandle& transaction) = 0;
    virtual UUEResult CreateMessage(SIHandle& message) = 0;
    virtual UUEResult BeginTransaction(SIHandle message, SIHandle transaction) = 0;
    virtual UUEResult WriteMessage(SIHandle message, const void* data, uint32_t elementSize, uint32_t count) = 0;
    // elementsRead (may be null) receives the number of whole elements read.
    virtual UUEResult ReadMessage(SIHandle message, void* buffer, uint32_t elementSize, uint32_t count,
                                  uint32_t* elementsRead) = 0;
    virtual UUEResult SendMessage(SIHandle session, SIHandle message) = 0;
    virtual UUEResult ReceiveReply(SIHandle transaction, SIHandle& reply, uint32_t timeoutMs) = 0;
    virtual UUEResult DestroyMessage(SIHandle& message) = 0;
    virtual UUEResult DestroyTransaction(SIHandle& transaction) = 0;
    virtual UUEResult CreateSession(SIHandle& session, uint8_t a, uint8_t b, uint8_t c) = 0;
    virtual UUEResult DestroySession(SIHandle& session) = 0;
};

namespace ZqSIObjs {

// A growable element buffer: writing an element of n bytes first pads the write position with
// zeros to a multiple of n, reading first moves the read position up to a multiple of n and
// delivers only whole elements present before the length.
class Message : public IO_Stream {
public:
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    uint32_t Write(const void* data, uint32_t elementSize, uint32_t count) override;
    uint64_t BytesLeft() const override { return length_ > readPosition_ ? length_ - readPosition_ : 0; }
    void Assign(const uint8_t* bytes, uint32_t count);
    const uint8_t* data() const { return buffer_.data(); }
    uint32_t length() const { return length_; }

private:
    void Reserve(uint64_t bytes);
    std::vector<uint8_t> buffer_;
    uint32_t length_ = 0;
    uint32_t readPosition_ = 0;
    uint32_t writePosition_ = 0;
};

struct Session {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    uint32_t nextSequence = 0;
};

// A request awaiting its reply. The filter stores the reply on the receive thread; the waiting
// thread takes it after the transport's wait returned. The small lock only guards that hand-over
// against a late duplicate reply arriving while the reply is being taken.
class Transaction : public IZqSIService::IMsgFilter {
public:
    Transaction(const Session& session, IZqSIService& transport);
    ~Transaction() override;
    int32_t FilterMessage(const uint8_t header[4], const uint8_t* payload, uint32_t payloadBytes) override;
    void WriteHeader(Message& message) const;
    UUEResult Register();
    std::unique_ptr<Message> TakeReply();

private:
    uint8_t sequence_, a_, b_, c_;
    IZqSIService& transport_;
    bool registered_ = false;
    std::mutex replyMutex_;
    std::unique_ptr<Message> reply_;
};

}  // namespace ZqSIObjs

class ZqSIMsgLayer : public IMsgLayer {
public:
    explicit ZqSIMsgLayer(IZqSIService& transport);
    ~ZqSIMsgLayer() override;
    ZqSIMsgLayer(const ZqSIMsgLayer&) = delete;
    ZqSIMsgLayer& operator=(const ZqSIMsgLayer&) = delete;

    void Start() {}
    UUEResult CreateTransaction(SIHandle session, SIHandle& transaction) override;
    UUEResult CreateMessage(SIHandle& message) override;
    UUEResult BeginTransaction(SIHandle message, SIHandle transaction) override;
    UUEResult WriteMessage(SIHandle message, const void* data, uint32_t elementSize, uint32_t count) override;
    UUEResult ReadMessage(SIHandle message, void* buffer, uint32_t elementSize, uint32_t count,
                          uint32_t* elementsRead) override;
    UUEResult SendMessage(SIHandle session, SIHandle message) override;
    UUEResult ReceiveReply(SIHandle transaction, SIHandle& reply, uint32_t timeoutMs) override;
    UUEResult DestroyMessage(SIHandle& message) override;
    UUEResult DestroyTransaction(SIHandle& transaction) override;
    UUEResult CreateSession(SIHandle& session, uint8_t a, uint8_t b, uint8_t c) override;
    UUEResult DestroySession(SIHandle& session) override;

    // The message behind a handle, for callers that read it as a stream; throws when missing.
    ZqSIObjs::Message& MessageAt(SIHandle message);

private:
    SIHandle NextHandle() { return ++lastHandle_; }
    ZqSIObjs::Session& SessionAt(SIHandle session);
    ZqSIObjs::Transaction& TransactionAt(SIHandle transaction);

    IZqSIService& transport_;
    SIHandle lastHandle_ = 0;
    std::map<SIHandle, ZqSIObjs::Session> sessions_;
    std::map<SIHandle, std::unique_ptr<ZqSIObjs::Message>> messages_;
    std::map<SIHandle, std::unique_ptr<ZqSIObjs::Transaction>> transactions_;
};

// One request/reply exchange as a stream: writes go into the request, reads come from the reply.
// Destroying it destroys the request, the reply and the transaction.
class MsgTransaction : public IO_Stream {
public:
    MsgTransaction() = default;
    ~MsgTransaction() override;
    MsgTransaction(const MsgTransaction&) = delete;
    MsgTransaction& operator=(const MsgTransaction&) = delete;

    UUEResult Begin(IMsgLayer& layer, SIHandle session);
    UUEResult Send();
    UUEResult Receive(uint32_t timeoutMs);
    // Send, then receive; a failure of either throws UpdateException with its code.
    void Transact(uint32_t timeoutMs);

    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override;
    uint32_t Write(const void* data, uint32_t elementSize, uint32_t count) override;

private:
    IMsgLayer* layer_ = nullptr;
    SIHandle session_ = kNoHandle;
    SIHandle transaction_ = kNoHandle;
    SIHandle request_ = kNoHandle;
    SIHandle reply_ = kNoHandle;
};

}  // namespace ZqUUE
