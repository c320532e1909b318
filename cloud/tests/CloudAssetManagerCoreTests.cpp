/*
 * Checks what the cloud manager does around its construction and destruction: the folders it
 * makes, the host it settles on, the key it sends, the notifications it forwards and how its
 * update-sync threads end. The web client outlives a manager, so loops that build several managers
 * reset the manager first and then the client, giving each case a fresh one. The thread tests swap
 * the pass for a lambda and steer it with events, which fixes the order of steps without sleeping.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "CloudAssetManager.h"
#include "CloudManagerTestSupport.h"
#include "CloudServiceHosts.h"
#include "RecordingIntegrator.h"
#include "TempFolder.h"
#include "UxWebTestSupport.h"
#include "ZqEvent.h"
#include "ZqThreadPool.h"

namespace {

using managertest::kKey;
using managertest::modeOf;
using uxwebtest::resetClient;
using CloudManagerCoreTest = managertest::ManagerFixture;

TEST_F(CloudManagerCoreTest, constructionCreatesTheFoldersOfTheSwitchesOnly) {
    struct Case {
        bool firmware;
        bool presets;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true},
                          Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.firmware) + "/" + std::to_string(c.presets));
        // Each case gets a root of its own, such as "c10/deeper/Cache" for firmware only, so
        // folders left by one case cannot satisfy the next. The missing parents make the
        // constructor create the whole chain.
        const std::string root = folder.file("c" + std::to_string(c.firmware) +
                                             std::to_string(c.presets)) + "/deeper/Cache";
        auto manager = make(root, 0, c.firmware, c.presets);
        EXPECT_EQ(modeOf(root), 0700u);
        EXPECT_EQ(manager->userPresetFolder(), c.presets ? root + "/UserCloudPresets" : "");
        EXPECT_EQ(manager->searchPresetFolder(), c.presets ? root + "/SearchCloudPresets" : "");
        EXPECT_EQ(manager->firmwareImageFolder(), c.firmware ? root + "/FirmwareImages" : "");
        for (const char* name : {"UserCloudPresets", "SearchCloudPresets"}) {
            EXPECT_EQ(modeOf(root + "/" + name), c.presets ? 0700u : 0xFFFFFFFFu) << name;
        }
        EXPECT_EQ(modeOf(root + "/FirmwareImages"), c.firmware ? 0700u : 0xFFFFFFFFu);
        // Nothing is read or written in the cache at construction.
        EXPECT_FALSE(std::filesystem::exists(root + "/userPresetInfo.json"));
        EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
        EXPECT_EQ(manager->loggedInUserName(), "");
        // 2359298 is 0x240002 in decimal: 36 * 65536 + 2.
        EXPECT_EQ(ZqString(manager->cloudMidiId(), false), ZqString("2359298"));
        manager.reset();
        resetClient();
    }
}

TEST_F(CloudManagerCoreTest, existingFoldersKeepTheirModeAndNothingFails) {
    const std::string root = folder.file("Cache");
    for (const char* sub : {"", "/UserCloudPresets", "/SearchCloudPresets", "/FirmwareImages"}) {
        std::filesystem::create_directories(root + sub);
        // The mode is set by chmod because the umask can narrow what create_directories gives.
        // 0750 differs from the 0700 of newly made folders, so a constructor that reset the mode
        // would be noticed.
        ASSERT_EQ(::chmod((root + sub).c_str(), 0750), 0);
    }
    auto manager = make(root, 0, true, true);
    for (const char* sub : {"", "/UserCloudPresets", "/SearchCloudPresets", "/FirmwareImages"}) {
        EXPECT_EQ(modeOf(root + sub), 0750u) << sub;
    }
}

TEST_F(CloudManagerCoreTest, theHostIsChosenOnceFromTheTable) {
    CloudServiceHosts::Table hosts;
    for (int32_t i = 0; i < CloudServiceHosts::kCount; ++i) {
        hosts[static_cast<size_t>(i)] = "host" + std::to_string(i) + ".example.invalid";
    }
    CloudServiceHosts::ScopedOverride guard(hosts);
    // An index outside the table never reads out of it: the client's default host.
    for (int32_t index : {0, 3, 5, -1, 6, 1000}) {
        SCOPED_TRACE(index);
        auto manager = make(folder.file("Cache"), index, false, false);
        // The bound 6 is written out and must follow the table's size: 5 is the last index with a
        // host, while -1, 6 and 1000 expect the default.
        const std::string expected = index >= 0 && index < 6
                                         ? hosts[static_cast<size_t>(index)]
                                         : std::string(UxWeb::kDefaultHost);
        EXPECT_STREQ(UxWeb::getInstance()->host().text(), expected.c_str());
        // The refusal does not depend on the value: the index already in use, another valid one
        // and one outside the table are all turned down.
        for (int32_t other : {0, 1, 5, 9}) {
            EXPECT_EQ(manager->setServerIndex(other), CloudResult::kRefused);
        }
        EXPECT_STREQ(UxWeb::getInstance()->host().text(), expected.c_str());
        manager.reset();
        // The manager does not release the web client.
        EXPECT_EQ(UxWeb::initCount(), 1);
        resetClient();
    }
    // The override is still in force here, so this also shows that defaults() gives the built-in
    // table and not the replaced one.
    EXPECT_EQ(CloudServiceHosts::defaults()[0], "cloud.qordozore.invalid");
}

TEST_F(CloudManagerCoreTest, theConstructorsKeyIsSentAndNeverLogged) {
    cloudsim::CloudSimServer server;
    UxWebTestEndpoint endpoint;
    endpoint.port = server.port();
    UxWeb::setTestEndpoint(&endpoint);
    CloudServiceHosts::Table hosts = CloudServiceHosts::defaults();
    hosts[2] = "127.0.0.1";
    CloudServiceHosts::ScopedOverride guard(hosts);
    // Capturing starts before the manager is made, so whatever its construction logs with the key
    // in hand is searched too.
    uxwebtest::LogCapture capture;
    auto manager = make(folder.file("Cache"), 2, false, false);
    auto web = UxWeb::getInstance();
    web->setLogLevel(1);
    web->ping();
    const auto sent = server.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(uxwebtest::pairsOf(uxwebtest::queryOf(sent.back().target))["apikey"], kKey);
    // Without this check the search below would also pass when nothing was logged at all.
    EXPECT_FALSE(capture.all().empty());
    EXPECT_EQ(capture.all().find(kKey), std::string::npos);
}

TEST_F(CloudManagerCoreTest, notificationsReachTheTargetOnTheCallingThread) {
    auto manager = make(folder.file("Cache"), 0, false, false);
    manager->postStringNotification("cloud", "loginCompleted", "ann", 0);
    manager->postIntegerNotification("cloud", "loginInProcess", 7, 0);
    manager->postBoolNotification("cloud", "loginTerminated", true, 0);
    manager->postFloatNotification("cloud", "rating", 2.5f, 0);
    const auto pushes = integrator.pushes();
    ASSERT_EQ(pushes.size(), 4u);
    const char* operations[] = {"string", "integer", "bool", "float"};
    const char* values[] = {"ann", "7", "true", "2.500000"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pushes[i].operation, operations[i]);
        EXPECT_EQ(pushes[i].group, "cloud");
        EXPECT_EQ(pushes[i].value, values[i]);
        EXPECT_FALSE(pushes[i].onDevice);
        EXPECT_EQ(pushes[i].thread, std::this_thread::get_id());
    }
    // Without a target a notification is dropped.
    CloudAssetManager silent(nullptr, nullptr, folder.file("Cache"), "QorTest", "1", kKey, 0,
                             false, false, ".qorzqp", 0x240002u);
    silent.postStringNotification("cloud", "loginCompleted", "ann", 0);
    silent.postBoolNotification("cloud", "loginTerminated", false, 0);
    // Still the four pushes from before: the manager without a target did not reach the integrator
    // of the other one.
    EXPECT_EQ(integrator.pushes().size(), 4u);
}

TEST_F(CloudManagerCoreTest, threadEntriesIgnoreANullManager) {
    EXPECT_EQ(CloudAssetManager::autoLoginThreadProc(nullptr), 0);
    EXPECT_EQ(CloudAssetManager::userPresetSyncThreadProc(nullptr), 0);
    EXPECT_EQ(CloudAssetManager::updateSyncThreadProc(nullptr), 0);
    // A manager whose threads never started is destroyed at once.
    make(folder.file("Cache"), 0, true, true).reset();
}

TEST_F(CloudManagerCoreTest, theDestructorWaitsForEveryOverlappingUpdateSyncPass) {
    auto manager = make(folder.file("Cache"), 0, true, false);
    ZqEvent release;
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    ZqEvent bothEntered;
    manager->setUpdateSyncPassForTesting([&] {
        // The atomic increment returns the new count, so exactly one pass sees 2 and signals. Both
        // are then inside the body at once, which shows that the second start did not wait for the
        // first pass.
        if (++entered == 2) {
            bothEntered.set();
        }
        release.wait(0xFFFFFFFF);
        release.set();  // a set wakes one waiter: pass it on
        ++finished;
    });
    manager->startUpdateSyncThread();
    manager->startUpdateSyncThread();
    bothEntered.wait(0xFFFFFFFF);
    EXPECT_EQ(finished.load(), 0);
    release.set();
    // The destructor runs while the passes may still be waking one after the other. If it joined
    // only the latest thread, the count below could be 1, and a pass could go on using the
    // captured locals after the test returned.
    manager.reset();
    EXPECT_EQ(finished.load(), 2);
}

TEST_F(CloudManagerCoreTest, anEndedPassIsJoinedBeforeTheNextStarts) {
    auto manager = make(folder.file("Cache"), 0, true, false);
    std::atomic<uint32_t> firstId{0};
    ZqEvent firstDone;
    manager->setUpdateSyncPassForTesting([&] {
        uint32_t expected = 0;
        // Only the first pass finds 0 and stores its thread id; the second finds that id and
        // leaves it, so the checks below keep asking about the first thread.
        firstId.compare_exchange_strong(expected, ZqThreadPool::instance()->currentThreadId());
        firstDone.set();
    });
    manager->startUpdateSyncThread();
    firstDone.wait(0xFFFFFFFF);
    // Wait through the registry for the first body to return, without joining it.
    while (ZqThreadPool::instance()->isRunning(firstId.load())) {
        std::this_thread::yield();
    }
    manager->startUpdateSyncThread();
    // A timeout of 0 asks without waiting. The first thread is expected to be gone from the
    // registry already, because the second start joined it.
    EXPECT_EQ(ZqThreadPool::instance()->waitForThread(firstId.load(), 0),
              ZqThreadPool::kNotRegistered);
    // The manager is declared before the id and the event, so at the end of the scope it would be
    // destroyed after them. Resetting it here ends the second pass while the locals it captured by
    // reference still exist.
    manager.reset();
}

}  // namespace
