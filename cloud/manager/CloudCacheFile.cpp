#include "CloudCacheFile.h"

#include "ZqBuffer.h"
#include "ZqFile.h"

namespace CloudCacheFile {

bool read(const std::string& path, uint64_t limit, Links links, ZqBuffer& out) {
    // The core's guarded read: no wait on a FIFO or a device at the name, no read past the limit.
    ZqBuffer bytes;
    if (ZqFile::readFile(ZqString(path.c_str()), limit, bytes,
                         links == Links::refuse ? ZqFile::Links::refuse : ZqFile::Links::follow) <
        0) {
        return false;
    }
    return bytes.length() == 0 || out.append(bytes.data(), bytes.length());
}

}  // namespace CloudCacheFile
