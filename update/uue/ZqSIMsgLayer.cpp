/*
 * Carries request/reply exchanges over an SI transport. A transaction copies the address bytes and
 * sequence number from its session; BeginTransaction writes them at the front of the request and
 * registers the transaction as a filter, which has to precede SendMessage so that a quick reply
 * finds its filter. The transport passes incoming frames to FilterMessage, which stores a matching
 * one, and ReceiveReply moves it into the message table under a fresh handle. MsgTransaction runs
 * these steps through IMsgLayer and presents them as one stream.
 */
#include "ZqSIMsgLayer.h"

#include <algorithm>
#include <cstring>

namespace ZqUUE {
namespace {

constexpr uint32_t kMinimumCapacity = 32;
constexpr uint32_t kTransactionHeaderBytes = 4;
constexpr uint32_t kMaxFrameWords = 0xFFFF;

// Rounding 5 to a multiple of 4 gives 8, while 8 stays 8. The 64-bit sum keeps positions near
// UINT32_MAX from wrapping; multiple must not be zero, which Write and Read rule out beforehand.
uint64_t RoundUp(uint64_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

namespace ZqSIObjs {

void Message::Reserve(uint64_t bytes) {
    if (bytes <= buffer_.size()) return;
    // Doubling from at least 32 keeps repeated small writes cheap: 100 bytes lead to 128. The
    // vector's size is therefore capacity, and length_ alone tells how much is message. Growth can
    // move the storage and invalidate a pointer from data().
    uint64_t capacity = std::max<uint64_t>(buffer_.size(), kMinimumCapacity);
    while (capacity < bytes) capacity *= 2;
    buffer_.resize(static_cast<size_t>(capacity), 0);
}

uint32_t Message::Write(const void* data, uint32_t elementSize, uint32_t count) {
    if (elementSize == 0 || count == 0) return 0;
    // After the 4 header bytes and a single byte the position is 5, so a 4-byte element starts at
    // 8 and ends at 12, with bytes 5 to 7 as padding.
    const uint64_t start = RoundUp(writePosition_, elementSize);
    const uint64_t end = start + uint64_t(elementSize) * count;
    if (end > UINT32_MAX) return 0;
    Reserve(end);
    // The gap is cleared explicitly because assigning shorter content leaves older bytes beyond
    // writePosition_.
    std::fill(buffer_.begin() + writePosition_, buffer_.begin() + static_cast<size_t>(start), 0);
    if (data)
        std::memcpy(buffer_.data() + start, data, static_cast<size_t>(end - start));
    else
        std::fill(buffer_.begin() + static_cast<size_t>(start), buffer_.begin() + static_cast<size_t>(end), 0);
    writePosition_ = static_cast<uint32_t>(end);
    length_ = std::max(length_, writePosition_);
    return count;
}

uint32_t Message::Read(void* buffer, uint32_t elementSize, uint32_t count) {
    if (elementSize == 0 || count == 0 || buffer == nullptr) return 0;
    const uint64_t start = RoundUp(readPosition_, elementSize);
    // Alignment can step past the end: with length 6 and position 5, a 4-byte element would start
    // at 8. The position then goes to the end, so BytesLeft reports 0.
    if (start >= length_) {
        readPosition_ = length_;
        return 0;
    }
    // With length 11 and position 4, a request for five 4-byte elements yields one; the position
    // becomes 8 and the last 3 bytes stay readable as smaller elements.
    const uint64_t whole = std::min<uint64_t>(count, (length_ - start) / elementSize);
    std::memcpy(buffer, buffer_.data() + start, static_cast<size_t>(whole * elementSize));
    readPosition_ = static_cast<uint32_t>(start + whole * elementSize);
    return static_cast<uint32_t>(whole);
}

void Message::Assign(const uint8_t* bytes, uint32_t count) {
    Reserve(count);
    if (count) std::memcpy(buffer_.data(), bytes, count);
    length_ = writePosition_ = count;
    readPosition_ = 0;
}

// Just the low byte of the session's counter is kept, so a count of 256 yields sequence 0 again.
// The address bytes are copied, so the transaction needs no Session entry afterwards.
Transaction::Transaction(const Session& session, IZqSIService& transport)
    : sequence_(static_cast<uint8_t>(session.nextSequence)),
      a_(session.a),
      b_(session.b),
      c_(session.c),
      transport_(transport) {}

Transaction::~Transaction() {
    if (registered_) transport_.UnregisterFilter(this);
}

void Transaction::WriteHeader(Message& message) const {
    const uint8_t header[kTransactionHeaderBytes] = {a_, sequence_, 0, 0};
    // Byte-sized elements add no padding, so the header lands at the current write position; it
    // stands at the front only if no field was written before it.
    message.Write(header, 1, kTransactionHeaderBytes);
}

UUEResult Transaction::Register() {
    if (registered_) return kUUEOk;
    const UUEResult result = transport_.RegisterFilter(this);
    // A failed registration leaves the flag false, so Register can be tried again and the
    // destructor does not unregister.
    registered_ = !UUEFailed(result);
    return result;
}

// Answers 1 for a stored reply, -1 for another address or sequence, and 0 for an unusable length
// or payload. The address bytes are mirrored against the request: that carries b_ in the frame
// header and a_ in the payload, a reply the reverse. Header bytes 3 and 0 at the end mean 3 words,
// or 12 bytes, of which 8 are body.
int32_t Transaction::FilterMessage(const uint8_t header[4], const uint8_t* payload, uint32_t payloadBytes) {
    // The length comes from the header, but only bytes that really arrived are ever read.
    const uint32_t length = (uint32_t(header[2]) | uint32_t(header[3]) << 8) * 4;
    // The minimum of 4 makes payload[0] and payload[1] readable and keeps the body length computed
    // below from wrapping.
    if (length < kTransactionHeaderBytes || length > payloadBytes || payload == nullptr) return 0;
    if (header[0] != a_ || header[1] != c_ || payload[0] != b_ || payload[1] != sequence_) return -1;
    auto reply = std::make_unique<Message>();
    reply->Assign(payload + kTransactionHeaderBytes, length - kTransactionHeaderBytes);
    std::lock_guard<std::mutex> guard(replyMutex_);
    reply_ = std::move(reply);  // a later reply overwrites the stored one
    return 1;
}

std::unique_ptr<Message> Transaction::TakeReply() {
    std::lock_guard<std::mutex> guard(replyMutex_);
    // Moving out leaves reply_ null, so a second take without a new reply returns null, which
    // ReceiveReply reports as kUUENoReply.
    return std::move(reply_);
}

}  // namespace ZqSIObjs

ZqSIMsgLayer::ZqSIMsgLayer(IZqSIService& transport) : transport_(transport) {}

ZqSIMsgLayer::~ZqSIMsgLayer() { transactions_.clear(); }

ZqSIObjs::Session& ZqSIMsgLayer::SessionAt(SIHandle session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) throw MsgLayerException("invalid Session handle");
    return it->second;
}

ZqSIObjs::Message& ZqSIMsgLayer::MessageAt(SIHandle message) {
    auto it = messages_.find(message);
    if (it == messages_.end()) throw MsgLayerException("invalid Message handle");
    return *it->second;
}

ZqSIObjs::Transaction& ZqSIMsgLayer::TransactionAt(SIHandle transaction) {
    auto it = transactions_.find(transaction);
    if (it == transactions_.end()) throw MsgLayerException("invalid Transaction handle");
    return *it->second;
}

UUEResult ZqSIMsgLayer::CreateTransaction(SIHandle session, SIHandle& transaction) {
    ZqSIObjs::Session& s = SessionAt(session);
    auto created = std::make_unique<ZqSIObjs::Transaction>(s, transport_);
    ++s.nextSequence;
    transaction = NextHandle();
    transactions_.emplace(transaction, std::move(created));
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::CreateMessage(SIHandle& message) {
    message = NextHandle();
    messages_.emplace(message, std::make_unique<ZqSIObjs::Message>());
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::BeginTransaction(SIHandle message, SIHandle transaction) {
    ZqSIObjs::Message& m = MessageAt(message);
    ZqSIObjs::Transaction& t = TransactionAt(transaction);
    t.WriteHeader(m);
    return t.Register();
}

UUEResult ZqSIMsgLayer::WriteMessage(SIHandle message, const void* data, uint32_t elementSize, uint32_t count) {
    MessageAt(message).Write(data, elementSize, count);
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::ReadMessage(SIHandle message, void* buffer, uint32_t elementSize, uint32_t count,
                                    uint32_t* elementsRead) {
    const uint32_t got = MessageAt(message).Read(buffer, elementSize, count);
    if (elementsRead) *elementsRead = got;
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::SendMessage(SIHandle session, SIHandle message) {
    const ZqSIObjs::Session& s = SessionAt(session);
    ZqSIObjs::Message& m = MessageAt(message);
    // The frame header counts 4-byte words, so a 14-byte message gets 2 zero bytes and goes out as
    // 4 words. The padding remains part of the message.
    const uint32_t padding = static_cast<uint32_t>(RoundUp(m.length(), 4) - m.length());
    if (padding) m.Write(nullptr, 1, padding);
    const uint32_t words = m.length() / 4;
    // A message too long for the 16-bit word count is refused rather than sent cut short.
    if (words > kMaxFrameWords) return kUUEBadArgument;
    const uint8_t header[4] = {s.b, s.c, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)};
    return transport_.SendMessage(header, m.data(), m.length());
}

UUEResult ZqSIMsgLayer::ReceiveReply(SIHandle transaction, SIHandle& reply, uint32_t timeoutMs) {
    ZqSIObjs::Transaction& t = TransactionAt(transaction);
    const UUEResult waited = transport_.WaitForReply(&t, timeoutMs);
    if (UUEFailed(waited)) return waited;
    std::unique_ptr<ZqSIObjs::Message> stored = t.TakeReply();
    if (!stored) return kUUENoReply;
    reply = NextHandle();
    messages_.emplace(reply, std::move(stored));
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::DestroyMessage(SIHandle& message) {
    if (messages_.erase(message) == 0) throw MsgLayerException("invalid Message handle");
    message = kNoHandle;
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::DestroyTransaction(SIHandle& transaction) {
    // Erasing runs the Transaction destructor, which takes a registered filter off the transport.
    if (transactions_.erase(transaction) == 0) throw MsgLayerException("invalid Transaction handle");
    transaction = kNoHandle;
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::CreateSession(SIHandle& session, uint8_t a, uint8_t b, uint8_t c) {
    session = NextHandle();
    sessions_.emplace(session, ZqSIObjs::Session{a, b, c, 0});
    return kUUEOk;
}

UUEResult ZqSIMsgLayer::DestroySession(SIHandle& session) {
    if (sessions_.erase(session) == 0) throw MsgLayerException("invalid Session handle");
    session = kNoHandle;
    return kUUEOk;
}

MsgTransaction::~MsgTransaction() {
    if (!layer_) return;
    // Handles this object created are known to the layer; a failure here has nowhere to go.
    try {
        if (request_ != kNoHandle) layer_->DestroyMessage(request_);
        if (reply_ != kNoHandle) layer_->DestroyMessage(reply_);
        if (transaction_ != kNoHandle) layer_->DestroyTransaction(transaction_);
    } catch (const Exception&) {
    }
}

UUEResult MsgTransaction::Begin(IMsgLayer& layer, SIHandle session) {
    // Stored before the first call that can fail, so the destructor can destroy the handles
    // created up to that point.
    layer_ = &layer;
    session_ = session;
    UUEResult result = layer.CreateTransaction(session, transaction_);
    if (UUEFailed(result)) return result;
    result = layer.CreateMessage(request_);
    if (UUEFailed(result)) return result;
    return layer.BeginTransaction(request_, transaction_);
}

UUEResult MsgTransaction::Send() { return layer_ ? layer_->SendMessage(session_, request_) : kUUENoSession; }

UUEResult MsgTransaction::Receive(uint32_t timeoutMs) {
    if (!layer_) return kUUENoSession;
    // Destroying the old reply first also clears reply_, so after a failed wait Read returns 0
    // instead of delivering the previous reply.
    if (reply_ != kNoHandle) layer_->DestroyMessage(reply_);
    return layer_->ReceiveReply(transaction_, reply_, timeoutMs);
}

void MsgTransaction::Transact(uint32_t timeoutMs) {
    UUEResult result = Send();
    if (UUEFailed(result)) throw UpdateException("message send failed", result);
    result = Receive(timeoutMs);
    if (UUEFailed(result)) throw UpdateException("no reply to the transaction", result);
}

uint32_t MsgTransaction::Read(void* buffer, uint32_t elementSize, uint32_t count) {
    if (!layer_ || reply_ == kNoHandle) return 0;
    uint32_t got = 0;
    layer_->ReadMessage(reply_, buffer, elementSize, count, &got);
    return got;
}

uint32_t MsgTransaction::Write(const void* data, uint32_t elementSize, uint32_t count) {
    if (!layer_ || request_ == kNoHandle) return 0;
    layer_->WriteMessage(request_, data, elementSize, count);
    return count;
}

}  // namespace ZqUUE
