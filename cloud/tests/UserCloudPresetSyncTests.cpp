#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CloudManagerTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqTime.h"

namespace {

namespace fs = std::filesystem;
using cloudsim::CloudService;
using cloudsim::Fault;
using cloudsim::Route;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using Texts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr const char* kStarted = "userCloudPresetSyncStarted=";
constexpr const char* kChanged = "userCloudPresetListChanged=";
constexpr const char* kEnded = "userCloudPresetSyncEnded=";
constexpr uint32_t kAnnsDevice = 0x240002;

// Fails the test and stops the process instead of hanging when a wait does not end.
void watchdog(bool ended, const char* what) {
    if (!ended) {
        std::fprintf(stderr, "watchdog: %s did not end\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

// A logged-in "ann" whose sync thread runs its real passes against the simulated service.
class UserPresetSyncTest : public managertest::ServiceFixture {
public:
    // The rows' preparations reach these.
    using ServiceFixture::manager;
    using ServiceFixture::root;
    using ServiceFixture::service;
    // The manager whose lock the end of each pass probes; null while it goes away.
    std::atomic<CloudAssetManager*> probed{nullptr};

protected:
    UserPresetSyncTest() { quietSync = false; }

    void SetUp() override {
        ServiceFixture::SetUp();
        service.setNextToneId(100);
        // The presets the tests cache before ann signs in are ann's, as her earlier sign-in
        // recorded.
        write(root + "/userPresetOwner.txt", R"({"account": "ann"})");
        integrator.onPush = [this](const zqtest::RecordingIntegrator::Push& push) {
            if (push.param == "userCloudPresetSyncStarted") {
                std::lock_guard<std::mutex> guard(passLock);
                passStarts.push_back(Clock::now());
            } else if (push.param == "userCloudPresetSyncEnded") {
                // userCloudMutex is free again: another thread can take it.
                CloudAssetManager* live = probed.load();
                if (live != nullptr) {
                    // The probe reloads every cached preset (201 in the longest list) under the
                    // sanitizers; the bound only turns a hang into a failure, so it leaves room
                    // for a loaded machine.
                    auto probe = std::async(std::launch::async,
                                            [live] { live->loadCachedUserCloudPresets(); });
                    watchdog(
                        probe.wait_for(std::chrono::seconds(120)) == std::future_status::ready,
                        "a lock of userCloudMutex after the pass");
                }
                std::lock_guard<std::mutex> guard(passLock);
                passEnds.push_back(Clock::now());
                passEnded.notify_all();
            }
        };
    }
    void TearDown() override {
        probed = nullptr;
        ServiceFixture::TearDown();
        integrator.onPush = nullptr;
        ZqSetTimeScale(1.0);
    }

    void login() {
        probed = manager.get();
        ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    }
    // The bound only turns a hang into a failure: a pass writes and syncs every cached file,
    // which on a machine busy with disk traffic takes far longer in real time than in CPU time.
    void waitForPasses(size_t count) {
        std::unique_lock<std::mutex> guard(passLock);
        watchdog(passEnded.wait_for(guard, std::chrono::seconds(240),
                                    [&] { return passEnds.size() >= count; }),
                 "a sync pass");
    }
    size_t passesStarted() {
        std::lock_guard<std::mutex> guard(passLock);
        return passStarts.size();
    }
    // Waits until the service has received a request of the path.
    void waitForRequest(const std::string& path) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const auto& request : server.requests()) {
                if (uxwebtest::pathOf(request.target) == "/api/rest/v1/" + path) {
                    return;
                }
            }
            watchdog(Clock::now() < deadline, "the wait for a request");
            std::this_thread::yield();
        }
    }
    // The sync's notifications since the last call; the login's are left out.
    Texts syncEvents() {
        Texts found;
        for (const std::string& event : events()) {
            if (event.rfind("userCloudPreset", 0) == 0 || event == "loginTerminated=") {
                found.push_back(event);
            }
        }
        return found;
    }

public:
    // A tone of ann's on the service.
    uint64_t tone(const std::string& name, std::optional<uint32_t> midi = std::nullopt) {
        return service.addTone("ann", name, presetJSON(name), midi, false);
    }
    // A cached preset, as a save or an earlier sync left it.
    void cache(const std::string& id, const std::string& name, int32_t revision,
               int32_t state, const std::string& posted = "cached") {
        ASSERT_FALSE(manager
                         ->storeCloudPresetFile(bufferOf(presetJSON(name, "\"" + id + "\"")), id,
                                                posted, revision, true, state)
                         .empty());
    }
    std::string cachedPath(const std::string& id) const {
        return root + "/UserCloudPresets/" + id + managertest::kExtension;
    }
    static void write(const std::string& path, const std::string& text) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

protected:
    // Each preset id the cache knows, as "id record=name/posted file=yes|no
    // entry=state/revision/posted|4|none".
    Texts cacheState() {
        std::map<std::string, std::string> records;
        const Texts list = manager->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            records[list[i + 1]] = list[i] + "/" + manager->getUserCloudPresetField(list[i + 1]);
        }
        ZqVariant info;
        CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
        std::set<std::string> ids;
        for (const auto& [id, record] : records) {
            ids.insert(id);
        }
        if (info.dictionary() != nullptr) {
            for (auto it = info.dictionary()->begin(); !it.atEnd(); ++it) {
                ids.insert(ZqString(it.key(), false).text());
            }
        }
        for (const auto& item : fs::directory_iterator(root + "/UserCloudPresets")) {
            ids.insert(item.path().stem().string());
        }
        Texts state;
        for (const std::string& id : ids) {
            const auto record = records.find(id);
            const ZqVariant& entry = info.get(id.c_str());
            std::string entryText = "none";
            if (entry.dictionary() != nullptr) {
                entryText = std::to_string(entry.get("state").toInt32()) + "/" +
                            std::to_string(entry.get("revision").toInt32()) + "/" +
                            ZqString(entry.get("posted"), false).text();
            } else if (entry.type() != kVarPointer) {
                entryText = ZqString(entry, false).text();
            }
            state.push_back(id + " record=" +
                            (record != records.end() ? record->second : std::string("none")) +
                            " file=" + (fs::exists(cachedPath(id)) ? "yes" : "no") +
                            " entry=" + entryText);
        }
        return state;
    }
    // The service's tones as "id owner name revision".
    Texts serviceState() {
        Texts state;
        for (const auto& [id, t] : service.tones()) {
            state.push_back(std::to_string(id) + " " + t.owner + " " + t.name + " " +
                            std::to_string(t.revision));
        }
        return state;
    }
    // The API paths requested so far, counted.
    size_t requestsOf(const std::string& path, const std::string& method = "") {
        size_t count = 0;
        for (const auto& request : server.requests()) {
            if (uxwebtest::pathOf(request.target) == "/api/rest/v1/" + path &&
                (method.empty() || request.method == method)) {
                ++count;
            }
        }
        return count;
    }
    // No tone of another user was touched and nothing was written outside the cache.
    void checkInvariants() {
        EXPECT_TRUE(service.refusals().empty());
        for (const std::string& entry : managertest::treeOf(folder.path())) {
            EXPECT_EQ(entry.rfind(root, 0), 0u) << entry;
        }
    }

    std::mutex passLock;
    std::condition_variable passEnded;
    std::vector<Clock::time_point> passStarts;
    std::vector<Clock::time_point> passEnds;
};

// One pass from a starting cache and service: the notifications, the cache and the service's
// tones afterwards.
struct PassRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> prepare;  // runs before the login
    Texts events;
    Texts cache;
    Texts service;
};

class SyncPassTest : public UserPresetSyncTest, public ::testing::WithParamInterface<PassRow> {
};

TEST_P(SyncPassTest, onePass) {
    const PassRow& row = GetParam();
    row.prepare(*this);
    login();
    waitForPasses(1);
    EXPECT_EQ(syncEvents(), row.events);
    EXPECT_EQ(cacheState(), row.cache);
    EXPECT_EQ(serviceState(), row.service);
    checkInvariants();
}

Route answer(const std::string& body, Fault fault = Fault::kNone,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Route route;
    route.headers = {{"Content-Type", "application/json"}};
    route.body = body;
    route.fault = fault;
    route.delay = delay;
    return route;
}

std::string served(uint64_t id, const std::string& name) {
    return CloudService::withToneId(presetJSON(name), id);
}

