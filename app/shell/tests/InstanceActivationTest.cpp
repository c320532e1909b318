#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "InstanceActivation.h"
#include "ScopedTimeScale.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Outcome = InstanceActivation::Outcome;

// Generous for a loaded machine; an answer that comes sooner is never held back.
constexpr std::chrono::milliseconds answerBound{20000};
// A request to an instance that is listening already: one try.
constexpr std::chrono::milliseconds noListenWait{0};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof(address.sun_path)));
    return address;
}

// A connection to a socket, or -1.
int connectTo(const std::string& path) {
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(connection);
        return -1;
    }
    return connection;
}

// Sends bytes of its own to a socket and closes.
void sendRaw(const std::string& path, const std::string& bytes) {
    const int connection = connectTo(path);
    ASSERT_GE(connection, 0) << std::strerror(errno);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    ::close(connection);
}

// A socket bound at the path, listening when asked (another program's) or not (what a killed
// instance leaves); the descriptor, or -1.
int bindAt(const std::string& path, bool listening) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        (listening && ::listen(descriptor, 4) != 0)) {
        ::close(descriptor);
        return -1;
    }
    if (!listening) {
        ::close(descriptor);
        return 0;
    }
    return descriptor;
}

// The file at a path, by device and inode; {0, 0} when nothing is there.
std::pair<dev_t, ino_t> identity(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

// Whether the other end of a connection has closed it (the listener never writes to a peer that
// has not asked).
bool closedByPeer(int connection) {
    pollfd entry{connection, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// A request comes to the listener beside each lock file it holds, and its answer is given only
// once the instance says its window is in front. The socket is this user's alone (0600), an old
// one left by an instance that died is replaced, and the sockets go with the listener. A folder
// too deep for a socket's address is reached all the same.
TEST(InstanceActivationTest, aRequestIsAnsweredOnceTheWindowIsInFront) {
    zqtest::TempFolder folder;
    const std::string deep = (folder.path() / std::string(120, 'd')).string();
    fs::create_directories(folder.path() / "settings");
    fs::create_directories(folder.path() / "run");
    fs::create_directories(deep);
    // The settings folder's lock, the deep one's, and the fallback's in a runtime folder that
    // other programs share, where the socket carries the program's name as its lock does.
    const std::vector<std::string> locks = {folder.file("settings/instance.lock"), deep + "/instance.lock",
                                            folder.file("run/qordozore-instance.lock")};
    EXPECT_EQ(InstanceActivation::socketPathBeside(locks[0]), folder.file("settings/instance.socket"));
    EXPECT_EQ(InstanceActivation::socketPathBeside(locks[2]), folder.file("run/qordozore-instance.socket"));
    // What an instance that died left behind: a socket nobody listens on.
    {
        const int old = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder.file("settings/instance.socket");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(old, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(old);
    }
    EXPECT_EQ(InstanceActivation::request(locks[0], noListenWait, answerBound), Outcome::notListening);

    std::atomic<int> requests{0};
    {
        const InstanceActivation::Listener listener(locks, [&](InstanceActivation::Acknowledge acknowledge) {
            ++requests;
            acknowledge();
        });
        ASSERT_EQ(listener.socketPaths().size(), 3u);
        EXPECT_TRUE(listener.failures().empty());
        for (const std::string& lock : locks) {
            struct stat status {};
            const std::string socket = InstanceActivation::socketPathBeside(lock);
            ASSERT_EQ(::lstat(socket.c_str(), &status), 0) << socket;
            EXPECT_TRUE(S_ISSOCK(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound), Outcome::broughtToFront);
        }
        EXPECT_EQ(requests.load(), 3);
        // Nothing else is made in the folders: no name of another program's is taken.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "run"), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "settings"), fs::directory_iterator()), 1);
    }
    for (const std::string& lock : locks) EXPECT_FALSE(fs::exists(InstanceActivation::socketPathBeside(lock)));
    EXPECT_EQ(InstanceActivation::request(locks[0], noListenWait, answerBound), Outcome::notListening);
}

// Nothing but the fixed request moves the instance: other bytes, a short request and a peer that
// says nothing are dropped. An instance that never says its window is in front leaves the request
// unanswered.
TEST(InstanceActivationTest, onlyTheFixedRequestIsTakenAndAnUnansweredOneEndsAtTheWait) {
    zqtest::TempFolder folder;
    const std::string lock = folder.file("instance.lock");
    fs::create_directories(folder.path());
    std::atomic<int> requests{0};
    std::promise<InstanceActivation::Acknowledge> held;
    const InstanceActivation::Listener listener({lock}, [&](InstanceActivation::Acknowledge acknowledge) {
        if (++requests == 1) {
            acknowledge();
        } else {
            held.set_value(acknowledge);
        }
    });
    const std::string socket = InstanceActivation::socketPathBeside(lock);
    sendRaw(socket, "qordozore: open /etc/passwd\n");
    sendRaw(socket, "qordozore: come");
    sendRaw(socket, "");
    EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound), Outcome::broughtToFront);
    EXPECT_EQ(requests.load(), 1);

    // Kept but never called: the request ends at the wait as unanswered.
    EXPECT_EQ(InstanceActivation::request(lock, noListenWait, std::chrono::milliseconds(50)), Outcome::noAnswer);
    EXPECT_EQ(requests.load(), 2);
}

// A socket that is not this user's, or anything else at the socket's place, is never spoken to.
TEST(InstanceActivationTest, onlyASocketOfThisUsersIsSpokenTo) {
    zqtest::TempFolder folder;
    const std::string lock = folder.file("instance.lock");
    folder.write("instance.socket", "a file");
    EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound), Outcome::notListening);
    fs::remove(folder.path() / "instance.socket");
    {
        const InstanceActivation::Listener listener({lock}, [](InstanceActivation::Acknowledge acknowledge) { acknowledge(); });
        if (::chown(InstanceActivation::socketPathBeside(lock).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "this user cannot give a file to another";
        EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound), Outcome::notListening);
    }
}

