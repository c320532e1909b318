#pragma once

#include <atomic>
#include <cstdint>

// A fixed-capacity byte ring over storage that its owner provides. Running 64-bit totals take
// the place of a full/empty flag. The ring takes no lock: either its users hold their own lock
// around every call, or one producer and one consumer share it, each side writing its own total
// before the published copy that the other side reads.
struct BspRingBuffer {
    // One contiguous run of bytes inside the storage.
    struct Region {
        uint8_t* data = nullptr;
        uint64_t length = 0;
    };

    uint8_t* storage = nullptr;
    uint64_t capacity = 0;
    uint64_t readIndex = 0;
    uint64_t writeIndex = 0;
    uint64_t readTotal = 0;
    std::atomic<uint64_t> readTotalPublished{0};
    uint64_t writeTotal = 0;
    std::atomic<uint64_t> writeTotalPublished{0};

    // The capacity counts elements of elementSize bytes; the ring itself always counts bytes.
    void Init(uint8_t* bytes, uint64_t elementSize, uint64_t elementCount);
    void Reset();

    // Bytes waiting (consumer side) and free space (producer side).
    uint64_t Count() const;
    uint64_t Free() const;

    uint64_t Read(uint8_t* output, uint64_t n);
    uint64_t Write(const uint8_t* input, uint64_t n);
    uint64_t Peek(uint8_t* output, uint64_t n) const;
    uint64_t Skip(uint64_t n);

    // Zero-copy access: the pointer at the read (write) index and the contiguous bytes there.
    uint64_t GetReadPointer(uint8_t** pointer) const;
    uint64_t GetWritePointer(uint8_t** pointer) const;
    // Up to two regions covering min(waiting or free, maxBytes) bytes; returns how many were
    // filled (0 when maxRegions is 0 or there is nothing to describe).
    uint32_t GetReadRegions(Region* first, Region* second, uint32_t maxRegions,
                            uint64_t maxBytes) const;
    uint32_t GetWriteRegions(Region* first, Region* second, uint32_t maxRegions,
                             uint64_t maxBytes) const;
    uint64_t CommitRead(uint64_t n);
    uint64_t CommitWrite(uint64_t n);

    // A consumer whose bytes stay in use after it took them (sent from the ring without a copy)
    // advances its read side first and publishes the read total only when the bytes are free.
    uint64_t CommitReadUnpublished(uint64_t n);
    void PublishReadTotal(uint64_t total);
};