const PassRow kPassRows[] = {
    {"firstFillSkipsAFailedDownload",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.tone("C");
         t.service.injectAnswer("gallerix/tone", answer(served(100, "A")));
         t.service.injectAnswer("gallerix/tone", answer("", Fault::kEmptyBody));
     },
     {kStarted, kChanged, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00",
      "102 record=C/2026-12-01 00:00:02 file=yes entry=0/1/2026-12-01 00:00:02"},
     {"100 ann A 1", "101 ann B 1", "102 ann C 1"}},
    {"emptyCacheAndEmptyList", [](UserPresetSyncTest&) {}, {kStarted, kEnded}, {}, {}},
    {"aRefusalInPlaceOfTheFileIsNotStored",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.service.injectServiceError("gallerix/tone", CloudService::kNoSuchTone, "No such tone.");
     },
     {kStarted, kEnded},
     {},
     {"100 ann A 1"}},
    // A file no entry records holds bytes the service is not known to hold: it is taken up as
    // a new unsent preset.
    // ... listed at the sign-in, then kept as a preset of its own where the service's copy
    // of the tone takes its id.
    {"recordsButAnEmptyInfoFile",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "Local A", 1, kUserPresetInSync);
         UserPresetSyncTest::write(t.root + "/userPresetInfo.json", "");
         t.manager->setLocalIDSourceForTesting([] { return 555; });
     },
     {kChanged, kStarted, kChanged, kChanged, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00",
      "101 record=B/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01",
      "555 record=Local A/N/A file=yes entry=3/0/N/A"},
     {"100 ann A 1", "101 ann B 1"}},
    {"listedRevisionsEqualLowerAndGreater",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.tone("C");
         t.service.setToneRevision(102, 3);
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.cache("101", "Local B", 2, kUserPresetInSync);
         t.cache("102", "Local C", 2, kUserPresetInSync);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached",
      "101 record=Local B/cached file=yes entry=0/2/cached",
      "102 record=C/2026-12-01 00:00:02 file=yes entry=0/3/2026-12-01 00:00:02"},
     {"100 ann A 1", "101 ann B 1", "102 ann C 3"}},
    // A list deletes nothing on the service: records it leaves out go from the cache, since
    // the service holds their bytes if it holds them at all.
    {"unlistedRecordsGoFromTheCacheOnly",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("Other device", 0x240000u);
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.cache("101", "Local other", 1, kUserPresetInSync);
         t.cache("150", "Gone", 1, kUserPresetInSync);  // the service has no such tone
     },
     {kStarted, kChanged, kChanged, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached"},
     {"100 ann A 1", "101 ann Other device 1"}},
    {"aListedIdWithoutARecordIsDownloaded",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "Local A", 1, kUserPresetInSync);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached",
      "101 record=B/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01"},
     {"100 ann A 1", "101 ann B 1"}},
    // State 0 is left alone; a copy as sent (state 1) takes the service's copy at the revision
    // it was sent at.
    {"state0IsLeftAloneAndASentCopyIsRefreshed",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.cache("101", "Local B", 1, kUserPresetUploadedNotRefreshed);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached",
      "101 record=B/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01"},
     {"100 ann A 1", "101 ann B 1"}},
    {"aPendingRevisionGoesOutAndComesBackInSync",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "A2", 1, kUserPresetRevisionPending);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=A2/2026-12-01 00:00:01 file=yes entry=0/2/2026-12-01 00:00:01"},
     {"100 ann A2 2"}},
    // The edit was made on revision 1 while the service has moved on to revision 3: nothing is
    // uploaded over it; the edit becomes a new pending preset and the service's revision takes
    // the original id.
    {"anEditMadeOnAnOlderRevisionBecomesANewPreset",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.service.setToneRevision(100, 3);
         t.cache("100", "A2", 1, kUserPresetRevisionPending);
         t.manager->setLocalIDSourceForTesting([] { return 555; });
     },
     {kStarted, kChanged, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/3/2026-12-01 00:00:00",
      "555 record=A2/N/A file=yes entry=3/0/N/A"},
     {"100 ann A 3"}},
    // A tone the service no longer holds takes no revision: the edit goes up as a new preset.
    {"anEditOfAToneTheServiceNoLongerHoldsBecomesANewPreset",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.cache("150", "Mine", 1, kUserPresetRevisionPending);
         t.manager->setLocalIDSourceForTesting([] { return 555; });
     },
     {kStarted, kChanged, kChanged, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached",
      "555 record=Mine/N/A file=yes entry=3/0/N/A"},
     {"100 ann A 1"}},
    // An unsent entry without its file is dropped, said once, and the pass goes on.
    {"aPendingRevisionWithoutItsFileIsDroppedAndThePassGoesOn",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "A2", 1, kUserPresetRevisionPending);
         fs::remove(t.cachedPath("100"));
     },
     {kStarted, kChanged, kChanged, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00",
      "101 record=B/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01"},
     {"100 ann A 1", "101 ann B 1"}},
    {"aPendingNewPresetComesBackUnderTheServicesId",
     [](UserPresetSyncTest& t) { t.cache("555", "New", 0, kUserPresetNewPending, "N/A"); },
     {kStarted, kChanged, kChanged, kEnded},
     {"100 record=New/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00"},
     {"100 ann New 1"}},
    {"aPendingNewPresetWithoutItsFileIsDroppedAndThePassGoesOn",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("555", "New", 0, kUserPresetNewPending, "N/A");
         fs::remove(t.cachedPath("555"));
         t.cache("556", "Newer", 0, kUserPresetNewPending, "N/A");
     },
     {kStarted, kChanged, kChanged, kChanged, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00",
      "101 record=Newer/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01"},
     {"100 ann A 1", "101 ann Newer 1"}},
    {"aPendingDeletionGoesOut",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "A", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
     },
     {kStarted, kChanged, kEnded},
     {"101 record=B/2026-12-01 00:00:01 file=yes entry=0/1/2026-12-01 00:00:01"},
     {"101 ann B 1"}},
    {"aPendingDeletionWithoutAnAnswerStaysOwedAndEndsThePass",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "A", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
         t.service.injectAnswer("gallerix/delete", uxwebtest::fault(Fault::kEmptyBody));
     },
     {kStarted, kEnded},
     {"100 record=none file=no entry=4/1/"},
     {"100 ann A 1"}},
    // A proxy's error page in JSON carries no verdict of the service: the deletion stays owed.
    {"aPendingDeletionAnsweredByAProxyStaysOwed",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "A", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
         Route proxy = answer(R"({"message": "Internal server error"})");
         proxy.status = 502;
         t.service.injectAnswer("gallerix/delete", proxy);
     },
     {kStarted, kEnded},
     {"100 record=none file=no entry=4/1/"},
     {"100 ann A 1"}},
    // An earlier version's owed deletion, a bare 4 without the revision, still goes out.
    {"aBarePendingDeletionGoesOut",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("101", "B", 1, kUserPresetInSync);
         UserPresetSyncTest::write(
             t.root + "/userPresetInfo.json",
             R"({"100": 4, "101": {"state": 0, "revision": 1, "posted": "cached"}})");
     },
     {kStarted, kEnded},
     {"101 record=B/cached file=yes entry=0/1/cached"},
     {"101 ann B 1"}},
    // The deletion was of revision 1; the service holds revision 3, saved elsewhere since: the
    // newer revision wins and comes back.
    {"aPendingDeletionOfAnOlderRevisionIsDropped",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "A", 1, kUserPresetInSync);
         t.cache("101", "B", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
         t.service.setToneRevision(100, 3);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/3/2026-12-01 00:00:00",
      "101 record=B/cached file=yes entry=0/1/cached"},
     {"100 ann A 3", "101 ann B 1"}},
    // The service holds no such tone: nothing is owed any more, and the pass goes on.
    {"aPendingDeletionOfAToneTheServiceNoLongerHoldsIsDone",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("150", "Gone", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("150", kUserPresetDeletePending);
     },
     {kStarted, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00"},
     {"100 ann A 1"}},
    // The service refuses: the owed deletion ends, and the tone comes back as the service holds it.
    {"aRefusedPendingDeletionBringsTheToneBack",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "A", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
         t.service.injectServiceError("gallerix/delete", 4031, "The tone is in use.");
     },
     {kStarted, kChanged, kEnded},
     {"100 record=A/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00"},
     {"100 ann A 1"}},
    // An answer that may not show every preset deletes nothing and removes nothing.
    {"anAnswerWithoutTones",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.service.injectAnswer("gallerix/tones",
                                answer(R"({"result":{"status":"OK","data":{}}})"));
     },
     {kStarted, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached"},
     {"100 ann A 1"}},
    {"aLocalPresetWhoseUploadIsRefusedStaysPending",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "Local A", 1, kUserPresetInSync);
         t.cache("555", "New", 0, kUserPresetNewPending, "N/A");
         t.service.injectServiceError("gallerix/tone", 9999, "Refused.");
     },
     {kStarted, kEnded},
     {"100 record=Local A/cached file=yes entry=0/1/cached",
      "555 record=New/N/A file=yes entry=3/0/N/A"},
     {"100 ann A 1"}},
    // A tone listed twice keeps the listing with the highest revision, also across pages; a
    // short page does not end the list, and one that brings no new tone ends it unwhole.
    {"aToneListedTwiceKeepsItsHighestRevision",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.tone("B");
         t.cache("100", "Local A", 2, kUserPresetInSync);
         t.cache("101", "Local B", 2, kUserPresetInSync);
         t.service.injectAnswer(
             "gallerix/tones",
             answer(R"({"result":{"status":"OK","data":{"tones":[)"
                    R"({"id":100,"revisions_id":1,"posted":"p1"},)"
                    R"({"id":100,"revisions_id":3,"posted":"p3"},)"
                    R"({"id":101,"revisions_id":2,"posted":"p2"}]}}})"));
         t.service.injectAnswer(
             "gallerix/tones",
             answer(R"({"result":{"status":"OK","data":{"tones":[)"
                    R"({"id":101,"revisions_id":1,"posted":"p1"}]}}})"));
     },
     {kStarted, kChanged, kEnded},
     {"100 record=A/p3 file=yes entry=0/3/p3",
      "101 record=Local B/cached file=yes entry=0/2/cached"},
     {"100 ann A 1", "101 ann B 1"}},
    {"anIdBeyond32BitsIsReconciledUnderItsOwnId",
     [](UserPresetSyncTest& t) {
         t.service.setNextToneId(3000000000u);
         t.tone("Big");
         t.service.setToneRevision(3000000000u, 2);
         t.cache("3000000000", "Local big", 1, kUserPresetInSync);
     },
     {kStarted, kChanged, kEnded},
     {"3000000000 record=Big/2026-12-01 00:00:00 file=yes entry=0/2/2026-12-01 00:00:00"},
     {"3000000000 ann Big 2"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SyncPassTest, ::testing::ValuesIn(kPassRows),
                         [](const ::testing::TestParamInfo<PassRow>& row) {
                             return std::string(row.param.label);
                         });

// My Tones shows every tone: the list is asked for page by page (200 records) until a page
// comes back empty. A record the list does not show goes from the cache, but is not deleted on
// the service.
TEST_F(UserPresetSyncTest, aListOfSeveralPagesShowsEveryTone) {
    for (int i = 0; i < 201; ++i) {
        tone("T" + std::to_string(i));
    }
    cache("400", "Not on the service", 1, kUserPresetInSync);
    login();
    waitForPasses(1);
    const Texts state = cacheState();
    ASSERT_EQ(state.size(), 201u);
    EXPECT_EQ(state.front(),
              "100 record=T0/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00");
    EXPECT_EQ(state.back(),
              "300 record=T200/2026-12-01 00:03:20 file=yes entry=0/1/2026-12-01 00:03:20");
    EXPECT_EQ(requestsOf("gallerix/tones"), 3u);
    EXPECT_EQ(requestsOf("gallerix/delete"), 0u);
    checkInvariants();
}

// A service that gives the first page again for every page (it ignores "page") shows only
// some tones: the list deletes nothing, and the asking ends.
TEST_F(UserPresetSyncTest, aListThatIgnoresPagesDeletesNothing) {
    service.setMyTonesPaging(false);
    for (int i = 0; i < 201; ++i) {
        tone("T" + std::to_string(i));
    }
    cache("400", "Past the first page", 1, kUserPresetInSync);
    login();
    waitForPasses(1);
    const Texts state = cacheState();
    ASSERT_EQ(state.size(), 201u);
    EXPECT_EQ(state.back(), "400 record=Past the first page/cached file=yes entry=0/1/cached");
    EXPECT_EQ(requestsOf("gallerix/tones"), 2u);
    EXPECT_EQ(service.tones().size(), 201u);
    checkInvariants();
}

// A list deletes nothing on the service, whatever it leaves out. 250 tones in the cache in sync;
// then pages capped at 100 records whatever is asked (200), and one answer that leaves out a
// tone: no tone is deleted on the service. A record the list leaves out goes from the cache
// only because the service is known to hold its bytes, and the next list brings it back.
TEST_F(UserPresetSyncTest, aListThatLiesDeletesNothing) {
    for (int i = 0; i < 250; ++i) {
        tone("T" + std::to_string(i));
    }
    login();
    waitForPasses(1);
    ASSERT_EQ(manager->getUserCloudPresetData().size(), 500u);
    const size_t asked = requestsOf("gallerix/tones");
    // Short pages do not end the list: it is asked on until an empty page.
    service.capMyTonesPages(100);
    manager->performUserCloudSync();
    waitForPasses(2);
    EXPECT_EQ(manager->getUserCloudPresetData().size(), 500u);
    EXPECT_EQ(requestsOf("gallerix/tones") - asked, 4u);

    service.omitFromNextLists({100});
    manager->performUserCloudSync();
    waitForPasses(3);
    EXPECT_EQ(manager->getUserCloudPresetData().size(), 498u);
    EXPECT_EQ(manager->userPresetRecordForTesting("100").path, "");
    manager->performUserCloudSync();
    waitForPasses(4);
    EXPECT_EQ(manager->getUserCloudPresetData().size(), 500u);
    EXPECT_EQ(manager->userPresetRecordForTesting("100").name, "T0");
    EXPECT_EQ(requestsOf("gallerix/delete"), 0u);
    EXPECT_EQ(service.tones().size(), 250u);
    checkInvariants();
}

// Uploads of new presets whose answers a gateway lost (a 504 with its own JSON, no verdict),
// whether or not the service stored them, and deletions of the copies they left. The service
// loses a tone only by the user's own deletion of that tone: a deletion owed by content deletes
// only the one tone its upload can have made (listed, not held before the upload, named by no
// record, with exactly its bytes), and in any doubt nothing. Ann holds "Lead" (tone 100); after
// what each row does she signs out and in, and the passes that follow settle everything.
struct NoVerdictRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> beforeLogin;
    std::function<void(UserPresetSyncTest&)> act;  // after the first pass
    Texts names;       // the service's tones and the cache's presets, by name, sorted
    std::string said;  // part of standard error
};

