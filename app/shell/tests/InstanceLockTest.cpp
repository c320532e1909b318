#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "InstanceLock.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

// Locks of one process on the same file conflict as those of two processes would (flock locks
// belong to the open file), so two lock objects stand for two instances.
TEST(InstanceLockTest, aFolderAnotherInstanceHoldsRefusesAndLetsGoOfTheFoldersAlreadyTaken) {
    zqtest::TempFolder folder;
    const std::string settings = folder.file("config/Qor Dozore/instance.lock");
    const std::string otherSettings = folder.file("config-2/Qor Dozore/instance.lock");
    const std::string data = folder.file("data/Corvalt/Qor Dozore/instance.lock");
    {
        const InstanceLock first({{"the settings folder", settings}, {"the data folder", data}});
        ASSERT_EQ(first.state(), State::held);
        EXPECT_TRUE(first.notices().empty());
        EXPECT_EQ(first.failure(), "");
        // The folders are made for the lock, private to the user.
        struct stat status {};
        ASSERT_EQ(::stat(fs::path(data).parent_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);

        // Another settings folder on the same data folder: refused at the data folder.
        const InstanceLock second({{"the settings folder", otherSettings}, {"the data folder", data}});
        EXPECT_EQ(second.state(), State::heldElsewhere);
        EXPECT_EQ(second.heldElsewherePath(), data);
        // ...having let go of the other settings folder at once.
        EXPECT_EQ(InstanceLock({{"the settings folder", otherSettings}}).state(), State::held);
    }
    // Both are let go with the instance.
    EXPECT_EQ(InstanceLock({{"the settings folder", settings}, {"the data folder", data}}).state(), State::held);
}

// Two places may name one file: the instance's own lock on it does not refuse the instance.
TEST(InstanceLockTest, onePlaceNamedTwiceIsHeldOnce) {
    zqtest::TempFolder folder;
    const std::string file = folder.file("shared/instance.lock");
    const InstanceLock lock({{"the settings folder", file}, {"the data folder", file}});
    EXPECT_EQ(lock.state(), State::held);
    EXPECT_EQ(InstanceLock({{"the data folder", file}}).state(), State::heldElsewhere);
}

// Folders that cannot hold the lock share the one fallback, each saying why; without a usable
// fallback the start cannot be made safe and every reason is given.
TEST(InstanceLockTest, foldersThatCannotHoldTheLockShareTheFallback) {
    zqtest::TempFolder folder;
    folder.write("config/Qor Dozore", "not a folder");
    folder.write("data/Corvalt/Qor Dozore", "not a folder");
    const std::vector<InstanceLock::Place> places = {
        {"the settings folder", folder.file("config/Qor Dozore/instance.lock")},
        {"the data folder", folder.file("data/Corvalt/Qor Dozore/instance.lock")},
    };
    fs::create_directories(folder.path() / "run");
    const std::string fallback = folder.file("run/qordozore-1/instance.lock");
    {
        const InstanceLock lock(places, fallback);
        ASSERT_EQ(lock.state(), State::held);
        const std::vector<std::string> notices = lock.notices();
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices[0], "the settings folder cannot hold the instance lock (" +
                                  folder.file("config/Qor Dozore/instance.lock") +
                                  ": Not a directory); using " + fallback);
        EXPECT_EQ(notices[1].rfind("the data folder cannot hold the instance lock (", 0), 0u) << notices[1];
        // Another instance whose folders cannot hold it either meets it there.
        const InstanceLock second(places, fallback);
        EXPECT_EQ(second.state(), State::heldElsewhere);
        EXPECT_EQ(second.heldElsewherePath(), fallback);
    }

    folder.write("run/qordozore-2", "not a folder");
    const InstanceLock refused(places, folder.file("run/qordozore-2/instance.lock"));
    EXPECT_EQ(refused.state(), State::unavailable);
    EXPECT_TRUE(refused.notices().empty());
    const std::string failure = refused.failure();
    EXPECT_EQ(failure.rfind("the settings folder cannot hold the instance lock (", 0), 0u) << failure;
    EXPECT_NE(failure.find("), the data folder cannot hold the instance lock ("), std::string::npos) << failure;
    const std::string fallbackReason = "), nor can the fallback place (" + folder.file("run/qordozore-2") + ": ";
    EXPECT_NE(failure.find(fallbackReason), std::string::npos) << failure;
    const std::string withoutFallback = InstanceLock(places).failure();
    EXPECT_TRUE(withoutFallback.ends_with(", nor can the fallback place (no fallback place)")) << withoutFallback;
}

