#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "PlatformValue.h"

// The per-user defaults store. Values are kept by key and written to an XML property list,
// "$XDG_CONFIG_HOME/Qor Dozore/UserDefaults.plist" ("$HOME/.config" in place of an unset,
// empty or relative XDG_CONFIG_HOME; without a usable HOME the password database's home
// folder), read on first use and replaced after each change. The folder is made 0700 and the
// file written 0600 (a service key is kept here as a setting).
//
// A file that cannot be read as a property list whose top level is a dictionary (damaged, too
// large, not readable, or no regular file) gives an empty store, and its status says so. The
// file stays where it is until the first write, which first moves it aside under the first free
// name of "UserDefaults.plist.invalid", "UserDefaults.plist.2.invalid" …
// "UserDefaults.plist.100.invalid", never over a file kept so before; when every one of those
// names is taken the write fails (WriteFailed) and the file stays where it is. The first use
// also removes the temporaries that writes cut short by a killed process left in the folder.
//
// A write that fails is said once, on standard error and in the system log, with the file's
// path; a later failure is said again only after a write has succeeded.
//
// Every operation may be called from any thread. Observers run synchronously on the writing
// thread after each write or removal, once the new value is visible, and outside the store's
// lock, so they may read (or write) the store.
class UserDefaults {
public:
    enum class Status {
        Ok,
        // The file could not be read (too large, or not readable).
        Unreadable,
        // The file is no property list, or its top level is no dictionary.
        Damaged,
        // The file (or its folder) could not be written; the old file is unchanged.
        WriteFailed,
        // The value holds something a property list cannot carry (a null or unsupported value
        // inside a container, or nesting deeper than the property lists' cap); nothing changed.
        InvalidValue,
    };
    using Observer = std::function<void(const std::string& key)>;
    using ObserverId = uint64_t;

    // The store at the standard path, resolved on first use.
    UserDefaults();
    // A store at the given file.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide store at the standard path.
    static UserDefaults& standard();
    // Puts another store in the standard one's place (a test's fresh store), or the process's
    // own back for null, and answers the one it replaces (null for the process's own). The
    // caller keeps the given store alive while it stands there.
    static UserDefaults* replaceStandard(UserDefaults* store);
    // The standard path for the current environment.
    static std::string standardPath();

    std::string path() const;

    // The value for a key, or none.
    std::optional<PlatformValue> objectForKey(const std::string& key) const;
    // Typed reads: a missing key gives false, 0, 0.0 or none.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;

    // Writes a value (a null value removes the key) and then the file: Ok, WriteFailed (the new
    // value is in the store all the same) or InvalidValue.
    Status setObject(const std::string& key, const PlatformValue& value);
    Status setBool(const std::string& key, bool value);
    Status setInteger(const std::string& key, int64_t value);
    Status setDouble(const std::string& key, double value);
    Status setString(const std::string& key, const std::string& value);
    Status removeObject(const std::string& key);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // How the file read on first use went (Ok for a missing file).
    Status loadStatus() const;

private:
    void loadLocked() const;
    Status change(const std::string& key, const std::optional<PlatformValue>& value);
    Status writeFile(const PlatformValue::Dictionary& snapshot);

    mutable std::mutex lock_;
    // Serialises the file writes, each with a snapshot taken after its own change.
    std::mutex writeLock_;
    mutable std::string path_;
    mutable bool loaded_ = false;
    mutable Status loadStatus_ = Status::Ok;
    // The damaged file still waits to be kept aside.
    mutable bool keepAside_ = false;
    // A failed write has been reported and no write has succeeded since (under writeLock_).
    bool writeFailureReported_ = false;
    mutable PlatformValue::Dictionary values_;
    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserver_ = 1;
};
