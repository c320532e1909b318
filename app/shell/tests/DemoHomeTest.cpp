/*
 * Checks that entering the demonstration redirects the process's own folder variables below one
 * root, while programs it starts still get the user's real home. Both tests change process-wide
 * state, so each first makes a guard that records the variables and restores them on leaving. The
 * first test builds a fake home in a temporary folder, enters the root derived from it, then
 * compares variables, resolved folders and a child shell's view. The second feeds in unusable
 * roots and expects a refusal with a reason and an unchanged HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "DemoHome.h"
#include "TempFolder.h"
#include "UserDefaults.h"
#include "ZqFileSystem.h"
#include "ZqSpecialFolder.h"
#include "ZqSystem.h"

namespace {

namespace fs = std::filesystem;

// Puts the variables back as they were when it goes away.
class EnvironmentGuard {
public:
    EnvironmentGuard() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XAUTHORITY", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from an empty one, so the destructor
            // knows whether to set it again or unset it.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        // The environment for started programs is held apart from the variables above, so it is
        // reset too, or it would carry over into the next test.
        ZqSystem::setProgramEnvironment({});
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

// A failed lookup gives an empty string, which cannot pass the caller's prefix check.
std::string documentsFolder() {
    ZqString folder;
    return ZqFileSystem::getSpecialFolder(kZqSpecialFolderDocuments, kZqDomainUser, folder) == 0 ? folder.text()
                                                                                                  : "";
}

// Every place the program looks for moves below the demonstration's root; the display's
// authority file and the programs it starts keep the user's real ones.
TEST(DemoHome, movesEveryFolderBelowItsRootAndStartedProgramsKeepTheRealOnes) {
    const EnvironmentGuard guard;
    const zqtest::TempFolder real;
    const fs::path home = real.path() / "home";
    fs::create_directories(home);
    // With XAUTHORITY unset below, this file is what the later check expects the variable to name.
    std::ofstream(home / ".Xauthority") << "cookie";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (real.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (real.path() / "config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (home / "RealDocuments").c_str(), 1);
    ::unsetenv("XAUTHORITY");

    const std::string root = DemoHome::rootFromEnvironment();
    EXPECT_EQ(root, (real.path() / "data" / "Taloran" / "Qor Dozore Demo").string());
    std::string reason;
    ASSERT_TRUE(DemoHome::enter(root, reason)) << reason;

    struct stat status {};
    ASSERT_EQ(::stat(root.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(env("HOME"), root);
    EXPECT_EQ(env("XDG_CONFIG_HOME"), root + "/.config");
    EXPECT_EQ(env("XDG_DATA_HOME"), root + "/.local/share");
    EXPECT_EQ(env("XDG_CACHE_HOME"), root + "/.cache");
    EXPECT_EQ(env("XDG_STATE_HOME"), root + "/.local/state");
    EXPECT_EQ(env("XDG_DOCUMENTS_DIR"), "(unset)");
    EXPECT_EQ(env("XAUTHORITY"), (home / ".Xauthority").string());
    // Searching backwards from position 0 can match only at the start; the added slash keeps out a
    // sibling folder whose name merely begins like the root.
    EXPECT_EQ(documentsFolder().rfind(root + "/", 0), 0u) << documentsFolder();
    EXPECT_EQ(UserDefaults::standardPath().rfind(root + "/", 0), 0u) << UserDefaults::standardPath();

    // A program started now sees the real home.
    const fs::path out = real.path() / "seen";
    // The shell writes under a temporary name and then renames it, so once the awaited file exists
    // its content is complete.
    const std::string script = "printf %s \"$HOME\" > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                               out.string() + "'";
    const char* arguments[] = {"sh", "-c", script.c_str(), nullptr};
    ASSERT_TRUE(ZqSystem::startProgram(arguments));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the deadline passed, the stream reads as empty and the comparison fails.
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), home.string());
}

TEST(DemoHome, aRootThatCannotBeMadeLeavesTheEnvironmentAsItWas) {
    const EnvironmentGuard guard;
    const zqtest::TempFolder real;
    const std::string blocked = real.write("file", "not a folder");
    const std::string before = env("HOME");
    // In turn: an empty root, a relative one, one below a regular file, and the regular file
    // itself.
    for (const std::string& root : {std::string(), std::string("relative/demo"), blocked + "/Demo", blocked}) {
        std::string reason;
        EXPECT_FALSE(DemoHome::enter(root, reason)) << root;
        EXPECT_FALSE(reason.empty()) << root;
        EXPECT_EQ(env("HOME"), before) << root;
    }
}

}  // namespace
