#pragma once

#include <cstdint>

#include "IZqFile.h"

namespace zq_detail {

// The seek rule shared by both memory files: relative to the position for ZqSeekCurrent, from
// the start for ZqSeekStart, the very start for any other origin; the result is clamped to
// 0 ... length so a memory file never points outside its bytes.
inline uint64_t memorySeekTarget(uint64_t position, uint64_t length, int64_t offset,
                                 uint32_t origin) {
    // Work in a wider signed type so that offsets near the 64-bit limits cannot wrap around.
    __int128 target = 0;
    if (origin == ZqSeekCurrent) {
        target = static_cast<__int128>(position) + offset;
    } else if (origin == ZqSeekStart) {
        target = offset;
    }
    if (target < 0) {
        return 0;
    }
    if (target > static_cast<__int128>(length)) {
        return length;
    }
    return static_cast<uint64_t>(target);
}

}  // namespace zq_detail
