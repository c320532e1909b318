#pragma once

#include <cstdint>

namespace ParamValueStatus {
// The engine bridge's answer to a restore whose archive reached the vezurozer but whose slots
// could not be read back afterwards: what the vezurozer holds is not known, so the restore could
// not be checked (and the backup it came from must be kept).
inline constexpr int64_t restoreNotReadBack = 22;
}  // namespace ParamValueStatus
