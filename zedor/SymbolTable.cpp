#include "SymbolTable.h"

#include <cstdlib>
#include <cstring>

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
    return 0;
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
    const uint32_t entryCount = readU32(header_);
    for (uint32_t index = 0; index < entryCount; ++index) {
        const uint8_t* entry = entries_ + kEntrySize * index;
        if (readU32(entry + 4) != crc) {
            continue;
        }
        const uint64_t offset = readU32(entry);
        // The pool must hold the name and its NUL; nothing is read past the pool.
        if (offset >= namePoolSize_ || length >= namePoolSize_ - offset) {
            continue;
        }
        if (std::memcmp(namePool_ + offset, name, length) == 0 && namePool_[offset + length] == 0) {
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
