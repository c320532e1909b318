#pragma once

#include <string>
#include <vector>

// One running application per user's data: exclusive advisory locks (flock) on a file in each
// folder of the user's data that the program writes (its settings folder and its data folder),
// held for the life of the object and let go by the system if the process dies. A second
// instance on either folder would write the same defaults, login, cloud cache and assignment
// files and open the same vezurozer. When a folder's file cannot be locked for any reason but
// another instance holding it (a file in the folder's place, a read-only folder), the lock is
// taken on a file in one place per user as well (runtimePath), so the rule never fails open.
// Any thread.
class InstanceLock {
public:
    enum class State { held, heldElsewhere, unavailable };

    // A lock file standing for one folder of the user's data; `name` says which in the messages
    // ("the settings folder").
    struct Place {
        std::string name;
        std::string path;
    };

    // Tries the lock on each place's file in order (made 0600, its folder 0700 when missing)
    // without waiting, and stops at the first that another instance holds, letting go of those
    // taken before it. When some place
    // cannot hold the lock, the same on the fallback file (empty: none), once, whose folder is
    // made only then and used only when it is private to this user.
    explicit InstanceLock(const std::vector<Place>& places, const std::string& fallbackPath = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // A line for each place that could not hold the lock, with the system's reason and, when the
    // lock was taken there, the fallback file used instead ("the settings folder cannot hold the
    // instance lock (<reason>); using <file>"); none when every place could, or when no lock
    // could be taken at all (failure() says why).
    std::vector<std::string> notices() const;
    // Why the start cannot make sure that no other instance runs (state unavailable): each
    // place's reason and the fallback's ("the settings folder cannot hold the instance lock
    // (<reason>), nor can the fallback place (<reason>)"); empty otherwise.
    std::string failure() const;
    // The file whose lock another instance holds; empty when none does.
    const std::string& heldElsewherePath() const { return heldElsewherePath_; }
    // The files whose lock this object holds (state held), in the order taken.
    const std::vector<std::string>& heldPaths() const { return heldPaths_; }

    // The lock file beside the standard user defaults file.
    static std::string standardPath();
    // The lock file in the application's own folder of the user's data folder
    // ("<application support>/Corvalt/Qor Dozore").
    static std::string dataPath();
    // The places of the program: the settings folder (standardPath), then the data folder
    // (dataPath).
    static std::vector<Place> programPlaces();
    // The per-user fallback lock file, the same whatever the environment says (a desktop session
    // and a shell without its variables must meet there): in the user's runtime folder
    // "<runtimeRoot>/<uid>" when it is a folder of this user's that no one else may enter, else
    // in the folder "qordozore-<uid>" of the system's temporary folder. Nothing is made here.
    static std::string runtimePath(const std::string& runtimeRoot = "/run/user",
                                   const std::string& temporaryRoot = "/tmp");
    // The fallback of the program: runtimePath() below the fallback root ("<root>/run/user",
    // "<root>/tmp"), which is "/" unless the program's tests set another.
    static std::string programFallbackPath();
    // For the tests of the program only, which run it where no other run meets their lock: the
    // folder the program's fallback lies below ("/" or empty: the system's own places). Nothing
    // in the program's environment sets it.
    static void setProgramFallbackRoot(const std::string& root);

private:
    // Tries one file; false with the reason when it cannot be locked for a reason of its own.
    // With `privateFolder` the file's folder is made alone (0700) and must then be private.
    bool tryLock(const std::string& path, std::string& reason, bool privateFolder);

    std::vector<int> descriptors_;
    std::vector<std::string> heldPaths_;
    bool fallbackUsed_ = false;
    State state_ = State::unavailable;
    // The places that could not hold the lock, each with its reason.
    std::vector<std::pair<std::string, std::string>> unusable_;
    std::string fallbackPath_;
    std::string fallbackReason_;
    std::string heldElsewherePath_;
};
