#pragma once

#include <cstddef>
#include <cstdint>

#include "BspList.h"
#include "Mutex.h"

// Fixed-size blocks handed out from a free list; when none is free a new block of elements is
// allocated and carved. Blocks are freed only when the pool is destroyed. The pool locks itself.
struct BspPool {
    BspListNode freeList;
    BspListNode blockList;
    uint32_t elementSize;
    uint32_t elementsPerBlock;
    BspMutex* mutex;
    uint32_t inUse;
    uint32_t peak;
};

inline constexpr uint32_t kBspPoolMinimumElementSize = 16;
inline constexpr size_t kBspPoolBlockHeaderSize = 16;

int32_t Pool_Init(BspPool* pool, uint32_t elementSize, uint32_t elementsPerBlock);
// Frees every block the pool allocated; caller memory given to Pool_Carve stays the caller's.
int32_t Pool_Destroy(BspPool* pool);
// Adds the elements that fit in `bytes` of caller memory to the free list; returns their count.
uint32_t Pool_Carve(BspPool* pool, void* memory, size_t bytes);
// An element (not cleared), or null when no memory is left.
void* Pool_Alloc(BspPool* pool);
void Pool_Free(BspPool* pool, void* element);
uint32_t Pool_InUse(BspPool* pool);
uint32_t Pool_Peak(BspPool* pool);
