// Crash points of the user's cloud preset cache: each operation that moves preset files and
// records runs in a child process (this test executable, started again with the same test
// name) that ends itself with _exit right after its k-th file-system change below the cache
// folder, for k = 1, 2, ... until the operation and the program's quit after it complete. The
// simulated service lives in this process, so that what the child sent outlives it.
//
// After each child this process starts the program again twice, on the cache folder and on a
// copy of it (with a copy of the service): once signing in again with the cached session, as
// the program does at a start, then the other account; once offline at the start, then bob
// first and ann after him once the service is back. Each account signs in in turn, a sync pass
// runs for it, and at each turn the check finds:
// - every preset saved and not deleted is, with its latest bytes, in its account's list (while
//   another account is signed in: in the cache folder), kept for it, or held by the service
//   for it (an edit the child did not finish may have left either its old or its new bytes; a
//   save that never answered may have left nothing);
// - a deletion that answered success before the end never comes back, neither in the list
//   (its bytes or its service id) nor on the service after the account's sync pass;
// - no account's list or service tones hold another account's bytes.
// "In its list", "kept for it" and "held by the service" are each checked where they must be
// and with the bytes compared (the tone id aside): at the account's own turn only its list and
// the service count, so a restore that leaves kept files where they are fails; at another's
// turn only the account's own kept folder and the service (and, where nothing named the
// cache's owner, the folder kept for no account).
// Every save carries a mark "#<n>#" of its own in its bytes, so that the check can find the
// bytes wherever the cache keeps them. A failure names the operation, k, the change the child
// ended after (what and the path), what is lost and where it was looked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudManagerTestSupport.h"
#include "ZqFileChanges.h"
#include "ZqTime.h"

extern char** environ;

// Named, so that nothing here meets a helper of the test files compiled in the same batch.
namespace cachecrashpoint {

namespace fs = std::filesystem;
using managertest::DeadPort;
using managertest::filesBelow;
using managertest::hexOf;
using managertest::marksIn;
using managertest::readFile;
using managertest::writeFile;
using uxwebtest::bufferOf;

// The exit status of a child that ended itself at its k-th change.
constexpr int kEndedAtChange = 86;
// How long a child or a wait may take before the test calls it a hang.
constexpr int kWatchdogSeconds = 120;
// More changes than any operation here makes: a bound that turns a loop into a failure.
constexpr int kMostChanges = 400;

// What the parent tells the child.
constexpr const char* kRootVariable = "ZQ_CACHE_CRASH_ROOT";
constexpr const char* kPortVariable = "ZQ_CACHE_CRASH_PORT";
constexpr const char* kChangeVariable = "ZQ_CACHE_CRASH_K";
constexpr const char* kReportVariable = "ZQ_CACHE_CRASH_REPORT";
// The descriptors of the hand-shake: the child says it is ready on the first and waits for a
// byte on the second before it starts counting.
constexpr int kReadyDescriptor = 100;
constexpr int kGoDescriptor = 101;

struct Account {
    const char* name;
    const char* password;
};
constexpr Account kAnn{"ann", "annsSecret1"};
constexpr Account kBob{"bob", "bobsSecret2"};

// The service's tones before every child, in the order they are added (ids from 100 on), with
// the marks of their bytes.
constexpr uint64_t kFirstToneID = 100;
struct SeedTone {
    const char* owner;
    const char* name;
    int mark;
};
constexpr SeedTone kSeedTones[] = {
    {"ann", "Alpha", 1}, {"ann", "Beta", 2}, {"ann", "Gamma", 3}, {"bob", "Bravo", 21}};
constexpr uint64_t kAlphaID = kFirstToneID;
constexpr uint64_t kBetaID = kFirstToneID + 1;
constexpr uint64_t kGammaID = kFirstToneID + 2;
// The marks of what the child saves: a new preset, and the edit of Alpha.
constexpr int kNewMark = 10;
constexpr int kEditMark = 11;
// A tone another computer of ann's adds while the child waits to sync.
constexpr int kEchoMark = 4;
// A file the cache holds without an entry; a preset kept earlier under an id the cache uses
// again; a second edit of Alpha.
constexpr int kStrayMark = 14;
constexpr int kKiloMark = 12;
constexpr int kSecondEditMark = 13;
// Bytes of ann's in Alpha's file that its entry does not name.
constexpr int kOtherBytesMark = 15;

std::string markText(int mark) { return "#" + std::to_string(mark) + "#"; }

std::string presetBytes(const std::string& name, int mark) {
    return "{\"data\": {\"meta\": {\"name\": \"" + name + "\"}, \"edit\": \"" + markText(mark) +
           "\", \"blocks\": [1, 2, 3]}}";
}

// The bytes of a preset file as the check compares them: without a tone id, in one form.
std::string contentOf(const std::string& bytes) {
    ZqVariant preset;
    if (!ZqVariant::fromJSON(bufferOf(bytes), preset)) {
        return bytes;
    }
    if (preset.get("data").get("meta").dictionary() != nullptr) {
        ZqVariant::Dictionary* meta = preset["data"]["meta"].dictionary();
        auto tnid = meta->find(ZqVariant("tnid"));
        if (!tnid.atEnd()) {
            meta->remove(tnid);
        }
    }
    ZqBuffer out;
    preset.toJSON(out);
    return uxwebtest::textOf(out);
}

CloudServiceHosts::Table loopbackHosts() {
    CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
    hosts[0] = "127.0.0.1";
    return hosts;
}

// One start of the program on a cache folder: a manager reporting to a recording integrator,
// with waits for its notifications (bounded only to turn a hang into a failure).
class Program {
public:
    Program(const std::string& root, int32_t firstLocalID) : nextLocalID_(firstLocalID) {
        integrator_.onPush = [this](const zqtest::RecordingIntegrator::Push& push) {
            std::lock_guard<std::mutex> guard(lock_);
            ++counts_[push.param];
            changed_.notify_all();
        };
        manager_ = std::make_unique<CloudAssetManager>(
            &integrator_, &integrator_, root, "QorTest", "1.2.0", managertest::kKey, 0, false,
            true, managertest::kExtension, 0x240002u);
        manager_->setLocalIDSourceForTesting([this] { return nextLocalID_++; });
    }
    ~Program() { quit(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    CloudAssetManager& manager() { return *manager_; }

    // The program quits: the manager's teardown runs.
    void quit() {
        manager_.reset();
        integrator_.onPush = nullptr;
    }

    // The start's automatic sign-in with the cached session; true once it settled.
    bool autoLogin() {
        const size_t ended = count("userCloudPresetSyncEnded");
        const size_t completed = count("loginCompleted");
        const size_t terminated = count("loginTerminated");
        if (manager_->performAutoLogin() != 0) {
            return true;
        }
        std::unique_lock<std::mutex> guard(lock_);
        const bool settled =
            changed_.wait_for(guard, std::chrono::seconds(kWatchdogSeconds), [&] {
                return counts_["loginTerminated"] > terminated ||
                       (counts_["loginCompleted"] > completed &&
                        counts_["userCloudPresetSyncEnded"] > ended);
            });
        guard.unlock();
        // The thread clears its flag after its last notification.
        while (settled && manager_->autoLoginInProgress()) {
            std::this_thread::yield();
        }
        return settled;
    }

    // A sign-in with the password, and the sync pass that follows it; the login's result, or
    // -1 when the pass did not end.
    int login(const Account& account) {
        const size_t ended = count("userCloudPresetSyncEnded");
        const int result = manager_->performLogin(account.name, account.password);
        if (result == 0 && manager_->userPresetSyncThreadRunning() &&
            !waitFor("userCloudPresetSyncEnded", ended)) {
            return -1;
        }
        return result;
    }

    bool signedInAs(const std::string& account) {
        return manager_->loginStatus() == kCloudLoggedIn &&
               manager_->loggedInUserName() == account;
    }

    // A sync pass asked for by the user; false when it did not end (or no thread runs).
    bool sync() {
        if (!manager_->userPresetSyncThreadRunning()) {
            return false;
        }
        const size_t ended = count("userCloudPresetSyncEnded");
        manager_->performUserCloudSync();
        return waitFor("userCloudPresetSyncEnded", ended);
    }

    // The list: ids and the marks of their cached bytes.
    std::vector<std::pair<std::string, std::set<int>>> listed() {
        std::vector<std::pair<std::string, std::set<int>>> entries;
        const std::vector<std::string> list = manager_->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            const std::string path = manager_->loadUserCloudPreset(list[i + 1]);
            entries.emplace_back(list[i + 1],
                                 path.empty() ? std::set<int>() : marksIn(readFile(path)));
        }
        return entries;
    }

    // The list: ids and their cached bytes.
    std::vector<std::pair<std::string, std::string>> listedBytes() {
        std::vector<std::pair<std::string, std::string>> entries;
        const std::vector<std::string> list = manager_->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            const std::string path = manager_->loadUserCloudPreset(list[i + 1]);
            entries.emplace_back(list[i + 1], path.empty() ? std::string() : readFile(path));
        }
        return entries;
    }

