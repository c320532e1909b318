// The fixture of the attacks on the cache of the user's cloud presets: a gate on the file-system
// changes that ends a run after any of them, fails one kind of change or pauses at one, a world of
// a simulated service and a cache folder, a manager started on it, and what a settled account
// shows. LyingService adds the tools of a service that lies about what it did.

#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudManagerTestSupport.h"
#include "ZqFileChanges.h"

namespace cacheattack {

namespace fs = std::filesystem;
using cloudsim::CloudService;
using cloudsim::CloudSimServer;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using Texts = std::vector<std::string>;

// The gate that ends a run: every file-system change after the budget'th is refused, as if the
// process had died right after it. A negative budget lets everything through.
inline std::atomic<int> gateBudget{-1};
inline std::atomic<int> gateSeen{0};
inline std::atomic<bool> gateRefused{false};

// A disk that fails one kind of change below one folder (EIO), and lets every other through.
inline std::mutex failingLock;
inline std::string failingChange;
inline std::string failingPath;

inline void failChanges(const std::string& change, const std::string& pathPart) {
    std::lock_guard<std::mutex> guard(failingLock);
    failingChange = change;
    failingPath = pathPart;
}

// A change that holds its thread until the test lets it go: a pass paused right before one of
// its file-system changes, holding what it holds there.
inline std::mutex pauseLock;
inline std::condition_variable pauseChanged;
inline std::string pauseOn;  // a part of the path that pauses; empty: nothing pauses
inline bool pausedNow = false;
inline bool resumeNow = false;

inline void pauseAtChangeOf(const std::string& pathPart) {
    std::lock_guard<std::mutex> guard(pauseLock);
    pauseOn = pathPart;
    pausedNow = false;
    resumeNow = false;
}
inline void waitUntilPaused() {
    std::unique_lock<std::mutex> guard(pauseLock);
    if (!pauseChanged.wait_for(guard, std::chrono::seconds(120), [] { return pausedNow; })) {
        std::fprintf(stderr, "watchdog: the pause did not come\n");
        std::abort();
    }
}
inline void resume() {
    std::lock_guard<std::mutex> guard(pauseLock);
    resumeNow = true;
    pauseChanged.notify_all();
}

inline bool countingGate(const char* change, const char* path) {
    {
        std::unique_lock<std::mutex> guard(pauseLock);
        if (!pauseOn.empty() && std::string(path).find(pauseOn) != std::string::npos) {
            pauseOn.clear();
            pausedNow = true;
            pauseChanged.notify_all();
            pauseChanged.wait(guard, [] { return resumeNow; });
        }
    }
    {
        std::lock_guard<std::mutex> guard(failingLock);
        if (!failingChange.empty() && failingChange == change &&
            std::string(path).find(failingPath) != std::string::npos) {
            return false;
        }
    }
    const int budget = gateBudget.load();
    if (budget < 0) {
        return true;
    }
    if (gateSeen.fetch_add(1) + 1 > budget) {
        gateRefused = true;
        return false;
    }
    return true;
}

inline void openGate() {
    gateBudget = -1;
    failChanges("", "");
}
inline void closeGateAfter(int changes) {
    gateSeen = 0;
    gateRefused = false;
    gateBudget = changes;
}
inline void closeGateNow() { gateBudget = 0; }

// A loopback port bound by no listener: connections to it are refused.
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

// The user's view of one account after a settle: what the service holds under it, and what
// its list shows (name and bytes of each listed preset).
struct Settled {
    std::map<std::string, std::string> onService;  // name -> owner, every tone
    Texts listed;                                  // names in the account's list
    std::string files;                             // every byte below the cache root
};

class CacheAttack : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        ZqFileChanges::setGateForTesting(&countingGate);
        openGate();
        integrator.onPush = [this](const zqtest::RecordingIntegrator::Push& push) {
            std::lock_guard<std::mutex> guard(lock_);
            ++counts_[push.param];
            changed_.notify_all();
        };
        newWorld();
    }
    void TearDown() override {
        openGate();
        manager.reset();
        ZqFileChanges::setGateForTesting(nullptr);
        integrator.onPush = nullptr;
        ManagerFixture::TearDown();
    }

    // A fresh service (ann and bob, no tones) and a fresh cache folder.
    void newWorld() {
        openGate();
        manager.reset();
        uxwebtest::resetClient();
        service.reset();
        server.reset();
        server = std::make_unique<CloudSimServer>();
        service = std::make_unique<CloudService>(*server, managertest::kKey);
        service->setNextToneId(100);
        for (const auto& [name, password] : accounts_) {
            service->addUser({name, name + "@example.invalid", password, false, ""});
        }
        live_.port = server->port();
        dead_.port = deadServer_.port();
        UxWeb::setTestEndpoint(&live_);
        root = folder.file("Cache" + std::to_string(++worlds_));
        start();
    }
    void addAccount(const std::string& name, const std::string& password) {
        accounts_[name] = password;
        service->addUser({name, "x" + std::to_string(accounts_.size()) + "@example.invalid",
                          password, false, ""});
    }

    // A start of the program on the cache folder (without its automatic sign-in).
    void start() {
        manager = make(root, 0, false, true);
        int32_t next = 7000 + 100 * worlds_ + 10000 * starts_++;
        manager->setLocalIDSourceForTesting([next]() mutable { return next++; });
    }
    // The process dies: nothing it would still change reaches the disk.
    void kill() {
        closeGateNow();
        manager.reset();
        openGate();
    }
    void restart() {
        manager.reset();
        start();
    }

    void setOnline(bool online) {
        UxWeb::setTestEndpoint(online ? &live_ : &dead_);
        UxWeb::getInstance()->setPort(online ? live_.port : dead_.port);
    }

    size_t count(const std::string& param) {
        std::lock_guard<std::mutex> guard(lock_);
        return counts_[param];
    }
    // Waits until the notification has come more often than `before`.
    void waitFor(const std::string& param, size_t before) {
        std::unique_lock<std::mutex> guard(lock_);
        const bool came = changed_.wait_for(guard, std::chrono::seconds(120),
                                            [&] { return counts_[param] > before; });
        if (!came) {
            std::fprintf(stderr, "watchdog: %s did not come\n", param.c_str());
            std::abort();
        }
    }
    // A sign-in and its first pass; false when it was refused.
    bool signIn(const std::string& account) {
        const size_t ended = count("userCloudPresetSyncEnded");
        if (manager->performLogin(account, accounts_.at(account)) != 0) {
            return false;
        }
        if (manager->loginStatus() != kCloudLoggedIn) {
            return false;
        }
        waitFor("userCloudPresetSyncEnded", ended);
        return true;
    }
    // The start's automatic sign-in with the saved session, and its first pass; false when it
    // did not sign in.
    bool autoSignIn() {
        const size_t ended = count("userCloudPresetSyncEnded");
        const size_t completed = count("loginCompleted");
        const size_t terminated = count("loginTerminated");
        if (manager->performAutoLogin() != 0) {
            return false;
        }
        {
            std::unique_lock<std::mutex> guard(lock_);
            const bool settled = changed_.wait_for(guard, std::chrono::seconds(120), [&] {
                return counts_["loginTerminated"] > terminated ||
                       (counts_["loginCompleted"] > completed &&
                        counts_["userCloudPresetSyncEnded"] > ended);
            });
            if (!settled) {
                std::fprintf(stderr, "watchdog: the automatic sign-in did not settle\n");
                std::abort();
            }
        }
        while (manager->autoLoginInProgress()) {
            std::this_thread::yield();
        }
        return manager->loginStatus() == kCloudLoggedIn;
    }
    void pass() {
        const size_t ended = count("userCloudPresetSyncEnded");
        manager->performUserCloudSync();
        waitFor("userCloudPresetSyncEnded", ended);
    }

    uint64_t tone(const std::string& account, const std::string& name) {
        return service->addTone(account, name, presetJSON(name), std::nullopt, false);
    }
    // A save of a new preset; true when the program said it was kept.
    bool saveNew(const std::string& name) {
        return !manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON(name))).empty();
    }
    // A save of the tone with these bytes (an edit, or a rename).
    bool saveEdit(uint64_t toneID, const std::string& name) {
        return !manager
                    ->saveUserCloudPreset(
                        bufferOf(presetJSON(name, "\"" + std::to_string(toneID) + "\"")))
                    .empty();
    }
    bool remove(uint64_t toneID) {
        return manager->deleteUserCloudPreset(std::to_string(toneID)) == 0;
    }
    bool removeNamed(const std::string& name) {
        const std::string id = idOf(name);
        return !id.empty() && manager->deleteUserCloudPreset(id) == 0;
    }
    std::string idOf(const std::string& name) {
        const Texts list = manager->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            if (list[i] == name) {
                return list[i + 1];
            }
        }
        return std::string();
    }

    Texts listedNames() {
        Texts names;
        const Texts list = manager->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            const std::string path = manager->loadUserCloudPreset(list[i + 1]);
            names.push_back(path.empty() ? list[i] + "(no file)"
                                         : CloudService::presetName(readAll(path)));
        }
        return names;
    }
    static std::string readAll(const fs::path& path) {
        std::error_code error;
        if (!fs::is_regular_file(path, error)) {
            return std::string();
        }
        return zqtest::TempFolder::read(path);
    }
    std::string filesBelowRoot() {
        std::string all;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file() && !it->is_symlink()) {
                all += it->path().string() + "\n" + readAll(it->path()) + "\n";
            }
        }
        return all;
    }

    // A new start online, the account's sign-in and two passes; what the user then sees.
    Settled settle(const std::string& account) {
        openGate();
        manager.reset();
        start();
        setOnline(true);
        Settled seen;
        if (!signIn(account)) {
            seen.listed.push_back("<sign-in refused: " + manager->lastLoginError() + ">");
        } else {
            pass();
            pass();
            seen.listed = listedNames();
        }
        for (const auto& [id, t] : service->tones()) {
            seen.onService[t.name] = t.owner;
        }
        seen.files = filesBelowRoot();
        return seen;
    }

    // What the user is owed: of each group of names at least one must be found (a save that
    // failed may or may not have replaced the bytes before it), and no deleted name.
    struct Owed {
        std::vector<Texts> kept;
        Texts deleted;
        void keep(const std::string& name) { kept.push_back({name}); }
        void edit(const std::string& old, const std::string& name, bool saved) {
            for (Texts& group : kept) {
                for (const std::string& member : group) {
                    if (member == old) {
                        if (saved) {
                            group = {name};
                        } else {
                            group.push_back(name);
                        }
                        return;
                    }
                }
            }
            keep(name);
        }
        // A deletion: answered 0, the preset must not come back; any other answer, or one
        // the user never saw (the run died during the deletion), leaves either outcome.
        void gone(const std::string& name, bool done, bool seen = true) {
            if (!done) {
                seen = false;
            }
            for (auto group = kept.begin(); group != kept.end(); ++group) {
                for (const std::string& member : *group) {
                    if (member == name) {
                        if (seen) {
                            deleted_(*group);
                            kept.erase(group);
                        } else {
                            group->push_back("<" + name + " maybe deleted>");
                        }
                        return;
                    }
                }
            }
        }

    private:
        void deleted_(const Texts& group) {
            deleted.insert(deleted.end(), group.begin(), group.end());
        }
    };

    // The faults of a settled account: "lost" (nowhere), "stranded" (only in a file the user
    // is not shown), "taken by <other>", "came back".
    static Texts faults(const Settled& seen, const std::string& account, const Owed& owed) {
        Texts found;
        auto listed = [&](const std::string& name) {
            for (const std::string& shown : seen.listed) {
                if (shown == name) {
                    return true;
                }
            }
            return false;
        };
        for (const Texts& group : owed.kept) {
            std::string fault;
            for (const std::string& name : group) {
                if (name.front() == '<') {
                    fault.clear();
                    break;
                }
                const auto held = seen.onService.find(name);
                if (held != seen.onService.end() && held->second != account) {
                    fault = name + " taken by " + held->second;
                    break;
                }
                if (held != seen.onService.end() || listed(name)) {
                    fault.clear();
                    break;
                }
                if (fault.empty() || fault.find(" lost") != std::string::npos) {
                    fault = name + (seen.files.find("\"" + name + "\"") != std::string::npos
                                        ? " stranded"
                                        : " lost");
                }
            }
            if (!fault.empty()) {
                found.push_back(fault);
            }
        }
        for (const std::string& name : owed.deleted) {
            if (seen.onService.count(name) != 0 || listed(name)) {
                found.push_back(name + " came back");
            }
        }
        return found;
    }

    static std::string join(const Texts& texts) {
        std::string all;
        for (const std::string& text : texts) {
            all += (all.empty() ? "" : ", ") + text;
        }
        return all;
    }

    // As sweep, with the work of several accounts, each settled in turn (each sign-in hands
    // the cache over from the one before).
    using Accounts = std::map<std::string, Owed>;
    // `first` and `step` let one long sweep run as several tests side by side: together the
    // shards try every k up to the one at which the operations run whole.
    Texts sweepAccounts(const Texts& order, const std::function<void(Accounts&)>& prepare,
                        const std::function<void(Accounts&)>& operation, int limit = 400,
                        int first = 0, int step = 1) {
        Texts failures;
        for (int k = first; k <= limit; k += step) {
            newWorld();
            Accounts owed;
            prepare(owed);
            closeGateAfter(k);
            operation(owed);
            const bool whole = !gateRefused.load();
            kill();
            for (const std::string& account : order) {
                const Texts found = faults(settle(account), account, owed[account]);
                if (!found.empty()) {
                    failures.push_back("k=" + std::to_string(k) + " " + account + ": " +
                                       join(found));
                }
            }
            if (whole) {
                std::fprintf(stderr, "sweep: the operations ran whole after %d changes\n", k);
                return failures;
            }
        }
        failures.push_back("the operations never ran whole");
        return failures;
    }

    // Runs the operation once for every k, in a fresh world each time, with the process dying
    // right after its k-th file-system change (k = 0 dies before the first), until it runs
    // whole; then settles the account. The faults of each k, as "k=<k>: <faults>".
    Texts sweep(const std::string& account, const std::function<void(Owed&)>& prepare,
                const std::function<void(Owed&)>& operation, int limit = 400) {
        Texts failures;
        for (int k = 0; k <= limit; ++k) {
            newWorld();
            Owed owed;
            prepare(owed);
            closeGateAfter(k);
            operation(owed);
            const bool whole = !gateRefused.load();
            kill();
            const Texts found = faults(settle(account), account, owed);
            if (!found.empty()) {
                failures.push_back("k=" + std::to_string(k) + ": " + join(found));
            }
            if (whole) {
                std::fprintf(stderr, "sweep: the operation ran whole after %d changes\n", k);
                return failures;
            }
        }
        failures.push_back("the operation never ran whole");
        return failures;
    }

    std::string root;
    std::unique_ptr<CloudSimServer> server;
    std::unique_ptr<CloudService> service;
    std::unique_ptr<CloudAssetManager> manager;

