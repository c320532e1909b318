#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The way of a second start to the running instance: a local (Unix) socket "instance.socket"
// beside each instance lock file the running instance holds, mode 0600 and reachable by the same
// user only (the listener checks the peer's user as well). The request and the answer are fixed
// bytes; nothing else read from the socket is used.
class InstanceActivation {
public:
    static constexpr const char* socketName = "instance.socket";

    // The socket beside a lock file.
    static std::string socketPathBeside(const std::string& lockPath);

    // The running instance's side: listens on the socket beside each of the lock files (an old
    // socket left by an instance that died is replaced) on a thread of its own. For each request
    // of the same user, `activate` is called on that thread with the answer to give once the
    // window is in front (any thread, at most once; never called: the request stays unanswered).
    // Stopped, joined and its sockets removed when destroyed.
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

    private:
        void serve();
        void answer(int connection);

        std::function<void(Acknowledge)> activate_;
        std::vector<int> sockets_;
        std::vector<std::string> paths_;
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
    // waits at most `wait` for its answer.
    static Outcome request(const std::string& lockPath, std::chrono::milliseconds wait);
};