// A place that cannot hold the lock is named with the system's own reason, whichever step failed
// (making the folder, opening the file), and the fallback is named only by a start that uses it: a
// start refused by another instance names no place it does not use. A full disk and a read-only
// mount, which root's writes do not respect as permission bits, are in the binary's tests.
TEST(InstanceLockTest, aBrokenPlaceIsNamedWithItsRealReasonAndOnlyAUsedFallbackIsNamed) {
    const struct {
        const char* name;
        std::function<void(zqtest::TempFolder&)> breakIt;
        std::string reason;  // after the place's folder
    } rows[] = {
        {"a folder at the lock file", [](zqtest::TempFolder& f) { fs::create_directories(f.path() / "place/instance.lock"); },
         "/instance.lock: Is a directory"},
        {"a file in the folder's place", [](zqtest::TempFolder& f) { f.write("place", "not a folder"); },
         "/instance.lock: Not a directory"},
        {"a file above the folder", [](zqtest::TempFolder& f) { f.write("above", "not a folder"); },
         ": the folder cannot be made: Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zqtest::TempFolder folder;
        row.breakIt(folder);
        const std::string broken =
            std::string(row.name) == std::string("a file above the folder") ? folder.file("above/place") : folder.file("place");
        const std::string fallback = folder.file("run/qordozore-1/instance.lock");
        fs::create_directories(folder.path() / "run");
        const std::string settings = folder.file("config/instance.lock");
        const std::string reason = "cannot hold the instance lock (" + broken + row.reason + ")";

        // The data folder broken: the first start uses the fallback and says so.
        const InstanceLock first({{"the settings folder", settings}, {"the data folder", broken + "/instance.lock"}}, fallback);
        ASSERT_EQ(first.state(), State::held);
        ASSERT_EQ(first.notices(), std::vector<std::string>{"the data folder " + reason + "; using " + fallback});
        EXPECT_EQ(first.heldPaths(), (std::vector<std::string>{settings, fallback}));

        // A start on another settings folder meets it at the fallback: refused, naming no fallback.
        const InstanceLock second({{"the settings folder", folder.file("config-2/instance.lock")},
                                   {"the data folder", broken + "/instance.lock"}},
                                  fallback);
        EXPECT_EQ(second.state(), State::heldElsewhere);
        EXPECT_EQ(second.heldElsewherePath(), fallback);
        EXPECT_EQ(second.notices(), std::vector<std::string>{"the data folder " + reason});
        EXPECT_TRUE(second.heldPaths().empty());

        // The settings folder broken, the data folder held by the first: refused there, with the
        // reason whole and nothing after it.
        const InstanceLock third({{"the settings folder", broken + "/instance.lock"}, {"the data folder", settings}}, fallback);
        EXPECT_EQ(third.state(), State::heldElsewhere);
        EXPECT_EQ(third.heldElsewherePath(), settings);
        EXPECT_EQ(third.notices(), std::vector<std::string>{"the settings folder " + reason});
    }
}

// The program's fallback lies in the system's places unless its tests set another root; nothing in
// the environment moves it.
TEST(InstanceLockTest, theProgramsFallbackMovesOnlyWhenItsTestsSetARoot) {
    const std::string uid = std::to_string(::getuid());
    const std::string standard = InstanceLock::programFallbackPath();
    EXPECT_TRUE(standard == "/run/user/" + uid + "/qordozore-instance.lock" ||
                standard == "/tmp/qordozore-" + uid + "/instance.lock")
        << standard;
    ::setenv("QORDOZORE_TEST_INSTANCE_LOCK_ROOT", "/elsewhere", 1);
    EXPECT_EQ(InstanceLock::programFallbackPath(), standard);
    ::unsetenv("QORDOZORE_TEST_INSTANCE_LOCK_ROOT");

    zqtest::TempFolder folder;
    InstanceLock::setProgramFallbackRoot(folder.path().string() + "/");
    EXPECT_EQ(InstanceLock::programFallbackPath(), folder.file("tmp/qordozore-" + uid + "/instance.lock"));
    InstanceLock::setProgramFallbackRoot("");
    EXPECT_EQ(InstanceLock::programFallbackPath(), standard);
}

}  // namespace
