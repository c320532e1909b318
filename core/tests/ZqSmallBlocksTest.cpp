#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "ZqSmallBlocks.h"

namespace {

struct Block {
    unsigned char* bytes;
    size_t size;
};

// Sizes on both sides of every boundary that matters: the granule, the largest pooled size.
constexpr size_t kSizes[] = {1, 15, 16, 17, 80, 255, 256, 257, 4096};

unsigned char patternOf(size_t block, size_t offset) {
    return static_cast<unsigned char>(block * 31 + offset * 7 + 1);
}

// More blocks of the smallest sizes than one thread keeps, so lists go to the depot and back.
std::vector<Block> allocateMany() {
    std::vector<Block> blocks;
    for (size_t size : kSizes) {
        const size_t count = size <= 16 ? 20000 : 600;
        for (size_t i = 0; i < count; ++i) {
            auto* bytes = static_cast<unsigned char*>(ZqSmallBlocks::allocate(size));
            if (bytes == nullptr) {
                ADD_FAILURE() << "no block of " << size << " bytes";
                return blocks;
            }
            blocks.push_back({bytes, size});
        }
    }
    for (size_t index = 0; index < blocks.size(); ++index) {
        for (size_t offset = 0; offset < blocks[index].size; ++offset) {
            blocks[index].bytes[offset] = patternOf(index, offset);
        }
    }
    return blocks;
}

// Every block still holds what was written into it, is aligned as malloc aligns, and no two
// blocks overlap.
void expectIntact(std::vector<Block>& blocks) {
    for (size_t index = 0; index < blocks.size(); ++index) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[index].bytes) % alignof(std::max_align_t), 0u);
        for (size_t offset = 0; offset < blocks[index].size; ++offset) {
            if (blocks[index].bytes[offset] != patternOf(index, offset)) {
                ADD_FAILURE() << "block " << index << " changed at byte " << offset;
                return;
            }
        }
    }
    std::vector<Block> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(),
              [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
    for (size_t index = 1; index < sorted.size(); ++index) {
        ASSERT_LE(sorted[index - 1].bytes + sorted[index - 1].size, sorted[index].bytes);
    }
}

void releaseAll(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        ZqSmallBlocks::release(block.bytes, block.size);
    }
}

}  // namespace

// Blocks made on one thread and given back on another (the way a tree read on a worker is freed
// on the main thread), after their maker has ended, are reused by later threads, never while
// another block still uses their memory.
TEST(ZqSmallBlocks, blocksGivenBackOnOtherThreadsAreReusedWithoutOverlap) {
    std::vector<Block> first;
    std::thread([&first] { first = allocateMany(); }).join();
    expectIntact(first);
    releaseAll(first);

    std::vector<Block> second;
    std::thread([&second] { second = allocateMany(); }).join();
    std::vector<Block> third = allocateMany();
    expectIntact(second);
    expectIntact(third);
    std::vector<Block> both = second;
    both.insert(both.end(), third.begin(), third.end());
    std::sort(both.begin(), both.end(),
              [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
    for (size_t index = 1; index < both.size(); ++index) {
        ASSERT_LE(both[index - 1].bytes + both[index - 1].size, both[index].bytes);
    }
    std::thread([&second] { releaseAll(second); }).join();
    releaseAll(third);
}

TEST(ZqSmallBlocks, resizeKeepsTheBytesBothSizesHold) {
    const std::pair<size_t, size_t> cases[] = {
        {16, 16}, {20, 30}, {64, 256}, {200, 257}, {257, 4000}, {4000, 100}, {300, 40}, {96, 8},
    };
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        auto* bytes = static_cast<unsigned char*>(ZqSmallBlocks::allocate(from));
        ASSERT_NE(bytes, nullptr);
        for (size_t offset = 0; offset < from; ++offset) {
            bytes[offset] = patternOf(from, offset);
        }
        auto* resized = static_cast<unsigned char*>(ZqSmallBlocks::resize(bytes, from, to));
        ASSERT_NE(resized, nullptr);
        for (size_t offset = 0; offset < std::min(from, to); ++offset) {
            ASSERT_EQ(resized[offset], patternOf(from, offset)) << offset;
        }
        std::memset(resized, 0xA5, to);
        ZqSmallBlocks::release(resized, to);
    }
    ZqSmallBlocks::release(nullptr, 16);
}
