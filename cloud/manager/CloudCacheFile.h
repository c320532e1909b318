#pragma once

#include <cstdint>
#include <string>

class ZqBuffer;

// Bounded reads of the manager's cache files.
namespace CloudCacheFile {

// Cached preset files: anything larger counts as unreadable.
inline constexpr uint64_t kCacheFileLimit = 16ull * 1024 * 1024;
// "userPresetInfo.json", which grows with the user's library (some 100 bytes an entry), and a
// journal left beside it by an earlier version. A larger file is kept, not replaced.
inline constexpr uint64_t kInfoFileLimit = 64ull * 1024 * 1024;

enum class Links { follow, refuse };

// Appends the bytes of the regular file at the path to out. False, with out as it was, when the
// file cannot be opened (a symbolic link, when refused, cannot), is not a regular file, holds
// more than limit bytes or cannot be read whole.
bool read(const std::string& path, uint64_t limit, Links links, ZqBuffer& out);

}  // namespace CloudCacheFile