    // The bytes of a listed tone with a new mark in place of its old one, and a new name when
    // one is given (a rename: the screens save the renamed preset as the tone's new revision).
    std::string editOf(uint64_t toneID, int mark, const std::string& newName) {
        const std::string path = manager_->loadUserCloudPreset(std::to_string(toneID));
        ZqVariant preset;
        if (path.empty() || !ZqVariant::fromJSON(bufferOf(readFile(path)), preset)) {
            return std::string();
        }
        if (!newName.empty()) {
            preset["data"]["meta"]["name"] = ZqVariant(newName.c_str());
        }
        const std::string text = markText(mark);
        preset["data"]["edit"] = ZqVariant(text.c_str());
        ZqBuffer bytes;
        preset.toJSON(bytes);
        return uxwebtest::textOf(bytes);
    }

private:
    size_t count(const std::string& param) {
        std::lock_guard<std::mutex> guard(lock_);
        return counts_[param];
    }
    bool waitFor(const std::string& param, size_t before) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(kWatchdogSeconds),
                                 [&] { return counts_[param] > before; });
    }

    zqtest::RecordingIntegrator integrator_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, size_t> counts_;
    int32_t nextLocalID_;
    std::unique_ptr<CloudAssetManager> manager_;
};

// --- the operations --------------------------------------------------------------------------

enum class Operation {
    kSaveNew,       // a new preset
    kEdit,          // a new revision of the listed tone Alpha
    kRename,        // Alpha saved under a new name
    kDelete,        // the listed tone Beta
    kDeleteUnsent,  // a new preset saved offline, never sent
    kSignOut,       // with an unsent new preset, an unsent edit and an owed deletion: the keep
    kSignIn,        // the same account over what its sign-out kept: the restore
    kHandOver,      // another account over a cache with the first one's unsent changes
    kSync,          // a pass that sends the unsent changes and downloads a tone from elsewhere
    kSyncConflict,  // the same, where another computer has saved a newer revision of Alpha
    kDeleteUnsure,      // a new preset whose upload the service stored without a verdict
    kDeleteUnsureCopy,  // Alpha saved unchanged as a new preset, its upload without a verdict
    kSyncOwedByContent, // a pass that owes both deletions above by content
    kTakeUp,            // a start over a preset file that no entry records
    kNoAccountKeep,     // bob over ann's unsent changes, her owner record and session gone
    kNoAccountKeepUnnamed,  // the same, where no entry names the account it was made under
    kKeepUnderTakenIDs,     // ann's sign-out into a kept folder holding the ids her cache uses
    kRestoreUnderTakenIDs,  // ann's sign-in restoring that folder over her cache
    kStartOverOtherBytes,   // a start whose pass brings a new revision of Alpha over a file
                            // holding bytes that neither its entry's digest nor "was" names
};

enum class Service {
    kOnline,
    kOffline,  // unreachable
    kRefused,  // the next upload is refused
    kNoVerdict,        // the next upload or deletion gets a gateway's answer, not made
    kNoVerdictStored,  // the next upload or deletion is made, its answer is a gateway's
    kDownloadFails,    // an upload goes through, the download after it gets a gateway's answer
};

struct Scenario {
    const char* name;
    Operation operation;
    Service service;  // while the operation runs
};

