/*
 * Carries out the file operations on the growable buffer that the class inherits: its bytes are
 * the file content, its length is the file size, and position_ is the one cursor that read, write
 * and seek move. A write that reaches past the end first lengthens the buffer, and truncate sets
 * the length to the cursor. Closing keeps the bytes, so the result can still be taken, or read
 * again after another open.
 */
#include "ZqMemoryFile.h"

#include <algorithm>
#include <cstring>

#include "ZqMemoryFileSeek.h"

ZqMemoryFile::ZqMemoryFile() : ZqBuffer(kZqBufferGrowDoubling, kZqBufferDefaultBlockSize) {}

int32_t ZqMemoryFile::open(bool readOnly, bool /*create*/, bool truncate) {
    if (!readOnly && truncate) {
        setLength(0);
    }
    position_ = 0;
    lastError_ = kZqFileNoError;
    return 0;
}

int32_t ZqMemoryFile::close() {
    lastError_ = kZqFileNoError;
    return 0;
}

uint64_t ZqMemoryFile::read(void* buffer, uint64_t count) {
    lastError_ = kZqFileNoError;
    // The buffer side may have been shortened below the position; nothing lies beyond it then.
    const uint64_t available = position_ < length() ? length() - position_ : 0;
    const uint64_t n = std::min(count, available);
    if (n == 0 || buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, data() + position_, n);
    position_ += n;
    return n;
}

uint64_t ZqMemoryFile::write(const void* buffer, uint64_t count) {
    lastError_ = kZqFileNoError;
    if (count == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        lastError_ = kCannotGrow;
        return 0;
    }
    // The room left is found by subtraction, which cannot overflow as position_ + count could:
    // with length 10 and position 8, a write of 5 finds room for 2 and sets the length to 13.
    if (position_ > length() || length() - position_ < count) {
        // An end beyond what 64 bits can hold cannot be reached by growing either.
        if (count > UINT64_MAX - position_ || !setLength(position_ + count)) {
            lastError_ = kCannotGrow;
            return 0;
        }
    }
    std::memcpy(data() + position_, buffer, count);
    position_ += count;
    return count;
}

// Hands back the position before the move, not the new one.
int64_t ZqMemoryFile::seek(int64_t offset, uint32_t origin) {
    lastError_ = kZqFileNoError;
    const uint64_t before = position_;
    position_ = zq_detail::memorySeekTarget(position_, length(), offset, origin);
    return static_cast<int64_t>(before);
}

int64_t ZqMemoryFile::tell() {
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(position_);
}

int64_t ZqMemoryFile::size() {
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(length());
}

bool ZqMemoryFile::truncate() {
    if (!setLength(position_)) {
        lastError_ = kZqFileWriteFailed;
        return false;
    }
    lastError_ = kZqFileNoError;
    return true;
}

int32_t ZqMemoryFile::lastError() {
    return lastError_;
}
