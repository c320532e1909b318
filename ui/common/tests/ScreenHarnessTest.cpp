/*
 * Tests the harness itself, since the other screen tests rely on what it promises. It swaps the
 * app's shared instances for the test's own, keeps defaults, resources and documents in a
 * temporary folder, stands in for the engine with a bridge, and drives both queues and the clock
 * by hand. The cases check that each replacement is in force, is undone at the right moment and
 * leaves replacements made by others alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AppSpecificUtils.h"
#include "Bundle.h"
#include "MidiControlManager.h"
#include "PlatformUtils.h"
#include "RecordingContainer.h"
#include "ScreenHarness.h"
#include "TestPaths.h"

namespace fs = std::filesystem;

namespace {

class ScreenHarnessTest : public ScreenHarness {};

// Compares path text only and never asks the disk. "/t/a/b" relative to "/t/a" is "b" and passes,
// "/t/c" gives "../c" and fails. A path counts as below itself, because the result is then ".".
bool isBelow(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

TEST_F(ScreenHarnessTest, SharedInstancesAreTheTestsOwnAndComeBackAfterAGuard) {
    EXPECT_EQ(ParamValueServer::sharedInstance(), registry());
    EXPECT_EQ(&AppDataModel::sharedInstance(), &catalog());
    EXPECT_TRUE(catalog().theAppDataModel().empty());
    EXPECT_EQ(&MidiControlManager::shared(), &midiManager());
    EXPECT_EQ(midiManager().registry(), registry());
    EXPECT_TRUE(isBelow(midiManager().midiAssignmentFilesDirectory(), documentsFolder()));
    EXPECT_EQ(registry()->paramValueSetDelegate(), bridgeRef());
    EXPECT_EQ(registry()->paramValueGetDelegate(), bridgeRef());

    {
        // A nested guard replaces the instances again. Its destructor must bring back the outer
        // test's own, not the app's, which the checks after the block confirm.
        SharedInstancesGuard inner(mainQueue(), folder().path() / "inner");
        EXPECT_EQ(ParamValueServer::sharedInstance(), inner.registry());
        EXPECT_NE(inner.registry(), registry());
        EXPECT_EQ(&AppDataModel::sharedInstance(), &inner.catalog());
        EXPECT_EQ(&MidiControlManager::shared(), &inner.midiManager());
        EXPECT_NE(&inner.midiManager(), &midiManager());
    }
    EXPECT_EQ(ParamValueServer::sharedInstance(), registry());
    EXPECT_EQ(&AppDataModel::sharedInstance(), &catalog());
    EXPECT_EQ(&MidiControlManager::shared(), &midiManager());
}

TEST_F(ScreenHarnessTest, DefaultsResourcesAndSupportFolderLiveInTheTestsFolder) {
    EXPECT_EQ(&UserDefaults::standard(), &defaults());
    EXPECT_TRUE(isBelow(defaults().path(), folder().path()));
    // Nothing has been written yet, so the value found after the next call comes from it.
    EXPECT_FALSE(defaults().objectForKey("EulaAccepted"));
    AppSpecificUtils::setInitialUserDefaults();
    EXPECT_EQ(defaults().objectForKey("EulaAccepted"), PlatformValue::boolean(false));
    EXPECT_TRUE(fs::exists(defaults().path()));

    writeResource("Sample.plist", "<plist/>");
    EXPECT_EQ(Bundle::main().pathForResource("Sample", "plist"),
              (resourceFolder() / "Sample.plist").string());
    EXPECT_TRUE(isBelow(PlatformUtils::applicationDocumentsDirectory(), folder().path()));

    // The catalog starts empty in every test; one that needs entries builds them from a plist.
    buildCatalog(std::string(CATALOG_TESTDATA) + "/lookup.plist");
    EXPECT_FALSE(AppDataModel::sharedInstance().theAppDataModel().empty());
}

TEST_F(ScreenHarnessTest, BridgePushesReachContainersOnTheCallersOrTheWorkersThread) {
    auto container = std::make_shared<RecordingContainer>(
        "harness", std::vector<ParamValueContainerDelegate::ParamDef>{{"QorGroupAmp", "gain"}});
    registry()->registerContainer(container);
    container->clear();

    EXPECT_EQ(bridge().push("QorGroupAmp", "gain", FloatParamValue{0.5f}), 0);
    // The last argument marks the value as not coming from the device. get waits for the worker,
    // which keeps the recorded order fixed.
    EXPECT_EQ(bridge().pushFromWorker("QorGroupAmp", "gain", FloatParamValue{0.25f}, false).get(), 0);
    // From here the container answers 3, which shows that a receiver's status travels back through
    // the push.
    container->setStatus(3);
    EXPECT_EQ(bridge().push("QorGroupAmp", "gain", IntegerParamValue{7}), 3);
    // Wider than the engine's 32 bits: never reaches the registry.
    EXPECT_EQ(bridge().push("QorGroupAmp", "gain", IntegerParamValue{int64_t{1} << 40}),
              ParamValueStatus::outOfRange);

    const auto calls = container->calls();
    // Four pushes but three records: the value that was too wide was refused by the bridge.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].value, ParamValue(FloatParamValue{0.5f}));
    EXPECT_TRUE(calls[0].onDevice);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].value, ParamValue(FloatParamValue{0.25f}));
    EXPECT_FALSE(calls[1].onDevice);
    EXPECT_EQ(calls[1].thread, bridge().workerThread());
    EXPECT_NE(calls[1].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[2].value, ParamValue(IntegerParamValue{7}));

    // Detached, the bridge is no delegate any more and its pushes reach nobody.
    bridge().detach();
    EXPECT_EQ(registry()->paramValueSetDelegate(), nullptr);
    EXPECT_EQ(registry()->paramValueGetDelegate(), nullptr);
    EXPECT_EQ(bridge().push("QorGroupAmp", "gain", FloatParamValue{1.0f}), ParamValueStatus::noReceiver);
    EXPECT_EQ(container->setCount(), 3u);
    // A delegate put in its place is left alone by a second detachment.
    bridge().attach(registry());
    // Only the get delegate is replaced, so the second detachment meets a registry that no longer
    // points to this bridge for reads.
    auto other = std::make_shared<FakeEngineBridge>();
    registry()->setParamValueGetDelegate(other);
    bridge().detach();
    EXPECT_EQ(registry()->paramValueGetDelegate(), other);
}

TEST_F(ScreenHarnessTest, SettleRunsBothQueuesUntilNeitherHasWork) {
    // Written by main queue blocks only, so the list shows the order in which that queue ran them.
    std::vector<std::string> order;
    std::atomic<int> backgroundRuns{0};
    // main -> background -> main -> background -> main, each handing the next on.
    mainQueue().async([&] {
        order.push_back("main 1");
        backgroundQueue().async([&] {
            ++backgroundRuns;
            mainQueue().async([&] {
                order.push_back("main 2");
                backgroundQueue().async([&] {
                    ++backgroundRuns;
                    mainQueue().async([&] { order.push_back("main 3"); });
                });
            });
        });
    });
    bool delayedRan = false;
    // Waits on the harness clock. settle runs what is due but does not move time, so this stays
    // pending until the clock is advanced.
    backgroundQueue().asyncAfter(std::chrono::seconds(1), [&] { mainQueue().async([&] { delayedRan = true; }); });
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"main 1", "main 2", "main 3"}));
    EXPECT_EQ(backgroundRuns.load(), 2);
    EXPECT_FALSE(delayedRan);
    clock().advance(std::chrono::seconds(1));
    // Advancing alone is not enough: the background block that is now due still hands its work to
    // the main queue.
    settle();
    EXPECT_TRUE(delayedRan);
}

TEST_F(ScreenHarnessTest, CapturesStandardOutput) {
    captureStandardOutput();
    std::printf("line one\n");
    EXPECT_EQ(capturedStandardOutput(), "line one\n");
    // Reading hands the text over once, so a second read finds nothing.
    EXPECT_EQ(capturedStandardOutput(), "");
    // A capture left running ends with the test.
    captureStandardOutput();
    std::printf("unread\n");
}

}  // namespace