class NoVerdictTest : public UserPresetSyncTest,
                      public ::testing::WithParamInterface<NoVerdictRow> {};

// The next `count` uploads of new presets get a gateway's answer without a verdict; the service
// stores them first when `stored`.
void gatewayLoses(UserPresetSyncTest& t, bool stored, int count) {
    Route gateway = answer(R"({"message":"Gateway Time-out"})");
    gateway.status = 504;
    if (stored) {
        t.service.loseAnswersAfterActing("gallerix/tone", gateway, count);
    } else {
        t.service.injectAnswer("gallerix/tone", gateway, count);
    }
}

void saveNew(UserPresetSyncTest& t, const std::string& bytes) {
    ASSERT_FALSE(t.manager->saveCurrentPresetToUserCloud(bufferOf(bytes)).empty());
}

void deleteLocal(UserPresetSyncTest& t, const std::string& id) {
    ASSERT_EQ(t.manager->deleteUserCloudPreset(id), 0);
}

const NoVerdictRow kNoVerdictRows[] = {
    // The preset loaded from tone 100, saved unchanged as a new one: its bytes are tone 100's,
    // but the account held tone 100 before the upload.
    {"anUnchangedSaveTheServiceDidNotStore", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, false, 1);
         saveNew(t, served(100, "Lead"));
         ZqVariant info;
         CloudAssetManager::readUserPresetInfoAt(t.root, managertest::kExtension, info);
         // What the account held before the upload: tone 100, as the first pass listed it.
         const ZqVariant::Array* before = info.get("555").get("before").array();
         ASSERT_NE(before, nullptr);
         ASSERT_EQ(before->count(), 1u);
         EXPECT_STREQ(ZqString((*before)[0], false).text(), "100");
         deleteLocal(t, "555");
     },
     {"Lead"},
     "no tone on the cloud service is one that the upload of the cloud preset 555 deleted here "
     "can have made; nothing is deleted there"},
    {"anUnchangedSaveTheServiceStored", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, true, 1);
         saveNew(t, served(100, "Lead"));
         deleteLocal(t, "555");
     },
     {"Lead"},
     "tone 101 on the cloud service holds the bytes of the cloud preset 555 deleted here and is "
     "the only tone its upload, which got no answer, can have made; it is deleted there too"},
    // Two copies of one content, one deleted: the other is kept, here and on the service.
    {"twoCopiesTheServiceDidNotStore", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, false, 2);
         saveNew(t, presetJSON("Twin"));
         saveNew(t, presetJSON("Twin"));
         deleteLocal(t, "555");
     },
     {"Lead", "Twin"},
     "no tone on the cloud service is one that the upload of the cloud preset 556, which got no "
     "answer, can have made; it is sent again"},
    {"twoCopiesTheFirstStored", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, true, 1);
         saveNew(t, presetJSON("Twin"));
         gatewayLoses(t, false, 1);
         saveNew(t, presetJSON("Twin"));
         deleteLocal(t, "555");
     },
     {"Lead", "Twin"},
     "tone 101 on the cloud service holds the bytes of the cloud preset 555 deleted here and is "
     "the only tone its upload, which got no answer, can have made; it is deleted there too"},
    // The second save lists the tones first: tone 101 is none its upload can have made.
    {"twoCopiesBothStored", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, true, 2);
         saveNew(t, presetJSON("Twin"));
         saveNew(t, presetJSON("Twin"));
         deleteLocal(t, "555");
     },
     {"Lead", "Twin"},
     "tone 101 on the cloud service holds the bytes of the cloud preset 555 deleted here and is "
     "the only tone its upload, which got no answer, can have made; it is deleted there too"},
    // A tone this cache sent since, with the same bytes, is not the upload's.
    {"aCopySentSinceIsNotTheUploads", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, false, 1);
         saveNew(t, presetJSON("Twin"));
         saveNew(t, presetJSON("Twin"));
         deleteLocal(t, "555");
     },
     {"Lead", "Twin"},
     "no tone on the cloud service is one that the upload of the cloud preset 555 deleted here "
     "can have made"},
    // The only list of this run leaves tone 100 out, and the cache does not hold it: an earlier
    // run's record of what the account held still keeps it from being taken for the upload's.
    {"aToneTheOnlyListOfThisRunLeftOut",
     [](UserPresetSyncTest& t) {
         t.write(t.root + "/userPresetTones.json", R"({"ann": {"tones": ["100"]}})");
         t.service.omitFromNextLists({100});
     },
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, false, 1);
         saveNew(t, served(100, "Lead"));
         ZqVariant info;
         CloudAssetManager::readUserPresetInfoAt(t.root, managertest::kExtension, info);
         const ZqVariant::Array* before = info.get("555").get("before").array();
         ASSERT_NE(before, nullptr);
         ASSERT_EQ(before->count(), 1u);
         EXPECT_STREQ(ZqString((*before)[0], false).text(), "100");
         deleteLocal(t, "555");
     },
     {"Lead"},
     "no tone on the cloud service is one that the upload of the cloud preset 555 deleted here "
     "can have made; nothing is deleted there"},
    // Without a whole list just before the upload, what the account held then is not known.
    {"aSaveWithoutAWholeListBeforeIt", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         t.service.injectAnswer("gallerix/tones",
                                answer(R"({"result":{"status":"OK","data":{}}})"));
         gatewayLoses(t, true, 1);
         saveNew(t, presetJSON("Twin"));
         deleteLocal(t, "555");
     },
     {"Lead", "Twin"},
     "which tones the account held before cannot be told; nothing is deleted on the service"},
    // Not deleted: the one tone its upload can have made takes its place, and nothing is sent.
    {"anUnsureSaveTheServiceStored", [](UserPresetSyncTest&) {},
     [](UserPresetSyncTest& t) {
         gatewayLoses(t, true, 1);
         saveNew(t, presetJSON("Twin"));
     },
     {"Lead", "Twin"},
     "the cloud service holds the bytes of the unsent cloud preset 555 as tone 101"},
};

TEST_P(NoVerdictTest, theServiceLosesOnlyWhatTheUserDeleted) {
    const NoVerdictRow& row = GetParam();
    tone("Lead");
    int32_t next = 555;
    manager->setLocalIDSourceForTesting([&next] { return next++; });
    row.beforeLogin(*this);
    login();
    waitForPasses(1);
    row.act(*this);
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    login();
    waitForPasses(2);
    for (size_t pass = 3; pass <= 4; ++pass) {
        manager->performUserCloudSync();
        waitForPasses(pass);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    if (row.said.find("deleted there too") == std::string::npos) {
        EXPECT_EQ(said.find("deleted there too"), std::string::npos) << said;
    }
    Texts onService;
    for (const auto& [id, t] : service.tones()) {
        onService.push_back(t.name);
    }
    std::sort(onService.begin(), onService.end());
    EXPECT_EQ(onService, row.names);
    EXPECT_EQ(service.tones().count(100), 1u);
    Texts cached;
    const Texts list = manager->getUserCloudPresetData();
    for (size_t i = 0; i < list.size(); i += 2) {
        cached.push_back(list[i]);
    }
    std::sort(cached.begin(), cached.end());
    EXPECT_EQ(cached, row.names);
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(Rows, NoVerdictTest, ::testing::ValuesIn(kNoVerdictRows),
                         [](const ::testing::TestParamInfo<NoVerdictRow>& row) {
                             return std::string(row.param.label);
                         });

// A preset saved offline is deleted while the pass's upload of it waits for the service's
// answer: the deletion waits for the pass and deletes the tone the upload made, so nothing
// lists it again, neither the next pass nor a new start.
TEST_F(UserPresetSyncTest, aDeletionDuringThePresetsUploadDeletesTheTone) {
    manager->setLocalIDSourceForTesting([] { return 555; });
    // Saved while logged out: the service refuses the upload, the preset waits as 555.
    ASSERT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Offline new"))),
              cachedPath("555"));
    service.delayAnswers("gallerix/tone", std::chrono::seconds(60));
    login();
    // The service holds the tone while its answer waits.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (service.tones().empty()) {
        watchdog(Clock::now() < deadline, "the upload");
        std::this_thread::yield();
    }
    auto deletion =
        std::async(std::launch::async, [this] { return manager->deleteUserCloudPreset("555"); });
    // Gives the deletion time to start waiting for the pass; it must do the same when it comes
    // only after the pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.releaseDelayed();
    watchdog(deletion.wait_for(std::chrono::seconds(240)) == std::future_status::ready,
             "the deletion");
    EXPECT_EQ(deletion.get(), CloudResult::kSuccess);
    waitForPasses(1);
    EXPECT_TRUE(service.tones().empty());
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    manager->performUserCloudSync();
    waitForPasses(2);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());

    probed = nullptr;
    manager.reset();
    manager = make(root, 0, false, true);
    probed = manager.get();
    manager->loadCachedUserCloudPresets();
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    login();
    waitForPasses(3);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_TRUE(service.tones().empty());
    checkInvariants();
}

