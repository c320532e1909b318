#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The way of a second start to the running instance: a local (Unix) socket beside each instance
// lock file the running instance holds, named as the lock is with ".socket" for ".lock"
// ("instance.socket" in the program's own folders, "qordozore-instance.socket" in the user's
// runtime folder, which other programs share), mode 0600 and reachable by the same user only (the
// listener checks the peer's user as well). The request and the answer are fixed bytes; nothing
// else read from the socket is used.
class InstanceActivation {
public:
    // The socket beside a lock file.
    static std::string socketPathBeside(const std::string& lockPath);

    // The running instance's side: listens on the socket beside each of the lock files on a thread
    // of its own. Nothing at the socket's name is replaced but a socket of this user's that nobody
    // listens on (what an instance that died leaves); anything else there stays, and that place
    // is named in failures(). For each request of the same user, `activate` is called on that
    // thread with the answer to give once the window is in front (any thread, at most once; never
    // called: the request stays unanswered). Peers are served together: one that says nothing
    // holds up no other, and is dropped after a second (under the core's time scale), or sooner
    // when too many wait. Stopped and joined when destroyed; a socket is removed then only while
    // the one this listener made is still at its name.
    using Acknowledge = std::function<void()>;
    class Listener {
    public:
        Listener(const std::vector<std::string>& lockPaths, std::function<void(Acknowledge)> activate);
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        // The sockets listened on; empty when none could be made (each reason in failures()).
        const std::vector<std::string>& socketPaths() const { return paths_; }
        const std::vector<std::string>& failures() const { return failures_; }

        // How many peers may wait at once for their request to come; a new one beyond it drops
        // the one that has waited longest.
        static constexpr std::size_t waitingPeers = 32;

    private:
        struct Made {
            dev_t device;
            ino_t inode;
        };
        void serve();

        std::function<void(Acknowledge)> activate_;
        std::vector<int> sockets_;
        std::vector<std::string> paths_;
        std::vector<Made> made_;
        std::vector<std::string> failures_;
        int wake_[2] = {-1, -1};
        std::thread thread_;
    };

    enum class Outcome {
        broughtToFront,  // the running instance answered once its window was in front
        notListening,    // no socket of this user's there, or nobody listening on it
        noAnswer,        // reached, but no answer within the wait
    };
    // The second start's side: asks the instance holding the lock file to come to the front and
    // waits at most `answerWait` for its answer. An instance that has just taken its lock is not
    // listening yet: while nobody listens, the request is tried again every few milliseconds (under
    // the core's time scale) for at most `listenWait`, and `beforeRetry` (when set) is called
    // before each new try; returning false ends the wait at once.
    static Outcome request(const std::string& lockPath, std::chrono::milliseconds listenWait,
                           std::chrono::milliseconds answerWait, const std::function<bool()>& beforeRetry = {});

    // For the tests of the program only, which stop an instance between its lock and its listener
    // to start a second one there: called on the thread that makes a Listener, before it listens.
    // Nothing in the program's environment sets it.
    static void setBeforeListening(std::function<void()> hook);
};
