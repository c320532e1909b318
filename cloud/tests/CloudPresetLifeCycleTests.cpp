// The life cycle of the user's cloud presets: seeded random sequences of what users do, run
// across several starts of the manager on one cache folder against the simulated service on
// loopback, with a model of what each account is owed checked after every step.
//
// Each seed drives one sequence: saves of new presets and edits, renames and deletions of the
// listed ones, online and offline, sign-ins and sign-outs of two accounts on one computer, sync
// passes, requests the service refuses or leaves without a whole answer, a full disk (the
// process's file size limit, or the writer's size limit of "userPresetInfo.json"), a file in the
// way of a kept folder, damaged cache files, and starts after a quit and after a kill (a new
// manager on the folder while the old one never ran its teardown). Every save carries a mark of
// its own in its bytes, so the check can find the bytes wherever the library keeps them.
//
// After every step:
// - every preset an account saved and did not delete is, with its latest bytes, in that
//   account's list while it is signed in, among the account's kept unsent presets, still in
//   the cache folder while another account or none is signed in, or held by the service for
//   that account;
// - a deleted preset never comes back into its account's list (neither its bytes nor its
//   service id);
// - nothing of one account appears in another's list;
// - a failure the library reports is one the screen words truly: the screen calls a failed
//   deletion "a network error" and a failed save a passing failure, both to "try again", so
//   neither may fail while the service answers, no fault is injected and the disk has room.
// The first broken property fails the test with the seed, the step and the steps before it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudCacheFile.h"
#include "CloudManagerTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqTime.h"

// Named, so that nothing here meets a helper of the test files compiled in the same batch.
namespace presetlifecycle {

namespace fs = std::filesystem;
using uxwebtest::bufferOf;

struct Account {
    const char* name;
    const char* password;
};
constexpr Account kAccounts[] = {{"ann", "annsSecret1"}, {"bob", "bobsSecret2"}};

// Local ids (from the seeded source below) lie far above the service's ids, so that an id tells
// which of the two gave it.
constexpr int32_t kFirstLocalID = 1000000;
constexpr uint64_t kFirstToneID = 100;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The marks "#<number>#" in bytes.
std::set<int> marksIn(const std::string& bytes) {
    std::set<int> marks;
    size_t at = 0;
    while ((at = bytes.find('#', at)) != std::string::npos) {
        size_t end = at + 1;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
            ++end;
        }
        if (end > at + 1 && end < bytes.size() && bytes[end] == '#') {
            marks.insert(std::stoi(bytes.substr(at + 1, end - at - 1)));
            at = end + 1;
        } else {
            at = end;
        }
    }
    return marks;
}

std::string hexOf(const std::string& name) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Every regular file below a folder (none when it is missing).
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return files;
    }
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) {
            files.push_back(it->path());
        }
    }
    return files;
}

// A port on loopback that refuses every connection: bound, never listening.
class DeadPort {
public:
    DeadPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket_ >= 0 &&
            ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~DeadPort() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    uint16_t port_ = 0;
};

enum class Op {
    kSignIn,
    kSignOut,
    kSaveNew,
    kEdit,
    kRename,
    kDelete,
    kSync,
    kNetwork,   // the connection goes down, or comes back
    kFlaky,     // the next requests of a path are refused or get no whole answer
    kTrouble,   // one of the steps above runs on a full disk or with a file in the way
    kDamage,    // a cache file is damaged
    kRestart,   // the program quits and starts again
    kKill,      // the program is killed and starts again
};

struct Weighted {
    Op op;
    int signedOut;  // the weight while nobody is signed in
    int signedIn;   // and while an account is
};
// Steps that need a signed-in user come rarely without one (and then do nothing); without one
// the user mostly signs in.
constexpr Weighted kOps[] = {
    {Op::kSignIn, 30, 3},  {Op::kSignOut, 1, 12}, {Op::kSaveNew, 1, 10}, {Op::kEdit, 1, 14},
    {Op::kRename, 0, 4},   {Op::kDelete, 1, 7},   {Op::kSync, 1, 7},     {Op::kNetwork, 8, 10},
    {Op::kFlaky, 4, 5},    {Op::kTrouble, 6, 9},  {Op::kDamage, 8, 6},   {Op::kRestart, 3, 3},
    {Op::kKill, 3, 3},
};
// The steps a trouble wraps.
constexpr Op kTroubledSignedIn[] = {Op::kSignOut, Op::kSignOut, Op::kSignIn, Op::kSaveNew,
                                    Op::kEdit,    Op::kSync,    Op::kDelete};
