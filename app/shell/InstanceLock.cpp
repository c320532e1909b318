#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "UserDefaults.h"

namespace {

constexpr char lockFileName[] = "instance.lock";
constexpr char runtimeLockFileName[] = "qordozore-instance.lock";

// A folder this user owns, that is no symbolic link and that no one else may enter or change.
bool isPrivateFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & 0077) == 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& path, const std::string& fallbackPath) {
    if (tryLock(path, reason_, false) || state_ == State::heldElsewhere) return;
    if (fallbackPath.empty()) {
        fallbackReason_ = "no fallback place";
        return;
    }
    (void)tryLock(fallbackPath, fallbackReason_, true);
}

bool InstanceLock::tryLock(const std::string& path, std::string& reason, bool privateFolder) {
    if (path.empty()) {
        reason = "no folder for the lock file (HOME is not set)";
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (privateFolder) {
        // The fallback's folder may lie in a folder others share: made alone, and used only when
        // it is this user's and no one else's.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = folder.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!isPrivateFolder(folder.string())) {
            reason = folder.string() + ": not a folder of this user's that no one else may enter";
            return false;
        }
    } else if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        ::chmod(folder.c_str(), 0700);
    }
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    lockedPath_ = path;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        descriptor_ = descriptor;
        state_ = State::held;
        return true;
    }
    const int failure = errno;
    ::close(descriptor);
    if (failure == EWOULDBLOCK) {
        state_ = State::heldElsewhere;
        return false;
    }
    lockedPath_.clear();
    reason = path + ": " + std::strerror(failure);
    return false;
}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string InstanceLock::standardPath() {
    const std::string defaults = UserDefaults::standardPath();
    if (defaults.empty()) return {};
    return (std::filesystem::path(defaults).parent_path() / lockFileName).string();
}

std::string InstanceLock::runtimePath(const std::string& runtimeRoot, const std::string& temporaryRoot) {
    const std::string uid = std::to_string(::getuid());
    const std::string runtime = runtimeRoot + "/" + uid;
    if (isPrivateFolder(runtime)) return runtime + "/" + runtimeLockFileName;
    // The temporary folder is shared: the user's own folder in it is made (only when the lock
    // needs it) and checked by the lock itself.
    return temporaryRoot + "/qordozore-" + uid + "/" + lockFileName;
}

std::string InstanceLock::programFallbackPath() {
    const char* testRoot = std::getenv("QORDOZORE_TEST_INSTANCE_LOCK_ROOT");
    if (testRoot == nullptr || testRoot[0] != '/') return runtimePath();
    return runtimePath(std::string(testRoot) + "/run/user", std::string(testRoot) + "/tmp");
}
