#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "InstanceActivation.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Outcome = InstanceActivation::Outcome;

// Generous for a loaded machine; an answer that comes sooner is never held back.
constexpr std::chrono::milliseconds answerBound{20000};

// Sends bytes of its own to a socket and closes.
void sendRaw(const std::string& path, const std::string& bytes) {
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(connection, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    if (!bytes.empty()) {
        ASSERT_EQ(::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    ::close(connection);
}

// A request comes to the listener beside each lock file it holds, and its answer is given only
// once the instance says its window is in front. The socket is this user's alone (0600), an old
// one left by an instance that died is replaced, and the sockets go with the listener. A folder
// too deep for a socket's address is reached all the same.
TEST(InstanceActivationTest, aRequestIsAnsweredOnceTheWindowIsInFront) {
    zqtest::TempFolder folder;
    const std::string deep = (folder.path() / std::string(120, 'd')).string();
    fs::create_directories(folder.path() / "settings");
    fs::create_directories(deep);
    const std::vector<std::string> locks = {folder.file("settings/instance.lock"), deep + "/instance.lock"};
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
    EXPECT_EQ(InstanceActivation::request(locks[0], answerBound), Outcome::notListening);

    std::atomic<int> requests{0};
    {
        const InstanceActivation::Listener listener(locks, [&](InstanceActivation::Acknowledge acknowledge) {
            ++requests;
            acknowledge();
        });
        ASSERT_EQ(listener.socketPaths().size(), 2u);
        EXPECT_TRUE(listener.failures().empty());
        for (const std::string& lock : locks) {
            struct stat status {};
            const std::string socket = InstanceActivation::socketPathBeside(lock);
            ASSERT_EQ(::lstat(socket.c_str(), &status), 0) << socket;
            EXPECT_TRUE(S_ISSOCK(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            EXPECT_EQ(InstanceActivation::request(lock, answerBound), Outcome::broughtToFront);
        }
        EXPECT_EQ(requests.load(), 2);
    }
    for (const std::string& lock : locks) EXPECT_FALSE(fs::exists(InstanceActivation::socketPathBeside(lock)));
    EXPECT_EQ(InstanceActivation::request(locks[0], answerBound), Outcome::notListening);
}

// Nothing but the fixed request moves the instance: other bytes, a short request and a peer that
// says nothing are dropped (the listener serves one peer at a time, so once the last request is
// answered the ones before it were dealt with). An instance that never says its window is in front
// leaves the request unanswered.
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
    EXPECT_EQ(InstanceActivation::request(lock, answerBound), Outcome::broughtToFront);
    EXPECT_EQ(requests.load(), 1);

    // Kept but never called: the request ends at the wait as unanswered.
    EXPECT_EQ(InstanceActivation::request(lock, std::chrono::milliseconds(50)), Outcome::noAnswer);
    EXPECT_EQ(requests.load(), 2);
}

// A socket that is not this user's, or anything else at the socket's place, is never spoken to.
TEST(InstanceActivationTest, onlyASocketOfThisUsersIsSpokenTo) {
    zqtest::TempFolder folder;
    const std::string lock = folder.file("instance.lock");
    folder.write("instance.socket", "a file");
    EXPECT_EQ(InstanceActivation::request(lock, answerBound), Outcome::notListening);
    fs::remove(folder.path() / "instance.socket");
    {
        const InstanceActivation::Listener listener({lock}, [](InstanceActivation::Acknowledge acknowledge) { acknowledge(); });
        if (::chown(InstanceActivation::socketPathBeside(lock).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "this user cannot give a file to another";
        EXPECT_EQ(InstanceActivation::request(lock, answerBound), Outcome::notListening);
    }
}

}  // namespace
