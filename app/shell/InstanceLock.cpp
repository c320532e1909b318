#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "PlatformUtils.h"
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

std::mutex fallbackRootLock;
std::string fallbackRoot;

}  // namespace

InstanceLock::InstanceLock(const std::vector<Place>& places, const std::string& fallbackPath) {
    for (const Place& place : places) {
        std::string reason;
        if (tryLock(place.path, reason, false)) continue;
        if (state_ == State::heldElsewhere) {
            // The folders taken so far are let go at once: this instance does not start.
            for (const int descriptor : descriptors_) ::close(descriptor);
            descriptors_.clear();
            heldPaths_.clear();
            return;
        }
        unusable_.emplace_back(place.name, reason);
    }
    if (unusable_.empty()) {
        state_ = State::held;
        return;
    }
    fallbackPath_ = fallbackPath;
    if (fallbackPath.empty()) {
        fallbackReason_ = "no fallback place";
        return;
    }
    if (tryLock(fallbackPath, fallbackReason_, true)) {
        state_ = State::held;
        fallbackUsed_ = true;
        return;
    }
    if (state_ == State::heldElsewhere) {
        for (const int descriptor : descriptors_) ::close(descriptor);
        descriptors_.clear();
        heldPaths_.clear();
    }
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
        // Why the folder cannot be made is the reason (a full disk, a file in a folder's place),
        // not the open's "No such file or directory" that follows from it.
        if (!std::filesystem::create_directories(folder, error) && error) {
            reason = folder.string() + ": the folder cannot be made: " + error.message();
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    // Two places may name one file (a data folder inside the settings folder): this process's own
    // lock on it counts as held.
    struct stat opened {};
    if (::fstat(descriptor, &opened) == 0) {
        for (const int held : descriptors_) {
            struct stat status {};
            if (::fstat(held, &status) == 0 && status.st_dev == opened.st_dev && status.st_ino == opened.st_ino) {
                ::close(descriptor);
                return true;
            }
        }
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        descriptors_.push_back(descriptor);
        heldPaths_.push_back(path);
        return true;
    }
    const int failure = errno;
    ::close(descriptor);
    if (failure == EWOULDBLOCK) {
        state_ = State::heldElsewhere;
        heldElsewherePath_ = path;
        return false;
    }
    reason = path + ": " + std::strerror(failure);
    return false;
}

InstanceLock::~InstanceLock() {
    for (const int descriptor : descriptors_) ::close(descriptor);
}

std::vector<std::string> InstanceLock::notices() const {
    std::vector<std::string> lines;
    // Without a lock the failure says it all; a refused start names no place it does not use.
    if (state_ == State::unavailable) return lines;
    for (const auto& [name, reason] : unusable_) {
        std::string line = name + " cannot hold the instance lock (" + reason + ")";
        if (fallbackUsed_) line += "; using " + fallbackPath_;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string InstanceLock::failure() const {
    if (state_ != State::unavailable) return {};
    std::string text;
    for (const auto& [name, reason] : unusable_) {
        text += (text.empty() ? "" : ", ") + name + " cannot hold the instance lock (" + reason + ")";
    }
    return text + ", nor can the fallback place (" + fallbackReason_ + ")";
}

std::string InstanceLock::standardPath() {
    const std::string defaults = UserDefaults::standardPath();
    if (defaults.empty()) return {};
    return (std::filesystem::path(defaults).parent_path() / lockFileName).string();
}

std::string InstanceLock::dataPath() {
    const std::filesystem::path folder = PlatformUtils::applicationDocumentsDirectory();
    if (folder.empty()) return {};
    return (folder / "Qor Dozore" / lockFileName).string();
}

std::vector<InstanceLock::Place> InstanceLock::programPlaces() {
    return {{"the settings folder", standardPath()}, {"the data folder", dataPath()}};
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
    std::string root;
    {
        std::lock_guard<std::mutex> guard(fallbackRootLock);
        root = fallbackRoot;
    }
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) return runtimePath();
    return runtimePath(root + "/run/user", root + "/tmp");
}

void InstanceLock::setProgramFallbackRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(fallbackRootLock);
    fallbackRoot = root;
}
