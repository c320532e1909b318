#include "ZqSmallBlocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Blocks come from malloc one by one under AddressSanitizer, and in a copy of this file built
// with ZQ_SMALL_BLOCKS_FROM_MALLOC defined (the fuzz corpus replay's, whose allocation meters
// count malloc's requests).
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_SMALL_BLOCKS_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_SMALL_BLOCKS_FROM_MALLOC 1
#endif
#endif

// Benchmark binaries that count allocations compile this file again with ZQ_SMALL_BLOCKS_COUNTED
// (bench/CMakeLists.txt), in place of the library's copy: each block given out from the lists is
// then counted on the thread that asked for it. The program's own build has no counter.
// The counting copy also keeps the bytes of the blocks in use (taken and not given back), so a
// benchmark can add them to the C allocator's count of the heap, which sees only the chunks.
#if defined(ZQ_SMALL_BLOCKS_COUNTED)
#include <algorithm>
#include <atomic>

namespace {
thread_local uint64_t tBlocksTaken = 0;

// Each living thread's count of the bytes it took less those it gave back (a block given back on
// another thread lowers that thread's count: only the sum means anything), and the sum of the
// threads that ended. A thread writes only its own count, without a locked instruction.
struct ThreadBytes;
struct BytesInUse {
    std::mutex mutex;
    std::vector<ThreadBytes*> living;
    std::atomic<int64_t> ended{0};
};
BytesInUse& bytesInUse() {
    static BytesInUse* const shared = new BytesInUse;  // outlives every thread
    return *shared;
}
thread_local bool tBytesEnded = false;
struct ThreadBytes {
    std::atomic<int64_t> bytes{0};
    ThreadBytes() {
        BytesInUse& shared = bytesInUse();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.living.push_back(this);
    }
    ~ThreadBytes() {
        BytesInUse& shared = bytesInUse();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.ended.fetch_add(bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        shared.living.erase(std::find(shared.living.begin(), shared.living.end(), this));
        tBytesEnded = true;
    }
};
thread_local ThreadBytes tBytes;

void countBytes(int64_t delta) {
    if (tBytesEnded) {  // blocks taken or given back by the thread's own end
        bytesInUse().ended.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    ThreadBytes& mine = tBytes;
    mine.bytes.store(mine.bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
}  // namespace
#define ZQ_COUNT_SMALL_BLOCK(bytes) (++tBlocksTaken, countBytes(static_cast<int64_t>(bytes)))
#define ZQ_COUNT_SMALL_BLOCK_BACK(bytes) countBytes(-static_cast<int64_t>(bytes))

namespace ZqSmallBlocks {
uint64_t blocksTakenOnThisThread() noexcept {
    return tBlocksTaken;
}
int64_t blockBytesInUse() noexcept {
    BytesInUse& shared = bytesInUse();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    int64_t sum = shared.ended.load(std::memory_order_relaxed);
    for (const ThreadBytes* thread : shared.living) {
        sum += thread->bytes.load(std::memory_order_relaxed);
    }
    return sum;
}
}  // namespace ZqSmallBlocks
#else
#define ZQ_COUNT_SMALL_BLOCK(bytes) ((void)0)
#define ZQ_COUNT_SMALL_BLOCK_BACK(bytes) ((void)0)
#endif

#if defined(ZQ_SMALL_BLOCKS_FROM_MALLOC)

namespace ZqSmallBlocks {

void* allocate(size_t bytes) noexcept {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void release(void* block, size_t) noexcept {
    std::free(block);
}

void* resize(void* block, size_t, size_t newBytes) noexcept {
    return std::realloc(block, newBytes == 0 ? 1 : newBytes);
}

#if defined(ZQ_SMALL_BLOCKS_COUNTED)
int64_t chunkBytes() noexcept {
    return 0;  // every block is malloc's own
}
#endif

}  // namespace ZqSmallBlocks

#else

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kSizes = kZqSmallBlockLargest / kGranule;
constexpr size_t kChunkBytes = 64 * 1024;
// What a thread keeps of one size before it hands its list to the depot.
constexpr size_t kMostKeptBytes = 256 * 1024;

static_assert(kZqSmallBlockLargest % kGranule == 0, "sizes are whole granules");
static_assert(kGranule % alignof(std::max_align_t) == 0, "blocks are aligned as malloc aligns");

// A free block links to the next one of its list and, as a hint only, to the one after that:
// every block is at least a granule of 16 bytes, room for both. The hint lets a taken block ask
// for the block two places on, so a block freed long ago is on its way from memory by the time
// it is taken. It is never followed, only prefetched, so a hint gone stale (the list changed
// below it) costs nothing but a wasted prefetch.
struct FreeBlock {
    FreeBlock* next;
    FreeBlock* afterNext;
};

static_assert(sizeof(FreeBlock) <= kGranule, "the smallest block holds both links");

struct List {
    FreeBlock* head;
    size_t count;
};

// Lists handed over by threads, the unused ends of chunks by size, and every chunk ever made.
struct Depot {
    std::mutex mutex;
    std::vector<List> lists[kSizes];
    std::vector<std::pair<char*, char*>> leftovers[kSizes];
    std::vector<void*> chunks;
};

Depot& depot() {
    static Depot* const shared = new Depot;  // outlives every thread and static destructor
    return *shared;
}

// A thread's lists and the unused end of its chunk of each size. Each chunk is cut into blocks of
// one size only, so the blocks of a size lie close together however their frees were mixed
// with those of other sizes: a dictionary built after a large tree was freed gets its nodes from
// a few pages, not from one block in every few hundred bytes of the old tree. Plain data, zero
// at thread start and never destroyed, so blocks can be taken and given back at any point of a
// thread's end.
struct ThreadCache {
    FreeBlock* heads[kSizes];
    size_t counts[kSizes];
    char* next[kSizes];
    char* end[kSizes];
    bool armed;     // the end-of-thread hand-over is registered
    bool finished;  // the thread has handed everything over; the depot serves it directly
};

thread_local ThreadCache tCache;

size_t sizeIndex(size_t bytes) {
    return bytes == 0 ? 0 : (bytes - 1) / kGranule;
}

size_t blockBytes(size_t index) {
    return (index + 1) * kGranule;
}

// Hands the thread's lists and the rest of its chunk to the depot when the thread ends.
struct CacheHandOver {
    bool armed = false;
    ~CacheHandOver() {
        Depot& shared = depot();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        for (size_t index = 0; index < kSizes; ++index) {
            if (tCache.heads[index] != nullptr) {
                shared.lists[index].push_back({tCache.heads[index], tCache.counts[index]});
                tCache.heads[index] = nullptr;
                tCache.counts[index] = 0;
            }
            if (tCache.end[index] - tCache.next[index] >=
                static_cast<ptrdiff_t>(blockBytes(index))) {
                shared.leftovers[index].emplace_back(tCache.next[index], tCache.end[index]);
            }
            tCache.next[index] = tCache.end[index] = nullptr;
        }
        tCache.finished = true;
    }
};

thread_local CacheHandOver tHandOver;

// Registers the hand-over at the thread's end, before the thread first holds memory.
void arm() {
    tHandOver.armed = true;  // constructs it, which registers its destructor
    tCache.armed = true;
}

// A block cut from the front of the range, or null when the range is too short.
void* cut(char*& next, char* end, size_t bytes) {
    if (end - next < static_cast<ptrdiff_t>(bytes)) {
        return nullptr;
    }
    void* block = next;
    next += bytes;
    return block;
}

// Under the depot's lock: a block of the size from a handed-over list, a leftover range of the
// size or a new chunk, for a thread that has ended.
void* allocateFromDepot(Depot& shared, size_t index) {
    std::vector<List>& lists = shared.lists[index];
    if (!lists.empty()) {
        List& list = lists.back();
        FreeBlock* block = list.head;
        list.head = block->next;
        if (--list.count == 0) {
            lists.pop_back();
        }
        return block;
    }
    const size_t bytes = blockBytes(index);
    std::vector<std::pair<char*, char*>>& leftovers = shared.leftovers[index];
    while (!leftovers.empty()) {
        auto& range = leftovers.back();
        if (void* block = cut(range.first, range.second, bytes)) {
            return block;
        }
        leftovers.pop_back();
    }
    try {
        shared.chunks.reserve(shared.chunks.size() + 1);
        leftovers.reserve(leftovers.size() + 1);
    } catch (...) {
        return nullptr;
    }
    char* chunk = static_cast<char*>(std::malloc(kChunkBytes));
    if (chunk == nullptr) {
        return nullptr;
    }
    shared.chunks.push_back(chunk);
    leftovers.emplace_back(chunk + bytes, chunk + kChunkBytes);
    return chunk;
}

// The thread's list of this size is empty: a block cut from the thread's chunk of the size,
// else a handed-over list from the depot, else a leftover range of the size or a new chunk.
__attribute__((noinline)) void* refill(size_t index) {
    ThreadCache& cache = tCache;
    if (!cache.armed) {
        arm();
    }
    const size_t bytes = blockBytes(index);
    if (!cache.finished) {
        if (void* block = cut(cache.next[index], cache.end[index], bytes)) {
            return block;
        }
    }
    Depot& shared = depot();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (cache.finished) {
        return allocateFromDepot(shared, index);
    }
    try {
        std::vector<List>& lists = shared.lists[index];
        if (!lists.empty()) {
            const List list = lists.back();
            lists.pop_back();
            cache.heads[index] = list.head->next;
            cache.counts[index] = list.count - 1;
            return list.head;
        }
        // The thread's range of this size holds no whole block: it takes a leftover range of
        // the size, else a new chunk.
        std::vector<std::pair<char*, char*>>& leftovers = shared.leftovers[index];
        while (!leftovers.empty()) {
            const auto range = leftovers.back();
            leftovers.pop_back();
            if (range.second - range.first >= static_cast<ptrdiff_t>(bytes)) {
                cache.next[index] = range.first + bytes;
                cache.end[index] = range.second;
                return range.first;
            }
        }
        shared.chunks.reserve(shared.chunks.size() + 1);
    } catch (...) {
        return nullptr;
    }
    char* chunk = static_cast<char*>(std::malloc(kChunkBytes));
    if (chunk == nullptr) {
        return nullptr;
    }
    shared.chunks.push_back(chunk);
    cache.next[index] = chunk + bytes;
    cache.end[index] = chunk + kChunkBytes;
    return chunk;
}

// The thread's list of this size has grown past what a thread keeps: it goes to the depot whole.
__attribute__((noinline)) void handOver(size_t index) {
    ThreadCache& cache = tCache;
    Depot& shared = depot();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    try {
        shared.lists[index].push_back({cache.heads[index], cache.counts[index]});
    } catch (...) {
        return;  // the thread keeps the list
    }
    cache.heads[index] = nullptr;
    cache.counts[index] = 0;
}

}  // namespace

namespace ZqSmallBlocks {

void* allocate(size_t bytes) noexcept {
    if (bytes > kZqSmallBlockLargest) {
        return std::malloc(bytes);
    }
    const size_t index = sizeIndex(bytes);
    ZQ_COUNT_SMALL_BLOCK(blockBytes(index));
    ThreadCache& cache = tCache;
    FreeBlock* block = cache.heads[index];
    if (block != nullptr) {
        FreeBlock* const next = block->next;
        // The next two blocks of this size are asked for while this one is filled, so taking
        // them does not wait for their links to come from memory.
        __builtin_prefetch(next);
        __builtin_prefetch(block->afterNext);
        cache.heads[index] = next;
        --cache.counts[index];
        return block;
    }
    return refill(index);
}

void release(void* block, size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes > kZqSmallBlockLargest) {
        std::free(block);
        return;
    }
    const size_t index = sizeIndex(bytes);
    ZQ_COUNT_SMALL_BLOCK_BACK(blockBytes(index));
    ThreadCache& cache = tCache;
    auto* freed = static_cast<FreeBlock*>(block);
    if (cache.finished) {
        Depot& shared = depot();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        std::vector<List>& lists = shared.lists[index];
        if (!lists.empty()) {
            freed->next = lists.back().head;
            freed->afterNext = nullptr;
            lists.back().head = freed;
            ++lists.back().count;
            return;
        }
        freed->next = nullptr;
        freed->afterNext = nullptr;
        try {
            lists.push_back({freed, 1});
        } catch (...) {
            // Nothing can hold the block; it stays in its chunk unused.
        }
        return;
    }
    if (!cache.armed) {
        arm();
    }
    FreeBlock* const head = cache.heads[index];
    freed->next = head;
    freed->afterNext = head != nullptr ? head->next : nullptr;  // the head was freed last: cached
    cache.heads[index] = freed;
    if (++cache.counts[index] * blockBytes(index) > kMostKeptBytes) {
        handOver(index);
    }
}

void* resize(void* block, size_t oldBytes, size_t newBytes) noexcept {
    if (block == nullptr) {
        return allocate(newBytes);
    }
    if (oldBytes > kZqSmallBlockLargest && newBytes > kZqSmallBlockLargest) {
        return std::realloc(block, newBytes);
    }
    if (oldBytes <= kZqSmallBlockLargest && newBytes <= kZqSmallBlockLargest &&
        sizeIndex(oldBytes) == sizeIndex(newBytes)) {
        return block;
    }
    void* moved = allocate(newBytes);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, block, oldBytes < newBytes ? oldBytes : newBytes);
    release(block, oldBytes);
    return moved;
}

#if defined(ZQ_SMALL_BLOCKS_COUNTED)
int64_t chunkBytes() noexcept {
    Depot& shared = depot();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    return static_cast<int64_t>(shared.chunks.size() * kChunkBytes);
}
#endif

}  // namespace ZqSmallBlocks

#endif