// A deletion made offline is of the revision the cache held. Another computer then saves a
// newer revision: the owed deletion is dropped, standard error says why, and the newer revision
// comes back.
TEST_F(UserPresetSyncTest, anOfflineDeletionNeverDeletesARevisionSavedElsewhereSince) {
    tone("Original");
    login();
    waitForPasses(1);
    ASSERT_EQ(manager->internetAccessTerminated(), 0);
    ASSERT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    {
        auto b = make(folder.file("CacheB"), 0, false, true);
        b->setUserPresetSyncPassForTesting([] {});
        ASSERT_EQ(b->performLogin("ann", "annsSecret1"), 0);
        ASSERT_FALSE(b->saveUserCloudPreset(bufferOf(presetJSON("Saved on B", "100"))).empty());
    }
    const size_t before = passEnds.size();
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForPasses(before + 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("holds revision 2 of the cloud preset 100, newer than the revision 1 "
                        "deleted here; the deletion is dropped"),
              std::string::npos)
        << said;
    EXPECT_EQ(serviceState(), (Texts{"100 ann Saved on B 2"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"Saved on B", "100"}));
    checkInvariants();
}

// A pass that ends before it brings back the tone it has just sent (its list request fails)
// has recorded the sent bytes at the service's revision: the next pass sends nothing again
// and takes the service's copy.
struct SentRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> prepare;
    Texts afterFirstPass;
    Texts afterSecondPass;
    Texts service;
};

class SentChangeTest : public UserPresetSyncTest, public ::testing::WithParamInterface<SentRow> {};

TEST_P(SentChangeTest, isRecordedAsSentAtOnce) {
    const SentRow& row = GetParam();
    row.prepare(*this);
    login();
    waitForPasses(1);
    EXPECT_EQ(cacheState(), row.afterFirstPass);
    // The entry names the bytes the service was sent.
    ZqVariant info;
    CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
    const std::string bytes = zqtest::TempFolder::read(cachedPath("100"));
    EXPECT_EQ(ZqString(info.get("100").get("digest"), false).text(),
              CloudAssetManager::presetDigest(bufferOf(bytes)));
    manager->performUserCloudSync();
    waitForPasses(2);
    EXPECT_EQ(cacheState(), row.afterSecondPass);
    EXPECT_EQ(serviceState(), row.service);
    EXPECT_EQ(requestsOf("gallerix/tone", "POST"), 1u);
    checkInvariants();
}

const SentRow kSentRows[] = {
    {"anEdit",
     [](UserPresetSyncTest& t) {
         t.tone("A");
         t.cache("100", "A2", 1, kUserPresetRevisionPending);
         // The list before the upload is answered (its page and the empty page that ends it),
         // the one after it is not.
         t.service.injectAnswer("gallerix/tones", uxwebtest::fault(Fault::kEmptyBody), 1, 2);
     },
     {"100 record=A2/2026-12-01 00:00:01 file=yes entry=1/2/2026-12-01 00:00:01"},
     {"100 record=A2/2026-12-01 00:00:01 file=yes entry=0/2/2026-12-01 00:00:01"},
     {"100 ann A2 2"}},
    {"aNewPreset",
     [](UserPresetSyncTest& t) {
         t.cache("555", "New", 0, kUserPresetNewPending, "N/A");
         // The list before the upload is answered (its empty page), the one after it is not.
         t.service.injectAnswer("gallerix/tones", uxwebtest::fault(Fault::kEmptyBody), 1, 1);
     },
     {"100 record=New/2026-12-01 00:00:00 file=yes entry=1/1/2026-12-01 00:00:00"},
     {"100 record=New/2026-12-01 00:00:00 file=yes entry=0/1/2026-12-01 00:00:00"},
     {"100 ann New 1"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SentChangeTest, ::testing::ValuesIn(kSentRows),
                         [](const ::testing::TestParamInfo<SentRow>& row) {
                             return std::string(row.param.label);
                         });

// The edit was sent but not brought back when the connection went; the preset is then deleted
// offline. The deletion is of the revision sent, so the next pass deletes it on the service.
TEST_F(UserPresetSyncTest, anOfflineDeletionOfAnEditSentButNotBroughtBackGoesOut) {
    tone("A");
    cache("100", "A2", 1, kUserPresetRevisionPending);
    // The list before the upload is answered (a page and the empty page that ends it), the one
    // after it is not.
    service.injectAnswer("gallerix/tones", uxwebtest::fault(Fault::kEmptyBody), 1, 2);
    login();
    waitForPasses(1);
    ASSERT_EQ(serviceState(), (Texts{"100 ann A2 2"}));
    ASSERT_EQ(manager->internetAccessTerminated(), 0);
    ASSERT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    const size_t before = passEnds.size();
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForPasses(before + 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(service.tones().empty());
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    checkInvariants();
}

// An edit of "A" (tone 100) that the service took while its answer was lost, or whose copy
// the cache could not write, then deleted offline: the service's newer revision holds the
// bytes the user deleted, so the owed deletion still deletes it. (Other bytes, saved
// elsewhere, are never deleted: anOfflineDeletionNeverDeletesARevisionSavedElsewhereSince.)
class DeletedEditTest : public UserPresetSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletedEditTest, theNewerRevisionOfTheDeletedBytesIsDeleted) {
    const bool answerLost = GetParam();
    tone("A");
    login();
    waitForPasses(1);
    const std::string edit = presetJSON("A2", "\"100\"");
    testing::internal::CaptureStderr();
    if (answerLost) {
        service.loseAnswersAfterActing("gallerix/tone", managertest::gatewayAnswer(504));
        ASSERT_EQ(manager->saveUserCloudPreset(bufferOf(edit)), cachedPath("100"));
    } else {
        zqtest::ScopedFileSizeLimit full(0);
        ASSERT_EQ(manager->saveUserCloudPreset(bufferOf(edit)), cachedPath("100"));
    }
    ASSERT_EQ(serviceState(), (Texts{"100 ann A2 2"}));
    ASSERT_EQ(manager->internetAccessTerminated(), 0);
    ASSERT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    const size_t before = passEnds.size();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForPasses(before + 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("holds revision 2 of the cloud preset 100, newer than the revision 1 "
                        "deleted here, with the bytes deleted here; it is deleted there too"),
              std::string::npos)
        << said;
    EXPECT_TRUE(service.tones().empty());
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(AnswerLostOrCopyNotWritten, DeletedEditTest, ::testing::Bool());

// A preset file of tone 100 whose entry was lost is taken up as an unsure new preset. It is
// still the tone: its bytes name it (and a list that left the tone out made it a plain unsent
// preset), or its record still holds the service's revision (its bytes were cut short). Its
// deletion deletes the tone, which no later list brings back.
class TakenUpToneTest : public UserPresetSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TakenUpToneTest, itsDeletionDeletesTheTone) {
    const bool cutShort = GetParam();
    tone("A");
    login();
    waitForPasses(1);
    fs::remove(root + "/userPresetInfo.json");
    if (cutShort) {
        write(cachedPath("100"), presetJSON("A", "\"100\"").substr(0, 12));
    } else {
        service.omitFromNextLists({100});
    }
    manager->performUserCloudSync();
    waitForPasses(2);
    ASSERT_EQ(manager->getUserCloudPresetData(), (Texts{"A", "100"}));
    ASSERT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    EXPECT_TRUE(service.tones().empty());
    manager->performUserCloudSync();
    waitForPasses(3);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_FALSE(fs::exists(cachedPath("100")));
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(ListLeftItOutOrBytesCutShort, TakenUpToneTest, ::testing::Bool());

// An edit that the service took while its answer was lost goes back to the pass as unsent; the
// service's copy of it (its own spelling of the same preset) then takes its place, also when
// the first download of that copy gets no answer: no copy of the edit is kept beside it.
class SentEditTest : public UserPresetSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SentEditTest, theServicesCopyOfTheEditTakesItsPlace) {
    tone("A");
    int32_t next = 555;
    manager->setLocalIDSourceForTesting([&next] { return next++; });
    login();
    waitForPasses(1);
    service.loseAnswersAfterActing("gallerix/tone", managertest::gatewayAnswer(504));
    ASSERT_EQ(manager->saveUserCloudPreset(bufferOf(presetJSON("A2", "\"100\""))),
              cachedPath("100"));
    ASSERT_EQ(serviceState(), (Texts{"100 ann A2 2"}));
    if (GetParam()) {
        service.injectAnswer("gallerix/tone", uxwebtest::fault(Fault::kEmptyBody));
    }
    manager->performUserCloudSync();
    waitForPasses(2);
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"A2", "100"}));
    EXPECT_EQ(zqtest::TempFolder::read(cachedPath("100")),
              CloudService::withToneId(presetJSON("A2", "\"100\""), 100));
    EXPECT_EQ(serviceState(), (Texts{"100 ann A2 2"}));
    EXPECT_EQ(requestsOf("gallerix/tone", "POST"), 1u);
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(FirstDownloadFails, SentEditTest, ::testing::Bool());

