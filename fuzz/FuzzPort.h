#pragma once

// A message port whose reads take the fuzzer's bytes in order (as many as asked for and left,
// then 0 as a closed port gives) and whose writes it keeps, for the targets of the
// engine's command channels. At each stall offset the peer falls silent for longer than a strict
// port waits: a read that needs the byte there gives up with -9303, discarding (and counting) the
// bytes it had, and the stream goes on from that byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "IDevicePort.h"
#include "ZqMsgPortResult.h"

namespace zqfuzz {

class StreamPort : public IDevicePort {
public:
    // Stall offsets past the stream's end are ignored.
    StreamPort(const uint8_t* data, size_t size, std::vector<size_t> stalls = {})
        : data_(data), size_(size) {
        std::sort(stalls.begin(), stalls.end());
        for (size_t stall : stalls) {
            if (stall < size && (stalls_.empty() || stalls_.back() != stall)) {
                stalls_.push_back(stall);
            }
        }
    }

    size_t position() const { return position_; }
    // The next stall still to come, or SIZE_MAX.
    size_t nextStall() const { return next_ < stalls_.size() ? stalls_[next_] : SIZE_MAX; }

    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Read(uint8_t* buffer, uint32_t length) override {
        if (nextStall() - position_ < length) {
            discarded_ += nextStall() - position_;
            position_ = nextStall();
            ++next_;
            return kZqPortStrictReadTimedOut;
        }
        const size_t count = std::min<size_t>(length, size_ - position_);
        if (count != 0) {
            std::memcpy(buffer, data_ + position_, count);
        }
        position_ += count;
        return static_cast<int32_t>(count);
    }
    int32_t ReadExact(uint8_t* buffer, uint32_t length) override {
        if (size_ - position_ < length) {
            return 0;
        }
        return Read(buffer, length);
    }
    // Kept, and answered 0 as the device library's multiplexed port answers a write it sent.
    int32_t Write(const uint8_t* bytes, uint32_t length) override {
        written_.insert(written_.end(), bytes, bytes + length);
        return 0;
    }
    const std::vector<uint8_t>& written() const { return written_; }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return nullptr; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }
    uint64_t DiscardedCount() override { return discarded_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    std::vector<size_t> stalls_;
    size_t next_ = 0;
    uint64_t discarded_ = 0;
    std::vector<uint8_t> written_;
};

inline uint32_t littleWord(const uint8_t* bytes, size_t available) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && k < available; ++k) {
        word |= uint32_t{bytes[k]} << (8 * k);
    }
    return word;
}

}  // namespace zqfuzz