// GoogleTest names the scenario in its output.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"saveNewOnline", Operation::kSaveNew, Service::kOnline},
    {"saveNewOffline", Operation::kSaveNew, Service::kOffline},
    {"saveNewRefused", Operation::kSaveNew, Service::kRefused},
    {"editOnline", Operation::kEdit, Service::kOnline},
    {"editOffline", Operation::kEdit, Service::kOffline},
    {"editRefused", Operation::kEdit, Service::kRefused},
    {"renameOnline", Operation::kRename, Service::kOnline},
    {"renameOffline", Operation::kRename, Service::kOffline},
    {"deleteOnline", Operation::kDelete, Service::kOnline},
    {"deleteOffline", Operation::kDelete, Service::kOffline},
    {"deleteUnsentOffline", Operation::kDeleteUnsent, Service::kOffline},
    {"signOutKeepsUnsent", Operation::kSignOut, Service::kOffline},
    {"signInRestoresKept", Operation::kSignIn, Service::kOnline},
    {"signInOfAnotherAccountHandsOver", Operation::kHandOver, Service::kOnline},
    {"syncPassSendsAndDownloads", Operation::kSync, Service::kOnline},
    {"syncPassOverANewerRevision", Operation::kSyncConflict, Service::kOnline},
    {"saveNewNoVerdict", Operation::kSaveNew, Service::kNoVerdict},
    {"saveNewNoVerdictStored", Operation::kSaveNew, Service::kNoVerdictStored},
    {"saveNewDownloadFails", Operation::kSaveNew, Service::kDownloadFails},
    {"editNoVerdictStored", Operation::kEdit, Service::kNoVerdictStored},
    {"deleteNoVerdict", Operation::kDelete, Service::kNoVerdict},
    {"deleteNoVerdictStored", Operation::kDelete, Service::kNoVerdictStored},
    {"deleteUnsureUpload", Operation::kDeleteUnsure, Service::kOnline},
    {"deleteUnsureCopyOfATone", Operation::kDeleteUnsureCopy, Service::kOnline},
    {"syncPassOwesDeletionsByContent", Operation::kSyncOwedByContent, Service::kOnline},
    {"startTakesUpUnrecordedFiles", Operation::kTakeUp, Service::kOnline},
    {"handOverWithNothingNamingTheOwner", Operation::kNoAccountKeep, Service::kOnline},
    {"handOverWithNothingNamingTheOwnerNorItsChanges", Operation::kNoAccountKeepUnnamed,
     Service::kOnline},
    {"signOutKeepsUnderTakenIDs", Operation::kKeepUnderTakenIDs, Service::kOffline},
    {"signInRestoresUnderTakenIDs", Operation::kRestoreUnderTakenIDs, Service::kOnline},
    {"passOverBytesNoEntryNames", Operation::kStartOverOtherBytes, Service::kOnline},
};

// The operations that start from ann's unsent new preset, unsent edit of Alpha and owed
// deletion of Beta.
bool startsFromUnsentChanges(Operation operation) {
    return operation == Operation::kSignOut || operation == Operation::kSignIn ||
           operation == Operation::kNoAccountKeep ||
           operation == Operation::kNoAccountKeepUnnamed ||
           operation == Operation::kHandOver || operation == Operation::kSync ||
           operation == Operation::kSyncConflict;
}

// --- the child -------------------------------------------------------------------------------

// What the observer needs, set before any thread of the child starts.
struct ChildState {
    std::atomic<bool> armed{false};
    std::atomic<int> count{0};
    int endAt = 0;
    int report = -1;
    std::string root;
};
ChildState& childState() {
    static ChildState state;
    return state;
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(childState().report, text.data(), text.size()) < 0) {
        _exit(2);
    }
}

// Counts the changes below the cache folder once armed, and ends the process right after the
// k-th, on whichever thread made it.
void observeChange(const char* change, const char* path) {
    ChildState& state = childState();
    if (!state.armed.load()) {
        return;
    }
    const std::string& root = state.root;
    if (std::strncmp(path, root.c_str(), root.size()) != 0 ||
        (path[root.size()] != '/' && path[root.size()] != '\0')) {
        return;
    }
    const int number = ++state.count;
    char line[4200];
    const int length = std::snprintf(line, sizeof(line), "change %d %s %s\n", number, change, path);
    if (length > 0 && ::write(state.report, line, std::min<size_t>(length, sizeof(line) - 1)) < 0) {
        _exit(2);
    }
    if (number == state.endAt) {
        _exit(kEndedAtChange);
    }
}

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool childRole() { return *variable(kRootVariable) != '\0'; }

// What the child asks of the service before the operation, through the parent that holds it.
constexpr char kNextUploadNoVerdict = 'B';        // a gateway's answer, the upload not made
constexpr char kNextUploadStoredNoVerdict = 'A';  // made, and a gateway's answer
constexpr char kReady = 'r';

// Asks the parent for a change of the service and waits until it is made.
bool askParent(char what) {
    char byte = what;
    return ::write(kReadyDescriptor, &byte, 1) == 1 && ::read(kGoDescriptor, &byte, 1) == 1;
}