// A preset saved offline waits for a pass that has a whole list: should the pass's upload then
// lose its answer, what the account held before it is known. Here the list fails, so nothing
// goes up, and the deletion of the preset is done at once: nothing comes back.
TEST_F(UserPresetSyncTest, aNewPresetGoesUpOnlyAfterAList) {
    tone("Lead");
    cache("555", "Twin", 0, kUserPresetNewPending, "N/A");
    service.injectAnswer("gallerix/tones", uxwebtest::fault(Fault::kHtmlError));
    service.loseAnswersAfterActing("gallerix/tone", managertest::gatewayAnswer(504));
    login();
    waitForPasses(1);
    EXPECT_EQ(requestsOf("gallerix/tone", "POST"), 0u);
    ASSERT_EQ(manager->deleteUserCloudPreset("555"), CloudResult::kSuccess);
    for (size_t pass = 2; pass <= 3; ++pass) {
        manager->performUserCloudSync();
        waitForPasses(pass);
    }
    EXPECT_EQ(serviceState(), (Texts{"100 ann Lead 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"Lead", "100"}));
    checkInvariants();
}

// The user deletes tone 100 while a pass waits on its list. An edit of it that the service
// took could not be written here, and the cache's entries were then lost: the pass keeps the
// bytes the user sees as a new preset before it writes the service's newer revision. They are
// the bytes the user deleted: they go with the deletion, and the tone goes on the service.
TEST_F(UserPresetSyncTest, aDeletionDuringAPassTakesTheCopyThePassKept) {
    tone("A");
    manager->setLocalIDSourceForTesting([] { return 555; });
    login();
    waitForPasses(1);
    {
        zqtest::ScopedFileSizeLimit full(0);
        ASSERT_EQ(manager->saveUserCloudPreset(bufferOf(presetJSON("A2", "\"100\""))),
                  cachedPath("100"));
    }
    ASSERT_EQ(serviceState(), (Texts{"100 ann A2 2"}));
    fs::remove(root + "/userPresetInfo.json");
    service.delayAnswers("gallerix/tones", std::chrono::seconds(60));
    // The pass goes on once the deletion has read the preset as listed.
    manager->setDeletionWaitsForTesting([this] { server.releaseDelayed(); });
    testing::internal::CaptureStderr();
    server.clearRequests();
    manager->performUserCloudSync();
    waitForRequest("gallerix/tones");
    EXPECT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    waitForPasses(2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a sync pass had kept the bytes of the cloud preset 100 deleted here as "
                        "the new unsent preset 555"),
              std::string::npos)
        << said;
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_TRUE(service.tones().empty());
    manager->performUserCloudSync();
    waitForPasses(3);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    checkInvariants();
}

TEST(PresetDigest, isTheLowercaseHexSha256OfTheBytes) {
    EXPECT_EQ(CloudAssetManager::presetDigest(bufferOf("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(CloudAssetManager::presetDigest(ZqBuffer()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(UserPresetSyncTest, theFirstPassRunsAtOnceAlsoAfterANewLogin) {
    // At time scale 1 a pass that waited for the period would trip the watchdog.
    login();
    waitForPasses(1);
    ASSERT_EQ(manager->performLogout(), 0);
    login();
    waitForPasses(2);
    EXPECT_EQ(syncEvents(), (Texts{kStarted, kEnded, "loginTerminated=", kStarted, kEnded}));
}

TEST_F(UserPresetSyncTest, passesComeAPeriodApartOnTheScaledClock) {
    constexpr double kScale = 0.002;  // the 60000 ms period lasts 120 ms
    ZqSetTimeScale(kScale);
    login();
    waitForPasses(3);
    std::lock_guard<std::mutex> guard(passLock);
    const auto period = std::chrono::duration<double, std::milli>(60000 * kScale);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(passStarts[i] - passEnds[i - 1], period) << "pass " << i;
    }
}

TEST_F(UserPresetSyncTest, twoWakesDuringAPassGiveOneFurtherPass) {
    service.injectAnswer("gallerix/tones",
                         answer(R"({"result":{"status":"OK","data":{"tones":[]}}})", Fault::kDelay,
                                std::chrono::seconds(60)));
    login();
    waitForRequest("gallerix/tones");
    manager->performUserCloudSync();
    manager->performUserCloudSync();
    server.releaseDelayed();
    waitForPasses(2);
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_EQ(passesStarted(), 2u);
}

TEST_F(UserPresetSyncTest, aStopDuringADownloadTakesEffectOnceThePresetIsStored) {
    tone("A");
    tone("B");
    service.injectAnswer("gallerix/tone",
                         answer(served(100, "A"), Fault::kDelay, std::chrono::seconds(60)));
    login();
    waitForRequest("gallerix/tone");
    std::thread releaser([this] {
        while (manager->userPresetSyncThreadRunning()) {
            std::this_thread::yield();
        }
        server.releaseDelayed();
    });
    ASSERT_EQ(manager->performLogout(), 0);
    releaser.join();
    EXPECT_EQ(syncEvents(), (Texts{kStarted, kChanged, kEnded, "loginTerminated="}));
    EXPECT_EQ(requestsOf("gallerix/tone", "GET"), 1u);
}

TEST_F(UserPresetSyncTest, stopsDuringThePeriodReturnAtOnce) {
    const std::function<void(UserPresetSyncTest&)> stops[] = {
        [](UserPresetSyncTest& t) { t.manager->performLogout(); },
        [](UserPresetSyncTest& t) {
            t.probed = nullptr;
            t.manager.reset();
        },
    };
    for (const auto& stop : stops) {
        const size_t before = passEnds.size();
        login();
        waitForPasses(before + 1);
        const auto start = Clock::now();
        stop(*this);
        // Well inside the 60 s period that a missed wake would wait for.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(!manager || !manager->userPresetSyncThreadRunning());
    }
}

// Two computers of the same user. B saves revisions 2 and 3 of tone 100 while A, offline,
// edits the revision 1 it holds; A then comes back (at once, or after a restart). The service
// keeps B's revision 3, A's edit goes up as a preset of its own at the next pass, and A's My
// Tones shows both.
class TwoClientsTest : public UserPresetSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoClientsTest, anOfflineEditOfAnOlderRevisionNeverReplacesTheNewerOne) {
    const bool restart = GetParam();
    tone("Original");
    login();
    waitForPasses(1);
    ASSERT_EQ(manager->getUserCloudPresetData(), (Texts{"Original", "100"}));

    // A loses the connection and saves an edit the service does not get.
    ASSERT_EQ(manager->internetAccessTerminated(), 0);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Edit on A", "100"))).empty());

    // B, another computer with a cache of its own, saves revisions 2 and 3.
    {
        auto b = make(folder.file("CacheB"), 0, false, true);
        b->setUserPresetSyncPassForTesting([] {});
        ASSERT_EQ(b->performLogin("ann", "annsSecret1"), 0);
        ASSERT_FALSE(b->saveUserCloudPreset(bufferOf(presetJSON("B2", "100"))).empty());
        ASSERT_FALSE(b->saveUserCloudPreset(bufferOf(presetJSON("B3", "100"))).empty());
    }
    ASSERT_EQ(serviceState(), (Texts{"100 ann B3 3"}));

    if (restart) {
        probed = nullptr;
        manager.reset();
        manager = make(root, 0, false, true);
        probed = manager.get();
    }
    const size_t before = passEnds.size();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForPasses(before + 1);
    EXPECT_EQ(serviceState(), (Texts{"100 ann B3 3"}));
    manager->performUserCloudSync();
    waitForPasses(before + 2);

    EXPECT_EQ(serviceState(), (Texts{"100 ann B3 3", "101 ann Edit on A 1"}));
    // The edit went up as a preset of its own: its bytes name no other tone.
    EXPECT_EQ(service.tones().at(101).bytes.find("tnid"), std::string::npos);
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"B3", "100", "Edit on A", "101"}));
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(Restart, TwoClientsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "afterARestart" : "withoutARestart");
                         });

// A file without an entry under an id that is not the tone its bytes name (a copy saved from
// that tone, or an earlier version's unsent copy) is taken up as a copy that names no tone: an
// edit of it can then never become an edit of that tone.
TEST_F(UserPresetSyncTest, aTakenUpCopyOfAnotherToneNamesNone) {
    tone("A");
    write(cachedPath("555"), served(100, "A copy"));
    manager->setLocalIDSourceForTesting([] { return 777; });
    login();
    waitForPasses(1);
    EXPECT_FALSE(fs::exists(cachedPath("555")));
    ASSERT_TRUE(fs::exists(cachedPath("777")));
    const std::string copy = zqtest::TempFolder::read(cachedPath("777"));
    EXPECT_EQ(CloudAssetManager::getPresetName(bufferOf(copy)), "A copy");
    EXPECT_EQ(CloudAssetManager::getPresetToneID(bufferOf(copy)), 0u);
    // The copy, edited and saved, is no revision of tone 100.
    manager->saveUserCloudPreset(bufferOf(copy));
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1"}));
    checkInvariants();
}

// A new preset saved offline and a conflict copy (new presets under local ids, without a tone
// id) survive a restart: listed from the cache before any pass, then uploaded; an unsent entry
// whose file cannot be read is set aside under a suffix and holds nothing back.
TEST_F(UserPresetSyncTest, unsentNewPresetsSurviveARestartPastAnUnreadableEntry) {
    tone("A");
    int32_t nextLocal = 555;
    manager->setLocalIDSourceForTesting([&] { return nextLocal++; });
    // Saved while logged out: the service refuses the upload, the preset waits as 555.
    ASSERT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Offline new"))),
              cachedPath("555"));
    ASSERT_FALSE(manager->storeCloudPresetFile(bufferOf(presetJSON("Copy of A")), "556", "N/A", 0,
                                               true, kUserPresetNewPending)
                     .empty());
    cache("557", "Broken", 0, kUserPresetNewPending, "N/A");
    write(cachedPath("557"), "{\"data\": {\"meta\": {\"name\": ");
    cache("100", "A", 1, kUserPresetInSync);

    probed = nullptr;
    manager.reset();
    manager = make(root, 0, false, true);
    probed = manager.get();
    // Offline, from the cache alone.
    manager->loadCachedUserCloudPresets();
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"A", "100", "Offline new", "555", "Copy of A", "556"}));

    testing::internal::CaptureStderr();
    login();
    waitForPasses(1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1", "101 ann Offline new 1", "102 ann Copy of A 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"A", "100", "Offline new", "101", "Copy of A", "102"}));
    EXPECT_TRUE(fs::exists(cachedPath("557") + ".unreadable"));
    EXPECT_FALSE(fs::exists(cachedPath("557")));
    EXPECT_NE(said.find("557"), std::string::npos) << said;

    // Said once: the next pass has nothing more to say about it.
    testing::internal::CaptureStderr();
    manager->performUserCloudSync();
    waitForPasses(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    checkInvariants();
}

// A sign-out never deletes what the service has not taken: the unsent changes wait in a folder
// of the account's own, go up under no other account, and come back when it signs in again.
TEST_F(UserPresetSyncTest, aSignOutKeepsUnsentChangesForTheSameAccount) {
    tone("A");
    login();
    waitForPasses(1);
    manager->setLocalIDSourceForTesting([] { return 555; });
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 2);
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Unsent new"))).empty());
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Unsent edit", "100"))).empty());

    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("UnsentCloudPresets"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root + "/UserCloudPresets"));

    // Another account sees none of it, and none of it goes up as that account's.
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    waitForPasses(2);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1"}));

    login();
    waitForPasses(3);
    EXPECT_EQ(serviceState(), (Texts{"100 ann Unsent edit 2", "101 ann Unsent new 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"Unsent edit", "100", "Unsent new", "101"}));
    EXPECT_FALSE(fs::exists(root + "/UnsentCloudPresets/616e6e"));
    checkInvariants();
}

// A start that cannot sign in again leaves the cache with its owner's presets. Another account's
// sign-in lists none of them and sends none up as its own: the owner's unsent changes are kept
// for the owner, as the owner's sign-out would keep them, and its next sign-in sends them.
struct FailedStartRow {
    const char* label;
    std::function<void(UserPresetSyncTest&, const std::string& token)> beforeStart;
};

class FailedStartTest : public UserPresetSyncTest,
                        public ::testing::WithParamInterface<FailedStartRow> {
protected:
    // ann's unsent new preset, then a quit and a start that does not sign in again.
    void startWithoutSession() {
        tone("A");
        login();
        waitForPasses(1);
        manager->setLocalIDSourceForTesting([] { return 555; });
        service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
        ASSERT_FALSE(
            manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Tone 1"))).empty());
        const std::string token = UxWeb::getInstance()->token().text();
        probed = nullptr;
        manager.reset();
        GetParam().beforeStart(*this, token);
        manager = make(root, 0, false, true);
        ASSERT_EQ(manager->performAutoLogin(), 0);
        while (manager->autoLoginInProgress()) {
            std::this_thread::yield();
        }
        ASSERT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
        ASSERT_EQ(manager->loggedInUserName(), "");
        probed = manager.get();
    }
};

TEST_P(FailedStartTest, anotherAccountsSignInKeepsTheOwnersPresetsForTheOwner) {
    startWithoutSession();
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    waitForPasses(2);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1"}));
    EXPECT_TRUE(fs::exists(root + "/UnsentCloudPresets/616e6e/555" + managertest::kExtension));
    ASSERT_EQ(manager->performLogout(), 0);

    login();
    waitForPasses(3);
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1", "101 ann Tone 1 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"A", "100", "Tone 1", "101"}));
    EXPECT_FALSE(fs::exists(root + "/UnsentCloudPresets/616e6e"));
    checkInvariants();
}

