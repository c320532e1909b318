#pragma once

#include <cstdint>

// Growth modes of ZqBuffer: doubling from the block size, whole kibibytes, or exactly what is
// asked (every mode value other than the first two).
inline constexpr uint32_t kZqBufferGrowDoubling = 0;
inline constexpr uint32_t kZqBufferGrowKibibytes = 1;
inline constexpr uint32_t kZqBufferGrowExact = 2;

inline constexpr uint64_t kZqBufferDefaultBlockSize = 256;

// A growable byte array that owns its bytes and zero-fills every byte that it adds (the one
// exception, reserveUnfilled, is for a writer that fills or zeroes those bytes itself). Growth
// failures answer false and leave the buffer as it was; only assign throws. A buffer belongs to
// one thread at a time.
class ZqBuffer {
public:
    explicit ZqBuffer(uint32_t growthMode = kZqBufferGrowDoubling,
                      uint64_t blockSize = kZqBufferDefaultBlockSize);
    // Copies have the source's growth mode, block size, capacity, length and bytes.
    ZqBuffer(const ZqBuffer& other);
    ZqBuffer& operator=(const ZqBuffer& other) {
        assign(other);
        return *this;
    }
    virtual ~ZqBuffer();

    // Frees the data and takes one zero-filled block of the block size, length 0.
    bool allocate();
    // Makes the capacity at least n by the growth mode.
    bool reserve(uint64_t n);
    // As reserve, but the bytes that the growth adds are left as the allocator gives them, and in
    // the doubling mode a capacity of 1 MiB or more grows by half at a time, so that a large
    // text ends in a block not far above its size. For a writer that fills those bytes at once:
    // before it hands the buffer on, it zeroes whatever of them lies past the length, so every
    // other user still finds zeros there. False over foreign memory.
    bool reserveUnfilled(uint64_t n);
    // For a writer that has filled the bytes from the length up to n itself (n at most the
    // capacity): the length becomes n and nothing is zeroed. False over foreign memory or past
    // the capacity.
    bool setWrittenLength(uint64_t n);
    // Adds n bytes after the used part; false for a null pointer (even with n = 0) and over
    // foreign memory.
    bool append(const void* bytes, uint64_t n);
    // Growing zero-fills the new bytes; shrinking only lowers the length.
    bool setLength(uint64_t n);
    // Makes this buffer a copy of other (all capacity bytes); throws kZqExceptionNoStorage when
    // the storage cannot be had.
    void assign(const ZqBuffer& other);

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint64_t length() const { return length_; }
    uint64_t capacity() const { return capacity_; }
    uint32_t growthMode() const { return growthMode_; }
    uint64_t blockSize() const { return blockSize_; }
    // True when the bytes are not the buffer's to grow; no buffer made here is.
    bool isForeignMemory() const { return foreignMemory_ != 0; }

private:
    void freeData();
    // reserve (n), leaving unzeroed the new bytes below writtenEnd, which the caller writes at
    // once (append copies into them, setLength zeroes them itself); halfSteps: the gentler
    // growth of large buffers in the doubling mode.
    bool grow(uint64_t n, uint64_t writtenEnd, bool halfSteps = false);

    uint32_t foreignMemory_ = 0;
    uint32_t growthMode_;
    uint64_t blockSize_;
    uint8_t* data_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t length_ = 0;
};