// Runs the scenario's preparation (not counted), waits for the parent, then the operation and
// the quit, counting their changes. Each step's outcome goes to the report.
void runChildRole(const Scenario& scenario) {
    alarm(kWatchdogSeconds);
    ChildState& state = childState();
    state.root = variable(kRootVariable);
    state.endAt = std::atoi(variable(kChangeVariable));
    state.report = ::open(variable(kReportVariable), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                          0600);
    ASSERT_GE(state.report, 0);
    ZqFileChanges::setObserverForTesting(&observeChange);

    // The sync thread's minute between passes never comes within a run.
    ZqSetTimeScale(1000.0);
    CloudServiceHosts::ScopedOverride hosts{loopbackHosts()};
    DeadPort deadPort;
    UxWebTestEndpoint live;
    live.port = static_cast<uint32_t>(std::atoi(variable(kPortVariable)));
    UxWebTestEndpoint dead;
    dead.port = deadPort.port();
    auto setOnline = [&](bool online) {
        UxWeb::setTestEndpoint(online ? &live : &dead);
        UxWeb::getInstance()->setPort(online ? live.port : dead.port);
    };
    UxWeb::setTestEndpoint(&live);

    auto program = std::make_unique<Program>(state.root, 2000000);
    ASSERT_EQ(program->login(kAnn), 0) << "ann's sign-in before the operation";
    const Operation operation = scenario.operation;
    std::string unsureID;
    std::string unsureCopyID;
    if (operation == Operation::kDeleteUnsureCopy || operation == Operation::kSyncOwedByContent) {
        // The preset loaded from Alpha, saved unchanged as a new one; the service stores
        // nothing and its answer says nothing.
        const std::string alpha = readFile(
            program->manager().loadUserCloudPreset(std::to_string(kAlphaID)));
        ASSERT_TRUE(askParent(kNextUploadNoVerdict));
        const std::string path =
            program->manager().saveCurrentPresetToUserCloud(bufferOf(alpha));
        ASSERT_FALSE(path.empty()) << "saving Alpha unchanged as a new preset";
        unsureCopyID = fs::path(path).stem().string();
    }
    if (operation == Operation::kDeleteUnsure || operation == Operation::kSyncOwedByContent) {
        // Delta, which the service stores while its answer says nothing.
        ASSERT_TRUE(askParent(kNextUploadStoredNoVerdict));
        const std::string path = program->manager().saveCurrentPresetToUserCloud(
            bufferOf(presetBytes("Delta", kNewMark)));
        ASSERT_FALSE(path.empty()) << "saving Delta without a verdict";
        unsureID = fs::path(path).stem().string();
    }
    if (operation == Operation::kSyncOwedByContent) {
        setOnline(false);
        ASSERT_EQ(program->manager().deleteUserCloudPreset(unsureCopyID), 0);
        ASSERT_EQ(program->manager().deleteUserCloudPreset(unsureID), 0);
        setOnline(true);
    }
    if (operation == Operation::kStartOverOtherBytes) {
        // Alpha's entry in sync names the service's copy and, as "was", bytes of a copy it
        // replaced; the file holds neither, but ann's own bytes.
        program.reset();
        const fs::path infoPath = fs::path(state.root) / "userPresetInfo.json";
        ZqVariant info;
        ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(readFile(infoPath)), info));
        ASSERT_NE(info.get("100").dictionary(), nullptr);
        info["100"]["was"] = ZqVariant(std::string(64, 'f').c_str());
        ZqBuffer text;
        info.toJSON(text);
        writeFile(infoPath, uxwebtest::textOf(text));
        writeFile(fs::path(state.root) / "UserCloudPresets" /
                      (std::to_string(kAlphaID) + managertest::kExtension),
                  cloudsim::CloudService::withToneId(presetBytes("Alpha mine", kOtherBytesMark),
                                                     kAlphaID));
    }
    if (operation == Operation::kTakeUp) {
        // A file of ann's that no entry records (a run ended before its entry was written).
        program.reset();
        writeFile(fs::path(state.root) / "UserCloudPresets" /
                      (std::string("2500000") + managertest::kExtension),
                  presetBytes("Stray", kStrayMark));
    }
    if (operation == Operation::kKeepUnderTakenIDs ||
        operation == Operation::kRestoreUnderTakenIDs) {
        // Kilo and an edit of Alpha kept at a sign-out, under 2000000 and 100; their folder
        // stays out of the way (as after a restore that failed) while ann signs in again and
        // saves Delta under 2000000 and edits Alpha again.
        setOnline(false);
        ASSERT_FALSE(program->manager()
                         .saveCurrentPresetToUserCloud(bufferOf(presetBytes("Kilo", kKiloMark)))
                         .empty());
        const std::string firstEdit = program->editOf(kAlphaID, kEditMark, "");
        ASSERT_FALSE(program->manager().saveUserCloudPreset(bufferOf(firstEdit)).empty());
        ASSERT_EQ(program->manager().performLogout(), 0);
        const fs::path kept = fs::path(state.root) / "UnsentCloudPresets" / hexOf("ann");
        const fs::path aside = fs::path(state.root).parent_path() / "aside";
        ASSERT_TRUE(fs::exists(kept / "entries.json"));
        fs::rename(kept, aside);
        setOnline(true);
        program = std::make_unique<Program>(state.root, 2000000);
        ASSERT_EQ(program->login(kAnn), 0);
        setOnline(false);
        const std::string path = program->manager().saveCurrentPresetToUserCloud(
            bufferOf(presetBytes("Delta", kNewMark)));
        ASSERT_EQ(fs::path(path).stem().string(), "2000000");
        const std::string secondEdit = program->editOf(kAlphaID, kSecondEditMark, "");
        ASSERT_FALSE(program->manager().saveUserCloudPreset(bufferOf(secondEdit)).empty());
        fs::rename(aside, kept);
        if (operation == Operation::kRestoreUnderTakenIDs) {
            // The program quits, and starts again offline: ann signs in once the service is
            // back.
            program.reset();
            program = std::make_unique<Program>(state.root, 2100000);
            ASSERT_TRUE(program->autoLogin());
            setOnline(true);
        }
    }
    if (scenario.service == Service::kOffline || operation == Operation::kDeleteUnsent ||
        startsFromUnsentChanges(operation)) {
        setOnline(false);
    }
    std::string unsentID;
    if (operation == Operation::kDeleteUnsent || startsFromUnsentChanges(operation)) {
        const std::string path = program->manager().saveCurrentPresetToUserCloud(
            bufferOf(presetBytes("Delta", kNewMark)));
        ASSERT_FALSE(path.empty()) << "saving Delta offline before the operation";
        unsentID = fs::path(path).stem().string();
    }
    if (startsFromUnsentChanges(operation)) {
        const std::string unsentEdit = program->editOf(kAlphaID, kEditMark, "");
        ASSERT_FALSE(unsentEdit.empty());
        ASSERT_FALSE(program->manager().saveUserCloudPreset(bufferOf(unsentEdit)).empty())
            << "saving an edit of Alpha offline before the operation";
        ASSERT_EQ(program->manager().deleteUserCloudPreset(std::to_string(kBetaID)), 0)
            << "deleting Beta offline before the operation";
    }
    if (operation == Operation::kSignIn) {
        program->manager().performLogout();
        setOnline(true);
    } else if (operation == Operation::kNoAccountKeep ||
               operation == Operation::kNoAccountKeepUnnamed) {
        // The owner record is damaged and the saved session gone (an automatic sign-in that
        // the service answered as expired): nothing names ann as the owner when bob signs in
        // but the entries of her unsent changes, which name the account they were made under;
        // as an earlier version wrote them, not even they do.
        program.reset();
        writeFile(fs::path(state.root) / "userPresetOwner.txt", "\x01\xff{garbage");
        fs::remove(fs::path(state.root) / "login.json");
        const fs::path info = fs::path(state.root) / "userPresetInfo.json";
        const std::string entries = readFile(info);
        ASSERT_NE(entries.find("\"account\": \"ann\""), std::string::npos) << entries;
        if (operation == Operation::kNoAccountKeepUnnamed) {
            const std::string unnamed = std::regex_replace(
                std::regex_replace(entries, std::regex(R"("account"\s*:\s*"ann"\s*,?)"), ""),
                std::regex(R"(,(\s*)\})"), "$1}");
            ASSERT_EQ(unnamed.find("account"), std::string::npos) << unnamed;
            writeFile(info, unnamed);
        }
        program = std::make_unique<Program>(state.root, 2100000);
        ASSERT_TRUE(program->autoLogin());
        ASSERT_NE(program->manager().loginStatus(), kCloudLoggedIn);
        setOnline(true);
    } else if (operation == Operation::kHandOver) {
        // The program quits while ann is signed in, and starts again where it cannot sign her
        // in: bob signs in once the service is back.
        program.reset();
        program = std::make_unique<Program>(state.root, 2100000);
        ASSERT_TRUE(program->autoLogin());
        ASSERT_NE(program->manager().loginStatus(), kCloudLoggedIn);
        setOnline(true);
    } else if (operation == Operation::kSync || operation == Operation::kSyncConflict) {
        setOnline(true);
    }

    // The edit's bytes are made before the count starts.
    std::string edit;
    if (operation == Operation::kEdit || operation == Operation::kRename) {
        edit = program->editOf(kAlphaID, kEditMark,
                               operation == Operation::kRename ? "Alpha renamed" : "");
        ASSERT_FALSE(edit.empty()) << "Alpha is not listed before the operation";
    }

    // The parent changes the service where the scenario asks for it, then lets the child go.
    ASSERT_TRUE(askParent(kReady));

    say("armed");
    state.armed = true;
    std::string result;
    switch (operation) {
    case Operation::kSaveNew: {
        const std::string path = program->manager().saveCurrentPresetToUserCloud(
            bufferOf(presetBytes("New", kNewMark)));
        result = path.empty() ? "failed" : "saved as " + fs::path(path).stem().string();
        break;
    }
    case Operation::kEdit:
    case Operation::kRename:
        result = program->manager().saveUserCloudPreset(bufferOf(edit)).empty() ? "failed"
                                                                                : "saved";
        break;
    case Operation::kDelete:
        result = std::to_string(
            program->manager().deleteUserCloudPreset(std::to_string(kBetaID)));
        break;
    case Operation::kDeleteUnsent:
        result = std::to_string(program->manager().deleteUserCloudPreset(unsentID));
        break;
    case Operation::kSignOut:
        result = std::to_string(program->manager().performLogout());
        break;
    case Operation::kSignIn:
        result = std::to_string(program->login(kAnn));
        break;
    case Operation::kHandOver:
    case Operation::kNoAccountKeep:
    case Operation::kNoAccountKeepUnnamed:
        result = std::to_string(program->login(kBob));
        break;
    case Operation::kDeleteUnsure:
        result = std::to_string(program->manager().deleteUserCloudPreset(unsureID));
        break;
    case Operation::kDeleteUnsureCopy:
        result = std::to_string(program->manager().deleteUserCloudPreset(unsureCopyID));
        break;
    case Operation::kSyncOwedByContent:
        result = program->sync() ? "ended" : "did not end";
        break;
    case Operation::kTakeUp:
    case Operation::kStartOverOtherBytes:
        program = std::make_unique<Program>(state.root, 2100000);
        result = program->autoLogin() ? "started" : "did not settle";
        break;
    case Operation::kKeepUnderTakenIDs:
        result = std::to_string(program->manager().performLogout());
        break;
    case Operation::kRestoreUnderTakenIDs:
        result = std::to_string(program->login(kAnn));
        break;
    case Operation::kSync:
    case Operation::kSyncConflict:
        result = program->sync() ? "ended" : "did not end";
        break;
    }
    say("returned " + result);
    program.reset();
    say("completed " + std::to_string(state.count.load()));
    state.armed = false;
    ZqFileChanges::setObserverForTesting(nullptr);
    ::close(state.report);
}