TEST_P(FailedStartTest, theOwnersSignInTakesTheCacheAsItIs) {
    startWithoutSession();
    login();
    waitForPasses(2);
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1", "101 ann Tone 1 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"A", "100", "Tone 1", "101"}));
    EXPECT_FALSE(fs::exists(root + "/UnsentCloudPresets"));
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, FailedStartTest,
    ::testing::Values(
        FailedStartRow{"damagedLoginFile",
                       [](UserPresetSyncTest& test, const std::string&) {
                           UserPresetSyncTest::write(test.root + "/login.json", "{\"tok");
                       }},
        FailedStartRow{"expiredToken",
                       [](UserPresetSyncTest& test, const std::string& token) {
                           test.service.expireToken(token);
                       }},
        FailedStartRow{"noAnswer",
                       [](UserPresetSyncTest& test, const std::string&) {
                           test.service.injectAnswer("ping", uxwebtest::fault(Fault::kEmptyBody));
                       }},
        // Without its owner record (an earlier version's cache) or with a damaged one, the
        // saved session names the owner.
        FailedStartRow{"noOwnerRecord",
                       [](UserPresetSyncTest& test, const std::string&) {
                           fs::remove(test.root + "/userPresetOwner.txt");
                           test.service.injectAnswer("ping", uxwebtest::fault(Fault::kEmptyBody));
                       }},
        // The service ends the saved session while the owner record is damaged: the session's
        // account is written into the record before the session is forgotten, so the presets
        // keep their owner.
        FailedStartRow{"damagedOwnerRecordAndExpiredToken",
                       [](UserPresetSyncTest& test, const std::string& token) {
                           UserPresetSyncTest::write(test.root + "/userPresetOwner.txt", "{\"acc");
                           test.service.expireToken(token);
                       }},
        FailedStartRow{"damagedOwnerRecord",
                       [](UserPresetSyncTest& test, const std::string&) {
                           UserPresetSyncTest::write(test.root + "/userPresetOwner.txt",
                                                     std::string("{\"acc\xff\x01", 7));
                           test.service.injectAnswer("ping", uxwebtest::fault(Fault::kEmptyBody));
                       }},
        FailedStartRow{"ownerRecordOfAnEarlierVersion",
                       [](UserPresetSyncTest& test, const std::string&) {
                           UserPresetSyncTest::write(test.root + "/userPresetOwner.txt", "ann");
                           test.service.injectAnswer("ping", uxwebtest::fault(Fault::kEmptyBody));
                       }}),
    [](const ::testing::TestParamInfo<FailedStartRow>& row) { return row.param.label; });

// A cache whose owner nothing names any more (no owner record and a damaged saved session),
// holding ann's new preset and her deletion of tone 100, both made offline: another account's
// sign-in sends none of them as its own. Where their entries name the account they were made
// under, they are kept for ann and her next sign-in sends them; where not even they do (as an
// earlier version wrote them), they are kept under no account, as standard error says, the
// preset is never uploaded and the deletion never sent.
struct NoOwnerRow {
    const char* label;
    bool entriesNameTheAccount;
};

class NoOwnerTest : public UserPresetSyncTest, public ::testing::WithParamInterface<NoOwnerRow> {};

TEST_P(NoOwnerTest, keepsUnsentChangesForTheAccountTheirEntriesName) {
    const bool named = GetParam().entriesNameTheAccount;
    tone("A");
    login();
    waitForPasses(1);
    manager->setLocalIDSourceForTesting([] { return 555; });
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Tone 1"))).empty());
    ASSERT_EQ(manager->internetAccessTerminated(), 0);
    ASSERT_EQ(manager->deleteUserCloudPreset("100"), CloudResult::kSuccess);
    probed = nullptr;
    manager.reset();
    fs::remove(root + "/userPresetOwner.txt");
    write(root + "/login.json", "{\"tok");
    const std::string entries = zqtest::TempFolder::read(root + "/userPresetInfo.json");
    ASSERT_NE(entries.find("\"account\": \"ann\""), std::string::npos) << entries;
    if (!named) {
        write(root + "/userPresetInfo.json",
              std::regex_replace(
                  std::regex_replace(entries, std::regex(R"("account"\s*:\s*"ann"\s*,?)"), ""),
                  std::regex(R"(,(\s*)\})"), "$1}"));
    }
    manager = make(root, 0, false, true);
    probed = manager.get();
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    waitForPasses(2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1"}));
    const std::string annsFolder = root + "/UnsentCloudPresets/616e6e";
    const std::string noAccount = root + "/UnsentCloudPresets/no-account";
    if (named) {
        EXPECT_NE(said.find("the entries of 2 cloud preset change(s) not yet sent name ann: they "
                            "were kept in " + annsFolder + ", and the next sign-in of ann takes "
                            "them back"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("no-account"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(noAccount));
        EXPECT_EQ(zqtest::TempFolder::read(annsFolder + "/555" + managertest::kExtension),
                  presetJSON("Tone 1"));
    } else {
        // Where the files are and how to have them; no sign-in is promised to take them.
        EXPECT_NE(said.find("kept in " + noAccount + ", where no sign-in takes them"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("open each with \"Load preset...\""), std::string::npos) << said;
        EXPECT_NE(said.find("the deletions among them are not sent, and those presets stay on "
                            "the service"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("signs in again"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(annsFolder));
        EXPECT_EQ(zqtest::TempFolder::read(noAccount + "/555" + managertest::kExtension),
                  presetJSON("Tone 1"));
    }

    // ann's own sign-in: her changes go up as hers, or stay where nothing names her.
    ASSERT_EQ(manager->performLogout(), 0);
    const size_t before = passEnds.size();
    login();
    waitForPasses(before + 1);
    manager->performUserCloudSync();
    waitForPasses(before + 2);
    if (named) {
        EXPECT_EQ(serviceState(), (Texts{"101 ann Tone 1 1"}));
        EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"Tone 1", "101"}));
        EXPECT_FALSE(fs::exists(annsFolder));
    } else {
        EXPECT_EQ(serviceState(), (Texts{"100 ann A 1"}));
        EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"A", "100"}));
        EXPECT_TRUE(fs::exists(noAccount + "/555" + managertest::kExtension));
    }
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(Roads, NoOwnerTest,
                         ::testing::Values(NoOwnerRow{"entriesNameTheAccount", true},
                                           NoOwnerRow{"nothingNamesTheAccount", false}),
                         [](const ::testing::TestParamInfo<NoOwnerRow>& row) {
                             return row.param.label;
                         });

// Damage that hides which files are unsent never costs one: a damaged "userPresetInfo.json" at
// the next start, and a damaged record of files an earlier version left in place for another
// account at a sign-out.
TEST_F(UserPresetSyncTest, damagedRecordsNeverCostAnUnsentPreset) {
    tone("A");
    login();
    waitForPasses(1);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Unsent edit", "100"))).empty());
    probed = nullptr;
    manager.reset();
    write(root + "/userPresetInfo.json", "{\"100\": {\"state");
    manager = make(root, 0, false, true);
    testing::internal::CaptureStderr();
    login();
    waitForPasses(2);
    manager->performUserCloudSync();
    waitForPasses(3);
    testing::internal::GetCapturedStderr();
    // The service's tone takes its id; the edit goes up as a preset of its own.
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1", "101 ann Unsent edit 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"A", "100", "Unsent edit", "101"}));

    // bob signs in; a file no entry records lies in the cache beside a damaged record of what
    // an earlier version left there for ann: bob's sign-out keeps it, under no account.
    ASSERT_EQ(manager->performLogout(), 0);
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    waitForPasses(4);
    write(root + "/UnsentCloudPresets-616e6e.json", "{\"555\": {\"sta");
    write(cachedPath("555"), presetJSON("Left by ann"));
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no-account"), std::string::npos) << said;
    EXPECT_EQ(zqtest::TempFolder::read(root + "/UnsentCloudPresets/no-account/555" +
                                       managertest::kExtension),
              presetJSON("Left by ann"));
    EXPECT_EQ(serviceState(), (Texts{"100 ann A 1", "101 ann Unsent edit 1"}));
}

// Any account name, of any length and with any bytes, keeps its unsent presets in a folder of its
// own whose name the file system takes, and gets them back at its next sign-in.
class AccountNameTest : public UserPresetSyncTest,
                        public ::testing::WithParamInterface<std::pair<const char*, std::string>> {};

