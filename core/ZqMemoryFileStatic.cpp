/*
 * Serves the file interface from a fixed block of caller-owned bytes. The size is set once at
 * construction, so only the cursor and the last error change afterwards; read and seek move the
 * cursor, while write and truncate just record a permission error and report failure.
 */
#include "ZqMemoryFileStatic.h"

#include <algorithm>
#include <cstring>

#include "ZqMemoryFileSeek.h"

// A null pointer gives an empty file whatever size says, so read never copies from it.
ZqMemoryFileStatic::ZqMemoryFileStatic(const void* data, uint64_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(data != nullptr ? size : 0) {}

int32_t ZqMemoryFileStatic::open(bool readOnly, bool /*create*/, bool /*truncate*/) {
    // The bytes belong to the caller, so any request to write is refused without touching the
    // object's state.
    if (!readOnly) {
        return kZqFileNoPermission;
    }
    position_ = 0;
    lastError_ = kZqFileNoError;
    return kZqFileNoError;
}

int32_t ZqMemoryFileStatic::close() {
    return kZqFileNoError;
}

uint64_t ZqMemoryFileStatic::read(void* buffer, uint64_t count) {
    lastError_ = kZqFileNoError;
    // Cannot drop below zero: seek clamps the position to the size, and read advances by no more
    // than what is left.
    const uint64_t available = size_ - position_;
    const uint64_t n = std::min(count, available);
    if (n > 0 && buffer != nullptr) {
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }
    return 0;
}

uint64_t ZqMemoryFileStatic::write(const void* /*buffer*/, uint64_t /*count*/) {
    lastError_ = kZqFileNoPermission;
    return 0;
}

int64_t ZqMemoryFileStatic::seek(int64_t offset, uint32_t origin) {
    lastError_ = kZqFileNoError;
    const uint64_t before = position_;
    position_ = zq_detail::memorySeekTarget(position_, size_, offset, origin);
    return static_cast<int64_t>(before);
}

int64_t ZqMemoryFileStatic::tell() {
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(position_);
}

int64_t ZqMemoryFileStatic::size() {
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(size_);
}

bool ZqMemoryFileStatic::truncate() {
    lastError_ = kZqFileNoPermission;
    return false;
}

int32_t ZqMemoryFileStatic::lastError() {
    return lastError_;
}