// --- the parent ------------------------------------------------------------------------------

// What the child reported.
struct ChildRun {
    int status = 0;            // from waitpid
    std::string diedAfter;     // "<what> <path>" of the change it ended after; empty if none
    bool returned = false;     // the operation returned before the end
    std::string result;        // what it returned
    bool completed = false;    // the operation and the quit completed
    int changes = 0;           // the changes counted
    std::vector<std::string> changeList;  // "<what> <path>" of each, the path below the cache
    std::string log;           // the child's output
};

// How the next start goes after a child: the start signs in again with the cached session, then
// the other account signs in; or the start is offline (no automatic sign-in), and once the
// service is back bob signs in first, then ann.
enum class Recovery { kOwnerFirst, kOtherFirst };

// What each account is owed after a run.
struct Model {
    // Per account, the presets it is owed: each a set of marks, any of which counts as found.
    std::map<std::string, std::vector<std::set<int>>> owed;
    std::map<std::string, std::set<int>> deletedMarks;
    std::map<std::string, std::set<std::string>> deletedIDs;
    std::map<int, std::string> ownerOf;
    std::map<int, std::string> nameOf;
    // The bytes each mark stands for, as contentOf gives them.
    std::map<int, std::string> contentOf;
    // The accounts whose presets may be kept for no account (nothing named the owner).
    std::set<std::string> adrift;
};

class CloudCacheCrashPoint : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        uxwebtest::resetClient();
        previousScale_ = ZqTimeScale();
    }
    void TearDown() override {
        ZqSetTimeScale(previousScale_);
        uxwebtest::resetClient();
        cloneService_.reset();
        cloneServer_.reset();
        service_.reset();
        server_.reset();
    }

    void runParent();

private:
    // The service before each child: the users and the seed tones.
    void seedService() {
        service_.reset();
        server_ = std::make_unique<cloudsim::CloudSimServer>();
        service_ = std::make_unique<cloudsim::CloudService>(*server_, managertest::kKey);
        for (const Account& account : {kAnn, kBob}) {
            service_->addUser({account.name, std::string(account.name) + "@example.invalid",
                               account.password, false, ""});
        }
        service_->setNextToneId(kFirstToneID);
        for (const SeedTone& tone : kSeedTones) {
            service_->addTone(tone.owner, tone.name, presetBytes(tone.name, tone.mark),
                              std::nullopt, false);
        }
    }

    // What the scenario asks of the service once the child is ready.
    void changeServiceForChild() {
        const Scenario& scenario = GetParam();
        const std::string path =
            scenario.operation == Operation::kDelete ? "gallerix/delete" : "gallerix/tone";
        switch (scenario.service) {
        case Service::kRefused:
            service_->injectServiceError(path, 500, "The service is busy.", 1);
            break;
        case Service::kNoVerdict:
            service_->injectAnswer(path, managertest::gatewayAnswer(504));
            break;
        case Service::kNoVerdictStored:
            service_->loseAnswersAfterActing(path, managertest::gatewayAnswer(502));
            break;
        case Service::kDownloadFails:
            service_->injectAnswer("gallerix/tone", managertest::gatewayAnswer(502), 1, 1);
            break;
        default:
            break;
        }
        if (scenario.operation == Operation::kSync ||
            scenario.operation == Operation::kSyncConflict) {
            // Another computer of ann's adds a tone and saves a new revision of Gamma.
            service_->addTone("ann", "Echo", presetBytes("Echo", kEchoMark), std::nullopt, false);
            service_->setToneRevision(kGammaID, 2);
        }
        if (scenario.operation == Operation::kStartOverOtherBytes) {
            service_->setToneRevision(kAlphaID, 2);
        }
        if (scenario.operation == Operation::kSyncConflict) {
            // And one of Alpha, whose unsent edit here was made on the first.
            service_->setToneRevision(kAlphaID, 2);
        }
    }

    // A second service holding the users and tones of the first (ids and revisions too), for a
    // second start on a copy of the cache folder.
    void cloneService() {
        cloneService_.reset();
        cloneServer_ = std::make_unique<cloudsim::CloudSimServer>();
        cloneService_ = std::make_unique<cloudsim::CloudService>(*cloneServer_, managertest::kKey);
        for (const cloudsim::CloudService::User& user : service_->users()) {
            cloneService_->addUser(user);
        }
        uint64_t next = kFirstToneID;
        for (const auto& [id, tone] : service_->tones()) {
            cloneService_->setNextToneId(id);
            cloneService_->addTone(tone.owner, tone.name, tone.bytes, tone.midiId, tone.isPublic);
            cloneService_->setToneRevision(id, tone.revision);
            next = id + 1;
        }
        cloneService_->setNextToneId(next);
    }

    ChildRun spawnChild(int k, const std::string& root, const std::string& scratch);
    Model modelOf(const ChildRun& run);
    std::string recoverAndCheck(const std::string& root, const Model& model,
                                cloudsim::CloudSimServer& server,
                                cloudsim::CloudService& service, Recovery recovery);
    static std::string whereIs(const std::string& root, const cloudsim::CloudService& service,
                               int mark);

    std::unique_ptr<cloudsim::CloudSimServer> server_;
    std::unique_ptr<cloudsim::CloudService> service_;
    std::unique_ptr<cloudsim::CloudSimServer> cloneServer_;
    std::unique_ptr<cloudsim::CloudService> cloneService_;
    DeadPort deadPort_;
    double previousScale_ = 1.0;
    std::string copies_;  // the copies on the service that the last start found
};