TEST_P(AccountNameTest, keepsAndGivesBackTheUnsentPresetsOfTheAccount) {
    const std::string name = GetParam().second;
    service.addUser({name, "odd@example.invalid", "oddSecret9", false, ""});
    manager->setLocalIDSourceForTesting([] { return 555; });
    ASSERT_EQ(manager->performLogin(name, "oddSecret9"), 0);
    waitForPasses(1);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Odd"))).empty());
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(cachedPath("555")));
    std::vector<std::string> kept;
    for (const auto& item : fs::directory_iterator(root + "/UnsentCloudPresets")) {
        kept.push_back(item.path().filename().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_LE(kept[0].size(), 255u);

    // Another account's sign-in and sign-out leave them be.
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    waitForPasses(2);
    ASSERT_EQ(manager->performLogout(), 0);

    ASSERT_EQ(manager->performLogin(name, "oddSecret9"), 0);
    waitForPasses(3);
    Texts owners;
    for (const auto& [id, t] : service.tones()) {
        owners.push_back(t.owner + " " + t.name);
    }
    EXPECT_EQ(owners, (Texts{name + " Odd"}));
    EXPECT_FALSE(fs::exists(root + "/UnsentCloudPresets/" + kept[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AccountNameTest,
    ::testing::Values(std::make_pair("oneByte", std::string("z")),
                      std::make_pair("slashAndDots", std::string("../a/..") + std::string(57, 'b')),
                      std::make_pair("bytes128", std::string(128, 'c')),
                      std::make_pair("cjk129Bytes", [] {
                          std::string text;
                          for (int i = 0; i < 43; ++i) {
                              text += "\xe9\x9f\xb3";
                          }
                          return text;
                      }()),
                      std::make_pair("bytes255", std::string(255, 'd')),
                      std::make_pair("bytes1000", std::string(1000, 'e'))),
    [](const ::testing::TestParamInfo<std::pair<const char*, std::string>>& row) {
        return std::string(row.param.first);
    });

// A kept edit is never replaced by a newer edit of the same tone, on either road that reached
// it: the kept entries damaged between two sign-outs, or a sign-in that cannot record what it
// gives back. The next sign-in of the account gives back both: the newer as the tone's edit, the
// older as a new preset of its own.
struct KeptEditRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> betweenSignOuts;
    std::function<void(UserPresetSyncTest&)> afterSignIn;
    Texts listAfterSignIn;
};

class KeptEditTest : public UserPresetSyncTest, public ::testing::WithParamInterface<KeptEditRow> {
};

TEST_P(KeptEditTest, bothEditsOfOneToneSurvive) {
    const KeptEditRow& row = GetParam();
    const std::string kept = root + "/UnsentCloudPresets/616e6e";
    tone("A");
    // The passes wait until the last sign-in; the cache holds the tone as a pass leaves it.
    manager->setUserPresetSyncPassForTesting([] {});
    int32_t next = 555;
    manager->setLocalIDSourceForTesting([&next] { return next++; });
    login();
    cache("100", "A", 1, kUserPresetInSync);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Edit one", "100"))).empty());
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    row.betweenSignOuts(*this);
    login();
    row.afterSignIn(*this);
    EXPECT_EQ(manager->getUserCloudPresetData(), row.listAfterSignIn);
    cache("100", "A", 1, kUserPresetInSync);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.");
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Edit two", "100"))).empty());
    ASSERT_EQ(manager->performLogout(), 0);
    testing::internal::GetCapturedStderr();

    // A new start on the same cache, and the passes from now on.
    probed = nullptr;
    manager.reset();
    manager = make(root, 0, false, true);
    login();
    waitForPasses(1);
    EXPECT_EQ(serviceState(), (Texts{"100 ann Edit two 2", "101 ann Edit one 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"Edit two", "100", "Edit one", "101"}));
    // The older edit went up as a preset of its own: its bytes name no tone of their own.
    const auto tones = service.tones();
    const auto copy = tones.find(101);
    ASSERT_NE(copy, tones.end());
    EXPECT_EQ(copy->second.bytes.find("tnid"), std::string::npos);
    checkInvariants();
}

const KeptEditRow kKeptEditRows[] = {
    // The sign-in sets the damaged file aside and gives the kept edit back at once.
    {"keptEntriesDamagedBeforeTheSignIn",
     [](UserPresetSyncTest& t) {
         UserPresetSyncTest::write(t.root + "/UnsentCloudPresets/616e6e/entries.json",
                                   "{\"100\": {");
     },
     [](UserPresetSyncTest&) {}, Texts{"Edit one", "555"}},
    {"aSignInThatCannotRecordTheRestore",
     [](UserPresetSyncTest& t) { t.manager->setUserPresetInfoLimitForTesting(16); },
     [](UserPresetSyncTest& t) {
         t.manager->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
     },
     Texts{}},
    {"keptEntriesDamagedAfterASignInThatCannotRecord",
     [](UserPresetSyncTest& t) { t.manager->setUserPresetInfoLimitForTesting(16); },
     [](UserPresetSyncTest& t) {
         t.manager->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
         UserPresetSyncTest::write(t.root + "/UnsentCloudPresets/616e6e/entries.json", "[");
     },
     Texts{}},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeptEditTest, ::testing::ValuesIn(kKeptEditRows),
                         [](const ::testing::TestParamInfo<KeptEditRow>& row) {
                             return std::string(row.param.label);
                         });

// A sign-out that cannot keep the unsent changes aside leaves them where standard error says,
// files and entries; another account neither sees nor deletes them, and the next sign-in of the
// same account, also after a new start, sends them up.
// Makes a folder unwritable, also for the superuser (by its immutable flag), or writable again;
// false when that cannot be done here.
bool unwritable(const std::string& path, bool on) {
    if (::geteuid() != 0) {
        fs::permissions(path, on ? fs::perms::owner_read | fs::perms::owner_exec
                                 : fs::perms::owner_all);
        return true;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

struct FailedKeepRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> block;
    bool fullDisk;
    std::function<void(UserPresetSyncTest&)> unblock;
};

class FailedKeepTest : public UserPresetSyncTest,
                       public ::testing::WithParamInterface<FailedKeepRow> {};

TEST_P(FailedKeepTest, leavesTheUnsentChangesForTheSameAccount) {
    const FailedKeepRow& row = GetParam();
    tone("A");
    manager->setUserPresetSyncPassForTesting([] {});
    manager->setLocalIDSourceForTesting([] { return 555; });
    login();
    cache("100", "A", 1, kUserPresetInSync);
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 2);
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Unsent new"))).empty());
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Unsent edit", "100"))).empty());
    const std::string newBytes = zqtest::TempFolder::read(cachedPath("555"));
    const std::string editBytes = zqtest::TempFolder::read(cachedPath("100"));

    fs::create_directories(root + "/UnsentCloudPresets");
    row.block(*this);
    if (IsSkipped()) {
        return;
    }
    if (row.fullDisk) {
        zqtest::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.lowered());
        ASSERT_EQ(manager->performLogout(), 0);
    } else {
        testing::internal::CaptureStderr();
        ASSERT_EQ(manager->performLogout(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("they stay in " + root + "/UserCloudPresets"), std::string::npos)
            << said;
    }
    row.unblock(*this);
    // Nothing left the cache, which stays ann's with its entries until her work can be kept.
    EXPECT_EQ(zqtest::TempFolder::read(cachedPath("555")), newBytes);
    EXPECT_EQ(zqtest::TempFolder::read(cachedPath("100")), editBytes);
    EXPECT_TRUE(fs::exists(root + "/userPresetInfo.json"));

    // Another account's sign-in keeps it for ann first, and sees none of it.
    ASSERT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_FALSE(fs::exists(cachedPath("555")));
    EXPECT_TRUE(fs::exists(root + "/UnsentCloudPresets/616e6e/555" + managertest::kExtension));

    probed = nullptr;
    manager.reset();
    manager = make(root, 0, false, true);
    login();
    waitForPasses(1);
    EXPECT_EQ(serviceState(), (Texts{"100 ann Unsent edit 2", "101 ann Unsent new 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"Unsent edit", "100", "Unsent new", "101"}));
    EXPECT_FALSE(fs::exists(root + "/UnsentCloudPresets-616e6e.json"));
    checkInvariants();
}

const FailedKeepRow kFailedKeepRows[] = {
    {"aFileWhereTheFolderWouldBeMade",
     [](UserPresetSyncTest& t) {
         UserPresetSyncTest::write(t.root + "/UnsentCloudPresets/616e6e", "in the way");
     },
     false,
     [](UserPresetSyncTest& t) { fs::remove(t.root + "/UnsentCloudPresets/616e6e"); }},
    {"aReadOnlyFolder",
     [](UserPresetSyncTest& t) {
         if (!unwritable(t.root + "/UnsentCloudPresets", true)) {
             GTEST_SKIP() << "no folder can be made unwritable here";
         }
     },
     false, [](UserPresetSyncTest& t) { unwritable(t.root + "/UnsentCloudPresets", false); }},
    {"aFullDisk", [](UserPresetSyncTest&) {}, true, [](UserPresetSyncTest&) {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, FailedKeepTest, ::testing::ValuesIn(kFailedKeepRows),
                         [](const ::testing::TestParamInfo<FailedKeepRow>& row) {
                             return std::string(row.param.label);
                         });

// Unsent changes saved while the service refused them, the cache folder copied away and back
// without its times (as a restore from a backup leaves it), a new manager on it: the list holds
// every preset from the cache alone, and the pass after the login sends the changes up.
TEST_F(UserPresetSyncTest, unsentChangesSurviveACopyOfTheCacheFolder) {
    tone("A");
    tone("B");
    login();
    waitForPasses(1);
    manager->setLocalIDSourceForTesting([] { return 555; });
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 2);
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Unsent new"))).empty());
    ASSERT_FALSE(manager->saveUserCloudPreset(bufferOf(presetJSON("Unsent edit", "100"))).empty());

    probed = nullptr;
    manager.reset();
    const std::string away = folder.file("Backup");
    fs::copy(root, away, fs::copy_options::recursive);
    fs::remove_all(root);
    fs::copy(away, root, fs::copy_options::recursive);
    manager = make(root, 0, false, true);
    probed = manager.get();
    manager->loadCachedUserCloudPresets();
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"Unsent edit", "100", "B", "101", "Unsent new", "555"}));

    login();
    waitForPasses(2);
    EXPECT_EQ(serviceState(),
              (Texts{"100 ann Unsent edit 2", "101 ann B 1", "102 ann Unsent new 1"}));
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (Texts{"Unsent edit", "100", "B", "101", "Unsent new", "102"}));
    fs::remove_all(away);
    checkInvariants();
}

// A sign-out whose "userPresetInfo.json" cannot be read (damaged, or past the size it is read
// back at), like a sync pass then, deletes nothing that may be unsent: the preset files without an entry in sync go to
// the account's kept folder without entries, the unreadable file beside them, and the next
// sign-in of the account gives them back as new presets.
class UnreadableInfoTest : public UserPresetSyncTest, public ::testing::WithParamInterface<bool> {
};

TEST_P(UnreadableInfoTest, aSignOutKeepsEveryPresetThatMayBeUnsent) {
    const std::string kept = root + "/UnsentCloudPresets/616e6e";
    {
        const bool damaged = GetParam();
        tone("A");
        login();
        waitForPasses(1);
        int32_t nextLocal = 555;
        manager->setLocalIDSourceForTesting([&] { return nextLocal++; });
        service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 1);
        ASSERT_FALSE(
            manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Unsent new"))).empty());
        const std::string info = zqtest::TempFolder::read(root + "/userPresetInfo.json");
        if (damaged) {
            write(root + "/userPresetInfo.json", info.substr(0, info.size() / 2));
            // A pass that cannot read which presets are unsent deletes none of them.
            testing::internal::CaptureStderr();
            manager->performUserCloudSync();
            waitForPasses(2);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(fs::exists(cachedPath("555")));
        } else {
            // A new start reads the file past its limit; the sign-in's pass sets it aside and
            // writes the entries of the presets in sync in its place.
            probed = nullptr;
            manager.reset();
            manager = make(root, 0, false, true);
            manager->setLocalIDSourceForTesting([&] { return nextLocal++; });
            manager->setUserPresetInfoLimitForTesting(info.size() - 1);
            testing::internal::CaptureStderr();
            login();
            waitForPasses(2);
            testing::internal::GetCapturedStderr();
        }
        ASSERT_EQ(passEnds.size(), 2u);
        testing::internal::CaptureStderr();
        ASSERT_EQ(manager->performLogout(), 0);
        testing::internal::GetCapturedStderr();
        manager->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
        EXPECT_TRUE(fs::is_empty(root + "/UserCloudPresets"));
        EXPECT_FALSE(fs::exists(root + "/userPresetInfo.json"));
        EXPECT_EQ(zqtest::TempFolder::read(kept + "/userPresetInfo.json.unreadable"),
                  damaged ? info.substr(0, info.size() / 2) : info);
        EXPECT_EQ(zqtest::TempFolder::read(kept + "/555" + managertest::kExtension),
                  presetJSON("Unsent new"));

        const size_t before = passEnds.size();
        testing::internal::CaptureStderr();
        login();
        waitForPasses(before + 1);
        testing::internal::GetCapturedStderr();
        Texts names;
        for (const auto& [id, t] : service.tones()) {
            names.push_back(t.name);
        }
        std::sort(names.begin(), names.end());
        // A file that cannot be read tells nothing of "A" either: its file is compared with
        // the service's tone before anything goes up, and holds the same bytes.
        EXPECT_EQ(names, (Texts{"A", "Unsent new"}));
        const Texts list = manager->getUserCloudPresetData();
        EXPECT_NE(std::find(list.begin(), list.end(), "Unsent new"), list.end());
        EXPECT_TRUE(fs::exists(kept + "/userPresetInfo.json.unreadable"));
    }
    checkInvariants();
}

INSTANTIATE_TEST_SUITE_P(Entries, UnreadableInfoTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "damaged" : "pastTheReadersLimit");
                         });

// An entries file kept before that cannot be read is kept aside whole, not written over, when a
// sign-out keeps changes again.
TEST_F(UserPresetSyncTest, anUnreadableKeptEntriesFileIsKeptAsideAtTheNextSignOut) {
    const std::string kept = root + "/UnsentCloudPresets/616e6e";
    fs::create_directories(kept);
    write(kept + "/entries.json", "{\"555\": {\"state\": 3");
    write(kept + "/entries.json.unreadable", "kept before");
    tone("A");
    login();
    waitForPasses(1);
    manager->setLocalIDSourceForTesting([] { return 556; });
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 2);
    ASSERT_FALSE(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Unsent new"))).empty());
    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(zqtest::TempFolder::read(kept + "/entries.json.unreadable"), "kept before");
    EXPECT_EQ(zqtest::TempFolder::read(kept + "/entries.json.2.unreadable"),
              "{\"555\": {\"state\": 3");
    ZqVariant entries;
    ASSERT_TRUE(
        ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(kept + "/entries.json")), entries));
    EXPECT_FALSE(entries.get("556").isNull());
}

// Kept entries the cache cannot take (an id that is no tone id, a state that is no number) are
// never dropped: an entry that is no tone id stays in the account's folder with its file, and a
// file whose entry holds no state comes back as a new preset of its own.
TEST_F(UserPresetSyncTest, keptEntriesTheCacheCannotTakeStayForALaterSignIn) {
    const std::string kept = root + "/UnsentCloudPresets/616e6e";
    fs::create_directories(kept);
    write(kept + "/entries.json",
          "{\"555\": {\"revision\": 0, \"state\": 3}, \"../555\": {\"state\": 3}, "
          "\"0556\": {\"state\": 3}, \"557\": {\"state\": [3]}, \"558\": {\"revision\": 1}}");
    for (const char* id : {"555", "0556", "557", "558"}) {
        write(kept + "/" + id + managertest::kExtension, presetJSON(std::string("Kept ") + id));
    }
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 100);
    login();
    waitForPasses(1);
    Texts names;
    const Texts listed = manager->getUserCloudPresetData();
    for (size_t i = 0; i < listed.size(); i += 2) {
        names.push_back(listed[i]);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Texts{"Kept 555", "Kept 557", "Kept 558"}));
    ZqVariant left;
    ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(kept + "/entries.json")), left));
    Texts ids;
    for (auto it = left.dictionary()->begin(); !it.atEnd(); ++it) {
        ids.push_back(ZqString(it.key(), false).text());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Texts{"../555", "0556", "557", "558"}));
    EXPECT_TRUE(fs::exists(kept + "/0556" + managertest::kExtension));
    checkInvariants();
}

