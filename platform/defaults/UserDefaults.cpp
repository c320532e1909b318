#include "UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "PropertyList.h"

namespace {

constexpr char kFolderName[] = "Qor Dozore";
constexpr char kFileName[] = "UserDefaults.plist";
constexpr char kInvalidSuffix[] = ".invalid";

// An absolute folder from an environment variable; empty or relative values do not count.
std::string absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes the folder and any missing parent, each new one 0700.
bool makeFolders(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode);
    }
    if (errno != ENOENT || folder == "/" || folder == ".") {
        return false;
    }
    if (!makeFolders(folderOf(folder))) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeFully(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Replaces the file with the text: an exclusive temporary file in the same folder, written,
// synced and renamed over the target, then the folder synced. A failure leaves the old file.
bool replaceFile(const std::string& path, const std::string& text) {
    const std::string folder = folderOf(path);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    ok = ok && writeFully(fd, text.data(), text.size());
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return syncFolder(folder);
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

namespace {

std::atomic<UserDefaults*> replacementStandard{nullptr};

}  // namespace

UserDefaults& UserDefaults::standard() {
    if (UserDefaults* replacement = replacementStandard.load()) return *replacement;
    static UserDefaults store;
    return store;
}

UserDefaults* UserDefaults::replaceStandard(UserDefaults* store) {
    return replacementStandard.exchange(store);
}

std::string UserDefaults::standardPath() {
    std::string config = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) {
        const std::string home = homeFolder();
        if (home.empty()) {
            return std::string();
        }
        config = home + "/.config";
    }
    return config + "/" + kFolderName + "/" + kFileName;
}

std::string UserDefaults::path() const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return path_;
}

void UserDefaults::loadLocked() const {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    if (path_.empty()) {
        path_ = standardPath();
    }
    struct stat status {};
    if (path_.empty() || (::lstat(path_.c_str(), &status) != 0 && errno == ENOENT)) {
        return;
    }
    PlatformValue file;
    const PropertyList::Status read = PropertyList::readFile(path_, file);
    if (read == PropertyList::Status::Ok && file.dictionaryValue() != nullptr) {
        values_ = *file.dictionaryValue();
        return;
    }
    loadStatus_ = read == PropertyList::Status::Unreadable ? Status::Unreadable : Status::Damaged;
    keepAside_ = true;
}

std::optional<PlatformValue> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    return objectForKey(key).value_or(PlatformValue()).boolValue();
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    return objectForKey(key).value_or(PlatformValue()).integerValue();
}

double UserDefaults::doubleForKey(const std::string& key) const {
    return objectForKey(key).value_or(PlatformValue()).doubleValue();
}

float UserDefaults::floatForKey(const std::string& key) const {
    return objectForKey(key).value_or(PlatformValue()).floatValue();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return objectForKey(key).value_or(PlatformValue()).stringValue();
}

UserDefaults::Status UserDefaults::setObject(const std::string& key, const PlatformValue& value) {
    if (value.isNull()) {
        return change(key, std::nullopt);
    }
    std::string unused;
    if (PropertyList::writeXML(value, unused) != PropertyList::Status::Ok) {
        return Status::InvalidValue;
    }
    return change(key, value);
}

UserDefaults::Status UserDefaults::setBool(const std::string& key, bool value) {
    return change(key, PlatformValue::boolean(value));
}

UserDefaults::Status UserDefaults::setInteger(const std::string& key, int64_t value) {
    return change(key, PlatformValue::integer(value));
}

UserDefaults::Status UserDefaults::setDouble(const std::string& key, double value) {
    return change(key, PlatformValue::real(value));
}

UserDefaults::Status UserDefaults::setString(const std::string& key, const std::string& value) {
    return change(key, PlatformValue::string(value));
}

UserDefaults::Status UserDefaults::removeObject(const std::string& key) {
    return change(key, std::nullopt);
}

UserDefaults::Status UserDefaults::change(const std::string& key,
                                          const std::optional<PlatformValue>& value) {
    Status result = Status::Ok;
    std::vector<Observer> toCall;
    {
        std::lock_guard<std::mutex> writing(writeLock_);
        PlatformValue::Dictionary snapshot;
        {
            std::lock_guard<std::mutex> guard(lock_);
            loadLocked();
            if (value) {
                values_[key] = *value;
            } else {
                values_.erase(key);
            }
            snapshot = values_;
            for (const auto& entry : observers_) {
                toCall.push_back(entry.second);
            }
        }
        result = writeFile(snapshot);
    }
    for (const Observer& observer : toCall) {
        observer(key);
    }
    return result;
}

// Called with the write lock held.
UserDefaults::Status UserDefaults::writeFile(const PlatformValue::Dictionary& snapshot) {
    std::string path;
    bool keepAside = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        path = path_;
        keepAside = keepAside_;
    }
    std::string text;
    if (path.empty() || !makeFolders(folderOf(path)) ||
        PropertyList::writeXML(PlatformValue::dictionary(snapshot), text) !=
            PropertyList::Status::Ok) {
        return Status::WriteFailed;
    }
    if (keepAside) {
        // What the user had in the damaged file stays beside the new one.
        const std::string aside = path + kInvalidSuffix;
        if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            return Status::WriteFailed;
        }
        std::lock_guard<std::mutex> guard(lock_);
        keepAside_ = false;
    }
    return replaceFile(path, text) ? Status::Ok : Status::WriteFailed;
}

UserDefaults::ObserverId UserDefaults::addObserver(Observer observer) {
    std::lock_guard<std::mutex> guard(lock_);
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void UserDefaults::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> guard(lock_);
    observers_.erase(id);
}

UserDefaults::Status UserDefaults::loadStatus() const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return loadStatus_;
}
