#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "BinaryRun.h"
#include "DemoCloud.h"

namespace {

using apptest::Process;
using apptest::User;

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A run that ends by itself: the demonstration on each family until its screens are ready, the
// help, and refused starts. One test per run, so that no test waits for two whole starts.
struct EndingRun {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> output;  // parts of standard output
    std::vector<std::string> error;   // parts of standard error
};

const EndingRun endingRuns[] = {
    {"theDemonstration", {"--demo", "--quit-when-ready"}, 0, {}, {}},
    {"theAcousticDemonstration", {"--demo=acoustic", "--quit-when-ready"}, 0, {}, {}},
    {"theHelp", {"--help"}, 0, {"--demo[=MODEL]", "qor10|qor10-wireless|qor30-wireless|acoustic", "--midi=SYSTEM",
                                "--quit-when-ready", "--help", "--version",
                                std::string("sign in as \"") + DemoCloud::userName + "\" with the",
                                std::string("password \"") + DemoCloud::password + "\""}, {}},
    {"theVersion", {"--version"}, 0, {"Qor Dozore 1."}, {}},
    {"anUnknownOption", {"--fullscreen"}, 2, {}, {"unknown option \"--fullscreen\"", "--help"}},
    {"anUnknownDemoModel", {"--demo=qor20"}, 2, {}, {"unknown demo model"}},
};

class QorDozoreBinaryRun : public testing::TestWithParam<EndingRun> {};

TEST_P(QorDozoreBinaryRun, endsWithItsExitStatus) {
    const EndingRun& row = GetParam();
    User user;
    Process run(user, row.arguments);
    ASSERT_EQ(run.exitStatus(), row.status) << run.standardError();
    for (const auto& part : row.output) EXPECT_TRUE(mentions(run.standardOutput(), part)) << part;
    for (const auto& part : row.error) EXPECT_TRUE(mentions(run.standardError(), part)) << part;
    if (row.arguments.size() == 2) {
        // The quit's steps ran: the window's place is in the defaults, the assignments on disk.
        EXPECT_TRUE(user.stored("NSWindow Frame Main Application Window"));
        EXPECT_TRUE(user.assignmentsWrittenBack(row.arguments.front() == "--demo=acoustic"));
        // All of it in the demonstration's home: nothing in the user's own folders.
        for (const char* own : {"home", "config"}) EXPECT_TRUE(apptest::fs::is_empty(user.folder().path() / own)) << own;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, QorDozoreBinaryRun, testing::ValuesIn(endingRuns),
                         [](const testing::TestParamInfo<EndingRun>& entry) { return std::string(entry.param.name); });

// A first start offscreen, as the README gives it (QT_QPA_PLATFORM=offscreen scripts/run --demo
// --quit-when-ready): the licence agreement waits for a user who is not there, which is as ready as
// the program gets, so the run ends normally without accepting it. Neither it nor the first start
// after the agreement says anything about files that no earlier run has written, nor about the
// librarian's lists, which have no drop markers to miss.
TEST(QorDozoreBinaryTest, aFirstStartIsReadyAtTheAgreementAndSaysNothingOfFilesNotYetWritten) {
    const User::Kind kinds[] = {User::Kind::new_, User::Kind::acceptedOnly};
    for (const User::Kind kind : kinds) {
        SCOPED_TRACE(kind == User::Kind::new_ ? "new user" : "agreement accepted");
        User user(kind);
        Process run(user, {"--demo", "--quit-when-ready"});
        ASSERT_EQ(run.exitStatus(), 0) << run.standardError();
        const std::string said = run.standardOutput() + run.standardError();
        for (const char* part : {"could not be read", "MIDIAssignments.json", "no drop location views",
                                 "were not ready in time"}) {
            EXPECT_FALSE(mentions(said, part)) << part << " in:\n" << said;
        }
        const auto accepted = user.stored("EulaAccepted");
        EXPECT_EQ(accepted && accepted->boolValue(), kind == User::Kind::acceptedOnly);
        // Nothing was written into the documents, so no folder was made there.
        EXPECT_FALSE(std::filesystem::exists(user.folder().path() / User::demoHome / "Documents"));
        EXPECT_FALSE(std::filesystem::exists(user.folder().path() / "home" / "Documents"));
    }
}

// A first start, whose licence agreement keeps the engine from starting: --quit-when-ready
// starts an engine offline beside the agreement, so that resources the engine refuses end the run
// with 2 and the engine's reason, as they end the start of a user who has accepted it.
class QorDozoreBinaryFirstStart : public testing::TestWithParam<bool> {};

TEST_P(QorDozoreBinaryFirstStart, thatQuitsWhenReadyChecksTheEngineBesideTheAgreement) {
    const bool refused = GetParam();
    User user(User::Kind::new_);
    const apptest::fs::path prefix = user.folder().path() / "prefix";
    const apptest::fs::path resources = prefix / "share/qor-dozore";
    apptest::fs::create_directories(prefix / "bin");
    apptest::fs::create_directories(prefix / "share");
    apptest::fs::copy(std::string(ZQ_BINARY_DIR) + "/share/qor-dozore", resources, apptest::fs::copy_options::recursive);
    const apptest::fs::path program = prefix / "bin/qordozore";
    std::error_code linked;
    apptest::fs::create_hard_link(QORDOZORE_UNDER_TEST, program, linked);
    if (linked) apptest::fs::copy_file(QORDOZORE_UNDER_TEST, program);

    if (refused) {
        const apptest::fs::path file = resources / "QorFamily.models";
        std::string text = zqtest::TempFolder::read(file);
        const std::string amplifier = "\"symbolicID\": \"Qor10C_Deluxe\"";
        std::ofstream(file, std::ios::trunc | std::ios::binary)
            << text.replace(text.find(amplifier), amplifier.size(), amplifier + ", \"devices\": [1]");
    }
    for (const char* mode : {"--midi=virtual", "--demo"}) {
        SCOPED_TRACE(mode);
        Process run(user, {mode, "--quit-when-ready"}, program.string());
        const std::optional<int> status = run.exitStatus();
        const std::string said = run.standardError();
        EXPECT_EQ(status, refused ? 2 : 0) << said;
        if (refused) {
            EXPECT_TRUE(mentions(said, "Qor Dozore: the engine cannot start: " +
                                           (resources / "default_preset.json").string() +
                                           " (the default preset) names the model \"Qor10C_Deluxe\""))
                << said;
        } else {
            EXPECT_TRUE(mentions(said, "the licence agreement waits for its user; the engine was started offline "
                                       "beside it, and it can start"))
                << said;
        }
    }
    // The agreement was never accepted by the runs.
    EXPECT_FALSE(UserDefaults((user.folder().path() / "config/Qor Dozore/UserDefaults.plist").string()).boolForKey("EulaAccepted"));
}

INSTANTIATE_TEST_SUITE_P(Each, QorDozoreBinaryFirstStart, testing::Bool(), [](const testing::TestParamInfo<bool>& entry) {
    return std::string(entry.param ? "withTheAmplifierLimitedToAnotherDevice" : "withTheShippedResources");
});

// A forced sequencer that does not open is an error with its reason, never a silent fallback.
TEST(QorDozoreBinaryTest, aForcedSequencerThatCannotOpenEndsWithItsReason) {
    if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    User user;
    Process run(user, {"--midi=alsa"});
    ASSERT_EQ(run.exitStatus(), 2);
    EXPECT_TRUE(mentions(run.standardError(), "the ALSA sequencer cannot be opened: ")) << run.standardError();
}

// A running demonstration: a second start of the same user is refused with 3 while the first goes
// on, having brought the first one's window to the front (the first answers once its main thread
// has done so), and SIGTERM then quits the first through the normal steps. The settings and data
// folders hold the lock, so no fallback place is used.
TEST(QorDozoreBinaryTest, aSecondInstanceIsRefusedAndSigtermQuitsTheFirstNormally) {
    User user;
    Process first(user, {"--demo"});
    // The window's place is stored as the main window loads, after the quit signals are taken; a
    // second start can reach the first once its socket is there.
    const apptest::fs::path socket = apptest::fs::path(user.defaultsPath()).parent_path() / "instance.socket";
    ASSERT_TRUE(first.waitFor(
        [&] { return user.stored("NSWindow Frame Main Application Window").has_value() && apptest::fs::exists(socket); },
        "the window and the socket"))
        << first.standardError();
    ASSERT_TRUE(first.running()) << first.standardError();

    Process second(user, {"--demo", "--quit-when-ready"});
    ASSERT_EQ(second.exitStatus(), 3);
    EXPECT_TRUE(mentions(second.standardError(), "Qor Dozore is already running.")) << second.standardError();
    EXPECT_TRUE(mentions(second.standardError(), "its window was brought to the front.")) << second.standardError();
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(mentions(first.standardError(), "instance lock")) << first.standardError();

    first.signal(SIGTERM);
    ASSERT_EQ(first.exitStatus(), 0) << first.standardError();
    EXPECT_TRUE(user.assignmentsWrittenBack());
}

// Two starts at once: the second starts while the first holds the lock and does not listen yet
// (the program under test stops itself there, where a desktop's two starts meet by chance). The
// second waits for it; the first, let go on, makes its window, brings it to the front and answers,
// so the second ends with 3 and shows no alert.
TEST(QorDozoreBinaryTest, aSecondStartBeforeTheFirstListensBringsTheFirstToTheFront) {
    User user;
    Process first(user, {"--demo"}, QORDOZORE_UNDER_TEST, {"QORDOZORE_TEST_STOP_BEFORE_LISTENING=1"});
    ASSERT_TRUE(first.waitFor([&] { return first.stopped(); }, "the stop before listening")) << first.standardError();
    const apptest::fs::path socket = apptest::fs::path(user.defaultsPath()).parent_path() / "instance.socket";
    EXPECT_FALSE(apptest::fs::exists(socket));

    Process second(user, {"--demo", "--quit-when-ready"}, QORDOZORE_UNDER_TEST);
    second.waitFor([&] { return mentions(second.standardError(), "Qor Dozore is already running."); },
                   "the word that another instance runs");
    first.signal(SIGCONT);
    ASSERT_EQ(second.exitStatus(), 3) << second.standardError();
    EXPECT_TRUE(mentions(second.standardError(), "its window was brought to the front.")) << second.standardError();

    ASSERT_TRUE(first.waitFor([&] { return first.handles(SIGTERM); }, "the quit signal's handler")) << first.standardError();
    first.signal(SIGTERM);
    ASSERT_EQ(first.exitStatus(), 0) << first.standardError();
    EXPECT_FALSE(apptest::fs::exists(socket));
}

// A display that is named but has no server: a first start says so and ends with 2; a second one
// whose running instance cannot be reached (its socket gone) cannot show its alert, says so and
// ends with 3. Neither is ended by the toolkit.
TEST(QorDozoreBinaryTest, withoutAUsableDisplayAStartSaysSoAndEnds) {
    // A display number no server of this machine has.
    int number = 7000 + static_cast<int>(::getpid() % 1000);
    while (apptest::fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string display = ":" + std::to_string(number);
    const std::vector<std::string> noDisplay = {"DISPLAY=" + display, "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    {
        User user;
        Process run(user, {"--demo", "--quit-when-ready"}, QORDOZORE_UNDER_TEST, noDisplay);
        ASSERT_EQ(run.exitStatus(), 2) << run.standardError();
        EXPECT_TRUE(mentions(run.standardError(), "Qor Dozore: no display can be reached (DISPLAY=" + display +
                                                      "); not starting."))
            << run.standardError();
    }
    User user;
    Process first(user, {"--demo"}, QORDOZORE_UNDER_TEST);
    const apptest::fs::path socket = apptest::fs::path(user.defaultsPath()).parent_path() / "instance.socket";
    ASSERT_TRUE(first.waitFor([&] { return first.handles(SIGTERM); }, "the quit signal's handler")) << first.standardError();
    ASSERT_TRUE(apptest::fs::remove(socket));
    Process second(user, {"--demo"}, QORDOZORE_UNDER_TEST, noDisplay);
    ASSERT_EQ(second.exitStatus(), 3) << second.standardError();
    EXPECT_TRUE(mentions(second.standardError(), "Qor Dozore: the running instance cannot be reached.\n"))
        << second.standardError();
    EXPECT_TRUE(mentions(second.standardError(), "Qor Dozore: the message cannot be shown: no display can be reached "
                                                 "(DISPLAY=" + display + ").\n"))
        << second.standardError();
    first.signal(SIGTERM);
    ASSERT_EQ(first.exitStatus(), 0) << first.standardError();
}

// A settings or data folder that cannot hold the lock (a file in its place, or read-only) moves the
// lock to the one fallback place of the user: the first start says why and runs; a second one is
// refused all the same, though its environment names another runtime and temporary folder (a shell
// beside the desktop session). The program under test keeps that place in the user's folder.
void oneInstanceWithAnUnusableFolder(User& user, const std::string& folder = "the settings folder",
                                     const std::string& reason = "") {
    Process first(user, {"--demo"}, QORDOZORE_UNDER_TEST, {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(first.waitFor([&] { return mentions(first.standardError(), "cannot hold the instance lock"); },
                              "the word that a folder cannot hold the lock"))
        << first.standardError();
    ASSERT_TRUE(first.running()) << first.standardError();
    const std::string fallback = "/qordozore-" + std::to_string(::getuid()) + "/instance.lock";
    EXPECT_TRUE(mentions(first.standardError(), folder + " cannot hold the instance lock (" + reason))
        << first.standardError();
    EXPECT_TRUE(mentions(first.standardError(), "using " + (user.lockRoot() / "tmp").string() + fallback))
        << first.standardError();

    const auto runtime = user.folder().path() / "session-runtime";
    apptest::fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    Process second(user, {"--demo", "--quit-when-ready"}, QORDOZORE_UNDER_TEST,
                   {"XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + runtime.string()});
    ASSERT_EQ(second.exitStatus(), 3) << second.standardError();
    EXPECT_TRUE(mentions(second.standardError(), "Qor Dozore is already running.")) << second.standardError();
    // The refused start names no place it does not use, and no reason is cut short.
    EXPECT_FALSE(mentions(second.standardError(), "using")) << second.standardError();
    EXPECT_FALSE(mentions(second.standardError(), "()")) << second.standardError();
    ASSERT_TRUE(first.waitFor([&] { return first.handles(SIGTERM); }, "the quit signal's handler")) << first.standardError();
    first.signal(SIGTERM);
    EXPECT_EQ(first.exitStatus(), 0) << first.standardError();
}

// The application's own folder in the demonstration's data folder, where its data lock lies.
const std::string demoDataLockFolder = apptest::User::demoHome + ".local/share/Corvalt/Qor Dozore";

TEST(QorDozoreBinaryTest, aFileInPlaceOfTheSettingsFolderStillAllowsOneInstanceOnly) {
    User user;
    apptest::fs::remove_all(apptest::fs::path(user.defaultsPath()).parent_path());
    user.folder().write(apptest::User::demoHome + ".config/Qor Dozore", "not a folder");
    oneInstanceWithAnUnusableFolder(user);
}

TEST(QorDozoreBinaryTest, aFileInPlaceOfTheDataFolderStillAllowsOneInstanceOnly) {
    User user;
    user.folder().write(demoDataLockFolder, "not a folder");
    oneInstanceWithAnUnusableFolder(user, "the data folder");
}

TEST(QorDozoreBinaryTest, aFolderAtTheSettingsLockStillAllowsOneInstanceOnly) {
    User user;
    const apptest::fs::path lock = apptest::fs::path(user.defaultsPath()).parent_path() / "instance.lock";
    apptest::fs::create_directories(lock);
    // The reason whole: the lock file and what is in its place.
    oneInstanceWithAnUnusableFolder(user, "the settings folder", lock.string() + ": Is a directory)");
}

TEST(QorDozoreBinaryTest, aReadOnlySettingsFolderStillAllowsOneInstanceOnly) {
    User user;
    const apptest::fs::path settings = apptest::fs::path(user.defaultsPath()).parent_path();
    ::chmod(settings.c_str(), 0500);
    if (::access(settings.c_str(), W_OK) == 0) {
        ::chmod(settings.c_str(), 0700);
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    oneInstanceWithAnUnusableFolder(user);
    ::chmod(settings.c_str(), 0700);
}

// The data folder on a disk that cannot take it, read-only or out of inodes: the start names the
// system's reason for the folder it could not make and the place it uses instead. Root writes
// through permission bits, so a mount of the run's own (in a mount namespace of its own) stands
// for such a disk.
TEST(QorDozoreBinaryTest, aDataFolderOnADiskThatCannotTakeItIsNamedWithItsReason) {
    const struct {
        const char* what;
        std::string options;
        std::string reason;
    } rows[] = {
        {"a read-only disk", "ro", "Read-only file system"},
        {"a disk without free inodes", "nr_inodes=1", "No space left on device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        User user;
        const apptest::fs::path disk = user.folder().path() / apptest::fs::path(demoDataLockFolder).parent_path();
        apptest::fs::create_directories(disk);
        Process run(user,
                    {"-m", "sh", "-c", "mount -t tmpfs -o \"$0\" qordozore-test \"$1\" || exit 99; shift; exec \"$@\"",
                     row.options, disk.string(), QORDOZORE_UNDER_TEST, "--demo", "--quit-when-ready"},
                    "unshare");
        const auto status = run.exitStatus();
        if (status == 99 || (status == 1 && mentions(run.standardError(), "unshare"))) {
            GTEST_SKIP() << "no mount namespace of its own here: " << run.standardError();
        }
        ASSERT_EQ(status, 0) << run.standardError();
        const std::string fallback =
            (user.lockRoot() / "tmp").string() + "/qordozore-" + std::to_string(::getuid()) + "/instance.lock";
        EXPECT_TRUE(mentions(run.standardError(), "the data folder cannot hold the instance lock (" +
                                                      (disk / "Qor Dozore").string() + ": the folder cannot be made: " +
                                                      row.reason + "); using " + fallback))
            << run.standardError();
    }
}

// Neither the folders nor the fallback can hold the lock: the start refuses and names every reason.
TEST(QorDozoreBinaryTest, withoutAnyPlaceForTheLockTheRefusalNamesEveryReason) {
    User user;
    apptest::fs::remove_all(apptest::fs::path(user.defaultsPath()).parent_path());
    user.folder().write(apptest::User::demoHome + ".config/Qor Dozore", "not a folder");
    user.folder().write(demoDataLockFolder, "not a folder");
    user.folder().write("locks/tmp/qordozore-" + std::to_string(::getuid()), "not a folder either");
    Process run(user, {"--demo", "--quit-when-ready"}, QORDOZORE_UNDER_TEST);
    ASSERT_EQ(run.exitStatus(), 3) << run.standardError();
    const std::string said = run.standardError();
    EXPECT_TRUE(mentions(said, "the settings folder cannot hold the instance lock (")) << said;
    EXPECT_TRUE(mentions(said, "the data folder cannot hold the instance lock (")) << said;
    EXPECT_TRUE(mentions(said, "nor can the fallback place (" + (user.lockRoot() / "tmp").string() + "/qordozore-"))
        << said;
    EXPECT_TRUE(mentions(said, "not starting")) << said;
}

// One instance per user's data: five starts at once, each with a settings folder of its own and
// all on one data folder, leave one running. Beside it a start on another data folder runs, and
// so does a demonstration (its own folders); one on the running instance's settings folder does
// not.
TEST(QorDozoreBinaryTest, oneInstanceRunsOnADataFolderWhateverItsSettingsFolder) {
    User user(User::Kind::new_);
    const auto config = [&user](int index) {
        return "XDG_CONFIG_HOME=" + user.folder().file("config-" + std::to_string(index));
    };
    std::vector<std::unique_ptr<Process>> starts;
    for (int index = 0; index < 5; ++index) {
        starts.push_back(std::make_unique<Process>(user, std::vector<std::string>{"--midi=virtual"}, QORDOZORE_BINARY,
                                                   std::vector<std::string>{config(index)}));
    }
    const auto ended = [&starts] {
        return std::count_if(starts.begin(), starts.end(), [](const auto& start) { return !start->running(); });
    };
    ASSERT_TRUE(Process::waitUntil([&] { return ended() >= 4; }, "four of five starts \"qordozore --midi=virtual\" to end"));
    int running = -1;
    for (int index = 0; index < 5; ++index) {
        if (starts[index]->running()) {
            running = index;
            continue;
        }
        EXPECT_EQ(starts[index]->exitStatus(), 3) << starts[index]->standardError();
        EXPECT_TRUE(mentions(starts[index]->standardError(), "Qor Dozore is already running."));
    }
    ASSERT_NE(running, -1);

    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> changes;
        int status;
    } rows[] = {
        {"another data folder", {"--midi=virtual", "--quit-when-ready"},
         {config(5), "XDG_DATA_HOME=" + user.folder().file("data-2")}, 0},
        {"a demonstration", {"--demo", "--quit-when-ready"}, {}, 0},
        {"the running one's settings, another data folder", {"--midi=virtual", "--quit-when-ready"},
         {config(running), "XDG_DATA_HOME=" + user.folder().file("data-3")}, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Process beside(user, row.arguments, QORDOZORE_BINARY, row.changes);
        EXPECT_EQ(beside.exitStatus(), row.status) << beside.standardError();
    }
    ASSERT_TRUE(starts[running]->waitFor([&] { return starts[running]->handles(SIGTERM); }, "the quit signal's handler"))
        << starts[running]->standardError();
    starts[running]->signal(SIGTERM);
    EXPECT_EQ(starts[running]->exitStatus(), 0) << starts[running]->standardError();
}

// The background queues end their work before main returns, so that none of their tasks runs
// while static destruction takes away what they read (the librarian's list reads go through the
// engine's tables). The program under test keeps two queues of the program busy to the end and
// lingers after main; a task of theirs that runs then says so. Both ends: a start the engine
// refuses (the models limit an amplifier to another device), and a quit by SIGTERM while the
// demonstration's lists sync.
TEST(QorDozoreBinaryTest, noQueueTaskRunsAfterMainAtARefusedStartOrAQuit) {
    const std::string ranAfterMain = "a queue's task ran after main returned";
    const std::vector<std::string> busy = {"QORDOZORE_TEST_BUSY_QUEUES=1"};
    {
        User user;
        const apptest::fs::path prefix = user.folder().path() / "prefix";
        const apptest::fs::path resources = prefix / "share/qor-dozore";
        apptest::fs::create_directories(prefix / "bin");
        apptest::fs::create_directories(prefix / "share");
        apptest::fs::copy(std::string(ZQ_BINARY_DIR) + "/share/qor-dozore", resources, apptest::fs::copy_options::recursive);
        const apptest::fs::path program = prefix / "bin/qordozore";
        std::error_code linked;
        apptest::fs::create_hard_link(QORDOZORE_UNDER_TEST, program, linked);
        if (linked) apptest::fs::copy_file(QORDOZORE_UNDER_TEST, program);
        const apptest::fs::path models = resources / "QorFamily.models";
        std::string text = zqtest::TempFolder::read(models);
        const std::string amp = "\"symbolicID\": \"Qor10C_Deluxe\"";
        ASSERT_NE(text.find(amp), std::string::npos);
        std::ofstream(models, std::ios::trunc | std::ios::binary)
            << text.replace(text.find(amp), amp.size(), amp + ", \"devices\": [1]");
        Process refused(user, {"--demo", "--quit-when-ready"}, program.string(), busy);
        EXPECT_EQ(refused.exitStatus(), 2) << refused.standardError();
        EXPECT_TRUE(mentions(refused.standardError(), "the engine cannot start")) << refused.standardError();
        EXPECT_FALSE(mentions(refused.standardError(), ranAfterMain)) << refused.standardError();
    }
    User user;
    Process quit(user, {"--demo"}, QORDOZORE_UNDER_TEST, busy);
    // The window's place is stored as the main window loads; the demonstration's vezurozer
    // connects then, and the librarian reads its lists.
    ASSERT_TRUE(quit.waitFor([&] { return user.stored("NSWindow Frame Main Application Window").has_value(); },
                             "the window's place"))
        << quit.standardError();
    quit.signal(SIGTERM);
    EXPECT_EQ(quit.exitStatus(), 0) << quit.standardError();
    EXPECT_FALSE(mentions(quit.standardError(), ranAfterMain)) << quit.standardError();
    EXPECT_TRUE(user.assignmentsWrittenBack());
}

}  // namespace
