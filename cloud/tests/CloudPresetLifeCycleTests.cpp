// The life cycle of the user's cloud presets: seeded random sequences of what users do, run
// across several starts of the manager on one cache folder against the simulated service on
// loopback, with a model of what each account is owed checked after every step.
//
// Each seed drives one sequence: saves of new presets and edits, renames and deletions of the
// listed ones, online and offline, sign-ins and sign-outs of two accounts on one computer (named
// "ann" and "bob", or with names of 1 to 1,000 bytes holding "/", ".." and characters beyond
// ASCII), sync passes, requests the service refuses or leaves without a whole answer, a service
// that lies (a list that leaves tones out, pages cut below the count asked, an answer lost
// before or after the service acted and replaced by a gateway's JSON, a deletion answered done
// and not made), a sync
// pass waiting on its answer while the user saves, renames or deletes, a full disk (the
// process's file size limit, or the writer's size limit of "userPresetInfo.json"), a file in the
// way of a kept folder, damaged cache files (the presets, "userPresetInfo.json", the kept
// entries and ledgers, "userPresetOwner.txt", "login.json": cut short, garbage, empty or
// missing), starts after a quit and after a kill (a new manager on the folder while the old one
// never ran its teardown), and runs that end at any one change to the file system: every change
// after a chosen one is refused, the service hears nothing more from that run, and the next
// start finds the folder as the ended run left it. New presets come from a few contents (the
// same bytes saved twice, a listed preset saved unchanged, an earlier content again), so that
// equal bytes are common. Every content carries a mark of its own in its bytes, so the check can
// find the bytes wherever the library keeps them.
//
// What the user is owed, checked after every step:
// - a tone leaves the service only by the user's deletion of it: of its id, or of a preset under
//   a local id whose own upload can have made it (a tone of its bytes that came to the service
//   no earlier than the save of those bytes, and no later than the deletion; one tone for each
//   such deletion). Every deletion the cache asks of the service is held to the same rule, made
//   or not; one the service answers done without making may let the tone come back;
// - bytes are never lost: every preset an account saved and did not delete is, with its latest
//   bytes (or, where a run ended or a save failed during its save, the bytes before it), on the
//   service for that account or in a file below the cache folder;
// - and the account gets them back: they are in the account's list while it is signed in, among
//   its kept unsent presets, still in the cache folder while another account or none is signed
//   in, or on the service for it. Only while nothing names the cache's owner (its record
//   "userPresetOwner.txt" damaged, and the saved session of "login.json" damaged or gone) may
//   they stay aside, kept but listed for nobody;
// - after a fault a copy may come back, but a deletion the library answered as done never does:
//   neither its bytes nor its service id come back into the account's list (a damaged record of
//   an owed deletion, or the service's refusal of it, gives back what the service still holds;
//   deleting one copy of bytes that another listed preset, file or tone holds leaves the copy);
// - nothing of one account appears in another's list or goes to the service under another
//   account;
// - a failure the library reports is one the screen words truly: the screen calls a failed
//   deletion "a network error" and a failed save a passing failure, both to "try again", so
//   neither may fail while the service answers, no fault is injected and the disk has room.
// The first broken property fails the seed with the step and the steps before it.
//
// Seeds: each CTest entry runs a group of them; QOR_LIFECYCLE_SEEDS="first-last" (or one
// number) makes the first group run those instead and the others none, for a run by hand;
// QOR_LIFECYCLE_LOG set prints the steps of the seeds that pass too; QOR_LIFECYCLE_TRACE set
// prints each step as it runs, among the library's own lines on standard error, with the
// service's tones and the marks of every file below the cache folder after it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudCacheFile.h"
#include "CloudManagerTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqFileChanges.h"
#include "ZqTime.h"

// Named, so that nothing here meets a helper of the test files compiled in the same batch.
namespace presetlifecycle {

namespace fs = std::filesystem;
using managertest::DeadPort;
using managertest::filesBelow;
using managertest::hexOf;
using managertest::marksIn;
using managertest::readFile;
using managertest::writeFile;
using uxwebtest::bufferOf;

struct Account {
    std::string name;
    std::string password;
};

// Local ids (from the seeded source below) lie far above the service's ids, so that an id tells
// which of the two gave it.
constexpr int32_t kFirstLocalID = 1000000;
constexpr uint64_t kFirstToneID = 100;
constexpr size_t kStepsPerSeed = 150;
constexpr uint32_t kSeedsPerGroup = 5;
constexpr uint32_t kGroups = 40;  // seeds 1 to 200

// A pattern repeated to a size.
std::string sized(const std::string& pattern, size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += pattern;
    }
    text.resize(bytes);
    return text;
}

// Characters of the CJK block, three bytes each in UTF-8.
std::string cjk(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const unsigned point = 0x4E00u + static_cast<unsigned>(i) * 37u;
        text += static_cast<char>(0xE0u | (point >> 12));
        text += static_cast<char>(0x80u | ((point >> 6) & 0x3Fu));
        text += static_cast<char>(0x80u | (point & 0x3Fu));
    }
    return text;
}

// Account names a file system cannot take as they are: 1, 2, 64, 128, 129 (43 CJK
// characters), 255 and 1,000 bytes, with "/", ".." and characters beyond ASCII.
std::vector<std::string> oddNames() {
    return {"/",
            "..",
            sized("../", 64),
            sized("\xC3\xA9", 128),
            cjk(43),
            sized("a/..", 255),
            sized("x/../", 1000)};
}

// A name as the log shows it: short ones whole, long ones by their start and size.
std::string label(const std::string& name) {
    if (name.size() <= 16) {
        return "\"" + name + "\"";
    }
    return "\"" + name.substr(0, 8) + "..." + name.substr(name.size() - 1) + "\" (" +
           std::to_string(name.size()) + " bytes)";
}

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
    kEnd,       // one of the steps above ends the run at one of its changes to the files
    kRace,      // the user saves, renames or deletes while a sync pass waits on an answer
    kLie,       // the service leaves tones out of a list, cuts pages short, loses an answer
                // before or after it acts, or answers a deletion without making it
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
    {Op::kFlaky, 4, 5},    {Op::kTrouble, 6, 9},  {Op::kDamage, 8, 7},   {Op::kRestart, 3, 3},
    {Op::kKill, 3, 3},     {Op::kEnd, 6, 10},     {Op::kRace, 0, 6},     {Op::kLie, 2, 8},
};
// The steps a trouble wraps.
constexpr Op kTroubledSignedIn[] = {Op::kSignOut, Op::kSignOut, Op::kSignIn, Op::kSaveNew,
                                    Op::kEdit,    Op::kSync,    Op::kDelete};
