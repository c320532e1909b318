#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IDevicePort.h"
#include "ZqMsgPortResult.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"

using Bytes = std::vector<uint8_t>;

// Little-endian byte strings written by hand in tests: words, raw bytes, text, zeros.
class ByteBuilder {
public:
    ByteBuilder& w(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<uint8_t>(word >> shift));
        }
        return *this;
    }
    ByteBuilder& text(const std::string& text, bool withNul) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        if (withNul) {
            bytes_.push_back(0);
        }
        return *this;
    }
    ByteBuilder& raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteBuilder& zeros(size_t count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    operator Bytes() const { return bytes_; }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

inline ByteBuilder B() { return ByteBuilder(); }

// A strict in-memory message port: what a command channel sees of a client port attached strict.
// Read blocks until the count has come and answers 0 once the port is closed; when no further
// byte comes for about a second (under the time scale) it drops the partial bytes and answers
// -9303, counting them as the device's strict port does. It never answers 0 while open and
// idle. Every Write is logged with its bytes; complete outgoing frames (header and the length
// its header names) go to an optional responder, which plays the device. Faults a strict port cannot produce on its own are switched on by the test.
class StrictFakePort : public IDevicePort {
public:
    struct Frame {
        uint32_t command = 0;
        uint32_t length = 0;
        Bytes payload;
    };
    using Responder = std::function<void(StrictFakePort& port, const Frame& frame)>;

    // Device side: bytes and frames that the host will read.
    void deliver(const Bytes& bytes) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
        }
        changed_.notify_all();
    }
    void deliverFrame(uint32_t type, const Bytes& payload) {
        deliver(B().w(type).w(static_cast<uint32_t>(payload.size())).raw(payload));
    }
    // A frame whose header names a length other than the bytes that follow.
    void deliverFrame(uint32_t type, uint32_t length, const Bytes& payload) {
        deliver(B().w(type).w(length).raw(payload));
    }

    void setResponder(Responder responder) {
        std::lock_guard<std::mutex> guard(mutex_);
        responder_ = std::move(responder);
    }
    // Answers each frame with the next reply payload (message type 1) of the list.
    void replyInOrder(std::vector<Bytes> replies) {
        auto queue = std::make_shared<std::deque<Bytes>>(replies.begin(), replies.end());
        setResponder([queue](StrictFakePort& port, const Frame&) {
            if (!queue->empty()) {
                port.deliverFrame(1, queue->front());
                queue->pop_front();
            }
        });
    }

    // Faults.
    void closePort() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // The next Read takes only count bytes (when they are there) and answers count.
    void shortenNextRead(uint32_t count) {
        std::lock_guard<std::mutex> guard(mutex_);
        shortRead_ = count;
    }
    // The write with this zero-based index, and every later one, answers code.
    void failWritesFrom(size_t index, int32_t code) {
        std::lock_guard<std::mutex> guard(mutex_);
        failFrom_ = index;
        failCode_ = code;
    }

    // What the host wrote.
    std::vector<Bytes> writes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return writes_;
    }
    Bytes written() const {
        std::lock_guard<std::mutex> guard(mutex_);
        Bytes all;
        for (const Bytes& write : writes_) {
            all.insert(all.end(), write.begin(), write.end());
        }
        return all;
    }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    size_t waitingBytes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return inbound_.size();
    }
    // Waits (real time, bounded) until the host has written count frames.
    bool waitForFrames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return framesChanged_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
    }

    int32_t Open() override { return 0; }
    int32_t Close() override {
        closePort();
        return 0;
    }
    int32_t Read(uint8_t* buffer, uint32_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (buffer == nullptr || length == 0) {
            return 0;
        }
        // As the device's own port: the stall is a wait for the peer, so it keeps the reply
        // scale, and a loaded machine's late frame is not taken for a stalled one.
        auto stall = std::chrono::nanoseconds(ZqScaledNanoseconds(ZqReplyWaitMs(kStallMs)));
        size_t lastCount = inbound_.size();
        auto deadline = std::chrono::steady_clock::now() + stall;
        for (;;) {
            if (closed_) {
                return 0;
            }
            if (shortRead_ != 0 && inbound_.size() >= shortRead_) {
                const uint32_t count = std::min(shortRead_, length);
                shortRead_ = 0;
                take(buffer, count);
                return static_cast<int32_t>(count);
            }
            if (shortRead_ == 0 && inbound_.size() >= length) {
                take(buffer, length);
                return static_cast<int32_t>(length);
            }
            if (inbound_.size() != lastCount) {
                lastCount = inbound_.size();
                deadline = std::chrono::steady_clock::now() + stall;
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
                inbound_.size() == lastCount && !closed_) {
                discarded_ += inbound_.size();
                inbound_.clear();
                return kZqPortStrictReadTimedOut;
            }
        }
    }
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override { return Read(buffer, length); }
    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        std::vector<Frame> complete;
        Responder responder;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const size_t index = writeCount_++;
            if (index >= failFrom_) {
                return failCode_;
            }
            writes_.emplace_back(bytes, bytes + length);
            outbound_.insert(outbound_.end(), bytes, bytes + length);
            while (outbound_.size() >= 8) {
                const uint32_t frameLength = word(outbound_, 4);
                if (outbound_.size() < 8 + static_cast<size_t>(frameLength)) {
                    break;
                }
                Frame frame{word(outbound_, 0), frameLength,
                            Bytes(outbound_.begin() + 8, outbound_.begin() + 8 + frameLength)};
                outbound_.erase(outbound_.begin(), outbound_.begin() + 8 + frameLength);
                frames_.push_back(frame);
                complete.push_back(std::move(frame));
            }
            responder = responder_;
        }
        framesChanged_.notify_all();
        if (responder) {
            for (const Frame& frame : complete) {
                responder(*this, frame);
            }
        }
        return static_cast<int32_t>(length);
    }
    uint32_t GetMode() override { return 2; }
    int32_t Control() override { return kZqPortNotSupported; }
    void* GetTransport() override { return nullptr; }
    int32_t AddObserver(IDevicePortObserver* observer) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
            observers_.push_back(observer);
        }
        return 0;
    }
    int32_t RemoveObserver(IDevicePortObserver* observer) override {
        std::lock_guard<std::mutex> guard(mutex_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                         observers_.end());
        return 0;
    }
    int32_t NotifyObservers(const ZqString& name, const ZqVariant& payload) override {
        std::vector<IDevicePortObserver*> observers;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            observers = observers_;
        }
        for (IDevicePortObserver* observer : observers) {
            observer->OnPortNotification(this, name, payload);
        }
        return 0;
    }
    uint32_t GetPortTag() override { return 0; }
    uint64_t DiscardedCount() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return discarded_;
    }

private:
    static constexpr uint32_t kStallMs = 1000;

    static uint32_t word(const std::deque<uint8_t>& bytes, size_t at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
    void take(uint8_t* buffer, uint32_t count) {
        std::copy(inbound_.begin(), inbound_.begin() + count, buffer);
        inbound_.erase(inbound_.begin(), inbound_.begin() + count);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable framesChanged_;
    std::deque<uint8_t> inbound_;
    std::deque<uint8_t> outbound_;
    std::vector<Bytes> writes_;
    std::vector<Frame> frames_;
    std::vector<IDevicePortObserver*> observers_;
    Responder responder_;
    size_t writeCount_ = 0;
    size_t failFrom_ = SIZE_MAX;
    int32_t failCode_ = 0;
    uint32_t shortRead_ = 0;
    uint64_t discarded_ = 0;
    bool closed_ = false;
};
