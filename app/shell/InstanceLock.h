#pragma once

#include <string>

// One running application per user: an exclusive advisory lock (flock) on a file in the user's
// defaults folder, held for the life of the object and let go by the system if the process dies.
// A second instance would write the same defaults and assignment files and open the same
// vezurozer. Any thread.
class InstanceLock {
public:
    enum class State { held, heldElsewhere, unavailable };

    // Tries the lock on the file (made 0600, its folder 0700 when missing) without waiting.
    explicit InstanceLock(const std::string& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    // Why the lock is unavailable (the system's error text); empty otherwise.
    const std::string& reason() const { return reason_; }

    // The lock file beside the standard user defaults file.
    static std::string standardPath();

private:
    int descriptor_ = -1;
    State state_ = State::unavailable;
    std::string reason_;
};
