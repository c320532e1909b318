#include "ZqTraceSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"
#include "ZqSpecialFolder.h"

namespace {

const char* const kMakerFolderName = "Corvalt";
const char* const kDeviceLibFolderName = "ZqDeviceLib";
const char* const kLogFileName = "UpdateLog.txt";

// Local time and date as "HH:MM:SS, MM/DD/YY".
const char* const kStampFormat = "%T, %D";
constexpr size_t kStampSize = 256;

// Leaves path at parent/name, creating that folder when it is missing; createFolder takes a
// folder that another process makes at the same moment as made.
int32_t ensureSubfolder(ZqString& path, const char* name) {
    path.append("/");
    path.append(name);
    return ZqFileSystem::createFolder(path);
}

}  // namespace

ZqTraceSink::ZqTraceSink() {
    ZqString path;
    if (logFilePath(path) < 0) {
        return;
    }
    // Opened without following a link and emptied only once it is known to be a plain file of
    // its own: a link planted at the log's name would otherwise have its target truncated, and
    // a FIFO there would hold the device library's start.
    const int descriptor =
        ZqOpenRegularFile(path.text(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666, nullptr);
    if (descriptor < 0) {
        return;
    }
    if (::ftruncate(descriptor, 0) != 0) {
        ::close(descriptor);
        return;
    }
    descriptor_ = descriptor;
    writeOpeningStamp();
}

ZqTraceSink::~ZqTraceSink() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void ZqTraceSink::write(const char* text) {
    if (descriptor_ < 0 || text == nullptr) {
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(descriptor_, text, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // failures are silent
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

int32_t ZqTraceSink::makerFolderPath(ZqString& path) {
    // Application support in the user's real home, outside any sandbox container.
    const int32_t result =
        ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport, kZqDomainRealHome, path);
    if (result < 0) {
        return result;
    }
    return ensureSubfolder(path, kMakerFolderName);
}

int32_t ZqTraceSink::logFolderPath(ZqString& path) {
    int32_t result = makerFolderPath(path);
    if (result < 0) {
        return result;
    }
    result = ensureSubfolder(path, kDeviceLibFolderName);
    if (result < 0) {
        return result;
    }
    path.append("/");
    return 0;
}

int32_t ZqTraceSink::logFilePath(ZqString& path) {
    const int32_t result = logFolderPath(path);
    if (result < 0) {
        return result;
    }
    ZqPath::setTrailingSeparator(path, true);
    path.append(kLogFileName);
    return 0;
}

void ZqTraceSink::writeOpeningStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[kStampSize];
    const size_t length = std::strftime(stamp, sizeof stamp - 2, kStampFormat, &local);
    stamp[length] = '\n';
    stamp[length + 1] = '\n';
    stamp[length + 2] = '\0';
    write(stamp);
}