constexpr Op kTroubledSignedOut[] = {Op::kSignIn};
// The steps a run may end in.
constexpr Op kEndedSignedIn[] = {Op::kSignOut, Op::kSignOut, Op::kSignIn, Op::kSaveNew,
                                 Op::kEdit,    Op::kRename,  Op::kDelete, Op::kSync,
                                 Op::kSync,    Op::kRestart, Op::kKill};
constexpr Op kEndedSignedOut[] = {Op::kSignIn, Op::kSignIn, Op::kRestart, Op::kKill};
// The steps a user takes while a pass waits.
constexpr Op kRacing[] = {Op::kSaveNew, Op::kEdit, Op::kRename, Op::kDelete, Op::kDelete};

enum class Trouble { kNone, kFileSizeLimit, kInfoLimit, kFileInTheWay, kEnded, kRace };

// The files that name the cache's owner: its record, and the saved session's user.
constexpr const char* kOwnerSources[] = {"userPresetOwner.txt", "login.json"};

class LifeCycleRun;
// The run whose gate the core's file routines ask (one at a time).
std::atomic<LifeCycleRun*> gatedRun{nullptr};

class LifeCycleRun {
public:
    explicit LifeCycleRun(uint32_t seed) : seed_(seed) {
        uxwebtest::resetClient();
        // The sync thread's minute between passes never comes within a run: passes run at a
        // sign-in and when a step asks for one.
        previousScale_ = ZqTimeScale();
        ZqSetTimeScale(1000.0);
        live_.port = server_.port();
        dead_.port = deadPort_.port();
        UxWeb::setTestEndpoint(&live_);
        std::mt19937 names(seed * 7919u + 1u);
        accounts_ = {{"ann", "annsSecret1"}, {"bob", "bobsSecret2"}};
        const uint32_t draw = names() % 5;
        if (draw >= 2) {
            const std::vector<std::string> odd = oddNames();
            const size_t first = names() % odd.size();
            const size_t second = (first + 1 + names() % (odd.size() - 1)) % odd.size();
            accounts_[0].name = odd[first];
            // Now and then one of the two keeps a plain name.
            accounts_[1].name = names() % 3 == 0 ? "bob" : odd[second];
        }
        if (draw == 2) {
            // Two long names alike but for their last byte: a kept folder named by any part of
            // a name would hold both accounts' work.
            accounts_[0].name = sized("x/../", 1000);
            accounts_[1].name = accounts_[0].name;
            accounts_[1].name.back() = '!';
        }
        for (const Account& account : accounts_) {
            service_.addUser({account.name, "user" + std::to_string(&account - &accounts_[0]) +
                                                "@example.invalid",
                              account.password, false, ""});
        }
        service_.setNextToneId(kFirstToneID);
        root_ = folder_.file("Cache");
        random_.seed(seed);
        localIDs_.seed(seed ^ 0x5eedu);
        integrator_.onPush = [this](const zqtest::RecordingIntegrator::Push& push) {
            std::lock_guard<std::mutex> guard(lock_);
            ++counts_[push.param];
            changed_.notify_all();
        };
    }
    ~LifeCycleRun() {
        ZqFileChanges::setGateForTesting(nullptr);
        gatedRun.store(nullptr);
        manager_.reset();
        graveyard_.clear();
        integrator_.onPush = nullptr;
        ZqSetTimeScale(previousScale_);
        uxwebtest::resetClient();
    }
    LifeCycleRun(const LifeCycleRun&) = delete;
    LifeCycleRun& operator=(const LifeCycleRun&) = delete;

    // Runs the seed's steps; the first broken property, with the steps, or an empty text.
    std::string run() {
        steps_ << "accounts " << label(accounts_[0].name) << " and " << label(accounts_[1].name);
        if (const std::string broken = start(); !broken.empty()) {
            return "seed " + std::to_string(seed_) + ", at the first start: " + broken;
        }
        for (step_ = 1; step_ <= kStepsPerSeed; ++step_) {
            open_ = false;
            tonesAtStepStart_.clear();
            for (const auto& [id, tone] : service_.tones()) {
                tonesAtStepStart_[id] = marksIn(tone.bytes);
            }
            const Op op = drawOp();
            const std::string broken = runStep(op);
            if (std::getenv("QOR_LIFECYCLE_TRACE") != nullptr) {
                std::string state = "\n    service:";
                for (const auto& [id, tone] : service_.tones()) {
                    state += " " + std::to_string(id) + "=" + marksText(marksIn(tone.bytes));
                }
                state += "\n    files:";
                for (const fs::path& file : filesBelow(root_)) {
                    const std::set<int> held = marksIn(readFile(file));
                    if (!held.empty()) {
                        state += " " + fs::relative(file, root_).string().substr(0, 60) + "=" +
                                 marksText(held);
                    }
                }
                std::fprintf(stderr, "%s", state.c_str());
            }
            std::string property = broken;
            if (const std::string asked = settleInjections(); property.empty()) {
                property = asked;
            }
            if (const std::string deleted = serviceDeletions(); property.empty()) {
                property = deleted;
            }
            if (property.empty()) {
                property = check();
            }
            if (!property.empty()) {
                return "seed " + std::to_string(seed_) + ", step " + std::to_string(step_) +
                       ": " + property + "\nsteps:" + steps_.str();
            }
        }
        if (std::getenv("QOR_LIFECYCLE_LOG") != nullptr) {
            std::printf("seed %u passed; steps:%s\n", seed_, steps_.str().c_str());
        }
        return {};
    }

    // Deletions the user made that a service's false answer undid: the tone stays there, and
    // may come back.
    size_t deletionsUndoneByTheService() const { return undoneByService_; }

    // The gate: the changes up to the chosen one go through, every later one is refused, and
    // from the first refused one the service hears nothing more from this run.
    bool admit(const char* change, const char* path) {
        const size_t number = ++changes_;
        if (number <= changeLimit_) {
            return true;
        }
        if (!ended_.exchange(true)) {
            service_.setUnreachable(true);
            std::lock_guard<std::mutex> guard(lock_);
            endedAt_ = std::string(change) + " " +
                       fs::path(path).lexically_relative(root_).string();
        }
        return false;
    }

private:
    // --- the program -------------------------------------------------------------------------

