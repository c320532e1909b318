#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

// The streaming replacement: the target changes only on commit, a discard leaves it as it was,
// and no temporary stays behind either way.
TEST(ZqFileReplacement, CommitReplacesDiscardKeeps) {
    zqtest::TempFolder folder;
    const std::string target = folder.write("target.bin", "old content");
    {
        ZqFileReplacement replacement;
        ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
        ASSERT_TRUE(replacement.append("new", 3));
        EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
        replacement.discard();
    }
    EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
    {
        ZqFileReplacement replacement;  // destroyed without commit
        ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
        ASSERT_TRUE(replacement.append("lost", 4));
    }
    EXPECT_EQ(zqtest::TempFolder::read(target), "old content");
    ZqFileReplacement replacement;
    ASSERT_EQ(replacement.begin(ZqString(target.c_str()), 0600), 0);
    ASSERT_TRUE(replacement.append("ne", 2));
    ASSERT_TRUE(replacement.append("w", 1));
    EXPECT_EQ(replacement.commit(), 0);
    EXPECT_EQ(zqtest::TempFolder::read(target), "new");
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(replacement.append("x", 1));  // ended
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(ZqFileReplacement, MissingFolderIsRefused) {
    zqtest::TempFolder folder;
    ZqFileReplacement replacement;
    EXPECT_EQ(replacement.begin(ZqString(folder.file("no/such/file").c_str()), 0600), -401);
    EXPECT_FALSE(replacement.append("x", 1));
    EXPECT_EQ(replacement.commit(), -406);
}

namespace {

// Runs the check in a child process that has a mount namespace of its own with a small tmpfs at
// the folder, so a full disk can be made without touching the machine's. The child's exit status
// is the check's: 0 passed, 77 no private mount could be made here, anything else failed.
int onAFullDisk(const std::string& folder, const std::function<bool(const std::string&)>& check) {
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        const auto put = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return ok;
        };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            _exit(77);
        }
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) _exit(77);
        _exit(check(folder) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A full disk is told apart from a refused write, and the old content stays whole.
TEST(ZqFileReplacement, AFullDiskIsReportedAsSuchAndKeepsTheOldFile) {
    zqtest::TempFolder folder;
    std::filesystem::create_directories(folder.path() / "small");
    const int result = onAFullDisk(folder.file("small"), [](const std::string& small) {
        const std::string target = small + "/preset.qorzqp";
        const ZqString path(target.c_str());
        ZqBuffer little;
        if (!little.allocate() || !little.append("old content", 11)) return false;
        if (ZqFile(path).writeAll(little) != 0) return false;
        ZqBuffer large;
        const std::string bytes(64 * 1024, 'x');
        if (!large.allocate() || !large.append(bytes.data(), bytes.size())) return false;
        bool ok = ZqFile(path).writeAll(large) == kZqFileVolumeFull;
        // The streaming form: the append that ran out of space fails, and so does the commit,
        // which must not put the shortened temporary in place of the file.
        ZqFileReplacement streamed;
        ok = ok && streamed.begin(path, 0600) == 0;
        ok = ok && !streamed.append(bytes.data(), bytes.size());
        ok = ok && streamed.commit() == kZqFileVolumeFull;
        ok = ok && zqtest::TempFolder::read(target) == "old content";
        return ok && std::distance(std::filesystem::directory_iterator(small), std::filesystem::directory_iterator()) == 1;
    });
    if (result == 77) GTEST_SKIP() << "no private mount namespace on this machine";
    EXPECT_EQ(result, 0);
}
