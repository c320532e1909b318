#pragma once

#include <cstdint>

// The two running sums that check every chunk of an image transfer: for each word (an unsigned
// value of 1, 2 or 4 bytes in host order) the first sum adds the word and the second adds the
// first sum, both modulo 2^32. The caller starts both at zero for each chunk.
namespace ZqUUE {

struct ChunkChecksum {
    uint32_t first = 0;
    uint32_t second = 0;
};

// Adds wordCount words of wordSize bytes to the sums. Other word sizes are a programming error:
// the archive reader refuses them and the engine compares them with the device's before sending.
void DoChecksum(ChunkChecksum& sums, const void* data, uint32_t wordSize, uint32_t wordCount);

}  // namespace ZqUUE