    std::unique_ptr<CloudAssetManager> make() {
        return std::make_unique<CloudAssetManager>(&integrator_, &integrator_, root_, "QorTest",
                                                   "1.2.0", managertest::kKey, 0, false, true,
                                                   managertest::kExtension, 0x240002u);
    }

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
    std::string start() {
        session_.clear();
        manager_ = make();
        manager_->setLocalIDSourceForTesting([this] {
            return kFirstLocalID + static_cast<int32_t>(localIDs_() % 1000000000u);
        });
        const size_t ended = count("userCloudPresetSyncEnded");
        const size_t completed = count("loginCompleted");
        const size_t terminated = count("loginTerminated");
        if (manager_->performAutoLogin() != 0) {
            return {};
        }
        std::unique_lock<std::mutex> guard(lock_);
        const bool settled = changed_.wait_for(guard, std::chrono::seconds(120), [&] {
            return counts_["loginTerminated"] > terminated ||
                   (counts_["loginCompleted"] > completed &&
                    counts_["userCloudPresetSyncEnded"] > ended);
        });
        guard.unlock();
        if (!settled) {
            return "the automatic sign-in did not settle";
        }
        // The thread clears its flag after its last notification.
        while (manager_->autoLoginInProgress()) {
            std::this_thread::yield();
        }
        if (manager_->loginStatus() == kCloudLoggedIn) {
            session_ = manager_->loggedInUserName();
        }
        return {};
    }

    void setOnline(bool online) {
        online_ = online;
        UxWeb::setTestEndpoint(online ? &live_ : &dead_);
        UxWeb::getInstance()->setPort(online ? live_.port : dead_.port);
    }

    bool signedIn(const std::string& account) {
        return session_ == account && manager_->loginStatus() == kCloudLoggedIn;
    }

    bool anyoneSignedIn() {
        return !manager_->loggedInUserName().empty() && manager_->loginStatus() == kCloudLoggedIn;
    }

    // --- the model ---------------------------------------------------------------------------

    struct Saved {
        std::string account;
        std::string name;
        size_t step = 0;
    };
    // A preset the user is owed: the marks of the bytes that count as its latest (more than
    // one where a save failed, or its run ended, after it may have replaced them). Adrift once
    // every file that names the cache's owner was damaged at once: then its bytes must still
    // be kept, but may be listed for nobody.
    struct Owed {
        std::set<int> marks;
        bool adrift = false;
    };

