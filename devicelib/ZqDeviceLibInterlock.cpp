#include "ZqDeviceLibInterlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "ZqDeviceLibResult.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"
#include "ZqSpecialFolder.h"

namespace {

const char* const kMakerFolderName = "Corvalt";
const char* const kDeviceLibFolderName = "ZqDeviceLib";

// Only the owner may read or write the lock file; its content is never used.
constexpr mode_t kLockFileMode = 0600;

// Leaves path at parent/name, creating that folder when it is missing; createFolder takes a
// folder that another process makes at the same moment as made.
int32_t ensureSubfolder(ZqString& path, const char* name) {
    path.append("/");
    path.append(name);
    return ZqFileSystem::createFolder(path);
}

// A name must stay inside the lock folder: no separator and no "." or "..".
bool isPlainFileName(const ZqString& name) {
    const char* text = name.text();
    if (std::strchr(text, '/') != nullptr) {
        return false;
    }
    return std::strcmp(text, ".") != 0 && std::strcmp(text, "..") != 0;
}

}  // namespace

ZqDeviceLibInterlock::ZqDeviceLibInterlock() = default;

ZqDeviceLibInterlock::~ZqDeviceLibInterlock() {
    Close();
}

int32_t ZqDeviceLibInterlock::Close() {
    Release();
    lockDescriptor_ = 0;
    return 0;
}

int32_t ZqDeviceLibInterlock::Acquire() {
    ZqString path;
    const int32_t result = GetLockFilePath(path);
    if (result < 0) {
        return result;
    }
    if (!isPlainFileName(name_)) {
        lockDescriptor_ = -1;
        return kZqDeviceInterlockOpenFailed;
    }

    // No truncation and no following of a planted link; the lock lives on the open file, so
    // the content is irrelevant and must not be destroyed through a link to another file.
    int descriptor = ::open(path.text(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (descriptor == 0) {
        // Descriptor 0 means "none open" to this object; move the file off it so that a held
        // lock can always be released.
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 1);
        ::close(descriptor);
        descriptor = moved;
    }
    if (descriptor < 0) {
        lockDescriptor_ = -1;
        return kZqDeviceInterlockOpenFailed;
    }
    lockDescriptor_ = descriptor;

    if (::flock(lockDescriptor_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockDescriptor_);
        lockDescriptor_ = 0;
        return kZqDeviceInterlockHeld;
    }
    return 0;
}

int32_t ZqDeviceLibInterlock::Release() {
    if (lockDescriptor_ >= 1) {
        ::flock(lockDescriptor_, LOCK_UN);
        ::close(lockDescriptor_);
        lockDescriptor_ = 0;
    }
    return 0;
}

int32_t ZqDeviceLibInterlock::GetLockFolder(ZqString& path) {
    ZqString folder;
    // Application support in the user's real home, outside any sandbox container.
    const int32_t result = ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport,
                                                          kZqDomainRealHome, folder);
    if (result < 0) {
        return result;
    }
    int32_t created = ensureSubfolder(folder, kMakerFolderName);
    if (created < 0) {
        return created;
    }
    created = ensureSubfolder(folder, kDeviceLibFolderName);
    if (created < 0) {
        return created;
    }
    folder.append("/");
    path.append(folder);
    return result;
}

int32_t ZqDeviceLibInterlock::GetLockFilePath(ZqString& path) {
    const int32_t result = GetLockFolder(path);
    if (result >= 0) {
        ZqPath::setTrailingSeparator(path, true);
        path.append(name_);
    }
    return result;
}
