/*
 * Checks file access through ZqFile: opening under each flag combination, seeking, windows onto
 * part of a file, and reading or replacing a whole file. The tests work on real files in a
 * temporary folder and compare return values, the last error and what ends up on disk. Position
 * matters throughout, because an open without truncation starts at the end, while a seek reports
 * where the file stood before. The later tests look at replacement from outside: permissions,
 * links, leftover files and a write that fails half-way.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "HostileFiles.h"
#include "ScopedFileSizeLimit.h"
#include "TempFolder.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

namespace fs = std::filesystem;

// The byte at offset i has the value i, so a byte that was read tells its absolute offset: reading
// 10 means offset 10. The values stay below 128, so they are the same whether char is signed or
// not.
std::string hundredBytes() {
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

// The length is passed explicitly because the test data holds zero bytes. hundredBytes() even
// starts with one and would come out empty if it were taken as a C string.
std::string text(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

ZqBuffer bufferOf(const std::string& bytes) {
    ZqBuffer buffer;
    buffer.append(bytes.data(), bytes.size());
    return buffer;
}

}  // namespace

TEST(ZqFile, openFlagMatrix) {
    struct Case {
        bool exists;
        bool readOnly;
        bool create;
        bool truncate;
        int32_t result;
        // Where the next write lands: 3 is the end of the existing "abc", 0 is an empty or
        // read-only file.
        int64_t position;     // after a successful open
        const char* content;  // after writing "XY" (nullptr: the file must not exist)
    };
    // With readOnly set, create and truncate have no effect: the second row asks for both and
    // still gets kZqFileNotFound, with no file made. For writing, truncate alone does not create a
    // missing file either; that takes create.
    const Case cases[] = {
        {false, true, false, false, kZqFileNotFound, 0, nullptr},
        {false, true, true, true, kZqFileNotFound, 0, nullptr},
        {false, false, false, false, kZqFileNotFound, 0, nullptr},
        {false, false, false, true, kZqFileNotFound, 0, nullptr},
        {false, false, true, false, 0, 0, "XY"},
        {false, false, true, true, 0, 0, "XY"},
        {true, true, false, false, 0, 0, "abc"},  // the write is refused
        {true, false, false, false, 0, 3, "abcXY"},
        {true, false, true, false, 0, 3, "abcXY"},
        {true, false, false, true, 0, 0, "XY"},
        {true, false, true, true, 0, 0, "XY"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new folder for each row keeps a file made by one case from counting as existing in the
        // next.
        zqtest::TempFolder folder;
        const std::string path = folder.file("f.bin");
        if (c.exists) {
            folder.write("f.bin", "abc");
        }
        const std::string label = "case " + std::to_string(n++);
        ZqFile file(path.c_str());
        EXPECT_EQ(file.open(c.readOnly, c.create, c.truncate), c.result) << label;
        // open() both returns its code and stores it, so the two must agree, also when it
        // succeeds.
        EXPECT_EQ(file.lastError(), c.result) << label;
        if (c.result == 0) {
            EXPECT_EQ(file.tell(), c.position) << label;
            // The position decides the final content: at 3, behind "abc", the result is "abcXY";
            // after truncation the position is 0 and just "XY" remains.
            const uint64_t written = file.write("XY", 2);
            EXPECT_EQ(written, c.readOnly ? 0u : 2u) << label;
            EXPECT_EQ(file.lastError(), c.readOnly ? kZqFileNoPermission : 0) << label;
            file.close();
        }
        // A refused open must not leave an empty file behind.
        if (c.content == nullptr) {
            EXPECT_FALSE(fs::exists(path)) << label;
        } else {
            EXPECT_EQ(zqtest::TempFolder::read(path), c.content) << label;
        }
    }
}

// A folder gives the same code as a missing file, both for reading and for writing with create
// set.
TEST(ZqFile, aFolderCannotBeOpenedAsAFile) {
    zqtest::TempFolder folder;
    ZqFile file(folder.path().string().c_str());
    EXPECT_EQ(file.open(true, false, false), kZqFileNotFound);
    EXPECT_EQ(file.open(false, true, false), kZqFileNotFound);
}

TEST(ZqFile, operationsOnAClosedFileReportNotOpen) {
    zqtest::TempFolder folder;
    ZqFile file(folder.write("f.bin", "abc").c_str());
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
    // Closing a file that is not open is no error and sets the last error to 0. This way the next
    // kZqFileNotOpen must come from write() and cannot be left over from read().
    file.close();
    EXPECT_EQ(file.lastError(), 0);
    EXPECT_EQ(file.write(&byte, 1), 0u);
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
    EXPECT_EQ(file.seek(0, ZqSeekStart), -1);
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
    EXPECT_LT(file.size(), 0);
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
    EXPECT_FALSE(file.truncate());
    EXPECT_EQ(file.lastError(), kZqFileNotOpen);
}

TEST(ZqFile, seekOriginsAndLimits) {
    zqtest::TempFolder folder;
    ZqFile file(folder.write("f.bin", hundredBytes()).c_str());
    ASSERT_EQ(file.open(true, false, false), 0);

    struct Step {
        int64_t offset;
        // A plain number rather than an enum type, so that a value outside the known origins, such
        // as 7 below, can be passed.
        uint32_t origin;
        int64_t result;  // the position before the call, or -1
        int32_t error;
        int64_t position;  // afterwards
    };
    // The rows run on one open file, so each starts at the position the row before it left;
    // reordering them changes the expected results. From 4, an offset of -10 would give -6:
    // refused, and the position stays 4. A target past the end is no error and is held at the
    // size, so 1000 becomes 100. INT64_MAX from 0 still fits and is held at 100, but from 100 the
    // sum would overflow, so the seek fails and the position stays.
    const Step steps[] = {
        {4, ZqSeekStart, 0, 0, 4},
        {3, ZqSeekCurrent, 4, 0, 7},
        {-3, ZqSeekCurrent, 7, 0, 4},
        {-10, ZqSeekCurrent, -1, kZqFileSeekFailed, 4},
        {1000, ZqSeekStart, 4, 0, 100},
        {0, ZqSeekStart, 100, 0, 0},
        {50, ZqSeekStart, 0, 0, 50},
        {5, 7, 50, 0, 0},  // unknown origin: the very start
        {-1, ZqSeekStart, -1, kZqFileSeekFailed, 0},
        {INT64_MAX, ZqSeekCurrent, 0, 0, 100},
        {INT64_MAX, ZqSeekCurrent, -1, kZqFileSeekFailed, 100},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(file.seek(s.offset, s.origin), s.result) << s.offset << " " << s.origin;
        EXPECT_EQ(file.lastError(), s.error) << s.offset << " " << s.origin;
        EXPECT_EQ(file.tell(), s.position) << s.offset << " " << s.origin;
    }
    char byte = 1;
    EXPECT_EQ(file.read(&byte, 1), 0u);  // at the end: 0 bytes and no error
    EXPECT_EQ(file.lastError(), 0);
}

TEST(ZqFile, windowIsAFileOfItsOwn) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", hundredBytes());
    // Offset 10 and length 20: the window covers the absolute bytes 10 to 29.
    ZqFile window(path.c_str(), 10, 20);
    ASSERT_EQ(window.open(true, false, false), 0);
    EXPECT_EQ(window.size(), 20);
    EXPECT_EQ(window.tell(), 0);

    char bytes[64] = {};
    // Asks for 64 bytes but gets the 20 the window holds; the last one is absolute byte 29. The
    // next read finds the window used up and returns 0, although the file goes on.
    EXPECT_EQ(window.read(bytes, sizeof(bytes)), 20u);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[19], 29);
    EXPECT_EQ(window.read(bytes, sizeof(bytes)), 0u);

    EXPECT_EQ(window.seek(0, ZqSeekStart), 20);
    EXPECT_EQ(window.read(bytes, 1), 1u);
    EXPECT_EQ(bytes[0], 10);  // origin "start" is the window's start, absolute byte 10
    // The result 1 is the old position, after the single byte read above; the new one is checked
    // through tell().
    EXPECT_EQ(window.seek(500, ZqSeekStart), 1);
    EXPECT_EQ(window.tell(), 20);  // held at the window's end

    // A sub-file starts inside this window; -1 runs to the end of the file.
    auto sub = window.createSubFile(5, ZqFile::kToEndOfFile);
    ASSERT_EQ(sub->open(true, false, false), 0);
    // The start is 10 + 5 = 15, leaving 100 - 15 = 85 bytes. The end of the parent window at byte
    // 30 does not limit a sub-file that runs to the end of the file.
    EXPECT_EQ(sub->size(), 85);
    EXPECT_EQ(sub->read(bytes, 1), 1u);
    EXPECT_EQ(bytes[0], 15);

    // Writing through a window is clipped to it, and opening it for writing without truncation
    // appends at the window's end.
    ZqFile writer(path.c_str(), 10, 20);
    ASSERT_EQ(writer.open(false, false, false), 0);
    EXPECT_EQ(writer.tell(), 20);
    // The position is already the window's end, so there is no room and nothing is written,
    // although the file itself continues.
    EXPECT_EQ(writer.write("zz", 2), 0u);
    // Window offset 18 is absolute byte 28, which leaves room for two of the four bytes.
    writer.seek(18, ZqSeekStart);
    EXPECT_EQ(writer.write("abcd", 4), 2u);
    writer.close();
    const std::string after = zqtest::TempFolder::read(path);
    EXPECT_EQ(after.size(), 100u);
    // "ab" fills the bytes 28 and 29, and byte 30, the first behind the window, keeps its old
    // value.
    EXPECT_EQ(after.substr(28, 3), std::string("ab") + char(30));

    // A window past the end of the file is empty, not of negative size.
    ZqFile beyond(path.c_str(), 200, ZqFile::kToEndOfFile);
    ASSERT_EQ(beyond.open(true, false, false), 0);
    EXPECT_EQ(beyond.size(), 0);
}

TEST(ZqFile, truncateCutsAtThePosition) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", hundredBytes());
    ZqFile file(path.c_str());
    ASSERT_EQ(file.open(false, false, false), 0);
    // Opening for writing without truncation starts at 100, so without this seek the cut would
    // fall at the end and remove nothing.
    file.seek(30, ZqSeekStart);
    EXPECT_TRUE(file.truncate());
    EXPECT_EQ(file.size(), 30);
    file.close();
    EXPECT_EQ(fs::file_size(path), 30u);
}

TEST(ZqFile, readAllReadsTheViewAndRestoresTheState) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", hundredBytes() + std::string(5000, 'z'));

    // Closed: the file is opened, read whole (past the 4096-byte block) and closed again; the
    // buffer's old content is dropped.
    ZqFile closed(path.c_str());
    ZqBuffer buffer = bufferOf("old");
    // The bound of 1 << 20 is 1048576 bytes, far above the 5100 in the file, so it plays no part
    // here.
    EXPECT_EQ(closed.readAll(buffer, 1u << 20), 0);
    EXPECT_EQ(text(buffer), hundredBytes() + std::string(5000, 'z'));
    // tell() gives -1 on a closed file, which shows that readAll() closed what it had opened. The
    // error checked next is the one tell() has just set.
    EXPECT_EQ(closed.tell(), -1);
    EXPECT_EQ(closed.lastError(), kZqFileNotOpen);

    // Open in the middle: read from the start, then back to where it was.
    ZqFile open(path.c_str());
    ASSERT_EQ(open.open(true, false, false), 0);
    open.seek(42, ZqSeekStart);
    ZqBuffer again;
    EXPECT_EQ(open.readAll(again, 1u << 20), 0);
    EXPECT_EQ(again.length(), 5100u);
    EXPECT_EQ(open.tell(), 42);

    ZqFile window(path.c_str(), 10, 20);
    ZqBuffer part;
    EXPECT_EQ(window.readAll(part, 1u << 20), 0);
    EXPECT_EQ(text(part), hundredBytes().substr(10, 20));

    ZqFile missing(folder.file("missing").c_str());
    EXPECT_EQ(missing.readAll(part, 1u << 20), kZqFileNotFound);
}

TEST(ZqFile, onlyARegularFileWithinTheCallersBoundIsOpenedOrRead) {
    using zqtest::FileKind;
    zqtest::TempFolder folder;
    // Used twice: as the bound given to readFile() and as the size that makeFileKind() needs to
    // build the file that exceeds it.
    constexpr uint64_t kBound = 4096;
    for (const FileKind kind : zqtest::allFileKinds()) {
        const std::string label = zqtest::fileKindName(kind);
        const fs::path path = folder.path() / ("kind" + std::to_string(static_cast<int>(kind)));
        ASSERT_TRUE(zqtest::makeFileKind(kind, path, hundredBytes(), kBound)) << label;
        // A file over the bound is still a regular file. open() takes no bound, so both opens must
        // succeed on it while readFile() refuses it.
        const bool regular = kind == FileKind::regular || kind == FileKind::overBound;

        // The codes start at 1, which is not the value for success, so a call that never ran
        // cannot pass as one that succeeded.
        int32_t read = 1;
        // The buffer starts with content so that the check below can tell whether a refused read
        // empties it.
        ZqBuffer out = bufferOf("old");
        int32_t openedToRead = 1;
        int32_t openedToWrite = 1;
        // Opening a special file such as a FIFO can block until a peer appears, so the calls must
        // come back within five seconds instead of hanging the test run.
        EXPECT_TRUE(zqtest::returnsWithin(std::chrono::seconds(5), folder.path(), [&] {
            read = ZqFile::readFile(path.c_str(), kBound, out);
            ZqFile file(path.c_str());
            openedToRead = file.open(true, false, false);
            openedToWrite = file.open(false, false, false);
        })) << label;
        const int32_t expected = kind == FileKind::regular     ? 0
                                 : kind == FileKind::overBound ? kZqFileTooLarge
                                                               : kZqFileNotFound;
        EXPECT_EQ(read, expected) << label;
        EXPECT_EQ(text(out), kind == FileKind::regular ? hundredBytes() : "") << label;
        EXPECT_EQ(openedToRead, regular ? 0 : kZqFileNotFound) << label;
        EXPECT_EQ(openedToWrite, regular ? 0 : kZqFileNotFound) << label;
    }
}

TEST(ZqFile, theBoundCountsTheViewAndALinkIsReadOnlyWhenFollowed) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", hundredBytes());
    ZqBuffer out;
    // The bound is inclusive: 100 bytes pass with a bound of 100 and fail with 99. The failed call
    // also empties the buffer that the first one filled.
    EXPECT_EQ(ZqFile::readFile(path.c_str(), 100, out), 0);
    EXPECT_EQ(ZqFile::readFile(path.c_str(), 99, out), kZqFileTooLarge);
    EXPECT_EQ(out.length(), 0u);

    ZqFile window(path.c_str(), 10, 20);
    // The file has 100 bytes but the window just 20, so a bound of 20 is enough and 19 is one too
    // few.
    EXPECT_EQ(window.readAll(out, 20), 0);
    EXPECT_EQ(text(out), hundredBytes().substr(10, 20));
    EXPECT_EQ(window.readAll(out, 19), kZqFileTooLarge);

    const fs::path link = folder.path() / "link";
    fs::create_symlink(path, link);
    EXPECT_EQ(ZqFile::readFile(link.c_str(), 100, out, ZqFile::Links::follow), 0);
    EXPECT_EQ(text(out), hundredBytes());
    // A refused link gives the same code as a missing file, although its target exists and fits
    // the bound.
    EXPECT_EQ(ZqFile::readFile(link.c_str(), 100, out, ZqFile::Links::refuse), kZqFileNotFound);
}

TEST(ZqFile, writeAllReplacesTheContentAndKeepsTheFileMode) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", "old content");
    ::chmod(path.c_str(), 0640);

    ZqFile file(path.c_str());
    ASSERT_EQ(file.open(false, false, false), 0);
    // writeAll() is called here on a file that is already open; it replaces the content and leaves
    // the object closed.
    EXPECT_EQ(file.writeAll(bufferOf("new")), 0);
    EXPECT_EQ(file.tell(), -1);  // closed afterwards
    EXPECT_EQ(zqtest::TempFolder::read(path), "new");
    // Without a mode argument the new content takes over the mode of the file it replaces, here
    // the 0640 set above.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));

    // The same object can be used again after writeAll() closed it. An empty buffer is valid
    // content and leaves a file of length 0.
    EXPECT_EQ(file.writeAll(ZqBuffer()), 0);
    EXPECT_EQ(fs::file_size(path), 0u);

    ZqFile created(folder.file("created.bin").c_str());
    EXPECT_EQ(created.writeAll(bufferOf("fresh")), 0);
    EXPECT_EQ(zqtest::TempFolder::read(folder.file("created.bin")), "fresh");

    ZqFile nowhere(folder.file("no/such/folder/f.bin").c_str());
    // Missing parent folders are not created, and the code is kZqFileNoPermission, not the
    // kZqFileNotFound that opening a missing file gives.
    EXPECT_EQ(nowhere.writeAll(bufferOf("x")), kZqFileNoPermission);
}

TEST(ZqFile, writeAllReplacesALinkAndLeavesTheFileItNamedAlone) {
    zqtest::TempFolder folder;
    const std::string target = folder.write("target.bin", "old");
    const std::string link = folder.file("link.bin");
    fs::create_symlink(target, link);
    ZqFile file(link.c_str());
    // The replacement acts on the name itself: the link gives way to a regular file, and the new
    // content does not pass through to the target.
    EXPECT_EQ(file.writeAll(bufferOf("new")), 0);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(zqtest::TempFolder::read(link), "new");
    EXPECT_EQ(zqtest::TempFolder::read(target), "old");

    // A dangling link is replaced the same way, nothing is created where it pointed.
    const std::string dangling = folder.file("dangling.bin");
    fs::create_symlink(folder.file("nowhere.bin"), dangling);
    ZqFile other(dangling.c_str());
    EXPECT_EQ(other.writeAll(bufferOf("x")), 0);
    EXPECT_FALSE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(folder.file("nowhere.bin")));
}

namespace {

// Runs check as a user without root's right to write any file: in this process when it is not
// root, else in a child that gives up root for an unprivileged id. check gets the folder's path
// (in the child a path through a descriptor opened before giving up root, since the folders
// above it are root's own). The result is check's, or nullopt when root cannot be given up.
std::optional<int> asUnprivilegedUser(const fs::path& folder,
                                      const std::function<int(const std::string&)>& check) {
    if (::geteuid() != 0) {
        return check(folder.string());
    }
    constexpr uid_t kNobody = 65534;
    // An exit status reserved for "root was not given up", so check must not return 77 itself. A
    // status carries eight bits, so the results of check have to lie between 0 and 255.
    constexpr int kCannotDrop = 77;
    // The files change owner while the process is still root, since the child could not do it
    // later. lchown() changes a link itself and not the file it names.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
            return std::nullopt;
        }
    }
    // The iterator yields what is inside the folder but not the folder itself. It has to belong to
    // the new user too, because creating and replacing entries needs write permission on the
    // folder.
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) {
        return std::nullopt;
    }
    // The change of user happens in a child process, so the test process stays root and can run
    // the remaining tests and clean up.
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        // The order matters: the supplementary groups and the group ids go first, because once the
        // user id has changed the process may no longer change them. The last condition confirms
        // that the effective user really is not root.
        if (descriptor < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() == 0) {
            ::_exit(kCannotDrop);
        }
        ::_exit(check("/proc/self/fd/" + std::to_string(descriptor)));
    }
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so EINTR means waiting
    // again.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that did not exit normally has no result of check to pass on and is reported like
    // one that could not give up root.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotDrop) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

}  // namespace

TEST(ZqFile, writeAllRefusesAReadOnlyFileAsOpeningForWritingDoes) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("factory.bin", "factory");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    folder.write("plain.bin", "plain");
    // 1: open was not refused with -400, 2: writeAll was not, 3: the content changed,
    // 4: a writable file beside it could not be replaced (the check itself is broken).
    const std::optional<int> failed = asUnprivilegedUser(folder.path(), [](const std::string& at) {
        ZqFile file((at + "/factory.bin").c_str());
        if (file.open(false, false, false) != kZqFileNotFound) {
            return 1;
        }
        // Replacing a name needs write permission on the folder and not on the file. This user has
        // it, as the plain file below shows, so the refusal has to come from the file's own mode.
        if (file.writeAll(bufferOf("user")) != kZqFileNotFound) {
            return 2;
        }
        if (zqtest::TempFolder::read(at + "/factory.bin") != "factory") {
            return 3;
        }
        ZqFile plain((at + "/plain.bin").c_str());
        return plain.writeAll(bufferOf("user")) == 0 ? 0 : 4;
    });
    if (!failed) {
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    }
    EXPECT_EQ(*failed, 0);
    EXPECT_EQ(zqtest::TempFolder::read(path), "factory");
    EXPECT_EQ(zqtest::TempFolder::read(folder.file("plain.bin")), "user");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0444));
}

TEST(ZqFile, writeAllReplacesAFileWhoseNameIsNearTheLimit) {
    zqtest::TempFolder folder;
    std::string name;
    // Linux limits a file name to 255 bytes, so 240 leave 15. A temporary named after the target
    // with a longer addition could not be created.
    for (int i = 0; i < 120; ++i) {
        name += "\xC3\xA9";  // 240 bytes of UTF-8
    }
    const std::string path = folder.file(name);
    ZqFile file(path.c_str());
    EXPECT_EQ(file.writeAll(bufferOf("first")), 0);
    // The first call creates the file and the second replaces it, so both paths meet the long
    // name.
    EXPECT_EQ(file.writeAll(bufferOf("second")), 0);
    EXPECT_EQ(zqtest::TempFolder::read(path), "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) {
        ++entries;
    }
    // One entry means that neither call left a temporary file beside the target.
    EXPECT_EQ(entries, 1);
}

// A secret written with mode 0600 is never visible with a wider mode, not even as the
// temporary file: a watcher looks at every entry of the folder while a large write runs, under
// a umask that would let a wider mode through.
TEST(ZqFile, writeAllWithAModeNeverShowsTheFileWithWiderPermissions) {
    zqtest::TempFolder folder;
    const std::string path = folder.file("token.json");
    // The umask belongs to the whole process, so the old value is kept and put back once the
    // watcher has ended.
    const mode_t oldMask = ::umask(0);
    std::atomic<bool> done{false};
    std::atomic<unsigned> widest{0};
    std::thread watcher([&] {
        while (!done) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder.path(), error)) {
                struct stat status;
                // An entry can disappear between being listed and being examined, as a temporary
                // does when it takes its final name. A failed lstat() is therefore skipped.
                if (::lstat(entry.path().c_str(), &status) == 0) {
                    // The watcher is the one thread that stores here, so reading the old maximum
                    // and storing the new one in two steps loses nothing.
                    widest = std::max<unsigned>(widest, status.st_mode & 0777);
                }
            }
        }
    });
    ZqFile file(path.c_str());
    // 16 << 20 is 16 MiB, which gives the watcher time to look while the write is still going on.
    EXPECT_EQ(file.writeAll(bufferOf(std::string(16 << 20, 's')), 0600), 0);
    EXPECT_EQ(file.writeAll(bufferOf("again"), 0600), 0);
    // The flag has to be set before the join, or the watcher would loop for ever and the join
    // would not return.
    done = true;
    watcher.join();
    ::umask(oldMask);
    // Equal to 0600 and not merely at most 0600: the maximum starts at 0, so this also proves that
    // the watcher saw the file.
    EXPECT_EQ(widest.load(), 0600u);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));

    // A file that exists with a wider mode loses the read and write bits the mode withholds.
    const std::string shared = folder.write("old-token.json", "x");
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    ZqFile older(shared.c_str());
    EXPECT_EQ(older.writeAll(bufferOf("secret"), 0600), 0);
    // 0644 limited by 0600 leaves 0600: the read bits for group and others are gone.
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0600));
}

TEST(ZqFile, aFailedWriteAllLeavesTheOldFileIntact) {
    zqtest::TempFolder folder;
    const std::string path = folder.write("f.bin", "old content");

    // Make the kernel refuse files above 16 bytes for this process, so that the write of the
    // new content fails half-way.
    int32_t result = 0;
    {
        // The limit lies above the 11 bytes of the old content and below the 100 new ones. The
        // inner block ends its scope before the results are checked.
        zqtest::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.lowered());
        ZqFile file(path.c_str());
        result = file.writeAll(bufferOf(std::string(100, 'n')));
    }

    EXPECT_EQ(result, kZqFileNoPermission);
    // Old content that is still complete shows that the new bytes did not go straight into the
    // file.
    EXPECT_EQ(zqtest::TempFolder::read(path), "old content");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}
