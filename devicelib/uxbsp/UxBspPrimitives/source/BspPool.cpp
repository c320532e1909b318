/*
 * Hands out equal-sized elements from a free list and grows by whole blocks when that list runs
 * dry. A free element holds the list links in its own first bytes, and a block holds its links in
 * a header before its elements. Allocation, release, carving and the counters share the pool's
 * mutex; initialisation and destruction do not take it, so no other thread may use the pool during
 * them.
 */
#include "BspPool.h"

#include "BspPlatform.h"

namespace {

// Needs the pool's mutex held. A rest smaller than one element stays unused: 100 bytes with
// 48-byte elements give 2 and leave 4. Elements are only as well aligned as `memory` is.
uint32_t carveLocked(BspPool* pool, void* memory, size_t bytes) {
    auto* cursor = static_cast<uint8_t*>(memory);
    uint32_t count = 0;
    while (bytes >= pool->elementSize) {
        List_InsertTail(&pool->freeList, reinterpret_cast<BspListNode*>(cursor));
        cursor += pool->elementSize;
        bytes -= pool->elementSize;
        ++count;
    }
    return count;
}

}  // namespace

int32_t Pool_Init(BspPool* pool, uint32_t elementSize, uint32_t elementsPerBlock) {
    if (pool == nullptr) {
        return kBspInvalidHandle;
    }
    List_Init(&pool->freeList);
    List_Init(&pool->blockList);
    // Elements keep 16-byte alignment and room for the free list's links.
    uint32_t size = elementSize < kBspPoolMinimumElementSize ? kBspPoolMinimumElementSize
                                                             : elementSize;
    // Rounds up to a multiple of 16: 20 becomes 32, while 16 stays 16.
    pool->elementSize = (size + 15u) & ~15u;
    pool->elementsPerBlock = elementsPerBlock < 1 ? 1 : elementsPerBlock;
    pool->inUse = 0;
    pool->peak = 0;
    pool->mutex = nullptr;
    return Mutex_Create(&pool->mutex);
}

int32_t Pool_Destroy(BspPool* pool) {
    if (pool == nullptr || pool->mutex == nullptr) {
        return kBspInvalidHandle;
    }
    while (BspListNode* block = List_PopHead(&pool->blockList)) {
        BspFree(block);
    }
    // Free elements lay in the blocks just freed or in caller memory, so the list is reset without
    // walking it.
    List_Init(&pool->freeList);
    return Mutex_Destroy(&pool->mutex);
}

uint32_t Pool_Carve(BspPool* pool, void* memory, size_t bytes) {
    if (pool == nullptr || memory == nullptr) {
        return 0;
    }
    BspLock lock(pool->mutex);
    return carveLocked(pool, memory, bytes);
}

void* Pool_Alloc(BspPool* pool) {
    if (pool == nullptr) {
        return nullptr;
    }
    BspLock lock(pool->mutex);
    if (List_IsEmpty(&pool->freeList)) {
        size_t elements = static_cast<size_t>(pool->elementSize) * pool->elementsPerBlock;
        auto* block = static_cast<uint8_t*>(BspAlloc(kBspPoolBlockHeaderSize + elements));
        // Nothing has been counted or linked yet, so a failed allocation leaves the pool as it
        // was.
        if (block == nullptr) {
            return nullptr;
        }
        List_InsertTail(&pool->blockList, reinterpret_cast<BspListNode*>(block));
        carveLocked(pool, block + kBspPoolBlockHeaderSize, elements);
    }
    BspListNode* element = List_PopHead(&pool->freeList);
    ++pool->inUse;
    if (pool->inUse > pool->peak) {
        pool->peak = pool->inUse;
    }
    return element;
}

void Pool_Free(BspPool* pool, void* element) {
    if (pool == nullptr || element == nullptr) {
        return;
    }
    BspLock lock(pool->mutex);
    // The links overwrite the start of the element, so its contents are lost here. Inserting at
    // the head makes the last element freed the next one handed out.
    List_InsertHead(&pool->freeList, static_cast<BspListNode*>(element));
    --pool->inUse;
}

uint32_t Pool_InUse(BspPool* pool) {
    BspLock lock(pool->mutex);
    return pool->inUse;
}

uint32_t Pool_Peak(BspPool* pool) {
    BspLock lock(pool->mutex);
    return pool->peak;
}
