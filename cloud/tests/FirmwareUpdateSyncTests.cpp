/*
 * Checks the cloud manager's firmware update reports, its fixed artist quotes and the background
 * pass that fetches release lists again after the login state changed. Each test drives a real
 * manager against a simulated service on loopback, then compares the requests that the server
 * counted with the pushes that the integrator recorded. A pass runs on another thread, so the sync
 * tests follow it through its "isSyncingUpdatesWithServer" pushes: "true" when it begins, "false"
 * when it ends. Counters are cleared after the lists are first fetched and before the pass under
 * test, or those fetches would be counted as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareTestSupport.h"
#include "UxWebTestSupport.h"
#include "ZqEvent.h"
#include "ZqThreadPool.h"

using cloudsim::CloudService;
using firmwaretest::kQorMidi;

namespace {

class FirmwareUpdateReportTest : public firmwaretest::FirmwareManagerFixture {};

// The "&" and "=" inside the device ids would split or cut a form field if they went out
// unescaped, so finding them whole in the parsed fields proves the encoding. Seven arguments
// become nine fields: the empty user and the "UTC" time zone are added by the manager.
TEST_F(FirmwareUpdateReportTest, theSevenTextsGoOutUnchangedAndWithoutAUser) {
    EXPECT_EQ(manager->sendFirmwareUpdateReport("2026-12-14 21:00", "rx 1&2", "tx=3",
                                                "2359298", "1.0", "2.0b", "2359296"),
              CloudResult::kSuccess);
    const auto reports = service.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, "updater/complete");
    const std::map<std::string, std::string> expected{
        {"host_midi_id", "2359296"}, {"host_device_id", "rx 1&2"}, {"midi_id", "2359298"},
        {"device_id", "tx=3"},       {"user", ""},                 {"firmware_old", "1.0"},
        {"firmware_new", "2.0b"},    {"install_date", "2026-12-14 21:00"},
        {"tz", "UTC"}};
    EXPECT_EQ(reports[0].fields, expected);
}

TEST_F(FirmwareUpdateReportTest, aFailedReportAnswers10AndIsNotRetried) {
    service.injectServiceError("updater/complete", 500, "Down");
    EXPECT_EQ(manager->sendFirmwareUpdateReport("d", "r", "t", "m", "o", "n", "h"),
              CloudResult::kNotApplicable);
    // With the server stopped, the second report cannot reach it. The single request counted below
    // is therefore the one answered with 500, and a retry of it would have made the count 2.
    server.stop();
    EXPECT_EQ(manager->sendFirmwareUpdateReport("d", "r", "t", "m", "o", "n", "h"),
              CloudResult::kNotApplicable);
    EXPECT_EQ(requestsOf("updater/complete"), 1u);
    EXPECT_TRUE(service.reports().empty());
}

TEST_F(FirmwareUpdateReportTest, theArtistQuotesAreFixedWhateverTheDevices) {
    const auto quotes = manager->getArtistQuotes({});
    ASSERT_EQ(quotes.size(), 12u);
    EXPECT_EQ(quotes[0], "Vexil Rules");
    EXPECT_EQ(quotes[1], "Marlok V Not Too Shabby");
    EXPECT_EQ(quotes[2], "Vexil Native Rules Also");
    // The expected host is entry 0 of the default table; the fixture puts the loopback address in
    // entry kLoopbackIndex, which is 2.
    const std::string siteRoot = "https://" + CloudServiceHosts::defaults()[0] + "/";
    // Entries 3 to 5 are links below the site root and entries 6 to 8 repeat them in the same
    // order, so i = 3 also checks entry 6.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(quotes[i].rfind(siteRoot, 0), 0u) << quotes[i];
        EXPECT_GT(quotes[i].size(), siteRoot.size());
        EXPECT_EQ(quotes[i + 3], quotes[i]);
    }
    EXPECT_NE(quotes[3], quotes[4]);
    EXPECT_NE(quotes[4], quotes[5]);
    EXPECT_EQ(quotes[9],
              "There are many great artist quotes from which to choose. Someone that's not a "
              "developer will do that in the near future.");
    EXPECT_FALSE(quotes[10].empty());
    EXPECT_EQ(quotes[11].rfind("This is a really long string because we want to test the "
                               "scrollview, OK?", 0),
              0u);
    const std::string end = "working well, and we won't have to mess around!!!";
    ASSERT_GT(quotes[11].size(), end.size());
    EXPECT_EQ(quotes[11].substr(quotes[11].size() - end.size()), end);
    for (const std::vector<uint32_t>& ids :
         {std::vector<uint32_t>{kQorMidi}, std::vector<uint32_t>{0, 1, 0x140005}}) {
        EXPECT_EQ(manager->getArtistQuotes(ids), quotes);
    }
}

class FirmwareUpdateSyncTest : public firmwaretest::FirmwareManagerFixture {
public:
    // Starts one pass and waits, through its notifications, until it has ended.
    void runPass() {
        // Counted before the start, because a quick pass could end before startUpdateSyncThread
        // returns and the loop would then wait for an end that has already been counted. The loop
        // has no time limit: with the firmware switch off, where no pass posts anything, it would
        // spin forever.
        const size_t ends = passEnds();
        manager->startUpdateSyncThread();
        while (passEnds() == ends) {
            std::this_thread::yield();
        }
    }
    void waitForPassEnds(size_t count) const {
        while (passEnds() < count) {
            std::this_thread::yield();
        }
    }
    // A pass posts "false" once, at its end, so the number of such pushes is the number of ended
    // passes. Clearing the integrator sets it back to zero, so do not clear between taking a count
    // and waiting on it.
    size_t passEnds() const {
        size_t count = 0;
        for (const auto& push : integrator.pushesOf("isSyncingUpdatesWithServer")) {
            count += push.value == "false" ? 1 : 0;
        }
        return count;
    }

    // Takes the pushes of every parameter in order, not just the sync ones, so comparing the whole
    // list also proves that nothing else was posted.
    std::vector<std::string> syncPushes() const {
        std::vector<std::string> names;
        for (const auto& push : integrator.pushes()) {
            names.push_back(push.param + "=" + push.value);
        }
        return names;
    }
};

TEST_F(FirmwareUpdateSyncTest, aPassWithNothingToFetchAgainPostsOnlyItsStartAndEnd) {
    // With no lists, and with lists fetched under the login state of the pass.
    for (bool withList : {false, true}) {
        SCOPED_TRACE(withList);
        if (withList) {
            service.addRelease(release(11, kQorMidi, "1.04"));
            // This call fetches the list while logged out, the same state the pass runs in, so the
            // pass finds nothing outdated. Version "1.04" becomes 0x01040000: 1 in the top byte, 4
            // in the next.
            ASSERT_EQ(manager->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
        }
        integrator.clear();
        server.clearRequests();
        runPass();
        EXPECT_EQ(syncPushes(), (std::vector<std::string>{"isSyncingUpdatesWithServer=true",
                                                          "isSyncingUpdatesWithServer=false"}));
        EXPECT_EQ(requestsOf("release/list"), 0u);
        EXPECT_EQ(integrator.cloudNotifications(), 0);
    }
}

TEST_F(FirmwareUpdateSyncTest, aPassAskedToStopBeforeItBeginsPostsNothing) {
    ZqThreadPool* pool = ZqThreadPool::instance();
    ZqEvent go;
    struct Context {
        ZqEvent* go;
        CloudAssetManager* manager;
    } context{&go, manager.get()};
    uint32_t id = 0;
    // The thread is held at the event until the stop request is in place; without that, the pass
    // could begin first and post its start. The context lives on this stack, so the test must wait
    // for the thread before it returns.
    ASSERT_TRUE(pool->startThread(
        [](void* argument) -> int32_t {
            auto* c = static_cast<Context*>(argument);
            c->go->wait(0xFFFFFFFF);
            return CloudAssetManager::updateSyncThreadProc(c->manager);
        },
        &context, &id));
    pool->requestStop(id);
    go.set();
    pool->waitForThread(id, 0xFFFFFFFF);
    EXPECT_TRUE(integrator.pushes().empty());
    EXPECT_FALSE(manager->isSyncingUpdates());
}

TEST_F(FirmwareUpdateSyncTest, withTheFirmwareSwitchOffNoPassRuns) {
    manager = make(false);
    manager->startUpdateSyncThread();
    // Destroying the manager waits for its passes, so a pass started by mistake would have posted
    // by the time the pushes are checked.
    manager.reset();
    EXPECT_TRUE(integrator.pushes().empty());
}

TEST_F(FirmwareUpdateSyncTest, aPassAfterALoginFetchesAgainTheListsFetchedLoggedOut) {
    service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
    const uint32_t devices[] = {kQorMidi, 0x240001, 0x240003};
    for (uint32_t midiId : devices) {
        service.addRelease(release(midiId & 0xFF, midiId, "1.04"));
        ASSERT_EQ(manager->getLatestFlashFirmwareVersion(midiId), 0x01040000u);
    }
    server.clearRequests();
    integrator.clear();
    // The first fetch of the pass (the lowest MIDI id) fails: its list stays as it was, and
    // the fetch still counts.
    service.injectServiceError("release/list", 500, "Down");
    // The login itself starts the pass, so the count is taken before performLogin.
    const size_t ends = passEnds();
    ASSERT_EQ(manager->performLogin("ann", "pw1"), CloudResult::kSuccess);
    waitForPassEnds(ends + 1);
    EXPECT_EQ(requestsOf("release/list"), 3u);
    // One push covers the whole pass, although two of its three fetches succeeded.
    EXPECT_EQ(integrator.pushesOf("firmwareUpdatesRetrieved").size(), 1u);
    EXPECT_EQ(integrator.cloudNotifications(), 1);
    FirmwareRelease record;
    for (uint32_t midiId : devices) {
        ASSERT_TRUE(manager->getReleaseRecord(record, midiId, 0));
        EXPECT_EQ(record.fetchedWhileLoggedIn, midiId != kQorMidi) << midiId;
    }
    // The next pass tries the failed list again, and only it.
    server.clearRequests();
    runPass();
    EXPECT_EQ(requestsOf("release/list"), 1u);
    // The integrator was not cleared since the first pass, so 2 means one more retrieval.
    EXPECT_EQ(integrator.pushesOf("firmwareUpdatesRetrieved").size(), 2u);
    // Every list is now of the login state of the pass: nothing is fetched or retrieved.
    server.clearRequests();
    integrator.clear();
    const int32_t delegateCalls = integrator.cloudNotifications();
    runPass();
    EXPECT_EQ(requestsOf("release/list"), 0u);
    EXPECT_EQ(syncPushes(), (std::vector<std::string>{"isSyncingUpdatesWithServer=true",
                                                      "isSyncingUpdatesWithServer=false"}));
    EXPECT_EQ(integrator.cloudNotifications(), delegateCalls);
}

TEST_F(FirmwareUpdateSyncTest, overlappingPassesRunInTurnAndTheDestructorWaitsForThem) {
    service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
    service.addRelease(release(11, kQorMidi, "1.04"));
    ASSERT_EQ(manager->getLatestFlashFirmwareVersion(kQorMidi), 0x01040000u);
    // The fetch of the pass that the login starts waits until the test releases it.
    cloudsim::Route slow = uxwebtest::answer(
        uxwebtest::ok(R"({"releases":[{"id":12,"version":"1.05"}]})"));
    slow.fault = cloudsim::Fault::kDelay;
    // Far longer than the test should take, so in practice the fetch ends when releaseDelayed is
    // called.
    slow.delay = std::chrono::minutes(5);
    service.injectAnswer("release/list", slow);
    server.clearRequests();
    ASSERT_EQ(manager->performLogin("ann", "pw1"), CloudResult::kSuccess);
    // Once the request has reached the server, the pass is inside its fetch and holds the lock,
    // which the busy check below depends on.
    while (requestsOf("release/list") == 0) {
        std::this_thread::yield();
    }
    // The pass holds its lock: the check answers busy at once instead of waiting.
    bool available = true;
    EXPECT_EQ(manager->isNewerFirmwareAvailable(available, kQorMidi, 0), CloudResult::kNoDevice);
    EXPECT_FALSE(available);
    EXPECT_TRUE(manager->isSyncingUpdates());
    manager->startUpdateSyncThread();  // a second pass, which waits for the first
    // The destructor blocks until the passes have ended, and the first one is still held by the
    // delayed answer. Destroying on this thread would never reach releaseDelayed, so another
    // thread does it, and the join comes before the counts are read.
    std::thread destroyer([this] { manager.reset(); });
    server.releaseDelayed();
    destroyer.join();
    EXPECT_EQ(requestsOf("release/list"), 1u);
    EXPECT_EQ(integrator.pushesOf("firmwareUpdatesRetrieved").size(), 1u);
    // Every pass that began also ended, before the manager went.
    const auto syncing = integrator.pushesOf("isSyncingUpdatesWithServer");
    ASSERT_FALSE(syncing.empty());
    // Two pushes for each pass that ran. The number of passes is left open, since a pass asked to
    // stop before it begins posts nothing: 2 and 4 both fit.
    EXPECT_EQ(syncing.size() % 2, 0u);
    EXPECT_EQ(syncing.back().value, "false");
}

}  // namespace
