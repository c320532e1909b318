/*
 * Runs the defaults store against real files in temporary folders. Several tests write through one
 * store and then open a second one on the same path, which shows that the values came from the
 * file and not from memory. Others damage the file, point the environment elsewhere or cap the
 * file size to reach the fallback and failure paths. The environment and the size limit belong to
 * the whole process, so scoped guards change them and put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlatformValue.h"
#include "PropertyList.h"
#include "ScopedFileSizeLimit.h"
#include "TempFolder.h"
#include "UserDefaults.h"

namespace {

namespace fs = std::filesystem;
using Status = UserDefaults::Status;
using V = PlatformValue;

// Sets an environment variable (or unsets it with none) for the life of the guard.
class EnvGuard {
public:
    // The old value is copied before set() runs, because the text getenv points to may change with
    // the environment. An unset variable leaves old_ empty, and the destructor then unsets it
    // again.
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~EnvGuard() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The inner folder does not exist yet, so the first write has to make it.
std::string defaultsPath(const zqtest::TempFolder& folder) {
    return (folder.path() / "Qor Dozore" / "UserDefaults.plist").string();
}

// The first read already loads the store, and a missing file counts as Ok and not as damage.
TEST(UserDefaults, aFreshStoreAnswersTheMissingKeyValues) {
    zqtest::TempFolder folder;
    UserDefaults store(defaultsPath(folder));
    EXPECT_EQ(store.objectForKey("EulaAccepted"), std::nullopt);
    EXPECT_FALSE(store.boolForKey("EulaAccepted"));
    EXPECT_EQ(store.integerForKey("lastConnectedDeviceID"), 0);
    EXPECT_EQ(store.doubleForKey("x"), 0.0);
    EXPECT_EQ(store.floatForKey("x"), 0.0f);
    EXPECT_EQ(store.stringForKey("lastAcousticLandscapeLayoutID"), std::nullopt);
    EXPECT_EQ(store.loadStatus(), Status::Ok);
    EXPECT_FALSE(fs::exists(store.path()));  // nothing is written by reading
}

// The first store lives in an inner block and is gone before the second one opens the file. Each
// setter has written the file by the time it returns, so nothing depends on the destructor.
TEST(UserDefaults, everyKindIsReadBackAndReadAgainFromTheFile) {
    zqtest::TempFolder folder;
    // Mixes a real and an integer, so the comparison after reloading covers a nested container
    // with both kinds.
    const V frame = V::dictionary({{"x", V::real(10.5)}, {"y", V::integer(-20)}});
    {
        UserDefaults store(defaultsPath(folder));
        EXPECT_EQ(store.setBool("WarnOfUnsavedChanges", true), Status::Ok);
        EXPECT_EQ(store.setInteger("lastConnectedDeviceID", 0x240002), Status::Ok);
        EXPECT_EQ(store.setDouble("ratio", 1.0), Status::Ok);
        EXPECT_EQ(store.setString("lastAcousticLandscapeLayoutID", "Vertical Dual Column"),
                  Status::Ok);
        EXPECT_EQ(store.setObject("frames", frame), Status::Ok);
        EXPECT_EQ(store.setObject("list", V::array({V::string("a"), V::boolean(false)})),
                  Status::Ok);
        EXPECT_EQ(store.setInteger("gone", 5), Status::Ok);
        EXPECT_EQ(store.removeObject("gone"), Status::Ok);
        EXPECT_EQ(store.setInteger("nulled", 5), Status::Ok);
        // A null at the top level removes the key, while the null inside an array on the next line
        // is refused and leaves the store as it was.
        EXPECT_EQ(store.setObject("nulled", V()), Status::Ok);
        EXPECT_EQ(store.setObject("bad", V::array({V()})), Status::InvalidValue);
        EXPECT_EQ(store.objectForKey("bad"), std::nullopt);
        EXPECT_EQ(store.integerForKey("lastConnectedDeviceID"), 0x240002);
    }
    UserDefaults again(defaultsPath(folder));
    EXPECT_EQ(again.loadStatus(), Status::Ok);
    EXPECT_TRUE(again.boolForKey("WarnOfUnsavedChanges"));
    // The same number as 0x240002: 36 * 65536 + 2 = 2359298.
    EXPECT_EQ(again.integerForKey("lastConnectedDeviceID"), 2359298);
    ASSERT_TRUE(again.objectForKey("ratio"));
    EXPECT_EQ(again.objectForKey("ratio")->kind(), V::Kind::Real);  // 1.0 stays a real
    EXPECT_EQ(again.doubleForKey("ratio"), 1.0);
    EXPECT_EQ(again.stringForKey("lastAcousticLandscapeLayoutID"), "Vertical Dual Column");
    EXPECT_TRUE(again.objectForKey("frames") == frame);
    EXPECT_EQ(again.objectForKey("list")->arrayValue()->size(), 2u);
    EXPECT_EQ(again.objectForKey("gone"), std::nullopt);
    EXPECT_EQ(again.objectForKey("nulled"), std::nullopt);
    // A string read as an integer, as a number of the platform would be.
    EXPECT_EQ(again.setString("digits", " 42x"), Status::Ok);
    // The leading space is skipped and reading stops at the "x".
    EXPECT_EQ(again.integerForKey("digits"), 42);
}

// Setting "first" to 1 records it, and the observer then sets "second", whose notice runs nested
// inside the first. Removing "first" gives the third notice, which reads 0 for the missing key.
// That makes the keys first, second, first and the values 1, 2, 0.
TEST(UserDefaults, observersRunOncePerWriteSeeTheNewValueAndMayUseTheStore) {
    zqtest::TempFolder folder;
    UserDefaults store(defaultsPath(folder));
    std::vector<std::string> keys;
    std::vector<int64_t> seen;
    const auto id = store.addObserver([&](const std::string& key) {
        keys.push_back(key);
        seen.push_back(store.integerForKey(key));
        // The test for 1 keeps the removal, which reads 0, from writing "second" again.
        if (key == "first" && seen.back() == 1) {
            store.setInteger("second", 2);  // a write from inside an observer
        }
    });
    EXPECT_EQ(store.setInteger("first", 1), Status::Ok);
    EXPECT_EQ(store.removeObject("first"), Status::Ok);
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "second", "first"}));
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 0}));
    store.removeObserver(id);
    EXPECT_EQ(store.setInteger("third", 3), Status::Ok);
    // Still three: the write of "third" came after the observer was removed.
    EXPECT_EQ(keys.size(), 3u);
}

TEST(UserDefaults, writesFromSeveralThreadsAllReachTheFile) {
    zqtest::TempFolder folder;
    UserDefaults store(defaultsPath(folder));
    // Atomic because observers run on whichever thread did the write.
    std::atomic<int> notices{0};
    store.addObserver([&](const std::string&) { ++notices; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) {
                store.setInteger("k" + std::to_string(t) + "-" + std::to_string(i), i);
                // Reads are mixed in so that they compete with the writers for the store's lock.
                store.integerForKey("k0-0");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads with 10 writes each. Observers run before the setter returns, so after the joins
    // no notice is outstanding.
    EXPECT_EQ(notices.load(), 40);
    UserDefaults again(defaultsPath(folder));
    for (int t = 0; t < 4; ++t) {
        // The key each thread wrote last; an older snapshot landing over a newer one could lose
        // it.
        EXPECT_EQ(again.integerForKey("k" + std::to_string(t) + "-9"), 9);
    }
}

TEST(UserDefaults, aDamagedFileGivesAnEmptyStoreAndIsKeptAsideAtTheFirstWrite) {
    struct Case {
        const char* what;
        std::string content;
    };
    // The last case gives its length of 114 bytes explicitly, because a string built from the
    // literal alone would end at the embedded NUL.
    const Case cases[] = {
        {"not a property list", "this is not a plist"},
        {"a list whose top level is an array",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array>"
         "</plist>"},
        // The property-list library aborts on a string holding U+0000 if it is handed one.
        {"a NUL byte in a string",
         std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WarnOfUnsaved"
                     "Changes</key><string>a\0b</string></dict></plist>",
                     114)},
    };
    // One folder for every case: each damaged file is kept beside those kept before it (and
    // beside one kept before these), under a name of its own.
    zqtest::TempFolder folder;
    const std::string path = folder.file("Qor Dozore/UserDefaults.plist");
    folder.write("Qor Dozore/UserDefaults.plist.invalid", "kept before");
    // The plain ".invalid" name is taken by the file written above, so the first damaged file gets
    // number 2 and the three cases end at 4.
    const char* keptAs[] = {".2.invalid", ".3.invalid", ".4.invalid"};
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.what);
        // From the second round on, this replaces the good file that the round before had written.
        folder.write("Qor Dozore/UserDefaults.plist", c.content);
        // What a killed write of the file left beside it goes at the first read.
        folder.write("Qor Dozore/.zq-Leftover", "left by a killed write");
        // A new store for each case, because a store reads its file only once.
        UserDefaults store(path);
        EXPECT_EQ(store.loadStatus(), Status::Damaged);
        EXPECT_FALSE(fs::exists(folder.file("Qor Dozore/.zq-Leftover")));
        EXPECT_EQ(store.objectForKey("EulaAccepted"), std::nullopt);
        EXPECT_EQ(zqtest::TempFolder::read(path), c.content);  // reading leaves it alone
        EXPECT_EQ(store.setBool("EulaAccepted", true), Status::Ok);
        // Checks the files kept in earlier rounds again as well: in the third round .2, .3 and .4
        // must each still hold their own content.
        for (size_t earlier = 0; earlier <= n; ++earlier) {
            EXPECT_EQ(zqtest::TempFolder::read(path + keptAs[earlier]), cases[earlier].content);
        }
        PlatformValue written;
        ASSERT_EQ(PropertyList::readFile(path, written), PropertyList::Status::Ok);
        // Exactly one key, so nothing of the damaged file was carried into the new one.
        EXPECT_TRUE(written == V::dictionary({{"EulaAccepted", V::boolean(true)}}));
        // The next write keeps the new file; the kept one stays as it was.
        EXPECT_EQ(store.setBool("EulaAccepted", false), Status::Ok);
        // Had the second write moved the file aside again, the good file would have been kept as
        // damaged under a further name.
        EXPECT_EQ(zqtest::TempFolder::read(path + keptAs[n]), c.content);
        EXPECT_EQ(zqtest::TempFolder::read(path + ".invalid"), "kept before");
    }
}

TEST(UserDefaults, theStandardPathIgnoresAnEmptyOrRelativeConfigFolder) {
    zqtest::TempFolder config;
    zqtest::TempFolder home;
    // Points the fallback into a temporary folder, so the test does not write to the real home.
    EnvGuard homeGuard("HOME", home.path().string());
    const std::string fallback = (home.path() / ".config/Qor Dozore/UserDefaults.plist").string();
    struct Case {
        const char* what;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"absolute", config.path().string(), defaultsPath(config)},
        {"empty", std::string(), fallback},
        {"relative", std::string("relative/config"), fallback},
        {"unset", std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case and undone at the end of the round, before the next case sets
        // its own value.
        EnvGuard xdgGuard("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(UserDefaults::standardPath(), c.expected);
        // Takes no path and resolves it on first use, which here falls while both guards are in
        // force.
        UserDefaults store;
        EXPECT_EQ(store.setBool("EulaAccepted", true), Status::Ok);
        // The file itself is checked too, since standardPath() only names a place and the write
        // has to make the folders. The three fallback cases share one file.
        EXPECT_TRUE(fs::is_regular_file(c.expected));
        EXPECT_EQ(store.path(), c.expected);
    }
}

TEST(UserDefaults, aFailedWriteIsReportedAndLeavesTheOldFile) {
    zqtest::TempFolder folder;
    const std::string path = defaultsPath(folder);
    UserDefaults store(path);
    ASSERT_EQ(store.setString("small", "x"), Status::Ok);
    // Serves twice: its size becomes the limit, and its content is what must survive the failed
    // writes.
    const std::string before = zqtest::TempFolder::read(path);

    // The kernel refuses files above the old file's size for this process (CI runs as root,
    // whom a read-only folder would not stop).
    Status result = Status::Ok;
    Status again = Status::Ok;
    // Started before the failing writes, as the report goes out during the first of them.
    testing::internal::CaptureStderr();
    {
        // The limit ends with this block, so it covers the two large writes but not the checks and
        // the later writes that must succeed.
        zqtest::ScopedFileSizeLimit limit(before.size());
        ASSERT_TRUE(limit.lowered());
        // The 1000 characters alone push the new text past the old file's size, so the write
        // cannot complete.
        result = store.setString("large", std::string(1000, 'n'));
        again = store.setString("larger", std::string(2000, 'n'));
    }
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, Status::WriteFailed);
    EXPECT_EQ(again, Status::WriteFailed);
    // Said once, with the place, however many writes fail.
    const std::string line = "settings cannot be saved to \"" + path + "\"";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // The first and the last match are at the same place, so the report appears exactly once for
    // two failures.
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    EXPECT_EQ(zqtest::TempFolder::read(path), before);
    // A failed write does not undo the change in memory.
    EXPECT_EQ(store.stringForKey("large"), std::string(1000, 'n'));  // kept in the store
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        ++entries;
    }
    // The one entry is the settings file itself.
    EXPECT_EQ(entries, 1);  // no temporary file left behind
    // The next write that fits carries everything.
    EXPECT_EQ(store.removeObject("large"), Status::Ok);
    // The limit is gone by now, and removing both large values brings the store back to "small"
    // alone.
    EXPECT_EQ(store.removeObject("larger"), Status::Ok);
    // A fresh store on the same path, so the value is read from the file.
    EXPECT_EQ(UserDefaults(path).stringForKey("small"), "x");
}

// Both "new" and "Qor Dozore" are missing at the start, so the test covers a parent made on the
// way as well as the last folder.
TEST(UserDefaults, theFolderIsPrivateAndTheFileOwnerOnly) {
    zqtest::TempFolder folder;
    const fs::path path = folder.path() / "new" / "Qor Dozore" / "UserDefaults.plist";
    UserDefaults store(path.string());
    ASSERT_EQ(store.setString("key", "value"), Status::Ok);
    // Compared for equality, so a single bit for group or others would fail the test.
    EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(path.parent_path().parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