private:
    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
        hosts[0] = "127.0.0.1";
        return hosts;
    }
    CloudServiceHosts::ScopedOverride hosts_{loopbackHosts()};
    std::map<std::string, std::string> accounts_{{"ann", "annsSecret1"}, {"bob", "bobsSecret2"}};
    DeadPort deadServer_;
    UxWebTestEndpoint live_;
    UxWebTestEndpoint dead_;
    int worlds_ = 0;
    int starts_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, size_t> counts_;
};

class LyingService : public CacheAttack {
protected:
    static cloudsim::Route gateway(int status = 504) {
        cloudsim::Route answer;
        answer.status = status;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = R"({"message": "Gateway timeout"})";
        return answer;
    }
    // A save as a new preset; its id in the cache (a local id while unsent), empty when the
    // program did not keep it.
    std::string saveNewBytes(const std::string& bytes) {
        const std::string path = manager->saveCurrentPresetToUserCloud(bufferOf(bytes));
        return path.empty() ? std::string() : fs::path(path).stem().string();
    }
    std::set<uint64_t> toneIDs(const std::string& account) {
        std::set<uint64_t> ids;
        for (const auto& [id, t] : service->tones()) {
            if (t.owner == account) {
                ids.insert(id);
            }
        }
        return ids;
    }
    size_t tonesNamed(const std::string& account, const std::string& name) {
        size_t n = 0;
        for (const auto& [id, t] : service->tones()) {
            n += t.owner == account && t.name == name ? 1 : 0;
        }
        return n;
    }
    size_t listedNamed(const std::string& name) {
        size_t n = 0;
        for (const std::string& shown : listedNames()) {
            n += shown == name ? 1 : 0;
        }
        return n;
    }
    // After a new start, the account's sign-in and two passes: the tones of `kept` the service
    // lost, and each content the user has fewer of (on the service, and in the list) than owed.
    Texts losses(const std::string& account, const std::set<uint64_t>& kept,
                 const std::map<std::string, size_t>& owed) {
        openGate();
        manager.reset();
        start();
        setOnline(true);
        Texts found;
        if (!signIn(account)) {
            return {"the sign-in was refused: " + manager->lastLoginError()};
        }
        pass();
        pass();
        const std::set<uint64_t> now = toneIDs(account);
        for (const uint64_t id : kept) {
            if (now.count(id) == 0) {
                found.push_back("tone " + std::to_string(id) + " deleted on the service");
            }
        }
        for (const auto& [name, n] : owed) {
            if (tonesNamed(account, name) < n) {
                found.push_back(name + ": " + std::to_string(tonesNamed(account, name)) +
                                " on the service of " + std::to_string(n));
            }
            if (listedNamed(name) < n) {
                found.push_back(name + ": " + std::to_string(listedNamed(name)) +
                                " listed of " + std::to_string(n));
            }
        }
        return found;
    }
};

// Standard error while it lives; let go at the end of a test that failed before taking it.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) {
            take();
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace cacheattack
