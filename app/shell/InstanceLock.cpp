#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "UserDefaults.h"

namespace {

constexpr char lockFileName[] = "instance.lock";

}  // namespace

InstanceLock::InstanceLock(const std::string& path) {
    if (path.empty()) {
        reason_ = "no folder for the lock file (HOME is not set)";
        return;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        ::chmod(folder.c_str(), 0700);
    }
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) {
        reason_ = path + ": " + std::strerror(errno);
        return;
    }
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::held;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
    if (state_ == State::unavailable) reason_ = path + ": " + std::strerror(errno);
    ::close(descriptor_);
    descriptor_ = -1;
}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string InstanceLock::standardPath() {
    const std::string defaults = UserDefaults::standardPath();
    if (defaults.empty()) return {};
    return (std::filesystem::path(defaults).parent_path() / lockFileName).string();
}
