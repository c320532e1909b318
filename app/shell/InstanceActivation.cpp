#include "InstanceActivation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include "ZqTime.h"

namespace {

// The only bytes either side sends.
constexpr char requestText[] = "qordozore: come to the front\n";
constexpr char answerText[] = "qordozore: in front\n";
constexpr std::size_t requestLength = sizeof(requestText) - 1;
constexpr std::size_t answerLength = sizeof(answerText) - 1;
// How long the listener gives a peer to send its request, in milliseconds under the time scale.
constexpr uint32_t requestWaitMs = 1000;
// How long a second start waits between two tries while nobody listens yet.
constexpr uint32_t retryStepMs = 20;

std::mutex hookLock;
std::function<void()> beforeListeningHook;

// A socket's address by its folder (held open) and a name in it: the path itself when it fits the
// address, else the folder's descriptor in /proc (a deep settings folder would not fit).
struct SocketPlace {
    int folder = -1;
    std::string folderPath;
    bool usable = false;

    explicit SocketPlace(const std::string& path) : folderPath(std::filesystem::path(path).parent_path().string()) {
        folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        usable = folder >= 0;
    }
    ~SocketPlace() {
        if (folder >= 0) ::close(folder);
    }
    SocketPlace(const SocketPlace&) = delete;
    SocketPlace& operator=(const SocketPlace&) = delete;

    // The address of `name` in the folder; false when even the short form does not fit.
    bool address(const std::string& name, sockaddr_un& out) const {
        out = {};
        out.sun_family = AF_UNIX;
        std::string text = folderPath + "/" + name;
        if (text.size() >= sizeof(out.sun_path)) text = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
        if (text.size() >= sizeof(out.sun_path)) return false;
        std::memcpy(out.sun_path, text.c_str(), text.size() + 1);
        return true;
    }
};

const sockaddr* raw(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Reads exactly `length` bytes within the wait; false on anything else.
bool readExactly(int descriptor, char* out, std::size_t length, int waitMs) {
    std::size_t have = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (have < length) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::read(descriptor, out + have, length - have);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(descriptor, text, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A socket of this user's at the name that nobody listens on: what an instance that was killed
// leaves behind. Whatever else is there (a file, a link, a folder, a socket another program
// answers on, another user's) belongs to someone else.
bool leftByADeadInstance(const SocketPlace& place, const std::string& name) {
    struct stat status {};
    if (::fstatat(place.folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    sockaddr_un address{};
    if (!place.address(name, address)) return false;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    const bool refused = ::connect(probe, raw(address), sizeof(address)) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

// Moves the socket bound at `from` to `to` unless something is there (never replacing it).
int renameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a second link never replaces a name either.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return -1;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

}  // namespace

std::string InstanceActivation::socketPathBeside(const std::string& lockPath) {
    std::filesystem::path path(lockPath);
    std::string name = path.filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) name.resize(name.size() - 5);
    return (path.parent_path() / (name + ".socket")).string();
}

void InstanceActivation::setBeforeListening(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    beforeListeningHook = std::move(hook);
}

InstanceActivation::Listener::Listener(const std::vector<std::string>& lockPaths,
                                       std::function<void(Acknowledge)> activate)
    : activate_(std::move(activate)) {
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(hookLock);
            hook = beforeListeningHook;
        }
        if (hook) hook();
    }
    for (const std::string& lockPath : lockPaths) {
        const std::string path = socketPathBeside(lockPath);
        const std::string name = std::filesystem::path(path).filename().string();
        const auto fail = [&](const std::string& what) { failures_.push_back(path + ": " + what); };
        const SocketPlace place(path);
        sockaddr_un address{};
        if (!place.usable) {
            fail(std::string("its folder cannot be opened: ") + std::strerror(errno));
            continue;
        }
        if (!place.address(name, address)) {
            fail("its name does not fit a socket's address");
            continue;
        }
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listening < 0) {
            fail(std::string("no socket: ") + std::strerror(errno));
            continue;
        }
        // Bound under a free name of this process's, narrowed to this user and only then put in
        // place, so the socket is never reachable with wider permissions; bind never replaces a
        // file, so a name taken by anything else is passed over.
        std::string temporary;
        bool bound = false;
        for (int attempt = 0; attempt < 100 && !bound; ++attempt) {
            temporary = name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            sockaddr_un at{};
            if (!place.address(temporary, at)) break;
            bound = ::bind(listening, raw(at), sizeof(at)) == 0;
            if (!bound && errno != EADDRINUSE) break;
        }
        if (!bound) {
            fail(std::string("cannot be made: ") + std::strerror(errno));
            ::close(listening);
            continue;
        }
        struct stat made {};
        if (::fchmodat(place.folder, temporary.c_str(), 0600, 0) != 0 ||
            ::fstatat(place.folder, temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 || ::listen(listening, 16) != 0) {
            fail(std::string("cannot be put in place: ") + std::strerror(errno));
            ::unlinkat(place.folder, temporary.c_str(), 0);
            ::close(listening);
            continue;
        }
        int placed = renameWithoutReplacing(place.folder, temporary, name);
        if (placed != 0 && errno == EEXIST && leftByADeadInstance(place, name)) {
            placed = ::renameat(place.folder, temporary.c_str(), place.folder, name.c_str());
        } else if (placed != 0 && errno == EEXIST) {
            fail("something that is not this program's is at its name; it is left as it is");
            ::unlinkat(place.folder, temporary.c_str(), 0);
            ::close(listening);
            continue;
        }
        if (placed != 0) {
            fail(std::string("cannot be put in place: ") + std::strerror(errno));
            ::unlinkat(place.folder, temporary.c_str(), 0);
            ::close(listening);
            continue;
        }
        sockets_.push_back(listening);
        paths_.push_back(path);
        made_.push_back({made.st_dev, made.st_ino});
    }
    if (sockets_.empty() || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    thread_ = std::thread([this] { serve(); });
}

InstanceActivation::Listener::~Listener() {
    if (thread_.joinable()) {
        const char stop = 0;
        while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (const int descriptor : wake_) {
        if (descriptor >= 0) ::close(descriptor);
    }
    for (const int descriptor : sockets_) ::close(descriptor);
    // Only the socket this listener made: one that another program has put at the name since
    // stays where it is.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        struct stat status {};
        if (::lstat(paths_[i].c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == made_[i].device &&
            status.st_ino == made_[i].inode) {
            ::unlink(paths_[i].c_str());
        }
    }
}

void InstanceActivation::Listener::serve() {
    // The peers whose request has not come whole yet, the one that has waited longest first.
    struct Waiting {
        int descriptor;
        std::chrono::steady_clock::time_point deadline;
        std::size_t have = 0;
        char bytes[requestLength];
    };
    std::deque<Waiting> waiting;
    const auto drop = [&waiting](std::size_t index) {
        ::close(waiting[index].descriptor);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(index));
    };
    std::vector<pollfd> watched;
    for (;;) {
        watched.clear();
        watched.push_back({wake_[0], POLLIN, 0});
        for (const int descriptor : sockets_) watched.push_back({descriptor, POLLIN, 0});
        for (const Waiting& peer : waiting) watched.push_back({peer.descriptor, POLLIN, 0});
        int timeout = -1;
        if (!waiting.empty()) {
            const auto first = std::min_element(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
                                   return a.deadline < b.deadline;
                               })->deadline;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) break;

        // The peers first, while the watched entries still match them.
        const std::size_t firstPeer = 1 + sockets_.size();
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (watched[firstPeer + i].revents == 0) continue;
            Waiting& peer = waiting[i];
            const ssize_t got = ::read(peer.descriptor, peer.bytes + peer.have, requestLength - peer.have);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0 || std::memcmp(peer.bytes + peer.have, requestText + peer.have, static_cast<std::size_t>(got)) != 0) {
                drop(i);
                continue;
            }
            peer.have += static_cast<std::size_t>(got);
            if (peer.have < requestLength) continue;
            // The connection's own descriptor, closed by the last holder of the answer.
            const auto held = std::shared_ptr<int>(new int(peer.descriptor), [](int* descriptor) {
                ::close(*descriptor);
                delete descriptor;
            });
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            if (activate_) activate_([held] { writeAll(*held, answerText, answerLength); });
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (waiting[i].deadline <= now) drop(i);
        }

        const auto patience = std::chrono::nanoseconds(
            static_cast<std::chrono::nanoseconds::rep>(std::min<uint64_t>(ZqScaledNanoseconds(requestWaitMs), INT64_MAX / 2)));
        for (std::size_t i = 1; i < firstPeer; ++i) {
            if ((watched[i].revents & POLLIN) == 0) continue;
            for (;;) {
                const int connection = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0) break;
                ucred peer{};
                socklen_t size = sizeof(peer);
                if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                    ::close(connection);
                    continue;
                }
                if (waiting.size() >= waitingPeers) drop(0);
                Waiting entry{};
                entry.descriptor = connection;
                entry.deadline = now + patience;
                waiting.push_back(entry);
            }
        }
    }
    for (const Waiting& peer : waiting) ::close(peer.descriptor);
}

