/*
 * Checks that files can be set aside under names nobody uses yet, and that temporaries left by
 * killed writes are swept up without harming anything else. Most tests take a snapshot of the
 * folder, act, and compare a second snapshot with the expected one, so an unexpected change to an
 * entry shows up as well. Child processes joined by pipes provide writes that are still running or
 * were killed at a known point. Threads provide competing writers and sweeps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace fs = std::filesystem;

namespace {

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// Every entry of the folder with its content ("<link>" for a link, "<folder>" for a folder).
std::map<std::string, std::string> entries(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Links are tested first because the other two tests follow them: a link to a regular file
        // would otherwise be reported with its target's content.
        if (entry.is_symlink()) {
            found[name] = "<link>";
        } else if (entry.is_directory()) {
            found[name] = "<folder>";
        } else if (entry.is_regular_file()) {
            found[name] = zqtest::TempFolder::read(entry.path());
        } else {
            // A FIFO ends up here without being opened, since reading one could block.
            found[name] = "<other>";
        }
    }
    return found;
}

}  // namespace

// Whatever already lies at the names tried, the file moved or created goes to the first name at
// which nothing is, and everything that was there stays as it was.
TEST(ZqFreeName, takesTheFirstFreeNameAndReplacesNothing) {
    struct Case {
        const char* what;
        // The first character selects what is made: "@" a link to the outside file, "/" a folder
        // with a file in it, and anything else a regular file.
        std::vector<std::string> taken;  // names present before, beside "info.json"
        std::string expected;
    };
    // Numbering starts at 2, because the first name tried has no number. In the gap case the plain
    // name and 3 are taken, so 2 is used: the search takes the first free name and does not
    // continue behind the highest.
    const std::vector<Case> cases = {
        {"nothing there", {}, "info.json.unreadable"},
        {"an earlier one", {"info.json.unreadable"}, "info.json.2.unreadable"},
        {"two earlier ones", {"info.json.unreadable", "info.json.2.unreadable"},
         "info.json.3.unreadable"},
        {"a gap is used", {"info.json.unreadable", "info.json.3.unreadable"},
         "info.json.2.unreadable"},
        {"a link at the name", {"@info.json.unreadable"}, "info.json.2.unreadable"},
        {"a folder at the name", {"/info.json.unreadable"}, "info.json.2.unreadable"},
    };
    for (const bool creating : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (creating ? " (create)" : " (move)"));
            zqtest::TempFolder folder;
            // Lies in a subfolder, where the snapshot shows just "<folder>", so its content is
            // checked separately at the end.
            const std::string outside = folder.write("outside/target", "outside");
            for (const std::string& name : c.taken) {
                if (name[0] == '@') {
                    fs::create_symlink(outside, folder.file(name.substr(1)));
                } else if (name[0] == '/') {
                    fs::create_directory(folder.file(name.substr(1)));
                    folder.write(name.substr(1) + "/inside", "inside");
                } else {
                    folder.write(name, "earlier " + name);
                }
            }
            const std::string base = folder.file("info.json");
            auto before = entries(folder.path());
            std::optional<std::string> kept;
            if (creating) {
                kept = ZqFreeName::create(ZqFreeName::numbered(base, ".unreadable"),
                                          bufferOf("new bytes"));
            } else {
                folder.write("info.json", "new bytes");
                // The snapshot is taken again because the source has just been written. The source
                // is then struck from it, since a successful move takes it away.
                before = entries(folder.path());
                before.erase("info.json");
                kept = ZqFreeName::move(base, ZqFreeName::numbered(base, ".unreadable"));
            }
            ASSERT_TRUE(kept.has_value()) << std::strerror(errno);
            EXPECT_EQ(*kept, folder.file(c.expected));
            auto after = entries(folder.path());
            // Looking up a missing name in the map adds an empty entry, so a file at the wrong
            // place fails the comparison rather than crashing the test.
            EXPECT_EQ(after[c.expected], "new bytes");
            // With the new file struck out, the rest must equal the earlier snapshot, names and
            // contents alike.
            after.erase(c.expected);
            EXPECT_EQ(after, before);
            // Writing through the link at the first name would have changed this file.
            EXPECT_EQ(zqtest::TempFolder::read(outside), "outside");
            EXPECT_EQ(zqtest::TempFolder::read(folder.file("outside/target")), "outside");
        }
    }
}

TEST(ZqFreeName, failsWithoutTouchingAnythingWhenEveryNameIsTakenOrTheSourceIsGone) {
    zqtest::TempFolder folder;
    const std::string base = folder.file("MIDIAssignments.json");
    folder.write("MIDIAssignments.json", "current");
    folder.write("MIDIAssignments.json.original", "first original");
    const auto before = entries(folder.path());

    // A successful call need not reset errno, so it is cleared before each attempt; the code
    // checked afterwards then belongs to that attempt.
    errno = 0;
    // only() offers a single name, so when it is taken the move fails with EEXIST instead of going
    // on to a numbered one.
    EXPECT_FALSE(ZqFreeName::move(base, ZqFreeName::only(base + ".original")));
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_FALSE(
        ZqFreeName::create(ZqFreeName::only(base + ".original"), bufferOf("second original")));
    EXPECT_EQ(errno, EEXIST);
    // No temporary stays behind from the refused creation.
    EXPECT_EQ(entries(folder.path()), before);

    errno = 0;
    // Here the target name is free and the source is missing, which gives ENOENT and leaves the
    // folder as it was.
    EXPECT_FALSE(ZqFreeName::move(folder.file("missing"), ZqFreeName::only(base + ".x")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(entries(folder.path()), before);
}

// Many writers setting files aside under the same names at the same moment: each gets a name of
// its own and every content is kept.
TEST(ZqFreeName, concurrentSettersAsideNeverShareAName) {
    constexpr int kWriters = 16;
    zqtest::TempFolder folder;
    const std::string base = folder.file("userPresetInfo.json");
    for (int i = 0; i < kWriters; ++i) {
        // Every writer gets a damaged file, also those that will create a new one, so that each
        // has something of its own to remove or move.
        folder.write("damaged-" + std::to_string(i), "damaged " + std::to_string(i));
    }
    // Holds the threads until all 16 have arrived, so that they compete for the same first name.
    std::barrier start(kWriters);
    // Sized before the threads start: each one writes its own element, and the vector does not
    // reallocate under them.
    std::vector<std::optional<std::string>> names(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            const auto names_ = ZqFreeName::numbered(base, ".unreadable");
            if (i % 2 == 0) {
                names[i] = ZqFreeName::move(folder.file("damaged-" + std::to_string(i)), names_);
            } else {
                names[i] = ZqFreeName::create(names_, bufferOf("damaged " + std::to_string(i)));
                // A creating writer removes its damaged file itself, as a moving one does by the
                // move. Eight moves and eight creations then leave 16 files in all.
                fs::remove(folder.file("damaged-" + std::to_string(i)));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::set<std::string> distinct;
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(names[i].has_value());
        distinct.insert(*names[i]);
        EXPECT_EQ(zqtest::TempFolder::read(*names[i]), "damaged " + std::to_string(i));
    }
    // A set drops duplicates, so 16 entries mean that no two writers were given the same name.
    EXPECT_EQ(distinct.size(), size_t{kWriters});
    EXPECT_EQ(entries(folder.path()).size(), size_t{kWriters});
}

// The sweep at start removes what killed writes left and nothing else: not another program's
// files named nearly so, not a link, folder or FIFO named like ours, not another user's file,
// not a subfolder's, and not the temporary of a write that is running now in another process.
TEST(ZqFileLeftovers, removesOnlyTheProgramsOwnUnlockedTemporaries) {
    zqtest::TempFolder folder;
    // Has the name of a temporary itself, but lies in a subfolder and is the target of a link
    // below; the sweep must not reach it either way.
    const std::string outside = folder.write("elsewhere/.zq-Outside1", "outside");
    // Leftovers of killed writes.
    folder.write(".zq-abcDEF12", "left by a killed write");
    // An empty leftover counts too, as when a write is killed before its first byte.
    folder.write(".zq-00000000", "");
    // Names that are not the pattern.
    for (const char* name : {".zq-abcDEF1", ".zq-abcDEF123", ".zq-abc-EF12", "zq-abcDEF12",
                             ".zq_abcDEF12", ".ZQ-abcDEF12", ".zq-abcDEF12.json"}) {
        // The pattern is ".zq-" and eight letters or digits. These names miss it by one character
        // too few or too many, a hyphen among the eight, another prefix, capitals in the prefix,
        // or an ending.
        folder.write(name, "another program's");
    }
    // This name and those of the dangling link, the folder and the FIFO fit the pattern exactly,
    // so it is the kind of entry alone that must save them.
    fs::create_symlink(outside, folder.file(".zq-LinkLink"));
    fs::create_symlink("/nonexistent/target", folder.file(".zq-Dangling"));
    fs::create_directory(folder.file(".zq-Folder01"));
    ASSERT_EQ(::mkfifo(folder.file(".zq-FifoFifo").c_str(), 0600), 0);
    folder.write("sub/.zq-InSub123", "in a subfolder");
    const std::string foreign = folder.write(".zq-Another1", "another user's");
    const bool chowned = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;

    // A write running in another process holds its temporary.
    int ready[2];
    // One pipe tells this process that the temporary has been written, the other keeps the writer
    // from committing until the sweep is over.
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ZqFileReplacement replacement;
        const std::string target = folder.file("being-written.json");
        const bool begun = replacement.begin(ZqString(target.c_str()), 0600) == 0 &&
                           replacement.append("partial", 7);
        char byte = begun ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(finish[0], &byte, 1);
        // The commit comes after the wait, so the sweep falls between writing and renaming.
        // _exit() keeps the child from running on into the test program.
        _exit(replacement.commit() == 0 ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the child has written its part, so the sweep cannot run too early.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // The temporary's name is not known here, so it is found by its content.
    std::string live;
    for (const auto& [name, content] : entries(folder.path())) {
        if (content == "partial") live = name;
    }
    ASSERT_FALSE(live.empty());

    auto expected = entries(folder.path());
    expected.erase(".zq-abcDEF12");
    expected.erase(".zq-00000000");
    // The result is the number of files removed: the two leftovers, and not the temporary that the
    // child still holds.
    EXPECT_EQ(ZqFile::removeLeftoverTemporaries(ZqString(folder.path().c_str())), 2);
    EXPECT_EQ(entries(folder.path()), expected);
    EXPECT_TRUE(fs::exists(folder.file("sub/.zq-InSub123")));
    EXPECT_EQ(zqtest::TempFolder::read(outside), "outside");
    if (!chowned) {
        fs::remove(foreign);
        expected.erase(".zq-Another1");
    }

    // The write finishes as if nothing had happened.
    ASSERT_EQ(::write(finish[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The commit turns the temporary into the target: one name goes, the other appears with the
    // same content.
    expected.erase(live);
    expected["being-written.json"] = "partial";
    EXPECT_EQ(entries(folder.path()), expected);

    // A writer killed mid-write leaves its temporary, which the next sweep removes.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        ZqFileReplacement replacement;
        const std::string target = folder.file("killed.json");
        char ok = replacement.begin(ZqString(target.c_str()), 0600) == 0 &&
                          replacement.append("cut short", 9)
                      ? 'y'
                      : 'n';
        (void)!::write(ready[1], &ok, 1);
        // The child never reaches the commit. SIGKILL cannot be caught, so no destructor gets the
        // chance to remove the temporary.
        for (;;) ::pause();
    }
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    ::kill(killed, SIGKILL);
    // Once the wait returns the process is gone, and with it any lock it held, so the next sweep
    // can take the file.
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    bool leftover = false;
    for (const auto& [name, content] : entries(folder.path())) {
        leftover = leftover || content == "cut short";
    }
    EXPECT_TRUE(leftover);
    EXPECT_EQ(ZqFile::removeLeftoverTemporaries(ZqString(folder.path().c_str())), 1);
    // The snapshot from before the killed write still holds: its temporary is gone and nothing
    // else has changed.
    EXPECT_EQ(entries(folder.path()), expected);
    EXPECT_FALSE(fs::exists(folder.file("killed.json")));
}

// Sweeps running while writes run in the same folder never cost a write: a sweep that catches a
// temporary between its creation and its lock makes the writer take another.
TEST(ZqFileLeftovers, sweepsRacingWritesNeverCostAWrite) {
    zqtest::TempFolder folder;
    const std::string target = folder.file("userPresetInfo.json");
    std::atomic<bool> writing{true};
    // Sweeps without a pause, to make it likely that one falls into the short time between
    // creating a temporary and locking it.
    std::thread sweeper([&] {
        while (writing.load()) {
            ZqFile::removeLeftoverTemporaries(ZqString(folder.path().c_str()));
        }
    });
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        if (ZqFile(ZqString(target.c_str())).writeAll(bufferOf("round " + std::to_string(i))) !=
            0) {
            ++failures;
        }
        // Every second round also writes through ZqFileReplacement directly, 100 times in all, so
        // both ways of writing meet the sweeps.
        if (i % 2 == 0) {
            ZqFileReplacement replacement;
            const std::string other = folder.file("streamed.bin");
            if (replacement.begin(ZqString(other.c_str()), 0600) != 0 ||
                !replacement.append("streamed", 8) || replacement.commit() != 0) {
                ++failures;
            }
        }
    }
    // The sweeper loops until this is cleared, so it has to happen before the join.
    writing = false;
    sweeper.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(zqtest::TempFolder::read(target), "round 199");
    // Just the two targets remain: no write and no sweep left a temporary behind.
    EXPECT_EQ(entries(folder.path()).size(), 2u);
}