// Kept changes whose entries "userPresetInfo.json" cannot take (it would grow past the size it
// is read back at) stay kept, files and entries, and come back at a sign-in that can take them.
TEST_F(UserPresetSyncTest, keptChangesTheBookkeepingCannotTakeStayKept) {
    const std::string kept = root + "/UnsentCloudPresets/616e6e";
    fs::create_directories(kept);
    const std::string entries = "{\"555\": {\"revision\": 0, \"state\": 3, \"posted\": \"N/A\"}}";
    write(kept + "/entries.json", entries);
    write(kept + "/555" + managertest::kExtension, presetJSON("Kept 555"));
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 100);
    manager->setUserPresetInfoLimitForTesting(16);
    testing::internal::CaptureStderr();
    login();
    waitForPasses(1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("they stay kept in " + kept), std::string::npos) << said;
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
    EXPECT_EQ(zqtest::TempFolder::read(kept + "/entries.json"), entries);
    EXPECT_TRUE(fs::exists(kept + "/555" + managertest::kExtension));
    EXPECT_FALSE(fs::exists(cachedPath("555")));
    ASSERT_EQ(manager->performLogout(), 0);

    manager->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
    login();
    waitForPasses(2);
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"Kept 555", "555"}));
    EXPECT_FALSE(fs::exists(kept));
    checkInvariants();
}

// An expired session met by the pass ends the session on the sync thread: no deadlock, the
// logout before "userCloudPresetSyncEnded", the thread gone, and a fresh one at the next login.
struct ExpiryRow {
    const char* label;
    std::function<void(UserPresetSyncTest&)> prepare;
    const char* path;
    Texts cache;
    Texts nextPass;  // after the next login, which gives back the unsent changes
};

class SessionExpiryTest : public UserPresetSyncTest,
                          public ::testing::WithParamInterface<ExpiryRow> {};

TEST_P(SessionExpiryTest, endsTheSessionOnTheSyncThread) {
    const ExpiryRow& row = GetParam();
    tone("A");
    row.prepare(*this);
    service.injectServiceError(row.path, CloudService::kSessionExpired, "The session has expired.");
    login();
    waitForPasses(1);
    EXPECT_EQ(syncEvents(), (Texts{kStarted, "loginTerminated=", kEnded}));
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_FALSE(manager->userPresetSyncThreadRunning());
    EXPECT_EQ(cacheState(), row.cache);
    // No entry after the failed upload was handled.
    EXPECT_EQ(requestsOf("gallerix/delete"), std::string(row.path) == "gallerix/delete" ? 1u : 0u);
    login();
    waitForPasses(2);
    EXPECT_TRUE(manager->userPresetSyncThreadRunning());
    EXPECT_EQ(syncEvents(), row.nextPass);
    checkInvariants();
}

const ExpiryRow kExpiryRows[] = {
    {"afterTheListRequest", [](UserPresetSyncTest&) {}, "gallerix/tones", {}, {kStarted, kChanged, kEnded}},
    {"afterAPendingDeletion",
     [](UserPresetSyncTest& t) {
         t.cache("100", "A", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("100", kUserPresetDeletePending);
     },
     "gallerix/delete",
     {},
     // The owed deletion outlived the session and goes out: nothing is left to list.
     {kStarted, kEnded}},
    {"afterAPendingUploadWithTheLockHeld",
     [](UserPresetSyncTest& t) {
         t.cache("100", "A2", 1, kUserPresetRevisionPending);
         // A later entry in key order that the pass must not reach.
         t.cache("101", "B", 1, kUserPresetInSync);
         t.manager->removeUserCloudPresetLocally("101", kUserPresetDeletePending);
     },
     "gallerix/tone",
     {},
     // The edit goes up; the owed deletion of a tone the service does not hold is done, and the
     // pass goes on to the list.
     {kStarted, kChanged, kEnded}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SessionExpiryTest, ::testing::ValuesIn(kExpiryRows),
                         [](const ::testing::TestParamInfo<ExpiryRow>& row) {
                             return std::string(row.param.label);
                         });

}  // namespace

// Unreadable unsent presets set aside again and again, and the sign-outs that keep them: no file
// set aside replaces another, also one an earlier version numbered after the suffix, and none is
// deleted with the cache at a sign-out.
TEST_F(UserPresetSyncTest, unsentPresetsSetAsideNeverReplaceEarlierOnes) {
    const std::string unsent = root + "/UnsentCloudPresets/616e6e";
    const std::string kept = cachedPath("557") + ".unreadable";
    fs::create_directories(unsent);
    write(kept, "kept at an earlier pass");
    write(kept + ".1", "kept by an earlier version");
    write(unsent + "/557" + managertest::kExtension + ".unreadable", "kept at a sign-out");
    service.injectServiceError("gallerix/tone", 9999, "Unreachable.", 100);
    cache("557", "Broken", 0, kUserPresetNewPending, "N/A");
    write(cachedPath("557"), "damaged now");
    testing::internal::CaptureStderr();
    login();
    waitForPasses(1);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string second = cachedPath("557") + ".2.unreadable";
    EXPECT_NE(said.find(second), std::string::npos) << said;
    EXPECT_EQ(zqtest::TempFolder::read(second), "damaged now");
    EXPECT_EQ(zqtest::TempFolder::read(kept), "kept at an earlier pass");
    EXPECT_EQ(zqtest::TempFolder::read(kept + ".1"), "kept by an earlier version");

    testing::internal::CaptureStderr();
    ASSERT_EQ(manager->performLogout(), 0);
    testing::internal::GetCapturedStderr();
    std::map<std::string, std::string> inUnsent;
    for (const auto& entry : fs::directory_iterator(unsent)) {
        if (entry.path().filename() != "entries.json") {
            inUnsent[entry.path().filename().string()] = zqtest::TempFolder::read(entry.path());
        }
    }
    // The folder is walked in no set order: which of the two that had the same name there
    // takes which free name may vary.
    const std::string name = std::string("557") + managertest::kExtension;
    EXPECT_EQ(inUnsent[name + ".unreadable"], "kept at a sign-out");
    EXPECT_EQ(inUnsent[name + ".unreadable.1"], "kept by an earlier version");
    std::multiset<std::string> moved = {inUnsent[name + ".2.unreadable"],
                                        inUnsent[name + ".3.unreadable"]};
    EXPECT_EQ(moved, (std::multiset<std::string>{"kept at an earlier pass", "damaged now"}));
    EXPECT_EQ(inUnsent.size(), 4u);
}