ChildRun CloudCacheCrashPoint::spawnChild(int k, const std::string& root,
                                        const std::string& scratch) {
    ChildRun run;
    const std::string report = scratch + "/report.txt";
    const std::string log = scratch + "/child.log";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char self[4096];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    EXPECT_GT(selfLength, 0);
    self[selfLength > 0 ? selfLength : 0] = '\0';

    // The child gets this process's environment without GoogleTest's output and sharding
    // settings, and the run's own variables; its test main then makes private HOME, XDG and
    // TMPDIR folders below this process's TMPDIR, which this process removes at its end.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "GTEST_", 6) != 0 &&
            std::strncmp(*entry, "ZQ_CACHE_CRASH_", 15) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back(std::string(kRootVariable) + "=" + root);
    environment.push_back(std::string(kPortVariable) + "=" + std::to_string(server_->port()));
    environment.push_back(std::string(kChangeVariable) + "=" + std::to_string(k));
    environment.push_back(std::string(kReportVariable) + "=" + report);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = self;
    std::string brief = "--gtest_brief=1";
    std::vector<char*> argv{program.data(), const_cast<char*>(filter.c_str()), brief.data(),
                            nullptr};

    int ready[2];
    int go[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyDescriptor);
    posix_spawn_file_actions_adddup2(&actions, go[0], kGoDescriptor);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(go[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the child: " << std::strerror(spawned);
        ::close(ready[0]);
        ::close(go[1]);
        return run;
    }
    // The child's preparation ends with a byte on the ready pipe; its death with the pipe's end.
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    // Before that, each other byte asks for a change of the service, answered when made.
    for (;;) {
        if (::poll(&waiting, 1, kWatchdogSeconds * 1000) != 1 || ::read(ready[0], &byte, 1) != 1) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (byte == kNextUploadNoVerdict) {
            service_->injectAnswer("gallerix/tone", managertest::gatewayAnswer(504));
        } else if (byte == kNextUploadStoredNoVerdict) {
            service_->loseAnswersAfterActing("gallerix/tone", managertest::gatewayAnswer(502));
        } else {
            changeServiceForChild();
        }
        const bool armed = byte == kReady;
        byte = 'g';
        EXPECT_EQ(::write(go[1], &byte, 1), 1);
        if (armed) {
            break;
        }
    }
    ::close(ready[0]);
    ::close(go[1]);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }

    run.log = readFile(log);
    std::istringstream lines(readFile(report));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("change ", 0) == 0) {
            std::istringstream fields(line.substr(7));
            int number = 0;
            std::string what;
            std::string path;
            fields >> number >> what;
            std::getline(fields, path);
            run.changes = number;
            const std::string rest = path.empty() ? path : path.substr(1);
            run.changeList.push_back(what + " " + fs::path(rest).lexically_relative(root).string());
            if (number == k) {
                run.diedAfter = run.changeList.back();
            }
        } else if (line.rfind("returned ", 0) == 0) {
            run.returned = true;
            run.result = line.substr(9);
        } else if (line.rfind("completed ", 0) == 0) {
            run.completed = true;
        }
    }
    return run;
}

