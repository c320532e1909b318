/*
 * Tests a named lock that is kept as a file in a folder under XDG_DATA_HOME. SetName comes first,
 * Acquire then opens and locks the file of that name, and Release, Close or destruction frees it
 * for the next holder. Rivals are tried in the same process and in a forked child, followed by
 * path building, refused names and the treatment of existing files and links. The tests share one
 * folder on disk, so they use different file names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "ZqDeviceLibInterlock.h"
#include "ZqDeviceLibResult.h"

namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME must be set before the tests run, since a path cannot be built from the null
// pointer that getenv returns otherwise.
fs::path lockFolder() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Corvalt" / "ZqDeviceLib";
}

// Returns the caller's own object, so that naming and the next call fit in one expression; no
// ownership passes.
ZqDeviceLibInterlock* named(ZqDeviceLibInterlock& interlock, const char* name) {
    interlock.SetName(ZqString(name));
    return &interlock;
}

TEST(ZqDeviceLibInterlockTest, secondHolderIsRefusedUntilRelease) {
    ZqDeviceLibInterlock first;
    ZqDeviceLibInterlock second;
    named(first, "exclusive.lock");
    named(second, "exclusive.lock");

    EXPECT_EQ(first.Acquire(), 0);
    EXPECT_TRUE(first.IsLocked());
    // Both holders live in one thread, so Acquire has to refuse at once; waiting for the first
    // holder would hang here. The lock must also conflict within one process, which classic fcntl
    // record locks do not.
    EXPECT_EQ(second.Acquire(), kZqDeviceInterlockHeld);
    EXPECT_FALSE(second.IsLocked());

    EXPECT_EQ(first.Release(), 0);
    EXPECT_FALSE(first.IsLocked());
    EXPECT_EQ(second.Acquire(), 0);

    // Destroying the holder frees the name as well.
    {
        ZqDeviceLibInterlock third;
        named(third, "scoped.lock");
        EXPECT_EQ(third.Acquire(), 0);
    }
    ZqDeviceLibInterlock fourth;
    EXPECT_EQ(named(fourth, "scoped.lock")->Acquire(), 0);
    EXPECT_EQ(fourth.Close(), 0);
    EXPECT_FALSE(fourth.IsLocked());
}

TEST(ZqDeviceLibInterlockTest, anotherProcessIsRefused) {
    ZqDeviceLibInterlock holder;
    ASSERT_EQ(named(holder, "process.lock")->Acquire(), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZqDeviceLibInterlock other;
        other.SetName(ZqString("process.lock"));
        // The child reports through its exit code, because a failed expectation in its copy of the
        // test would not reach the parent. _exit also skips destructors and the rest of the test
        // run in the child.
        _exit(other.Acquire() == kZqDeviceInterlockHeld ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so this check must come first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZqDeviceLibInterlockTest, releaseWithoutAcquireDoesNothing) {
    ZqDeviceLibInterlock interlock;
    EXPECT_EQ(interlock.Release(), 0);
    EXPECT_EQ(interlock.Close(), 0);
    EXPECT_EQ(interlock.GetOwnerID(), 0xFFFFFFFFu);
}

TEST(ZqDeviceLibInterlockTest, buildsFoldersAndPath) {
    // Starting without the folders shows that GetLockFilePath creates them. It deletes the whole
    // subtree, so XDG_DATA_HOME has to name a scratch folder.
    fs::remove_all(fs::path(std::getenv("XDG_DATA_HOME")) / "Corvalt");
    ZqDeviceLibInterlock interlock;
    // The initial text shows that the path is appended to the string and does not replace it.
    ZqString path("prefix:");
    ASSERT_EQ(named(interlock, "a.lock")->GetLockFilePath(path), 0);
    EXPECT_EQ(std::string(path.text()), "prefix:" + (lockFolder() / "a.lock").string());
    EXPECT_TRUE(fs::is_directory(lockFolder()));

    ZqString folder;
    ASSERT_EQ(interlock.GetLockFolder(folder), 0);
    EXPECT_EQ(std::string(folder.text()), lockFolder().string() + "/");
}

TEST(ZqDeviceLibInterlockTest, unusableNamesFailToOpen) {
    ZqDeviceLibInterlock interlock;
    // The empty name leaves the folder itself as the path.
    EXPECT_EQ(named(interlock, "")->Acquire(), kZqDeviceInterlockOpenFailed);
    EXPECT_FALSE(interlock.IsLocked());
    EXPECT_EQ(interlock.Release(), 0);
    // Names may not leave the lock folder.
    for (const char* name : {"../escape.lock", "sub/x.lock", "..", "."}) {
        EXPECT_EQ(named(interlock, name)->Acquire(), kZqDeviceInterlockOpenFailed) << name;
    }
    EXPECT_FALSE(fs::exists(lockFolder().parent_path() / "escape.lock"));
}

TEST(ZqDeviceLibInterlockTest, lockFileIsPrivateAndNeverTruncated) {
    ZqDeviceLibInterlock interlock;
    ZqString folder;
    ASSERT_EQ(interlock.GetLockFolder(folder), 0);

    // A fresh lock file is readable and writable by its owner only.
    ASSERT_EQ(named(interlock, "fresh.lock")->Acquire(), 0);
    struct stat info {};
    ASSERT_EQ(stat((lockFolder() / "fresh.lock").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    interlock.Release();

    // Existing content survives the open.
    zqtest::TempFolder temp;
    const fs::path existing = lockFolder() / "existing.lock";
    temp.write("seed", "keep me");
    fs::copy_file(temp.path() / "seed", existing, fs::copy_options::overwrite_existing);
    ASSERT_EQ(named(interlock, "existing.lock")->Acquire(), 0);
    interlock.Release();
    EXPECT_EQ(zqtest::TempFolder::read(existing), "keep me");

    // A planted link is neither followed nor truncated.
    const std::string target = temp.write("victim", "precious");
    fs::create_symlink(target, lockFolder() / "planted.lock");
    EXPECT_EQ(named(interlock, "planted.lock")->Acquire(), kZqDeviceInterlockOpenFailed);
    EXPECT_EQ(zqtest::TempFolder::read(target), "precious");
}

}  // namespace
