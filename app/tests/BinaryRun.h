#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "UserDefaults.h"
#include "TestPaths.h"

extern char** environ;

// Runs of a real program for the tests of the binary: a user of its own and a process with its
// output in files.
namespace apptest {

namespace fs = std::filesystem;

// The bound of each wait for a run: generous for a start under the sanitizers on a loaded
// machine (a start that is not ready quits by itself after 60 s), and short enough that a test
// whose start hangs fails with that start's name well before CTest's own bound of 300 s ends it
// without a word. A run that ends sooner is never held back.
constexpr auto runBound = std::chrono::seconds(120);

// A user of the real binary: a home and XDG folders of its own, the agreement accepted through
// the defaults layer as a first start leaves it. A new user has neither. The runs here are
// demonstrations, which keep their settings and documents in a home of their own below the
// user's data folder: that is where a user is prepared and read.
class User {
public:
    static constexpr const char* assignmentFiles[] = {"MIDIAssignments.json", "QorAcousticMIDIAssignments.json"};
    static inline const std::string demoHome = "data/Taloran/Qor Dozore Demo/";
    static inline const std::string assignmentsFolder = demoHome + "Documents/Taloran/Qor Dozore/MIDIAssignments/";
    static inline const std::string seededAssignments =
        "{\"presetIndexAssigments\":{\"2\":{\"midiChannelNumber\":0,\"midiProgramChangeNumber\":5}}}";

    enum class Kind {
        returning,       // the agreement accepted and an assignment file of each family
        acceptedOnly,    // the agreement accepted, nothing else written yet
        new_,            // a fresh home: nothing at all
    };
    explicit User(Kind kind = Kind::returning) {
        for (const char* name : {"home", "config", "data", "tmp", "locks/tmp"}) fs::create_directories(folder_.path() / name);
        if (kind == Kind::new_) return;
        UserDefaults defaults(defaultsPath());
        EXPECT_EQ(defaults.setBool("EulaAccepted", true), UserDefaults::Status::Ok);
        if (kind == Kind::acceptedOnly) return;
        // A MIDI assignment of each family, on one line: the quit writes the file back in its
        // own form.
        for (const char* name : assignmentFiles) folder_.write(assignmentsFolder + name, seededAssignments);
    }
    std::string defaultsPath() const {
        return (folder_.path() / demoHome / ".config" / "Qor Dozore" / "UserDefaults.plist").string();
    }
    fs::path dataFolder() const { return folder_.path() / "data"; }
    // Where the program's per-user fallback lock goes for this user ("run/user", "tmp" below it).
    fs::path lockRoot() const { return folder_.path() / "locks"; }
    std::vector<std::string> environment() const {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name != "TMPDIR") variables.push_back(variable);
        }
        variables.push_back("HOME=" + (folder_.path() / "home").string());
        variables.push_back("XDG_CONFIG_HOME=" + (folder_.path() / "config").string());
        variables.push_back("XDG_DATA_HOME=" + dataFolder().string());
        variables.push_back("TMPDIR=" + (folder_.path() / "tmp").string());
        // The per-user fallback of the instance lock, inside this user's folder: read by the
        // program under test (QORDOZORE_UNDER_TEST) only, never by the shipped one.
        variables.push_back("QORDOZORE_TEST_INSTANCE_LOCK_ROOT=" + lockRoot().string());
        return variables;
    }
    // The stored defaults, read afresh.
    std::optional<PlatformValue> stored(const std::string& key) const { return UserDefaults(defaultsPath()).objectForKey(key); }
    // Whether the quit wrote the family's MIDI assignments back (still holding the seeded one).
    bool assignmentsWrittenBack(bool acoustic = false) const {
        const std::string text = zqtest::TempFolder::read(folder_.path() / (assignmentsFolder + assignmentFiles[acoustic]));
        return text != seededAssignments && text.find("\"midiProgramChangeNumber\": 5") != std::string::npos;
    }
    const zqtest::TempFolder& folder() const { return folder_; }

private:
    zqtest::TempFolder folder_;
};

// One run of the binary with its standard output and error in files.
class Process {
public:
    // `changes` alter the user's environment: "NAME=value" sets, a bare "NAME" removes.
    Process(const User& user, const std::vector<std::string>& arguments, const std::string& program = QORDOZORE_BINARY,
            const std::vector<std::string>& changes = {})
        : output_(user.folder().file("out-" + std::to_string(++count_))) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        name_ = fs::path(program).filename().string();
        for (const std::string& argument : arguments) name_ += " " + argument;
        std::vector<char*> args;
        for (auto& argument : argv) args.push_back(argument.data());
        args.push_back(nullptr);
        std::vector<std::string> environment = user.environment();
        for (const std::string& change : changes) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(environment, [&name](const std::string& variable) {
                return variable.substr(0, variable.find('=')) == name;
            });
            if (change.find('=') != std::string::npos) environment.push_back(change);
        }
        std::vector<char*> env;
        for (auto& variable : environment) env.push_back(variable.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (output_ + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (output_ + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // The exit status once the process ended (-1 for one ended by a signal), or none when it
    // still runs after the bound, which fails the test naming the start.
    std::optional<int> exitStatus() {
        waitUntil([this] { return poll(); }, "the start \"" + name_ + "\" to end");
        return status_;
    }
    // Waits, within the bound, until the condition holds or the process has ended; answers
    // whether the condition held. Running past the bound fails the test naming the start and
    // what it waited for.
    bool waitFor(const std::function<bool()>& condition, const std::string& what) {
        waitUntil([&] { return condition() || poll(); }, what + " of the start \"" + name_ + "\"");
        return condition();
    }
    // The program and its arguments, as the messages name the start.
    const std::string& name() const { return name_; }
    bool running() { return !poll(); }
    // Whether the process has a handler of its own for the signal (the program takes SIGTERM
    // just before its start, after the instance lock): a signal sent sooner ends it as the
    // system does.
    bool handles(int number) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
        }
        return false;
    }
    // Whether the process is stopped (by SIGSTOP), as the system reports its state.
    bool stopped() const {
        const std::string stat = zqtest::TempFolder::read("/proc/" + std::to_string(pid_) + "/stat");
        const auto end = stat.rfind(") ");
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
    }
    void signal(int number) const { ::kill(pid_, number); }
    std::string standardOutput() const { return zqtest::TempFolder::read(output_ + ".stdout"); }
    std::string standardError() const { return zqtest::TempFolder::read(output_ + ".stderr"); }

    // Waits, within the bound, until the condition holds; answers whether it did. Running past
    // the bound fails the test with what was awaited, and how long.
    static bool waitUntil(const std::function<bool()>& condition, const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + runBound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "waited " << runBound.count() << " s for " << what << " in vain";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    bool poll() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    static inline int count_ = 0;
    std::string output_;
    std::string name_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace apptest