Model CloudCacheCrashPoint::modelOf(const ChildRun& run) {
    const Operation operation = GetParam().operation;
    Model model;
    for (const SeedTone& tone : kSeedTones) {
        model.owed[tone.owner].push_back({tone.mark});
        model.ownerOf[tone.mark] = tone.owner;
        model.nameOf[tone.mark] = tone.name;
    }
    model.ownerOf[kNewMark] = "ann";
    model.nameOf[kNewMark] = operation == Operation::kSaveNew ? "New" : "Delta";
    model.ownerOf[kEditMark] = "ann";
    model.nameOf[kEditMark] = operation == Operation::kRename ? "Alpha renamed" : "Alpha";
    model.ownerOf[kEchoMark] = "ann";
    model.nameOf[kEchoMark] = "Echo";
    model.ownerOf[kKiloMark] = "ann";
    model.nameOf[kKiloMark] = "Kilo";
    model.ownerOf[kStrayMark] = "ann";
    model.nameOf[kStrayMark] = "Stray";
    model.ownerOf[kSecondEditMark] = "ann";
    model.nameOf[kSecondEditMark] = "Alpha";
    model.ownerOf[kOtherBytesMark] = "ann";
    model.nameOf[kOtherBytesMark] = "Alpha mine";
    for (const auto& [mark, name] : model.nameOf) {
        model.contentOf[mark] = contentOf(presetBytes(name, mark));
    }
    std::vector<std::set<int>>& ann = model.owed["ann"];
    auto forget = [&](int mark) {
        for (auto it = ann.begin(); it != ann.end();) {
            it = it->count(mark) != 0 ? ann.erase(it) : it + 1;
        }
    };
    auto deleted = [&](int mark, uint64_t toneID) {
        forget(mark);
        model.deletedMarks["ann"].insert(mark);
        if (toneID != 0) {
            model.deletedIDs["ann"].insert(std::to_string(toneID));
        }
    };
    const bool saved = run.returned && run.result.rfind("saved", 0) == 0;
    switch (operation) {
    case Operation::kSaveNew:
        // A save that never answered may have left nothing: the user was not told it was kept.
        if (saved) {
            ann.push_back({kNewMark});
        }
        break;
    case Operation::kEdit:
    case Operation::kRename:
        for (std::set<int>& item : ann) {
            if (item.count(1) != 0) {
                if (saved) {
                    item = {kEditMark};
                } else {
                    item.insert(kEditMark);
                }
            }
        }
        break;
    case Operation::kDelete:
        // Deleted once it answered success; kept once it answered a failure; either before.
        if (run.returned && run.result == "0") {
            deleted(2, kBetaID);
        } else if (!run.returned) {
            forget(2);
        }
        break;
    case Operation::kDeleteUnsent:
        if (run.returned && run.result == "0") {
            deleted(kNewMark, 0);
        } else if (run.returned) {
            ann.push_back({kNewMark});
        }
        break;
    case Operation::kSignOut:
    case Operation::kSignIn:
    case Operation::kHandOver:
    case Operation::kNoAccountKeep:
    case Operation::kNoAccountKeepUnnamed:
    case Operation::kSync:
    case Operation::kSyncConflict:
        // Delta saved, Alpha edited and Beta deleted before the operation, all answered.
        ann.push_back({kNewMark});
        for (std::set<int>& item : ann) {
            if (item.count(1) != 0) {
                item = {kEditMark};
            }
        }
        deleted(2, kBetaID);
        if (operation == Operation::kSync || operation == Operation::kSyncConflict) {
            ann.push_back({kEchoMark});
        }
        if (operation == Operation::kNoAccountKeepUnnamed) {
            // Nothing names ann when bob signs in: her unsent work may be kept for no
            // account, and her owed deletion of Beta may come undone. Where the entries name
            // her, everything stays hers: kept for her and taken back at her sign-in.
            model.adrift.insert("ann");
            model.deletedMarks["ann"].erase(2);
            model.deletedIDs["ann"].erase(std::to_string(kBetaID));
        }
        break;
    case Operation::kDeleteUnsure:
        // Delta's upload may have made a tone, which its deletion may take with it or leave
        // (a copy may come back); a deletion that answered a failure keeps Delta.
        if (run.returned && run.result != "0") {
            ann.push_back({kNewMark});
        }
        break;
    case Operation::kDeleteUnsureCopy:
    case Operation::kSyncOwedByContent:
        // Deleting the copy of Alpha that never reached the service leaves Alpha as it was;
        // so does deleting Delta, whose own tone may go or come back.
        break;
    case Operation::kTakeUp:
        ann.push_back({kStrayMark});
        break;
    case Operation::kStartOverOtherBytes:
        ann.push_back({kOtherBytesMark});
        break;
    case Operation::kKeepUnderTakenIDs:
    case Operation::kRestoreUnderTakenIDs:
        // Kilo and the first edit of Alpha kept under ids that Delta and the second edit took
        // since: all four are ann's.
        forget(1);
        ann.push_back({kNewMark});
        ann.push_back({kKiloMark});
        ann.push_back({kEditMark});
        ann.push_back({kSecondEditMark});
        break;
    }
    return model;
}

std::string CloudCacheCrashPoint::whereIs(const std::string& root,
                                          const cloudsim::CloudService& service, int mark) {
    std::string where;
    for (const auto& [id, tone] : service.tones()) {
        if (marksIn(tone.bytes).count(mark) != 0) {
            where += (where.empty() ? "" : ", ") + std::string("the service's tone ") +
                     std::to_string(id) + " of " + tone.owner;
        }
    }
    for (const fs::path& file : filesBelow(root)) {
        if (marksIn(readFile(file)).count(mark) != 0) {
            where += (where.empty() ? "" : ", ") + file.lexically_relative(root).string();
        }
    }
    return where.empty() ? "nowhere" : "in " + where;
}

// A new start on the cache folder, as the recovery says, then each account in turn, each with a
// sync pass; the model is checked at each turn and on the service at the end. Returns every
// broken property, one per line.
std::string CloudCacheCrashPoint::recoverAndCheck(const std::string& root, const Model& model,
                                                  cloudsim::CloudSimServer& server,
                                                  cloudsim::CloudService& service,
                                                  Recovery recovery) {
    std::string broken;
    auto fail = [&](const std::string& text) { broken += "\n  - " + text; };
    uxwebtest::resetClient();
    UxWebTestEndpoint live;
    live.port = server.port();
    UxWebTestEndpoint dead;
    dead.port = deadPort_.port();
    UxWeb::setTestEndpoint(recovery == Recovery::kOwnerFirst ? &live : &dead);
    Program program(root, 3000000);
    if (!program.autoLogin()) {
        return "\n  - the automatic sign-in of the next start did not settle";
    }
    std::vector<std::string> order;
    if (recovery == Recovery::kOwnerFirst) {
        if (program.manager().loginStatus() == kCloudLoggedIn) {
            order.push_back(program.manager().loggedInUserName());
        }
        for (const char* account : {"ann", "bob"}) {
            if (order.empty() || order.front() != account) {
                order.push_back(account);
            }
        }
    } else {
        UxWeb::setTestEndpoint(&live);
        UxWeb::getInstance()->setPort(live.port);
        order = {"bob", "ann"};
    }
    // A preset found lost is said once, at the first turn that misses it.
    std::set<int> lost;
    for (const std::string& account : order) {
        const Account& credentials = account == "ann" ? kAnn : kBob;
        if (!program.signedInAs(account)) {
            const int login = program.login(credentials);
            if (login != 0) {
                fail(login < 0 ? "the sync pass after " + account + "'s sign-in did not end"
                               : account + " cannot sign in again (" +
                                     program.manager().lastLoginError() + ")");
                continue;
            }
        }
        if (!program.sync()) {
            fail("the sync pass after " + account + "'s sign-in did not end");
        }
        const std::string where = account + "'s list after the sign-in and a sync pass";
        for (const auto& [id, marks] : program.listed()) {
            for (int mark : marks) {
                const auto owner = model.ownerOf.find(mark);
                if (owner != model.ownerOf.end() && owner->second != account) {
                    fail(owner->second + "'s preset \"" + model.nameOf.at(mark) + "\" (mark " +
                         markText(mark) + ") appears in " + where + " as " + id);
                }
                const auto gone = model.deletedMarks.find(account);
                if (gone != model.deletedMarks.end() && gone->second.count(mark) != 0) {
                    fail("the deleted preset \"" + model.nameOf.at(mark) + "\" (mark " +
                         markText(mark) + ") is back in " + where + " as " + id);
                }
            }
            const auto goneIDs = model.deletedIDs.find(account);
            if (goneIDs != model.deletedIDs.end() && goneIDs->second.count(id) != 0) {
                fail("the deleted tone " + id + " is back in " + where);
            }
        }
        // Every account's presets at this turn, each where it must be and with its bytes: the
        // signed-in one's in its list or held by the service; another's in its own kept folder
        // or held by the service (or kept for no account, where nothing named the owner).
        const std::vector<std::pair<std::string, std::string>> listedBytes = program.listedBytes();
        for (const auto& [owner, items] : model.owed) {
            const bool turn = owner == account;
            const bool adrift = model.adrift.count(owner) != 0;
            const std::string keptFolder = "UnsentCloudPresets/" + hexOf(owner);
            std::vector<std::pair<std::string, std::string>> places;
            if (turn) {
                for (const auto& [id, bytes] : listedBytes) {
                    places.emplace_back("listed as " + id, bytes);
                }
            }
            if (!turn || adrift) {
                for (const fs::path& file : filesBelow(root + "/" + keptFolder)) {
                    places.emplace_back(file.lexically_relative(root).string(), readFile(file));
                }
            }
            if (adrift) {
                for (const fs::path& file : filesBelow(root + "/UnsentCloudPresets/no-account")) {
                    places.emplace_back(file.lexically_relative(root).string(), readFile(file));
                }
            }
            for (const auto& [id, tone] : service.tones()) {
                if (tone.owner == owner) {
                    places.emplace_back("the service's tone " + std::to_string(id), tone.bytes);
                }
            }
            for (const std::set<int>& item : items) {
                if (lost.count(*item.rbegin()) != 0) {
                    continue;
                }
                bool found = false;
                for (const auto& [place, bytes] : places) {
                    const std::string content = contentOf(bytes);
                    for (int mark : item) {
                        found = found || content == model.contentOf.at(mark);
                    }
                }
                if (found) {
                    continue;
                }
                const int mark = *item.rbegin();
                lost.insert(mark);
                std::string marks;
                for (int m : item) {
                    marks += (marks.empty() ? "" : " or ") + markText(m);
                }
                std::string must = turn ? "in " + where + " or held by the service"
                                        : "in " + keptFolder + " or held by the service";
                if (adrift) {
                    must += ", or kept for no account";
                }
                fail(owner + "'s preset \"" + model.nameOf.at(mark) + "\" (mark " + marks +
                     ") is not where it must be at " + account + "'s turn (" + must +
                     ", with its bytes); its bytes are " + whereIs(root, service, mark));
            }
        }
    }
    // Copies the service holds of one preset's bytes are allowed (a run that ended before it
    // recorded a sent preset sends it again); the first start's are listed in the test's output.
    std::map<int, std::string> tonesOf;
    for (const auto& [id, tone] : service.tones()) {
        for (int mark : marksIn(tone.bytes)) {
            tonesOf[mark] += (tonesOf[mark].empty() ? "" : ", ") + std::to_string(id);
        }
    }
    for (const auto& [mark, ids] : tonesOf) {
        if (recovery == Recovery::kOwnerFirst && ids.find(',') != std::string::npos) {
            copies_ += " " + markText(mark) + " as tones " + ids + ";";
        }
    }
    // What the service holds after every account's pass: no deleted preset, no bytes of one
    // account under another.
    for (const auto& [id, tone] : service.tones()) {
        for (int mark : marksIn(tone.bytes)) {
            const auto owner = model.ownerOf.find(mark);
            if (owner != model.ownerOf.end() && owner->second != tone.owner) {
                fail(owner->second + "'s preset \"" + model.nameOf.at(mark) + "\" (mark " +
                     markText(mark) + ") is on the service as " + tone.owner + "'s tone " +
                     std::to_string(id));
            }
            const auto gone = model.deletedMarks.find(tone.owner);
            if (gone != model.deletedMarks.end() && gone->second.count(mark) != 0) {
                fail("the deleted preset \"" + model.nameOf.at(mark) + "\" (mark " +
                     markText(mark) + ") is still on the service as tone " + std::to_string(id) +
                     " after " + tone.owner + "'s sign-in and sync pass");
            }
        }
    }
    return broken;
}

