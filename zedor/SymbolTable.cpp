#include "SymbolTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Crc32.h"

namespace {

// Images may sit at any address (a borrowed buffer, a field of a device message).
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

SymbolTable::SymbolTable() = default;

SymbolTable::~SymbolTable() {
    release();
}

void SymbolTable::release() {
    if (ownsData_ && data_ != nullptr) {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    ownsData_ = false;
    header_ = nullptr;
    entries_ = nullptr;
    namePool_ = nullptr;
    namePoolSize_ = 0;
    heads_.clear();
    next_.clear();
}

int32_t SymbolTable::attach(const void* data, uint64_t size, bool copy) {
    if (data == nullptr || size == 0) {
        return -1;
    }
    // The image is checked before the old one is dropped, so a refused image changes nothing.
    // The end of the entries is computed in 64 bits: a count near 2^32 cannot wrap.
    if (size < kHeaderSize) {
        return -1;
    }
    const uint32_t entryCount = readU32(static_cast<const uint8_t*>(data));
    const uint64_t entriesEnd = kHeaderSize + kEntrySize * entryCount;
    if (size < entriesEnd) {
        return -1;
    }
    uint8_t* image = nullptr;
    if (copy) {
        image = static_cast<uint8_t*>(std::malloc(size));
        if (image == nullptr) {
            return -1;
        }
        // Copied before the old image is freed: the caller may pass this table's own image.
        std::memcpy(image, data, size);
    } else {
        image = static_cast<uint8_t*>(const_cast<void*>(data));
    }
    if (image == data_) {
        // Re-attaching the table's own image without a copy keeps it and its ownership.
        ownsData_ = ownsData_ && !copy;
    } else {
        release();
        ownsData_ = copy;
    }
    data_ = image;
    size_ = size;
    header_ = image;
    entries_ = image + kHeaderSize;
    namePool_ = image + entriesEnd;
    namePoolSize_ = size - entriesEnd;
    buildNameIndex();
    return 0;
}

void SymbolTable::buildNameIndex() {
    heads_.clear();
    next_.clear();
    const uint32_t entryCount = readU32(header_);
    if (entryCount == 0) {
        return;
    }
    uint64_t buckets = 1;
    while (buckets < uint64_t{entryCount} * 2) {
        buckets *= 2;
    }
    try {
        heads_.assign(buckets, kNoEntry);
        next_.assign(entryCount, kNoEntry);
    } catch (const std::bad_alloc&) {
        heads_.clear();
        next_.clear();
        return;
    }
    const uint64_t mask = buckets - 1;
    // From the last entry to the first, each put at the head of its chain: the chains rise.
    for (uint32_t index = entryCount; index-- > 0;) {
        uint32_t& head = heads_[readU32(entries_ + kEntrySize * index + 4) & mask];
        next_[index] = head;
        head = index;
    }
}

bool SymbolTable::entryNames(uint32_t index, uint32_t crc, const char* name, uint64_t length) const {
    const uint8_t* entry = entries_ + kEntrySize * index;
    if (readU32(entry + 4) != crc) {
        return false;
    }
    const uint64_t offset = readU32(entry);
    // The pool must hold the name and its NUL; nothing is read past the pool.
    if (offset >= namePoolSize_ || length >= namePoolSize_ - offset) {
        return false;
    }
    return std::memcmp(namePool_ + offset, name, length) == 0 && namePool_[offset + length] == 0;
}

bool SymbolTable::nameOffsetOf(uint32_t index, uint64_t& offset) const {
    offset = readU32(entries_ + kEntrySize * index);
    return offset < namePoolSize_;
}

int32_t SymbolTable::indexOfName(const char* name) const {
    if (header_ == nullptr || name == nullptr) {
        return -1;
    }
    const uint64_t length = std::strlen(name);
    const uint32_t crc = calcCrc32(name, length, kCrc32Polynomial);
    if (!heads_.empty()) {
        for (uint32_t index = heads_[crc & (heads_.size() - 1)]; index != kNoEntry; index = next_[index]) {
            if (entryNames(index, crc, name, length)) {
                return static_cast<int32_t>(index);
            }
        }
        return -1;
    }
    const uint32_t entryCount = readU32(header_);
    for (uint32_t index = 0; index < entryCount; ++index) {
        if (entryNames(index, crc, name, length)) {
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

const char* SymbolTable::nameAtIndex(uint32_t index) const {
    if (header_ == nullptr || index >= readU32(header_)) {
        return nullptr;
    }
    uint64_t offset = 0;
    if (!nameOffsetOf(index, offset)) {
        return nullptr;
    }
    // A name whose NUL lies beyond the pool is absent, as for indexOfName.
    if (std::memchr(namePool_ + offset, 0, namePoolSize_ - offset) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(namePool_ + offset);
}

uint32_t SymbolTable::count() const {
    return header_ == nullptr ? 0 : readU32(header_);
}

uint32_t SymbolTable::checksum() const {
    return data_ == nullptr ? 0 : calcCrc32(data_, size_, kCrc32Polynomial);
}
