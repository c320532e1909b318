#pragma once

// A message port whose reads take the fuzzer's bytes in order (as many as asked for and left,
// then 0 as a closed port gives) and whose writes accept everything, for the targets of the
// engine's command channels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IDevicePort.h"

namespace zqfuzz {

class StreamPort : public IDevicePort {
public:
    StreamPort(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t position() const { return position_; }

    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Read(uint8_t* buffer, uint32_t length) override {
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
    int32_t Write(const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
    uint32_t GetMode() override { return 0; }
    int32_t Control() override { return 0; }
    void* GetTransport() override { return nullptr; }
    int32_t AddObserver(IDevicePortObserver*) override { return 0; }
    int32_t RemoveObserver(IDevicePortObserver*) override { return 0; }
    int32_t NotifyObservers(const ZqString&, const ZqVariant&) override { return 0; }
    uint32_t GetPortTag() override { return 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

inline uint32_t littleWord(const uint8_t* bytes, size_t available) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4 && k < available; ++k) {
        word |= uint32_t{bytes[k]} << (8 * k);
    }
    return word;
}

}  // namespace zqfuzz