void CloudCacheCrashPoint::runParent() {
    const Scenario& scenario = GetParam();
    ZqSetTimeScale(1000.0);
    CloudServiceHosts::ScopedOverride hosts{loopbackHosts()};
    const auto started = std::chrono::steady_clock::now();
    int children = 0;
    int failures = 0;
    for (int k = 1;; ++k) {
        ASSERT_LE(k, kMostChanges) << scenario.name << " never completed";
        zqtest::TempFolder scratch;
        const std::string root = scratch.file("Cache");
        seedService();
        uxwebtest::resetClient();
        const ChildRun run = spawnChild(k, root, scratch.path().string());
        ++children;
        const bool ended = WIFEXITED(run.status) && WEXITSTATUS(run.status) == kEndedAtChange;
        const bool completed = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 &&
                               run.completed;
        if (!ended && !completed) {
            FAIL() << scenario.name << ", k=" << k << ": the child failed (status "
                   << run.status << ") before it could end at its change:\n"
                   << run.log;
        }
        const std::string at =
            completed ? "the operation and the quit completed (" +
                            std::to_string(run.changes) + " changes)"
                      : "the child ended right after change " + std::to_string(k) + " (" +
                            run.diedAfter + "), " +
                            (run.returned ? "after the operation returned " + run.result
                                          : std::string("before the operation returned"));
        // The second start runs on a copy of the folder and of the service.
        const std::string copy = scratch.file("Copy");
        std::error_code error;
        fs::copy(root, copy, fs::copy_options::recursive, error);
        cloneService();
        const Model model = modelOf(run);
        copies_.clear();
        const std::string ownerFirst =
            recoverAndCheck(root, model, *server_, *service_, Recovery::kOwnerFirst);
        const std::string otherFirst =
            error ? "\n  - the cache folder could not be copied: " + error.message()
                  : recoverAndCheck(copy, model, *cloneServer_, *cloneService_,
                                    Recovery::kOtherFirst);
        if (!copies_.empty()) {
            std::printf("%s, k=%d: copies on the service:%s\n", scenario.name, k,
                        copies_.c_str());
        }
        if (!ownerFirst.empty() || !otherFirst.empty()) {
            ++failures;
            ADD_FAILURE() << scenario.name << ", k=" << k << ": " << at << "."
                          << (ownerFirst.empty() ? ""
                                                 : "\n after a start that signs in again with "
                                                   "the cached session, then the other account:" +
                                                       ownerFirst)
                          << (otherFirst.empty() ? ""
                                                 : "\n after a start offline, then bob's "
                                                   "sign-in and ann's:" +
                                                       otherFirst);
        }
        if (completed) {
            // The changes of the whole run, for the reader of the test's output.
            std::string list;
            for (const std::string& change : run.changeList) {
                list += "\n  " + change;
            }
            std::printf("%s: the operation and the quit make %d changes:%s\n", scenario.name,
                        run.changes, list.c_str());
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %d children (%d with losses) in %.1f s\n", scenario.name, children, failures,
                seconds);
}

TEST_P(CloudCacheCrashPoint, losesNothingWhereverTheRunEnds) {
    if (childRole()) {
        runChildRole(GetParam());
        return;
    }
    runParent();
}

INSTANTIATE_TEST_SUITE_P(Operations, CloudCacheCrashPoint, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace cachecrashpoint
