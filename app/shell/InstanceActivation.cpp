#include "InstanceActivation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

// The only bytes either side sends.
constexpr char requestText[] = "qordozore: come to the front\n";
constexpr char answerText[] = "qordozore: in front\n";
constexpr std::size_t requestLength = sizeof(requestText) - 1;
constexpr std::size_t answerLength = sizeof(answerText) - 1;
// How long the listener gives a peer to send its request.
constexpr int requestWaitMs = 1000;

// A socket's address by its folder (held open) and name: the path itself when it fits the
// address, else the folder's descriptor in /proc (a deep settings folder would not fit).
struct SocketPlace {
    int folder = -1;
    std::string name;
    sockaddr_un address{};
    bool usable = false;

    SocketPlace(const std::string& path, const std::string& ownName) : name(ownName) {
        const std::filesystem::path whole(path);
        folder = ::open(whole.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return;
        address.sun_family = AF_UNIX;
        std::string text = whole.parent_path().string() + "/" + name;
        if (text.size() >= sizeof(address.sun_path)) text = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
        if (text.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        usable = true;
    }
    ~SocketPlace() {
        if (folder >= 0) ::close(folder);
    }
    SocketPlace(const SocketPlace&) = delete;
    SocketPlace& operator=(const SocketPlace&) = delete;
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&address); }
};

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

}  // namespace

std::string InstanceActivation::socketPathBeside(const std::string& lockPath) {
    return (std::filesystem::path(lockPath).parent_path() / socketName).string();
}

InstanceActivation::Listener::Listener(const std::vector<std::string>& lockPaths,
                                       std::function<void(Acknowledge)> activate)
    : activate_(std::move(activate)) {
    for (const std::string& lockPath : lockPaths) {
        const std::string path = socketPathBeside(lockPath);
        // Bound under a name of this process's, narrowed to this user and only then put in place,
        // so the socket is never reachable with wider permissions; an old one is replaced.
        const std::string temporary = std::string(socketName) + "." + std::to_string(::getpid());
        SocketPlace place(path, temporary);
        const auto fail = [&](const std::string& what) {
            failures_.push_back(path + ": " + what + ": " + std::strerror(errno));
        };
        if (!place.usable) {
            fail("its folder cannot be opened");
            continue;
        }
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listening < 0) {
            fail("no socket");
            continue;
        }
        ::unlinkat(place.folder, temporary.c_str(), 0);
        if (::bind(listening, place.raw(), sizeof(place.address)) != 0) {
            fail("cannot be made");
            ::close(listening);
            continue;
        }
        if (::fchmodat(place.folder, temporary.c_str(), 0600, 0) != 0 || ::listen(listening, 4) != 0 ||
            ::renameat(place.folder, temporary.c_str(), place.folder, socketName) != 0) {
            fail("cannot be put in place");
            ::unlinkat(place.folder, temporary.c_str(), 0);
            ::close(listening);
            continue;
        }
        sockets_.push_back(listening);
        paths_.push_back(path);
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
    // This instance still holds the locks: nobody else has put a socket there.
    for (const std::string& path : paths_) ::unlink(path.c_str());
}

void InstanceActivation::Listener::serve() {
    std::vector<pollfd> watched;
    watched.push_back({wake_[0], POLLIN, 0});
    for (const int descriptor : sockets_) watched.push_back({descriptor, POLLIN, 0});
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents != 0) return;
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if ((watched[i].revents & POLLIN) == 0) continue;
            const int connection = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0) answer(connection);
        }
    }
}

void InstanceActivation::Listener::answer(int connection) {
    // The connection's own descriptor, closed by the last holder of the answer.
    const auto held = std::shared_ptr<int>(new int(connection), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
    char request[requestLength];
    if (!readExactly(connection, request, requestLength, requestWaitMs) ||
        std::memcmp(request, requestText, requestLength) != 0) {
        return;
    }
    if (activate_) activate_([held] { writeAll(*held, answerText, answerLength); });
}

InstanceActivation::Outcome InstanceActivation::request(const std::string& lockPath, std::chrono::milliseconds wait) {
    const std::string path = socketPathBeside(lockPath);
    // Only a socket of this user's is spoken to.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
        return Outcome::notListening;
    }
    SocketPlace place(path, socketName);
    if (!place.usable) return Outcome::notListening;
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection < 0) return Outcome::notListening;
    Outcome outcome = Outcome::notListening;
    if (::connect(connection, place.raw(), sizeof(place.address)) == 0 &&
        writeAll(connection, requestText, requestLength)) {
        char answer[answerLength];
        outcome = readExactly(connection, answer, answerLength, static_cast<int>(wait.count())) &&
                          std::memcmp(answer, answerText, answerLength) == 0
                      ? Outcome::broughtToFront
                      : Outcome::noAnswer;
    }
    ::close(connection);
    return outcome;
}
