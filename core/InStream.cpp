#include "InStream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A stream element of 16 bytes or more cannot pass through the local block; that is a fault of
// the calling code, not of the data, so the program stops instead of reading past the block.
void requireFitsLocalBlock(bool fits) {
    if (!fits) {
        std::fprintf(stderr,
                     "Assertion failed: (streamElemSz < sizeof(tmp)), function ReadAs, file "
                     "Stream, line 19.\n");
        std::abort();
    }
}

}  // namespace

int32_t InStream::ReadAs(void* buffer, uint64_t bufferElementSize, uint64_t streamElementSize,
                         uint64_t count) {
    if (count == 0) {
        return 0;
    }
    if (bufferElementSize == streamElementSize) {
        return Read(buffer, streamElementSize, count);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    if (bufferElementSize > streamElementSize) {
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* element = out + i * bufferElementSize;
            const int32_t result = Read(element, streamElementSize, 1);
            // Zero-extend: the stream holds the low-order bytes of a little-endian value.
            std::memset(element + streamElementSize, 0, bufferElementSize - streamElementSize);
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
        const int32_t result = Read(tmp, streamElementSize, 1);
        if (result < 0) {
            return result;
        }
        // Keep the low-order bytes; the high-order ones do not fit the caller's element.
        std::memcpy(out + i * bufferElementSize, tmp, bufferElementSize);
        total += result;
    }
    return total;
}
