/*
 * Moves bytes through a circular store using indices that wrap at the capacity and totals that
 * keep growing. The difference of the totals is the fill level, so a full ring and an empty one
 * differ even though their indices are equal in both cases. Read, Skip and Write finish in the
 * commit methods, which advance the index and the total and then publish the total to the other
 * side. Count belongs to the consumer and Free to the producer, since each combines its own plain
 * total with the other side's published one. Init and Reset write both sides, so neither side may
 * be active during them.
 */
#include "BspRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Splits a run that may pass the end of the storage into at most two regions. With capacity 16,
// index 12, 10 bytes available and maxBytes 8, the first region is 4 bytes at 12 and the second 4
// bytes at 0. When only one region is allowed, the result covers just the first 4 bytes.
uint32_t describe(uint8_t* storage, uint64_t capacity, uint64_t index, uint64_t available,
                  BspRingBuffer::Region* first, BspRingBuffer::Region* second, uint32_t maxRegions,
                  uint64_t maxBytes) {
    uint64_t total = std::min(available, maxBytes);
    if (maxRegions == 0 || total == 0 || first == nullptr) {
        return 0;
    }
    uint64_t head = std::min(total, capacity - index);
    first->data = storage + index;
    first->length = head;
    if (head == total || maxRegions < 2 || second == nullptr) {
        return 1;
    }
    second->data = storage;
    second->length = total - head;
    return 2;
}

}  // namespace

void BspRingBuffer::Init(uint8_t* bytes, uint64_t elementSize, uint64_t elementCount) {
    storage = bytes;
    // Without storage the ring has no room at all, so no operation can divide by a zero size
    // or touch memory it was not given.
    capacity = bytes == nullptr ? 0 : elementSize * elementCount;
    Reset();
}

void BspRingBuffer::Reset() {
    readIndex = 0;
    writeIndex = 0;
    readTotal = 0;
    writeTotal = 0;
    readTotalPublished.store(0, std::memory_order_release);
    writeTotalPublished.store(0, std::memory_order_release);
}

uint64_t BspRingBuffer::Count() const {
    // The acquire pairs with the release in CommitWrite: a consumer that sees the new total also
    // sees the bytes copied before it.
    return writeTotalPublished.load(std::memory_order_acquire) - readTotal;
}

uint64_t BspRingBuffer::Free() const {
    // The subtraction may wrap below zero, but unsigned arithmetic brings the sum back: capacity
    // 16, 40 written and 30 read give 16 - 40 + 30 = 6 bytes free.
    return capacity - writeTotal + readTotalPublished.load(std::memory_order_acquire);
}

uint64_t BspRingBuffer::Peek(uint8_t* output, uint64_t n) const {
    uint64_t total = std::min(n, Count());
    uint64_t index = readIndex;
    uint64_t moved = 0;
    // At most two rounds are needed, up to the end of the storage and then from its start. With
    // nothing to copy the loop is skipped, so a ring of zero capacity never reaches the modulo.
    while (moved < total) {
        uint64_t piece = std::min(total - moved, capacity - index);
        std::memcpy(output + moved, storage + index, piece);
        moved += piece;
        index = (index + piece) % capacity;
    }
    return moved;
}

uint64_t BspRingBuffer::Read(uint8_t* output, uint64_t n) {
    // The copy is complete before CommitRead publishes the space; the other order would let the
    // producer overwrite bytes still being read.
    return CommitRead(Peek(output, n));
}

uint64_t BspRingBuffer::Skip(uint64_t n) {
    return CommitRead(n);
}

uint64_t BspRingBuffer::Write(const uint8_t* input, uint64_t n) {
    uint64_t total = std::min(n, Free());
    uint64_t index = writeIndex;
    uint64_t moved = 0;
    while (moved < total) {
        uint64_t piece = std::min(total - moved, capacity - index);
        std::memcpy(storage + index, input + moved, piece);
        moved += piece;
        index = (index + piece) % capacity;
    }
    // Published only after the copy, so the consumer never counts bytes that are not in place yet.
    return CommitWrite(moved);
}

uint64_t BspRingBuffer::GetReadPointer(uint8_t** pointer) const {
    *pointer = storage + readIndex;
    // Only the run up to the end of the storage is reported: with index 12 of 16 and 10 bytes
    // waiting this is 4, and the other 6 show up once those 4 are committed.
    return std::min(Count(), capacity - readIndex);
}

uint64_t BspRingBuffer::GetWritePointer(uint8_t** pointer) const {
    *pointer = storage + writeIndex;
    return std::min(Free(), capacity - writeIndex);
}

uint32_t BspRingBuffer::GetReadRegions(Region* first, Region* second, uint32_t maxRegions,
                                       uint64_t maxBytes) const {
    return describe(storage, capacity, readIndex, Count(), first, second, maxRegions, maxBytes);
}

uint32_t BspRingBuffer::GetWriteRegions(Region* first, Region* second, uint32_t maxRegions,
                                        uint64_t maxBytes) const {
    return describe(storage, capacity, writeIndex, Free(), first, second, maxRegions, maxBytes);
}

uint64_t BspRingBuffer::CommitRead(uint64_t n) {
    uint64_t taken = std::min(n, Count());
    // Besides saving work, this return keeps a ring of zero capacity away from the modulo below.
    if (taken == 0) {
        return 0;
    }
    readIndex = (readIndex + taken) % capacity;
    readTotal += taken;
    readTotalPublished.store(readTotal, std::memory_order_release);
    return taken;
}

uint64_t BspRingBuffer::CommitWrite(uint64_t n) {
    uint64_t given = std::min(n, Free());
    if (given == 0) {
        return 0;
    }
    writeIndex = (writeIndex + given) % capacity;
    writeTotal += given;
    writeTotalPublished.store(writeTotal, std::memory_order_release);
    return given;
}

// Count drops at once while Free stays the same until the total is published. CommitRead publishes
// the whole read total, so a Read or Skip in between that takes bytes would also release the ones
// held back here.
uint64_t BspRingBuffer::CommitReadUnpublished(uint64_t n) {
    uint64_t taken = std::min(n, Count());
    if (taken == 0) {
        return 0;
    }
    readIndex = (readIndex + taken) % capacity;
    readTotal += taken;
    return taken;
}

void BspRingBuffer::PublishReadTotal(uint64_t total) {
    // The limit keeps the producer from being offered space that the consumer has not taken yet.
    readTotalPublished.store(std::min(total, readTotal), std::memory_order_release);
}