// Whatever another program keeps at the socket's name, or at the name the socket is first bound
// under, is neither replaced nor removed: the instance runs without the socket and says where. A
// socket of this program's that someone replaces while it runs is not removed by its end either.
TEST(InstanceActivationTest, whatAnotherProgramKeepsAtTheNameIsNeitherReplacedNorRemoved) {
    const struct {
        const char* what;
        std::function<int(const std::string&)> put;  // a descriptor to close at the end, or -1
    } others[] = {
        {"a file", [](const std::string& path) {
             writeFile(path, "another program's");
             return -1;
         }},
        {"a folder", [](const std::string& path) {
             fs::create_directories(fs::path(path) / "inside");
             return -1;
         }},
        {"a link", [](const std::string& path) {
             fs::create_symlink("/nonexistent/elsewhere", path);
             return -1;
         }},
        {"a socket another program listens on", [](const std::string& path) { return bindAt(path, true); }},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        zqtest::TempFolder folder;
        const std::string lock = folder.file("qordozore-instance.lock");
        const std::string socket = InstanceActivation::socketPathBeside(lock);
        const int held = other.put(socket);
        // The name this process would bind under first.
        const std::string temporary = socket + "." + std::to_string(::getpid()) + "-0";
        folder.write(fs::path(temporary).filename().string(), "another program's too");
        const auto before = identity(socket);
        {
            const InstanceActivation::Listener listener({lock}, [](InstanceActivation::Acknowledge acknowledge) {
                acknowledge();
            });
            EXPECT_TRUE(listener.socketPaths().empty());
            ASSERT_EQ(listener.failures().size(), 1u);
            EXPECT_EQ(listener.failures()[0], socket + ": something that is not this program's is at its name; it is "
                                                       "left as it is");
            EXPECT_EQ(identity(socket), before);
        }
        EXPECT_EQ(identity(socket), before);
        EXPECT_EQ(zqtest::TempFolder::read(temporary), "another program's too");
        if (held >= 0) ::close(held);
    }

    const struct {
        const char* what;
        std::function<int(const std::string&)> put;
    } replacements[] = {
        {"by a file", [](const std::string& path) {
             writeFile(path, "another program's");
             return -1;
         }},
        {"by a socket of another program's", [](const std::string& path) { return bindAt(path, true); }},
    };
    for (const auto& replacement : replacements) {
        SCOPED_TRACE(replacement.what);
        zqtest::TempFolder folder;
        const std::string lock = folder.file("instance.lock");
        const std::string socket = InstanceActivation::socketPathBeside(lock);
        int held = -1;
        std::pair<dev_t, ino_t> theirs;
        {
            const InstanceActivation::Listener listener({lock}, [](InstanceActivation::Acknowledge acknowledge) {
                acknowledge();
            });
            ASSERT_EQ(listener.socketPaths().size(), 1u);
            ASSERT_TRUE(fs::remove(socket));
            held = replacement.put(socket);
            theirs = identity(socket);
        }
        EXPECT_EQ(identity(socket), theirs);
        if (held >= 0) ::close(held);
    }
}

