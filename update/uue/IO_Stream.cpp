/*
 * Moves whole elements between memory and callers, with variants that swap the byte order. The
 * Platform variants let the base class do the transfer and then run ReverseElements over just the
 * elements moved, so bounds and growth are handled in one place.
 */
#include "IO_Stream.h"

#include <algorithm>
#include <cstring>

namespace ZqUUE {

// Null data makes an empty stream, whatever size says.
MemoryInStream::MemoryInStream(const void* data, uint64_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

uint32_t MemoryInStream::Read(void* buffer, uint32_t elementSize, uint32_t count) {
    if (elementSize == 0 || count == 0 || buffer == nullptr) return 0;
    // Rounds down to whole elements: with 10 bytes left and 4-byte elements, 2 are read and 2
    // bytes stay unread.
    const uint64_t whole = std::min<uint64_t>(count, BytesLeft() / elementSize);
    const uint64_t bytes = whole * elementSize;
    if (bytes) std::memcpy(buffer, data_ + position_, bytes);
    position_ += bytes;
    return static_cast<uint32_t>(whole);
}

uint32_t PlatformMemoryInStream::Read(void* buffer, uint32_t elementSize, uint32_t count) {
    const uint32_t got = MemoryInStream::Read(buffer, elementSize, count);
    ReverseElements(static_cast<uint8_t*>(buffer), elementSize, got);
    return got;
}

uint32_t MemoryOutStream::Write(const void* data, uint32_t elementSize, uint32_t count) {
    const uint64_t bytes = uint64_t(elementSize) * count;
    const size_t at = bytes_.size();
    bytes_.resize(at + bytes);
    // Null data leaves the zeros that resize added.
    if (data && bytes) std::memcpy(bytes_.data() + at, data, bytes);
    return count;
}

uint32_t PlatformMemoryOutStream::Write(const void* data, uint32_t elementSize, uint32_t count) {
    // Kept as an offset, since the write may move the vector's storage.
    const size_t at = bytes_.size();
    const uint32_t written = MemoryOutStream::Write(data, elementSize, count);
    ReverseElements(bytes_.data() + at, elementSize, written);
    return written;
}

void ReverseElements(uint8_t* bytes, uint32_t elementSize, uint64_t count) {
    if (elementSize < 2 || bytes == nullptr) return;
    // Same result as the general loop below, one word at a time: 0x11223344 becomes 0x44332211.
    if (elementSize == 4) {
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t w;
            std::memcpy(&w, bytes + i * 4, 4);
            w = __builtin_bswap32(w);
            std::memcpy(bytes + i * 4, &w, 4);
        }
        return;
    }
    for (uint64_t i = 0; i < count; ++i) std::reverse(bytes + i * elementSize, bytes + (i + 1) * elementSize);
}

}  // namespace ZqUUE
