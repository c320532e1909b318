#pragma once

#include <cstdint>

namespace ParamValueStatus {
// The engine bridge's answer to a file it could not write because the disk (or the user's quota)
// is full. The screens name the full disk: trying again changes nothing until space is freed.
inline constexpr int64_t volumeFull = 21;
}  // namespace ParamValueStatus
