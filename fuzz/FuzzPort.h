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
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "IDevicePort.h"
#include "ZqEngineResult.h"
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

// What a channel's receive must do where a stall broke into the stream before the frame at
// position, for both channels' models: the rest still owed of a frame a stall broke off is
// dropped in its place (the port's end cutting it closes the channel), and a header a stall cuts
// is lost, the next one read after the stall. receive runs the channel's receive once. Answers
// whether the model judged a receive (true: go on with the next), and sets stop when nothing more
// can be judged; false leaves a whole header at position for the caller to model.
template <typename Receive>
bool modelStalledReceive(const StreamPort& port, const std::vector<uint8_t>& stream, size_t& position,
                         uint64_t& owed, bool& stop, Receive receive) {
    const size_t stall = port.nextStall();
    if (owed != 0) {
        // The rest of the frame is dropped in its place, the next frame read after it.
        const int32_t result = receive();
        if (stall - position < owed) {
            stop = true;  // a stall inside the rest: whether it counts as lost is the clock's
            return true;
        }
        if (stream.size() - position < owed) {
            ZQ_FUZZ_CHECK(result == kZqChannelClosed,
                          "the rest of a frame cut by the port's end gave " + std::to_string(result));
            stop = true;
            return true;
        }
        ZQ_FUZZ_CHECK(result == 0 && port.position() == position + owed,
                      "the rest of " + std::to_string(owed) + " bytes gave " + std::to_string(result) +
                          ", dropped to " + std::to_string(port.position()) + " instead of " +
                          std::to_string(position + owed));
        position += owed;
        owed = 0;
        return true;
    }
    if (stall - position < 8) {
        // The header broke off: its bytes are gone, the next header is read after them.
        const int32_t result = receive();
        ZQ_FUZZ_CHECK(result == kZqPortStrictReadTimedOut && port.position() == stall,
                      "a header cut by a stall gave " + std::to_string(result));
        position = stall;
        return true;
    }
    return false;
}

}  // namespace zqfuzz
