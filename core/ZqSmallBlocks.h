#pragma once

// Memory for the many small objects that variant trees are made of (strings, their text blocks,
// dictionary nodes, containers and their element blocks). Blocks of up to kZqSmallBlockLargest
// bytes come from per-thread free lists, one per multiple of 16 bytes, that are carved from
// 64 KiB chunks, each chunk cut into blocks of one size; anything larger comes from malloc. A block may be returned on any thread: it
// joins that thread's list. A thread keeps at most 256 KiB per size on its own and hands the rest,
// and everything it holds when it ends, to a shared depot that other threads draw from, so memory
// freed on one thread is reused on another. Chunks are kept for the life of the process.
//
// Reading a tree of ten thousand values costs a few nanoseconds per block instead of the general
// allocator's search and coalescing, and a tree's blocks lie close together in the order it was
// built. Builds with AddressSanitizer take every block from malloc, so that its checks and leak
// reports see each object.

#include <cstddef>
#include <new>
#include <type_traits>

constexpr size_t kZqSmallBlockLargest = 256;

namespace ZqSmallBlocks {

// A block of at least `bytes` bytes aligned as malloc aligns, or null when no memory can be had.
void* allocate(size_t bytes) noexcept;
// Gives back a block from allocate or resize; `bytes` is the size it was asked for. Null is
// ignored.
void release(void* block, size_t bytes) noexcept;
// Makes a block of `oldBytes` hold `newBytes`, keeping the first bytes of both sizes' smaller:
// in place where the allocator can, else moved. Null (the block untouched) when that fails.
void* resize(void* block, size_t oldBytes, size_t newBytes) noexcept;

}  // namespace ZqSmallBlocks

// Base of the classes whose objects are made with `new` from the small blocks. Their deletion
// passes the object's size (the classes have virtual destructors, so it is the size of the type
// that was made).
struct ZqSmallBlockObject {
    static void* operator new(size_t bytes) {
        void* block = ZqSmallBlocks::allocate(bytes);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    static void operator delete(void* block, size_t bytes) noexcept {
        ZqSmallBlocks::release(block, bytes);
    }
    // Construction in place stays available to containers of such objects.
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};

// Makes a T in a small block; an allocation that fails throws `failure`, a constructor that throws
// gives the block back.
template <class T, class Failure, class... Args>
T* ZqMakeSmallBlockObject(const Failure& failure, Args&&... args) {
    static_assert(std::is_base_of_v<ZqSmallBlockObject, T>, "deleting T gives the block back");
    void* block = ZqSmallBlocks::allocate(sizeof(T));
    if (block == nullptr) {
        throw failure;
    }
    try {
        return ::new (block) T(static_cast<Args&&>(args)...);
    } catch (...) {
        ZqSmallBlocks::release(block, sizeof(T));
        throw;
    }
}
