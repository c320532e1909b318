#include "OutStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A stream element of 16 bytes or more cannot pass through the local block; that is a fault of
// the calling code, not of the data, so the program stops instead of writing past the block.
void requireFitsLocalBlock(bool fits) {
    if (!fits) {
        std::fprintf(stderr,
                     "Assertion failed: (streamElemSz < sizeof(tmp)), function WriteAs, file "
                     "Stream, line 99.\n");
        std::abort();
    }
}

}  // namespace

int32_t OutStream::WriteAs(const void* buffer, uint64_t bufferElementSize,
                           uint64_t streamElementSize, uint64_t count) {
    if (count == 0) {
        return 0;
    }
    if (bufferElementSize == streamElementSize) {
        return Write(buffer, streamElementSize, count);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t total = 0;
    if (streamElementSize < bufferElementSize) {
        for (uint64_t i = 0; i < count; ++i) {
            // Only the low-order bytes of each little-endian element go to the stream.
            const int32_t result = Write(in + i * bufferElementSize, streamElementSize, 1);
            if (result < 0) {
                return result;
            }
            total += result;
        }
        return total;
    }
    uint8_t tmp[16];
    requireFitsLocalBlock(streamElementSize < sizeof(tmp));
    for (uint64_t i = 0; i < count; ++i) {
        std::memcpy(tmp, in + i * bufferElementSize, bufferElementSize);
        std::memset(tmp + bufferElementSize, 0, streamElementSize - bufferElementSize);
        const int32_t result = Write(tmp, streamElementSize, 1);
        if (result < 0) {
            return result;
        }
        total += result;
    }
    return total;
}
