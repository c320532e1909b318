#pragma once

// The read-only dictionary between a firmware's symbol IDs and their names: an image of a count,
// an entry array {name offset, name CRC-32, unused word} and a name pool, the ID of a name
// being the position of its entry (docs/SymbolTableImage.md). The table either owns a private
// copy of the image or borrows the caller's. No lock: lookups may run on several threads at
// once, but attach and destruction must not overlap a lookup.

#include <cstdint>
#include <vector>

class SymbolTable {
public:
    SymbolTable();
    ~SymbolTable();
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

    // 0, or -1 (the previous image kept) when data is null, size is 0, the image is shorter than
    // its header or its entries, or the copy cannot be allocated.
    int32_t attach(const void* data, uint64_t size, bool copy);
    // The ID of the first entry with this name, or -1.
    int32_t indexOfName(const char* name) const;
    // The NUL-terminated name of an entry inside the image, or null.
    const char* nameAtIndex(uint32_t index) const;
    uint32_t count() const;
    // CRC-32 of the whole image, 0 when nothing is attached.
    uint32_t checksum() const;

private:
    static constexpr uint64_t kHeaderSize = 8;
    static constexpr uint64_t kEntrySize = 12;

    void release();
    // The entry's name offset when its name ends with a NUL inside the pool.
    bool nameOffsetOf(uint32_t index, uint64_t& offset) const;
    // True when the entry's stored CRC is crc and its name in the pool is the length bytes of
    // name followed by a NUL.
    bool entryNames(uint32_t index, uint32_t crc, const char* name, uint64_t length) const;
    // Builds the name index over the attached image; without memory for it, lookups walk the
    // entries.
    void buildNameIndex();

    // The name index: entries chained by their stored CRC, each chain in rising ID order, so
    // the first entry of a chain that names the text is the lowest ID with that name. heads_
    // has a power-of-two size; kNoEntry ends a chain.
    static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
    std::vector<uint32_t> heads_;
    std::vector<uint32_t> next_;

    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool ownsData_ = false;
    const uint8_t* header_ = nullptr;
    const uint8_t* entries_ = nullptr;
    const uint8_t* namePool_ = nullptr;
    uint64_t namePoolSize_ = 0;
};
