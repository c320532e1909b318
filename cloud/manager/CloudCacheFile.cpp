#include "CloudCacheFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ZqBuffer.h"

namespace CloudCacheFile {

bool read(const std::string& path, uint64_t limit, Links links, ZqBuffer& out) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<uint64_t>(status.st_size) <= limit;
    std::vector<uint8_t> bytes;
    if (ok) {
        // The file may grow while it is read: read at most one byte past the limit to see it.
        bytes.resize(static_cast<size_t>(status.st_size) + 1);
        size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled > limit) {
                    ok = false;
                    break;
                }
                bytes.resize(std::min<uint64_t>(limit + 1, bytes.size() * 2 + 4096));
            }
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<size_t>(got);
        }
        ok = ok && filled <= limit;
        bytes.resize(filled);
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    return out.append(bytes.data(), bytes.size());
}

}  // namespace CloudCacheFile