    std::string describe(int mark) {
        const Saved& saved = saves_[mark];
        return label(saved.account) + "'s preset \"" + saved.name + "\" (mark #" +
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
            dropOne(account, old);
            owed_[account].push_back(Owed{{mark}, false});
            return;
        }
        for (Owed& item : owed_[account]) {
            for (int m : old) {
                if (item.marks.count(m) != 0) {
                    item.marks.insert(mark);
                    break;
                }
            }
        }
    }

    // One preset with these marks is no longer owed: the one that holds exactly them, else the
    // one with the fewest marks that holds them all (a save whose run ended adds its mark to
    // every preset that held the bytes it replaced, so the preset saved holds the fewest), else
    // one that holds any of them. Copies of the same bytes stay owed each on its own.
    void dropOne(const std::string& account, const std::set<int>& marks) {
        std::vector<Owed>& items = owed_[account];
        // Of copies with exactly these marks, one that must be in reach goes first: the preset
        // edited or deleted is in the account's list, and a copy kept aside while nothing named
        // the owner (adrift) may be the one that is not.
        for (bool adrift : {false, true}) {
            for (auto it = items.begin(); it != items.end(); ++it) {
                if (it->marks == marks && it->adrift == adrift) {
                    items.erase(it);
                    return;
                }
            }
        }
        auto fewest = items.end();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (std::includes(it->marks.begin(), it->marks.end(), marks.begin(), marks.end()) &&
                (fewest == items.end() || it->marks.size() < fewest->marks.size())) {
                fewest = it;
            }
        }
        if (fewest != items.end()) {
            items.erase(fewest);
            return;
        }
        for (auto it = items.begin(); it != items.end(); ++it) {
            for (int m : marks) {
                if (it->marks.count(m) != 0) {
                    items.erase(it);
                    return;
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
                holds = holds || it->marks.count(m) != 0;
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

    // The account whose kept folder or ledger a name of the cache stands for: its name in
    // hexadecimal; the name of a folder for a name too long for that is the library's own, so it
    // may stand for any account whose hexadecimal name is long and is not another's. Empty when
    // the name stands for no account.
    std::vector<std::string> accountsOfKeptName(const std::string& keptName) {
        std::vector<std::string> found;
        for (const Account& account : accounts_) {
            if (keptName == hexOf(account.name)) {
                return {account.name};
            }
        }
        for (const Account& account : accounts_) {
            if (hexOf(account.name).size() > 64) {
                found.push_back(account.name);
            }
        }
        return found;
    }

    // Where the bytes with the mark are: the service's tones and the files below the cache.
    std::string whereIs(int mark) {
        std::string where;
        for (const auto& [id, tone] : service_.tones()) {
            if (marksIn(tone.bytes).count(mark) != 0) {
                where += (where.empty() ? "" : ", ") + std::string("the service's tone ") +
                         std::to_string(id) + " of " + label(tone.owner);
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
        // What is saved while nothing on the disk names the cache's owner, and what was saved
        // before, may be kept aside for nobody once the run ends; the deletions the cache owes
        // the service can then be sent under no account, and what it still holds may come back.
        if (everyOwnerSourceDamaged()) {
            for (auto& [account, items] : owed_) {
                for (Owed& item : items) {
                    item.adrift = true;
                }
            }
            for (const Account& account : accounts_) {
                forgetOwedDeletions(account.name);
            }
        }
        std::set<int> listedMarks;
        if (!session_.empty() && manager_->loginStatus() == kCloudLoggedIn) {
            for (const auto& [id, marks] : listed()) {
                firstSeen_.emplace(id, step_);
                for (int mark : marks) {
                    listedMarks.insert(mark);
                    if (saves_.count(mark) != 0 && saves_[mark].account != session_) {
                        return describe(mark) + " appears in " + label(session_) +
                               "'s list as " + id + " (" + whereIs(mark) + ")";
                    }
                    if (deletedMarks_[session_].count(mark) != 0) {
                        return describe(mark) + ", deleted, is back in " + label(session_) +
                               "'s list as " + id + " (" + whereIs(mark) + ")";
                    }
                }
                if (deletedIDs_[session_].count(id) != 0) {
                    return label(session_) + "'s deleted preset " + id + " is back in the list";
                }
            }
        }
        std::map<std::string, std::set<int>> onService;
        for (const auto& [id, tone] : service_.tones()) {
            for (int mark : marksIn(tone.bytes)) {
                onService[tone.owner].insert(mark);
                if (saves_.count(mark) != 0 && saves_[mark].account != tone.owner) {
                    return describe(mark) + " went to the service under " + label(tone.owner) +
                           "'s account as tone " + std::to_string(id);
                }
            }
        }
        std::set<int> anywhere;        // in any file below the cache folder
        std::set<int> inCacheFolder;   // in "UserCloudPresets"
        std::map<std::string, std::set<int>> kept;  // in the account's kept folder
        const fs::path presets = fs::path(root_) / "UserCloudPresets";
        const fs::path unsent = fs::path(root_) / "UnsentCloudPresets";
        for (const fs::path& file : filesBelow(root_)) {
            const std::set<int> marks = marksIn(readFile(file));
            anywhere.insert(marks.begin(), marks.end());
            const fs::path relative = file.lexically_relative(presets);
            if (!relative.empty() && *relative.begin() != "..") {
                inCacheFolder.insert(marks.begin(), marks.end());
            }
            const fs::path keptRelative = file.lexically_relative(unsent);
            if (!keptRelative.empty() && *keptRelative.begin() != ".." &&
                std::distance(keptRelative.begin(), keptRelative.end()) > 1) {
                for (const std::string& account :
                     accountsOfKeptName(keptRelative.begin()->string())) {
                    kept[account].insert(marks.begin(), marks.end());
                }
            }
        }
        for (const Account& account : accounts_) {
            const std::string& name = account.name;
            const bool in = signedIn(name);
            for (const Owed& item : owed_[name]) {
                bool found = false;
                bool somewhere = false;
                for (int mark : item.marks) {
                    const bool served = onService[name].count(mark) != 0;
                    somewhere = somewhere || served || anywhere.count(mark) != 0;
                    found = found || served || kept[name].count(mark) != 0 ||
                            (in ? listedMarks.count(mark) != 0 : inCacheFolder.count(mark) != 0);
                }
                const int mark = *item.marks.rbegin();
                if (!somewhere) {
                    return describe(mark) + " is lost: its bytes are neither on the service for " +
                           label(name) + " nor in any file of the cache folder";
                }
                if (found || item.adrift) {
                    continue;
                }
                std::string where;
                if (in && inCacheFolder.count(mark) != 0) {
                    where = "in the cache folder but not in " + label(name) + "'s list while " +
                            label(name) + " is signed in, nor among the kept presets or on the "
                            "service";
                } else if (in) {
                    where = "not in " + label(name) +
                            "'s list, kept unsent presets or on the service";
                } else {
                    where = "not in the cache folder, " + label(name) +
                            "'s kept unsent presets or on the service";
                }
                std::string places;
                for (int m : item.marks) {
                    places += (places.empty() ? "" : "; ") + std::string("#") +
                              std::to_string(m) + "#: " + whereIs(m);
                }
                return describe(mark) + " is out of its account's reach: " + where + " (" +
                       places + ")";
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

    // True when the run ended (a change was refused) during the step's call: its answer never
    // reached the user.
    bool endedNow() const { return ended_.load(); }

    // Runs one step; its description goes to the log; a property the step itself breaks comes
    // back as text.
    std::string runStep(Op op, Trouble trouble = Trouble::kNone) {
        switch (op) {
        case Op::kSignIn: {
            const Account& account = accounts_[chance(85) ? 0 : 1];
            log("sign in as " + label(account.name));
            const size_t ended = count("userCloudPresetSyncEnded");
            const CloudAssetManagerResult result =
                manager_->performLogin(account.name, account.password);
            note(" -> " + std::to_string(result));
            if (result == 0) {
                session_ = account.name;
                if (manager_->userPresetSyncThreadRunning() &&
                    !waitFor("userCloudPresetSyncEnded", ended)) {
                    return "the sync pass after the sign-in did not end";
                }
            } else if (manager_->loggedInUserName().empty()) {
                session_.clear();
            }
            if (manager_->loginStatus() != kCloudLoggedIn) {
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
            // New presets come from a few contents, so that equal bytes are common: the same
            // bytes saved twice, a listed preset saved unchanged as a new one (with its tone id
            // or without), an earlier content of the account again, or fresh bytes.
            std::string bytes;
            std::string what;
            const uint32_t kind = random_() % 20;
            if (kind < 5 && !lastNewSave_[session_].empty()) {
                bytes = lastNewSave_[session_];
                what = "the same bytes again";
            } else if (kind < 10) {
                std::vector<std::string> files;
                for (const auto& [id, marks] : listed()) {
                    const std::string path = manager_->loadUserCloudPreset(id);
                    const std::string held = path.empty() ? std::string() : readFile(path);
                    if (!marksIn(held).empty() &&
                        !CloudAssetManager::getPresetName(bufferOf(held)).empty()) {
                        files.push_back(id);
                    }
                }
                if (!files.empty()) {
                    const std::string id = pick(files);
                    bytes = readFile(manager_->loadUserCloudPreset(id));
                    ZqBuffer stripped;
                    if (chance(50) && CloudAssetManager::getPresetToneID(bufferOf(bytes)) != 0) {
                        ZqVariant preset;
                        if (ZqVariant::fromJSON(bufferOf(bytes), preset) &&
                            preset["data"]["meta"].dictionary() != nullptr) {
                            auto member = preset["data"]["meta"].dictionary()->find(
                                ZqVariant("tnid"));
                            if (!member.atEnd()) {
                                preset["data"]["meta"].dictionary()->remove(member);
                            }
                            preset.toJSON(stripped);
                            bytes = uxwebtest::textOf(stripped);
                            what = "listed " + id + " unchanged, without its tone id";
                        }
                    }
                    if (what.empty()) {
                        what = "listed " + id + " unchanged";
                    }
                }
            } else if (kind < 13 && !contents_[session_].empty()) {
                bytes = pick(contents_[session_]);
                what = "an earlier content";
            }
            if (bytes.empty()) {
                const std::string name = "Tone " + std::to_string(nextMark_);
                const std::string mark = newMark(session_, name);
                bytes = "{\"data\": {\"meta\": {\"name\": \"" + name + "\"}, \"edit\": \"" + mark +
                        "\", \"blocks\": [1, 2, 3]}}";
                what = "\"" + name + "\"";
                contents_[session_].push_back(bytes);
            }
            lastNewSave_[session_] = bytes;
            const std::set<int> marks = marksIn(bytes);
            // Bytes deleted before and saved again are the user's again.
            for (int m : marks) {
                deletedMarks_[session_].erase(m);
            }
            newSaves_[session_][marks].push_back(step_);
            std::string markText;
            for (int m : marks) {
                markText += "#" + std::to_string(m) + "#";
            }
            log("save new " + what + " " + markText);
            const std::string path = manager_->saveCurrentPresetToUserCloud(bufferOf(bytes));
            note(path.empty() ? " -> failed" : " -> " + fs::path(path).stem().string());
            if (!path.empty()) {
                firstSeen_.emplace(fs::path(path).stem().string(), step_);
            }
            if (endedNow()) {
                // The user never saw the answer: a copy may turn up, none is owed.
                note(" (the run ended)");
            } else if (!path.empty()) {
                owed_[session_].push_back(Owed{marks, false});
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
            const auto [id, old] = pick(choices);
            const std::string path = manager_->loadUserCloudPreset(id);
            ZqVariant preset;
            if (path.empty() || !ZqVariant::fromJSON(bufferOf(readFile(path)), preset)) {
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
            if (endedNow()) {
                note(" (the run ended)");
            }
            // A save the service took whose copy the cache could not write is done, and the
            // list still shows the copy before it until a pass fetches the service's: the user
            // may go on from either.
            bool cacheBehind = false;
            if (!saved.empty() && !endedNow()) {
                bool listedNew = false;
                for (const auto& [listedID, marks] : listed()) {
                    listedNew = listedNew || (listedID == id && marks.count(nextMark_ - 1) != 0);
                }
                bool heldNew = false;
                for (const auto& [tone, held] : service_.tones()) {
                    heldNew = heldNew || marksIn(held.bytes).count(nextMark_ - 1) != 0;
                }
                cacheBehind = !listedNew && heldNew;
                if (cacheBehind) {
                    note(" (the cache keeps the copy before)");
                }
            }
            replaceOwed(session_, old, nextMark_ - 1, !saved.empty() && !endedNow() && !cacheBehind);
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
            const auto [id, marks] = pick(entries);
            // Bytes that another listed preset, another file or another of the service's tones
            // (one it held before this step: not the upload of this very preset that a pass
            // has under way) hold too are a copy (a fault may make one): its deletion leaves the
            // copy.
            const std::string ownPath = manager_->loadUserCloudPreset(id);
            std::set<int> copied;
            for (const auto& [tone, held] : tonesAtStepStart_) {
                if (std::to_string(tone) != id) {
                    copied.insert(held.begin(), held.end());
                }
            }
            for (const auto& [other, otherMarks] : entries) {
                if (other != id) {
                    copied.insert(otherMarks.begin(), otherMarks.end());
                }
            }
            for (const fs::path& file : filesBelow(root_)) {
                std::error_code error;
                if (ownPath.empty() || !fs::equivalent(file, ownPath, error)) {
                    const std::set<int> held = marksIn(readFile(file));
                    copied.insert(held.begin(), held.end());
                }
            }
            log("delete " + id);
            const bool faultWaits = !injected_["gallerix/delete"].empty();
            const CloudAssetManagerResult result = manager_->deleteUserCloudPreset(id);
            note(" -> " + std::to_string(result));
            // The user asked for this preset's deletion, whatever the answer: the service may
            // lose the tone of that id, or the one tone this preset's own upload can have made.
            permitDeletion(session_, id, marks);
            if (endedNow()) {
                // The user never saw the answer: the preset may be gone, or come back.
                note(" (the run ended)");
                dropOne(session_, marks);
                return {};
            }
            if (result == 0) {
                dropOne(session_, marks);
                for (int mark : marks) {
                    if (copied.count(mark) == 0) {
                        deletedMarks_[session_].insert(mark);
                    }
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
        case Op::kTrouble:
            return trouble_();
        case Op::kDamage:
            return damage();
        case Op::kRestart:
            log("quit and start again");
            manager_.reset();
            return start();
        case Op::kKill:
            log("killed, and started again");
            // The killed manager stays as it was, never torn down while the run goes on.
            graveyard_.push_back(std::move(manager_));
            return start();
        case Op::kEnd:
            return endRun();
        case Op::kRace:
            return race();
        case Op::kLie:
            return lie();
        }
        return {};
    }

    std::string trouble_() {
        const Op inner = anyoneSignedIn()
                             ? kTroubledSignedIn[random_() % std::size(kTroubledSignedIn)]
                             : kTroubledSignedOut[0];
        switch (random_() % 3) {
        case 0: {
            const uint64_t limit = pick(std::vector<uint64_t>{0, 120, 400});
            log("[file size limit " + std::to_string(limit) + "] ");
            zqtest::ScopedFileSizeLimit full(limit);
            return runStep(inner, Trouble::kFileSizeLimit);
        }
        case 1: {
            // The writer takes no file larger than the one there: the file still reads, and
            // every write that would grow it fails.
            std::error_code error;
            const uint64_t size = fs::file_size(root_ + "/userPresetInfo.json", error);
            const uint64_t limit = error ? 2 : size;
            log("[userPresetInfo.json limit " + std::to_string(limit) + "] ");
            manager_->setUserPresetInfoLimitForTesting(limit);
            const std::string broken = runStep(inner, Trouble::kInfoLimit);
            if (manager_) {
                manager_->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
            }
            return broken;
        }
        default: {
            // A file where the account's kept folder, or the folder of all kept ones, would be
            // made.
            const std::string account = session_.empty() ? accounts_[0].name : session_;
            fs::path blocker = root_ + "/UnsentCloudPresets";
            std::error_code error;
            if (fs::exists(blocker, error)) {
                blocker /= hexOf(account).substr(0, 200);
            }
            if (fs::exists(blocker, error)) {
                log("[nothing in the way] ");
                return runStep(inner, Trouble::kNone);
            }
            log("[a file in the way at " + blocker.lexically_relative(root_).string() + "] ");
            writeFile(blocker, "in the way");
            const std::string broken = runStep(inner, Trouble::kFileInTheWay);
            fs::remove(blocker, error);
            return broken;
        }
        }
    }

    // The accounts whose records a kept entries file or a ledger held, by the name of its
    // folder or file: every account when the name stands for none.
    std::vector<std::string> accountsOfRecords(const std::string& keptName) {
        std::vector<std::string> found = accountsOfKeptName(keptName);
        if (found.empty()) {
            for (const Account& account : accounts_) {
                found.push_back(account.name);
            }
        }
        return found;
    }

    std::string damage() {
        enum Kind { kPreset, kInfo, kLedger, kEntries, kOwner, kLogin, kKinds };
        static const char* const kKindNames[] = {"a preset file", "the records",
                                                 "a ledger",      "kept entries",
                                                 "the owner",     "the session"};
        std::vector<fs::path> files[kKinds];
        for (const fs::path& file : filesBelow(root_)) {
            const std::string name = file.filename().string();
            const bool atRoot = file.parent_path() == fs::path(root_);
            if (name == "entries.json") {
                files[kEntries].push_back(file);
            } else if (atRoot && name == "userPresetInfo.json") {
                files[kInfo].push_back(file);
            } else if (atRoot && name.rfind("UnsentCloudPresets-", 0) == 0) {
                files[kLedger].push_back(file);
            } else if (atRoot && name == "userPresetOwner.txt") {
                files[kOwner].push_back(file);
            } else if (atRoot && name == "login.json") {
                files[kLogin].push_back(file);
            } else if (file.extension() == managertest::kExtension) {
                files[kPreset].push_back(file);
            }
        }
        std::vector<int> kinds;
        for (int kind = 0; kind < kKinds; ++kind) {
            if (!files[kind].empty()) {
                kinds.push_back(kind);
            }
        }
        if (kinds.empty()) {
            log("(damage: no cache file)");
            return {};
        }
        const int kind = pick(kinds);
        const fs::path file = pick(files[kind]);
        const std::string bytes = readFile(file);
        static const char* const kModes[] = {"cut short", "garbage", "empty", "missing"};
        const size_t mode = random_() % std::size(kModes);
        log("damage " + std::string(kKindNames[kind]) + " " +
            file.lexically_relative(root_).string() + ": " + kModes[mode]);
        std::string damaged;
        switch (mode) {
        case 0:
            damaged = bytes.substr(0, bytes.size() / 2);
            break;
        case 1:
            damaged = bytes.substr(0, bytes.size() / 3) + "\x01\xff{\"garbage\": [" +
                      std::to_string(random_()) + "\x02";
            break;
        default:
            break;
        }
        if (kind == kPreset) {
            // The bytes of a damaged preset file are gone for good.
            const std::set<int> lost = marksIn(bytes);
            for (const Account& account : accounts_) {
                dropOwed(account.name, lost);
            }
        }
        // So are the deletions owed to the service that damaged records held: what the service
        // still holds may come back.
        if (kind == kInfo) {
            for (const Account& account : accounts_) {
                forgetOwedDeletions(account.name);
            }
        } else if (kind == kEntries) {
            for (const std::string& account :
                 accountsOfRecords(file.parent_path().filename().string())) {
                forgetOwedDeletions(account);
            }
        } else if (kind == kLedger) {
            std::string name = file.filename().string();
            name = name.substr(std::string("UnsentCloudPresets-").size());
            name = name.substr(0, name.find('.'));
            for (const std::string& account : accountsOfRecords(name)) {
                forgetOwedDeletions(account);
            }
        }
        std::error_code error;
        if (mode == 3) {
            fs::remove(file, error);
        } else {
            writeFile(file, damaged);
        }
        if (kind == kOwner || kind == kLogin) {
            damagedOwnerSources_[file.filename().string()] =
                mode == 3 ? std::optional<std::string>() : std::optional<std::string>(damaged);
            if (everyOwnerSourceDamaged()) {
                note(" (nothing names the owner now)");
            }
        }
        return {};
    }

    // True while nothing names the cache's owner: its record is still as a damage step left
    // it, and the saved session is gone (a sign-out removes it) or still as damaged.
    bool everyOwnerSourceDamaged() {
        for (const char* name : kOwnerSources) {
            const fs::path path = fs::path(root_) / name;
            std::error_code error;
            const bool exists = fs::exists(path, error);
            const auto found = damagedOwnerSources_.find(name);
            if (found == damagedOwnerSources_.end()) {
                if (std::string(name) == "login.json" && !exists) {
                    continue;
                }
                return false;
            }
            if (found->second ? !exists || readFile(path) != *found->second : exists) {
                damagedOwnerSources_.erase(found);
                return false;
            }
        }
        return true;
    }

    // A step that ends the run at one of its changes to the files; the next start finds the
    // folder as it was left.
    std::string endRun() {
        const Op inner = anyoneSignedIn()
                             ? kEndedSignedIn[random_() % std::size(kEndedSignedIn)]
                             : kEndedSignedOut[random_() % std::size(kEndedSignedOut)];
        // Most steps make a few changes; a sign-out or a sign-in that moves kept presets, more.
        const uint32_t reach = random_() % 10;
        const size_t limit = random_() % (reach < 5 ? 3 : reach < 8 ? 8 : 24);
        log("[the run ends after " + std::to_string(limit) + " changes] ");
        changes_ = 0;
        changeLimit_ = limit;
        ended_ = false;
        gatedRun.store(this);
        ZqFileChanges::setGateForTesting(
            [](const char* change, const char* path) { return gatedRun.load()->admit(change, path); });
        std::string broken = runStep(inner, Trouble::kEnded);
        const bool ended = ended_.load();
        if (ended) {
            std::lock_guard<std::mutex> guard(lock_);
            note(" [ended before " + endedAt_ + "]");
        } else {
            note(" [" + std::to_string(changes_.load()) + " changes, all made]");
        }
        ZqFileChanges::setGateForTesting(nullptr);
        gatedRun.store(nullptr);
        service_.setUnreachable(false);
        ended_ = false;
        if (!broken.empty() || !ended) {
            return broken;
        }
        // The program that ran is gone; one starts on what it left.
        if (manager_) {
            graveyard_.push_back(std::move(manager_));
        }
        note("; started again");
        return start();
    }

    // The user saves, renames or deletes while a sync pass waits on the answer to its first
    // upload, list, download or deletion: the service has done that request, the pass has not
    // heard.
    std::string race() {
        if (!anyoneSignedIn() || !online_ || !manager_->userPresetSyncThreadRunning()) {
            log("(race: no pass)");
            return {};
        }
        const Op inner = kRacing[random_() % std::size(kRacing)];
        log("a sync pass waits on its answer; meanwhile ");
        const size_t ended = count("userCloudPresetSyncEnded");
        const size_t held = service_.heldAnswers();
        // The bound lets the pass go on when the user's step waits for it.
        service_.holdNextAnswer(
            {"gallerix/tone", "gallerix/tones", "gallerix/delete"}, std::chrono::milliseconds(150));
        manager_->performUserCloudSync();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (service_.heldAnswers() == held && count("userCloudPresetSyncEnded") == ended) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return "the sync pass neither sent a request nor ended";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (service_.heldAnswers() == held) {
            note("(the pass ended first) ");
        }
        const std::string broken = runStep(inner, Trouble::kRace);
        service_.cancelHold();
        server_.releaseDelayed();
        if (!waitFor("userCloudPresetSyncEnded", ended)) {
            return "the sync pass did not end";
        }
        if (manager_->loginStatus() != kCloudLoggedIn) {
            session_.clear();
        }
        return broken;
    }

    void log(const std::string& text) {
        if (!open_) {
            steps_ << "\n  " << step_ << ": ";
            open_ = true;
        }
        steps_ << text;
        if (std::getenv("QOR_LIFECYCLE_TRACE") != nullptr) {
            std::fprintf(stderr, "\nSTEP %zu: %s", step_, text.c_str());
        }
    }
    void note(const std::string& text) {
        steps_ << text;
        if (std::getenv("QOR_LIFECYCLE_TRACE") != nullptr) {
            std::fprintf(stderr, "%s", text.c_str());
        }
    }

    // Requests to each path since the last call, which the injected faults answered first. A
    // deletion owed to the service that it refuses comes back: the service holds the preset.
    // Every deletion asked of the service must name a tone the user deleted, whether or not the
    // service made it: the text of the first that does not, or an empty one.
    std::string settleInjections() {
        std::string broken;
        std::set<uint64_t> askedToDelete;
        const std::string prefix = "/api/rest/v1/";
        for (const auto& request : server_.requests()) {
            const std::string path = uxwebtest::pathOf(request.target);
            if (path.rfind(prefix, 0) != 0) {
                continue;
            }
            if (path == prefix + "gallerix/delete") {
                const size_t query = request.target.find('?');
                const auto pairs = uxwebtest::pairsOf(
                    query == std::string::npos ? "" : request.target.substr(query + 1));
                const auto id = pairs.find("id");
                if (id != pairs.end() && !id->second.empty() &&
                    id->second.find_first_not_of("0123456789") == std::string::npos &&
                    id->second.size() < 20) {
                    askedToDelete.insert(std::stoull(id->second));
                }
            }
            std::deque<bool>& waiting = injected_[path.substr(prefix.size())];
            if (waiting.empty()) {
                continue;
            }
            if (waiting.front() && path == prefix + "gallerix/delete") {
                for (const Account& account : accounts_) {
                    forgetOwedDeletions(account.name);
                }
            }
            waiting.pop_front();
        }
        server_.clearRequests();
        // A tone still there after its deletion was asked for: the service refused it, lost the
        // request, or answered it done without making it. One the user deleted may come back.
        const auto tones = service_.tones();
        for (const uint64_t id : askedToDelete) {
            const auto found = tones.find(id);
            if (found == tones.end()) {
                continue;
            }
            const auto& tone = found->second;
            if (broken.empty() && !deletionPermitted(tone.owner, id, marksIn(tone.bytes),
                                                     birthOf(id), false)) {
                broken = "[deleted on the service] the cache asked the service to delete " +
                         label(tone.owner) + "'s tone " + std::to_string(id) + " (" +
                         marksText(marksIn(tone.bytes)) + ", on the service since step " +
                         std::to_string(birthOf(id)) +
                         "), which the user did not delete; the service left it there";
            }
            if (deletedIDs_[tone.owner].erase(std::to_string(id)) != 0) {
                ++undoneByService_;
                note(" (the service kept tone " + std::to_string(id) + ")");
            }
            for (int mark : marksIn(tone.bytes)) {
                deletedMarks_[tone.owner].erase(mark);
            }
        }
        return broken;
    }

    // --- the user's deletions and the service's ----------------------------------------------

    static std::string marksText(const std::set<int>& marks) {
        std::string text;
        for (int m : marks) {
            text += "#" + std::to_string(m) + "#";
        }
        return text.empty() ? "no mark" : text;
    }

    // The step at whose end a tone was first seen on the service (this step for one not seen
    // yet).
    size_t birthOf(uint64_t id) const {
        const auto found = toneBirth_.find(id);
        return found != toneBirth_.end() ? found->second : step_;
    }

    // The user deleted a listed preset: its tone, when its id is one; else (a preset under a
    // local id) at most one tone that its own upload can have made: one holding its bytes that
    // came to the service no earlier than the save those bytes came from, and no later than
    // this deletion.
    void permitDeletion(const std::string& account, const std::string& id,
                        const std::set<int>& marks) {
        if (std::stoull(id) < static_cast<uint64_t>(kFirstLocalID)) {
            deletedTones_[account].insert(std::stoull(id));
            return;
        }
        // The latest save of these bytes as a new preset before the preset was first seen;
        // bytes never saved as a new preset (an edit kept as one) came with their mark.
        const auto seen = firstSeen_.find(id);
        const size_t upTo = seen != firstSeen_.end() ? seen->second : step_;
        size_t from = 0;
        bool saved = false;
        for (const size_t at : newSaves_[account][marks]) {
            if (at <= upTo) {
                from = at;
                saved = true;
            }
        }
        if (!saved && !marks.empty() && saves_.count(*marks.begin()) != 0) {
            from = saves_[*marks.begin()].step;
        }
        contentPermits_[account].push_back(ContentPermit{marks, from, step_, false});
    }

    // True when the user's deletions cover deleting the account's tone; `use` spends the
    // permit a preset's deletion gave for one tone of its bytes.
    bool deletionPermitted(const std::string& account, uint64_t id, const std::set<int>& marks,
                           size_t born, bool use) {
        if (deletedTones_[account].count(id) != 0) {
            return true;
        }
        for (ContentPermit& permit : contentPermits_[account]) {
            if (!permit.used && permit.marks == marks && permit.from <= born &&
                born <= permit.to) {
                permit.used = permit.used || use;
                return true;
            }
        }
        return false;
    }

    // The tones the service deleted during the step: each one a deletion of the user's covers.
    std::string serviceDeletions() {
        std::string broken;
        const auto deleted = service_.deletedTones();
        for (; deletionsSeen_ < deleted.size(); ++deletionsSeen_) {
            const auto& tone = deleted[deletionsSeen_];
            const std::set<int> marks = marksIn(tone.bytes);
            const size_t born = birthOf(tone.id);
            if (std::getenv("QOR_LIFECYCLE_TRACE") != nullptr) {
                std::fprintf(stderr, "\n    [service deleted %llu %s born %zu; by id: %d]",
                             static_cast<unsigned long long>(tone.id), marksText(marks).c_str(),
                             born, int(deletedTones_[tone.owner].count(tone.id)));
            }
            if (!deletionPermitted(tone.owner, tone.id, marks, born, true) && broken.empty()) {
                broken = "[deleted on the service] " + label(tone.owner) + "'s tone " +
                         std::to_string(tone.id) + " (" + marksText(marks) +
                         ", on the service since step " + std::to_string(born) +
                         ") was deleted on the service; the user deleted no such tone";
            }
        }
        for (const auto& [id, tone] : service_.tones()) {
            toneBirth_.emplace(id, step_);
        }
        return broken;
    }

    // --- the lying service -------------------------------------------------------------------

    std::string lie() {
        const int status = chance(50) ? 504 : 502;
        const int times = 1 + static_cast<int>(random_() % 2);
        switch (random_() % 6) {
        case 0: {
            std::vector<uint64_t> ids;
            for (const auto& [id, tone] : service_.tones()) {
                ids.push_back(id);
            }
            if (ids.empty()) {
                log("(lie: no tone to leave out)");
                return {};
            }
            std::set<uint64_t> left;
            for (uint32_t i = 1 + random_() % 3; i > 0; --i) {
                left.insert(pick(ids));
            }
            std::string text;
            for (const uint64_t id : left) {
                text += " " + std::to_string(id);
            }
            service_.omitFromNextLists(left, times);
            log("the next " + std::to_string(times) + " lists leave out" + text);
            return {};
        }
        case 1:
            pageCap_ = pageCap_ != 0 ? 0 : 1 + random_() % 4;
            service_.capMyTonesPages(pageCap_);
            log(pageCap_ != 0 ? "the service answers at most " + std::to_string(pageCap_) +
                                    " tones a page, whatever is asked"
                              : "the service answers whole pages again");
            return {};
        case 2:
        case 3: {
            static const char* const kPaths[] = {"gallerix/tone", "gallerix/tone",
                                                 "gallerix/delete", "gallerix/tones"};
            const std::string path = kPaths[random_() % std::size(kPaths)];
            service_.injectAnswer(path, managertest::gatewayAnswer(status), times);
            for (int i = 0; i < times; ++i) {
                injected_[path].push_back(false);
            }
            log("the next " + std::to_string(times) + " " + path + " get a gateway's " +
                std::to_string(status) + " before the service acts");
            return {};
        }
        case 4: {
            static const char* const kPaths[] = {"gallerix/tone", "gallerix/tone",
                                                 "gallerix/delete"};
            const std::string path = kPaths[random_() % std::size(kPaths)];
            service_.loseAnswersAfterActing(path, managertest::gatewayAnswer(status), times);
            log("the next " + std::to_string(times) + " " + path + " get a gateway's " +
                std::to_string(status) + " after the service acts");
            return {};
        }
        default:
            service_.fakeNextDeletions(times);
            log("the next " + std::to_string(times) +
                " deletions are answered done and not made");
            return {};
        }
    }

    const uint32_t seed_;
    zqtest::TempFolder folder_;
    zqtest::RecordingIntegrator integrator_;
    cloudsim::CloudSimServer server_;
    cloudsim::CloudService service_{server_, managertest::kKey};
    DeadPort deadPort_;
    UxWebTestEndpoint live_;
    UxWebTestEndpoint dead_;
    CloudServiceHosts::ScopedOverride hosts_{loopbackHosts()};
    std::vector<Account> accounts_;
    std::string root_;
    std::unique_ptr<CloudAssetManager> manager_;
    std::vector<std::unique_ptr<CloudAssetManager>> graveyard_;
    double previousScale_ = 1.0;
    std::mt19937 random_;
    std::mt19937 localIDs_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, size_t> counts_;

    // The gate of a run that ends at a change.
    std::atomic<size_t> changes_{0};
    std::atomic<size_t> changeLimit_{0};
    std::atomic<bool> ended_{false};
    std::string endedAt_;  // under lock_

    bool online_ = true;
    std::string session_;  // the account signed in, as far as the user knows
    // The injected answers still waiting for each path: true for a refusal.
    std::map<std::string, std::deque<bool>> injected_;
    // The files naming the cache's owner as a damage step left them (no bytes: removed).
    std::map<std::string, std::optional<std::string>> damagedOwnerSources_;
    size_t step_ = 0;
    bool open_ = false;
    std::ostringstream steps_;
    int nextMark_ = 1;
    std::map<int, Saved> saves_;
    std::map<std::string, std::vector<Owed>> owed_;
    std::map<std::string, std::set<int>> deletedMarks_;
    std::map<std::string, std::set<std::string>> deletedIDs_;
    // The marks of the service's tones as the step found them.
    std::map<uint64_t, std::set<int>> tonesAtStepStart_;
    // What may leave the service: the tones the user deleted by their id, and one tone of a
    // preset's bytes for each deletion of a preset under a local id.
    struct ContentPermit {
        std::set<int> marks;
        size_t from = 0;  // the steps the tone may have come to the service in
        size_t to = 0;
        bool used = false;
    };
    std::map<std::string, std::set<uint64_t>> deletedTones_;
    std::map<std::string, std::vector<ContentPermit>> contentPermits_;
    // The step at whose end each tone was first seen on the service.
    std::map<uint64_t, size_t> toneBirth_;
    size_t deletionsSeen_ = 0;
    size_t undoneByService_ = 0;
    // The contents new presets are drawn from, per account: the fresh ones, and the last saved.
    std::map<std::string, std::vector<std::string>> contents_;
    std::map<std::string, std::string> lastNewSave_;
    // The steps each account saved these marks as a new preset at.
    std::map<std::string, std::map<std::set<int>, std::vector<size_t>>> newSaves_;
    // The step each preset id was first seen in, by a save's answer or in the list.
    std::map<std::string, size_t> firstSeen_;
    uint32_t pageCap_ = 0;

    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
        hosts[0] = "127.0.0.1";
        return hosts;
    }
};

// The seeds of a group, or those of QOR_LIFECYCLE_SEEDS ("first-last" or one number) for the
// first group and none for the others.
std::vector<uint32_t> seedsOf(uint32_t group) {
    std::vector<uint32_t> seeds;
    if (const char* chosen = std::getenv("QOR_LIFECYCLE_SEEDS")) {
        if (group != 0) {
            return seeds;
        }
        const std::string text = chosen;
        const size_t dash = text.find('-');
        const uint32_t first = static_cast<uint32_t>(std::stoul(text.substr(0, dash)));
        const uint32_t last = dash == std::string::npos
                                  ? first
                                  : static_cast<uint32_t>(std::stoul(text.substr(dash + 1)));
        for (uint32_t seed = first; seed <= last; ++seed) {
            seeds.push_back(seed);
        }
        return seeds;
    }
    for (uint32_t i = 0; i < kSeedsPerGroup; ++i) {
        seeds.push_back(1 + group * kSeedsPerGroup + i);
    }
    return seeds;
}

class CloudPresetLifeCycle : public ::testing::TestWithParam<uint32_t> {};

// Every seed of the group runs, each in a fresh folder with a fresh service; each failing seed
// is reported on its own. A run by hand also counts the seeds by the property they broke.
TEST_P(CloudPresetLifeCycle, keepsEverySavedPresetAndNoDeletedOne) {
    std::map<std::string, size_t> broken;
    size_t seeds = 0;
    size_t undone = 0;
    for (const uint32_t seed : seedsOf(GetParam())) {
        std::string failure;
        {
            LifeCycleRun run(seed);
            failure = run.run();
            undone += run.deletionsUndoneByTheService();
        }
        ++seeds;
        if (!failure.empty()) {
            const std::string kind =
                failure.find("[deleted on the service]") != std::string::npos
                    ? "tones deleted that the user did not delete"
                : failure.find(" is lost: ") != std::string::npos ? "losses"
                : failure.find(" is out of its account's reach") != std::string::npos
                    ? "out of reach"
                : failure.find(", is back in ") != std::string::npos ||
                        failure.find("'s deleted preset ") != std::string::npos
                    ? "deletions that came back"
                    : "other";
            ++broken[kind];
            ADD_FAILURE() << failure;
        }
    }
    if (std::getenv("QOR_LIFECYCLE_SEEDS") != nullptr) {
        std::printf("%zu seeds; deletions a false answer of the service undid: %zu\n", seeds,
                    undone);
        for (const auto& [kind, count] : broken) {
            std::printf("  seeds that broke a property, %s: %zu\n", kind.c_str(), count);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CloudPresetLifeCycle, ::testing::Range(0u, kGroups));

}  // namespace presetlifecycle
