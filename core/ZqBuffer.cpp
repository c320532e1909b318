#include "ZqBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "ZqException.h"

namespace {

constexpr uint64_t kKibibyte = 1024;
constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
// From this capacity on, the gentler doubling mode adds half the capacity at a time.
constexpr uint64_t kHalfStepsFrom = uint64_t{1} << 20;

// The capacity that the growth mode gives for a need of n bytes (n above the capacity), or 0
// when no capacity of 64 bits can hold it. With halfSteps, doubling turns into growth by half
// once the capacity reaches kHalfStepsFrom.
uint64_t grownCapacity(uint32_t mode, uint64_t capacity, uint64_t blockSize, uint64_t n,
                       bool halfSteps) {
    if (mode == kZqBufferGrowDoubling) {
        uint64_t size = capacity ? capacity : (blockSize ? blockSize : 1);
        while (size < n) {
            // Past the last doubling that fits, the exact need is the only size left.
            if (size > kLargest / 2) {
                size = n;
            } else {
                size += halfSteps && size >= kHalfStepsFrom ? size / 2 : size;
            }
        }
        return size;
    }
    if (mode == kZqBufferGrowKibibytes) {
        return n > kLargest - kKibibyte ? 0 : (n + kKibibyte) / kKibibyte * kKibibyte;
    }
    return n;
}

}  // namespace

ZqBuffer::ZqBuffer(uint32_t growthMode, uint64_t blockSize)
    : growthMode_(growthMode), blockSize_(blockSize) {}

ZqBuffer::ZqBuffer(const ZqBuffer& other)
    : growthMode_(other.growthMode_), blockSize_(other.blockSize_) {
    assign(other);
}

ZqBuffer::~ZqBuffer() {
    freeData();
}

void ZqBuffer::freeData() {
    // Foreign memory is never the buffer's to free.
    if (foreignMemory_ == 0) {
        std::free(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

bool ZqBuffer::allocate() {
    freeData();
    // A block of no bytes is an empty buffer without data, not a failure.
    if (blockSize_ == 0) {
        return true;
    }
    data_ = static_cast<uint8_t*>(std::calloc(blockSize_, 1));
    if (data_ == nullptr) {
        return false;
    }
    capacity_ = blockSize_;
    return true;
}

bool ZqBuffer::reserve(uint64_t n) {
    return grow(n, 0);
}

bool ZqBuffer::reserveUnfilled(uint64_t n) {
    return foreignMemory_ == 0 && grow(n, kLargest, true);
}

bool ZqBuffer::setWrittenLength(uint64_t n) {
    if (foreignMemory_ != 0 || n > capacity_) {
        return false;
    }
    length_ = n;
    return true;
}

bool ZqBuffer::grow(uint64_t n, uint64_t writtenEnd, bool halfSteps) {
    if (capacity_ >= n) {
        return true;
    }
    const uint64_t size = grownCapacity(growthMode_, capacity_, blockSize_, n, halfSteps);
    if (size < n || size > std::numeric_limits<size_t>::max()) {
        return false;
    }
    if (data_ != nullptr) {
        auto* grown = static_cast<uint8_t*>(std::realloc(data_, size));
        if (grown == nullptr) {
            return false;
        }
        // Bytes up to writtenEnd are written by the caller at once; zeroing them first would
        // only double the memory traffic of every growth.
        const uint64_t zeroFrom = std::max(capacity_, std::min(writtenEnd, size));
        std::memset(grown + zeroFrom, 0, size - zeroFrom);
        data_ = grown;
    } else {
        data_ = static_cast<uint8_t*>(writtenEnd >= size ? std::malloc(size)
                                                         : std::calloc(size, 1));
        if (data_ == nullptr) {
            capacity_ = 0;
            return false;
        }
    }
    capacity_ = size;
    return true;
}

bool ZqBuffer::append(const void* bytes, uint64_t n) {
    if (foreignMemory_ != 0 || bytes == nullptr) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    if (n > kLargest - length_) {
        return false;
    }
    // Bytes taken from this buffer itself would be freed by a move of the storage, so they are
    // found again by their offset after the reserve.
    const auto* source = static_cast<const uint8_t*>(bytes);
    std::less<const uint8_t*> before;
    const bool inside =
        data_ != nullptr && !before(source, data_) && before(source, data_ + capacity_);
    const uint64_t offset = inside ? static_cast<uint64_t>(source - data_) : 0;
    if (!grow(length_ + n, length_ + n)) {
        return false;
    }
    if (inside) {
        source = data_ + offset;
    }
    std::memmove(data_ + length_, source, n);
    length_ += n;
    return true;
}

bool ZqBuffer::setLength(uint64_t n) {
    if (foreignMemory_ != 0) {
        return false;
    }
    if (n > length_) {
        // The growth zeroes what lies past n; the bytes up to n are zeroed here, once.
        if (!grow(n, n)) {
            return false;
        }
        std::memset(data_ + length_, 0, n - length_);
    }
    length_ = n;
    return true;
}

void ZqBuffer::assign(const ZqBuffer& other) {
    if (&other == this) {
        return;
    }
    freeData();
    foreignMemory_ = 0;
    growthMode_ = other.growthMode_;
    blockSize_ = other.blockSize_;
    if (other.data_ == nullptr || other.capacity_ == 0) {
        return;
    }
    data_ = static_cast<uint8_t*>(std::malloc(other.capacity_));
    if (data_ == nullptr) {
        throw kZqExceptionNoStorage;
    }
    std::memcpy(data_, other.data_, other.capacity_);
    capacity_ = other.capacity_;
    length_ = other.length_;
}