InstanceActivation::Outcome InstanceActivation::request(const std::string& lockPath,
                                                        std::chrono::milliseconds listenWait,
                                                        std::chrono::milliseconds answerWait,
                                                        const std::function<bool()>& beforeRetry) {
    const std::string path = socketPathBeside(lockPath);
    const std::string name = std::filesystem::path(path).filename().string();
    const auto tryOnce = [&]() {
        // Only a socket of this user's is spoken to.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
            return Outcome::notListening;
        }
        const SocketPlace place(path);
        sockaddr_un address{};
        if (!place.usable || !place.address(name, address)) return Outcome::notListening;
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return Outcome::notListening;
        // A listener whose queue of new peers is full (many at once) takes this one as soon as
        // there is room: the connection waits for it, within the wait for the answer (0 would be
        // no limit at all).
        const auto start = std::chrono::steady_clock::now();
        const auto limitMs = std::max<long long>(answerWait.count(), 1);
        const timeval limit{static_cast<time_t>(limitMs / 1000), static_cast<suseconds_t>(limitMs % 1000 * 1000)};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        Outcome outcome = Outcome::notListening;
        if (::connect(connection, raw(address), sizeof(address)) != 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) outcome = Outcome::noAnswer;
        } else if (writeAll(connection, requestText, requestLength)) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            char answer[answerLength];
            outcome = readExactly(connection, answer, answerLength, static_cast<int>(limitMs - spent)) &&
                              std::memcmp(answer, answerText, answerLength) == 0
                          ? Outcome::broughtToFront
                          : Outcome::noAnswer;
        }
        ::close(connection);
        return outcome;
    };
    const auto deadline = std::chrono::steady_clock::now() + listenWait;
    for (;;) {
        const Outcome outcome = tryOnce();
        if (outcome != Outcome::notListening || std::chrono::steady_clock::now() >= deadline) return outcome;
        if (beforeRetry && !beforeRetry()) return outcome;
        ZqSleep(retryStepMs);
    }
}