// Peers that connect and say nothing hold up no request: with the listener's wait for a peer's
// request made longer than the test (the time scale), a request is answered while one silent peer,
// then more than the listener keeps, are still connected. It keeps no more than its share of them,
// letting the oldest go, and a new silent one stays connected.
TEST(InstanceActivationTest, silentPeersHoldUpNoRequest) {
    const zqtest::ScopedTimeScale patient(1000.0);
    zqtest::TempFolder folder;
    const std::string lock = folder.file("instance.lock");
    const InstanceActivation::Listener listener({lock}, [](InstanceActivation::Acknowledge acknowledge) {
        acknowledge();
    });
    const std::string socket = InstanceActivation::socketPathBeside(lock);
    std::vector<int> silent;
    for (const std::size_t count : {std::size_t(1), InstanceActivation::Listener::waitingPeers + 8}) {
        SCOPED_TRACE(count);
        while (silent.size() < count) {
            silent.push_back(connectTo(socket));
            ASSERT_GE(silent.back(), 0) << std::strerror(errno);
        }
        EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound), Outcome::broughtToFront);
        EXPECT_FALSE(closedByPeer(silent.back()));
        const auto open = std::count_if(silent.begin(), silent.end(), [](int peer) { return !closedByPeer(peer); });
        EXPECT_LE(std::size_t(open), InstanceActivation::Listener::waitingPeers);
    }
    for (const int peer : silent) ::close(peer);
}

// Two starts at once: the second finds the lock taken before the first listens (here: no socket,
// then one that a killed instance left, which nobody answers). It tries again until the first
// listens and is answered; without a listener it gives up when told to or at its wait, having
// tried once when it has no wait.
TEST(InstanceActivationTest, aRequestBeforeTheInstanceListensWaitsForIt) {
    zqtest::TempFolder folder;
    const std::string lock = folder.file("run/qordozore-instance.lock");
    fs::create_directories(folder.path() / "run");
    const std::string socket = InstanceActivation::socketPathBeside(lock);
    for (const bool leftBehind : {false, true}) {
        SCOPED_TRACE(leftBehind ? "a socket left behind" : "no socket");
        if (leftBehind) {
            ASSERT_EQ(bindAt(socket, false), 0);
        }
        std::unique_ptr<InstanceActivation::Listener> listener;
        int tries = 0;
        const auto outcome = InstanceActivation::request(lock, answerBound, answerBound, [&] {
            ++tries;
            // The first instance comes to listen only after the second has found nobody.
            if (!listener) {
                listener = std::make_unique<InstanceActivation::Listener>(
                    std::vector<std::string>{lock}, [](InstanceActivation::Acknowledge acknowledge) { acknowledge(); });
            }
            return true;
        });
        EXPECT_EQ(outcome, Outcome::broughtToFront);
        EXPECT_GE(tries, 1);
        ASSERT_TRUE(listener);
        EXPECT_TRUE(listener->failures().empty());
    }

    int tries = 0;
    EXPECT_EQ(InstanceActivation::request(lock, answerBound, answerBound, [&] { return ++tries < 3; }),
              Outcome::notListening);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(InstanceActivation::request(lock, noListenWait, answerBound, [&] { return ++tries > 0; }),
              Outcome::notListening);
    EXPECT_EQ(tries, 3);
}

}  // namespace
