/*
 * Keeps the settings in a map in memory and mirrors them to one property list on disk. The first
 * use resolves the path and reads the file, and reads after that are answered from the map. The
 * setters end in change(), which edits the map, takes a snapshot, has writeFile() replace the file
 * with it and then calls the observers. lock_ guards the map and the load state for short spells,
 * while writeLock_ is held across a whole write. Where both are needed, writeLock_ is taken first.
 */
#include "UserDefaults.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "PropertyList.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

constexpr char kFolderName[] = "Qor Dozore";
constexpr char kFileName[] = "UserDefaults.plist";
constexpr char kInvalidSuffix[] = ".invalid";

// An absolute folder from an environment variable; empty or relative values do not count.
std::string absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// HOME wins over the password database, and an empty result means that neither gave an absolute
// folder.
std::string homeFolder() {
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    // sysconf answers -1 when the system states no limit, so a fixed size stands in for it.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, hence both checks. pw_dir points into
    // the buffer, so it is copied into the returned string before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "b" gives ".".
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
    // "/" and "." are their own parents in folderOf(), so the recursion has to stop at them. An
    // error other than a missing entry is no reason to create anything.
    if (errno != ENOENT || folder == "/" || folder == ".") {
        return false;
    }
    if (!makeFolders(folderOf(folder))) {
        return false;
    }
    // EEXIST counts as success because another process or thread may have made the folder since
    // the stat above.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Says once, on standard error and in the system log, that the settings cannot be saved and
// where: without it a setting the user changed (an accepted agreement) would silently be asked
// for again at the next start.
void reportWriteFailure(const std::string& path, const std::string& reason) {
    const std::string line = "Qor Dozore: settings cannot be saved to \"" + path + "\" (" +
                             reason + "); changes to them last only until the program ends.";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::syslog(LOG_USER | LOG_WARNING, "%s", line.c_str());
}

// Why the file at the path cannot be written, as well as it can be told afterwards.
std::string writeFailureReason(const std::string& path) {
    // The checks go from the folder to the file, so the first obstacle on the way is the one
    // named.
    const std::string folder = folderOf(path);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return "its folder cannot be made";
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return std::strerror(errno);
    }
    // The file's own permissions matter only if it exists; a missing file is no reason for a
    // failure.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        return std::strerror(errno);
    }
    return "the file could not be written whole";
}

}  // namespace

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

namespace {

// Null means that the process's own store is in use.
std::atomic<UserDefaults*> replacementStandard{nullptr};

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Loaded once, so the pointer tested is the pointer used even if another thread swaps it
    // meanwhile.
    if (UserDefaults* replacement = replacementStandard.load()) return *replacement;
    static UserDefaults store;
    return store;
}

UserDefaults* UserDefaults::replaceStandard(UserDefaults* store) {
    return replacementStandard.exchange(store);
}

// Reads the environment anew at each call, whereas a store keeps the path it resolved on first
// use. Empty when there is no usable folder at all.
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

// Needs lock_ held. It is const, with mutable members behind it, because plain reads trigger it
// too.
void UserDefaults::loadLocked() const {
    if (loaded_) {
        return;
    }
    // Set before the read, so a failed load is not tried again and later changes to the file by
    // other programs go unnoticed.
    loaded_ = true;
    if (path_.empty()) {
        path_ = standardPath();
    }
    // With no path the store works in memory only: the load status stays Ok and each write answers
    // WriteFailed.
    if (path_.empty()) {
        return;
    }
    // Writes of the file that a killed process cut short left their temporaries beside it.
    ZqFile::removeLeftoverTemporaries(ZqString(folderOf(path_).c_str()));
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as present and goes on to the read.
    // Only a truly absent file is a normal empty start.
    if (::lstat(path_.c_str(), &status) != 0 && errno == ENOENT) {
        return;
    }
    PlatformValue file;
    const PropertyList::Status read = PropertyList::readFile(path_, file);
    if (read == PropertyList::Status::Ok && file.dictionaryValue() != nullptr) {
        values_ = *file.dictionaryValue();
        return;
    }
    // A list that was read well but has no dictionary at its top also lands here, as Damaged.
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
    // Copied while the lock is held, so the caller's value is untouched by later changes.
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
    // A trial run whose text is thrown away: it turns down a value that cannot be serialised
    // before the map is touched, as one such value would make every later write of the whole map
    // fail.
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
        // Held from the change until the file is written, so files are written in the order of
        // their snapshots. Otherwise a slow writer could put an older snapshot over a newer one.
        std::lock_guard<std::mutex> writing(writeLock_);
        PlatformValue::Dictionary snapshot;
        {
            // Released before the file is written, so readers do not wait for the disk.
            std::lock_guard<std::mutex> guard(lock_);
            loadLocked();
            if (value) {
                values_[key] = *value;
            } else {
                values_.erase(key);
            }
            snapshot = values_;
            for (const auto& entry : observers_) {
                // Copies of the observers are called, so one may add or remove observers without
                // disturbing the loop below.
                toCall.push_back(entry.second);
            }
        }
        result = writeFile(snapshot);
        if (result != Status::WriteFailed) {
            writeFailureReported_ = false;
        } else if (!writeFailureReported_) {
            writeFailureReported_ = true;
            reportWriteFailure(path(), writeFailureReason(path()));
        }
    }
    // Both locks are free here; an observer that writes would otherwise deadlock on writeLock_.
    // Observers are called after a failed write too, since the map has changed all the same.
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
    // The text is made before the damaged file is moved, so a failure here leaves that file in its
    // place.
    if (path.empty() || !makeFolders(folderOf(path)) ||
        PropertyList::writeXML(PlatformValue::dictionary(snapshot), text) !=
            PropertyList::Status::Ok) {
        return Status::WriteFailed;
    }
    if (keepAside) {
        // What the user had in the damaged file stays beside the new one, and beside any
        // damaged file kept so before.
        if (!ZqFreeName::move(path, ZqFreeName::numbered(path, kInvalidSuffix)) &&
            errno != ENOENT) {
            return Status::WriteFailed;
        }
        // Cleared as soon as the move is done; left set, the next write would move the good new
        // file aside.
        std::lock_guard<std::mutex> guard(lock_);
        keepAside_ = false;
    }
    ZqBuffer bytes;
    if (!bytes.append(text.data(), text.size())) {
        return Status::WriteFailed;
    }
    // Replaced in one step, owner-only: a service key is kept here as a setting.
    return ZqFile(ZqString(path.c_str())).writeAll(bytes, 0600) == 0 ? Status::Ok
                                                                     : Status::WriteFailed;
}

// Ids count up from 1 and are not reused, so a late removal cannot hit another observer.
UserDefaults::ObserverId UserDefaults::addObserver(Observer observer) {
    std::lock_guard<std::mutex> guard(lock_);
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

// A change already under way may have copied the observer and can still call it after this
// returns, so what it captures must outlive such a call.
void UserDefaults::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> guard(lock_);
    observers_.erase(id);
}

// Tells of the load alone: it stays Damaged or Unreadable even after a later write has succeeded.
UserDefaults::Status UserDefaults::loadStatus() const {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    return loadStatus_;
}
