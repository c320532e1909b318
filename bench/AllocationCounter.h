#pragma once

// Counts allocations on each thread at every allocator the code uses, so a benchmark can report
// allocations per operation: the C allocator (malloc, calloc, realloc and the aligned forms, which
// operator new and every library call too) and the core's small blocks. Include it in exactly one
// source file of a benchmark binary: it replaces the C allocator's entry points of that binary
// with counting ones that hand on to glibc's own, and zq_add_benchmark (bench/CMakeLists.txt)
// links such a binary with a copy of the small-block allocator that counts the blocks it gives
// out. Read zqbench::allocations() before and after the work on the thread that does it.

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
}  // namespace zqbench

extern "C" {
void* malloc(size_t size) {
    ++zqbench::tAllocatorCalls;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++zqbench::tAllocatorCalls;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    ++zqbench::tAllocatorCalls;
    return __libc_realloc(block, size);
}
void free(void* block) {
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    ++zqbench::tAllocatorCalls;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    ++zqbench::tAllocatorCalls;
    return __libc_memalign(alignment, size);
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
    *out = block;
    return 0;
}
}