constexpr Op kTroubledSignedOut[] = {Op::kSignIn};

enum class Trouble { kNone, kFileSizeLimit, kInfoLimit, kFileInTheWay };

constexpr size_t kStepsPerSeed = 150;

class CloudPresetLifeCycle : public managertest::ManagerFixture,
                             public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        // The sync thread's minute between passes never comes within a run: passes run at a
        // sign-in and when a step asks for one.
        previousScale_ = ZqTimeScale();
        ZqSetTimeScale(1000.0);
        live_.port = server_.port();
        dead_.port = deadPort_.port();
        UxWeb::setTestEndpoint(&live_);
        for (const Account& account : kAccounts) {
            service_.addUser({account.name, std::string(account.name) + "@example.invalid",
                              account.password, false, ""});
        }
        service_.setNextToneId(kFirstToneID);
        root_ = folder.file("Cache");
        random_.seed(GetParam());
        localIDs_.seed(GetParam() ^ 0x5eedu);
        integrator.onPush = [this](const zqtest::RecordingIntegrator::Push& push) {
            std::lock_guard<std::mutex> guard(lock_);
            ++counts_[push.param];
            changed_.notify_all();
        };
        start();
    }
    void TearDown() override {
        manager_.reset();
        graveyard_.clear();
        integrator.onPush = nullptr;
        ZqSetTimeScale(previousScale_);
        ManagerFixture::TearDown();
    }

    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
        hosts[0] = "127.0.0.1";
        return hosts;
    }

    // --- the program -------------------------------------------------------------------------

    size_t count(const std::string& param) {
        std::lock_guard<std::mutex> guard(lock_);
        return counts_[param];
    }
    // Waits until a notification has come more often than the count given; the bound only
    // turns a hang into a failure.
    bool waitFor(const std::string& param, size_t before) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(120),
                                 [&] { return counts_[param] > before; });
    }

    // A start of the program: a manager on the cache folder, which signs in with the cached
    // session as the program does.
    void start() {
        manager_ = make(root_, 0, false, true);
        manager_->setLocalIDSourceForTesting([this] {
            return kFirstLocalID + static_cast<int32_t>(localIDs_() % 1000000000u);
        });
        const size_t ended = count("userCloudPresetSyncEnded");
        const size_t completed = count("loginCompleted");
        const size_t terminated = count("loginTerminated");
        if (manager_->performAutoLogin() != 0) {
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        const bool settled = changed_.wait_for(guard, std::chrono::seconds(120), [&] {
            return counts_["loginTerminated"] > terminated ||
                   (counts_["loginCompleted"] > completed &&
                    counts_["userCloudPresetSyncEnded"] > ended);
        });
        guard.unlock();
        ASSERT_TRUE(settled) << "the automatic sign-in did not settle";
        // The thread clears its flag after its last notification.
        while (manager_->autoLoginInProgress()) {
            std::this_thread::yield();
        }
        if (manager_->loginStatus() == kCloudLoggedIn) {
            session_ = lastSession_;
        }
    }

    void setOnline(bool online) {
        online_ = online;
        UxWeb::setTestEndpoint(online ? &live_ : &dead_);
        UxWeb::getInstance()->setPort(online ? live_.port : dead_.port);
    }

    bool signedIn(const std::string& account) {
        return session_ == account && manager_->loginStatus() == kCloudLoggedIn;
    }

    // --- the model ---------------------------------------------------------------------------

    struct Saved {
        std::string account;
        std::string name;
        size_t step = 0;
    };
    // A preset the user is owed: the marks of the bytes that count as its latest (more than
    // one where a save failed after it may have replaced them).
    using Owed = std::set<int>;

    std::string describe(int mark) {
        const Saved& saved = saves_[mark];
        return saved.account + "'s preset \"" + saved.name + "\" (mark #" +
               std::to_string(mark) + "#, saved at step " + std::to_string(saved.step) + ")";
    }

    std::string newMark(const std::string& account, const std::string& name) {
        const int mark = nextMark_++;
        saves_[mark] = Saved{account, name, step_};
        return "#" + std::to_string(mark) + "#";
    }

    // The signed-in account's list: id and the marks of its cached bytes.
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

    // An edit of the bytes with the old marks: a saved one replaces them, a failed one may
    // have replaced them.
    void replaceOwed(const std::string& account, const std::set<int>& old, int mark,
                     bool saved) {
        if (saved) {
            dropOwed(account, old);
            owed_[account].push_back(Owed{mark});
            return;
        }
        for (Owed& item : owed_[account]) {
            for (int m : old) {
                if (item.count(m) != 0) {
                    item.insert(mark);
                    break;
                }
            }
        }
    }

    // The presets whose bytes held any of the marks are no longer owed.
    void dropOwed(const std::string& account, const std::set<int>& marks) {
        std::vector<Owed>& items = owed_[account];
        for (auto it = items.begin(); it != items.end();) {
            bool holds = false;
            for (int m : marks) {
                holds = holds || it->count(m) != 0;
            }
            it = holds ? items.erase(it) : it + 1;
        }
    }

    // Deletions of presets the service still holds, as far as they were owed to it, are
    // forgotten.
    void forgetOwedDeletions(const std::string& account) {
        for (const auto& [id, tone] : service_.tones()) {
            if (tone.owner != account) {
                continue;
            }
            deletedIDs_[account].erase(std::to_string(id));
            for (int mark : marksIn(tone.bytes)) {
                deletedMarks_[account].erase(mark);
            }
        }
    }

    // Where the bytes with the mark are: the service's tones and the files below the cache.
    std::string whereIs(int mark) {
        std::string where;
        for (const auto& [id, tone] : service_.tones()) {
            if (marksIn(tone.bytes).count(mark) != 0) {
                where += (where.empty() ? "" : ", ") + std::string("the service's tone ") +
                         std::to_string(id) + " of " + tone.owner;
            }
        }
        for (const fs::path& file : filesBelow(root_)) {
            if (marksIn(readFile(file)).count(mark) != 0) {
                where += (where.empty() ? "" : ", ") + file.lexically_relative(root_).string();
            }
        }
        return where.empty() ? "nowhere else" : where;
    }

    // Checks the model; an empty text when every property holds.
    std::string check() {
        std::set<int> listedMarks;
        if (!session_.empty() && manager_->loginStatus() == kCloudLoggedIn) {
            for (const auto& [id, marks] : listed()) {
                for (int mark : marks) {
                    listedMarks.insert(mark);
                    if (saves_[mark].account != session_) {
                        return describe(mark) + " appears in " + session_ + "'s list as " + id;
                    }
                    if (deletedMarks_[session_].count(mark) != 0) {
                        return describe(mark) + ", deleted, is back in " + session_ +
                               "'s list as " + id + " (" + whereIs(mark) + ")";
                    }
                }
                if (deletedIDs_[session_].count(id) != 0) {
                    return session_ + "'s deleted preset " + id + " is back in the list";
                }
            }
        }
        std::map<std::string, std::set<int>> onService;
        for (const auto& [id, tone] : service_.tones()) {
            for (int mark : marksIn(tone.bytes)) {
                onService[tone.owner].insert(mark);
            }
        }
        std::set<int> inCacheFolder;
        for (const fs::path& file : filesBelow(root_ + "/UserCloudPresets")) {
            for (int mark : marksIn(readFile(file))) {
                inCacheFolder.insert(mark);
            }
        }
        for (const Account& account : kAccounts) {
            const std::string name = account.name;
            std::set<int> kept;
            for (const fs::path& file :
                 filesBelow(root_ + "/UnsentCloudPresets/" + hexOf(name))) {
                for (int mark : marksIn(readFile(file))) {
                    kept.insert(mark);
                }
            }
            const bool in = signedIn(name);
            for (const Owed& item : owed_[name]) {
                bool found = false;
                for (int mark : item) {
                    found = found || onService[name].count(mark) != 0 || kept.count(mark) != 0 ||
                            (in ? listedMarks.count(mark) != 0 : inCacheFolder.count(mark) != 0);
                }
                if (found) {
                    continue;
                }
                const int mark = *item.rbegin();
                std::string where = "not in " + name + "'s kept unsent presets nor on the service";
                if (in && inCacheFolder.count(mark) != 0) {
                    where = "in the cache folder but not in " + name + "'s list while " + name +
                            " is signed in, nor among the kept presets or on the service";
                } else if (in) {
                    where = "not in " + name + "'s list, kept unsent presets or on the service";
                } else {
                    where = "not in the cache folder, " + name +
                            "'s kept unsent presets or on the service";
                }
                return describe(mark) + " is lost: " + where;
            }
        }
        return std::string();
    }

    // --- the steps ---------------------------------------------------------------------------

    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[random_() % from.size()];
    }
    bool chance(int percent) { return static_cast<int>(random_() % 100) < percent; }

    bool anyoneSignedIn() {
        return !manager_->loggedInUserName().empty() && manager_->loginStatus() == kCloudLoggedIn;
    }

    Op drawOp() {
        const bool in = anyoneSignedIn();
        int total = 0;
        for (const Weighted& w : kOps) {
            total += in ? w.signedIn : w.signedOut;
        }
        int at = static_cast<int>(random_() % static_cast<uint32_t>(total));
        for (const Weighted& w : kOps) {
            const int weight = in ? w.signedIn : w.signedOut;
            if (at < weight) {
                return w.op;
            }
            at -= weight;
        }
        return Op::kSync;
    }

    // Runs one step; its description goes to the log; a property the step itself breaks comes
    // back as text.
    std::string run(Op op, Trouble trouble = Trouble::kNone) {
        switch (op) {
        case Op::kSignIn: {
            const Account* account = &kAccounts[chance(85) ? 0 : 1];
            log("sign in as " + std::string(account->name));
            const size_t ended = count("userCloudPresetSyncEnded");
            const CloudAssetManagerResult result =
                manager_->performLogin(account->name, account->password);
            note(" -> " + std::to_string(result));
            if (result == 0) {
                session_ = lastSession_ = account->name;
                if (manager_->userPresetSyncThreadRunning() &&
                    !waitFor("userCloudPresetSyncEnded", ended)) {
                    return "the sync pass after the sign-in did not end";
                }
            } else if (manager_->loggedInUserName().empty()) {
                session_.clear();
            }
            return {};
        }
        case Op::kSignOut:
            // The screens offer it to a signed-in user only.
            if (manager_->loggedInUserName().empty()) {
                log("(sign out: nobody signed in)");
                return {};
            }
            log("sign out");
            manager_->performLogout();
            session_.clear();
            return {};
        case Op::kSaveNew: {
            if (manager_->loggedInUserName().empty() || session_.empty()) {
                log("(save: nobody signed in)");
                return {};
            }
            const std::string name = "Tone " + std::to_string(nextMark_);
            const std::string mark = newMark(session_, name);
            const std::string bytes =
                "{\"data\": {\"meta\": {\"name\": \"" + name + "\"}, \"edit\": \"" + mark +
                "\", \"blocks\": [1, 2, 3]}}";
            log("save new \"" + name + "\" " + mark);
            const std::string path = manager_->saveCurrentPresetToUserCloud(bufferOf(bytes));
            note(path.empty() ? " -> failed" : " -> " + fs::path(path).stem().string());
            if (!path.empty()) {
                owed_[session_].push_back(Owed{nextMark_ - 1});
            } else if (trouble == Trouble::kNone) {
                return "saving a new preset failed with the disk and the service fine; the "
                       "screen's \"Please try again\" cannot help";
            }
            return {};
        }
        case Op::kEdit:
        case Op::kRename: {
            // Only presets that name their tone can be saved as a revision.
            std::vector<std::pair<std::string, std::set<int>>> choices;
            for (const auto& entry : session_.empty() ? decltype(listed()){} : listed()) {
                const std::string path = manager_->loadUserCloudPreset(entry.first);
                if (!path.empty() &&
                    CloudAssetManager::getPresetToneID(bufferOf(readFile(path))) != 0) {
                    choices.push_back(entry);
                }
            }
            if (choices.empty()) {
                log(op == Op::kEdit ? "(edit: nothing to edit)" : "(rename: nothing to rename)");
                return {};
            }
            const auto& [id, old] = pick(choices);
            const std::string path = manager_->loadUserCloudPreset(id);
            ZqVariant preset;
            if (!ZqVariant::fromJSON(bufferOf(readFile(path)), preset)) {
                log("(edit: " + id + " does not read)");
                return {};
            }
            std::string name = CloudAssetManager::getPresetName(bufferOf(readFile(path)));
            if (op == Op::kRename) {
                name = "Renamed " + std::to_string(nextMark_);
                preset["data"]["meta"]["name"] = ZqVariant(name.c_str());
            }
            const std::string mark = newMark(session_, name);
            preset["data"]["edit"] = ZqVariant(mark.c_str());
            ZqBuffer bytes;
            preset.toJSON(bytes);
            log(std::string(op == Op::kEdit ? "edit " : "rename ") + id + " to " + mark);
            const std::string saved = manager_->saveUserCloudPreset(bytes);
            note(saved.empty() ? " -> failed" : " -> saved");
            replaceOwed(session_, old, nextMark_ - 1, !saved.empty());
            if (saved.empty() && trouble == Trouble::kNone) {
                return "saving an edit of " + id +
                       " failed with the disk and the service fine; the screen's \"Please try "
                       "again\" cannot help";
            }
            return {};
        }
        case Op::kDelete: {
            const auto entries = session_.empty() ? decltype(listed()){} : listed();
            if (entries.empty()) {
                log("(delete: nothing to delete)");
                return {};
            }
            const auto& [id, marks] = pick(entries);
            log("delete " + id);
            const bool faultWaits = !injected_["gallerix/delete"].empty();
            const CloudAssetManagerResult result = manager_->deleteUserCloudPreset(id);
            note(" -> " + std::to_string(result));
            if (result == 0) {
                dropOwed(session_, marks);
                for (int mark : marks) {
                    deletedMarks_[session_].insert(mark);
                }
                if (std::stoull(id) < static_cast<uint64_t>(kFirstLocalID)) {
                    deletedIDs_[session_].insert(id);
                }
                for (const auto& [left, leftMarks] : listed()) {
                    if (left == id) {
                        return "the deleted preset " + id + " is still listed";
                    }
                }
            } else if (online_ && !faultWaits && trouble == Trouble::kNone) {
                return "deleting " + id + " failed (" + std::to_string(result) +
                       ") with the service reachable and no fault injected; the screen says "
                       "\"This could be due to a network error. Please try again.\", and no "
                       "retry can succeed";
            }
            return {};
        }
        case Op::kSync: {
            log("sync");
            if (manager_->loggedInUserName().empty() || !manager_->userPresetSyncThreadRunning()) {
                note(" (no sync thread)");
                return {};
            }
            const size_t ended = count("userCloudPresetSyncEnded");
            manager_->performUserCloudSync();
            if (!waitFor("userCloudPresetSyncEnded", ended)) {
                return "the sync pass did not end";
            }
            if (manager_->loginStatus() != kCloudLoggedIn) {
                session_.clear();
            }
            return {};
        }
        case Op::kNetwork:
            log(online_ ? "go offline" : "go online");
            setOnline(!online_);
            return {};
        case Op::kFlaky: {
            static const char* const kPaths[] = {"gallerix/tone",   "gallerix/tone",
                                                 "gallerix/tones",  "gallerix/delete",
                                                 "login",           "user"};
            const std::string path = kPaths[random_() % std::size(kPaths)];
            const int times = 1 + static_cast<int>(random_() % 2);
            const bool refusal = random_() % 3 == 0;
            switch (refusal ? 0 : 1 + random_() % 2) {
            case 0:
                service_.injectServiceError(path, 500, "The service is busy.", times);
                log("the service refuses the next " + std::to_string(times) + " " + path);
                break;
            case 1:
                service_.injectAnswer(path, uxwebtest::fault(cloudsim::Fault::kEmptyBody), times);
                log("the next " + std::to_string(times) + " " + path + " get an empty answer");
                break;
            default:
                service_.injectAnswer(path, uxwebtest::fault(cloudsim::Fault::kHtmlError),
                                      times);
                log("the next " + std::to_string(times) + " " + path + " fail with an error page");
                break;
            }
            for (int i = 0; i < times; ++i) {
                injected_[path].push_back(refusal);
            }
            return {};
        }
        case Op::kTrouble: {
            const Op inner = anyoneSignedIn()
                                 ? kTroubledSignedIn[random_() % std::size(kTroubledSignedIn)]
                                 : kTroubledSignedOut[0];
            switch (random_() % 3) {
            case 0: {
                const uint64_t limit = pick(std::vector<uint64_t>{0, 120, 400});
                log("[file size limit " + std::to_string(limit) + "] ");
                zqtest::ScopedFileSizeLimit full(limit);
                return run(inner, Trouble::kFileSizeLimit);
            }
            case 1: {
                // The writer takes no file larger than the one there: the file still reads,
                // and every write that would grow it fails.
                std::error_code error;
                const uint64_t size = fs::file_size(root_ + "/userPresetInfo.json", error);
                const uint64_t limit = error ? 2 : size;
                log("[userPresetInfo.json limit " + std::to_string(limit) + "] ");
                manager_->setUserPresetInfoLimitForTesting(limit);
                const std::string broken = run(inner, Trouble::kInfoLimit);
                manager_->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
                return broken;
            }
            default: {
                // A file where the account's kept folder, or the folder of all kept ones, would
                // be made.
                const std::string account = session_.empty() ? "ann" : session_;
                fs::path blocker = root_ + "/UnsentCloudPresets";
                std::error_code error;
                if (fs::exists(blocker, error)) {
                    blocker /= hexOf(account);
                }
                if (fs::exists(blocker, error)) {
                    log("[nothing in the way] ");
                    return run(inner, Trouble::kNone);
                }
                log("[a file in the way at " + blocker.lexically_relative(root_).string() +
                    "] ");
                writeFile(blocker, "in the way");
                const std::string broken = run(inner, Trouble::kFileInTheWay);
                fs::remove(blocker, error);
                return broken;
            }
            }
            return {};
        }
        case Op::kDamage: {
            std::vector<fs::path> entries;
            std::vector<fs::path> others;
            for (const fs::path& file : filesBelow(root_)) {
                const std::string name = file.filename().string();
                if (name == "entries.json") {
                    entries.push_back(file);
                } else if (name == "login.json" || file.extension() == managertest::kExtension) {
                    others.push_back(file);
                }
            }
            if (entries.empty() && others.empty()) {
                log("(damage: no cache file)");
                return {};
            }
            const fs::path file =
                !entries.empty() && (others.empty() || chance(60)) ? pick(entries) : pick(others);
            const std::string bytes = readFile(file);
            log("damage " + file.lexically_relative(root_).string());
            // The bytes of a damaged preset file are gone for good.
            const std::set<int> lost = marksIn(bytes);
            for (const Account& account : kAccounts) {
                dropOwed(account.name, lost);
            }
            if (file.filename() == "entries.json") {
                // So are the deletions owed to the service that the kept entries held: what
                // the service still holds may come back.
                for (const Account& account : kAccounts) {
                    if (file.parent_path().filename() == hexOf(account.name)) {
                        forgetOwedDeletions(account.name);
                    }
                }
            }
            writeFile(file, bytes.substr(0, bytes.size() / 2) + "\x01");
            return {};
        }
        case Op::kRestart:
            log("quit and start again");
            manager_.reset();
            session_.clear();
            start();
            return {};
        case Op::kKill:
            log("killed, and started again");
            // The killed manager stays as it was, never torn down while the run goes on.
            graveyard_.push_back(std::move(manager_));
            session_.clear();
            start();
            return {};
        }
        return {};
    }

    void log(const std::string& text) {
        if (!open_) {
            steps_ << "\n  " << step_ << ": ";
            open_ = true;
        }
        steps_ << text;
    }
    void note(const std::string& text) { steps_ << text; }

    // Requests to each path since the last call, which the injected faults answered first. A
    // deletion owed to the service that it refuses comes back: the service holds the preset.
    void settleInjections() {
        for (const auto& request : server_.requests()) {
            const std::string path = uxwebtest::pathOf(request.target);
            const std::string prefix = "/api/rest/v1/";
            if (path.rfind(prefix, 0) != 0) {
                continue;
            }
            std::deque<bool>& waiting = injected_[path.substr(prefix.size())];
            if (waiting.empty()) {
                continue;
            }
            if (waiting.front() && path == prefix + "gallerix/delete") {
                for (const Account& account : kAccounts) {
                    forgetOwedDeletions(account.name);
                }
            }
            waiting.pop_front();
        }
        server_.clearRequests();
    }

    void runSeed() {
        for (step_ = 1; step_ <= kStepsPerSeed; ++step_) {
            open_ = false;
            const Op op = drawOp();
            const std::string broken = run(op);
            settleInjections();
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            const std::string property = broken.empty() ? check() : broken;
            if (!property.empty()) {
                FAIL() << "seed " << GetParam() << ", step " << step_ << ": " << property
                       << "\nsteps:" << steps_.str();
            }
        }
    }

    cloudsim::CloudSimServer server_;
    cloudsim::CloudService service_{server_, managertest::kKey};
    DeadPort deadPort_;
    UxWebTestEndpoint live_;
    UxWebTestEndpoint dead_;
    CloudServiceHosts::ScopedOverride hosts_{loopbackHosts()};
    std::string root_;
    std::unique_ptr<CloudAssetManager> manager_;
    std::vector<std::unique_ptr<CloudAssetManager>> graveyard_;
    double previousScale_ = 1.0;
    std::mt19937 random_;
    std::mt19937 localIDs_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, size_t> counts_;

    bool online_ = true;
    std::string session_;      // the account signed in, as far as the user knows
    std::string lastSession_;  // the account whose session a start finds
    // The injected answers still waiting for each path: true for a refusal.
    std::map<std::string, std::deque<bool>> injected_;
    size_t step_ = 0;
    bool open_ = false;
    std::ostringstream steps_;
    int nextMark_ = 1;
    std::map<int, Saved> saves_;
    std::map<std::string, std::vector<Owed>> owed_;
    std::map<std::string, std::set<int>> deletedMarks_;
    std::map<std::string, std::set<std::string>> deletedIDs_;
};

TEST_P(CloudPresetLifeCycle, keepsEverySavedPresetAndNoDeletedOne) { runSeed(); }

// Seeds whose sequences reach, among others, a deletion of a preset saved offline (12, 28, 35,
// 40, 44, 161), a second unsent edit of a tone whose first one is kept (156), a sign-out that
// cannot keep the unsent presets aside (40, 44, 73, 156), an offline deletion on a full disk
// (89, 140), a sign-in of an account the cache does not belong to (65) and a sign-in that cannot
// take a kept owed deletion back, whose tone the sync pass must not list again (26, 103, 174):
// each of those faults, brought back, fails the seeds named for it. Any change to the steps or their weights draws
// other sequences; the list is then chosen again by bringing each fault back.
INSTANTIATE_TEST_SUITE_P(Seeds, CloudPresetLifeCycle,
                         ::testing::Values(9u, 12u, 13u, 27u, 28u, 32u, 35u, 40u, 44u, 50u, 73u,
                                           78u, 87u, 156u, 161u, 170u, 65u, 89u, 140u, 26u,
                                           103u, 174u));

}  // namespace presetlifecycle
