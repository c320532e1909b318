#pragma once

// Counts allocations on each thread at every allocator the code uses, so a benchmark can report
// allocations per operation: the C allocator (malloc, calloc, realloc and the aligned forms, which
// operator new and every library call too) and the core's small blocks. Include it in exactly one
// source file of a benchmark binary: it replaces the C allocator's entry points of that binary
// with counting ones that hand on to glibc's own, and zq_add_benchmark (bench/CMakeLists.txt)
// links such a binary with a copy of the small-block allocator that counts the blocks it gives
// out. Read zqbench::allocations() before and after the work on the thread that does it.
//
// A binary that defines ZQ_BENCH_COUNT_HEAP_BYTES before the include also keeps the bytes the C
// allocator has handed out and not taken back (each block at its usable size), read with
// zqbench::heapBytesInUse(). Unlike glibc's own count (mallinfo2), it leaves out the blocks that
// glibc's per-thread caches hold after they were freed: those count as in use there, and the
// caches fill by chance over thousands of operations, which reads as growth where nothing grows.

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace ZqSmallBlocks {
// Blocks the counting copy of the small-block allocator gave out on this thread so far.
uint64_t blocksTakenOnThisThread() noexcept;
// Bytes of the small blocks in use in the whole process (taken and not given back, each at its
// size class), and the bytes of the 64 KiB chunks they are cut from, which the C allocator counts
// as in use whether their blocks are or not.
int64_t blockBytesInUse() noexcept;
int64_t chunkBytes() noexcept;
}  // namespace ZqSmallBlocks

namespace zqbench {
inline thread_local uint64_t tAllocatorCalls = 0;

// Allocations made so far on this thread: C allocator calls and small blocks taken. A small block
// that takes a new 64 KiB chunk counts twice (the block and the chunk's malloc).
inline uint64_t allocations() {
    return tAllocatorCalls + ZqSmallBlocks::blocksTakenOnThisThread();
}

#if defined(ZQ_BENCH_COUNT_HEAP_BYTES)
inline std::atomic<int64_t> gHeapBytes{0};

// The C allocator's bytes in use in the whole process: handed out and not given back.
inline int64_t heapBytesInUse() {
    return gHeapBytes.load(std::memory_order_relaxed);
}

// Takes `before` bytes out and puts the usable bytes of `block` in (a null block adds nothing).
inline void countHeapBytes(int64_t before, void* block) {
    const int64_t after = block != nullptr ? static_cast<int64_t>(::malloc_usable_size(block)) : 0;
    if (after != before) gHeapBytes.fetch_add(after - before, std::memory_order_relaxed);
}
inline int64_t usableBytes(void* block) {
    return block != nullptr ? static_cast<int64_t>(::malloc_usable_size(block)) : 0;
}
#else
inline void countHeapBytes(int64_t, void*) {}
inline int64_t usableBytes(void*) {
    return 0;
}
#endif
}  // namespace zqbench

extern "C" {
void* malloc(size_t size) {
    ++zqbench::tAllocatorCalls;
    void* block = __libc_malloc(size);
    zqbench::countHeapBytes(0, block);
    return block;
}
void* calloc(size_t count, size_t size) {
    ++zqbench::tAllocatorCalls;
    void* block = __libc_calloc(count, size);
    zqbench::countHeapBytes(0, block);
    return block;
}
void* realloc(void* block, size_t size) {
    ++zqbench::tAllocatorCalls;
    const int64_t before = zqbench::usableBytes(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc keeps the block; one to size 0 frees it and answers null.
    if (moved != nullptr || size == 0) zqbench::countHeapBytes(before, moved);
    return moved;
}
void free(void* block) {
    zqbench::countHeapBytes(zqbench::usableBytes(block), nullptr);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    ++zqbench::tAllocatorCalls;
    void* block = __libc_memalign(alignment, size);
    zqbench::countHeapBytes(0, block);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) {
    ++zqbench::tAllocatorCalls;
    void* block = __libc_memalign(alignment, size);
    zqbench::countHeapBytes(0, block);
    return block;
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    ++zqbench::tAllocatorCalls;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    zqbench::countHeapBytes(0, block);
    *out = block;
    return 0;
}
}
