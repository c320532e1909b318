/*
 * Adds a block of words to a pair of running sums, with one loop instantiated per word size.
 */
#include "Checksum.h"

#include <cassert>
#include <cstring>

namespace ZqUUE {
namespace {

template <typename Word>
void Sum(ChunkChecksum& sums, const uint8_t* bytes, uint32_t wordCount) {
    uint32_t first = sums.first;
    uint32_t second = sums.second;
    for (uint32_t i = 0; i < wordCount; ++i) {
        Word word;
        // memcpy allows data at any alignment.
        std::memcpy(&word, bytes + size_t(i) * sizeof(Word), sizeof(Word));
        first += word;
        // Adding the updated first sum makes the result depend on word order: 1, 2, 3 give 6 and
        // 10, while 3, 2, 1 give 6 and 14.
        second += first;
    }
    sums.first = first;
    sums.second = second;
}

}  // namespace

void DoChecksum(ChunkChecksum& sums, const void* data, uint32_t wordSize, uint32_t wordCount) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (wordSize) {
    case 1:
        Sum<uint8_t>(sums, bytes, wordCount);
        break;
    case 2:
        Sum<uint16_t>(sums, bytes, wordCount);
        break;
    case 4:
        Sum<uint32_t>(sums, bytes, wordCount);
        break;
    default:
        assert(false && "word size of a checksum is 1, 2 or 4");
        break;
    }
}

}  // namespace ZqUUE
