#pragma once

#include <string>

// One running application per user: an exclusive advisory lock (flock) on a file in the user's
// defaults folder, held for the life of the object and let go by the system if the process dies.
// A second instance would write the same defaults and assignment files and open the same
// vezurozer. When that file cannot be locked for any reason but another instance holding it (a
// file in the folder's place, a read-only folder), the lock is taken on a file in one place per
// user instead (runtimePath), so the rule never fails open. Any thread.
class InstanceLock {
public:
    enum class State { held, heldElsewhere, unavailable };

    // Tries the lock on the file (made 0600, its folder 0700 when missing) without waiting; when
    // that is impossible, the same on the fallback file (empty: none), whose folder is made only
    // then and used only when it is private to this user.
    explicit InstanceLock(const std::string& path, const std::string& fallbackPath = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // Why the first file could not be locked (the system's error text); empty when it could, or
    // when another instance holds it.
    const std::string& reason() const { return reason_; }
    // Why the fallback file could not be locked either; empty when it was not needed or could be.
    const std::string& fallbackReason() const { return fallbackReason_; }
    // The file whose lock is held or held elsewhere; empty when none could be tried.
    const std::string& lockedPath() const { return lockedPath_; }

    // The lock file beside the standard user defaults file.
    static std::string standardPath();
    // The per-user fallback lock file, the same whatever the environment says (a desktop session
    // and a shell without its variables must meet there): in the user's runtime folder
    // "<runtimeRoot>/<uid>" when it is a folder of this user's that no one else may enter, else
    // in the folder "qordozore-<uid>" of the system's temporary folder. Nothing is made here.
    static std::string runtimePath(const std::string& runtimeRoot = "/run/user",
                                   const std::string& temporaryRoot = "/tmp");
    // The fallback of the program: runtimePath(), or, for the tests of the program only, the
    // same below the folder that QORDOZORE_TEST_INSTANCE_LOCK_ROOT names ("<root>/run/user",
    // "<root>/tmp"), so that no test run meets another's lock or writes outside its own folder.
    static std::string programFallbackPath();

private:
    // Tries one file; false with the reason when it cannot be locked for a reason of its own.
    // With `privateFolder` the file's folder is made alone (0700) and must then be private.
    bool tryLock(const std::string& path, std::string& reason, bool privateFolder);

    int descriptor_ = -1;
    State state_ = State::unavailable;
    std::string reason_;
    std::string fallbackReason_;
    std::string lockedPath_;
};
