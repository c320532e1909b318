/*
 * Checks folder lookup, moving, creating, deleting, walking, temporary names, URL conversion and
 * error mapping in ZqFileSystem, using real files, links and FIFOs. Tests that touch the disk
 * build their input under a temporary folder, call one static function, then compare both its
 * result code and what is left on disk. Environment variables are process-wide state that the
 * lookup functions depend on, so ScopedEnvironment swaps them for one scope and puts them back.
 * Walks hand their entries to a callback that collects them in a Walk for later comparison.
 * Success is 0 and failures are negative codes, which the last test ties to errno values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "ZqFileSystem.h"

namespace fs = std::filesystem;

namespace {

// Only a character pointer is handed over, without a length, so the text ends at its first null
// byte.
ZqString zq(const fs::path& path) {
    return ZqString(path.string().c_str());
}
// A std::string also converts to fs::path, but this exact match wins for strings. A bare literal
// would convert equally well to either parameter and fail to compile, so literals go straight to
// ZqString instead.
ZqString zq(const std::string& text) {
    return ZqString(text.c_str());
}

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnvironment {
public:
    // The old value is copied before anything changes, because the pointer from getenv may no
    // longer be valid once setenv or unsetenv has run. A null value means that the variable is to
    // be absent during the scope.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Several guards in one scope are destroyed in reverse order of declaration, so two guards on
    // the same variable unwind to the value from before the first.
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals do.
    const char* name_;
    // Empty optional means the variable was not set at all, which differs from being set to an
    // empty string: the first is restored with unsetenv, the second with setenv.
    std::optional<std::string> old_;
};

// The output starts with text of its own, so a failing call that left it untouched would return
// "not emptied" and not the empty string the tests expect. The code is passed back only to callers
// that ask for it.
std::string special(uint32_t kind, uint32_t domain, int32_t* result = nullptr) {
    ZqString out("not emptied");
    int32_t code = ZqFileSystem::getSpecialFolder(kind, domain, out);
    if (result != nullptr) {
        *result = code;
    }
    return out.text();
}

}  // namespace

TEST(ZqFileSystem, locatesSpecialFoldersFromTheEnvironment) {
    // The environment must already hold HOME, TMPDIR and XDG_DATA_HOME, since their values are
    // used as strings without a null check. The latter two must be absolute and have no trailing
    // separator to compare equal below.
    const std::string home = getenv("HOME");
    EXPECT_EQ(special(0, 0), getenv("TMPDIR"));
    EXPECT_EQ(special(0, 2), getenv("TMPDIR"));
    EXPECT_EQ(special(1, 0), getenv("XDG_DATA_HOME"));
    EXPECT_EQ(special(1, 2), special(1, 0));
    EXPECT_EQ(special(2, 0), home + "/Documents");
    EXPECT_EQ(special(3, 0), home + "/Downloads");
    // Only the first pair spells out its type; the list takes its element type from it. Kind 3 is
    // refused for domains 1 and 2, kind 2 for domain 1, and kind 7 even for domain 0.
    for (auto [kind, domain] : {std::pair{3u, 1u}, {3u, 2u}, {7u, 0u}, {2u, 1u}}) {
        int32_t result = 0;
        EXPECT_EQ(special(kind, domain, &result), "") << kind << "/" << domain;
        EXPECT_EQ(result, -422) << kind << "/" << domain;
    }
    {
        // A relative or missing value is not a folder: the conventional defaults apply.
        ScopedEnvironment data("XDG_DATA_HOME", "relative/data");
        ScopedEnvironment tmp("TMPDIR", nullptr);
        EXPECT_EQ(special(1, 0), home + "/.local/share");
        EXPECT_EQ(special(0, 0), "/tmp");
    }
    // The trailing separator is dropped from the result. Nothing here creates the folder t, so the
    // lookup answers from the variable alone and does not ask for the folder to exist.
    ScopedEnvironment trailing("TMPDIR", (home + "/t/").c_str());
    EXPECT_EQ(special(0, 0), home + "/t");
}

// The documents and download folders follow the user's XDG user-folders file; the cache folder
// follows XDG_CACHE_HOME.
TEST(ZqFileSystem, userFoldersComeFromTheUserDirsFileAndCachesFromTheCacheHome) {
    zqtest::TempFolder root;
    const std::string home = root.file("home");
    // HOME and the configuration folder both point into the temporary root, so the settings of
    // whoever runs the test cannot change the outcome.
    ScopedEnvironment homeVariable("HOME", home.c_str());
    ScopedEnvironment config("XDG_CONFIG_HOME", root.file("config").c_str());
    // Each row is a whole file. In the third, the later assignment replaces the earlier one,
    // giving B and not A, and the download folder, which it does not mention, keeps its default.
    struct Case {
        const char* file;  // nullptr: no user-dirs file
        std::string documents;
        std::string downloads;
    } cases[] = {
        {nullptr, home + "/Documents", home + "/Downloads"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"/srv/in\"\n", home + "/Dokumente",
         "/srv/in"},
        {"# written by xdg-user-dirs-update\n  XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n",
         home + "/B", home + "/Downloads"},
        // Values that name no folder of their own fall back to the usual ones.
        {"XDG_DOCUMENTS_DIR=\"relative\"\nXDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", home + "/Documents",
         home + "/Downloads"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", home + "/Documents", home + "/Downloads"},
    };
    for (const Case& c : cases) {
        // The folder is cleared before each row, or a row without a file would still see the one
        // from the row before. The write below therefore has to create the config folder again as
        // well.
        fs::remove_all(root.file("config"));
        if (c.file != nullptr) {
            root.write("config/user-dirs.dirs", c.file);
        }
        EXPECT_EQ(special(2, 0), c.documents) << (c.file ? c.file : "no file");
        EXPECT_EQ(special(3, 0), c.downloads) << (c.file ? c.file : "no file");
    }
    // A file that is not a regular file is never read (a FIFO would block the start).
    fs::remove_all(root.file("config"));
    fs::create_directories(root.file("config"));
    // This has to be an assertion: without the FIFO the lookup would find no file and give the
    // same default, so the check after it would pass without proving anything.
    ASSERT_EQ(mkfifo(root.file("config/user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(special(2, 0), home + "/Documents");

    // The same object takes both results, so the second call also shows that an earlier path is
    // replaced and not added to.
    ZqString cache("not emptied");
    {
        ScopedEnvironment cacheHome("XDG_CACHE_HOME", root.file("cache").c_str());
        EXPECT_EQ(ZqFileSystem::getCacheFolder(cache), 0);
        EXPECT_EQ(std::string(cache.text()), root.file("cache"));
    }
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(ZqFileSystem::getCacheFolder(cache), 0);
    EXPECT_EQ(std::string(cache.text()), home + "/.cache");
}

// The user-folders file is a shell script that the desktop's own lookup sources
// (`xdg-user-dir DOCUMENTS`); its values are read as the shell reads them. The second column is
// what xdg-user-dir printed for the line with HOME=/home/u (the trailing separator is dropped,
// as for every special folder). Nothing of the file is run, and only $HOME is expanded: a value
// that needs more of the shell, and one that is no absolute path, gives the usual folder.
TEST(ZqFileSystem, theUserFoldersFileIsReadAsTheShellReadsIt) {
    zqtest::TempFolder root;
    ScopedEnvironment homeVariable("HOME", "/home/u");
    ScopedEnvironment config("XDG_CONFIG_HOME", root.file("config").c_str());
    const std::pair<const char*, const char*> asTheDesktopReadsThem[] = {
        {R"(XDG_DOCUMENTS_DIR="$HOME/My \"Docs\"")", R"(/home/u/My "Docs")"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/")", "/home/u/"},
        {R"(XDG_DOCUMENTS_DIR="$HOME")", "/home/u"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Docs/")", "/home/u/Docs/"},
        {R"(export XDG_DOCUMENTS_DIR="$HOME/Exported")", "/home/u/Exported"},
        {R"(export XDG_DESKTOP_DIR="$HOME/D" XDG_DOCUMENTS_DIR="$HOME/Two")", "/home/u/Two"},
        {R"(XDG_DOCUMENTS_DIR=$HOME/Unquoted)", "/home/u/Unquoted"},
        {R"(XDG_DOCUMENTS_DIR=$HOME/"Mixed Quotes"/x)", "/home/u/Mixed Quotes/x"},
        {R"(XDG_DOCUMENTS_DIR="${HOME}/Braced")", "/home/u/Braced"},
        {R"(XDG_DOCUMENTS_DIR=~/Tilde)", "/home/u/Tilde"},
        {R"(XDG_DOCUMENTS_DIR='/srv/$HOME')", "/srv/$HOME"},
        {R"(XDG_DOCUMENTS_DIR="/srv/a"b'c')", "/srv/abc"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Back\\slash")", R"(/home/u/Back\slash)"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Dollar \$x")", "/home/u/Dollar $x"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Brace}")", "/home/u/Brace}"},
        {R"(XDG_DOCUMENTS_DIR=/srv/Plain\ Space)", "/srv/Plain Space"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/it's")", "/home/u/it's"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/a b")", "/home/u/a b"},
        {R"(XDG_DOCUMENTS_DIR=$HOME/A#B)", "/home/u/A#B"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Docs" # comment)", "/home/u/Docs"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/Docs";)", "/home/u/Docs"},
        {R"(  XDG_DOCUMENTS_DIR="$HOME/Indented")", "/home/u/Indented"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Line\\\nJoined\"", "/home/u/LineJoined"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", "/home/u/B"},
        {R"(XDG_DOWNLOAD_DIR="$HOME/In"; XDG_DOCUMENTS_DIR="$HOME/Both")", "/home/u/Both"},
        {R"(XDG_DOCUMENTS_DIR="$HOME/A" XDG_DESKTOP_DIR="$HOME/D")", "/home/u/A"},
    };
    // What xdg-user-dir gives instead, after each.
    const char* const theUsualFolder[] = {
        R"(XDG_DOCUMENTS_DIR="relative")",               // relative
        R"(XDG_DOCUMENTS_DIR="")",                       // /home/u
        R"(XDG_DOCUMENTS_DIR="$HOMEWORK/x")",            // /x, from a variable not set
        R"(XDG_DOCUMENTS_DIR="$HOME/Cost $5")",          // /home/u/Cost
        R"x(XDG_DOCUMENTS_DIR="$(echo /srv)")x",         // /srv, from the command run
        R"(XDG_DOCUMENTS_DIR=`echo /srv`)",              // /srv, from the command run
        R"(XDG_DOCUMENTS_DIR="$HOME/unterminated)",      // nothing: a syntax error
        R"(XDG_DOCUMENTS_DIR="$HOME/Unused" true)",      // /home/u: the command's variable alone
        "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"relative\"",  // relative
    };
    // Each line becomes the entire file, so no assignment carries over from the previous one. The
    // added newline does not close an open quote: the unterminated value still runs to the end of
    // the file.
    const auto documentsFor = [&](const std::string& line) {
        root.write("config/user-dirs.dirs", line + "\n");
        return special(2, 0);
    };
    for (const auto& [line, printed] : asTheDesktopReadsThem) {
        std::string expected = printed;
        // The table keeps the separator as the desktop prints it, while the lookup drops it:
        // "/home/u/Docs/" is expected as "/home/u/Docs". The length check keeps a lone "/" from
        // becoming empty.
        if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(documentsFor(line), expected) << line;
    }
    // The last row matters most: its first assignment is valid, yet the later relative one still
    // counts as the final value, so the result is the usual folder and not "/home/u/A".
    for (const char* line : theUsualFolder) EXPECT_EQ(documentsFor(line), "/home/u/Documents") << line;
}

TEST(ZqFileSystem, tellsFilesFromFolders) {
    zqtest::TempFolder root;
    std::string file = root.write("f.txt", "x");
    fs::create_directory(root.path() / "d");
    fs::create_symlink(root.path() / "nowhere", root.path() / "dangling");
    std::string folder = root.file("d");
    // The two answers are checked separately because both can be false. That holds for a missing
    // path, an empty one, a link that leads nowhere, and a regular file written with a trailing
    // separator, while a folder may carry one.
    struct Case {
        std::string path;
        bool file;
        bool folder;
    } cases[] = {{file, true, false},
                 {folder, false, true},
                 {folder + "/", false, true},
                 {file + "/", false, false},
                 {root.file("missing"), false, false},
                 {root.file("dangling"), false, false},
                 {"", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZqFileSystem::fileExists(zq(c.path)), c.file) << c.path;
        EXPECT_EQ(ZqFileSystem::folderExists(zq(c.path)), c.folder) << c.path;
    }
}

TEST(ZqFileSystem, movesAndRenamesWithoutEverReplacing) {
    zqtest::TempFolder root;
    std::string a = root.write("a.txt", "A");
    std::string b = root.write("b.txt", "B");
    // This makes dest/a.txt a folder with content, so the move further down meets an entry of
    // another type under the name it needs.
    root.write("dest/a.txt/keep", "folder in the way");

    EXPECT_EQ(ZqFileSystem::renameFile(zq(a), "b.txt"), -402);
    // The code alone would not show a file that was replaced before the refusal, so both contents
    // are read back.
    EXPECT_EQ(zqtest::TempFolder::read(a), "A");
    EXPECT_EQ(zqtest::TempFolder::read(b), "B");
    EXPECT_EQ(ZqFileSystem::moveFileToFolder(zq(a), zq(root.file("dest"))), -402);

    // A link at the destination, even one that leads nowhere, is not replaced either.
    fs::create_symlink(root.path() / "nowhere", root.path() / "link.txt");
    EXPECT_EQ(ZqFileSystem::renameFile(zq(a), "link.txt"), -402);
    // The check looks at the link itself; fs::exists would follow it to the missing target and
    // report false even with the link in place.
    EXPECT_TRUE(fs::is_symlink(root.path() / "link.txt"));

    // New names stay inside the folder.
    for (const char* name : {"../a.txt", "sub/a.txt", "..", ".", ""}) {
        EXPECT_EQ(ZqFileSystem::renameFile(zq(a), name), -417) << name;
    }
    EXPECT_EQ(ZqFileSystem::renameFile(zq(root.file("missing")), "x"), -400);
    EXPECT_EQ(ZqFileSystem::renameFile(zq(a), "c.txt"), 0);
    EXPECT_EQ(zqtest::TempFolder::read(root.file("c.txt")), "A");

    fs::create_directory(root.path() / "other");
    // The file keeps its own name under the new folder, and the separator at the end of the
    // destination is not doubled or refused: c.txt ends up as other/c.txt.
    EXPECT_EQ(ZqFileSystem::moveFileToFolder(zq(root.file("c.txt")), zq(root.file("other/"))), 0);
    EXPECT_EQ(zqtest::TempFolder::read(root.file("other/c.txt")), "A");
    // A destination folder that is missing is not created on the way; the move fails with -400,
    // while an empty source path is a malformed argument and gives -417.
    EXPECT_EQ(ZqFileSystem::moveFileToFolder(zq(b), zq(root.file("missing"))), -400);
    EXPECT_EQ(ZqFileSystem::moveFileToFolder("", zq(root.file("other"))), -417);
}

TEST(ZqFileSystem, movesAndRenamesFolders) {
    zqtest::TempFolder root;
    root.write("src/inner/f", "1");
    // The folder in the way has content, and the move must neither merge src into it nor replace
    // it.
    root.write("dest/src/occupied", "2");
    fs::create_directory(root.path() / "empty");
    std::string src = root.file("src");

    EXPECT_EQ(ZqFileSystem::moveFolderToFolder(zq(src), zq(root.file("dest"))), -402);
    EXPECT_EQ(ZqFileSystem::renameFolder(zq(src + "/"), "dest"), -402);
    EXPECT_EQ(ZqFileSystem::renameFolder(zq(src), "../escape"), -417);
    // The path names a regular file, which the folder functions treat like a folder that is not
    // there.
    EXPECT_EQ(ZqFileSystem::renameFolder(zq(root.file("dest/src/occupied")), "x"), -400);

    EXPECT_EQ(ZqFileSystem::renameFolder(zq(src + "/"), "renamed"), 0);
    EXPECT_EQ(ZqFileSystem::moveFolderToFolder(zq(root.file("renamed")), zq(root.file("empty"))),
              0);
    EXPECT_EQ(zqtest::TempFolder::read(root.file("empty/renamed/inner/f")), "1");
    EXPECT_FALSE(fs::exists(root.path() / "src"));
}

TEST(ZqFileSystem, movesAFolderToAnotherVolume) {
    // The second volume is the shared-memory file system; its folder is removed whatever the
    // test's outcome.
    struct stat shm, here;
    zqtest::TempFolder root;
    // A plain rename cannot cross file systems, so the test needs two that differ. Comparing
    // device numbers shows that; if both folders share one, the move would succeed without
    // exercising this case.
    if (stat("/dev/shm", &shm) != 0 || stat(root.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable volume (/dev/shm missing, read-only or not separate)";
    }
    std::string pattern = "/dev/shm/zqfs-move-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, which is why the pattern is a
    // modifiable string and is used as the path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "cannot create a folder on the second volume";
    }
    // The destructor also runs when a failed assertion or a skip returns early. It uses the
    // error-code form of remove_all so that a file system error does not throw from a destructor.
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } volume{pattern};
    const std::string source = volume.path + "/moved";
    ASSERT_TRUE(fs::create_directory(source));
    {
        std::FILE* f = std::fopen((source + "/data.bin").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("payload", f);
        std::fclose(f);
    }
    EXPECT_EQ(ZqFileSystem::moveFolderToFolder(zq(source), zq(root.path())), 0);
    // With the source gone and the payload at the destination, the result is a move and not merely
    // a copy.
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(zqtest::TempFolder::read(root.path() / "moved" / "data.bin"), "payload");
}

TEST(ZqFileSystem, createsFoldersAndSubfolders) {
    zqtest::TempFolder root;
    std::string deep = root.file("a/b/c");
    // Missing parents are created along the way, and calling it again on the finished folder
    // succeeds. createSubfolder below is stricter: an existing folder gives -402 and a missing
    // parent -400.
    EXPECT_EQ(ZqFileSystem::createFolder(zq(deep + "/")), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(ZqFileSystem::createFolder(zq(deep)), 0);
    EXPECT_EQ(ZqFileSystem::createFolder("relative/path"), -417);
    EXPECT_EQ(ZqFileSystem::createFolder(""), -417);
    std::string file = root.write("file", "x");
    EXPECT_EQ(ZqFileSystem::createFolder(zq(file)), -402);
    // A regular file in the middle of the path counts as something in the way, -402, although
    // ENOTDIR on its own maps to -400.
    EXPECT_EQ(ZqFileSystem::createFolder(zq(file + "/below")), -402);

    EXPECT_EQ(ZqFileSystem::createSubfolder(zq(root.path()), "sub"), 0);
    EXPECT_TRUE(fs::is_directory(root.path() / "sub"));
    EXPECT_EQ(ZqFileSystem::createSubfolder(zq(root.path()), "sub"), -402);
    EXPECT_EQ(ZqFileSystem::createSubfolder(zq(root.file("missing")), "sub"), -400);
    EXPECT_EQ(ZqFileSystem::createSubfolder(zq(root.path()), "x/y"), -417);
}

TEST(ZqFileSystem, createsFoldersWithTheModeItIsGiven) {
    zqtest::TempFolder root;
    // The mask is cleared so that the requested modes reach the disk unchanged; under a common
    // mask of 022, 0777 would come out as 0755. It belongs to the whole process, hence the restore
    // before the checks.
    const mode_t oldMask = umask(0);
    ASSERT_EQ(mkdir(root.file("kept").c_str(), 0755), 0);
    EXPECT_EQ(ZqFileSystem::createFolder(zq(root.file("kept/secrets/cloud")), 0700), 0);
    EXPECT_EQ(ZqFileSystem::createFolder(zq(root.file("plain")), 0777), 0);
    umask(oldMask);
    // The folder that existed keeps its 0755, while both levels made by the call, secrets and
    // cloud, get 0700. The mode applies to created parents too, not just to the last folder.
    EXPECT_EQ(fs::status(root.file("kept")).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(root.file("kept/secrets")).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root.file("kept/secrets/cloud")).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(root.file("plain")).permissions(), fs::perms(0777));
}

TEST(ZqFileSystem, deletesOnlyWhatItIsAskedFor) {
    zqtest::TempFolder root;
    root.write("hidden/.dotfile", "");
    fs::create_directory(root.path() / "empty");
    std::string file = root.write("file", "x");

    // A hidden entry counts as content, so the folder is refused with -419 and the dot file must
    // survive.
    EXPECT_EQ(ZqFileSystem::deleteEmptyFolder(zq(root.file("hidden"))), -419);
    EXPECT_TRUE(fs::exists(root.path() / "hidden/.dotfile"));
    EXPECT_EQ(ZqFileSystem::deleteEmptyFolder(zq(file)), -400);
    EXPECT_EQ(ZqFileSystem::deleteEmptyFolder(""), -417);
    EXPECT_EQ(ZqFileSystem::deleteEmptyFolder(zq(root.file("empty/"))), 0);
    EXPECT_FALSE(fs::exists(root.path() / "empty"));

    // Each delete function handles its own type: a folder given to deleteFile gives -400, just as
    // a file given to deleteEmptyFolder does.
    EXPECT_EQ(ZqFileSystem::deleteFile(zq(root.file("hidden"))), -400);
    EXPECT_EQ(ZqFileSystem::deleteFile(""), -417);
    EXPECT_EQ(ZqFileSystem::deleteFile(zq(file)), 0);
    EXPECT_FALSE(fs::exists(file));
}

namespace {

struct Visit {
    std::string folder;
    std::string name;
    bool isFolder;
    // std::set needs this ordering, which compares the fields in turn. It must cover the same
    // three fields as operator==, or the set would merge visits that equality tells apart.
    bool operator<(const Visit& o) const {
        return std::tie(folder, name, isFolder) < std::tie(o.folder, o.name, o.isFolder);
    }
    bool operator==(const Visit& o) const {
        return folder == o.folder && name == o.name && isFolder == o.isFolder;
    }
};

struct Walk {
    std::vector<Visit> visits;
    // The default is a count no walk reaches, so recording goes on until the entries run out.
    size_t stopAfter = SIZE_MAX;
    // The function is static so that it can be passed as a plain callback; self must be the
    // address of a Walk. Returning false ends the walk: with stopAfter at 1, the first visit makes
    // the size 1, and 1 < 1 is false.
    static bool record(const ZqString& folder, const ZqString& name, bool isFolder, void* self) {
        auto* walk = static_cast<Walk*>(self);
        walk->visits.push_back({folder.text(), name.text(), isFolder});
        return walk->visits.size() < walk->stopAfter;
    }
};

}  // namespace

TEST(ZqFileSystem, walksDirectEntriesOrTheWholeTreeFolderFirst) {
    zqtest::TempFolder root;
    root.write("top.txt", "1");
    root.write("sub/inner.txt", "2");
    fs::create_symlink(root.path() / "top.txt", root.path() / "link");
    const std::string base = root.path().string();

    Walk flat;
    EXPECT_EQ(ZqFileSystem::walkFolder(zq(base + "/"), false, Walk::record, &flat), 0);
    // Entries of one folder may arrive in any order, so they are compared as a set. The size check
    // on the vector is still needed, because a set would hide an entry reported twice.
    std::set<Visit> flatSet(flat.visits.begin(), flat.visits.end());
    // The link is absent here: without the option to follow links, a walk passes over them. The
    // folder is reported without the trailing separator it was given.
    EXPECT_EQ(flatSet, (std::set<Visit>{{base, "top.txt", false}, {base, "sub", true}}));
    EXPECT_EQ(flat.visits.size(), 2u);

    Walk deep;
    EXPECT_EQ(ZqFileSystem::walkFolder(zq(base), true, Walk::record, &deep), 0);
    ASSERT_EQ(deep.visits.size(), 3u);
    // Gives the position of a visit by name, so that the order can be compared: a folder has to be
    // reported before what it contains.
    auto at = [&](const std::string& name) {
        for (size_t i = 0; i < deep.visits.size(); ++i) {
            if (deep.visits[i].name == name) {
                return i;
            }
        }
        return SIZE_MAX;
    };
    EXPECT_LT(at("sub"), at("inner.txt"));
    EXPECT_EQ(deep.visits[at("inner.txt")].folder, base + "/sub");

    Walk stopped;
    stopped.stopAfter = 1;
    // Ending early through the callback has a code of its own, -423, so a caller can tell it from
    // a finished walk and from a failure.
    EXPECT_EQ(ZqFileSystem::walkFolder(zq(base), true, Walk::record, &stopped), -423);
    EXPECT_EQ(stopped.visits.size(), 1u);

    EXPECT_EQ(ZqFileSystem::walkFolder("", true, Walk::record, &stopped), -417);
    EXPECT_EQ(ZqFileSystem::walkFolder(zq(base + "/top.txt"), true, Walk::record, &stopped), -400);
}

// A walk that follows links reports a link as what it leads to, as a packaging tool's linked
// resource must be found; it never enters a linked folder (one linked to its own parent would
// never end), and passes over a link to nothing or to a FIFO as it passes over those themselves.
TEST(ZqFileSystem, aWalkThatFollowsLinksReportsWhatTheyLeadToWithoutEnteringLinkedFolders) {
    zqtest::TempFolder root;
    root.write("top.txt", "1");
    root.write("sub/inner.txt", "2");
    ASSERT_EQ(::mkfifo(root.file("pipe").c_str(), 0600), 0);
    fs::create_symlink(root.path() / "top.txt", root.path() / "linked.txt");
    // The link up leads back to the root from inside it. It must be reported as a folder, yet
    // nothing below it may appear.
    fs::create_symlink(root.path(), root.path() / "sub" / "up");
    fs::create_symlink(root.path() / "nowhere", root.path() / "dangling");
    fs::create_symlink(root.path() / "pipe", root.path() / "linked-pipe");
    const std::string base = root.path().string();

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "flat");
        Walk walk;
        EXPECT_EQ(ZqFileSystem::walkFolder(zq(base), recursive, Walk::record, &walk, ZqFileSystem::WalkLinks::follow),
                  0);
        // The FIFO, the link to it and the dangling link are left out on purpose. The flat walk
        // thus gives three entries and the recursive one five.
        std::set<Visit> expected = {{base, "top.txt", false}, {base, "linked.txt", false}, {base, "sub", true}};
        if (recursive) {
            expected.insert({base + "/sub", "inner.txt", false});
            expected.insert({base + "/sub", "up", true});
        }
        EXPECT_EQ(std::set<Visit>(walk.visits.begin(), walk.visits.end()), expected);
        EXPECT_EQ(walk.visits.size(), expected.size());
    }
}

TEST(ZqFileSystem, choosesTheFirstFreeTemporaryName) {
    zqtest::TempFolder root;
    root.write("TEMP0000", "");
    root.write("TEMP0001", "");
    ZqString out;
    // An empty prefix stands for TEMP. The numbers 0000 and 0001 are taken, so the first free name
    // is TEMP0002; each prefix is searched from 0000, as img shows below.
    EXPECT_EQ(ZqFileSystem::makeUniqueTempName(zq(root.path()), "", out), 0);
    EXPECT_EQ(std::string(out.text()), root.file("TEMP0002"));

    // A folder takes the name too: no file could be created there.
    fs::create_directory(root.path() / "img0000");
    EXPECT_EQ(ZqFileSystem::makeUniqueTempName(zq(root.path()), "img", out), 0);
    EXPECT_EQ(std::string(out.text()), root.file("img0001"));

    // An empty folder means the temporary folder, so TMPDIR must be set and must not already
    // contain an entry named TEMP0000.
    EXPECT_EQ(ZqFileSystem::makeUniqueTempName("", "", out), 0);
    EXPECT_EQ(std::string(out.text()), std::string(getenv("TMPDIR")) + "/TEMP0000");

    EXPECT_EQ(ZqFileSystem::makeUniqueTempName(zq(root.file("missing")), "", out), -400);
    EXPECT_EQ(std::string(out.text()), "");
    EXPECT_EQ(ZqFileSystem::makeUniqueTempName(zq(root.path()), "../x", out), -417);
}

TEST(ZqFileSystem, readsTheOwnersReadOnlyBits) {
    zqtest::TempFolder root;
    std::string file = root.write("f", "x");
    // Of these modes, only those whose owner digit is exactly 4 count as read-only. 0500 lacks
    // write permission too but adds execute, and 0000 has no read permission, so both give false.
    for (auto [mode, readOnly] :
         {std::pair{0400, true}, {0444, true}, {0600, false}, {0500, false}, {0000, false}}) {
        ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
        EXPECT_EQ(ZqFileSystem::isOwnerReadOnly(zq(file)), readOnly) << std::oct << mode;
    }
    EXPECT_FALSE(ZqFileSystem::isOwnerReadOnly(zq(root.file("missing"))));
}

TEST(ZqFileSystem, convertsBetweenFileUrlsAndPaths) {
    ZqString url;
    // The hex escapes end where they should only because t and # are not hex digits; a letter such
    // as a after \xA9 would be taken into the escape.
    ASSERT_TRUE(ZqFileSystem::pathToURL("/tmp/a b/\xC3\xA9t\xC3\xA9#1.qorzqp", url));
    // Each byte of a UTF-8 character is escaped by itself, so the two bytes C3 A9 become %C3%A9.
    // The # must become %23, or reading the URL back would cut the path there as a fragment.
    EXPECT_STREQ(url.text(), "file:///tmp/a%20b/%C3%A9t%C3%A9%231.qorzqp");
    ZqString path;
    ASSERT_TRUE(ZqFileSystem::urlToPath(url.text(), path));
    EXPECT_STREQ(path.text(), "/tmp/a b/\xC3\xA9t\xC3\xA9#1.qorzqp");

    // The scheme is matched without regard to case, and query and fragment are dropped. Refusals
    // cover another host, another scheme, a broken or cut-off escape, and %00, which would end the
    // path early as a C string.
    struct Case {
        const char* url;
        const char* path;  // null: refused
    } cases[] = {
        {"file://localhost/x/y", "/x/y"}, {"FILE:/x%2fy", "/x/y"},
        {"file:///x?query#frag", "/x"},   {"/plain/path", "/plain/path"},
        {"file://otherhost/x", nullptr},  {"https://example.com/x", nullptr},
        {"file:///bad%zz", nullptr},      {"file:///cut%00short", nullptr},
        {"file:///trailing%4", nullptr},  {"", nullptr},
    };
    for (const Case& c : cases) {
        // The starting text shows that a refused URL empties the output and does not leave the old
        // path behind.
        ZqString out("x");
        EXPECT_EQ(ZqFileSystem::urlToPath(c.url, out), c.path != nullptr) << c.url;
        EXPECT_STREQ(out.text(), c.path ? c.path : "") << c.url;
    }
    EXPECT_FALSE(ZqFileSystem::urlToPath(nullptr, path));
    EXPECT_FALSE(ZqFileSystem::pathToURL("", url));
    ASSERT_TRUE(ZqFileSystem::pathToURL("relative", url));
    // A relative path still yields a URL with an absolute path; rfind with position 0 tests only
    // that the text starts with this prefix.
    EXPECT_EQ(std::string(url.text()).rfind("file:///", 0), 0u);
}

TEST(ZqFileSystem, mapsPlatformAndErrnoErrors) {
    // Many codes share one result, and an unknown one such as 9999 falls back to -421. So does 0
    // here, whereas errno 0 in the table below means success and stays 0.
    const std::pair<int32_t, int32_t> cocoa[] = {
        {4, -400},   {258, -400}, {260, -400}, {514, -400}, {255, -401}, {257, -401},
        {513, -401}, {642, -401}, {516, -402}, {640, -403}, {263, -404}, {256, -405},
        {261, -405}, {262, -405}, {264, -405}, {512, -406}, {517, -406}, {518, -406},
        {259, -418}, {515, -421}, {0, -421},   {9999, -421}};
    for (auto [code, expected] : cocoa) {
        EXPECT_EQ(ZqFileSystem::cocoaErrorToFileError(code), expected) << code;
    }
    const std::pair<int, int32_t> posix[] = {{0, 0},         {ENOENT, -400},    {ENOTDIR, -400},
                                             {EACCES, -401}, {EPERM, -401},     {EROFS, -401},
                                             {EEXIST, -402}, {ENOSPC, -403},    {EDQUOT, -403},
                                             {EFBIG, -404},  {ENOTEMPTY, -419}, {EIO, -421}};
    for (auto [error, expected] : posix) {
        EXPECT_EQ(ZqFileSystem::errnoToFileError(error), expected) << error;
    }
}
